"""Exports of a validated configuration: a nested dict and JSON text."""
from typing import Any

from quarlo.config.base import Config

def config_to_dict(config: Config) -> dict[str, Any]:
    """The whole configuration as nested plain data in declaration order; every field present, values unchanged (the environment as its `Environment` member, secrets included)."""
def config_to_json(config: Config) -> str:
    """The whole configuration as JSON text indented by two spaces, the environment as its value text. API keys, passwords in URLs and secret-looking option entries are written masked."""
