"""The container's providers build what its stub says they build: every provider the stub declares
on Container (and on the groups it reaches) is called on a fresh container and its product checked
against the declared class, so a type checker's view of `container.memory.runtime()` is the truth."""
import ast
import importlib
import pathlib
import warnings

import pytest

import quarlo.core.di.providers as providers
from quarlo.core.container import Container

STUB = pathlib.Path(__file__).resolve().parents[2] / "stubs" / "quarlo" / "core" / "container.pyi"


def _stub():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    names = {}
    for node in tree.body:
        if isinstance(node, ast.ImportFrom):
            for alias in node.names:
                names[alias.asname or alias.name] = (node.module, alias.name)
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    return names, classes


NAMES, CLASSES = _stub()


def _resolve(expr):
    """The runtime classes an annotation of the stub names (None stands for the None type)."""
    if isinstance(expr, ast.BinOp) and isinstance(expr.op, ast.BitOr):
        return _resolve(expr.left) + _resolve(expr.right)
    if isinstance(expr, ast.Constant) and expr.value is None:
        return [type(None)]
    if isinstance(expr, ast.Attribute):  # providers.X
        return [getattr(providers, expr.attr)]
    assert isinstance(expr, ast.Name), ast.dump(expr)
    if expr.id == "Any":
        return [object]
    module, attr = NAMES[expr.id]
    return [getattr(importlib.import_module(module), attr)]


def _declared(class_name, path=()):
    """(path, annotation) for every provider the stub class declares, groups followed."""
    for node in CLASSES[class_name].body:
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name) \
                and not node.target.id.startswith("_"):
            here = path + (node.target.id,)
            yield here, node.annotation
            if isinstance(node.annotation, ast.Name) and node.annotation.id in CLASSES:
                yield from _declared(node.annotation.id, here)


CASES = list(_declared("Container"))


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    # One container for all the cases: each provider is built once, as an application would.
    with pytest.MonkeyPatch.context() as patch, warnings.catch_warnings():
        warnings.simplefilter("ignore")
        patch.chdir(tmp_path_factory.mktemp("container"))
        yield Container()


def test_the_stub_declares_the_trees_root_providers():
    declared = {path[0] for path, _ in CASES}
    assert {"knowledge_runtime", "memory", "agent", "tool", "swarm", "workflow_runtime"} <= declared
    assert ("memory", "pipelines", "search") in {path for path, _ in CASES}


@pytest.mark.parametrize("path, annotation", CASES, ids=[".".join(p) for p, _ in CASES])
def test_each_provider_builds_the_declared_class(built, path, annotation):
    provider = built
    for name in path:
        provider = getattr(provider, name)
    if isinstance(annotation, ast.Name) and annotation.id in CLASSES:  # a group of providers
        assert isinstance(provider, providers.Container)
        return
    if isinstance(annotation, ast.Subscript):  # providers.Singleton[Product]
        assert isinstance(provider, tuple(_resolve(annotation.value)))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            product = provider()
        assert isinstance(product, tuple(_resolve(annotation.slice))), (path, type(product))
    else:  # providers.Dependency, providers.Configuration
        assert isinstance(provider, tuple(_resolve(annotation)))
