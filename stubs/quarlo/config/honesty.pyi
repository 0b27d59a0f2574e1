"""Notes on configuration that is accepted but not acted on, logged on the logger quarlo.config.honesty."""
from typing import Any, Mapping, Optional

def __dir__() -> list[str]: ...

def unhonoured_notes(raw: Mapping[Any, Any]) -> list[str]:
    """The notes on the raw configuration mapping `raw`, in order: unread sections, prediction keys, undeclared provider and agent entry keys, placeholders. Neither logs nor changes `raw`."""
def warn_unhonoured(raw: Mapping[Any, Any]) -> None:
    """Logs each note of `unhonoured_notes(raw)` as a warning on the logger "quarlo.config.honesty"."""
def _model_fields(name: str) -> Optional[set[str]]: ...
def _entry_fields(section: str) -> Optional[set[str]]: ...
