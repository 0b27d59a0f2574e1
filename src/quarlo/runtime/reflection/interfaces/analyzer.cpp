// quarlo.runtime.reflection.interfaces.analyzer: the reflection analyzer contract.
#include "bridge/bridge.hpp"

namespace qo::modules {

// Builds the abstract class an analyzer is written against: two properties that describe it and
// one awaitable method that does the work. No analyzer logic lives here.
void BindRuntimeReflectionInterfacesAnalyzer(py::module_& m) {
  m.doc() = "The contract of a reflection analyzer.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "ReflectionAnalyzerInterface",
      "Judges a ReflectionContext and reports one AnalysisResult. Components match it by shape; they need\n"
      "not derive from it.");
  // The issue detector compares this name with its own fixed words, so the name also determines
  // the type of the resulting issues; "memory" gives MEMORY_USAGE.
  qo::py::AbstractProperty(cls, "name", "The analyzer's name: a lower-case word, fixed for each class.");
  qo::py::AbstractProperty(cls, "supported_types", "The ReflectionType members the analyzer runs for (a list).");
  qo::py::AbstractAsyncMethod(cls, "analyze", "self, context: ReflectionContext",
                              "A new AnalysisResult for `context`, with a metadata dictionary of its own.");
  // Comes last, once all the abstract members have been declared on the class.
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
