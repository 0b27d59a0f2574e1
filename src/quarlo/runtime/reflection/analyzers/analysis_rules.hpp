// What the six reflection analyzers share: reading the context, building their AnalysisResult,
// the rule of the three sub-context analyzers, and the binding of a stateless analyzer class.
//
// Concurrency: event-loop thread, GIL held. The analyzers hold no state; one instance serves any
// number of reflections at once.
#pragma once

#include <initializer_list>
#include <vector>

#include "quarlo/runtime/assessment/stateless_component.hpp"
#include "quarlo/runtime/reflection/types/views.hpp"

namespace qo::mod::runtime::reflection::analyzers::rules {
namespace py = pybind11;

// A new AnalysisResult with its own empty metadata dictionary.
py::object NewResult(py::handle analyzer_name, py::handle reflection_type, py::list findings, Py_ssize_t issues,
                     double score);

// The context's execution_result; TypeError when it is None (an ExecutionResult is required).
py::object Execution(py::handle context, const char* analyzer);

// The rule of the tool, knowledge and memory analyzers.
struct SubContextSpec {
  std::size_t field;           // views::ctx::kTool
  const char* absent;          // "No tool context available"
  const char* no_activity;     // "No tool calls made"
  const char* results_name;    // "tool_results", for error texts
  bool content_rule;           // true: bad when "content" is empty; false: bad when "success" is present and empty
  const char* bad_suffix;      // " tool call(s) failed"
  double penalty;              // 0.2
};
py::object AnalyzeSubContext(const SubContextSpec& spec, py::handle name, py::handle context);

// The ReflectionType members named (member names), in order.
std::vector<py::object> Types(std::initializer_list<const char*> names);

// Binds a stateless analyzer class (assessment/stateless_component.hpp) whose
// `async def analyze(self, context)` calls `analyze` with the analyzer's name.
template <int Tag>
struct AnalyzerTag {};

inline constexpr assessment::ComponentTexts kAnalyzerTexts{
    .init_doc = "A stateless analyzer.",
    .name_doc = "The analyzer's fixed name.",
    .types_doc = "The ReflectionType members this analyzer runs for; a new list on every read.",
    .method = "analyze",
};

template <int Tag>
void BindAnalyzer(py::module_& m, const char* cls_name, const char* doc, const char* name,
                  std::initializer_list<const char*> types, py::object (*analyze)(py::handle name, py::handle context),
                  const char* analyze_doc) {
  qo::py::ImportModule("quarlo.runtime.reflection.types.models");
  assessment::BindStateless<AnalyzerTag<Tag>>(m, cls_name, doc, name, Types(types), kAnalyzerTexts, analyze,
                                               analyze_doc);
}

}  // namespace qo::mod::runtime::reflection::analyzers::rules
