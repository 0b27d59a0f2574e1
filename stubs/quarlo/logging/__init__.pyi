from quarlo.config.base import LoggingConfig as LoggingConfig
from quarlo.logging.base import Logger as Logger
from quarlo.logging.formatters import configure_json_logging as configure_json_logging
from quarlo.logging.formatters import configure_text_logging as configure_text_logging

def setup_logging(config: LoggingConfig) -> None: ...

__all__ = ["Logger", "setup_logging"]
