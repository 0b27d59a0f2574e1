"""Scripted providers for the model runtime tests, and the providers' stand-in OpenAI-compatible server."""
import importlib.util
import pathlib

import pytest

from quarlo.providers.base import LLMProvider
from quarlo.providers.contracts import ProviderResponse, ProviderUsage

_spec = importlib.util.spec_from_file_location(
    "_providers_standin", pathlib.Path(__file__).resolve().parents[2] / "providers" / "conftest.py")
_standin = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_standin)
standin = _standin.standin


class Scripted(LLMProvider):
    """An LLMProvider that answers at once from a script and records what it was asked."""

    def __init__(self, text="answer", pieces=("a", "b"), usage=(10, 5, 0), finish="stop", tool_calls=None):
        self.text, self.pieces, self.usage, self.finish, self.tool_calls = text, pieces, usage, finish, tool_calls
        self.chats, self.streams = [], []

    async def chat(self, messages, *, tools=None, tool_choice=None, response_format=None, images=None, **kw):
        self.chats.append(dict(messages=messages, tools=tools, tool_choice=tool_choice,
                               response_format=response_format, images=images, **kw))
        usage = None if self.usage is None else ProviderUsage(*self.usage)
        return ProviderResponse(self.text, self.tool_calls, usage, self.finish)

    async def complete(self, prompt, **kw):
        return "completed: " + prompt

    def stream(self, prompt, **kw):
        self.streams.append((prompt, kw))
        return self._pieces()

    async def _pieces(self):
        for piece in self.pieces:
            yield piece

    async def embed(self, text):
        return [0.0]


@pytest.fixture
def scripted():
    return Scripted()


@pytest.fixture
def provider_class():
    return Scripted
