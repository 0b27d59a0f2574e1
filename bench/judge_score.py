"""Judge-reply parsing: quarlo's parse_judge_score_or_none against the same parser written with
Python's re.

The peer compiles the same two patterns with re (str patterns: Unicode \\d and \\s; the keyword
pattern case-insensitive), searches for the keyword value first and the first value anywhere
second, converts the groups with float(), divides fractions and percentages out and clamps into
[0, 1]: the parser's work as plain Python would do it. 100,000 real-looking judge replies (the
requested form, keyword variants, fractions, percentages, bare numbers, other scripts' digits,
prose without a number, long rationales) are parsed by both; the results are checked equal once.
Rounds alternate; figures are best and median of five, in milliseconds. Goal: >= 3x.
"""
import random
import re

from _peers import alternate
from quarlo.runtime.evaluation.evaluators.llm_judge import parse_judge_score_or_none

_NUMBER = r"-?(?:\d+(?:\.\d+)?|\.\d+)"
_DENOMINATOR = r"\d+(?:\.\d+)?|\.\d+"
_VALUE = "(" + _NUMBER + r")(?:\s*/\s*(" + _DENOMINATOR + "))?(%)?"
_SCORE_PATTERN = re.compile(r"(?:score|rating|relevance|faithfulness)\s*[:=]\s*" + _VALUE, re.IGNORECASE)
_FLOAT_PATTERN = re.compile(_VALUE)


def _value_from_match(match):
    value = float(match.group(1))
    if match.group(2) is not None:
        denominator = float(match.group(2))
        if denominator == 0:
            return None
        value = value / denominator
    elif match.group(3) is not None:
        value = value / 100.0
    return max(0.0, min(1.0, value))


def python_parse(response):
    match = _SCORE_PATTERN.search(response)
    if match is not None:
        value = _value_from_match(match)
        if value is not None:
            return value
    match = _FLOAT_PATTERN.search(response)
    if match is not None:
        return _value_from_match(match)
    return None


def replies(n=100_000):
    rng = random.Random(11)
    prose = ("The answer restates the passage about the treaty and adds no unsupported claim. "
             "Passage two is off-topic, passage three mentions the date. ")
    shapes = [
        lambda: f"score={rng.random():.2f}",
        lambda: f"SCORE = {rng.random():.2f}",
        lambda: f"Faithfulness: {rng.random():.1f}",
        lambda: f"Rating: {rng.randint(0, 5)}/5",
        lambda: f"relevance={rng.randint(0, 100)}%",
        lambda: f"Based on {rng.randint(1, 9)} passages, the answer is grounded. score={rng.random():.2f}",
        lambda: f"{rng.random():.2f}",
        lambda: f"{rng.randint(1, 10)} out of 10",
        lambda: "The answer is grounded in the context.",
        lambda: "score=X.XX then score=" + f"{rng.random():.2f}",
        lambda: "score=\u0660.\u0667\u0665",
        lambda: prose * rng.randint(1, 4) + f"\n\nscore: {rng.random():.2f}",
        lambda: "Step 1. score: 3/0",
    ]
    return [rng.choice(shapes)() for _ in range(n)]


def main():
    data = replies()
    ours = [parse_judge_score_or_none(r) for r in data]
    assert ours == [python_parse(r) for r in data], "results differ"
    timed = alternate({
        "quarlo": lambda: [parse_judge_score_or_none(r) for r in data],
        "re": lambda: [python_parse(r) for r in data],
    }, rounds=5)
    print(f"replies: {len(data):,}, {sum(v is None for v in ours):,} without a usable value")
    for name, label in (("quarlo", "parse_judge_score_or_none"), ("re", "Python re peer")):
        best, median = timed[name]
        print(f"{label:28s} best {best * 1e3:8.1f} ms   median {median * 1e3:8.1f} ms")
    print(f"ratio (re / quarlo, best): {timed['re'][0] / timed['quarlo'][0]:.2f}x  (goal >= 3x)")


if __name__ == "__main__":
    main()
