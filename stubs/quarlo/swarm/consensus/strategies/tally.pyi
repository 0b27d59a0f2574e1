from typing import Mapping

def top(tally: Mapping[str, float]) -> tuple[str, bool]: ...

__all__ = ['top']
