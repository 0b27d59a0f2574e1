"""The adapter for OpenAI-compatible chat-completions and embeddings APIs, with the Ollama and OpenRouter presets."""
import logging
from collections.abc import AsyncIterator, Iterator, Sequence
from typing import Any

from quarlo.providers.base import LLMProvider
from quarlo.providers.contracts import ProviderResponse

logger: logging.Logger
def __dir__() -> list[str]: ...
_STREAM_END: object
_GENERATION_OPTIONS: dict[str, str]

def _generation_options(kwargs: dict[str, Any]) -> dict[str, Any]: ...

class OpenAICompatibleProvider(LLMProvider):
    """An LLM provider for OpenAI-compatible APIs: chat with tools and structured output, completion, server-sent-event streaming and embeddings. Requests are retried on 429, 500, 502, 503 and 504 with waits of 1, 2, 4... seconds; other failures raise quarlo.http errors. A non-empty `model` option names the model of that call (the model runtime passes the selected model so); without one `model` applies. `max_retries` below 1 is refused when the provider is built. `timeout` is the seconds allowed for connecting and for each wait for data of one attempt: 0 or less, or inf, sets no limit; NaN is refused. A blocking step a subclass replaces runs off the event loop on a thread for user code, and a result the next step cannot use is refused with ProviderError. copy, deepcopy and pickle give a working provider with the same settings."""
    DEFAULT_BASE_URL: str
    @property
    def _api_key(self) -> str | None: ...
    @property
    def _model(self) -> str: ...
    @property
    def _base_url(self) -> str: ...
    @property
    def _timeout(self) -> float: ...
    @property
    def _max_retries(self) -> int: ...
    @property
    def _embedding_model(self) -> str | None: ...
    def __init__(self, api_key: str | None, model: str = "gpt-4o-mini", base_url: str | None = None,
                 timeout: float = 60.0, max_retries: int = 3, embedding_model: str | None = None) -> None: ...
    def _headers(self) -> dict[str, str]: ...
    def _request(self, path: str, payload: dict[str, Any]) -> Any: ...
    def _messages_to_dicts(self, messages: Sequence[Any]) -> list[dict[str, Any]]: ...
    def _chat_body(self, messages: Sequence[Any], *, tools: list[dict[str, Any]] | None = None,
                   tool_choice: Any = None, response_format: Any = None, images: list[Any] | None = None,
                   **kwargs: Any) -> bytes: ...
    async def complete(self, prompt: str, **kwargs: Any) -> str:
        """One user prompt answered with text."""
    async def conversation(self, messages: Sequence[Any], **kwargs: Any) -> str:
        """A conversation answered with text."""
    @staticmethod
    def _map_tool_choice(tool_choice: Any) -> Any: ...
    @staticmethod
    def _map_response_format(response_format: Any) -> dict[str, Any]: ...
    def _parse_chat_response(self, raw: dict[str, Any]) -> ProviderResponse: ...
    async def chat(self, messages: Sequence[Any], *, tools: list[dict[str, Any]] | None = None,
                   tool_choice: Any = None, response_format: Any = None, images: list[Any] | None = None,
                   **kwargs: Any) -> ProviderResponse:
        """One model turn with native tool calling and structured output."""
    def _stream_request(self, payload: dict[str, Any]) -> Iterator[str]: ...
    def stream(self, prompt: str, **kwargs: Any) -> AsyncIterator[str]:
        """The answer to `prompt` as an async iterator of text pieces; nothing is sent until iterated."""
    async def embed(self, text: str) -> list[float]:
        """The embedding vector of one text."""
    async def embed_many(self, texts: Sequence[str]) -> list[list[float]]:
        """The embedding vectors of several texts, in one request."""

class OllamaProvider(OpenAICompatibleProvider):
    """OpenAICompatibleProvider preset for a local Ollama server (no API key needed)."""
    def __init__(self, api_key: str | None = "", model: str = "llama3.1", base_url: str | None = None,
                 timeout: float = 60.0, max_retries: int = 3, embedding_model: str | None = None) -> None: ...

class OpenRouterProvider(OpenAICompatibleProvider):
    """OpenAICompatibleProvider preset for the OpenRouter API."""
