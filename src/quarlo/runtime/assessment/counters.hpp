// The observability counters that evaluation and reflection share (not a Python module of its own):
// four counters in process memory of the runs that pass through a runtime facade (running now,
// started, completed with status COMPLETED and with status FAILED). Each package describes its
// class with a CountersTexts table (names, argument lists, metric keys, docstrings); the status
// enumeration the results carry picks the C++ type, so each package binds a type of its own.
//
// Concurrency: event-loop thread, GIL held; every operation is one synchronous step.
#pragma once

#include <cstdint>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::assessment {
namespace py = pybind11;

template <qo::py::ImportName kStatus>
struct Counters {
  std::int64_t active = 0, total = 0, success = 0, failed = 0;

  void Started() {
    ++active;
    ++total;
  }
  // A completion: lowers `active` (never below 0) and counts COMPLETED and FAILED results.
  void Completed(py::handle result) {
    static PyObject* const kStatusName = qo::py::Name("status");
    py::handle completed_status = qo::py::Once([&] { return py::object(qo::py::Imported(kStatus).attr("COMPLETED")); });
    py::handle failed_status = qo::py::Once([&] { return py::object(qo::py::Imported(kStatus).attr("FAILED")); });
    Abandoned();
    py::object status = qo::py::Attr(result, kStatusName);
    if (qo::py::Equal(status, completed_status)) {
      ++success;
    } else if (qo::py::Equal(status, failed_status)) {
      ++failed;
    }
  }
  // A run that ended without a result (cancelled inside the pipeline): lowers `active` only.
  void Abandoned() {
    if (active > 0) --active;
  }
};

struct CountersTexts {
  const char* module_doc;
  const char* class_name;
  const char* class_doc;
  const char* started;            // the start hook's name
  const char* started_type_arg;   // its second parameter after execution_id, or nullptr
  const char* started_doc;
  const char* completed;          // the completion hook's name
  const char* completed_doc;
  const char* active_key;         // the metric keys of the running and started counts
  const char* total_key;
  const char* metrics_doc;
};

// Binds Counters<kStatus> as `texts.class_name` of `m`, with its __all__.
template <qo::py::ImportName kStatus>
void BindCounters(py::module_& m, const CountersTexts& texts) {
  using C = Counters<kStatus>;
  m.doc() = texts.module_doc;
  py::class_<C> cls(m, texts.class_name, texts.class_doc);
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "All four counters at 0.");
  if (texts.started_type_arg == nullptr) {
    cls.def(
        texts.started, [](C& self, py::object) { self.Started(); }, py::arg("execution_id"), texts.started_doc);
  } else {
    cls.def(
        texts.started, [](C& self, py::object, py::object) { self.Started(); }, py::arg("execution_id"),
        py::arg(texts.started_type_arg), texts.started_doc);
  }
  cls.def(
      texts.completed, [](C& self, py::object result) { self.Completed(result); }, py::arg("result"),
      texts.completed_doc);
  cls.def(
      "get_metrics",
      [active_key = texts.active_key, total_key = texts.total_key](C& self) {
        py::dict out;
        out[active_key] = py::int_(self.active);
        out[total_key] = py::int_(self.total);
        out["success_count"] = py::int_(self.success);
        out["failed_count"] = py::int_(self.failed);
        return out;
      },
      texts.metrics_doc);
  cls.def(
      "reset", [](C& self) { self = C(); }, "All four counters back to 0.");
  cls.def_property_readonly("_active", [](C& self) { return self.active; });
  cls.def_property_readonly("_total", [](C& self) { return self.total; });
  cls.def_property_readonly("_success", [](C& self) { return self.success; });
  cls.def_property_readonly("_failed", [](C& self) { return self.failed; });
  m.attr("__all__") = py::list(py::make_tuple(texts.class_name));
}

}  // namespace qo::mod::runtime::assessment
