"""The model node: one prompt to a language model, through the model runtime or the LLM provider."""
from typing import Any

from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowContext
from quarlo.runtime.workflow.interfaces import WorkflowNodeInterface

__all__ = ["ModelNode"]

class ModelNode(WorkflowNodeInterface):
    """Runs "model" nodes: config["prompt"] resolved against the run and sent as one user message, through the model runtime when given (output {"text", "model"}) or to the provider's conversation (output {"text"}); config["temperature"] and config["max_tokens"] pass on when present."""
    def __init__(self, provider: Any = None, models: Any = None) -> None: ...
    @property
    def _provider(self) -> Any: ...
    @property
    def _models(self) -> Any: ...
    @property
    def node_type(self) -> str:
        """"model"."""
    async def execute(self, node: NodeDefinition, context: WorkflowContext) -> NodeOutput:
        """Sends the prompt and returns the reply text; fails without a provider, a prompt or a resolvable reference."""
    async def validate(self, node: NodeDefinition) -> bool:
        """True when config["prompt"] is present and not empty."""
