import importlib
import pkgutil

import pytest

import quarlo

MODULES = [
    "quarlo.core", "quarlo.core.types", "quarlo.core.registry", "quarlo.core.lifecycle", "quarlo.core.module",
    "quarlo.core.errors", "quarlo.core.scope", "quarlo.core.decorators", "quarlo.core.discovery",
    "quarlo.core.container",
]


@pytest.fixture(scope="module")
def walked():
    return {name: ispkg for _, name, ispkg in pkgutil.walk_packages(quarlo.__path__, "quarlo.")}


@pytest.mark.parametrize("name", MODULES)
def test_walk_packages_lists_the_module_and_it_imports(walked, name):
    assert name in walked
    assert walked[name] == (name == "quarlo.core")
    module = importlib.import_module(name)
    assert module.__name__ == name
    for public in getattr(module, "__all__", []) if name != "quarlo.core" else []:
        assert getattr(module, public).__module__ == name
