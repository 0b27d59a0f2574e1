"""The model runtime's contracts: requests, responses, messages, streaming, usage, metadata, pricing and errors."""
from quarlo.runtime.model.contracts.capability import ModelCapability as ModelCapability
from quarlo.runtime.model.contracts.cost import CostInfo as CostInfo
from quarlo.runtime.model.contracts.cost import ModelPricing as ModelPricing
from quarlo.runtime.model.contracts.cost import PricingModel as PricingModel
from quarlo.runtime.model.contracts.errors import ModelRuntimeError as ModelRuntimeError
from quarlo.runtime.model.contracts.errors import ModelSelectionError as ModelSelectionError
from quarlo.runtime.model.contracts.errors import ModelUnavailableError as ModelUnavailableError
from quarlo.runtime.model.contracts.errors import NoModelAvailableError as NoModelAvailableError
from quarlo.runtime.model.contracts.errors import RequestTransformationError as RequestTransformationError
from quarlo.runtime.model.contracts.errors import ResponseAdaptationError as ResponseAdaptationError
from quarlo.runtime.model.contracts.errors import StreamingError as StreamingError
from quarlo.runtime.model.contracts.finish_reason import FinishReason as FinishReason
from quarlo.runtime.model.contracts.messages import ChatMessage as ChatMessage
from quarlo.runtime.model.contracts.messages import ContentPart as ContentPart
from quarlo.runtime.model.contracts.messages import MessageRole as MessageRole
from quarlo.runtime.model.contracts.messages import ToolCall as ToolCall
from quarlo.runtime.model.contracts.messages import ToolCallDelta as ToolCallDelta
from quarlo.runtime.model.contracts.messages import ToolDefinition as ToolDefinition
from quarlo.runtime.model.contracts.metadata import ModelInfo as ModelInfo
from quarlo.runtime.model.contracts.request import ModelRequest as ModelRequest
from quarlo.runtime.model.contracts.response import ModelResponse as ModelResponse
from quarlo.runtime.model.contracts.streaming import ModelStreamChunk as ModelStreamChunk
from quarlo.runtime.model.contracts.streaming import StreamOptions as StreamOptions
from quarlo.runtime.model.contracts.usage import TokenDetails as TokenDetails
from quarlo.runtime.model.contracts.usage import TokenUsage as TokenUsage

__all__: list[str]

__all__ = ["CostInfo", "ChatMessage", "ContentPart", "FinishReason", "MessageRole", "ModelCapability", "ModelInfo", "ModelPricing", "ModelRequest", "ModelResponse", "ModelRuntimeError", "ModelSelectionError", "ModelStreamChunk", "ModelUnavailableError", "NoModelAvailableError", "PricingModel", "RequestTransformationError", "ResponseAdaptationError", "StreamOptions", "StreamingError", "TokenDetails", "TokenUsage", "ToolCall", "ToolCallDelta", "ToolDefinition"]
