"""`pip install .` builds where `make demo` and `make test` built when that build is for the same
interpreter, so a newcomer following the README compiles the extension once."""
import importlib.util
import os
import pathlib
import sys

import pytest

BACKEND = pathlib.Path(__file__).resolve().parents[1] / "scripts" / "build_backend" / "quarlo_backend.py"


@pytest.fixture
def backend(tmp_path, monkeypatch):
    spec = importlib.util.spec_from_file_location("quarlo_backend_under_test", BACKEND)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    monkeypatch.setattr(module, "ROOT", tmp_path)
    monkeypatch.delenv("QUARLO_CMAKE_BUILD_DIR", raising=False)
    return module


def configure(root, python):
    (root / "build").mkdir()
    (root / "build" / "CMakeCache.txt").write_text(
        f"CMAKE_BUILD_TYPE:STRING=Release\nPython3_EXECUTABLE:FILEPATH={python}\n")


def test_the_shared_build_is_reused_for_the_same_interpreter(backend, tmp_path):
    configure(tmp_path, sys.executable)
    assert backend._build_dir() == tmp_path / "build"


def test_a_virtual_environments_link_counts_as_its_interpreter(backend, tmp_path):
    link = tmp_path / "venv-python"
    os.symlink(os.path.realpath(sys.executable), link)
    configure(tmp_path, link)
    assert backend._build_dir() == tmp_path / "build"


@pytest.mark.parametrize("cache", [None, "/nonexistent/python3.99", ""])
def test_another_or_no_interpreter_builds_in_its_own_directory(backend, tmp_path, cache):
    if cache is not None:
        configure(tmp_path, cache)
    assert backend._build_dir() == tmp_path / f"build-pip-{sys.implementation.cache_tag}"


def test_an_explicit_build_directory_wins(backend, tmp_path, monkeypatch):
    configure(tmp_path, sys.executable)
    monkeypatch.setenv("QUARLO_CMAKE_BUILD_DIR", str(tmp_path / "elsewhere"))
    assert backend._build_dir() == tmp_path / "elsewhere"
