"""The structured logger and its set-up: JSON or console lines, thresholds, file output."""
import json
import logging
import re

import pytest

import quarlo.logging as qlog
from quarlo.logging import Logger, LoggingConfig, setup_logging
from quarlo.logging.formatters import _shared_processors, configure_json_logging, configure_text_logging


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def test_package_surface():
    assert qlog.__all__ == ["Logger", "setup_logging"]
    for name in ("Logger", "LoggingConfig", "configure_json_logging", "configure_text_logging", "setup_logging"):
        assert hasattr(qlog, name)
    assert not hasattr(qlog, "get_logger")
    default = LoggingConfig()
    assert (default.level, default.format, default.output, default.file_path) == ("INFO", "json", "stdout", None)


@pytest.mark.parametrize("name", ["a", "", "memory.planner"])
def test_name(name):
    log = Logger(name)
    assert log.name == name and log._name == name
    with pytest.raises(AttributeError):
        log.name = "b"


def test_json_lines_on_stdout_with_fields(capsys):
    setup_logging(LoggingConfig())
    log = Logger("json.test")
    log.info("x")
    log.debug("hidden")
    log.info("prompt_built", count=3, ratio=0.5, obj=object, nested={"a": [1]})
    first, second = json_lines(capsys.readouterr().out)
    assert first["event"] == "x" and first["level"] == "info" and "timestamp" in first
    assert set(first) == {"event", "level", "timestamp"}
    assert second["count"] == 3 and second["ratio"] == 0.5 and second["nested"] == {"a": [1]}
    assert second["obj"] == repr(object)


def test_error_fields(capsys):
    configure_json_logging("DEBUG")
    log = Logger("err.test")
    log.error("failed")
    log.error("failed", ValueError("bad"), user="u")
    log.error("failed", error=KeyError("k"), error_type="custom")
    plain, with_error, replaced = json_lines(capsys.readouterr().out)
    assert "error" not in plain and "error_type" not in plain
    assert with_error["user"] == "u" and with_error["error"] == "bad" and with_error["error_type"] == "ValueError"
    assert with_error["level"] == "error"
    assert replaced["error_type"] == "KeyError"


@pytest.mark.parametrize(
    "level, written",
    [
        ("warning", ["warning", "error"]),
        ("warn", ["warning", "error"]),
        ("debug", ["debug", "info", "warning", "error"]),
        ("ERROR", ["error"]),
        ("critical", []),
        ("not-a-level", ["info", "warning", "error"]),
    ],
)
def test_thresholds(capsys, level, written):
    configure_json_logging(level)
    log = Logger("threshold.test")
    for method in ("debug", "info", "warning", "error"):
        getattr(log, method)("e")
    assert [e["level"] for e in json_lines(capsys.readouterr().out)] == written


def test_below_threshold_builds_nothing(capsys):
    configure_json_logging("WARNING")

    class Loud:
        def __repr__(self):
            raise AssertionError("rendered")

    Logger("cheap").debug("e", value=Loud())
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize(
    "config",
    [
        LoggingConfig(format="JSON"),
        LoggingConfig(format="text"),
    ],
)
def test_other_formats_give_console_lines(capsys, config):
    setup_logging(config)
    Logger("console.test").info("engine_starting", app_name="demo", n=2)
    (line,) = capsys.readouterr().out.splitlines()
    assert "[info" in line and "engine_starting" in line and "app_name=demo" in line and "n=2" in line
    with pytest.raises(ValueError):
        json.loads(line)


@pytest.mark.parametrize(
    "config",
    [
        LoggingConfig(output="stdout", file_path="ignored/app.log"),
        LoggingConfig(file_path=""),
    ],
)
def test_standard_output_cases_leave_root_logger_alone(capsys, tmp_path, monkeypatch, config):
    monkeypatch.chdir(tmp_path)
    root = logging.getLogger()
    handlers, level = list(root.handlers), root.level
    setup_logging(config)
    Logger("stdout.test").info("hello")
    assert json_lines(capsys.readouterr().out)[0]["event"] == "hello"
    assert root.handlers == handlers and root.level == level
    assert not (tmp_path / "ignored").exists()


@pytest.mark.parametrize("output", ["stderr", "STDOUT", "File", "stdout ", "", "sdtout", "console", "-"])
def test_an_output_other_than_stdout_or_file_is_refused(output, tmp_path, write_config):
    from quarlo.config import ConfigLoader
    from quarlo.config.base import ValidationError
    from quarlo.errors.config import ConfigValidationError

    expected = f"output: expected one of stdout, file, got str {output!r}"
    with pytest.raises(ValidationError, match="^1 validation error for LoggingConfig\n  " + re.escape(expected)):
        LoggingConfig(output=output)
    with pytest.raises(ConfigValidationError, match=re.escape("logging." + expected)):
        ConfigLoader(write_config({"logging": {"output": output}})).load()
    # A record changed after it was built is refused by the set-up, before anything is configured.
    config = LoggingConfig()
    config.output = output
    with pytest.raises(ValueError, match='^logging output must be "stdout" \\(standard output\\) or "file" '
                                         rf'\(appended to file_path\), got {re.escape(repr(output))}$'):
        setup_logging(config)


@pytest.mark.parametrize("file_path", [None, ""])
def test_output_file_without_a_file_path_is_refused(file_path, tmp_path, monkeypatch, write_config):
    from quarlo.config import ConfigLoader
    from quarlo.config.base import ValidationError
    from quarlo.errors.config import ConfigValidationError

    expected = f"file_path: expected non-empty text (str) when output is 'file', got "
    given = {"output": "file"} if file_path is None else {"output": "file", "file_path": file_path}
    with pytest.raises(ValidationError, match="^1 validation error for LoggingConfig\n  " + re.escape(expected)):
        LoggingConfig(**given)
    with pytest.raises(ConfigValidationError, match=re.escape("logging." + expected)) as info:
        ConfigLoader(write_config({"logging": given})).load()
    assert info.value.code == "CONFIG_VALIDATION_ERROR"
    # A record changed after it was built is refused by the set-up, before anything is configured.
    monkeypatch.chdir(tmp_path)
    root = logging.getLogger()
    handlers, level = list(root.handlers), root.level
    config = LoggingConfig()
    config.output, config.file_path = "file", file_path
    with pytest.raises(ValueError, match=f'^logging output "file" needs a file_path to append to, got {file_path!r}$'):
        setup_logging(config)
    assert root.handlers == handlers and root.level == level


def test_exception_and_stack_requests(capsys):
    configure_json_logging("INFO")
    log = Logger("exc.test")
    try:
        raise RuntimeError("kaput")
    except RuntimeError as exc:
        log.error("failed", exc_info=exc)
    log.info("where", stack_info=True)
    failed, where = json_lines(capsys.readouterr().out)
    assert "RuntimeError: kaput" in failed["exception"] and "exc_info" not in failed
    assert "stack_info" not in where and "test_exception_and_stack_requests" in where["stack"]


def test_context_bound_values_are_merged(capsys):
    from quarlo.logging.base import _bind_contextvars, _clear_contextvars

    configure_json_logging("INFO")
    _bind_contextvars(request_id="r1", user="ctx")
    try:
        Logger("ctx.test").info("e", user="call")
    finally:
        _clear_contextvars()
    (entry,) = json_lines(capsys.readouterr().out)
    assert entry["request_id"] == "r1" and entry["user"] == "call"


def test_shared_processors_are_new_each_call():
    a, b = _shared_processors(), _shared_processors()
    assert len(a) == 4 and a is not b and all(x is not y for x, y in zip(a, b))


def test_a_logger_keeps_the_configuration_of_its_first_write(capsys):
    configure_json_logging("INFO")
    early = Logger("assembly.early")
    early.info("one")
    configure_text_logging("INFO")
    early.info("two")
    Logger("assembly.late").info("three")
    one, two, three = capsys.readouterr().out.splitlines()
    assert json.loads(one)["event"] == "one" and json.loads(two)["event"] == "two"
    assert three.split()[-1] == "three"


def test_before_any_setup_entries_go_to_the_host_logger(run_python):
    proc = run_python(
        """
        import logging, sys
        logging.basicConfig(stream=sys.stdout, level=logging.DEBUG, format="%(name)s|%(levelname)s|%(message)s")
        from quarlo.logging import Logger
        Logger("memory.planner").debug("planner_rule_completed", count=2)
        Logger("quarlo").error("boom", ValueError("v"))
        import quarlo
        print(any(isinstance(h, logging.NullHandler) for h in logging.getLogger("quarlo").handlers))
        """
    )
    lines = proc.stdout.splitlines()
    assert lines[0] == "memory.planner|DEBUG|planner_rule_completed count=2"
    assert lines[1] == "quarlo|ERROR|boom error=v error_type=ValueError"
    assert lines[2] == "True"


def test_nothing_is_printed_without_an_application_configuration(run_python):
    proc = run_python(
        """
        from quarlo.logging import Logger
        Logger("quarlo.engine").error("engine_failed")
        """
    )
    assert proc.stdout == "" and proc.stderr == ""


def test_file_output_appends_json_lines_across_runs(run_python, tmp_path):
    code = """
        import logging
        from quarlo.logging import Logger, LoggingConfig, setup_logging
        setup_logging(LoggingConfig(level="INFO", output="file", file_path="logs/deep/app.log"))
        Logger("file.test").info("written", n=1)
        Logger("file.test").debug("dropped")
        logging.getLogger("quarlo.foundation.model_loading").warning("%s plain", "other")
        print("root", logging.getLogger().level)
        """
    first = run_python(code)
    assert first.stdout == "root 20\n"
    run_python(code)
    lines = (tmp_path / "logs" / "deep" / "app.log").read_text().splitlines()
    assert len(lines) == 4
    entry = json.loads(lines[0])
    assert entry["event"] == "written" and entry["n"] == 1 and entry["level"] == "info"
    assert lines[1] == "other plain"


def test_a_later_set_up_replaces_the_file_handler_of_an_earlier_one(run_python, tmp_path):
    proc = run_python(
        """
        import logging
        from quarlo.logging import Logger
        from quarlo.logging.formatters import configure_json_logging, configure_text_logging
        mine = logging.StreamHandler(open("mine.log", "w"))
        logging.getLogger().addHandler(mine)
        configure_json_logging("INFO", "first.log")
        Logger("t").info("one")
        configure_json_logging("INFO", "second.log")
        Logger("t").info("two")
        print(len(logging.getLogger().handlers))
        configure_text_logging("INFO")
        Logger("t").info("three")
        print(len(logging.getLogger().handlers), logging.getLogger().handlers[0] is mine)
        """
    )
    out = proc.stdout.splitlines()
    assert out[0] == "2" and "three" in out[1] and out[2] == "1 True"
    first = (tmp_path / "first.log").read_text().splitlines()
    second = (tmp_path / "second.log").read_text().splitlines()
    assert [json.loads(line)["event"] for line in first] == ["one"]
    assert [json.loads(line)["event"] for line in second] == ["two"]
    assert (tmp_path / "mine.log").read_text().count("one") == 1


def test_file_output_error_level_sets_root_level(run_python):
    proc = run_python(
        """
        import logging
        from quarlo.logging.formatters import configure_text_logging
        configure_text_logging("ERROR", "app.log")
        logging.getLogger("some.module").warning("dropped")
        print(logging.getLogger().level, open("app.log").read() == "")
        """
    )
    assert proc.stdout.split() == ["40", "True"]


def test_file_that_cannot_be_opened_changes_nothing(run_python):
    proc = run_python(
        """
        import logging
        open("blocker", "w").close()
        from quarlo.logging import Logger
        from quarlo.logging.formatters import configure_json_logging
        configure_json_logging("INFO")
        try:
            configure_json_logging("INFO", "blocker/app.log")
        except OSError as exc:
            print("raised", type(exc).__name__)
        Logger("still.stdout").info("ok")
        print(len(logging.getLogger().handlers))
        """
    )
    out = proc.stdout.splitlines()
    assert out[0].startswith("raised")
    assert json.loads(out[1])["event"] == "ok" and out[2] == "0"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda log: log.debug(), "missing 1 required positional argument: 'event'"),
        (lambda log: log.info("e", event="x"), "multiple values for argument 'event'"),
        (lambda log: log.warning("e", 1), "positional arguments"),
        (lambda log: log.error("e", ValueError(), 3), "positional arguments"),
        (lambda log: log.error("e", ValueError(), error=KeyError()), "multiple values for argument 'error'"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call(Logger("args"))


def test_event_given_by_name_and_library_logger(capsys):
    configure_json_logging("INFO")
    log = Logger("by.name")
    log.info(event="named", k=1)
    log._logger.warning("direct", k=2)
    named, direct = json_lines(capsys.readouterr().out)
    assert named["event"] == "named" and named["k"] == 1
    assert direct["event"] == "direct" and direct["level"] == "warning"


async def test_logging_event_handler_through_the_structured_logger(capsys):
    from quarlo.events import EventEmitter
    from quarlo.events.handlers import create_logging_handler

    configure_json_logging("INFO")
    em = EventEmitter()
    em.on("lifecycle.running", create_logging_handler(Logger("quarlo")))
    await em.emit("lifecycle.running", {"old_state": "ready", "new_state": "running"})
    (entry,) = json_lines(capsys.readouterr().out)
    assert entry["event"] == "event_lifecycle.running" and entry["level"] == "info"
    assert entry["event_name"] == "lifecycle.running"
    assert entry["event_data"] == {"old_state": "ready", "new_state": "running"}
