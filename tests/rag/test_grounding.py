"""Grounding rules: numbered citations, refusals, the policy, the report and the retry feedback."""
import dataclasses
import sys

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


def _int_of(digits):
    """The value of a digit string of any length, without int()'s digit limit."""
    value = 0
    for start in range(0, len(digits), 500):
        piece = digits[start:start + 500]
        value = value * 10 ** len(piece) + int(piece)
    return value


@pytest.mark.parametrize("digits", ["9" * 5000, "1234567890" * 700 + "1", "1" + "0" * 20_000],
                         ids=["nines", "mixed", "power-of-ten"])
def test_citations_beyond_the_hosts_digit_limit_are_exact_and_invalid(digits):
    number = _int_of(digits)
    fullwidth = "".join(chr(0xFF10 + int(d)) for d in digits)
    check = g.check_citations(f"a [{digits}] b [1] c [000{digits}] d [{fullwidth}]", 3)
    assert check.cited == [number, 1] and check.invalid == [number] and not check.ok
    assert g.check_citations(f"[{digits}]", number).invalid == []  # compared exactly, whatever the size
    assert g.check_citations(f"[{digits}]", number - 1).invalid == [number]
    chunks = "8" * 4500
    feedback = g.build_retry_feedback(check, None, g.GroundingPolicy(), _int_of(chunks))
    assert feedback.startswith(f"Your previous answer was rejected: it cited [{digits}], which do not exist \u2014 "
                               f"only [1]..[{chunks}] are valid.")


def test_citations_at_the_lowest_digit_limit_the_host_allows():
    saved = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(640)
    try:
        digits = "7" * 641
        check = g.check_citations(f"[{digits}]", 3)
        assert check.invalid == [_int_of(digits)]
        assert f"it cited [{digits}]" in g.build_retry_feedback(check, None, g.GroundingPolicy(), 3)
    finally:
        sys.set_int_max_str_digits(saved)
