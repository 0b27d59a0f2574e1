"""top: the decision and reached flag of a tally of vote values to scores."""
from typing import Mapping

def top(tally: Mapping[str, float]) -> tuple[str, bool]:
    """(decision, reached): the value with strictly the highest score and True; ("tie", False) when the two highest scores are equal; ("", False) for an empty tally. The tally is not changed."""

__all__ = ['top']
