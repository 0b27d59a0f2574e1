"""The model runtime."""
from quarlo.runtime.model.contracts.capability import ModelCapability as ModelCapability
from quarlo.runtime.model.contracts.cost import CostInfo as CostInfo, ModelPricing as ModelPricing, PricingModel as PricingModel
from quarlo.runtime.model.contracts.errors import (
    ModelRuntimeError as ModelRuntimeError,
    ModelSelectionError as ModelSelectionError,
    ModelUnavailableError as ModelUnavailableError,
    NoModelAvailableError as NoModelAvailableError,
    RequestTransformationError as RequestTransformationError,
    ResponseAdaptationError as ResponseAdaptationError,
    StreamingError as StreamingError,
)
from quarlo.runtime.model.contracts.finish_reason import FinishReason as FinishReason
from quarlo.runtime.model.contracts.messages import (
    ChatMessage as ChatMessage,
    ContentPart as ContentPart,
    MessageRole as MessageRole,
    ToolCall as ToolCall,
    ToolCallDelta as ToolCallDelta,
    ToolDefinition as ToolDefinition,
)
from quarlo.runtime.model.contracts.metadata import ModelInfo as ModelInfo
from quarlo.runtime.model.contracts.request import ModelRequest as ModelRequest
from quarlo.runtime.model.contracts.response import ModelResponse as ModelResponse
from quarlo.runtime.model.contracts.streaming import ModelStreamChunk as ModelStreamChunk, StreamOptions as StreamOptions
from quarlo.runtime.model.contracts.usage import TokenDetails as TokenDetails, TokenUsage as TokenUsage
from quarlo.runtime.model.cost.tracker import CostTracker as CostTracker
from quarlo.runtime.model.interface import ModelRuntimeInterface as ModelRuntimeInterface
from quarlo.runtime.model.metadata.registry import ModelMetadataRegistry as ModelMetadataRegistry
from quarlo.runtime.model.registrar import ModelRuntimeRegistrar as ModelRuntimeRegistrar
from quarlo.runtime.model.runtime import ModelRuntime as ModelRuntime
from quarlo.runtime.model.selection.default import DefaultModelSelector as DefaultModelSelector
from quarlo.runtime.model.selection.selector import ModelSelector as ModelSelector, SelectedModel as SelectedModel
from quarlo.runtime.model.selection.strategies import ModelSelectionStrategy as ModelSelectionStrategy
from quarlo.runtime.model.streaming.coordinator import StreamingCoordinator as StreamingCoordinator
from quarlo.runtime.model.tokens.tracker import TokenUsageTracker as TokenUsageTracker

__all__ = [
    "CostInfo", "CostTracker", "ChatMessage", "ContentPart", "DefaultModelSelector", "FinishReason", "MessageRole",
    "ModelCapability", "ModelInfo", "ModelMetadataRegistry", "ModelRequest", "ModelResponse", "ModelRuntime",
    "ModelRuntimeError", "ModelRuntimeInterface", "ModelRuntimeRegistrar", "ModelSelectionError",
    "ModelSelectionStrategy", "ModelSelector", "ModelStreamChunk", "ModelPricing", "ModelUnavailableError",
    "NoModelAvailableError", "PricingModel", "RequestTransformationError", "ResponseAdaptationError",
    "SelectedModel", "StreamingCoordinator", "StreamingError", "StreamOptions", "TokenDetails", "TokenUsage",
    "TokenUsageTracker", "ToolCall", "ToolCallDelta", "ToolDefinition",
]
