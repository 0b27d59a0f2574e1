"""The Anthropic Messages API adapter: chat with tools, images and structured output, completion and server-sent-event streaming."""
import logging
from typing import Any, AsyncIterator, Iterator, Mapping, Sequence

from quarlo.providers.base import LLMProvider
from quarlo.providers.contracts import ProviderResponse

logger: logging.Logger
def __dir__() -> list[str]: ...

class AnthropicProvider(LLMProvider):
    """LLM provider for the Anthropic Messages API: chat with tools, tool choice, images and structured output, completion and streaming. Requests are retried on 429, 500, 502, 503, 504 and 529 with waits of 1, 2, 4... seconds; other failures raise quarlo.http errors whose reason carries the server's error body. A non-empty `model` option names the model of that call; without one `model` applies. `max_retries` other than an int of at least 1 is refused when the provider is built. `timeout` is the seconds allowed for connecting and for each wait for data of one attempt: 0 or less, or inf, sets no limit; NaN, text or a bool is refused. A blocking step a subclass replaces runs off the event loop on a thread for user code, and a result the next step cannot use is refused with ProviderError. copy, deepcopy and pickle give a working provider with the same settings."""

    BASE_URL: str
    DEFAULT_MODEL: str
    DEFAULT_MAX_TOKENS: int
    API_VERSION: str

    @property
    def _api_key(self) -> str: ...
    @property
    def _model(self) -> str: ...
    @property
    def _base_url(self) -> str: ...
    @property
    def _timeout(self) -> float: ...
    @property
    def _max_retries(self) -> int: ...
    @property
    def _max_tokens(self) -> int: ...
    @property
    def _api_version(self) -> str: ...
    def __init__(
        self,
        api_key: str,
        model: str = "claude-opus-4-8",
        base_url: str | None = None,
        timeout: float = 60.0,
        max_retries: int = 3,
        max_tokens: int = 4096,
        api_version: str = "2023-06-01",
    ) -> None: ...
    def _request(self, payload: dict[str, Any]) -> Any: ...
    def _stream_request(self, payload: dict[str, Any]) -> Iterator[str]: ...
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
        """Always raises NotImplementedError: Anthropic has no embeddings API."""
