"""Agentic retrieval: query set, fan-out keys, fusion, grading and the corrective loop."""
import asyncio
import logging

import pytest
from rag_stand_ins import ScriptedLLM, ScriptedPlanning, ScriptedProvider, cand, registry

from quarlo.rag.agentic import AgenticRetrieval, AgenticRetrievalResult
from quarlo.rag.fusion import FusionEngine
from quarlo.rag.post import PostRetrievalPipeline
from quarlo.rag.relevance import GradeResult


class Planner:
    def __init__(self, sub_queries=(), rewritten="rewritten q", meta=None):
        self.sub_queries, self.rewritten = list(sub_queries), rewritten
        self.meta = {"planner": "llm"} if meta is None else meta
        self.calls = []

    async def plan(self, query):
        from quarlo.runtime.planning.query.models import QueryPlan
        self.calls.append(query)
        return QueryPlan(original=query, rewritten=self.rewritten, intent="search", sub_queries=self.sub_queries,
                         metadata=self.meta)


class Expander:
    def __init__(self, variants=None, error=None):
        self.variants, self.error, self.calls = variants or (lambda q: []), error, []

    async def expand(self, query):
        self.calls.append(query)
        if self.error:
            raise self.error
        return self.variants(query)


class Grader:
    def __init__(self, *grades, error=None):
        self.grades, self.error, self.calls = list(grades), error, []

    async def grade(self, query, candidates):
        self.calls.append((query, list(candidates)))
        if self.error:
            raise self.error
        return self.grades.pop(0) if len(self.grades) > 1 else self.grades[0]


class Rewriter:
    def __init__(self, *answers):
        self.answers, self.calls = list(answers), []

    async def rewrite(self, query, feedback=None):
        self.calls.append((query, feedback))
        return self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]


def agentic(providers, planner=None, ids=None, **kw):
    planning = ScriptedPlanning(ids if ids is not None else [p.provider_id for p in providers])
    return AgenticRetrieval(runtime=planning, registry=registry(*providers), fusion=FusionEngine(),
                            post=PostRetrievalPipeline(), planner=planner or Planner(), **kw), planning


async def test_query_set_dedupes_strips_and_caps_variants_last():
    ex1 = Expander(lambda q: [f"{q} v{i}" for i in range(5)])
    ex2 = Expander(lambda q: [f"{q} w{i}" for i in range(5)])
    a, _ = agentic([], expanders=[ex1, ex2])
    out = await a._build_query_set(["A", " a ", "B", "C", "  "])
    assert out == ["A", "B", "C", "A v0", "A v1", "A v2", "A v3", "A v4", "A w0"] + ["A w1", "A w2", "A w3"]
    assert len(out) == 12 and ex1.calls == ["A", " a ", "B", "C", "  "]
    none, _ = agentic([], expanders=[ex1], max_queries=0)
    assert await none._build_query_set(["A"]) == [] and ex1.calls[-1] == "A"


async def test_expander_failure_is_skipped(caplog):
    a, _ = agentic([], expanders=[Expander(error=RuntimeError("x")), Expander(lambda q: ["other"])])
    with caplog.at_level(logging.WARNING, "quarlo.rag.agentic"):
        assert await a._build_query_set(["A"]) == ["A", "other"]
    assert [r.getMessage() for r in caplog.records] == ["expander failed; skipping"]


async def test_run_keys_lists_by_query_and_provider():
    k = ScriptedProvider("kb", [cand("d1", 0.9), cand("d2", 0.8)])
    w = ScriptedProvider("web", [], )
    a, planning = agentic([k, w], planner=Planner(sub_queries=["s1", "S1 ", "s2"]))
    result = await a.run("question", top_k=3, policy="pol", tenant="acme")
    assert isinstance(result, AgenticRetrievalResult)
    assert result.trace["queries"] == ["s1::kb", "s1::web", "s2::kb", "s2::web"]
    assert result.trace["planner"] == "llm" and result.trace["iterations"] == [
        {"score": 1.0, "sufficient": True, "reason": "no_grader"}]
    assert [c.document_id for c in result.candidates] == ["d1", "d2"]
    assert result.candidates[0].score == pytest.approx(2 / 61)
    assert {p.tenant for p in k.plans} == {"acme"} and [p.query for p in k.plans] == ["s1", "s2"]
    assert [pol for _, pol in planning.retrievals] == ["pol", "pol"]


async def test_run_without_sub_queries_and_with_empty_rewrite():
    k = ScriptedProvider("kb", [cand("d", 1.0)])
    a, _ = agentic([k], planner=Planner(rewritten="better"))
    assert (await a.run("q")).trace["queries"] == ["better::kb"]
    grader = Grader(GradeResult(0.0, False, "no_candidates"))
    empty, planning = agentic([k], planner=Planner(rewritten="", meta={}), grader=grader)
    result = await empty.run("q")
    assert result.candidates == [] and result.trace == {"planner": None, "queries": [], "iterations": [
        {"score": 0.0, "sufficient": False, "reason": "no_candidates"}]} and grader.calls == [("q", [])]
    assert planning.retrievals == []


async def test_corrective_loop():
    k = ScriptedProvider("kb", [cand("d", 1.0)])
    grader = Grader(GradeResult(0.2, False, "misses dates"))
    rewriter = Rewriter("dates query")
    a, _ = agentic([k], grader=grader, rewriter=rewriter, max_iterations=3)
    result = await a.run("q")
    assert rewriter.calls == [("q", "misses dates")] * 3
    its = result.trace["iterations"]
    assert len(its) == 4 and list(its[1]) == ["corrective", "score", "sufficient", "reason"]
    assert result.trace["queries"] == ["rewritten q::kb", "dates query::kb"]  # the repeat replaced its own key
    stop, _ = agentic([k], grader=Grader(GradeResult(0.2, False, "x")), rewriter=Rewriter(""), max_iterations=3)
    assert len((await stop.run("q")).trace["iterations"]) == 1
    no_rewriter, _ = agentic([k], grader=Grader(GradeResult(0.2, False, "x")))
    assert (await no_rewriter.run("q")).trace["iterations"][0]["sufficient"] is False


async def test_grader_failure_counts_as_sufficient(caplog):
    rewriter = Rewriter("never")
    a, _ = agentic([ScriptedProvider("kb", [cand("d", 1)])], grader=Grader(error=ValueError("x")), rewriter=rewriter)
    with caplog.at_level(logging.WARNING, "quarlo.rag.agentic"):
        result = await a.run("q")
    assert result.trace["iterations"] == [{"score": 1.0, "sufficient": True, "reason": "grader_error"}]
    assert rewriter.calls == [] and [r.getMessage() for r in caplog.records] == [
        "relevance grader raised; treating as sufficient"]


async def test_failures_per_provider_and_per_query(caplog):
    good = ScriptedProvider("kb", [cand("d", 1)])
    bad = ScriptedProvider("bad", error=RuntimeError("down"))
    a, planning = agentic([good, bad], planner=Planner(sub_queries=["s1", "s2"]), ids=["kb", "ghost", "bad"])
    with caplog.at_level(logging.WARNING, "quarlo.rag.agentic"):
        result = await a.run("q")
    assert result.trace["queries"] == ["s1::kb", "s2::kb"]
    messages = [r.getMessage() for r in caplog.records]
    assert messages.count("provider ghost not resolvable; skipping") == 2
    assert "provider bad failed for query 's1'; skipping" in messages

    class Broken(ScriptedPlanning):
        async def retrieval(self, plan, policy=None):
            if plan.rewritten == "s2":
                raise LookupError("no plan")
            return await super().retrieval(plan, policy)

    broken = AgenticRetrieval(runtime=Broken(["kb"]), registry=registry(good), fusion=FusionEngine(),
                              post=PostRetrievalPipeline(), planner=Planner(sub_queries=["s1", "s2"]))
    caplog.clear()
    with caplog.at_level(logging.WARNING, "quarlo.rag.agentic"):
        assert (await broken.run("q")).trace["queries"] == ["s1::kb"]
    assert [r.getMessage() for r in caplog.records] == ["fan-out retrieval failed for query 's2'; skipping"]


async def test_cancellation_of_run_cancels_the_fan_out(hung):
    slow = hung("kb")
    a, _ = agentic([slow], planner=Planner(sub_queries=["s1", "s2"]))
    task = asyncio.ensure_future(a.run("q"))
    await slow.started.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    await asyncio.sleep(0)
    assert slow.cancelled and len(slow.plans) == 2


async def test_planner_errors_propagate():
    class Failing(Planner):
        async def plan(self, query):
            raise KeyError("planner")

    a, _ = agentic([], planner=Failing())
    with pytest.raises(KeyError):
        await a.run("q")
    assert a._max_queries == 12 and a._max_iterations == 1 and a._expanders == []


def test_each_provider_call_is_bounded_by_its_plan_timeout(caplog, manual_time_loop, hung):
    stuck = hung("hung")
    fast = ScriptedProvider("kb", [cand("d", 1.0)])
    planning = ScriptedPlanning(["kb", "hung"], timeout=200.0)
    a = AgenticRetrieval(runtime=planning, registry=registry(fast, stuck), fusion=FusionEngine(),
                         post=PostRetrievalPipeline(), planner=Planner())

    async def scenario():
        task = asyncio.ensure_future(a.run("q"))
        await stuck.started.wait()
        manual_time_loop.advance(0.2)
        return await task

    with caplog.at_level(logging.WARNING, "quarlo.rag.agentic"):
        result = manual_time_loop.run(scenario())
    assert result.trace["queries"] == ["rewritten q::kb"] and stuck.cancelled
    assert [r.getMessage() for r in caplog.records] == ["provider hung failed for query 'rewritten q'; skipping"]
    assert isinstance(caplog.records[0].exc_info[1], TimeoutError)


@pytest.mark.parametrize("bad, kind", [(None, "NoneType"), (2.5, "float"), ("3", "str")])
async def test_a_max_queries_that_is_not_an_integer_is_refused_before_any_expansion(bad, kind):
    # A float or text is refused when the retrieval is made, None when it runs.
    ex = Expander(lambda q: ["v"])
    with pytest.raises(TypeError, match=f"^max_queries must be an int( or None)?, not {kind} \\({bad!r}\\)$"):
        a, _ = agentic([], expanders=[ex], max_queries=bad)
        await a.run("q")
    assert ex.calls == []
    every, _ = agentic([], expanders=[ex], max_queries=10 ** 30)  # beyond the machine range: no cap
    assert await every._build_query_set(["A", "B"]) == ["A", "B", "v"]


class Halt(BaseException):
    """Not an ordinary error: no catch of the package may take it."""


@pytest.mark.parametrize("where", ["expander", "provider", "grader"])
async def test_errors_that_are_not_ordinary_pass_through_every_catch(where):
    provider = ScriptedProvider("kb", [cand("d", 1.0)], error=Halt() if where == "provider" else None)
    a, _ = agentic([provider], expanders=[Expander(error=Halt() if where == "expander" else None)],
                   grader=Grader(GradeResult(1.0, True, "ok"), error=Halt() if where == "grader" else None))
    with pytest.raises(Halt):
        await a.run("q")
