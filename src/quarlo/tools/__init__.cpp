// quarlo.tools: the tool package. Importing it imports the tool model and runtime modules and offers
// their public names.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Loads the tool submodules first, then copies their public names onto the package. A table pairs
// each source module with the names it offers, and one nested loop both binds a name here and adds
// it to the list that becomes __all__. The two therefore cannot drift apart: a new public name
// needs one entry in the table and nothing else. A new submodule needs a place in the load order
// as well.
void BindTools(py::module_& m) {
  m.doc() = "Tools: the tool interface, decorator, registry, permissions, providers and the tool runtime.";
  struct Source {
    const char* module;
    // The strings sit in a hidden array that lives as long as the Source object it initializes.
    // That holds for the local table below, but a Source copied out of this function would point
    // at a dead array.
    std::initializer_list<const char*> names;
  };
  // Modules in import order; names in the order of __all__.
  static const char* const kImportOrder[] = {
      "quarlo.tools.base",          "quarlo.tools.contracts",   "quarlo.tools.decorator", "quarlo.tools.errors",
      "quarlo.tools.factory",       "quarlo.tools.observability", "quarlo.tools.permissions", "quarlo.tools.policy",
      "quarlo.tools.providers",     "quarlo.tools.registry",    "quarlo.tools.runtime",   "quarlo.tools.validators"};
  // Load order and export order differ: contracts loads before decorator here, while the table
  // lists decorator's names before those of contracts.
  for (const char* name : kImportOrder) qo::py::LoadModule(name);
  const Source sources[] = {
      {"quarlo.tools.base", {"Tool"}},
      {"quarlo.tools.decorator", {"tool", "FunctionTool", "ToolSchemaError"}},
      {"quarlo.tools.contracts",
       {"ToolCapability", "ToolCategory", "ToolContract", "ToolDescriptor", "ToolDiscoveryQuery", "ToolPermission",
        "ToolRuntimeResult", "ValidationResult"}},
      {"quarlo.tools.errors",
       {"ToolError", "ToolNotFoundError", "ToolPermissionDeniedError", "ToolValidationError", "ToolExecutionError",
        "ToolTimeoutError", "ToolBudgetExceededError", "ToolCancelledError", "ToolCircuitBreakerOpenError"}},
      {"quarlo.tools.factory", {"create"}},
      {"quarlo.tools.observability", {"ToolObservability"}},
      {"quarlo.tools.permissions", {"PermissionChecker", "PermissionResult"}},
      {"quarlo.tools.policy", {"RetryPolicy", "CircuitBreaker", "ToolExecutionPolicy"}},
      {"quarlo.tools.providers", {"ToolProvider", "ToolProviderRegistry"}},
      {"quarlo.tools.registry", {"ToolRegistry"}},
      {"quarlo.tools.runtime", {"ToolRuntime"}},
      {"quarlo.tools.validators", {"ToolValidator", "ResultTransformer", "SchemaValidator", "PermissionPolicy"}},
  };
  py::list all;
  for (const Source& s : sources) {
    for (const char* name : s.names) {
      qo::py::ImportNameAs(m, s.module, name, name);
      all.append(name);
    }
  }
  // Set after the loops, so an exception on the way leaves the package without __all__ rather than
  // with a partial one.
  m.attr("__all__") = all;
}

}  // namespace qo::modules
