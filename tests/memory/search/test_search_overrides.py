"""Search reads a repository or a scorer a user hands in through its own methods. `find_candidates`
stands for `find`, and `score_many` for `score`, only where the class that gives the shortcut also
gives the method it stands for: a subclass that overrides `find` (or `score`) alone has it called,
and a stand-in with only `find` and `search_semantic` is read through `find`. Either way the hits
are the built-in ones."""

from subclass_walk import recording_class as recording

import pytest

from quarlo.memory.pipeline import SearchRequest
from quarlo.memory.pipeline.search import SearchPipeline
from quarlo.memory.repositories import MemoryReadRepository
from quarlo.memory.scoring import CompositeScorer
from quarlo.memory.strategy import HybridStrategy, KeywordStrategy, RRFStrategy
from quarlo.memory.contracts import MemorySearchQuery
from quarlo.memory.tenant import TenantContext

from .conftest import WordEmbedder, plan, policy

CTX = TenantContext("t1", user_id="u1")


def recording_repo(store, *names):
    repo = recording(MemoryReadRepository, *names)(store)
    repo.calls = []
    return repo


class FindOnly:
    """A retrieval repository with only the interface's two reads, around a built-in one."""

    def __init__(self, inner):
        self.inner = inner
        self.calls = []

    async def find(self, plan, policy):
        self.calls.append("find")
        return await self.inner.find(plan, policy)

    async def search_semantic(self, embedding, plan, policy):
        self.calls.append("search_semantic")
        return await self.inner.search_semantic(embedding, plan, policy)


def snap(result):
    assert result.success, result.error
    return [(r.tenant, r.id) for r in result.data.items], [round(e["score"], 9) for e in result.metadata["retrieval_scores"]]


STRATEGIES = {
    "keyword": lambda: None,
    "hybrid": lambda: HybridStrategy(WordEmbedder()),
    "rrf": lambda: RRFStrategy(WordEmbedder()),
}


async def search(repo, strategy):
    pipeline = SearchPipeline(repo, strategy=STRATEGIES[strategy]())
    return snap(await pipeline.execute(SearchRequest(query=MemorySearchQuery(text="cat dog", limit=4), context=CTX)))


@pytest.mark.parametrize("strategy", sorted(STRATEGIES))
@pytest.mark.parametrize(
    "make, overridden",
    [
        (lambda store: recording_repo(store, "find"), {"find"}),
        (lambda store: recording_repo(store, "find", "search_semantic"), {"find", "search_semantic"}),
        (lambda store: FindOnly(MemoryReadRepository(store)), {"find", "search_semantic"}),
    ],
    ids=["subclass-find", "subclass-find-and-search", "stand-in"],
)
async def test_the_pipeline_reads_a_repository_through_its_find(store, strategy, make, overridden, clock):
    expected = await search(MemoryReadRepository(store), strategy)
    assert expected[0], "the search found nothing to compare"
    repo = make(store)
    assert await search(repo, strategy) == expected
    # The keyword strategy never searches by similarity; the blended strategies do.
    wanted = overridden - {"search_semantic"} if strategy == "keyword" else overridden
    assert set(repo.calls) == wanted, repo.calls


async def test_a_subclass_that_gives_find_candidates_too_keeps_it(store, clock):
    expected = await search(MemoryReadRepository(store), "keyword")
    repo = recording_repo(store, "find", "find_candidates")
    assert await search(repo, "keyword") == expected
    assert repo.calls == ["find_candidates"]


@pytest.mark.parametrize("owner", [None, "u1"], ids=["tenant", "owner"])
async def test_keyword_strategy_reads_a_repository_subclass_through_its_find(store, owner, clock):
    q, p = plan("cat dog", top_k=4), policy(user=owner)
    expected = await KeywordStrategy().retrieve(q, p, MemoryReadRepository(store))
    repo = recording_repo(store, "find")
    got = await KeywordStrategy().retrieve(q, p, repo)
    assert [(h.entry.id, h.score) for h in got] == [(h.entry.id, h.score) for h in expected]
    assert repo.calls == ["find"]


async def test_find_candidates_falls_back_to_the_subclasss_own_find(store):
    # The in-memory store's query cannot take the owner, so find_candidates answers with find; the
    # SQLite store's can, and its candidate query answers.
    repo = recording_repo(store, "find", "find_candidates")
    found = await repo.find_candidates(plan("cat"), policy(user="u1"))
    owned = await MemoryReadRepository(store).find(plan("cat"), policy(user="u1"))
    assert owned and sorted(r.id for r in found) == sorted(r.id for r in owned)
    assert repo.calls == (["find_candidates"] if repo._backend_takes_user else ["find_candidates", "find"])


@pytest.mark.parametrize("make_scorer", [lambda: recording(CompositeScorer, "score")(),
                                         lambda: recording(CompositeScorer, "fit", "score")()],
                         ids=["score", "fit-and-score"])
async def test_keyword_strategy_asks_a_scorer_subclass_for_each_score(repo, make_scorer, clock):
    q, p = plan("cat dog", top_k=4), policy()
    expected = await KeywordStrategy().retrieve(q, p, repo)
    scorer = make_scorer()
    scorer.calls = []
    strategy = KeywordStrategy()
    strategy._scorer = scorer
    got = await strategy.retrieve(q, p, repo)
    assert [(h.entry.id, h.score) for h in got] == [(h.entry.id, h.score) for h in expected]
    candidates = len(await repo.find(q, p))
    assert scorer.calls.count("score") == candidates and "score_many" not in scorer.calls
