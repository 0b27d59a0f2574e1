"""The RAG orchestrator: fan-out, the answer path with its grounding gate, streaming, and tenancy."""
import asyncio
import gc
import json
import logging
import re
import warnings

import pytest
from rag_stand_ins import (ModelStandIn, PromptStandIn, ScriptedLLM, ScriptedPlanning, ScriptedProvider,
                           StreamingModel, cand, registry)

from quarlo.foundation.cache.memory import MemoryCache
from quarlo.rag.agentic import AgenticRetrieval, AgenticRetrievalResult
from quarlo.rag.cache import RAGCacheIntegration
from quarlo.rag.critic import GroundednessCritic
from quarlo.rag.fusion import FusionEngine
from quarlo.rag.grounding import GroundingPolicy, GroundingReport
from quarlo.rag.orchestrator import RAGOrchestrator, RAGResult, _agentic_meta
from quarlo.rag.post import PostRetrievalPipeline
from quarlo.rag.rewrite import QueryRewriter
from quarlo.rag.streaming import RAGStreamChunk

ID = re.compile(r"^rag_[0-9a-f]{8}$")
RETRY_ID = re.compile(r"^rag_retry_[0-9a-f]{8}$")


def build(providers, ids=None, model=None, provider=None, planning=None, **kw):
    planning = planning or ScriptedPlanning(ids if ids is not None else [p.provider_id for p in providers])
    orch = RAGOrchestrator(planning, registry(*providers), PostRetrievalPipeline(), PromptStandIn(),
                           model or ModelStandIn(), provider if provider is not None else ScriptedLLM("score=0.90"),
                           **kw)
    return orch, planning


# ---- construction and retrieval ----------------------------------------------------------------------

def test_construction_builds_critic_and_rewriter_only_when_asked():
    llm = ScriptedLLM()
    plain, _ = build([], critic=llm)
    assert plain._critic is None and plain._rewriter is None and plain._fusion is None
    judged, _ = build([], grounding=GroundingPolicy(max_query_rewrites=1), provider=llm)
    assert isinstance(judged._critic, GroundednessCritic) and isinstance(judged._rewriter, QueryRewriter)
    assert judged._rewriter._provider is llm
    no_provider = RAGOrchestrator(None, None, None, None, None, None, grounding=GroundingPolicy(max_query_rewrites=2))
    assert no_provider._rewriter is None and no_provider._critic is not None


async def test_fan_out_skips_unresolvable_and_failing_providers(caplog):
    a = ScriptedProvider("a", [cand("a1", 0.9)])
    bad = ScriptedProvider("bad", error=RuntimeError("down"))
    c = ScriptedProvider("c", [cand("c1", 0.5, "web")])
    orch, _ = build([a, bad, c], ids=["a", "ghost", "bad", "c"])
    with caplog.at_level(logging.WARNING, "quarlo.rag.orchestrator"):
        mapping, processed = await orch._plan_and_retrieve("q", 5, None, None)
    assert list(mapping) == ["a", "c"] and [x.document_id for x in processed] == ["a1", "c1"]
    assert [r.getMessage() for r in caplog.records] == ["provider ghost not resolvable; skipping",
                                                        "provider bad failed; skipping"]
    assert all(r.exc_info for r in caplog.records)
    assert caplog.records[1].exc_info[1] is bad.error


def test_fan_out_runs_providers_together_and_bounds_each_by_its_plan_timeout(caplog, manual_time_loop, hung):
    in_flight, peak = 0, 0

    def counted(cls):
        class Counted(cls):
            async def retrieve(self, plan):
                nonlocal in_flight, peak
                in_flight += 1
                peak = max(peak, in_flight)
                try:
                    await asyncio.sleep(0)  # one loop pass: every call has started before any ends
                    return await super().retrieve(plan)
                finally:
                    in_flight -= 1
        return Counted

    fast = [counted(ScriptedProvider)(f"p{i}", [cand(f"d{i}", 1.0)]) for i in range(5)]
    stuck = counted(hung)("hung")
    orch, _ = build(fast + [stuck], planning=ScriptedPlanning([p.provider_id for p in fast + [stuck]], timeout=200.0))

    async def scenario():
        task = asyncio.ensure_future(orch.retrieve("q", top_k=10))
        await stuck.started.wait()
        manual_time_loop.advance(0.199)
        for _ in range(5):
            await asyncio.sleep(0)
        assert not task.done()  # the 200 ms plan timeout has not run out yet
        manual_time_loop.advance(0.001)
        return await task

    with caplog.at_level(logging.WARNING, "quarlo.rag.orchestrator"):
        found = manual_time_loop.run(scenario())
    assert peak == 6 and stuck.cancelled
    assert sorted(c.document_id for c in found) == [f"d{i}" for i in range(5)]
    assert [r.getMessage() for r in caplog.records] == ["provider hung failed; skipping"]
    assert isinstance(caplog.records[0].exc_info[1], TimeoutError)


async def test_cancelling_the_caller_cancels_every_provider_call(hung):
    slow = [hung(f"s{i}") for i in range(3)]
    orch, _ = build(slow)
    task = asyncio.ensure_future(orch.retrieve("q"))
    await asyncio.gather(*(p.started.wait() for p in slow))
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    await asyncio.sleep(0)
    assert all(p.cancelled for p in slow)


async def test_a_provider_cancelled_on_its_own_is_skipped_and_logged(caplog):
    class Withdrawing(ScriptedProvider):
        async def retrieve(self, plan):
            raise asyncio.CancelledError("withdrawn")

    orch, _ = build([Withdrawing("w"), ScriptedProvider("a", [cand("a1", 1.0)])])
    with caplog.at_level(logging.WARNING, "quarlo.rag.orchestrator"):
        mapping, processed = await orch._plan_and_retrieve("q", 5, None, None)
    assert list(mapping) == ["a"] and [c.document_id for c in processed] == ["a1"]
    assert [r.getMessage() for r in caplog.records] == ["provider w failed; skipping"]
    assert isinstance(caplog.records[0].exc_info[1], asyncio.CancelledError)


@pytest.mark.parametrize("timeout", [None, 0, -5.0, float("inf"), 10 ** 400])  # True or text: no ProviderPlan
async def test_plans_without_a_usable_timeout_leave_the_call_unbounded(timeout):
    p = ScriptedProvider("a", [cand("a1", 1.0)])
    orch, _ = build([p], planning=ScriptedPlanning(["a"], timeout=timeout))
    assert [c.document_id for c in await orch.retrieve("q")] == ["a1"]


@pytest.mark.parametrize("path", ["orchestrator", "agentic"])
async def test_a_provider_failing_to_start_leaves_no_call_unawaited(path):
    class Refusing(ScriptedProvider):
        def retrieve(self, plan):  # fails while the fan-out is starting its calls, before any await
            raise KeyError("cannot start")

    ok = [ScriptedProvider(f"p{i}", [cand("d", 1.0)]) for i in range(3)]
    providers = ok + [Refusing("bad")]
    planning = ScriptedPlanning([p.provider_id for p in providers])
    if path == "orchestrator":
        running = build(providers, planning=planning)[0].retrieve("q")
    else:
        running = AgenticRetrieval(runtime=planning, registry=registry(*providers), fusion=FusionEngine(),
                                   post=PostRetrievalPipeline(), planner=planning)._retrieve_one("q", None)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(KeyError):
            await running
        gc.collect()
    assert [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)] == []
    assert all(p.plans == [] for p in ok)  # the calls made before the failure never ran


async def test_empty_plan_and_all_failing():
    orch, _ = build([])
    assert await orch.retrieve("q") == [] and await orch._retrieve(
        (await ScriptedPlanning([]).retrieval(await ScriptedPlanning([]).plan("q")))) == {}
    failing, _ = build([ScriptedProvider("x", error=ValueError("no"))])
    assert await failing.retrieve("q") == []


@pytest.mark.parametrize("budget, expected", [(None, 4000), (0, 4000), (77, 77)])
async def test_retrieve_pushes_the_budget_down(budget, expected):
    p = ScriptedProvider("a", [cand("a", 1.0)])
    orch, _ = build([p])
    await orch.retrieve("q", budget=budget)
    assert p.plans[0].budget == expected


class RecordingPost:
    def __init__(self):
        self.calls = []

    async def process(self, mapping, top_k=10, query=""):
        self.calls.append((dict(mapping), top_k, query))
        return [c for lst in mapping.values() for c in lst]


@pytest.mark.parametrize("fusion, plan_fusion, keys", [(None, "rrf", ["a", "b"]), (FusionEngine(), "", ["_fused"]),
                                                       (FusionEngine(), "none", ["_fused"])])
async def test_fuse_and_post_hands_over_the_mapping_or_the_fused_list(fusion, plan_fusion, keys):
    a, b = ScriptedProvider("a", [cand("x", 0.2)]), ScriptedProvider("b", [cand("x", 0.9)])
    post = RecordingPost()
    planning = ScriptedPlanning(["a", "b"], fusion=plan_fusion)
    orch = RAGOrchestrator(planning, registry(a, b), post, PromptStandIn(), ModelStandIn(), None, fusion=fusion)
    out = await orch.retrieve("q", top_k=4)
    mapping, top_k, query = post.calls[0]
    assert list(mapping) == keys and (top_k, query) == (4, "q")
    if fusion is not None:
        assert len(out) == 1 and out[0].score == (pytest.approx(2 / 61) if plan_fusion == "" else 0.9)


class PolicyPlanning(ScriptedPlanning):
    """Plans providers "a" and "b", or, under a policy (a list of ids), only the ids it allows."""

    async def retrieval(self, plan, policy=None):
        self.ids = ["a", "b"] if policy is None else list(policy)
        return await super().retrieval(plan, policy)


async def test_cache_entries_follow_the_provider_set():
    a, b = ScriptedProvider("a", [cand("a1", 1.0)]), ScriptedProvider("b", [cand("b1", 1.0)])
    store = MemoryCache()
    cache = RAGCacheIntegration(store)
    orch, planning = build([a, b], planning=PolicyPlanning([]), cache=cache)
    assert sorted(c.document_id for c in await orch.retrieve("q")) == ["a1", "b1"]
    assert [c.document_id for c in await orch.retrieve("q", policy=["a"])] == ["a1"]  # b's entry is not served
    assert [c.document_id for c in await orch.retrieve("q", policy=["a"])] == ["a1"]
    assert (len(a.plans), len(b.plans), len(planning.planned)) == (2, 1, 3)  # the repeat was a hit
    # without a policy the key is the plain one; with one, its provider set is the policy member
    assert await store.get(cache._make_key("q", 5, None)) is not None
    assert list(await store.get(cache._make_key("q", 5, json.dumps([["a", 5, 4000]])))) == ["a"]
    await orch.retrieve("q", policy=["a"], budget=9)
    await orch.retrieve("q", top_k=3)
    await orch.retrieve("q", tenant="acme")
    assert len(b.plans) == 3 and len(a.plans) == 5


async def test_the_cache_is_asked_with_the_tenant_and_provider_set_only_when_there_are_ones():
    class Recording:
        def __init__(self):
            self.calls = []

        async def get_or_retrieve(self, query, retrieve_fn, **options):
            self.calls.append((query, options))
            return await retrieve_fn()

    cache = Recording()
    orch, _ = build([ScriptedProvider("a", [cand("a1", 1.0)]), ScriptedProvider("b", [])],
                    planning=PolicyPlanning([]), cache=cache)
    await orch.query("q")
    await orch.query("q", 3, tenant="acme")
    await orch.query("q", policy=["a"])
    assert cache.calls == [("q", {"top_k": 5}), ("q", {"top_k": 3, "tenant": "acme"}),
                           ("q", {"top_k": 5, "policy_hash": '[["a", 5, null]]'})]


# ---- the answer path ---------------------------------------------------------------------------------

async def test_query_without_policy():
    p = ScriptedProvider("a", [cand("a1", 0.9, content="Paris is the capital.")])
    model = ModelStandIn(["Paris [1]"])
    orch, _ = build([p], model=model)
    result = await orch.query("capital?")
    assert isinstance(result, RAGResult) and result.answer == "Paris [1]" and result.grounding is None
    assert result.metadata == {"query": "capital?", "providers_used": ["a"]} and result.sources[0].document_id == "a1"
    request = model.requests[0]
    assert ID.match(request.request_id) and request.input == request.messages[0].content
    assert request.messages[0].role.value == "user" and request.temperature is None
    assert model.providers[0] is orch._provider


async def test_query_without_policy_and_nothing_retrieved_still_generates():
    model = ModelStandIn(["no idea"])
    orch, _ = build([ScriptedProvider("a", [])], model=model)
    result = await orch.query("q")
    assert result.answer == "no idea" and result.sources == [] and list(result.metadata) == ["query", "providers_used"]


async def test_no_context_refusal_makes_no_prompt_or_model_call():
    model, prompt = ModelStandIn(), PromptStandIn()
    orch = RAGOrchestrator(ScriptedPlanning(["a"]), registry(ScriptedProvider("a", [])), PostRetrievalPipeline(),
                           prompt, model, ScriptedLLM(), grounding=GroundingPolicy())
    result = await orch.query("q")
    assert result.answer == "INSUFFICIENT_EVIDENCE: no retrieved context cleared the relevance threshold for this query."
    assert result.grounding == GroundingReport(False, True, 0, None, [], "no_context")
    assert result.metadata == {"query": "q", "providers_used": [], "query_rewrites": [],
                               "grounding": result.grounding.to_dict()}
    assert model.requests == [] and prompt.contexts == []


async def test_rewrites_retry_retrieval_while_nothing_is_found():
    llm = ScriptedLLM(lambda prompt: "rewrite of " + prompt.rsplit("Query: ", 1)[1])
    orch, planning = build([ScriptedProvider("a", [])], provider=llm, grounding=GroundingPolicy(max_query_rewrites=2))
    result = await orch.query("q")
    assert planning.planned == ["q", "rewrite of q", "rewrite of rewrite of q"]
    assert result.metadata["query_rewrites"] == ["rewrite of q", "rewrite of rewrite of q"]
    assert result.grounding.reason == "no_context_after_rewrite" and result.metadata["query"] == "q"
    once, planning = build([ScriptedProvider("a", [])], provider=ScriptedLLM("q"),
                           grounding=GroundingPolicy(max_query_rewrites=2))
    assert (await once.query("q")).grounding.reason == "no_context" and planning.planned == ["q"]


def gated(answers, judge_replies, policy=None, chunks=2):
    docs = [cand(f"d{i}", 1.0 - i / 10, content=f"chunk {i}") for i in range(chunks)]
    model = ModelStandIn(answers)
    judge = ScriptedLLM(list(judge_replies))
    orch, _ = build([ScriptedProvider("a", docs)], model=model, provider=ScriptedLLM(), critic=judge,
                    grounding=policy or GroundingPolicy())
    return orch, model, judge


@pytest.mark.parametrize("answers, judge, reason, grounded, refused, attempts, model_calls, judge_calls", [
    (["Paris [1]."], ["score=0.90"], "grounded", True, False, 0, 1, 1),
    (["Paris [1]."], ["score=0.70"], "grounded", True, False, 0, 1, 1),
    (["Paris [1]."], ["no verdict"], "judge_unavailable", None, False, 0, 1, 1),
    (["  INSUFFICIENT_EVIDENCE: dates"], ["score=0.9"], "model_refusal", None, True, 0, 1, 0),
    (["no cite", "INSUFFICIENT_EVIDENCE: x"], ["score=0.9"], "model_refusal", None, True, 1, 2, 0),
    (["a [1]", "b [1]", "c [1]"], ["score=0.1", "score=0.2", "score=0.3"], "max_regenerations", False, True, 2, 3, 3),
    (["bad [9]", "none", "worse [7]"], ["score=0.9"], "max_regenerations", False, True, 2, 3, 0),
])
async def test_gate_outcomes(answers, judge, reason, grounded, refused, attempts, model_calls, judge_calls):
    orch, model, llm = gated(answers, judge)
    result = await orch.query("capital?")
    report = result.grounding
    assert (report.reason, report.grounded, report.refused, report.attempts) == (reason, grounded, refused, attempts)
    assert len(model.requests) == model_calls and len(llm.calls) == judge_calls
    assert result.metadata["grounding"] == report.to_dict() and result.metadata["query_rewrites"] == []
    if reason == "max_regenerations":
        assert result.answer == ("INSUFFICIENT_EVIDENCE: the answer could not be grounded in the retrieved context "
                                 "after 3 attempt(s).")
        assert report.faithfulness == (0.3 if judge_calls else None)
        assert report.invalid_citations == ([] if judge_calls else [7])


async def test_gate_rewrite_requests():
    orch, model, _ = gated(["x [5]", "y [1]"], ["score=0.95"], GroundingPolicy(generation_temperature=0.3))
    result = await orch.query("q")
    assert result.answer == "y [1]" and result.grounding.attempts == 1 and result.grounding.faithfulness == 0.95
    first, retry = model.requests
    assert first.temperature == 0.3 and retry.temperature == 0.3
    assert ID.match(first.request_id) and RETRY_ID.match(retry.request_id)
    assert retry.input.startswith(first.input + "\n\nYour previous answer was rejected: it cited [5]")
    assert retry.messages[0].content == retry.input


async def test_gate_prompts_start_from_the_base_prompt_and_pure_check_mode():
    orch, model, _ = gated(["a [1]", "b [1]", "c [1]"], ["score=0.1", "score=0.2", "score=0.9"])
    await orch.query("q")
    base = model.requests[0].input
    second, third = model.requests[1].input, model.requests[2].input
    assert second.startswith(base + "\n\n") and third.startswith(base + "\n\n") and "0.10" in second
    assert "0.20" in third and "0.10" not in third
    strict, model, _ = gated(["a [1]"], ["score=0.1"], GroundingPolicy(max_regenerations=0))
    result = await strict.query("q")
    assert result.answer.endswith("after 1 attempt(s).") and len(model.requests) == 1


async def test_gate_without_citations_rewrites_blank_answers():
    orch, model, judge = gated(["   ", "fine"], ["score=0.9"], GroundingPolicy(require_citations=False))
    result = await orch.query("q")
    assert result.answer == "fine" and len(judge.calls) == 1 and result.grounding.attempts == 1
    orch, model, judge = gated(["  "], ["score=0.9"], GroundingPolicy(require_citations=False, max_regenerations=0))
    assert (await orch.query("q")).grounding.invalid_citations == [] and judge.calls == []


async def test_a_citation_beyond_the_hosts_digit_limit_is_invalid_in_the_gate_and_the_stream():
    big = "9" * 5000  # more digits than int() and str() take by default
    orch, model, _ = gated([f"Paris [{big}].", "Paris [1]."], ["score=0.95"])
    result = await orch.query("q")
    assert result.answer == "Paris [1]." and result.grounding.attempts == 1
    assert f"it cited [{big}], which do not exist" in model.requests[1].input
    streaming, _ = build([ScriptedProvider("a", [cand("d", 1.0)])], model=StreamingModel([f"Paris [{big}]"]))
    final = (await collect(streaming.stream("q", grounding=GroundingPolicy())))[-1]
    assert final.finished and final.metadata["grounding"]["invalid_citations"] == [10 ** 5000 - 1]


class Halt(BaseException):
    """Not an ordinary error: no catch of the package may take it."""


async def _halting_memories(query):
    raise Halt()


class _HaltingAgentic:
    async def run(self, query, top_k=5, policy=None, *, tenant=None):
        raise Halt()


class _HaltingRegistry:
    def resolve(self, provider_id):
        raise Halt()


class _HaltingStore(MemoryCache):
    def __init__(self, on):
        super().__init__()
        self.on = on

    async def get(self, key):
        if self.on == "get":
            raise Halt()
        return await super().get(key)

    async def set(self, key, value, ttl=None):
        if self.on == "set":
            raise Halt()
        return await super().set(key, value, ttl=ttl)


@pytest.mark.parametrize("where", ["provider", "registry", "memory provider", "agentic", "cache get", "cache set"])
async def test_errors_that_are_not_ordinary_pass_through_every_catch(where):
    provider = ScriptedProvider("a", [cand("d", 1.0)], error=Halt() if where == "provider" else None)
    orch = RAGOrchestrator(
        ScriptedPlanning(["a"]), _HaltingRegistry() if where == "registry" else registry(provider),
        PostRetrievalPipeline(), PromptStandIn(), ModelStandIn(), ScriptedLLM(),
        cache=RAGCacheIntegration(_HaltingStore(where.split()[1])) if where.startswith("cache") else None,
        memory_provider=_halting_memories if where == "memory provider" else None,
        agentic=_HaltingAgentic() if where == "agentic" else None)
    with pytest.raises(Halt):
        await orch.query("q")


async def test_gate_errors_propagate():
    class Failing(ModelStandIn):
        async def execute(self, request, context=None, provider=None):
            if request.request_id.startswith("rag_retry_"):
                raise ConnectionError("model down")
            return await super().execute(request, context, provider)

    orch, _ = build([ScriptedProvider("a", [cand("d", 1.0)])], model=Failing(["no cite"]),
                    grounding=GroundingPolicy())
    with pytest.raises(ConnectionError):
        await orch.query("q")


async def test_memories_reach_the_prompt_and_failures_are_logged(caplog):
    seen = []

    async def memories(query):
        seen.append(query)
        return ("m1", "m2")

    prompt = PromptStandIn()
    orch = RAGOrchestrator(ScriptedPlanning(["a"]), registry(ScriptedProvider("a", [cand("d", 1.0)])),
                           PostRetrievalPipeline(), prompt, ModelStandIn(), ScriptedLLM(), memory_provider=memories)
    await orch.query("q")
    assert seen == ["q"] and prompt.contexts[0].memory.entries == ["m1", "m2"]
    assert prompt.contexts[0].knowledge.documents == [{"chunks": prompt.contexts[0].knowledge.documents[0]["chunks"]}]

    async def broken(query):
        raise RuntimeError("memory down")

    for provider in (broken, None):
        orch = RAGOrchestrator(ScriptedPlanning(["a"]), registry(ScriptedProvider("a", [cand("d", 1.0)])),
                               PostRetrievalPipeline(), prompt, ModelStandIn(), ScriptedLLM(), memory_provider=provider)
        with caplog.at_level(logging.WARNING, "quarlo.rag.orchestrator"):
            assert await orch._fetch_memories("q") == []
    assert [r.getMessage() for r in caplog.records] == ["memory provider failed; answering without memories"]


class ScriptedAgentic:
    def __init__(self, candidates=None, error=None):
        self.candidates, self.error, self.calls = candidates, error, []

    async def run(self, query, top_k=5, policy=None, *, tenant=None):
        self.calls.append((query, top_k, policy, tenant))
        if self.error:
            raise self.error
        return AgenticRetrievalResult(self.candidates, {"planner": "rule", "iterations": [], "queries": []})


async def test_agentic_path_and_fallback(caplog):
    docs = [cand("d", 1.0)]
    agentic = ScriptedAgentic(docs)
    orch, planning = build([ScriptedProvider("a", [cand("base", 1.0)])], agentic=agentic)
    result = await orch.query("q", 3, "pol", tenant="acme")
    assert agentic.calls == [("q", 3, "pol", "acme")] and planning.planned == []
    assert result.metadata["providers_used"] == ["_agentic"] and result.metadata["agentic"]["planner"] == "rule"
    failing = ScriptedAgentic(error=RuntimeError("agentic down"))
    orch, planning = build([ScriptedProvider("a", [cand("base", 1.0)])], agentic=failing,
                           grounding=GroundingPolicy(max_query_rewrites=3), provider=ScriptedLLM("never"))
    with caplog.at_level(logging.WARNING, "quarlo.rag.orchestrator"):
        result = await orch.query("q")
    assert failing.calls[0][3] is None and result.metadata["providers_used"] == ["a"] and "agentic" not in result.metadata
    assert [r.getMessage() for r in caplog.records if r.name == "quarlo.rag.orchestrator"] == [
        "agentic retrieval failed; falling back to base path"]
    empty, _ = build([], agentic=ScriptedAgentic([]), grounding=GroundingPolicy())
    refused = await empty.query("q")
    assert refused.grounding.reason == "no_context" and refused.metadata["agentic"]["planner"] == "rule"
    assert list(refused.metadata) == ["query", "providers_used", "query_rewrites", "grounding", "agentic"]
    assert _agentic_meta(None) == {} and _agentic_meta({"x": 1}) == {"agentic": {"x": 1}}


async def test_response_without_text_is_rendered():
    class Bare(ModelStandIn):
        async def execute(self, request, context=None, provider=None):
            return 42

    orch, _ = build([ScriptedProvider("a", [cand("d", 1.0)])], model=Bare())
    assert (await orch.query("q")).answer == "42"


# ---- streaming ---------------------------------------------------------------------------------------

async def collect(stream):
    return [chunk async for chunk in stream]


async def test_stream_yields_pieces_then_the_final_chunk():
    docs = [cand("d1", 1.0, content="c1"), cand("d2", 0.5, content="c2")]
    model = StreamingModel(["Paris", ("",), None, (" [1]",), " and [3]"])
    orch, _ = build([ScriptedProvider("a", docs)], model=model)
    chunks = await collect(orch.stream("capital?", grounding=GroundingPolicy()))
    assert [c.delta for c in chunks] == ["Paris", " [1]", " and [3]", ""]
    assert [c.content for c in chunks][-1] == "Paris [1] and [3]" and [c.finished for c in chunks][-1]
    assert all(c.sources is chunks[0].sources for c in chunks) and all(c.metadata == {} for c in chunks[:-1])
    assert chunks[-1].metadata == {"query": "capital?", "providers_used": ["a"],
                                   "grounding": {"grounded": False, "has_citation": True, "invalid_citations": [3],
                                                 "refused": False}}
    request = model.requests[0]
    assert ID.match(request.request_id) and request.temperature is None and request.messages[0].content == request.input


async def test_stream_without_streaming_model_and_without_grounding():
    model = ModelStandIn(["whole reply"])
    orch, _ = build([ScriptedProvider("a", [])], model=model, grounding=GroundingPolicy())
    chunks = await collect(orch.stream("q"))
    assert len(chunks) == 1 and chunks[0] == RAGStreamChunk("whole reply", "", True, [],
                                                            {"query": "q", "providers_used": ["a"]})
    assert model.requests[0].messages is None


async def test_stream_refusal_summary_and_empty_stream():
    orch, _ = build([ScriptedProvider("a", [])], model=StreamingModel(["INSUFFICIENT_EVIDENCE: none"]))
    final = (await collect(orch.stream("q", grounding=GroundingPolicy())))[-1]
    assert final.metadata["grounding"] == {"grounded": False, "has_citation": False, "invalid_citations": [],
                                           "refused": True}
    orch, _ = build([ScriptedProvider("a", [])], model=StreamingModel([("",), None]))
    assert await collect(orch.stream("q")) == [RAGStreamChunk("", "", True, [], {"query": "q", "providers_used": ["a"]})]


async def test_stream_model_error_after_pieces():
    orch, _ = build([ScriptedProvider("a", [])], model=StreamingModel(["a", "b", "c"], error=ValueError("cut")))
    got = []
    with pytest.raises(ValueError):
        async for chunk in orch.stream("q"):
            got.append(chunk)
    assert [c.delta for c in got] == ["a", "b", "c"] and not any(c.finished for c in got)


async def test_stream_is_lazy_and_closing_early_releases_the_model_stream():
    model = StreamingModel(["a", "b", "c"])
    orch, planning = build([ScriptedProvider("a", [])], model=model)
    stream = orch.stream("q")
    await asyncio.sleep(0)
    assert planning.planned == []
    before = len(asyncio.all_tasks())
    first = await stream.__anext__()
    assert first.delta == "a" and not model.closed
    await stream.aclose()
    assert model.closed and len(asyncio.all_tasks()) == before


async def test_stream_cancelled_while_waiting_cancels_the_retrieval(hung):
    slow = hung("slow")
    orch, _ = build([slow], model=StreamingModel(["x"]))
    stream = orch.stream("q")
    task = asyncio.ensure_future(stream.__anext__())
    await slow.started.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    await asyncio.sleep(0)
    assert slow.cancelled


async def test_stream_agentic_paths():
    orch, planning = build([ScriptedProvider("a", [cand("d", 1.0)])], model=ModelStandIn(["x"]),
                           agentic=ScriptedAgentic([cand("g", 1.0)]))
    final = (await collect(orch.stream("q")))[-1]
    assert final.metadata["providers_used"] == ["_agentic"] and "agentic" in final.metadata
    assert [c.document_id for c in final.sources] == ["g"]


# ---- tenancy -----------------------------------------------------------------------------------------

async def test_tenants_never_see_each_others_results_in_query_stream_or_cache():
    # the same document id in both tenants, told apart by content only
    shared = {"acme": [cand("doc-1", 1.0, content="acme secret")],
              "globex": [cand("doc-1", 1.0, content="globex secret")]}
    provider = ScriptedProvider("kb", by_tenant=shared)
    orch, _ = build([provider], model=ModelStandIn(["ok"]), cache=RAGCacheIntegration(MemoryCache()))
    a = await orch.query("same question", tenant="acme")
    b = await orch.query("same question", tenant="globex")
    again = await orch.query("same question", tenant="acme")
    none = await orch.query("same question")
    assert [c.content for c in a.sources] == ["acme secret"] == [c.content for c in again.sources]
    assert [c.content for c in b.sources] == ["globex secret"] and none.sources == []
    assert [(c.document_id, c.content) for c in again.sources] == [("doc-1", "acme secret")]
    assert [p.tenant for p in provider.plans] == ["acme", "globex", None]  # the acme repeat was a cache hit
    streamed = (await collect(orch.stream("same question", tenant="globex")))[-1]
    assert [c.content for c in streamed.sources] == ["globex secret"] and provider.plans[-1].tenant == "globex"
    streamed = (await collect(orch.stream("same question", tenant="acme")))[-1]
    assert [c.content for c in streamed.sources] == ["acme secret"]
