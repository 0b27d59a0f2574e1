"""Global search: map-reduce over a tenant's community reports."""
import asyncio
import json
import logging

import pytest

from quarlo.rag.global_search import GlobalSearchEngine, GlobalSearchResult
from quarlo.runtime.knowledge.community.store import Community, CommunityReport, InMemoryCommunityStore

NO_INFO = "No relevant community information was available to answer this query."


async def store_with(reports, level=2, tenant=None, extra_levels=()):
    store = InMemoryCommunityStore()
    for i, (title, summary) in enumerate(reports):
        cid = f"c{i:02d}"
        await store.community.upsert(Community(id=cid, level=level), tenant=tenant)
        if title is not None:
            await store.community.report.upsert(CommunityReport(community_id=cid, level=level, title=title,
                                                                summary=summary), tenant=tenant)
    for lvl in extra_levels:
        await store.community.upsert(Community(id=f"x{lvl}", level=lvl), tenant=tenant)
    return store


class Mapper:
    """Answers map prompts from a table keyed by report title, and the reduce prompt with `reduce`."""

    def __init__(self, by_title, reduce="merged answer", reduce_error=None):
        self.by_title, self.reduce, self.reduce_error, self.prompts = by_title, reduce, reduce_error, []

    async def complete(self, prompt, **options):
        self.prompts.append(prompt)
        assert options == {}
        if prompt.startswith("Synthesize"):
            if self.reduce_error:
                raise self.reduce_error
            return self.reduce
        title = prompt.split("Community report:\n", 1)[1].split("\n", 1)[0]
        reply = self.by_title[title]
        if isinstance(reply, BaseException):
            raise reply
        if callable(reply):
            return await reply()
        return reply


def js(answer, score):
    return json.dumps({"answer": answer, "score": score})


async def test_map_reduce_ranks_and_supports():
    store = await store_with([("A", "sa"), ("B", "sb"), ("C", ""), ("D", "sd")])
    llm = Mapper({"A": js("pa", 40), "B": js("pb", 90), "C": js("pc", "85%"), "D": js("pd", 0)})
    result = await GlobalSearchEngine(llm, store, top_n=2).search("q")
    assert result == GlobalSearchResult("merged answer", 4, [
        {"community_id": "c01", "title": "B", "score": 90.0}, {"community_id": "c02", "title": "C", "score": 85.0}], 2)
    reduce_prompt = llm.prompts[-1]
    assert reduce_prompt.endswith("Partial answers:\n[90] pb\n[85] pc")
    assert '{"answer":"...","score":<0-100>}' in llm.prompts[0] and "Community report:\nC\n" in "".join(llm.prompts)


async def test_level_fallback_and_empty_cases():
    store = await store_with([("A", "s")], level=1, extra_levels=[0])
    result = await GlobalSearchEngine(Mapper({"A": js("p", 50)}), store).search("q", level=3)
    assert result.level == 1 and result.answer == "merged answer"
    empty = InMemoryCommunityStore()
    llm = Mapper({})
    assert await GlobalSearchEngine(llm, empty).search("q", level=4) == GlobalSearchResult(NO_INFO, 0, [], 4)
    no_reports = await store_with([(None, None), ("", "")])
    assert await GlobalSearchEngine(llm, no_reports).search("q") == GlobalSearchResult(NO_INFO, 0, [], 2)
    assert llm.prompts == []


async def test_caps_and_top_n_zero():
    store = await store_with([(f"T{i}", "s") for i in range(25)])
    llm = Mapper({f"T{i}": js(f"p{i}", i + 1) for i in range(25)})
    result = await GlobalSearchEngine(llm, store).search("q")
    assert result.communities_considered == 20 and len(result.supporting) == 5
    assert [s["title"] for s in result.supporting] == ["T19", "T18", "T17", "T16", "T15"]
    assert await GlobalSearchEngine(llm, store, max_map=0).search("q") == GlobalSearchResult(NO_INFO, 0, [], 2)
    top0 = await GlobalSearchEngine(llm, store, top_n=0).search("q")
    assert top0 == GlobalSearchResult(NO_INFO, 20, [], 2)


@pytest.mark.parametrize("reply, kept", [
    ("```json\n" + js("a", 50) + "\n```", False),
    ("Sure: " + js("a", 50), False),
    (js("a", 150), True),
    (js("a", -5), False),
    (js("a", 0.4), True),
    (js("", 50), False),
    (js("   ", 50), True),
    (js("a", "7/10"), True),
    (js("a", "-20 points"), True),
    ("[1, 2]", False),
    (None, False),
    (js("a", 50) + "\x00 and then some prose", False),
    ("\x00" + js("a", 50), False),
    ('{"answer": "a", "score": 1e999}', True),
    ('{"answer": "a", "score": ' + "9" * 400 + "}", True),
    ('{"answer": "a", "score": -' + "9" * 400 + "}", False),
    ('{"answer": "a", "score": NaN}', False),
])
async def test_map_replies(reply, kept):
    store = await store_with([("A", "s")])
    result = await GlobalSearchEngine(Mapper({"A": reply}), store).search("q")
    assert (result.answer == "merged answer") is kept
    assert result.communities_considered == 1


@pytest.mark.parametrize("reply", ['{"answer": "x\ud800y", "score": 50}', '{"answer": "x\\ud800y", "score": 50}'])
async def test_map_answers_keep_lone_surrogates(reply):
    store = await store_with([("A", "s")])
    result = await GlobalSearchEngine(Mapper({"A": reply}, reduce_error=ValueError("x")), store).search("q")
    assert result.answer == "x\ud800y"


async def test_map_scores_and_partials_text():
    store = await store_with([("A", "s"), ("B", "s")])
    llm = Mapper({"A": js("pa", 0.4), "B": js("pb", 150)})
    result = await GlobalSearchEngine(llm, store).search("q")
    assert [s["score"] for s in result.supporting] == [100.0, 0.4]
    assert llm.prompts[-1].endswith("[100] pb\n[0] pa")


async def test_map_failures_drop_reports_and_are_logged(caplog):
    async def cancelled_alone():
        raise asyncio.CancelledError()

    store = await store_with([("A", "s"), ("B", "s"), ("C", "s")])
    llm = Mapper({"A": RuntimeError("down"), "B": cancelled_alone, "C": js("pc", 10)})
    with caplog.at_level(logging.WARNING, "quarlo.rag.global_search"):
        result = await GlobalSearchEngine(llm, store).search("q")
    assert result.communities_considered == 3 and [s["title"] for s in result.supporting] == ["C"]
    assert len(caplog.records) == 2 and all(r.exc_info for r in caplog.records)
    every = Mapper({"A": RuntimeError("x"), "B": RuntimeError("y"), "C": RuntimeError("z")})
    assert (await GlobalSearchEngine(every, store).search("q")) == GlobalSearchResult(NO_INFO, 3, [], 2)


async def test_reduce_fallbacks(caplog):
    store = await store_with([("A", "s"), ("B", "s")])
    with caplog.at_level(logging.WARNING, "quarlo.rag.global_search"):
        failed = await GlobalSearchEngine(Mapper({"A": js("pa", 10), "B": js("pb", 20)},
                                                 reduce_error=ValueError("x")), store).search("q")
    assert failed.answer == "pb" and len(failed.supporting) == 2
    assert [r.getMessage() for r in caplog.records] == ["global reduce failed; using best partial"]
    blank = await GlobalSearchEngine(Mapper({"A": js("pa", 10), "B": js("pb", 20)}, reduce="  \n"), store).search("q")
    assert blank.answer == "pb"
    spaced = await GlobalSearchEngine(Mapper({"A": js("pa", 10), "B": js("pb", 20)}, reduce=" x "), store).search("q")
    assert spaced.answer == " x "


async def test_equal_scores_keep_store_order_and_cancellation_cancels_all():
    store = await store_with([("A", "s"), ("B", "s")])
    result = await GlobalSearchEngine(Mapper({"A": js("pa", 50), "B": js("pb", 50)}), store).search("q")
    assert [s["title"] for s in result.supporting] == ["A", "B"]
    cancelled, started = [], [asyncio.Event(), asyncio.Event()]

    def slow(i):
        async def call():
            started[i].set()
            try:
                await asyncio.Event().wait()
            except asyncio.CancelledError:
                cancelled.append(i)
                raise
        return call

    task = asyncio.ensure_future(GlobalSearchEngine(Mapper({"A": slow(0), "B": slow(1)}), store).search("q"))
    await asyncio.gather(*(e.wait() for e in started))
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert sorted(cancelled) == [0, 1]


@pytest.mark.parametrize("setting", ["max_map", "top_n"])
@pytest.mark.parametrize("bad, kind", [(None, "NoneType"), (1.5, "float"), ("3", "str")])
async def test_counts_that_are_not_integers_are_refused_before_the_store_is_asked(setting, bad, kind):
    class Watched(InMemoryCommunityStore):
        asked = False

        @property
        def community(self):
            Watched.asked = True
            return super().community

    with pytest.raises(TypeError, match=f"^{setting} must be an int( or None)?, not {kind} \\({bad!r}\\)$"):
        await GlobalSearchEngine(Mapper({}), Watched(), **{setting: bad}).search("q")  # made, or searching
    assert not Watched.asked


async def test_counts_beyond_the_machine_range_mean_all():
    store = await store_with([(f"T{i}", "s") for i in range(3)])
    llm = Mapper({f"T{i}": js(f"p{i}", i + 1) for i in range(3)})
    result = await GlobalSearchEngine(llm, store, top_n=10 ** 30, max_map=10 ** 30).search("q")
    assert result.communities_considered == 3 and len(result.supporting) == 3


class Halt(BaseException):
    """Not an ordinary error: no catch of the package may take it."""


@pytest.mark.parametrize("where", ["map", "reduce"])
async def test_errors_that_are_not_ordinary_pass_through_every_catch(where):
    store = await store_with([("A", "s")])
    llm = Mapper({"A": Halt() if where == "map" else js("pa", 50)}, reduce_error=Halt() if where == "reduce" else None)
    with pytest.raises(Halt):
        await GlobalSearchEngine(llm, store).search("q")


async def test_tenants_are_kept_apart():
    store = await store_with([("Acme", "s")], tenant="acme")
    llm = Mapper({"Acme": js("acme partial", 50)})
    assert (await GlobalSearchEngine(llm, store).search("q", tenant="globex")).answer == NO_INFO
    assert (await GlobalSearchEngine(llm, store).search("q")).answer == NO_INFO
    assert (await GlobalSearchEngine(llm, store).search("q", tenant="acme")).supporting[0]["title"] == "Acme"
    with pytest.raises(ValueError):
        await GlobalSearchEngine(llm, store).search("q", tenant="__default__")
