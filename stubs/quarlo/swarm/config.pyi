from collections.abc import Callable, Mapping
from typing import Any, Optional, Union

from quarlo.swarm.types.models import SwarmConfig as SwarmConfig

_PARSERS: dict[str, Callable[[Any], Any]]
_UNREAD_FIELDS: dict[str, str]

def coerce(config: Union[SwarmConfig, Mapping[str, Any], None]) -> SwarmConfig: ...
def unhonoured_notes(config: Union[SwarmConfig, Mapping[str, Any], None]) -> list[str]: ...
def warn_unhonoured(config: Union[SwarmConfig, Mapping[str, Any], None]) -> None: ...
def _known_field_names() -> set[str]: ...

__all__ = ['SwarmConfig', 'coerce', 'unhonoured_notes', 'warn_unhonoured']
