"""The LLM provider interface."""
import abc
from collections.abc import AsyncIterator, Sequence
from typing import Any

from quarlo.providers.contracts import ProviderResponse

class LLMProvider(abc.ABC):
    """The interface of every chat model: complete, stream and embed are abstract; conversation, chat and batch have defaults built on them."""
    @abc.abstractmethod
    async def complete(self, prompt: str, **kwargs: Any) -> str:
        """The model's answer to one prompt."""
    @abc.abstractmethod
    def stream(self, prompt: str, **kwargs: Any) -> AsyncIterator[str]:
        """An async iterator of the answer's text chunks; nothing is sent until it is iterated."""
    @abc.abstractmethod
    async def embed(self, text: str) -> list[float]:
        """The embedding vector of a text."""
    async def conversation(self, messages: Sequence[Any], **kwargs: Any) -> str:
        """Joins the messages' contents with line feeds and completes them as one prompt."""
    async def chat(self, messages: Sequence[Any], *, tools: list[dict[str, Any]] | None = None,
                   tool_choice: Any = None, response_format: Any = None, images: list[Any] | None = None,
                   **kwargs: Any) -> ProviderResponse:
        """A plain-text chat through conversation(); tools, structured output and images need an override."""
    async def batch(self, texts: Sequence[str]) -> list[list[float]]:
        """Embeds each text in turn and returns the vectors in input order."""
