"""Configuration export and production checks."""
import json

import pytest

import quarlo.config as config_package
from quarlo.config import Config, Environment
from quarlo.config.schema import config_to_dict, config_to_json
from quarlo.config.validators import validate_production_config


def keys_at_every_level(value, path=()):
    if isinstance(value, dict):
        yield path, list(value)
        for k, v in value.items():
            yield from keys_at_every_level(v, path + (k,))


def test_dict_export_is_complete_and_typed():
    c = Config(providers={"p": {"api_key": "sk-1"}})
    d = config_to_dict(c)
    assert list(d) == list(Config.model_fields)
    assert d["environment"] is Environment.DEVELOPMENT
    assert d["logging"] == {"level": "INFO", "format": "json", "output": "stdout", "file_path": None}
    assert d["providers"]["p"]["api_key"] == "sk-1"
    assert d["observability"]["exporters"] == {}
    d["search"]["analyzers"].append("x")
    assert c.search.analyzers == ["standard"]


def test_json_export_matches_dict_and_masks_secrets():
    c = Config(providers={"p": {"api_key": "sk-1"}}, memory={"url": "redis://:pw@h:6379/0", "options": {"password": "p"}})
    text = config_to_json(c)
    data = json.loads(text)
    assert text.startswith('{\n  "app_name": "quarlo",\n')
    assert data["environment"] == "development" and data["port"] == 8000
    assert list(keys_at_every_level(data)) == list(keys_at_every_level(config_to_dict(c)))
    assert "sk-1" not in text and "pw@" not in text and '"password": "p"' not in text
    assert data["memory"]["url"].endswith("@h:6379/0")


@pytest.mark.parametrize(
    "settings, expected",
    [
        ({}, []),
        ({"debug": True, "logging": {"level": "DEBUG"}}, []),
        ({"environment": "production"}, []),
        ({"environment": "production", "debug": True, "logging": {"level": "DEBUG"}},
         ["Debug mode is enabled in production", "Log level is DEBUG in production"]),
        ({"environment": "production", "logging": {"level": "debug"}}, ["Log level is DEBUG in production"]),
        ({"environment": "production", "logging": {"level": "Debug"}}, ["Log level is DEBUG in production"]),
        ({"environment": "production", "logging": {"level": "info"}}, []),
        ({"environment": "production", "logging": {"level": "DEBUG"}}, ["Log level is DEBUG in production"]),
        ({"environment": "production", "debug": True, "logging": {"level": "NOTSET"}},
         ["Debug mode is enabled in production", "Log level is NOTSET in production"]),
        ({"environment": "production", "logging": {"level": "notset"}}, ["Log level is NOTSET in production"]),
        ({"environment": "staging", "logging": {"level": "NOTSET"}}, []),
    ],
)
def test_validate_production_config(settings, expected):
    assert validate_production_config(Config.model_validate(settings)) == expected


def test_config_package_surface():
    assert config_package.__all__ == ["AgentConfig", "Config", "ConfigLoader", "Environment", "EventConfig",
                                      "KnowledgeConfig", "LoggingConfig", "MemoryConfig", "MiddlewareConfig",
                                      "ProviderConfig", "ToolConfig"]
    assert not hasattr(config_package, "SearchConfig") and not hasattr(config_package, "config_to_json")
