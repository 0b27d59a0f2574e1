"""Scripted chat models for the agent tests: LLMProvider subclasses that answer from a list."""
from quarlo.core.types import Message
from quarlo.providers.base import LLMProvider
from quarlo.providers.contracts import ProviderResponse, ProviderToolCall, ProviderUsage


def call(name, arguments=None, id=None, extras=None):
    return ProviderToolCall(id=id or f"call-{name}", name=name, arguments=arguments or {}, extras=extras)


def reply(text=None, calls=None, usage=(1, 2, 3)):
    return ProviderResponse(text=text, tool_calls=calls, usage=ProviderUsage(*usage))


class Scripted(LLMProvider):
    """Answers `chat` with the queued ProviderResponses (an exception instance is raised; a queued
    text goes through `conversation`), `conversation` with queued texts, and `stream` with queued
    lists of pieces."""

    def __init__(self, *answers, pieces=None):
        self.answers = list(answers)
        self.pieces = list(pieces or [])
        self.calls = []

    @property
    def name(self):
        return "scripted"

    def _next(self):
        if not self.answers:
            raise AssertionError("the scripted model ran out of answers")
        a = self.answers.pop(0)
        if isinstance(a, BaseException):
            raise a
        return a

    async def chat(self, messages, *, tools=None, tool_choice=None, response_format=None, images=None, **kw):
        # A queued text (or nothing queued) is answered the way a provider without a chat of its own
        # answers: through conversation(), with zero token counts.
        if tools is None and (not self.answers or isinstance(self.answers[0], str)):
            return await super().chat(messages, tools=tools, tool_choice=tool_choice,
                                      response_format=response_format, images=images, **kw)
        self.calls.append({"messages": list(messages), "tools": tools, "tool_choice": tool_choice, **kw})
        return self._next()

    async def conversation(self, messages, **kw):
        self.calls.append({"messages": list(messages), **kw})
        return self._next()

    async def complete(self, prompt, **kw):
        return self._next()

    def stream(self, prompt, **kw):
        self.calls.append({"prompt": prompt, **kw})
        pieces = self.pieces.pop(0)

        async def gen():
            for p in pieces:
                if isinstance(p, BaseException):
                    raise p
                yield p

        return gen()

    async def embed(self, text):
        return [0.0]


def roles(messages):
    return [m.role for m in messages]
