"""The memory package's plain classes keep their collaborators in the object: the private names read
back what the constructor stored, only the names callers replace can be assigned, nothing lands in an
instance dict, a cycle through a collaborator is collected, and a subclass that skips __init__ is
told so instead of crashing."""
import gc
import inspect
import weakref

import pytest

from quarlo.memory.compressor import ContextCompressor, HybridCompression
from quarlo.memory.experience import ExperienceLog
from quarlo.memory.export import MemoryExporter
from quarlo.memory.gc import GarbageCollector
from quarlo.memory.pipeline.consolidate import ConsolidationPipeline
from quarlo.memory.pipeline.navigate import NavigatePipeline
from quarlo.memory.pipeline.search import SearchPipeline, _ReadRepositoryAdapter
from quarlo.memory.planner import LLMPlanner, MemoryRulePlanner
from quarlo.memory.reindex import EmbeddingReindexer
from quarlo.memory.reranker.embedding import EmbeddingReranker
from quarlo.memory.reranker.cross_encoder import CrossEncoderReranker
from quarlo.memory.reranker.llm import LLMReranker
from quarlo.memory.retriever import MemoryRetriever
from quarlo.memory.selection import FEATURE_NAMES, LinearDecisionModel, SelectionGate
from quarlo.memory.strategy import HybridStrategy, KeywordStrategy, RRFStrategy, SemanticStrategy, SummaryStrategy
from quarlo.memory.summarizer import ExtractiveSummarizer
from quarlo.memory.tuning import ScoringPolicyTuner


class Collaborator:
    """Any object a constructor keeps; it may point back at its owner."""

    feature_names = FEATURE_NAMES
    supports_policy_persistence = False

    def score(self, features):
        return 1.0


# (constructor given the collaborator `c`, the private name that must read back `c`)
KEPT = [
    (lambda c: EmbeddingReindexer(c, None, None), "_read_repo"),
    (lambda c: EmbeddingReindexer(None, c, None), "_write_repo"),
    (lambda c: EmbeddingReindexer(None, None, c), "_embedder"),
    (lambda c: ContextCompressor(c), "_strategy"),
    (lambda c: ContextCompressor(None, c), "_debug"),
    (lambda c: ScoringPolicyTuner(c, None, None), "_read_repo"),
    (lambda c: ScoringPolicyTuner(None, c, None), "_feedback_source"),
    (lambda c: ScoringPolicyTuner(None, None, c), "_policy_store"),
    (lambda c: ScoringPolicyTuner(None, None, None, seed=c), "_seed"),
    (lambda c: MemoryExporter(c), "_read_repo"),
    (lambda c: MemoryExporter(None, c), "_feedback_source"),
    (lambda c: MemoryRetriever(debug=c), "_debug"),
    (lambda c: GarbageCollector(c), "_backend"),
    (lambda c: LinearDecisionModel(dict.fromkeys(FEATURE_NAMES, 0.0), c), "_bias"),
    (lambda c: SelectionGate(c), "_model"),
    (lambda c: SelectionGate(Collaborator(), c), "_threshold"),
    (lambda c: MemoryRulePlanner(c), "_debug"),
    (lambda c: LLMPlanner(c), "_provider"),
    (lambda c: EmbeddingReranker(c), "_provider"),
    (lambda c: LLMReranker(c), "_provider"),
    (lambda c: CrossEncoderReranker(c), "_model_name"),
    (lambda c: SemanticStrategy(c), "_embedder"),
    (lambda c: HybridStrategy(c, semantic_weight=c), "_semantic_weight"),
    (lambda c: RRFStrategy(c), "_embedder"),
    (lambda c: SearchPipeline(c), "_read_repo"),
    (lambda c: SearchPipeline(None, strategy=c), "_strategy"),
    (lambda c: SearchPipeline(None, graph=c), "_graph"),
    (lambda c: _ReadRepositoryAdapter(c), "_read_repo"),
    (lambda c: NavigatePipeline(c), "_read_repo"),
    (lambda c: ConsolidationPipeline(c, None), "_read_repo"),
    (lambda c: ConsolidationPipeline(None, None, graph=c), "_graph"),
    (lambda c: ExperienceLog(c), "_runtime"),
]

# Names made by the constructor: read-only like the others, each of the stated type.
MADE = [
    (HybridCompression, ("_dedup", "_priority", "_truncate")),
    (SummaryStrategy, ("_fallback",)),
    (lambda: LLMPlanner(None), ("_fallback", "_degradation_reported")),
    (lambda: ExtractiveSummarizer(5), ("_max_chars",)),
    (MemoryRetriever, ("_strategies",)),
    (lambda: LinearDecisionModel(dict.fromkeys(FEATURE_NAMES, 0.5)), ("_ordered",)),
    (lambda: ConsolidationPipeline(None, None), ("_config", "_summarizer", "_skipped_needs_review")),
]

IDS = [f"{i}-{name}" for i, (_, name) in enumerate(KEPT)]


@pytest.mark.parametrize("make, name", KEPT, ids=IDS)
def test_private_names_read_back_what_was_kept_and_are_read_only(make, name):
    c = Collaborator()
    obj = make(c)
    assert getattr(obj, name) is c
    assert getattr(obj, "__dict__", {}) == {}  # an interface base may bring a dict; nothing is put in it
    with pytest.raises(AttributeError):
        setattr(obj, name, None)
    assert getattr(obj, name) is c


def test_names_the_constructor_makes():
    for make, names in MADE:
        obj = make()
        for name in names:
            getattr(obj, name)
            with pytest.raises(AttributeError):
                setattr(obj, name, None)
    hybrid = HybridCompression()
    assert [type(getattr(hybrid, n)).__name__ for n in ("_dedup", "_priority", "_truncate")] == [
        "DeduplicateStrategy", "PriorityStrategy", "TruncateStrategy"]
    assert HybridCompression()._dedup is not hybrid._dedup  # each hybrid owns its stages
    assert type(SummaryStrategy()._fallback) is KeywordStrategy
    assert LLMPlanner(None)._degradation_reported is False
    assert LinearDecisionModel(dict.fromkeys(FEATURE_NAMES, 0.5))._ordered == (0.5,) * len(FEATURE_NAMES)


def test_names_callers_replace_stay_assignable():
    strategy = KeywordStrategy()
    mine = Collaborator()
    strategy._scorer = mine
    assert strategy._scorer is mine
    collector = GarbageCollector(None)
    collector._log = None
    assert collector._log is None
    exporter = MemoryExporter(None)
    assert (exporter.skipped_needs_review, exporter.feedback_truncated) == (0, False)
    exporter.skipped_needs_review, exporter.feedback_truncated = 7, True
    assert (exporter.skipped_needs_review, exporter.feedback_truncated) == (7, True)


@pytest.mark.parametrize("make, name", KEPT, ids=IDS)
def test_a_cycle_through_a_collaborator_is_collected(make, name):
    c = Collaborator()
    c.owner = make(c)
    gone = weakref.ref(c)
    del c
    gc.collect()
    assert gone() is None


# Every class above, as its constructor builds it by default or from one collaborator.
BUILT = ([lambda make=make: make(Collaborator()) for make, _ in KEPT] + [make for make, _ in MADE]
         + [KeywordStrategy, lambda: CrossEncoderReranker("model")])


@pytest.mark.parametrize("make", BUILT)
def test_the_collector_visits_every_object_a_private_name_gives(make):
    obj = make()
    cls = type(obj)
    names = [n for n in dir(cls) if n.startswith("_") and not n.startswith("__")
             and isinstance(inspect.getattr_static(cls, n), property)]
    [state] = [r for r in gc.get_referents(obj) if type(r).__module__ == "quarlo._state"]
    visited = gc.get_referents(state)
    # bools and small ints are shared objects (and some are plain C++ members): identity shows nothing
    held = {n: getattr(obj, n) for n in names if not isinstance(getattr(obj, n), (bool, int, type(None)))}
    assert [n for n, v in held.items() if not any(v is r for r in visited)] == []


async def test_a_subclass_that_skips_init_is_told_so():
    class Bare(MemoryRetriever):
        def __init__(self):
            pass

    with pytest.raises(TypeError, match="not initialised"):
        Bare().get_strategy("keyword")
    with pytest.raises(TypeError, match="not initialised"):
        Bare()._strategies

    class Kept(MemoryRetriever):
        def __init__(self, label):
            super().__init__(debug=True)
            self.label = label

    k = Kept("x")
    assert k.label == "x" and k._debug is True and k.get_strategy("missing") is None
