// What the reflection strategies share: the analysis pass each of them is made of (every applicable
// analyzer awaited in list order, where an analyzer is applicable when the context's
// reflection_type is an element of its supported_types, read afresh each time), and the binding of
// a strategy class (read-only `name` and `supported_types`, `async def execute(self,
// context, analyzers)`). Analyzers and contexts are read by shape; nothing is caught.
//
// Concurrency: event-loop thread, GIL held; a strategy suspends only while an analyzer runs.
#pragma once

#include "bridge/bridge.hpp"
#include "quarlo/runtime/reflection/parts.hpp"

namespace qo::mod::runtime::reflection::strategies::analysis {
namespace py = pybind11;

bool Applicable(py::handle context, py::handle analyzer);

// Awaits analyzer.analyze(context).
qo::py::Task<py::object> Analyze(py::object analyzer, py::object context);

// One pass over `analyzers` (a fresh iterator of it): Next() gives the next analyzer applicable to
// the context, tested just before it is handed out, and null at the end (an error of the iteration
// is raised there). Each strategy's loop awaits Analyze on what it gets.
class AnalysisPass {
 public:
  AnalysisPass(py::handle context, py::handle analyzers);
  py::object Next();

 private:
  py::object context_;
  py::object it_;
};

// A new ReflectionStrategyResult.
py::object StrategyResult(py::handle results, const char* name, py::handle metadata);

// Sets metadata[key] = value on an analysis result.
void Mark(py::handle result, const char* key, py::handle value);

// A loop bound from a configured count, as range() takes it: any integer (bool and __index__
// included); TypeError naming `what`, the value and what is accepted otherwise.
Py_ssize_t Count(py::handle value, const char* what);

// Adds `name` (the fixed text), `supported_types` (all nine members, a new list per read) and
// `async def execute(self, context, analyzers)` to a strategy class.
template <class T, class F>
void AddStrategyMembers(py::class_<T>& cls, const char* name, F execute, const char* execute_doc) {
  py::str name_text(name);
  qo::py::DefPlainProperty(
      cls, "name", [name_text](py::handle) { return py::object(name_text); }, "The strategy's fixed name.");
  qo::py::DefPlainProperty(
      cls, "supported_types", [](py::handle) { return py::object(parts::AllReflectionTypes()); },
      "Every ReflectionType member in declaration order; a new list on every read.");
  qo::py::DefAsync(cls, "execute", execute, "self, context, analyzers", execute_doc);
}

}  // namespace qo::mod::runtime::reflection::strategies::analysis
