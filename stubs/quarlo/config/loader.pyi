"""The configuration loader: defaults, then a YAML or JSON file, then QUARLO_ environment overrides."""
import os
from typing import Any, Optional

from quarlo.config.base import Config

class ConfigYAMLError(ValueError):
    """A YAML configuration file is malformed. Carries `path`, `line` and `column` (both 1-based) and `problem`, the reader's description; the text names all four."""
    path: Optional[str]
    line: int
    column: int
    problem: str

class ConfigLoader:
    """Loads the validated `Config`. Each `load()` reads the file and the environment anew.

    The file is YAML (suffix .yaml or .yml; YAML 1.2 core schema, plain data only, merge keys
    honoured) or JSON
    (.json); a missing path, a missing file or another suffix gives no file layer, except
    that a TOML file (.toml) is refused with `ConfigValidationError`. Every
    environment variable named `env_prefix` + a top-level field name (in any letter case)
    replaces that whole field; its value is typed as a boolean (true/1/yes, false/0/no), an
    integer, a float or text. A malformed YAML file raises `ConfigYAMLError`, a malformed
    JSON file `json.JSONDecodeError`; values the schema refuses raise
    `ConfigValidationError` (code "CONFIG_VALIDATION_ERROR") whose cause is the schema's
    `ValidationError`."""
    def __init__(self, config_path: Optional[str | os.PathLike[str]] = None, env_prefix: str = "QUARLO_") -> None: ...
    def load(self) -> Config:
        """Builds a new validated `Config` from the defaults, the file and the environment."""
    def _load_file(self) -> Any: ...
    def _load_env(self) -> dict[str, Any]: ...
    @staticmethod
    def _cast_value(value: str) -> bool | int | float | str: ...

def warn_unhonoured(raw: Any) -> None:
    """Logs each note of `unhonoured_notes(raw)` as a warning on the logger "quarlo.config.honesty"."""
