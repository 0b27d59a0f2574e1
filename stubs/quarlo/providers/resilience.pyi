"""Providers that wrap other providers: fallback, rate limit and cache."""
import asyncio
import logging
from collections.abc import AsyncIterator, Awaitable, Callable, Sequence
from typing import Any

from quarlo.foundation.cache.provider import CacheProvider
from quarlo.providers.base import LLMProvider
from quarlo.providers.contracts import ProviderResponse

logger: logging.Logger
def __dir__() -> list[str]: ...

class FallbackProvider(LLMProvider):
    """Answers every request from the first of its providers that succeeds; a failure of one of the configured kinds is logged and the same request goes to the next provider. Streams fall back only until their first chunk."""
    def __init__(self, providers: Sequence[LLMProvider], *,
                 exceptions: tuple[type[BaseException], ...] | None = None) -> None: ...
    @property
    def _providers(self) -> list[LLMProvider]: ...
    @property
    def _exceptions(self) -> tuple[type[BaseException], ...]: ...
    async def _try(self, method_name: str, *args: Any, **kwargs: Any) -> Any: ...
    async def complete(self, prompt: str, **kwargs: Any) -> str:
        """The completion text of `prompt` from the first provider that succeeds; a failure of a kind in `exceptions` is logged and the next tried, and when all fail the last error is raised."""
    async def conversation(self, messages: Sequence[Any], **kwargs: Any) -> str:
        """The reply text to the `messages` from the first provider that succeeds; a failure of a kind in `exceptions` is logged and the next tried, and when all fail the last error is raised."""
    async def chat(self, messages: Sequence[Any], *, tools: list[dict[str, Any]] | None = None,
                   tool_choice: Any = None, response_format: Any = None, images: list[Any] | None = None,
                   **kwargs: Any) -> ProviderResponse:
        """The ProviderResponse to the `messages` from the first provider that succeeds (tools, tool_choice, response_format and images always passed by name); a failure of a kind in `exceptions` is logged and the next tried, and when all fail the last error is raised."""
    def stream(self, prompt: str, **kwargs: Any) -> AsyncIterator[str]:
        """The first provider's stream that yields a chunk; nothing is sent until iterated."""
    async def embed(self, text: str) -> list[float]:
        """The embedding of `text` from the first provider that succeeds; a failure of a kind in `exceptions` is logged and the next tried, and when all fail the last error is raised."""

class RateLimitedProvider(LLMProvider):
    """Forwards every call to its inner provider, starting calls at least `min_interval` seconds apart across all callers of this wrapper. Idle time earns no credit."""
    def __init__(self, inner: LLMProvider, *, min_interval: float, clock: Callable[[], float] | None = None,
                 sleep: Callable[[float], Awaitable[Any]] | None = None) -> None: ...
    @property
    def _inner(self) -> LLMProvider: ...
    @property
    def _min_interval(self) -> float: ...
    @property
    def _clock(self) -> Callable[[], float]: ...
    @property
    def _sleep(self) -> Callable[[float], Awaitable[Any]]: ...
    @property
    def _lock(self) -> asyncio.Lock: ...
    @property
    def _next_allowed(self) -> float: ...
    async def _acquire(self) -> None: ...
    async def complete(self, prompt: str, **kwargs: Any) -> str:
        """Waits for the next start slot, then returns the inner provider's completion of `prompt` (options passed on unchanged)."""
    async def conversation(self, messages: Sequence[Any], **kwargs: Any) -> str:
        """Waits for the next start slot, then returns the inner provider's reply to the `messages` (options passed on unchanged)."""
    async def chat(self, messages: Sequence[Any], *, tools: list[dict[str, Any]] | None = None,
                   tool_choice: Any = None, response_format: Any = None, images: list[Any] | None = None,
                   **kwargs: Any) -> ProviderResponse:
        """Waits for the next start slot, then returns the inner provider's ProviderResponse to the `messages` (tools, tool_choice, response_format and images always passed by name)."""
    def stream(self, prompt: str, **kwargs: Any) -> AsyncIterator[str]:
        """The inner provider's stream; one slot is taken at the first pull."""
    async def embed(self, text: str) -> list[float]:
        """Waits for the next start slot, then returns the inner provider's embedding of `text`."""

class CachingProvider(LLMProvider):
    """Answers repeated identical embed, complete and conversation calls from a cache; chat and stream pass straight through. Keys are SHA-256 digests of the namespace, the operation and its arguments. `ttl` (seconds, or None) goes unchanged with every store: on a MemoryCache None or 0 selects the cache's default_ttl, a negative one has passed at once (nothing is served from the cache) and inf never passes; text, a bool and NaN are refused at construction."""
    def __init__(self, inner: LLMProvider, *, cache: CacheProvider | None = None, ttl: float | None = None,
                 namespace: str = "") -> None: ...
    @property
    def _inner(self) -> LLMProvider: ...
    @property
    def _cache(self) -> CacheProvider: ...
    @property
    def _ttl(self) -> float | None: ...
    @property
    def _namespace(self) -> str: ...
    def _key(self, method: str, payload: str) -> str: ...
    async def _cached(self, method: str, payload: str, produce: Callable[[], Awaitable[Any]]) -> Any: ...
    @staticmethod
    def _serialize_messages(messages: Sequence[Any]) -> list[dict[str, Any]]: ...
    async def complete(self, prompt: str, **kwargs: Any) -> str:
        """The completion of `prompt`: the cached answer for the same prompt and options, else the inner provider's, then stored under `ttl`."""
    async def conversation(self, messages: Sequence[Any], **kwargs: Any) -> str:
        """The reply to the `messages`: the cached answer for the same messages and options, else the inner provider's, then stored under `ttl`. Each message is keyed by its role and content (a dict's "role" and "content" entries, any other object's attributes); a message with neither, and what is not a list of messages (a str, bytes, a dict, a one-shot iterator), raise TypeError before the cache or the inner provider is asked."""
    def stream(self, prompt: str, **kwargs: Any) -> AsyncIterator[str]:
        """The inner provider's stream, chunk by chunk; never cached."""
    async def embed(self, text: str) -> list[float]:
        """The embedding of `text` (TypeError for a non-str): the cached vector, else the inner provider's, then stored under `ttl`."""
    async def chat(self, messages: Sequence[Any], *, tools: list[dict[str, Any]] | None = None,
                   tool_choice: Any = None, response_format: Any = None, images: list[Any] | None = None,
                   **kwargs: Any) -> ProviderResponse:
        """The inner provider's ProviderResponse to the `messages`, never cached (tools, tool_choice, response_format and images always passed by name)."""
