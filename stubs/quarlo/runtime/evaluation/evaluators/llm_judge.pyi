"""Reads a score between 0.0 and 1.0 from the free-text reply of a judge model."""
_NUMBER: str
_DENOMINATOR: str
_VALUE: str

def parse_judge_score_or_none(response: str) -> float | None:
    """The score read from a judge reply, in [0.0, 1.0], or None when the reply holds no usable value.

    The first "score", "rating", "relevance" or "faithfulness" keyword (any letter case) followed by
    ":" or "=" and a value wins; otherwise the first value anywhere. A value is a number (optional minus,
    point as decimal mark, no exponent), optionally a fraction ("4/5"; a zero denominator is unusable) or
    a percentage ("85%"). The value is clamped into [0.0, 1.0]; a scale is never rescaled."""
def parse_judge_score(response: str) -> float:
    """parse_judge_score_or_none(response), with 0.0 in place of None."""
