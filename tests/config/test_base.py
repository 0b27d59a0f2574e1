"""The configuration schema."""
import copy
import gc
import weakref

import pytest

from quarlo.config.base import (AgentConfig, Config, Environment, GraphDBConfig, LoggingConfig, ProviderConfig,
                                SearchConfig, ValidationError, VectorDBConfig)
from quarlo.observability.config import ObservabilityConfig

FIELDS = ["app_name", "version", "environment", "debug", "host", "port", "logging", "providers", "agents", "memory",
          "knowledge", "prediction", "tools", "events", "middleware", "vectordb", "graphdb", "search", "swarm",
          "observability"]


def test_defaults():
    c = Config()
    assert list(Config.model_fields) == FIELDS
    assert (c.app_name, c.version, c.environment, c.debug, c.host, c.port) == (
        "quarlo", "1.0.0", Environment.DEVELOPMENT, False, "0.0.0.0", 8000)
    assert c.logging == LoggingConfig(level="INFO", format="json", output="stdout", file_path=None)
    assert (c.providers, c.agents, c.swarm, c.memory.options) == ({}, {}, {}, {})
    assert c.search.analyzers == ["standard"] and c.graphdb == GraphDBConfig()
    assert c.vectordb.model_dump() == {"backend": "memory", "url": None, "collection": "quarlo",
                                       "distance_metric": "cosine", "index_type": "hnsw"}
    assert c.observability == ObservabilityConfig()
    assert Config.model_fields["port"].default == 8000 and not Config.model_fields["port"].required


def test_defaults_are_never_shared():
    a, b = Config(), Config()
    a.memory.options["k"] = 1
    a.search.analyzers.append("x")
    a.logging.level = "DEBUG"
    a.swarm["s"] = 1
    assert (b.memory.options, b.search.analyzers, b.logging.level, b.swarm) == ({}, ["standard"], "INFO", {})


@pytest.mark.parametrize("port, ok", [(1, True), (65535, True), (0, False), (65536, False), (True, False), ("80", False)])
def test_port_bounds(port, ok):
    if ok:
        assert Config(port=port).port == port
    else:
        with pytest.raises(ValidationError, match="port: expected an integer from 1 to 65535"):
            Config(port=port)


@pytest.mark.parametrize("port, shown", [(10**30, f"int {10**30}"), (-(10**5000), "int of 5001 digits")],
                         ids=["30-digits", "past-the-digit-limit"])
def test_a_port_past_64_bits_is_named_an_integer_out_of_range(port, shown):
    with pytest.raises(ValidationError) as info:
        Config(port=port)
    assert info.value.errors[0]["msg"] == f"expected an integer from 1 to 65535, got {shown}, out of range"


@pytest.mark.parametrize("given, loc, record", [
    ({"bogus": 1}, "bogus", "Config"),
    ({"logging": {"level": "DEBUG", "colour": "red"}}, "logging.colour", "LoggingConfig"),
    ({"providers": {"openai": {"model": "m", "base_url": "u"}}}, "providers.openai.base_url", "ProviderConfig"),
    ({"prediction": {"store_path": "p.db"}}, "prediction.store_path", "PredictionConfig"),
    ({"search": {"analyzer": ["x"]}}, "search.analyzer", "SearchConfig"),
    ({"observability": {"sampling_rat": 0.5}}, "observability.sampling_rat", "ObservabilityConfig"),
    ({"observability": {"exporters": {"otel": {"type": "otel", "endpont": "http://x"}}}},
     "observability.exporters.otel.endpont", "ExporterConfig"),
])
def test_unknown_keys_are_refused_at_every_level(given, loc, record):
    with pytest.raises(ValidationError) as info:
        Config.model_validate(given)
    assert f"{loc}: unknown field: {record} accepts only " in str(info.value)
    assert isinstance(info.value, ValueError) and [e["loc"] for e in info.value.errors] == [loc]


def test_section_records_refuse_unknown_keywords():
    with pytest.raises(ValidationError, match="colour: unknown field: LoggingConfig accepts only level, format, "
                                              "output, file_path"):
        LoggingConfig(colour="red")
    with pytest.raises(ValidationError, match="sampling_rat: unknown field: ObservabilityConfig"):
        ObservabilityConfig(sampling_rat=0.5)


@pytest.mark.parametrize("level", ["DEBUG", "debug", "Warning", "warn", "FATAL", "critical", "NOTSET", "error"])
def test_logging_level_names_in_any_letter_case(level):
    assert Config(logging={"level": level}).logging.level == level


@pytest.mark.parametrize("level", ["LOUD", "", "INFO ", "verbose", 20, None])
def test_other_logging_levels_are_refused_naming_the_level_names(level):
    with pytest.raises(ValidationError) as info:
        Config(logging={"level": level})
    assert ("logging.level: expected one of CRITICAL, FATAL, ERROR, WARNING, WARN, INFO, DEBUG, NOTSET (in any "
            "letter case), got ") in str(info.value)


class AppConfig(Config):
    def describe(self):
        return f"{self.app_name} on {self.port}"


class AppLogging(LoggingConfig):
    pass


def test_model_validate_of_a_subclass_builds_the_subclass():
    c = AppConfig.model_validate({"app_name": "shop", "port": 9000, "logging": {"level": "WARNING"}})
    assert type(c) is AppConfig and c.describe() == "shop on 9000" and c.logging.level == "WARNING"
    assert AppConfig.model_validate(c) is c
    from_base = AppConfig.model_validate(Config(app_name="base"))
    assert type(from_base) is AppConfig and from_base.app_name == "base"
    assert type(Config.model_validate({"port": 1})) is Config
    assert type(Config.model_validate(c)) is AppConfig  # a record of a subclass is a Config as it is
    section = AppLogging.model_validate({"level": "DEBUG"})
    assert type(section) is AppLogging and section == AppLogging(level="DEBUG")
    with pytest.raises(ValidationError, match="port: expected an integer from 1 to 65535") as info:
        AppConfig.model_validate({"port": 0})
    assert info.value.title == "Config"
    with pytest.raises(ValidationError, match="expected a mapping of LoggingConfig's fields"):
        AppLogging.model_validate(["level"])


def test_environment_given_as_member_or_value_text():
    assert Config(environment="production").environment is Environment.PRODUCTION
    assert Config(environment=Environment.TESTING).environment is Environment.TESTING
    assert Environment.PRODUCTION == "production" and str(Environment.PRODUCTION) == "production"
    with pytest.raises(ValidationError, match="environment: expected one of 'development'"):
        Config(environment="prod")


def test_sections_and_entries():
    c = Config(providers={"openai": {"model": "gpt-4o"}}, agents={"a": AgentConfig(max_tokens=5)}, tools={"timeout": 30})
    p = c.providers["openai"]
    assert (p.api_key, p.model, p.timeout, p.max_retries) == (None, "gpt-4o", 30.0, 3)
    assert c.agents["a"].max_tokens == 5
    assert c.tools.timeout == 30.0 and type(c.tools.timeout) is float
    assert Config(memory={"url": None}, logging={"file_path": None}).memory.url is None


def test_all_offending_fields_are_listed_without_secrets():
    with pytest.raises(ValidationError) as info:
        Config(debug="yes", logging="DEBUG", providers={"x": {"api_key": 12345, "timeout": "slow"}},
               search={"analyzers": ["a", 1]})
    text = str(info.value)
    assert text.startswith("5 validation errors for Config")
    for part in ["debug: expected a boolean", "logging: expected a LoggingConfig or a mapping of its fields, got str 'DEBUG'",
                 "providers.x.api_key: expected text (str) or None, got int (value hidden)",
                 "providers.x.timeout: expected a number, got str 'slow'", "search.analyzers[1]: expected text"]:
        assert part in text
    assert "12345" not in text


def test_repr_masks_secrets():
    c = Config(providers={"p": {"api_key": "sk-secret"}}, memory={"url": "postgresql://u:hunter2@db/x",
                                                                  "options": {"token": "t0k", "size": 3}})
    text = repr(c)
    assert "sk-secret" not in text and "hunter2" not in text and "t0k" not in text
    assert "size': 3" in text and c.providers["p"].api_key == "sk-secret"


def test_records_are_mutable_and_unchecked_after_construction():
    c = Config()
    c.port = 0
    assert c.port == 0
    with pytest.raises(AttributeError):
        c.nonexistent = 1


def test_copy_and_equality():
    c = Config(swarm={"k": [1]})
    assert copy.deepcopy(c) == c and copy.deepcopy(c).swarm["k"] is not c.swarm["k"]
    assert copy.copy(c).swarm is c.swarm
    assert Config() != Config(debug=True)
    with pytest.raises(TypeError):
        hash(Config())


def test_positional_arguments_refused():
    with pytest.raises(TypeError, match="keyword arguments only"):
        LoggingConfig("DEBUG")


def test_options_may_hold_objects_and_cycles_are_collected():
    class Provider:
        pass

    p = Provider()
    c = Config(memory={"options": {"provider": p}})
    assert c.memory.options["provider"] is p
    c.swarm["self"] = c
    ref = weakref.ref(c)
    del c
    gc.collect()
    assert ref() is None


def test_other_section_records_are_reached_through_base():
    assert SearchConfig().index_name == "quarlo" and VectorDBConfig().collection == "quarlo"
    assert ProviderConfig().model == "gpt-4"


def test_collector_may_visit_records_under_construction():
    from quarlo.observability import ObservabilityCollector
    from quarlo.observability.tracing.context import TraceContext

    old = gc.get_threshold()
    gc.set_threshold(1, 1, 1)
    try:
        for _ in range(50):
            Config(providers={"p": {}}, swarm={"k": [1, 2]})
            ObservabilityCollector(Config())
            TraceContext("t", "r", collector=[])
    finally:
        gc.set_threshold(*old)
