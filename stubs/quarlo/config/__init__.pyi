from quarlo.config.base import LoggingConfig as LoggingConfig
