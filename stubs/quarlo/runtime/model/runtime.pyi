"""The model runtime facade."""
from typing import Any, AsyncIterator

from quarlo.runtime.model.contracts.capability import ModelCapability
from quarlo.runtime.model.contracts.metadata import ModelInfo
from quarlo.runtime.model.contracts.request import ModelRequest
from quarlo.runtime.model.contracts.response import ModelResponse
from quarlo.runtime.model.contracts.streaming import ModelStreamChunk
from quarlo.runtime.model.cost.tracker import CostTracker
from quarlo.runtime.model.interface import ModelRuntimeInterface
from quarlo.runtime.model.metadata.registry import ModelMetadataRegistry
from quarlo.runtime.model.selection.selector import ModelSelector
from quarlo.runtime.model.tokens.tracker import TokenUsageTracker

_CHAT_OPTION_FIELDS: tuple[str, ...]

class ModelRuntime(ModelRuntimeInterface):
    """Runs model requests by capability: selects a registered model, calls the caller's provider, adapts and stamps the answer, prices the call and records its latency. Also streams answers and runs batches. A model is chosen only among the ModelInfo records of its metadata registry: until one offering the request's capability is registered, every request raises NoModelAvailableError."""
    def __init__(self, metadata_registry: ModelMetadataRegistry | None = None, selector: ModelSelector | None = None, usage_tracker: TokenUsageTracker | None = None, cost_tracker: CostTracker | None = None, transformers: dict[str, Any] | None = None, adapters: dict[str, Any] | None = None) -> None: ...
    async def execute(self, request: ModelRequest, context: Any | None = None, provider: Any | None = None) -> ModelResponse:
        """Runs `request` with `provider` (an LLMProvider or any object with chat or conversation) on the model the selector chooses; the adapted ModelResponse with request_id, response_id, capability and latency_ms set. Raises NoModelAvailableError when no registered model qualifies and RequestTransformationError without a provider."""
    def stream(self, request: ModelRequest, context: Any | None = None, provider: Any | None = None) -> AsyncIterator[ModelStreamChunk]:
        """An asynchronous iterator of the answer's ModelStreamChunk records; nothing runs until the first chunk is asked for. Closing it early releases the provider's stream."""
    async def batch(self, requests: list[ModelRequest], context: Any | None = None, provider: Any | None = None) -> list[ModelResponse]:
        """Runs every request concurrently through execute (with `provider` when given); the responses in request order. The first failure is raised."""
    def list_models(self, capability: ModelCapability | str | None = None) -> list[ModelInfo]:
        """The registry's non-deprecated models offering `capability` (all when None)."""
    def get_model_info(self, model: str, provider: str | None = None) -> ModelInfo | None:
        """The ModelInfo of `model` (of the first provider holding it when `provider` is None), or None."""
    def supports_streaming(self, model: str, capability: ModelCapability | str) -> bool:
        """The registered model's supports_streaming flag; False for an unknown model."""
    def _resolve_capability(self, request: ModelRequest) -> ModelCapability: ...
    async def _call_provider(self, provider: Any, request: ModelRequest, model: ModelInfo) -> Any: ...
    async def _call_provider_stream(self, provider: Any, request: ModelRequest, model: ModelInfo) -> AsyncIterator[ModelStreamChunk]: ...
    def _wrap_llm_provider_stream(self, str_stream: AsyncIterator[str], request: ModelRequest, model: ModelInfo) -> AsyncIterator[ModelStreamChunk]: ...
    def _adapt_response(self, raw_response: Any, model: ModelInfo, provider: Any) -> ModelResponse: ...
    def _adapt_provider_response(self, raw: Any, model: ModelInfo) -> ModelResponse: ...
    @property
    def _metadata_registry(self) -> ModelMetadataRegistry: ...
    @property
    def _selector(self) -> ModelSelector: ...
    @property
    def _usage_tracker(self) -> TokenUsageTracker: ...
    @property
    def _cost_tracker(self) -> CostTracker: ...
    @property
    def _transformers(self) -> dict[str, Any]: ...
    @property
    def _adapters(self) -> dict[str, Any]: ...
