// What the metrics share: the binding of a metric class (a read-only `name` and
// `async def calculate(self, context)` that never suspends), the limit score of the three limited
// metrics, and the share and sum over a context's result list. Arithmetic on the values read is
// Python's own (the number protocol), so a value of the wrong kind fails with Python's TypeError,
// a zero limit with ZeroDivisionError, a missing field with AttributeError.
//
// Concurrency: event-loop thread, GIL held; metrics keep no mutable state.
#pragma once

#include "bridge/bridge.hpp"

#include <climits>

namespace qo::mod::runtime::evaluation::metrics::rules {
namespace py = pybind11;

// A limited metric's state: its limit, stored as given.
struct Limited {
  py::object limit;
};

template <int Tag>
struct LimitedType : Limited {};
template <int Tag>
struct StatelessType {};

// 1.0 when `value` <= 0, else max(0.0, 1.0 - value / limit), by Python's rules.
py::object LimitScore(py::handle value, py::handle limit);

// context.metadata.get(key, fallback).
py::object MetadataValue(py::handle context, const char* key, py::handle fallback);

// How a result metric reads its list (see BindResultMetric).
enum class Reduce { kTruthyShare, kAboveHalfShare, kMean };
struct ResultSpec {
  const char* area;   // "tool_context"
  const char* list;   // "tool_results"
  const char* key;    // "success"
  bool key_default_is_false;  // the default when the key is absent: False, else 0.0
  Reduce reduce;
};
py::object ReduceResults(const ResultSpec& spec, py::handle context);

void AddName(py::handle cls, const char* name);

template <int Tag>
void BindLimitedMetric(py::module_& m, const char* cls_name, const char* doc, const char* name, const char* param,
                       py::object default_limit, const char* private_name,
                       py::object (*value)(py::handle context), const char* calculate_doc) {
  using L = LimitedType<Tag>;
  py::class_<L> cls(m, cls_name, doc, qo::py::GcMembers<L, &Limited::limit>());
  // A limit of NaN (a time, a cost or a count) would score every run NaN, and text or a bool is no limit:
  // a count (Tag 2, tokens) is read as a count, a time or a cost as a time; either is kept as given.
  std::string what = std::string(cls_name) + " " + param;
  cls.def(py::init([what](py::object limit) {
            if constexpr (Tag == 2) {
              qo::py::CheckCount(limit, what.c_str(), LLONG_MIN);
            } else {
              qo::py::ReadTime(limit, what.c_str(), {.negative_ok = true});
            }
            L l;
            l.limit = std::move(limit);
            return l;
          }),
          py::arg(param) = default_limit);
  std::string params = std::string(param) + "=" + qo::py::Repr(default_limit);
  qo::py::PythonInit(cls, params.c_str(), "Keeps the limit as given (no conversion); NaN is refused (ValueError), text, a bool or None (TypeError).");
  AddName(cls, name);
  qo::py::DefPlainProperty(
      cls, private_name, [](py::handle self) { return qo::py::Self<L>(self).limit; }, "The limit, as given.");
  qo::py::DefAsyncImmediate(cls, "calculate",
                            qo::py::MakeFast("calculate",
                                             [value](py::handle self, py::handle context) {
                                               py::object v = value(context);
                                               return LimitScore(v, qo::py::Self<L>(self).limit);
                                             }),
                            "self, context", calculate_doc);
}

template <int Tag>
void BindStatelessMetric(py::module_& m, const char* cls_name, const char* doc, const char* name,
                         py::object (*calculate)(py::handle context), const char* calculate_doc) {
  py::class_<StatelessType<Tag>> cls(m, cls_name, doc);
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless metric.");
  AddName(cls, name);
  qo::py::DefAsyncImmediate(
      cls, "calculate",
      qo::py::MakeFast("calculate", [calculate](py::handle, py::handle context) { return calculate(context); }),
      "self, context", calculate_doc);
}

}  // namespace qo::mod::runtime::evaluation::metrics::rules
