"""Grounding rules: numbered citations, refusals, the policy, the report and the retry feedback."""
import dataclasses

import pytest

from quarlo.rag import grounding as g


@pytest.mark.parametrize("text, cited", [
    ("a [2] b [1] c [2]", [2, 1]),
    ("seven [007] and [7]", [7]),
    ("fullwidth [\uff13]", [3]),
    ("superscript [\u00b3]", []),
    ("items[0] in code", [0]),
    ("[1, 2] [ 1] [1a] [-1]", []),
    ("[[4]]", [4]),
    ("", []),
    ("huge [123456789012345678901234567890]", [123456789012345678901234567890]),
])
def test_parse_citations(text, cited):
    assert g.parse_citations(text) == cited


@pytest.mark.parametrize("text, count, invalid, has, ok", [
    ("[3] and [4]", 3, [4], True, False),
    ("[1][2][3]", 3, [], True, True),
    ("[0]", 3, [0], True, False),
    ("no citation", 3, [], False, False),
    ("", 3, [], False, False),
    ("[1]", 0, [1], True, False),
    ("[123456789012345678901234567890]", 5, [123456789012345678901234567890], True, False),
])
def test_check_citations(text, count, invalid, has, ok):
    check = g.check_citations(text, count)
    assert (check.invalid, check.has_citation, check.ok) == (invalid, has, ok)
    assert check.cited == g.parse_citations(text)


@pytest.mark.parametrize("text, marker, refused", [
    ("INSUFFICIENT_EVIDENCE: no dates", g.REFUSAL_MARKER, True),
    (" \n\u2003INSUFFICIENT_EVIDENCE", g.REFUSAL_MARKER, True),
    ("insufficient_evidence: x", g.REFUSAL_MARKER, False),
    ("The answer is INSUFFICIENT_EVIDENCE", g.REFUSAL_MARKER, False),
    ("NOPE: x", "NOPE", True),
    ("anything", "", True),
])
def test_is_refusal(text, marker, refused):
    assert g.is_refusal(text, marker) is refused


def test_is_refusal_default_marker():
    assert g.is_refusal("INSUFFICIENT_EVIDENCE") and g.REFUSAL_MARKER == "INSUFFICIENT_EVIDENCE"


def test_policy_is_immutable_and_hashable():
    p = g.GroundingPolicy()
    assert (p.faithfulness_threshold, p.max_regenerations, p.require_citations, p.generation_temperature,
            p.max_query_rewrites, p.refusal_marker) == (0.7, 2, True, 0.0, 0, "INSUFFICIENT_EVIDENCE")
    assert p == g.GroundingPolicy(0.7, 2, True, 0.0, 0) and hash(p) == hash(g.GroundingPolicy())
    with pytest.raises(dataclasses.FrozenInstanceError):
        p.max_regenerations = 5


def test_report_to_dict_keeps_absent_values_and_fresh_lists():
    a, b = g.GroundingReport(None, False, 0, None), g.GroundingReport(True, False, 1, 0.9, reason="grounded")
    assert a.to_dict() == {"grounded": None, "refused": False, "attempts": 0, "faithfulness": None,
                           "invalid_citations": [], "reason": ""}
    assert list(b.to_dict()) == ["grounded", "refused", "attempts", "faithfulness", "invalid_citations", "reason"]
    a.invalid_citations.append(3)
    assert b.invalid_citations == []


TAIL = (".\nRewrite the answer using ONLY the numbered context chunks. Cite the supporting chunk number like [1] "
        "after every factual sentence. If the context does not contain the answer, reply exactly: "
        "INSUFFICIENT_EVIDENCE: <what is missing>.")


def test_feedback_without_check_or_score():
    assert g.build_retry_feedback(None, None, g.GroundingPolicy(), 3) == (
        "Your previous answer was rejected: it was not grounded in the context" + TAIL)


def test_feedback_judge_phrase_alone_and_rounding():
    ok = g.check_citations("[1]", 3)
    assert g.build_retry_feedback(ok, 0.4, g.GroundingPolicy(), 3) == (
        "Your previous answer was rejected: a groundedness judge scored it 0.40, below the required 0.70 \u2014 it "
        "contains claims not supported by the context" + TAIL)
    assert "scored it 0.12, below the required 0.66" in g.build_retry_feedback(
        None, 0.125, g.GroundingPolicy(faithfulness_threshold=0.655), 3)


def test_feedback_joins_citation_and_judge_phrases():
    check = g.check_citations("[007] and [9]", 2)
    text = g.build_retry_feedback(check, 0.5, g.GroundingPolicy(refusal_marker="NO"), 2)
    assert text.startswith("Your previous answer was rejected: it cited [7], [9], which do not exist \u2014 only "
                           "[1]..[2] are valid; a groundedness judge scored it 0.50")
    assert text.endswith("reply exactly: NO: <what is missing>.")
    missing = g.build_retry_feedback(g.check_citations("none", 2), None, g.GroundingPolicy(), 2)
    assert "it contained factual claims without any [n] citation." in missing
