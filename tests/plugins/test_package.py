import importlib

import quarlo.plugins as plugins


def test_the_package_names_are_its_modules_own_objects():
    assert plugins.__all__ == ["Plugin", "PluginManager", "PluginRegistry"]
    for name in plugins.__all__ + ["PluginError", "PluginManifest", "parse_yaml_manifest", "scan_folder"]:
        obj = getattr(plugins, name)
        module = getattr(obj, "__module__", None)
        assert module and module.startswith("quarlo.plugins."), name
        assert getattr(importlib.import_module(module), name) is obj
    assert "process-wide" in plugins.__doc__
