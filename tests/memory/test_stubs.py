"""The type stubs of quarlo.memory and quarlo.speech name what the modules export."""
import ast
import importlib
import inspect
import pathlib

import pytest

STUBS = pathlib.Path(__file__).resolve().parents[2] / "stubs" / "quarlo"
FILES = sorted(p for d in ("memory", "speech", "context", "prompt") for p in (STUBS / d).rglob("*.pyi"))


def module_name(path):
    rel = path.relative_to(STUBS.parent).with_suffix("")
    parts = list(rel.parts)
    if parts[-1] == "__init__":
        parts.pop()
    return ".".join(parts)


@pytest.mark.parametrize("path", FILES, ids=lambda p: module_name(p))
def test_stub_matches_module(path):
    tree = ast.parse(path.read_text())
    module = importlib.import_module(module_name(path))
    declared = None
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == "__all__" for t in node.targets):
            declared = ast.literal_eval(node.value)
    assert declared is not None and list(declared) == list(module.__all__)
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            assert hasattr(module, node.name), node.name
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)) and not node.name.startswith("_"):
            runtime = inspect.signature(getattr(module, node.name))
            assert list(runtime.parameters) == [a.arg for a in node.args.args + node.args.kwonlyargs] + (
                [node.args.kwarg.arg] if node.args.kwarg else []), node.name
            assert inspect.iscoroutinefunction(getattr(module, node.name)) == isinstance(node, ast.AsyncFunctionDef)


@pytest.mark.parametrize("path", FILES, ids=lambda p: module_name(p))
def test_class_signatures_match_stubs(path):
    module = importlib.import_module(module_name(path))
    for node in ast.parse(path.read_text()).body:
        if not isinstance(node, ast.ClassDef):
            continue
        init = next((n for n in node.body if isinstance(n, ast.FunctionDef) and n.name == "__init__"), None)
        if init is None or (init.args.vararg and not init.args.args[1:]):
            continue  # no constructor of its own: pybind11's (*args, **kwargs), which refuses every call
        expected = [a.arg for a in init.args.args[1:] + init.args.kwonlyargs]
        assert list(inspect.signature(getattr(module, node.name)).parameters) == expected, node.name
