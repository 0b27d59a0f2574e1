// What the evaluation and reflection runtime facades share (not a Python module of its own): the
// bookkeeping that follows a finished run (its fresh id, the policy manager's record, the result
// registry, the history, the counters) and the facade's read-only members (the result by id, the
// counters' metrics, the health check). Each package gives its names and docstrings in a
// FacadeTexts table; what differs in substance (admission, the strategy a request names, the
// refused result, the stream chunk) stays in the package's own runtime.
//
// Concurrency: event-loop thread, GIL held; every step here is synchronous.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "lib/telemetry/ids.hpp"

namespace qo::mod::runtime::assessment {
namespace py = pybind11;

// A package's names and docstrings of the facade members.
struct FacadeTexts {
  const char* id_attr;       // the result attribute that takes the fresh id: "evaluation_id"
  const char* record;        // the policy manager's operation told of a finished run: "record_evaluation"
  bool register_with_id;     // the result registry's register takes (id, result), else (result)
  const char* get_name;      // "get_evaluation"
  const char* get_arg;       // "evaluation_id"
  const char* get_doc;
  const char* metrics_doc;
};

// A collaborator passed in, or a new instance of its in-memory default.
inline py::object OrNew(py::object given, qo::py::ImportName cls) {
  return given.is_none() ? qo::py::Imported(cls)() : given;
}

// Gives `result` a fresh id and records it: the policy manager's record operation with the
// execution id, the result registry, the history; then counts it completed. A failure of any step
// counts the run abandoned (it is no longer running) and propagates.
template <class Counters>
void RecordFinished(const FacadeTexts& texts, Counters& counters, py::handle result, py::handle execution_id,
                    py::handle policies, py::handle registry, py::handle history) {
  static PyObject* const kRegister = qo::py::Name("register");
  static PyObject* const kStore = qo::py::Name("store");
  try {
    py::str id(qo::telemetry::NewUuid4());
    if (PyObject_SetAttrString(result.ptr(), texts.id_attr, id.ptr()) < 0) throw py::error_already_set();
    qo::py::Attr(policies, texts.record)(execution_id);
    if (texts.register_with_id) {
      qo::py::Attr(registry, kRegister)(id, result);
    } else {
      qo::py::Attr(registry, kRegister)(result);
    }
    qo::py::Attr(history, kStore)(result);
  } catch (...) {
    counters.Abandoned();
    throw;
  }
  counters.Completed(result);
}

// The facade's read-only members: the result registered under an id, the counters' metrics, and a
// health check that is always true. `kRegistry` and `kObservability` are the facade's members
// holding the result registry and the counters object.
template <class Rt, py::object Rt::*kRegistry, py::object Rt::*kObservability>
void BindFacadeReads(py::class_<Rt>& cls, const FacadeTexts& texts) {
  cls.def(
      texts.get_name, [](Rt& rt, py::object id) { return qo::py::Attr(rt.*kRegistry, "get")(id); },
      py::arg(texts.get_arg), texts.get_doc);
  cls.def(
      "get_observability_metrics", [](Rt& rt) { return qo::py::Attr(rt.*kObservability, "get_metrics")(); },
      texts.metrics_doc);
  qo::py::DefAsyncImmediate(cls, "health_check",
                            qo::py::MakeFast("health_check", [](py::handle) { return py::object(py::bool_(true)); }),
                            "self", "True.");
}

}  // namespace qo::mod::runtime::assessment
