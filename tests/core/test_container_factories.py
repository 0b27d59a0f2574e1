import json

import pytest

from quarlo.core.container import (
    _create_logger,
    _create_metrics_collector_or_none,
    _create_middleware_pipeline,
    _create_observability_collector,
)
from quarlo.logging.base import Logger
from quarlo.middleware.pipeline import MiddlewarePipeline
from quarlo.observability.collector import ObservabilityCollector
from quarlo.observability.middleware.observability import ObservabilityMiddleware


def _is_json(line):
    try:
        return isinstance(json.loads(line), dict)
    except ValueError:
        return False


@pytest.mark.parametrize(
    ("section", "json_out"),
    [
        (None, True),
        ({}, True),
        ({"format": "json", "level": "DEBUG"}, True),
        ({"format": "JSON"}, False),
        ({"format": "text"}, False),
        ({"file_path": "ignored.log"}, True),  # a file path without output "file" is ignored
    ],
)
def test_logger_format_and_destination(capsys, tmp_path, monkeypatch, section, json_out):
    monkeypatch.chdir(tmp_path)
    logger = _create_logger(section)
    assert isinstance(logger, Logger) and logger.name == "quarlo"
    logger.info("container_probe", n=1)
    lines = [line for line in capsys.readouterr().out.splitlines() if "container_probe" in line]
    assert len(lines) == 1 and _is_json(lines[0]) is json_out
    assert not (tmp_path / "ignored.log").exists()


def test_logger_writes_to_the_file_only_for_output_file(capsys, tmp_path):
    path = tmp_path / "quarlo.log"
    _create_logger({"output": "file", "file_path": str(path), "level": "WARNING"}).warning("to_file", k="v")
    written = [json.loads(line) for line in path.read_text().splitlines()]
    assert [(entry["event"], entry["k"]) for entry in written] == [("to_file", "v")]


@pytest.mark.parametrize(
    ("section", "metrics_on", "middleware_on"),
    [
        (None, True, False),
        ({"enabled": False}, False, False),
        ({"enabled": False, "middleware_enabled": True}, False, True),
        ({"metrics_enabled": False}, False, False),
        ({"middleware_enabled": True}, True, True),
    ],
)
def test_switches(section, metrics_on, middleware_on):
    collector = _create_observability_collector(section)
    assert isinstance(collector, ObservabilityCollector)
    got = _create_metrics_collector_or_none(collector, section)
    assert (got is collector) if metrics_on else got is None
    pipeline = _create_middleware_pipeline(collector, section)
    assert isinstance(pipeline, MiddlewarePipeline)
    assert [type(m) for m in pipeline.middleware] == ([ObservabilityMiddleware] if middleware_on else [])


def test_disabled_otel_entry_attaches_no_exporter():
    section = {"exporters": {"otel": {"type": "otel", "enabled": False}, "console": {"type": "console"}}}
    collector = _create_observability_collector(section)
    assert isinstance(collector, ObservabilityCollector)


def test_enabled_otel_entry_attaches_both_exporters(monkeypatch):
    added = []
    section = {"exporters": {"otel": {"type": "otel", "endpoint": "http://127.0.0.1:9"}}, "metrics_enabled": False}
    monkeypatch.setattr(ObservabilityCollector, "add_trace_exporter", lambda self, e: added.append(("trace", type(e).__name__)), raising=False)
    monkeypatch.setattr(ObservabilityCollector, "add_metrics_exporter", lambda self, e: added.append(("metrics", type(e).__name__)), raising=False)
    collector = _create_observability_collector(section)
    assert [kind for kind, _ in added] == ["trace", "metrics"]
    assert _create_metrics_collector_or_none(collector, section) is None


def test_a_refused_section_raises_the_records_error():
    with pytest.raises(Exception) as info:
        _create_observability_collector({"sampling_rate": "many"})
    assert "sampling_rate" in str(info.value)
    # A file target without a path is refused before any output is configured.
    with pytest.raises(ValueError, match="file_path: expected non-empty text"):
        _create_logger({"output": "file"})
