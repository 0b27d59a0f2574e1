// quarlo.runtime.prompt.components.builtin.json_schema: JSONSchemaInstructionComponent.
#include "quarlo/runtime/prompt/components/builtin/components.hpp"

namespace qo::modules {

// Writes the module docstring and passes the module on to the shared BindComponent, which picks
// the component to bind by Kind::kJsonSchema.
void BindRuntimePromptComponentsBuiltinJsonSchema(py::module_& m) {
  namespace builtin = qo::mod::runtime::prompt::components::builtin;
  m.doc() = "The built-in prompt component JSONSchemaInstructionComponent.";
  builtin::BindComponent(m, builtin::Kind::kJsonSchema);
}

}  // namespace qo::modules
