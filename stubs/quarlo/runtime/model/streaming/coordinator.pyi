"""The streaming coordinator."""
from typing import AsyncIterator

from quarlo.runtime.model.contracts.streaming import ModelStreamChunk, StreamOptions
from quarlo.runtime.model.contracts.usage import TokenUsage

class StreamingCoordinator:
    """Forwards the chunks of `raw_stream` unchanged and in order; after cancel() a pass stops at the next chunk (dropping it); collected_usage is the usage of the latest chunk that carried one (when options.include_usage); is_active turns false when cancelled or when a pass ends."""
    def __init__(self, raw_stream: AsyncIterator[ModelStreamChunk], options: StreamOptions | None = None) -> None: ...
    def __aiter__(self) -> AsyncIterator[ModelStreamChunk]: ...
    async def cancel(self) -> None:
        """Stops the stream at the next chunk the source delivers; completes at once."""
    @property
    def is_active(self) -> bool:
        """False once cancelled or once a pass has ended."""
    @property
    def collected_usage(self) -> TokenUsage | None:
        """The usage of the latest chunk that carried one, or None."""
