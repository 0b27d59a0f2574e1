"""Real stores for the maintenance tests; the helpers live in maintenance_support."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

from quarlo.memory.backend import InMemoryBackend  # noqa: E402
from quarlo.memory.backend.sqlite import SQLiteBackend  # noqa: E402


@pytest.fixture(params=["memory", "sqlite"])
def backend(request, tmp_path):
    if request.param == "memory":
        return InMemoryBackend()
    return SQLiteBackend(str(tmp_path / "mem.db"))
