"""The LLM-driven building blocks: query rewriter, expanders, relevance grader and groundedness critic."""
import asyncio
import logging

import pytest
from rag_stand_ins import ScriptedLLM, cand

from quarlo.rag import expansion, relevance, rewrite
from quarlo.rag.critic import GroundednessCritic
from quarlo.rag.expansion import HyDEExpander, MultiQueryExpander, QueryExpander, StepBackExpander
from quarlo.rag.relevance import GradeResult, LLMRelevanceGrader, RelevanceGrader
from quarlo.rag.rewrite import QueryRewriter


# ---- query rewriter --------------------------------------------------------------------------------

@pytest.mark.parametrize("feedback, corrective", [(None, False), ("", False), (" ", True), ("dates", True)])
async def test_rewriter_prompt_choice(feedback, corrective):
    llm = ScriptedLLM("new query")
    assert await QueryRewriter(None, llm).rewrite("{x} q", feedback) == "new query"
    prompt, options = llm.calls[0]
    assert options == {"temperature": 0.0, "max_tokens": 1024}
    if corrective:
        assert prompt == rewrite._CORRECTIVE_PROMPT.replace("{query}", "{x} q").replace("{feedback}", feedback)
    else:
        assert prompt == rewrite._REWRITE_PROMPT.replace("{query}", "{x} q")


@pytest.mark.parametrize("query, reply, expected", [
    ("q", "\n\n  Better query  \nbecause it is", "Better query"),
    ("  Tax Rules ", "tax rules", None),
    ("  Tax Rules ", "Tax rules 2024", "Tax rules 2024"),
    ("q", '"Quoted"', '"Quoted"'),
    ("q", "Query: x", "Query: x"),
    ("q", "   \n\t ", None),
    ("q", 42, None),
])
async def test_rewriter_replies(query, reply, expected, caplog):
    with caplog.at_level(logging.WARNING, "quarlo.rag.rewrite"):
        assert await QueryRewriter(None, ScriptedLLM(reply)).rewrite(query) == expected
    assert not caplog.records


async def test_rewriter_failure_is_logged_once(caplog):
    with caplog.at_level(logging.WARNING, "quarlo.rag.rewrite"):
        assert await QueryRewriter(None, ScriptedLLM(error=RuntimeError("down"))).rewrite("q") is None
        assert await QueryRewriter(None, object()).rewrite("q") is None
    assert [r.getMessage() for r in caplog.records] == ["query rewrite failed"] * 2
    assert caplog.records[0].exc_info[1].args == ("down",)


async def test_rewriter_cancellation_passes_through(caplog):
    started = asyncio.Event()

    class Slow:
        async def complete(self, prompt, **options):
            started.set()
            await asyncio.sleep(10)

    task = asyncio.ensure_future(QueryRewriter(None, Slow()).rewrite("q"))
    await started.wait()
    task.cancel()
    with caplog.at_level(logging.WARNING), pytest.raises(asyncio.CancelledError):
        await task
    assert not caplog.records


# ---- expanders -------------------------------------------------------------------------------------

@pytest.mark.parametrize("n", [0, -1])
async def test_multi_query_without_count_makes_no_call(n):
    llm = ScriptedLLM("a")
    assert await MultiQueryExpander(llm, num_queries=n).expand("q") == [] and llm.calls == []


@pytest.mark.parametrize("n, reply, expected", [
    (5, "1. Alpha\n2) Beta\n- Gamma\n* Delta\n\u2022 Epsilon", ["Alpha", "Beta", "Gamma", "Delta", "Epsilon"]),
    (3, "alpha\nALPHA\n Alpha ", ["alpha"]),
    (3, " The Question \nother", ["other"]),
    (2, "a\nb\nc\nd", ["a", "b"]),
    (3, "\n3.\n-\nreal", ["real"]),
    (3, "1. - Alpha\n(1) Beta\n2.5 percent growth", ["- Alpha", "(1) Beta", "5 percent growth"]),
])
async def test_multi_query_lines(n, reply, expected):
    llm = ScriptedLLM(reply)
    assert await MultiQueryExpander(llm, num_queries=n).expand("the question") == expected
    assert llm.calls[0] == (expansion._MULTI_PROMPT.format(n=n, query="the question"), {})


async def test_hyde_and_step_back():
    passage = "  Line one.\nLine two.  "
    assert await HyDEExpander(ScriptedLLM(passage)).expand("q") == ["Line one.\nLine two."]
    assert await HyDEExpander(ScriptedLLM(" Q ")).expand("q") == []
    llm = ScriptedLLM("What drives inflation?\nbecause background")
    assert await StepBackExpander(llm).expand("why") == ["What drives inflation?"]
    assert llm.calls[0] == (expansion._STEPBACK_PROMPT.format(query="why"), {})
    assert await StepBackExpander(ScriptedLLM("- What drives inflation?")).expand("why") == ["- What drives inflation?"]


@pytest.mark.parametrize("cls, message", [
    (lambda p: MultiQueryExpander(p), "multi-query expansion failed"),
    (HyDEExpander, "HyDE expansion failed"),
    (StepBackExpander, "step-back expansion failed"),
])
async def test_expander_failures(cls, message, caplog):
    with caplog.at_level(logging.WARNING, "quarlo.rag.expansion"):
        assert await cls(ScriptedLLM(error=ValueError("x"))).expand("q") == []
        assert await cls(ScriptedLLM(None)).expand("q") == []
    assert [r.getMessage() for r in caplog.records] == [message] and caplog.records[0].exc_info


def test_expander_interface():
    assert isinstance(HyDEExpander(None), QueryExpander)
    with pytest.raises(TypeError):
        QueryExpander()


# ---- relevance grader ------------------------------------------------------------------------------

@pytest.mark.parametrize("reply, threshold, expected", [
    ("0.4 | no passage states the warranty period.", 0.5, (0.4, False, "no passage states the warranty period.")),
    ("0.5", 0.5, (0.5, True, "graded")),
    ("7", 0.5, (1.0, True, "graded")),
    ("-0.3", 0.5, (0.3, False, "graded")),
    (".75 ok", 0.5, (0.75, True, "ok")),
    ("Q1: 0.2", 0.5, (1.0, True, "0.2")),
    ("0.8\nfirst line\nsecond line", 0.5, (0.8, True, "first line")),
    ("0.7 | - the date", 0.5, (0.7, True, "- the date")),
    ("0.9 \u2014 dates", 0.0, (0.9, True, "dates")),
    ("0.9", 1.5, (0.9, False, "graded")),
    ("no number", 1.5, (1.0, True, "grader_unavailable")),
    (None, 0.5, (1.0, True, "grader_unavailable")),
])
async def test_grader_replies(reply, threshold, expected):
    grade = await LLMRelevanceGrader(ScriptedLLM(reply), threshold=threshold).grade("q", [cand("a", 1.0)])
    assert grade.score == pytest.approx(expected[0]) and (grade.sufficient, grade.reason) == expected[1:]


async def test_grader_prompt_and_cut_note():
    llm = ScriptedLLM("0.1 | " + "x" * 250)
    grade = await LLMRelevanceGrader(llm).grade("question", [cand("a", 1, content="A" * 3000), "plain", cand("c", 1)])
    assert grade.reason == "x" * 200
    prompt, options = llm.calls[0]
    assert options == {"temperature": 0.0, "max_tokens": 1024}
    assert prompt == relevance._GRADE_PROMPT.format(query="question",
                                                    passages="[1] " + "A" * 3000 + "\n\n[2] plain\n\n[3] text of c")


async def test_grader_fallbacks(caplog):
    llm = ScriptedLLM("0.9")
    assert await LLMRelevanceGrader(llm).grade("q", []) == GradeResult(0.0, False, "no_candidates") and not llm.calls
    with caplog.at_level(logging.WARNING, "quarlo.rag.relevance"):
        failed = await LLMRelevanceGrader(ScriptedLLM(error=OSError("down"))).grade("q", ["a"])
    assert failed == GradeResult(1.0, True, "grader_unavailable")
    assert [r.getMessage() for r in caplog.records] == ["relevance grader failed"] and caplog.records[0].exc_info
    assert isinstance(LLMRelevanceGrader(llm), RelevanceGrader)


# ---- groundedness critic ---------------------------------------------------------------------------

class Judge:
    def __init__(self, reply="score=0.80"):
        self.reply, self.prompts = reply, []

    async def complete(self, prompt, **options):
        self.prompts.append(prompt)
        if isinstance(self.reply, Exception):
            raise self.reply
        return self.reply


async def test_critic_scores_through_the_faithfulness_judge():
    judge = Judge("score=0.85")
    critic = GroundednessCritic(judge)
    assert await critic.score("", "An answer [1].", [cand("a", 1, content="chunk text"), "plain chunk"]) == 0.85
    assert "chunk text" in judge.prompts[0] and "plain chunk" in judge.prompts[0]


@pytest.mark.parametrize("answer, chunks", [("", ["c"]), ("answer", [])])
async def test_critic_skips_empty_inputs(answer, chunks):
    judge = Judge()
    assert await GroundednessCritic(judge).score("q", answer, chunks) is None and judge.prompts == []


async def test_critic_turns_every_missing_verdict_into_none(caplog):
    with caplog.at_level(logging.WARNING):
        assert await GroundednessCritic(Judge(RuntimeError("down"))).score("q", "a", ["c"]) is None
        critic = GroundednessCritic(Judge("no score here"))
        assert await critic.score("q", "a", ["c"]) is None
        assert await critic.score("", "  ", ["c"]) is None  # an answer of spaces is still judged
    # the judge names the critic's execution id in its warnings: a fresh "grounding_" id per call
    ids = [a for r in caplog.records for a in (r.args or ()) if isinstance(a, str) and a.startswith("grounding_")]
    assert len(ids) == 3 and len(set(ids)) == 3
    assert all(len(i) == 18 and all(ch in "0123456789abcdef" for ch in i[10:]) for i in ids)
