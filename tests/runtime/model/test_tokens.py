import pytest

from quarlo.runtime.model.contracts import ChatMessage, ContentPart, MessageRole
from quarlo.runtime.model.tokens.counter import TokenCounter
from quarlo.runtime.model.tokens.default import DefaultTokenCounter
from quarlo.runtime.model.tokens.tracker import TokenUsageTracker


def msg(content):
    return ChatMessage(MessageRole.USER, content)


@pytest.mark.parametrize("text, tokens", [("", 1), ("a" * 7, 1), ("a" * 8, 2), ("a" * 12, 3), ("é" * 8, 2)])
def test_default_counter_pieces(text, tokens):
    c = DefaultTokenCounter()
    assert c.count_tokens(text, "any") == tokens == c.count_tokens(text, "other")


def test_default_counter_messages_and_batch():
    c = DefaultTokenCounter()
    assert c.count_tokens([], "m") == 0
    assert c.count_tokens([msg("ab"), msg("a" * 8)], "m") == 3
    assert c.count_tokens([msg(None), msg(""), msg([])], "m") == 0
    parts = [ContentPart("text", text="a" * 12), ContentPart("image_url"), ContentPart("text", text="")]
    assert c.count_tokens([msg(parts)], "m") == 3
    assert c.count_tokens_batch(["", "a" * 8, "a" * 12], "m") == [1, 2, 3]
    assert c.count_tokens_batch([], "m") == []
    assert c.provider_name == "default" and isinstance(c, TokenCounter)


async def test_tracker_estimates_without_counters():
    t = TokenUsageTracker()
    assert [await t.count_output_tokens(s, "m", "p") for s in ("", "a" * 7, "a" * 8)] == [1, 1, 2]
    assert await t.count_input_tokens([], "m", "p") == 0
    assert await t.count_input_tokens([msg("abc"), msg("a" * 8), msg(None)], "m", "p") == 2
    parts = [ContentPart("text", text="ab")]
    assert await t.count_input_tokens([msg(parts)], "m", "p") == len(repr(parts)) // 4 > 0


async def test_tracker_uses_registered_counters():
    class Always(TokenCounter):
        def count_tokens(self, text, model):
            return 42

        def count_tokens_batch(self, texts, model):
            return [42] * len(texts)

        @property
        def provider_name(self):
            return "x"

    t = TokenUsageTracker({"p": DefaultTokenCounter(), "x": Always()})
    assert await t.count_input_tokens([msg("abc"), msg("a" * 8), msg(None)], "m", "p") == 3
    assert await t.count_input_tokens([], "m", "x") == 42 == await t.count_output_tokens("", "m", "x")
    assert await t.count_output_tokens("a" * 8, "m", "P") == 2
    empty = {}
    t2 = TokenUsageTracker(empty)
    empty["p"] = Always()
    assert await t2.count_output_tokens("", "m", "p") == 1
