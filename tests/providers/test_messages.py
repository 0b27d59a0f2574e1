"""Every adapter refuses what is not a list of messages before anything is sent."""
import pytest

from quarlo.core.types import Message
from quarlo.providers import AnthropicProvider, GeminiProvider, LLMProvider, OpenAICompatibleProvider

# Nothing listens here: a refusal must come before any connection.
NOWHERE = "http://127.0.0.1:9"


class Plain(LLMProvider):
    """The base class's conversation: joins the contents and completes."""

    async def complete(self, prompt, **kw):
        return prompt

    async def chat(self, messages, **kw):
        raise NotImplementedError

    async def embed(self, text):
        return []

    def stream(self, prompt, **kw):
        raise NotImplementedError


def _gemini():
    provider = GeminiProvider("k", max_retries=1)
    provider.BASE_URL = NOWHERE
    return provider


PROVIDERS = {
    "openai": lambda: OpenAICompatibleProvider(api_key="k", base_url=NOWHERE, max_retries=1),
    "anthropic": lambda: AnthropicProvider("k", base_url=NOWHERE, max_retries=1),
    "gemini": lambda: _gemini(),
    "base": Plain,
}

BAD = [
    ("hello", r"messages must be a list of Message objects.*not a str"),
    ({"role": "user", "content": "hi"}, r"messages must be a list of Message objects.*not a dict"),
    ([{"role": "user", "content": "hi"}], r"messages\[0\] is a dict; each message must be a Message"),
    ([Message(role="user", content="a"), "b"], r"messages\[1\] is a str; each message must be a Message"),
]


@pytest.mark.parametrize("make", PROVIDERS.values(), ids=PROVIDERS.keys())
@pytest.mark.parametrize("messages, text", BAD, ids=["str", "dict", "list-of-dict", "list-with-str"])
async def test_conversation_refuses_what_is_not_a_message(make, messages, text):
    with pytest.raises(TypeError, match=text):
        await make().conversation(messages)


async def test_the_base_conversation_still_joins_messages():
    assert await Plain().conversation([Message(role="user", content="a"), Message(role="user", content="b")]) == "a\nb"
