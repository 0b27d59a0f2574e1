"""Structured logging: Logger and its set-up as JSON or console lines, on standard output or in a file."""
from quarlo.config.base import LoggingConfig as LoggingConfig
from quarlo.logging.base import Logger as Logger
from quarlo.logging.formatters import configure_json_logging as configure_json_logging
from quarlo.logging.formatters import configure_text_logging as configure_text_logging

def setup_logging(config: LoggingConfig) -> None:
    """Configures every Logger of the process from a LoggingConfig: format "json" gives JSON lines (any other console text); output "stdout" prints on standard output, "file" appends to `file_path` (which it needs); any other output, or "file" without a file_path, raises ValueError."""

__all__ = ["Logger", "setup_logging"]
