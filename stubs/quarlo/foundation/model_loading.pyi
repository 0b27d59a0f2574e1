"""Lazy loading of optional local models, with a retry on the CPU and a warning instead of a failure."""
import logging
from typing import Any, Callable, Optional

logger: logging.Logger

def load_optional_model(build: Callable[..., Any], *, what: str) -> Optional[Any]:
    """Builds an optional local model with build(); a missing library gives a warning and None; any other failure gives a warning and one more build(device="cpu"), whose failure gives a warning and None. Interrupts and exit requests pass through."""

__all__ = ["load_optional_model"]
