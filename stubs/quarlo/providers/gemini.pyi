"""The Gemini generateContent adapter: chat with tools, images and structured output, completion and server-sent-event streaming."""
import logging
from typing import Any, AsyncIterator, Iterator, Mapping, Sequence

from quarlo.providers.base import LLMProvider
from quarlo.providers.contracts import ProviderResponse

logger: logging.Logger
def __dir__() -> list[str]: ...

class GeminiProvider(LLMProvider):
    """LLM provider for the Google Gemini generateContent API: chat with tools, tool choice, images and structured output, completion and streaming. Statuses 429, 500, 502, 503 and 504 are retried with the back-off of `retry_waits` (default 1, 2, 4... seconds); socket time-outs are retried `timeout_retries` times in all. The API key is sent in the x-goog-api-key header. A non-empty `model` option names the model of that call; without one `model` applies. `max_retries` other than an int of at least 1 is refused when the provider is built. `timeout` is the seconds allowed for connecting and for each wait for data of one attempt: 0 or less, or inf, sets no limit; NaN, text or a bool is refused. A blocking step a subclass replaces runs off the event loop on a thread for user code, and a result the next step cannot use is refused with ProviderError. copy, deepcopy and pickle give a working provider with the same settings."""

    BASE_URL: str

    @property
    def _api_key(self) -> str: ...
    @property
    def _model(self) -> str: ...
    @property
    def _timeout(self) -> float: ...
    @property
    def _timeout_retries(self) -> int: ...
    @property
    def _max_retries(self) -> int: ...
    @property
    def _retry_waits(self) -> tuple[float, ...] | None: ...
    def __init__(
        self,
        api_key: str,
        model: str = "gemini-2.0-flash",
        timeout: float = 60.0,
        timeout_retries: int = 1,
        max_retries: int = 3,
        retry_waits: Sequence[float] | None = None,
    ) -> None: ...
    def _request(
        self,
        contents: list[dict[str, Any]],
        max_retries: int | None = None,
        generation_config: dict[str, Any] | None = None,
        tools: list[dict[str, Any]] | None = None,
        tool_config: dict[str, Any] | None = None,
    ) -> Any: ...
    def _stream_request(
        self,
        contents: list[dict[str, Any]],
        generation_config: dict[str, Any] | None = None,
        max_retries: int | None = None,
    ) -> Iterator[str]: ...
    async def chat(
        self,
        messages: Sequence[Any],
        *,
        tools: Sequence[Mapping[str, Any]] | None = None,
        tool_choice: str | None = None,
        response_format: Mapping[str, Any] | type | None = None,
        images: Sequence[Mapping[str, Any]] | None = None,
        **kwargs: Any,
    ) -> ProviderResponse:
        """One model turn with tools, tool choice, images and structured output."""
    async def complete(self, prompt: str, **kwargs: Any) -> str:
        """One user prompt answered with text."""
    async def conversation(self, messages: Sequence[Any], **kwargs: Any) -> str:
        """A conversation answered with text."""
    def stream(self, prompt: str, **kwargs: Any) -> AsyncIterator[str]:
        """The answer to `prompt` as an async iterator of text pieces; nothing is sent until iterated."""
    async def embed(self, text: str) -> list[float]:
        """Always raises NotImplementedError: use quarlo.embedding for embeddings."""
