"""scripts/stub-docstrings: the stubs carry the runtime's docstrings, written in place without
touching anything else, and --check refuses drift and public names without a docstring."""
import inspect
import pathlib
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[1] / "scripts" / "stub-docstrings"

DOC = 'A store of "things".\n\nSecond paragraph, indented:\n  - a \\ backslash, a """ run and é\nends with a quote: "x"'

RUNTIME = f"""\"\"\"Things and the stores that keep them.\"\"\"
class Base:
    \"\"\"Old text.\"\"\"

class Store(dict):
    def get_one(self, key):
        \"\"\"The thing under `key`.\"\"\"

    @property
    def size(self):
        \"\"\"How many things.\"\"\"
        return 0

    def put(self, key, value):
        pass

    @staticmethod
    def make():
        pass

    def override(self, other):
        \"\"\"Replaces the store's things.\"\"\"

Store.__doc__ = {DOC!r}

class Point:
    \"\"\"A point.\"\"\"
    __match_args__ = ("x",)
    x = property(lambda self: 0, doc="Its distance from the axis.")

def double(x):
    pass
double.__doc__ = "double(x: int) -> int\\n\\nTwice `x`."

def _helper():
    \"\"\"Private help.\"\"\"
"""

STUB = r'''from typing import Any

class Base:
    """Old text."""

class Store(dict[str, Any]):
    @property
    def size(self) -> int: ...
    def get_one(self, key: str) -> Any:
        """Stale text."""
        ...
    def put(self, key: str, value: Any) -> None: ...
    @staticmethod
    def make() -> Store: ...
    def override(self, other: Store) -> None: ...  # type: ignore[override]
    def keys(self) -> Any: ...

class Point:
    @property
    def x(self) -> int: ...

def double(x: int) -> int: ...
def _helper() -> None: ...
'''

EXPECTED = r'''"""Things and the stores that keep them."""
from typing import Any

class Base:
    """Old text."""

class Store(dict[str, Any]):
    """A store of "things".

    Second paragraph, indented:
      - a \\ backslash, a \"\"\" run and é
    ends with a quote: "x\""""
    @property
    def size(self) -> int:
        """How many things."""
    def get_one(self, key: str) -> Any:
        """The thing under `key`."""
    def put(self, key: str, value: Any) -> None: ...
    @staticmethod
    def make() -> Store: ...
    def override(self, other: Store) -> None:  # type: ignore[override]
        """Replaces the store's things."""
    def keys(self) -> Any: ...

class Point:
    """A point."""
    @property
    def x(self) -> int:
        """Its distance from the axis."""

def double(x: int) -> int:
    """Twice `x`."""
def _helper() -> None: ...
'''

GAPS = "# names without a docstring yet\nstubfix.Store.put\nstubfix.Store.make\n"


@pytest.fixture
def tree(tmp_path):
    runtime = tmp_path / "runtime" / "stubfix"
    runtime.mkdir(parents=True)
    (runtime / "__init__.py").write_text(RUNTIME, encoding="utf-8")
    stubs = tmp_path / "stubs"
    (stubs / "stubfix").mkdir(parents=True)
    stub = stubs / "stubfix" / "__init__.pyi"
    stub.write_text(STUB, encoding="utf-8")
    (stubs / "docstring-gaps.txt").write_text(GAPS, encoding="utf-8")
    return tmp_path


def run(tree, *args):
    return subprocess.run(
        [sys.executable, str(SCRIPT), "--stubs", str(tree / "stubs"), "--package", "stubfix", *args],
        env={"PYTHONPATH": str(tree / "runtime")}, capture_output=True, text=True, timeout=60)


def stub(tree):
    return tree / "stubs" / "stubfix" / "__init__.pyi"


def test_writes_the_runtime_docstrings_and_nothing_else(tree):
    first = run(tree)
    assert first.returncode == 0, first.stdout + first.stderr
    assert stub(tree).read_text(encoding="utf-8") == EXPECTED
    # The literal holds exactly the runtime's text, and a second run finds nothing to do.
    namespace = {}
    exec(compile("from __future__ import annotations\n" + EXPECTED, "stub", "exec"), namespace)
    assert inspect.cleandoc(namespace["Store"].__doc__) == DOC
    again = run(tree)
    assert again.returncode == 0 and "0 stubs rewritten" in again.stdout
    assert stub(tree).read_text(encoding="utf-8") == EXPECTED
    assert run(tree, "--check").returncode == 0


@pytest.mark.parametrize("edit, message", [
    (lambda text: text.replace('"""How many things."""', '"""How many."""'),
     "stubfix.Store.size: the stub's docstring differs from the runtime's"),
    (lambda text: text.replace('\n        """The thing under `key`."""', " ..."),
     "stubfix.Store.get_one: the stub has no docstring"),
])
def test_check_names_drift_and_changes_nothing(tree, edit, message):
    run(tree)
    stub(tree).write_text(edit(EXPECTED), encoding="utf-8")
    before = stub(tree).read_text(encoding="utf-8")
    result = run(tree, "--check")
    assert result.returncode == 1
    assert message in result.stdout
    assert "run scripts/stub-docstrings" in result.stderr
    assert stub(tree).read_text(encoding="utf-8") == before


@pytest.mark.parametrize("gaps, message", [
    ("stubfix.Store.put\n", "stubfix.Store.make: no docstring at run time"),
    (GAPS + "stubfix.Store.size\n", "stubfix.Store.size: not a gap any more"),
])
def test_check_refuses_unlisted_and_stale_gaps(tree, gaps, message):
    run(tree)
    (tree / "stubs" / "docstring-gaps.txt").write_text(gaps, encoding="utf-8")
    result = run(tree, "--check")
    assert result.returncode == 1
    assert message in result.stdout


def test_the_runtime_losing_a_docstring_takes_it_out_of_the_stub(tree):
    run(tree)
    runtime = tree / "runtime" / "stubfix" / "__init__.py"
    runtime.write_text(runtime.read_text(encoding="utf-8").replace('"""A point."""', "pass"), encoding="utf-8")
    result = run(tree)
    assert result.returncode == 0, result.stderr
    assert "class Point:\n    @property" in stub(tree).read_text(encoding="utf-8")
    check = run(tree, "--check")
    assert "stubfix.Point: no docstring at run time" in check.stdout


def test_a_record_field_needs_a_docstring_of_its_own(tree):
    runtime = tree / "runtime" / "stubfix" / "__init__.py"
    runtime.write_text(runtime.read_text(encoding="utf-8").replace(', doc="Its distance from the axis."', ""),
                       encoding="utf-8")
    run(tree)
    check = run(tree, "--check")
    assert check.returncode == 1
    assert "stubfix.Point.x: no docstring at run time" in check.stdout



STUBS = SCRIPT.parents[1] / "stubs"


def _stub_record_fields():
    """(qualified name, runtime class, field) of every field a public stub class declares as a
    member (a property) where the runtime class is a record: the name is in its __match_args__."""
    import ast
    import importlib

    for path in sorted((STUBS / "quarlo").glob("**/*.pyi")):
        parts = list(path.relative_to(STUBS).with_suffix("").parts)
        if parts[-1] == "__init__":
            parts.pop()
        if any(part.startswith("_") for part in parts):
            continue
        module = importlib.import_module(".".join(parts))
        todo = [(node, module, ".".join(parts)) for node in ast.parse(path.read_text(encoding="utf-8")).body]
        while todo:
            node, scope, qual = todo.pop()
            if isinstance(node, ast.If):
                todo.extend((n, scope, qual) for n in node.body + node.orelse)
            if not isinstance(node, ast.ClassDef) or node.name.startswith("_"):
                continue
            cls = getattr(scope, node.name, None)
            if not isinstance(cls, type):
                continue
            todo.extend((n, cls, f"{qual}.{node.name}") for n in node.body)
            fields = getattr(cls, "__match_args__", None)
            if not isinstance(fields, tuple):
                continue
            for member in node.body:
                if isinstance(member, ast.FunctionDef) and member.name in fields:
                    yield f"{qual}.{node.name}.{member.name}", cls, member.name


def test_every_record_field_the_stubs_show_has_a_docstring():
    """A record field the stubs show as a member (a frozen record's read-only property) needs a
    docstring of its own, given as the doc argument of the record kit's .field()."""
    pytest.importorskip("quarlo")
    checked, missing = 0, []
    for qualname, cls, field in _stub_record_fields():
        raw = next(k.__dict__[field] for k in cls.__mro__ if field in k.__dict__)
        doc = getattr(raw, "__doc__", None)
        checked += 1
        if not (isinstance(doc, str) and doc.strip() and doc != type(raw).__doc__):
            missing.append(qualname)
    assert checked > 100  # the walk found the records' fields
    assert missing == []
