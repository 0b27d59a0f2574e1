import dataclasses

import pytest

from quarlo.runtime.knowledge import policies
from quarlo.runtime.knowledge.contracts.models import Citation, CitationFormat
from quarlo.runtime.knowledge.policies import (
    CITATION_POLICY_ACADEMIC,
    CITATION_POLICY_INLINE,
    RETRIEVAL_POLICY_DEFAULT,
    RETRIEVAL_POLICY_FAST,
    RETRIEVAL_POLICY_THOROUGH,
    CitationFormatter,
    CitationPolicy,
    DefaultCitationFormatter,
    FusionConfig,
    RerankConfig,
    RetrievalPolicy,
    SourceRule,
    SourceSelectionExecutor,
    SourceSelectionPolicy,
)


def test_surface_order():
    assert policies.__all__ == [
        "FusionConfig", "RerankConfig", "RetrievalPolicy", "RETRIEVAL_POLICY_DEFAULT", "RETRIEVAL_POLICY_FAST",
        "RETRIEVAL_POLICY_THOROUGH", "CitationPolicy", "CITATION_POLICY_INLINE", "CITATION_POLICY_FOOTNOTE",
        "CITATION_POLICY_ACADEMIC", "CitationFormatter", "DefaultCitationFormatter", "SourceRule",
        "SourceSelectionPolicy", "SourceSelectionExecutor",
    ]


def test_retrieval_policy_defaults_and_presets():
    assert RetrievalPolicy() == RETRIEVAL_POLICY_DEFAULT
    a, b = RetrievalPolicy(), RetrievalPolicy()
    a.fallback_strategies.append("x")
    assert b.fallback_strategies == ["semantic", "keyword"] == RETRIEVAL_POLICY_DEFAULT.fallback_strategies
    assert a.fusion is not b.fusion and a.fusion.weights is not b.fusion.weights and a.source_filters is not b.source_filters
    assert RETRIEVAL_POLICY_FAST.rerank == RerankConfig(enabled=False)
    assert (RETRIEVAL_POLICY_FAST.default_strategy, RETRIEVAL_POLICY_FAST.budget, RETRIEVAL_POLICY_FAST.timeout_ms) == (
        "keyword", 2000, 5000.0)
    assert RETRIEVAL_POLICY_THOROUGH.fusion == FusionConfig(strategy="weighted")
    assert RETRIEVAL_POLICY_THOROUGH.rerank == RerankConfig(strategy="cross_encoder")
    assert RETRIEVAL_POLICY_THOROUGH.enable_multi_strategy and RETRIEVAL_POLICY_THOROUGH.budget == 8000
    assert RetrievalPolicy(budget=-1, similarity_threshold=3.0).budget == -1
    for record, field in ((FusionConfig(), "strategy"), (RerankConfig(), "enabled"), (RetrievalPolicy(), "budget")):
        with pytest.raises(dataclasses.FrozenInstanceError):
            setattr(record, field, None)


GUIDE = Citation(source_id="doc-7", source_title="Guide", chunk_index=0, page=12, section="Setup")


@pytest.mark.parametrize(
    "citation, policy, expected",
    [
        (GUIDE, CitationPolicy(), "(Guide, p.12)"),
        (GUIDE, CitationPolicy("footnote"), "Guide, Setup, p.12"),
        (GUIDE, CitationPolicy("academic"), "(Guide, n.d.)"),
        (GUIDE, CitationPolicy(include_metadata=False), "(Guide)"),
        (GUIDE, CitationPolicy("footnote", include_metadata=False), "Guide"),
        (Citation("doc-7", "Guide", 0, page=0, section=""), CitationPolicy("footnote"), "Guide"),
        (Citation("doc-7", "", 0), CitationPolicy(), "(doc-7)"),
        (Citation("doc-7", "", 0), CitationPolicy("academic"), "(Unknown, n.d.)"),
        (object(), CitationPolicy(), "(Unknown)"),
        (GUIDE, CitationPolicy("FOOTNOTE"), "(Guide, p.12)"),
        (GUIDE, CitationPolicy("apa"), "(Guide, p.12)"),
        (GUIDE, CitationPolicy(CitationFormat.ACADEMIC), "(Guide, n.d.)"),
        (GUIDE, CITATION_POLICY_ACADEMIC, "(Guide, n.d.)"),
    ],
)
def test_citation_forms(citation, policy, expected):
    assert DefaultCitationFormatter().format(citation, policy) == expected


def test_citation_metadata_and_errors():
    class C:
        source_title = "Guide"
        metadata = {"author": "Editors", "year": 2020}

    assert DefaultCitationFormatter().format(C(), CitationPolicy("academic")) == "(Editors, 2020)"
    C.metadata = {"year": 2020}
    assert DefaultCitationFormatter().format(C(), CitationPolicy("academic")) == "(Guide, 2020)"
    C.source_title = 5
    with pytest.raises(TypeError, match="sequence item 0: expected str instance, int found"):
        DefaultCitationFormatter().format(C(), CitationPolicy())
    assert CitationPolicy(max_citations=5) == CITATION_POLICY_INLINE
    with pytest.raises(TypeError):
        CitationFormatter()


class Cand:
    def __init__(self, source_id="s1", score=0.5, **kw):
        if source_id is not None:
            self.source_id = source_id
        if score is not None:
            self.score = score
        for k, v in kw.items():
            setattr(self, k, v)


def run(policy, cands):
    ex = SourceSelectionExecutor(policy)
    return ex.sort_by_priority(ex.apply_weights(ex.filter_sources(cands)))


def test_source_selection_defaults():
    keep, low, none = Cand(score=0.3), Cand(score=0.29), Cand(score=None)
    ex = SourceSelectionExecutor(SourceSelectionPolicy())
    assert ex.filter_sources([low, keep, none]) == [keep]
    assert ex.filter_sources([]) == [] == ex.sort_by_priority([]) == ex.apply_weights([])
    hi = Cand(score=0.9)
    assert ex.sort_by_priority([keep, hi]) == [hi, keep]


def test_source_selection_rules_lists_and_tags():
    rule = SourceRule("s1", priority=2.0, weight=0.5, enabled=False)
    policy = SourceSelectionPolicy(allowed_sources=["s1"], source_rules={"s1": rule})
    c = Cand(score=0.8)
    ex = SourceSelectionExecutor(policy)
    assert ex.filter_sources([c]) == []
    same = [c]
    assert ex.apply_weights(same) is same and c.score == 0.4
    s1, s2, anon = Cand("s1"), Cand("s2"), Cand(None)
    open_policy = SourceSelectionPolicy(allowed_sources=[], blocked_sources=["s2"])
    assert SourceSelectionExecutor(open_policy).filter_sources([s1, s2, anon]) == [s1, anon]
    both = SourceSelectionPolicy(allowed_sources=["s1"], blocked_sources=["s1"])
    assert SourceSelectionExecutor(both).filter_sources([Cand()]) == []
    assert SourceSelectionExecutor(SourceSelectionPolicy(allowed_sources=["s1"])).filter_sources([Cand(None)]) == []
    prov = SourceSelectionExecutor(SourceSelectionPolicy(allowed_providers=["a"]))
    b, meta_a, bare = Cand(provider="b"), Cand(metadata={"provider": "a"}), Cand()
    assert prov.filter_sources([b, meta_a, bare]) == [meta_a, bare]
    tags = SourceSelectionExecutor(SourceSelectionPolicy(required_tags=["x", "y"]))
    ok, only_x, meta, no_tags = Cand(tags=["y", "x", "z"]), Cand(tags=["x"]), Cand(tags=[], metadata={"tags": ["x", "y"]}), Cand()
    assert tags.filter_sources([ok, only_x, meta, no_tags]) == [ok, meta]
    hi_p, lo_p = Cand("p2", 0.1), Cand("p1", 0.9)
    pol = SourceSelectionPolicy(source_rules={"p2": SourceRule("p2", priority=2.0)})
    t1, t2 = Cand("q", 0.5), Cand("q", 0.5)
    assert SourceSelectionExecutor(pol).sort_by_priority([lo_p, t1, hi_p, t2]) == [hi_p, lo_p, t1, t2]
    pol.min_score = 0.95
    assert SourceSelectionExecutor(pol).filter_sources([lo_p]) == []
    with pytest.raises(AttributeError):
        SourceSelectionExecutor(SourceSelectionPolicy()).apply_weights([Cand(score=None)])
