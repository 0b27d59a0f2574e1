"""Production checks of a configuration."""
from quarlo.config.base import Config

def validate_production_config(config: Config) -> list[str]:
    """Warnings for a production configuration: debug mode on, log level DEBUG or NOTSET (in any letter case, as the logger reads it). Empty outside production."""
