"""Factories of host logging handlers."""
import io
import logging

import pytest

from quarlo.logging.handlers import create_file_handler, create_stream_handler


def test_stream_handler_defaults_to_stdout_at_info(capsys):
    import sys

    h = create_stream_handler()
    assert h.stream is sys.stdout and h.level == logging.INFO and h.formatter is None


@pytest.mark.parametrize("level, number", [("debug", 10), ("Warn", 30), ("fatal", 50), ("bogus", 20)])
def test_levels(level, number):
    assert create_stream_handler(level, io.StringIO()).level == number


def test_file_handler_creates_directories_and_writes_message_alone(tmp_path):
    path = tmp_path / "a" / "b" / "log.txt"
    h = create_file_handler(str(path), "DEBUG")
    try:
        record = logging.LogRecord("n", logging.INFO, __file__, 1, "hello %s", ("there",), None)
        h.handle(record)
    finally:
        h.close()
    assert path.read_text() == "hello there\n" and h.level == 10
