import importlib

import quarlo.plugins as plugins


def test_the_package_names_are_its_modules_own_objects():
    assert len(plugins.__all__) == len(set(plugins.__all__)) == 30
    for name in plugins.__all__:
        obj = getattr(plugins, name)
        module = getattr(obj, "__module__", None)
        assert module and module.startswith("quarlo.plugins."), name
        assert getattr(importlib.import_module(module), name) is obj
    assert "process-wide" in plugins.__doc__
