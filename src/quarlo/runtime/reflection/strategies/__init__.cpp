// quarlo.runtime.reflection.strategies: the six reflection strategies.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the strategy classes of six submodules into one package module. Each ReExport call is
// handed the module, the shared list and one submodule's names, and the list is then published as
// `__all__`.
void BindRuntimeReflectionStrategies(py::module_& m) {
  m.doc() = "Reflection strategies: which analyzers run over a reflection context, how often and in what order.\n"
            "Every strategy offers `name`, `supported_types` and `async execute(context, analyzers)`.";
  py::list all;
  // Module path and class name are plain text that the compiler can't check: the name has to match
  // the one given to py::class_ in that submodule's binder.
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.strategies.ai_assisted", {"AIAssistedStrategy"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.strategies.iterative", {"IterativeStrategy"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.strategies.multi_pass", {"MultiPassStrategy"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.strategies.rule_based", {"RuleBasedStrategy"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.strategies.selective", {"SelectiveStrategy"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.strategies.single_pass", {"SinglePassStrategy"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
