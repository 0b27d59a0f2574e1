"""The judge score parser and the two LLM-judge evaluators, driven by a scripted provider."""
import asyncio
import logging
import math
import re

import pytest

from quarlo.runtime.evaluation.evaluators import ContextRelevanceEvaluator, FaithfulnessEvaluator
from quarlo.runtime.evaluation.evaluators import context_relevance, faithfulness
from quarlo.runtime.evaluation.evaluators.llm_judge import (
    _VALUE,
    parse_judge_score,
    parse_judge_score_or_none,
)
from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import (
    EvaluationContext,
    EvaluationObjective,
    KnowledgeContext,
    ResponseContext,
)

# The parser written with Python's `re`: the reference the table and generated replies are checked with.
_NUMBER = r"-?(?:\d+(?:\.\d+)?|\.\d+)"
_DENOMINATOR = r"\d+(?:\.\d+)?|\.\d+"
_VALUE = "(" + _NUMBER + r")(?:\s*/\s*(" + _DENOMINATOR + "))?(%)?"
_SCORE_PATTERN = re.compile(r"(?:score|rating|relevance|faithfulness)\s*[:=]\s*" + _VALUE, re.IGNORECASE)
_FLOAT_PATTERN = re.compile(_VALUE)


def _value_from_match(match):
    value = float(match.group(1))
    if match.group(2) is not None:
        denominator = float(match.group(2))
        if denominator == 0:
            return None
        value = value / denominator
    elif match.group(3) is not None:
        value = value / 100.0
    return max(0.0, min(1.0, value))


def reference(response):
    match = _SCORE_PATTERN.search(response)
    if match is not None:
        value = _value_from_match(match)
        if value is not None:
            return value
    match = _FLOAT_PATTERN.search(response)
    if match is not None:
        return _value_from_match(match)
    return None


REPLIES = [
    ("score=0.85", 0.85), ("SCORE = 0.85", 0.85), ("Faithfulness: 0.9", 0.9), ("relevance=1", 1.0),
    ("Rating: 4/5", 0.8), ("Score: 0.8/1.0", 0.8), ("score: 1/ 4", 0.25), ("score: 85%", 0.85),
    ("score: 85 %", 1.0), ("score: 3/4%", 0.75), ("rating: 4", 1.0), ("score: 1.5", 1.0), ("score: -0.5", 0.0),
    ("score=-3/4", 0.0), ("score: 3/-4", 1.0), ("score: .9", 0.9), ("score: 5.", 1.0), ("score: 0,85", 0.0),
    ("score: 1e-3", 1.0), ("score=0", 0.0), ("score=X.XX then score=0.6", 0.6),
    ("Based on 3 passages, the answer is grounded. score=0.9", 0.9), ("subscore=0.4", 0.4), ("0.75", 0.75),
    ("7 out of 10", 1.0), ("score: 5/0", None), ("score: 5/0, then score: 0.7", None),
    ("Step 1. score: 3/0", 1.0), ("The answer is grounded.", None), ("", None), ("score:\n0.8", 0.8),
    ("score=\u0660.\u0665", 0.5), ("rating: \uff13/\uff14", 0.75), ("score:\u00a00.3", 0.3),
    ("score:\x1c0.3", 0.3), ("score:\x85 0.2", 0.2), ("\u017fcore=0.4", 0.4), ("RELEVANCE\u2003=\u20030.35", 0.35),
    ("score=" + "9" * 400, 1.0), ("x\x00 score=0.2", 0.2), ("score=\ud800 0.4", 0.4),
    ("The passages support it (score: 0.92). Overall rating: 4/5.", 0.92),
    ("I'd say about 70% faithful.", 0.7), ("faithfulness = 0.000000000000000000001", 1e-21),
    ("\u0968\u0966/\u0967\u0966\u0966 relevance", 0.2),
]


@pytest.mark.parametrize("reply,expected", REPLIES)
def test_parser_table(reply, expected):
    assert reference(reply) == expected  # the table itself agrees with Python's re
    assert parse_judge_score_or_none(reply) == expected
    assert parse_judge_score(response=reply) == (0.0 if expected is None else expected)


def test_parser_refuses_non_text():
    with pytest.raises(TypeError, match="bytes"):
        parse_judge_score_or_none(b"score=1")
    assert _VALUE == r"(-?(?:\d+(?:\.\d+)?|\.\d+))(?:\s*/\s*(\d+(?:\.\d+)?|\.\d+))?(%)?"


def test_parser_agrees_with_re_on_generated_replies():
    import random
    rng = random.Random(7)
    pieces = ["score", "Rating", "relevance", "faithfulness", "=", ":", " ", "\n", "/", "%", "-", ".", "0", "1", "5",
              "9", "\u0665", "x", ",", "e", "\u00a0", "(", ")"]
    for _ in range(3000):
        reply = "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 14)))
        assert parse_judge_score_or_none(reply) == reference(reply), reply


class ScriptedProvider:
    """Answers complete() with scripted replies or errors and records the calls."""

    def __init__(self, *replies):
        self.replies = list(replies)
        self.calls = []

    async def complete(self, prompt, **options):
        self.calls.append((prompt, options))
        reply = self.replies.pop(0)
        if isinstance(reply, BaseException):
            raise reply
        return reply


def rag_context(answer="Paris is the capital.", passages=("Paris is the capital of France.",), question="Capital?",
                **extra):
    return EvaluationContext(
        execution_id="run-1",
        response_context=ResponseContext(response_content=answer),
        knowledge_context=KnowledgeContext(knowledge_results=[{"content": p} for p in passages]),
        metadata={"question": question} if question is not None else {}, **extra)


def test_judge_shape():
    provider = ScriptedProvider()
    for cls, name in [(FaithfulnessEvaluator, "faithfulness"), (ContextRelevanceEvaluator, "context_relevance")]:
        judge = cls(provider)
        assert judge.name == name and judge._provider is provider
        first = judge.supported_types
        assert first == [EvaluationType.RESPONSE, EvaluationType.KNOWLEDGE_QUALITY] and first is not judge.supported_types
    assert faithfulness.logger.name == "quarlo.runtime.evaluation.evaluators.faithfulness"
    assert context_relevance._PROMPT.endswith("Respond with ONLY a score in the format: score=X.XX")


async def test_faithfulness_prompt_call_and_score():
    provider = ScriptedProvider("  score=0.85  ")
    scores = await FaithfulnessEvaluator(provider).evaluate(
        rag_context(passages=("P1 {answer}", "", "  ", "P3"), question="Q {context}?"))
    (prompt, options), = provider.calls
    assert options == {"temperature": 0.0, "max_tokens": 1024}
    assert "Question: Q {context}?\n\nContext:\nP1 {answer}\n---\n  \n---\nP3\n\nAnswer: Paris is the capital." in prompt
    (score,) = scores
    assert (score.metric_name, score.score, score.normalized_score, score.weight, score.confidence) == (
        "faithfulness", 0.85, 0.85, 1.0, 0.7)
    assert score.reasoning == "LLM-judge faithfulness verdict: score=0.85" and score.metadata == {}


async def test_context_relevance_prompt():
    provider = ScriptedProvider("score=0")
    (score,) = await ContextRelevanceEvaluator(provider).evaluate(rag_context(answer=""))
    (prompt, _), = provider.calls
    assert prompt == context_relevance._PROMPT.format(question="Capital?", context="Paris is the capital of France.")
    assert (score.metric_name, score.score) == ("context_relevance", 0.0)
    assert score.reasoning == "LLM-judge context relevance verdict: score=0"


@pytest.mark.parametrize("make_context", [
    lambda: EvaluationContext(),
    lambda: rag_context(answer=""),
    lambda: rag_context(passages=()),
    lambda: rag_context(passages=("",)),
    lambda: EvaluationContext(response_context=ResponseContext(response_content="a"),
                              knowledge_context=KnowledgeContext(knowledge_results=[{"title": "no content"}])),
])
async def test_missing_input_costs_no_call(make_context, caplog):
    provider = ScriptedProvider()
    assert await FaithfulnessEvaluator(provider).evaluate(make_context()) == []
    assert provider.calls == [] and caplog.records == []


async def test_question_fallbacks():
    provider = ScriptedProvider("score=0.5", "score=0.5")
    ctx = rag_context(question="", objective=EvaluationObjective(description="From the objective"))
    assert len(await ContextRelevanceEvaluator(provider).evaluate(ctx)) == 1
    assert "Question: From the objective\n" in provider.calls[0][0]
    # No question at all: relevance gives nothing; faithfulness still asks, with an empty question.
    assert await ContextRelevanceEvaluator(provider).evaluate(rag_context(question=None)) == []
    assert len(provider.calls) == 1
    assert len(await FaithfulnessEvaluator(provider).evaluate(rag_context(question=None))) == 1
    assert "Question: \n\nContext:" in provider.calls[1][0]
    # A None content is the text "None": it counts as a passage.
    none_passage = EvaluationContext(knowledge_context=KnowledgeContext(knowledge_results=[{"content": None}]),
                                     metadata={"question": 42})
    provider = ScriptedProvider("score=1")
    assert len(await ContextRelevanceEvaluator(provider).evaluate(none_passage)) == 1
    assert "Question: 42\n\nContext:\nNone\n" in provider.calls[0][0]


async def test_failed_call_and_unreadable_reply_are_logged(caplog):
    caplog.set_level(logging.WARNING)
    provider = ScriptedProvider(RuntimeError("secret detail"), "I cannot judge this.\n" + "x" * 300)
    judge = FaithfulnessEvaluator(provider)
    assert await judge.evaluate(rag_context()) == []
    failed = caplog.records[-1]
    assert failed.name == "quarlo.runtime.evaluation.evaluators.faithfulness" and failed.levelno == logging.WARNING
    assert failed.msg == "faithfulness judge failed for execution %s; emitting no score" and failed.args == ("run-1",)
    assert "secret detail" not in caplog.text and failed.exc_info is None
    assert await judge.evaluate(rag_context()) == []
    unreadable = caplog.records[-1]
    excerpt = ("I cannot judge this.\n" + "x" * 300)[:200]
    assert unreadable.args == ("run-1", excerpt)
    assert unreadable.getMessage().endswith(f"(reply: {excerpt!r})")


async def test_no_provider_and_long_reply(caplog):
    assert await ContextRelevanceEvaluator(None).evaluate(rag_context()) == []
    assert "context relevance judge failed for execution run-1" in caplog.text
    reply = "score=0.7 " + "y" * 300
    (score,) = await ContextRelevanceEvaluator(ScriptedProvider(reply)).evaluate(rag_context())
    assert score.reasoning == "LLM-judge context relevance verdict: " + reply[:200]


@pytest.mark.parametrize("reply,expected", [
    ("Reasoning. " * 30_000 + "score=0.42", 0.42),  # long enough to be read on a worker thread
    ("\ud800 " * 100_000 + "rating: 3/4", 0.75),
    ("no verdict " * 20_000, None),
])
async def test_long_replies(reply, expected, caplog):
    scores = await FaithfulnessEvaluator(ScriptedProvider(reply)).evaluate(rag_context())
    assert [s.score for s in scores] == ([] if expected is None else [expected])
    if expected is None:
        assert caplog.records[-1].args[1] == reply.strip()[:200]


async def test_a_reply_that_is_not_text_is_an_error():
    with pytest.raises(TypeError, match="must be str"):
        await FaithfulnessEvaluator(ScriptedProvider(None)).evaluate(rag_context())
    with pytest.raises(TypeError, match="must be str"):
        await FaithfulnessEvaluator(ScriptedProvider(b"x" * 100_000)).evaluate(rag_context())


async def test_cancellation_passes_through():
    started = asyncio.Event()

    class Slow:
        async def complete(self, prompt, **options):
            started.set()
            await asyncio.sleep(3600)

    task = asyncio.ensure_future(FaithfulnessEvaluator(Slow()).evaluate(rag_context()))
    await started.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task


async def test_concurrent_judgements_share_one_judge():
    provider = ScriptedProvider(*[f"score=0.{i}" for i in range(1, 10)])
    judge = FaithfulnessEvaluator(provider)
    results = await asyncio.gather(*(judge.evaluate(rag_context()) for _ in range(9)))
    assert sorted(r[0].score for r in results) == [i / 10 for i in range(1, 10)]
    assert not any(math.isnan(r[0].score) for r in results)
