"""The model runtime registrar."""
from quarlo.runtime.model.contracts.metadata import ModelInfo
from quarlo.runtime.model.cost.calculator import CostCalculator
from quarlo.runtime.model.runtime import ModelRuntime
from quarlo.runtime.model.selection.selector import ModelSelector
from quarlo.runtime.model.tokens.counter import TokenCounter
from quarlo.runtime.model.transformers.request import RequestTransformer
from quarlo.runtime.model.transformers.response import ResponseAdapter
from quarlo.runtime.model.transformers.streaming import StreamingAdapter

class ModelRuntimeRegistrar:
    """Registers models and provider-specific components with one ModelRuntime after its construction, writing straight into the tables that the runtime and its trackers read."""
    def __init__(self, runtime: ModelRuntime) -> None: ...
    def register_model_metadata(self, models: list[ModelInfo]) -> None:
        """Registers each ModelInfo of `models` in the runtime's registry, in list order."""
    def register_model_selector(self, name: str, selector: ModelSelector) -> None:
        """Keeps `selector` under `name`; the runtime's own selector is unchanged."""
    def register_request_transformer(self, transformer: RequestTransformer) -> None:
        """Files a request transformer under its provider_name."""
    def register_response_adapter(self, adapter: ResponseAdapter) -> None:
        """Files a response adapter under its provider_name."""
    def register_streaming_adapter(self, adapter: StreamingAdapter) -> None:
        """Files a streaming adapter under its provider_name followed by "_streaming"."""
    def register_token_counter(self, counter: TokenCounter) -> None:
        """Files a token counter in the runtime's usage tracker under its provider_name."""
    def register_cost_calculator(self, calculator: CostCalculator) -> None:
        """Files a cost calculator in the runtime's cost tracker under its provider_name."""
