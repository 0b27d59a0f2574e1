import logging
from typing import Any, Callable, Optional

logger: logging.Logger

def load_optional_model(build: Callable[..., Any], *, what: str) -> Optional[Any]: ...

__all__ = ["load_optional_model"]
