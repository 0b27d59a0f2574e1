// quarlo.runtime.prompt.components.builtin: the fourteen built-in prompt components, one module each.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimePromptComponentsBuiltin(py::module_& m) {
  m.doc() = "The fourteen built-in prompt components.";
  m.attr("SafetyInstructionComponent") = py::module_::import("quarlo.runtime.prompt.components.builtin.safety").attr("SafetyInstructionComponent");
  m.attr("SystemPromptComponent") = py::module_::import("quarlo.runtime.prompt.components.builtin.system").attr("SystemPromptComponent");
  m.attr("DeveloperPromptComponent") = py::module_::import("quarlo.runtime.prompt.components.builtin.developer").attr("DeveloperPromptComponent");
  m.attr("UserPromptComponent") = py::module_::import("quarlo.runtime.prompt.components.builtin.user").attr("UserPromptComponent");
  m.attr("MemoryContextComponent") = py::module_::import("quarlo.runtime.prompt.components.builtin.memory").attr("MemoryContextComponent");
  m.attr("GroundingRulesComponent") = py::module_::import("quarlo.runtime.prompt.components.builtin.grounding").attr("GroundingRulesComponent");
  m.attr("KnowledgeContextComponent") = py::module_::import("quarlo.runtime.prompt.components.builtin.knowledge").attr("KnowledgeContextComponent");
  m.attr("ToolContextComponent") = py::module_::import("quarlo.runtime.prompt.components.builtin.tools").attr("ToolContextComponent");
  m.attr("ConversationContextComponent") = py::module_::import("quarlo.runtime.prompt.components.builtin.conversation").attr("ConversationContextComponent");
  m.attr("RuntimeContextComponent") = py::module_::import("quarlo.runtime.prompt.components.builtin.runtime_ctx").attr("RuntimeContextComponent");
  m.attr("CapabilityInstructionComponent") = py::module_::import("quarlo.runtime.prompt.components.builtin.capability").attr("CapabilityInstructionComponent");
  m.attr("OutputInstructionComponent") = py::module_::import("quarlo.runtime.prompt.components.builtin.output").attr("OutputInstructionComponent");
  m.attr("StructuredOutputComponent") = py::module_::import("quarlo.runtime.prompt.components.builtin.structured").attr("StructuredOutputComponent");
  m.attr("JSONSchemaInstructionComponent") = py::module_::import("quarlo.runtime.prompt.components.builtin.json_schema").attr("JSONSchemaInstructionComponent");
  py::list names;
  for (const char* n : {"SafetyInstructionComponent", "SystemPromptComponent", "DeveloperPromptComponent", "UserPromptComponent", "MemoryContextComponent", "GroundingRulesComponent", "KnowledgeContextComponent", "ToolContextComponent", "ConversationContextComponent", "RuntimeContextComponent", "CapabilityInstructionComponent", "OutputInstructionComponent", "StructuredOutputComponent", "JSONSchemaInstructionComponent"}) names.append(n);
  m.attr("__all__") = names;
}

}  // namespace qo::modules
