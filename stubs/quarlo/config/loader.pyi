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
    honoured) or JSON (.json). No path (None or "") gives no file layer; a path at which
    nothing exists, or a file with another suffix (.toml, .YAML, .bak, none...), is refused
    with `ConfigValidationError` naming it (and, for a missing file, the working directory).
    Every environment variable named `env_prefix` + a top-level field name (in any letter
    case) replaces that whole field; its value is typed as a boolean (true/1/yes, false/0/no),
    an integer, a float or text. A JSON file is read as `json.loads` reads it (NaN, Infinity,
    numbers past a float's range and escaped lone surrogates included: a field that cannot use
    such a value refuses it by name). A malformed YAML file, or one nesting past 400 levels,
    raises `ConfigYAMLError`, a malformed JSON file (a NUL byte included) `json.JSONDecodeError`
    (one nesting past 1000 levels `RecursionError`, as `json.loads`), and bytes that are not
    text in the default encoding `UnicodeDecodeError`, each naming the file; a key that one
    mapping sets twice, and values the schema refuses, raise `ConfigValidationError` (code
    "CONFIG_VALIDATION_ERROR"), the first naming the key and both lines, the others with the
    schema's `ValidationError` as their cause. The notes on accepted but unread settings
    (`warn_unhonoured`) are logged once the schema has taken the configuration."""
    def __init__(self, config_path: Optional[str | os.PathLike[str]] = None, env_prefix: str = "QUARLO_") -> None: ...
    def load(self) -> Config:
        """Builds a new validated `Config` from the defaults, the file and the environment, then logs the
        notes of `warn_unhonoured` on it."""
    def _load_file(self) -> Any: ...
    def _load_env(self) -> dict[str, Any]: ...
    @staticmethod
    def _cast_value(value: str) -> bool | int | float | str: ...

def warn_unhonoured(raw: Any) -> None:
    """Logs each note of `unhonoured_notes(raw)` as a warning on the logger "quarlo.config.honesty"."""
