"""The swarm configuration section as a SwarmConfig, and notes on what in it has no effect."""
from collections.abc import Callable, Mapping
from typing import Any, Optional, Union

from quarlo.swarm.types.models import SwarmConfig as SwarmConfig

_PARSERS: dict[str, Callable[[Any], Any]]
_UNREAD_FIELDS: dict[str, str]

def coerce(config: Union[SwarmConfig, Mapping[str, Any], None]) -> SwarmConfig:
    """The SwarmConfig the section describes: a SwarmConfig itself, the defaults for None or an empty map, else each known key through its field's parser (unknown keys skipped). SwarmError (code SWARM_CONFIG_INVALID) for a value its parser refuses."""
def unhonoured_notes(config: Union[SwarmConfig, Mapping[str, Any], None]) -> list[str]:
    """One note per key that is no SwarmConfig field (sorted) and per set field that nothing reads."""
def warn_unhonoured(config: Union[SwarmConfig, Mapping[str, Any], None]) -> None:
    """Logs each of unhonoured_notes(config) as a warning of the quarlo.swarm.config logger."""
def _known_field_names() -> set[str]: ...

__all__ = ['SwarmConfig', 'coerce', 'unhonoured_notes', 'warn_unhonoured']
