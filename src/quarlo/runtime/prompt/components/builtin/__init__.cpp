// quarlo.runtime.prompt.components.builtin: the fourteen built-in prompt components, one module each.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Builds the package's public face: each submodule gives up its one component class to `m`, and
// the same fourteen names are then published as `__all__`. The imports run in the order written,
// so when a submodule is first loaded from here, that is also the order in which its class gets
// bound. Each class name is written twice, once in its import and once in the list, and nothing
// checks one against the other. A new component therefore needs an entry in both places.
void BindRuntimePromptComponentsBuiltin(py::module_& m) {
  m.doc() = "The fourteen built-in prompt components.";
  qo::py::ImportNames(m, "quarlo.runtime.prompt.components.builtin.safety", {"SafetyInstructionComponent"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.components.builtin.system", {"SystemPromptComponent"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.components.builtin.developer", {"DeveloperPromptComponent"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.components.builtin.user", {"UserPromptComponent"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.components.builtin.memory", {"MemoryContextComponent"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.components.builtin.grounding", {"GroundingRulesComponent"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.components.builtin.knowledge", {"KnowledgeContextComponent"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.components.builtin.tools", {"ToolContextComponent"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.components.builtin.conversation", {"ConversationContextComponent"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.components.builtin.runtime_ctx", {"RuntimeContextComponent"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.components.builtin.capability", {"CapabilityInstructionComponent"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.components.builtin.output", {"OutputInstructionComponent"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.components.builtin.structured", {"StructuredOutputComponent"});
  qo::py::ImportNames(m, "quarlo.runtime.prompt.components.builtin.json_schema", {"JSONSchemaInstructionComponent"});
  py::list names;
  // Python's star import raises AttributeError for a name listed here that the module lacks, and
  // silently leaves out a class that is imported above but not listed.
  for (const char* n : {"SafetyInstructionComponent", "SystemPromptComponent", "DeveloperPromptComponent", "UserPromptComponent", "MemoryContextComponent", "GroundingRulesComponent", "KnowledgeContextComponent", "ToolContextComponent", "ConversationContextComponent", "RuntimeContextComponent", "CapabilityInstructionComponent", "OutputInstructionComponent", "StructuredOutputComponent", "JSONSchemaInstructionComponent"}) names.append(n);
  m.attr("__all__") = names;
}

}  // namespace qo::modules
