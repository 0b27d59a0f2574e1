"""The fourteen built-in prompt components."""
from quarlo.runtime.prompt.components.builtin.safety import SafetyInstructionComponent as SafetyInstructionComponent
from quarlo.runtime.prompt.components.builtin.system import SystemPromptComponent as SystemPromptComponent
from quarlo.runtime.prompt.components.builtin.developer import DeveloperPromptComponent as DeveloperPromptComponent
from quarlo.runtime.prompt.components.builtin.user import UserPromptComponent as UserPromptComponent
from quarlo.runtime.prompt.components.builtin.memory import MemoryContextComponent as MemoryContextComponent
from quarlo.runtime.prompt.components.builtin.grounding import GroundingRulesComponent as GroundingRulesComponent
from quarlo.runtime.prompt.components.builtin.knowledge import KnowledgeContextComponent as KnowledgeContextComponent
from quarlo.runtime.prompt.components.builtin.tools import ToolContextComponent as ToolContextComponent
from quarlo.runtime.prompt.components.builtin.conversation import ConversationContextComponent as ConversationContextComponent
from quarlo.runtime.prompt.components.builtin.runtime_ctx import RuntimeContextComponent as RuntimeContextComponent
from quarlo.runtime.prompt.components.builtin.capability import CapabilityInstructionComponent as CapabilityInstructionComponent
from quarlo.runtime.prompt.components.builtin.output import OutputInstructionComponent as OutputInstructionComponent
from quarlo.runtime.prompt.components.builtin.structured import StructuredOutputComponent as StructuredOutputComponent
from quarlo.runtime.prompt.components.builtin.json_schema import JSONSchemaInstructionComponent as JSONSchemaInstructionComponent

__all__ = ["SafetyInstructionComponent", "SystemPromptComponent", "DeveloperPromptComponent", "UserPromptComponent", "MemoryContextComponent", "GroundingRulesComponent", "KnowledgeContextComponent", "ToolContextComponent", "ConversationContextComponent", "RuntimeContextComponent", "CapabilityInstructionComponent", "OutputInstructionComponent", "StructuredOutputComponent", "JSONSchemaInstructionComponent"]
