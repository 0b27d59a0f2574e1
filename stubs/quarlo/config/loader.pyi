import os
from typing import Any, Optional

from quarlo.config.base import Config

class ConfigYAMLError(ValueError):
    path: Optional[str]
    line: int
    column: int
    problem: str

class ConfigLoader:
    def __init__(self, config_path: Optional[str | os.PathLike[str]] = None, env_prefix: str = "QUARLO_") -> None: ...
    def load(self) -> Config: ...
    def _load_file(self) -> Any: ...
    def _load_env(self) -> dict[str, Any]: ...
    @staticmethod
    def _cast_value(value: str) -> bool | int | float | str: ...

def warn_unhonoured(raw: Any) -> None: ...
