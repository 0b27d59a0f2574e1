"""The prompt node: a template filled from the run's scope, optionally finished by the prompt runtime."""
from typing import Any

from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext
from quarlo.runtime.workflow.interfaces import WorkflowNodeInterface

__all__ = ["PromptNode"]

class PromptNode(WorkflowNodeInterface):
    """Runs "prompt" nodes: config["template"] filled with str.format over the run's scope (input, then variables); with a prompt runtime, the filled text and the resolved config["system"] are finished by it. Output {"prompt": text}."""
    def __init__(self, prompts: Any = None) -> None: ...
    @property
    def _prompts(self) -> Any: ...
    @property
    def node_type(self) -> str:
        """"prompt"."""
    async def execute(self, node: NodeDefinition, context: WorkflowContext) -> NodeOutput:
        """Fills the template and returns {"prompt": text}; unknown keys and malformed templates give a failed output."""
    async def validate(self, node: NodeDefinition) -> bool:
        """True when config["template"] is present and not empty."""
