import pickle

import pytest

from quarlo.errors.base import QuarloError
from quarlo.runtime.knowledge.errors import (
    KnowledgeError,
    KnowledgeIngestError,
    KnowledgeRetrievalError,
    KnowledgeSourceNotFoundError,
    KnowledgeStrategyNotFoundError,
    KnowledgeTokenBudgetExceeded,
)
from quarlo.runtime.knowledge.lifecycle import (
    _VALID_TRANSITIONS,
    InvalidStateTransitionError,
    KnowledgeSourceState as S,
    validate_state_transition,
)


@pytest.mark.parametrize(
    "error, message, code, details",
    [
        (KnowledgeSourceNotFoundError("doc-1"), "Knowledge source 'doc-1' not found", "KNOWLEDGE_SOURCE_NOT_FOUND",
         {"source_id": "doc-1"}),
        (KnowledgeSourceNotFoundError(""), "Knowledge source '' not found", "KNOWLEDGE_SOURCE_NOT_FOUND",
         {"source_id": ""}),
        (KnowledgeStrategyNotFoundError(strategy="graph2"), "Retrieval strategy 'graph2' not found",
         "KNOWLEDGE_STRATEGY_NOT_FOUND", {"strategy": "graph2"}),
        (KnowledgeTokenBudgetExceeded(12, 10), "Token budget exceeded: requested 12, budget 10",
         "KNOWLEDGE_TOKEN_BUDGET_EXCEEDED", {"requested": 12, "budget": 10}),
        (KnowledgeError("boom"), "boom", "UNKNOWN_ERROR", {}),
        (KnowledgeIngestError("bad"), "bad", "UNKNOWN_ERROR", {}),
        (KnowledgeRetrievalError("x", "MY_CODE", {"a": 1}), "x", "MY_CODE", {"a": 1}),
    ],
)
def test_error_fields(error, message, code, details):
    assert (str(error), error.message, error.code, error.details) == (message, message, code, details)
    assert isinstance(error, KnowledgeError) and isinstance(error, QuarloError)


def test_fixed_code_errors_take_no_code():
    with pytest.raises(TypeError):
        KnowledgeSourceNotFoundError("a", code="X")
    assert list(KnowledgeTokenBudgetExceeded(1, 2).details) == ["requested", "budget"]


def test_handlers_separate_siblings():
    with pytest.raises(KnowledgeSourceNotFoundError):
        try:
            raise KnowledgeSourceNotFoundError("a")
        except KnowledgeStrategyNotFoundError:
            pytest.fail("caught by a sibling")


ALLOWED = {
    (S.PENDING, S.INDEXING), (S.INDEXING, S.READY), (S.INDEXING, S.FAILED), (S.READY, S.INDEXING),
    (S.READY, S.ARCHIVED), (S.READY, S.DELETED), (S.FAILED, S.INDEXING), (S.ARCHIVED, S.READY),
    (S.ARCHIVED, S.DELETED),
}


@pytest.mark.parametrize("src", list(S))
@pytest.mark.parametrize("dst", list(S))
def test_transition_table(src, dst):
    if (src, dst) in ALLOWED:
        assert validate_state_transition(src, dst) is None
    else:
        with pytest.raises(InvalidStateTransitionError) as err:
            validate_state_transition(src, dst)
        assert err.value.details == {"from_state": src.value, "to_state": dst.value}
        assert type(err.value.details["from_state"]) is str


def test_refused_move_message_and_family():
    with pytest.raises(KnowledgeError) as err:
        validate_state_transition(S.PENDING, S.READY)
    assert str(err.value) == "Invalid state transition: pending \u2192 ready"
    assert err.value.code == "INVALID_STATE_TRANSITION"
    assert isinstance(err.value, QuarloError)


def test_states():
    assert [s.value for s in S] == ["pending", "indexing", "ready", "failed", "archived", "deleted"]
    assert S.READY == "ready" and str(S.READY) == "ready"
    assert set(_VALID_TRANSITIONS) == set(S)
    assert _VALID_TRANSITIONS[S.DELETED] == frozenset()
    with pytest.raises(TypeError):
        _VALID_TRANSITIONS[S.DELETED] = {S.PENDING}


def test_error_raised_directly_and_pickled():
    err = InvalidStateTransitionError("archived", "indexing")
    assert err.message == "Invalid state transition: archived \u2192 indexing"
    copy = pickle.loads(pickle.dumps(err))
    assert (type(copy), copy.message, copy.details) == (InvalidStateTransitionError, err.message, err.details)
