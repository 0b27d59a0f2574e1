"""States whose Python objects are listed members (GcMembers, MakeStateClass with members) take part
in garbage collection: a cycle through any listed member is found and collected."""
import gc
import inspect
import weakref

import pytest

from quarlo.infrastructure.web.playwright import PlaywrightScraper
from quarlo.memory.pipeline.archive import ArchivePipeline
from quarlo.memory.scoring import EntityScorer
from quarlo.providers import LLMProvider
from quarlo.providers.resilience import CachingProvider, RateLimitedProvider
from quarlo.runtime.agent.conversation import InMemoryConversationManager
from quarlo.runtime.agent.loops.chat import ChatLoop
from quarlo.runtime.agent.loops.react import ReActLoop
from quarlo.runtime.evaluation.evaluators.context_relevance import ContextRelevanceEvaluator
from quarlo.runtime.evaluation.metrics.latency import LatencyMetric
from quarlo.runtime.knowledge.runtime import KnowledgeRuntime
from quarlo.tools.builtin.web_search import WebSearchTool


class Inner(LLMProvider):
    async def complete(self, *args, **kwargs):
        return None

    async def stream(self, *args, **kwargs):
        return None

    async def embed(self, *args, **kwargs):
        return None


class HeldNumber(float):
    """A number a state keeps as given (a limit), holding a value that points back at its owner."""

    def __new__(cls, holder):
        made = super().__new__(cls, 30000.0)
        made.held = holder
        return made


class Holder(dict):
    """Any value a state keeps (a clock, a cache, a backend, a message); it points back at its owner."""

    __hash__ = object.__hash__

    def __call__(self, *args):
        return 0.0


async def conversation_holding(holder):
    manager = InMemoryConversationManager()
    await manager.add_message("c-1", holder)
    return manager


async def built(make):
    return make


class OwnEntityScorer(EntityScorer):
    """A user's subclass of a built-in class whose C++ state holds nothing: its attributes still count."""


def holding(cls, holder):
    owner = cls()
    owner.held = holder
    return built(owner)


CASES = {
    # pybind11 classes: members of a base shared by a family of classes, a plain member list, private
    # members listed by the class itself, and members of a base state a scraper derives from
    "judge provider": lambda h: built(ContextRelevanceEvaluator(h)),
    "metric limit": lambda h: built(LatencyMetric(max_ms=HeldNumber(h))),
    "pipeline repositories": lambda h: built(ArchivePipeline(h, h, None)),
    "conversation store": conversation_holding,
    "scraper cache": lambda h: built(PlaywrightScraper(cache=h)),
    "chat loop conversation": lambda h: built(ChatLoop(conversation=h)),
    "tool loop permissions": lambda h: built(ReActLoop(permissions=h)),
    "knowledge runtime embedder": lambda h: built(KnowledgeRuntime(embedder=h)),
    "knowledge runtime graph store": lambda h: built(KnowledgeRuntime(graph_store=h)),
    # plain classes with typed state
    "rate limiter clock": lambda h: built(RateLimitedProvider(Inner(), min_interval=0.0, clock=h)),
    "caching provider cache": lambda h: built(CachingProvider(Inner(), cache=h)),
    "web search backend": lambda h: built(WebSearchTool(search_backend=h)),
    # a Python subclass of a stateless pybind11 class: its own instance dict
    "stateless scorer subclass": lambda h: holding(OwnEntityScorer, h),
}


@pytest.mark.parametrize("make", CASES.values(), ids=CASES.keys())
async def test_a_cycle_through_a_listed_member_is_collected(make):
    holder = Holder()
    owner = await make(holder)
    holder["owner"] = owner
    assert gc.is_tracked(owner)
    owner_ref, holder_ref = weakref.ref(owner), weakref.ref(holder)
    del owner, holder
    gc.collect()
    assert owner_ref() is None and holder_ref() is None


def test_the_collector_visits_every_collaborator_a_knowledge_runtime_builds():
    runtime = KnowledgeRuntime()
    cls = type(runtime)
    names = [n for n in dir(cls) if n.startswith("_") and not n.startswith("__")
             and isinstance(inspect.getattr_static(cls, n), property)]
    built_here = {n: getattr(runtime, n) for n in names if getattr(runtime, n) is not None}
    assert len(built_here) > 15  # the registries, selectors and planners made when not given
    visited = gc.get_referents(runtime)
    assert [n for n, v in built_here.items() if not any(v is r for r in visited)] == []
