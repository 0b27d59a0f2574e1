// What the evaluation strategies share: the evaluator selection (every evaluator whose
// supported_types holds the context's evaluation type, awaited one after another), the list of every
// EvaluationType member, a Neumaier mean of the `score` fields, and the binding of a strategy class
// (read-only `name` and `supported_types`, `async def execute(self, context, evaluators)`).
//
// Strategies read their collaborators by shape: an evaluator is any object with `supported_types`
// and an awaitable `evaluate(context)`, a child strategy any object with an awaitable
// `execute(context, evaluators)`. Nothing is caught: an error of an evaluator ends the strategy with
// that very error, and a cancellation passes through.
//
// Concurrency: event-loop thread, GIL held. Coroutines suspend only while an evaluator or a child
// strategy runs; a strategy has no state of its own.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::evaluation::strategies::selection {
namespace py = pybind11;

// The evaluator selection: for each evaluator of `evaluators` (iterated as Python iterates it),
// reads the context's evaluation_type and the evaluator's supported_types; when the type is a
// member (by equality), awaits evaluator.evaluate(context) and appends every record it returns, in
// order, to `scores`.
qo::py::Task<void> Select(py::object context, py::object evaluators, py::list scores);

// A new list of the nine EvaluationType members in declaration order.
py::list AllTypes();

// The mean of float(record.score) over the records of `scores` (Neumaier-compensated, list order).
// REQUIRES: `scores` is not empty.
double MeanScore(py::handle scores);

// A new EvaluationScore with a fresh version-4 UUID and the given fields.
py::object NewScore(py::handle metric_name, double score, double weight, double normalized, double confidence,
                    py::handle reasoning, py::handle metadata);

// Binds a strategy class `cls_name` with no constructor arguments: `name` (the fixed text),
// `supported_types` (all nine members, a new list per read) and `execute`.
template <class T, class F>
py::class_<T> BindStrategy(py::module_& m, const char* cls_name, const char* doc, const char* name, F execute,
                           const char* execute_doc) {
  py::class_<T> cls(m, cls_name, doc);
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless strategy.");
  py::str name_text(name);
  qo::py::DefPlainProperty(
      cls, "name", [name_text](py::handle) { return py::object(name_text); }, "The strategy's fixed name.");
  qo::py::DefPlainProperty(
      cls, "supported_types", [](py::handle) { return py::object(AllTypes()); },
      "Every EvaluationType member in declaration order; a new list on every read.");
  qo::py::DefAsync(cls, "execute", execute, "self, context, evaluators", execute_doc);
  return cls;
}

}  // namespace qo::mod::runtime::evaluation::strategies::selection
