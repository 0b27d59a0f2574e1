import logging
import os
import subprocess
import sys
import textwrap

import pytest

from quarlo.plugins.discovery import (
    ENTRY_POINT_GROUP,
    MANIFEST_FILENAMES,
    SOURCE_PRIORITY,
    DiscoveredPlugin,
    DiscoveryManager,
    DiscoverySource,
    filter_discovered,
    scan_entry_points,
    scan_folder,
)

LOGGER = "quarlo.plugins.discovery"


def manifest_text(name, version="1.0.0"):
    return textwrap.dedent(f"""\
        name: {name}
        version: {version}
        entry_point: "{name}.plugin:Plugin"
        author: Ann
        description: A plugin
        min_version: 1.0.0
        capabilities: [tool]
        permissions: {{}}
        """)


def plugin_dir(root, folder, files):
    d = root / folder
    d.mkdir(parents=True)
    for fname, text in files.items():
        (d / fname).write_text(text)
    return d


def rec(name, source, version="0.0.0"):
    return DiscoveredPlugin(name, version, f"{name}:P", source)


def test_constants():
    assert ENTRY_POINT_GROUP == "quarlo.plugins"
    assert MANIFEST_FILENAMES == ["plugin.yaml", "plugin.yml", "manifest.yaml"]
    assert list(SOURCE_PRIORITY.items()) == [
        (DiscoverySource.MANUAL, 0), (DiscoverySource.ENTRY_POINT, 1), (DiscoverySource.FOLDER_SCAN, 2),
        (DiscoverySource.PACKAGE_METADATA, 3)]
    assert DiscoverySource.FOLDER_SCAN == "folder_scan" and str(DiscoverySource.MANUAL) == "manual"
    a = DiscoveredPlugin("x", "1", "m:C", DiscoverySource.MANUAL)
    assert a.manifest_path is None and a.manifest_data == {} and a == DiscoveredPlugin("x", "1", "m:C", "manual")


def test_scan_folder(tmp_path, caplog):
    plugin_dir(tmp_path, "both", {"plugin.yaml": manifest_text("first_one"), "manifest.yaml": manifest_text("nope")})
    plugin_dir(tmp_path, "broken", {"plugin.yaml": "name: [", "plugin.yml": manifest_text("never_read")})
    plugin_dir(tmp_path, "empty", {})
    plugin_dir(tmp_path, "outer/deeper", {"plugin.yaml": manifest_text("too_deep")})
    (tmp_path / "plugin.yaml").write_text(manifest_text("top_level"))
    (tmp_path / "notes.txt").write_text("x")
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        found = scan_folder(str(tmp_path))
    assert [p.name for p in found] == ["first_one"]
    p = found[0]
    assert (p.version, p.entry_point, p.source) == ("1.0.0", "first_one.plugin:Plugin", DiscoverySource.FOLDER_SCAN)
    assert p.manifest_path == os.path.join(str(tmp_path), "both", "plugin.yaml")
    assert p.manifest_data["name"] == "first_one" and p.manifest_data["priority"] == 50
    warnings = [r for r in caplog.records if r.name == LOGGER]
    assert [r.getMessage() for r in warnings] == [
        f"Skipping malformed manifest in {os.path.join(str(tmp_path), 'broken', 'plugin.yaml')}"]


def test_scan_folder_on_nothing_or_a_file(tmp_path, caplog):
    f = tmp_path / "file"
    f.write_text("x")
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        assert scan_folder(str(tmp_path / "missing")) == [] and scan_folder(str(f)) == []
    assert not caplog.records


@pytest.mark.parametrize("path, kind", [(2 ** 64, "int"), (1, "int"), (None, "NoneType")])
def test_scan_folder_refuses_a_path_that_is_no_path(path, kind):
    # An int would name an open file descriptor to the os functions.
    with pytest.raises(TypeError, match="expected str, bytes or os.PathLike object, not " + kind):
        scan_folder(path)


def test_merge_rules(caplog):
    mgr = DiscoveryManager(entry_points_enabled=False)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        mgr._merge(rec("other", DiscoverySource.FOLDER_SCAN))
        mgr._merge(rec("alpha", DiscoverySource.FOLDER_SCAN))
        mgr._merge(rec("alpha", DiscoverySource.ENTRY_POINT, "2"))  # stronger: replaces, keeps the place
        mgr._merge(rec("alpha", DiscoverySource.FOLDER_SCAN, "3"))  # weaker: dropped silently
        assert not caplog.records
        mgr._merge(rec("alpha", DiscoverySource.ENTRY_POINT, "4"))  # same source: warned, first stays
    assert [r.getMessage() for r in caplog.records] == ["Duplicate plugin 'alpha' from same source"]
    assert [(p.name, p.version) for p in mgr.get_all()] == [("other", "0.0.0"), ("alpha", "2")]
    caplog.clear()
    mgr.register_manual(rec("alpha", DiscoverySource.MANUAL, "5"))
    mgr.register_manual(rec("alpha", DiscoverySource.MANUAL, "6"))
    assert mgr._discovered["alpha"].version == "5" and not caplog.records
    assert [p.name for p in mgr.discover()] == ["other", "alpha"]  # nothing to scan: the records held
    mgr.clear()
    assert mgr.get_all() == [] and mgr._entry_points_enabled is False and mgr._scan_paths == []


def test_discover_twice_warns_for_each_record_found_again(tmp_path, caplog):
    plugin_dir(tmp_path, "one", {"plugin.yaml": manifest_text("plug_one")})
    mgr = DiscoveryManager(scan_paths=[str(tmp_path)], entry_points_enabled=False)
    assert [p.name for p in mgr.discover()] == ["plug_one"]
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        mgr.discover()
    assert [r.getMessage() for r in caplog.records] == ["Duplicate plugin 'plug_one' from same source"]
    mgr.clear()
    caplog.clear()
    assert len(mgr.discover()) == 1 and not caplog.records


@pytest.mark.parametrize(
    "enabled, disabled, kept",
    [
        (None, None, ["aaa", "bbb", "aaa", "ccc"]),
        ([], ["bbb"], ["aaa", "aaa", "ccc"]),
        (["ccc", "aaa"], None, ["aaa", "aaa", "ccc"]),
        (["aaa", "bbb"], ["bbb"], ["aaa", "aaa"]),
    ],
)
def test_filter(enabled, disabled, kept):
    plugins = [rec(n, DiscoverySource.MANUAL) for n in ["aaa", "bbb", "aaa", "ccc"]]
    before = list(plugins)
    out = filter_discovered(plugins, enabled, disabled)
    assert [p.name for p in out] == kept and plugins == before and out is not plugins


def test_no_entry_points_in_a_group(caplog):
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        assert scan_entry_points("quarlo.tests.no_such_group") == []
    assert not caplog.records


# What an installer writes for a distribution with two entry points in the plugin group: the package
# and its .dist-info folder, found by importlib.metadata on sys.path like any installed distribution.
# (Laid out by hand so that every interpreter of the suite can run it: pyenv's have no setuptools.)
METADATA = """\
Metadata-Version: 2.1
Name: quarlo-test-plugins
Version: 3.1.4
"""

ENTRY_POINTS = """\
[quarlo.plugins]
hello_plugin = qtp.hello:HelloPlugin
no_colon = qtp.hello.HelloPlugin
"""

HELLO = """\
class HelloPlugin:
    def greet(self, who):
        return f"hello {who}"
"""

PROBE = """\
import importlib, json, logging
logging.basicConfig()  # the package's logger has a NullHandler: show its warnings on stderr
from quarlo.plugins.discovery import DiscoveryManager, scan_entry_points
found = scan_entry_points()
mgr = DiscoveryManager()
records = {p.name: p for p in mgr.discover()}
hello = records["hello_plugin"]
module, _, cls = hello.entry_point.partition(":")
plugin = getattr(importlib.import_module(module), cls)()
print(json.dumps({"names": sorted(p.name for p in found),
                  "versions": sorted({p.version for p in found}),
                  "sources": sorted({str(p.source) for p in found}),
                  "greeting": plugin.greet("world")}))
"""


@pytest.fixture(scope="module")
def plugin_site(tmp_path_factory):
    site = tmp_path_factory.mktemp("site")
    (site / "qtp").mkdir()
    (site / "qtp" / "__init__.py").write_text("")
    (site / "qtp" / "hello.py").write_text(HELLO)
    info = site / "quarlo_test_plugins-3.1.4.dist-info"
    info.mkdir()
    (info / "METADATA").write_text(METADATA)
    (info / "entry_points.txt").write_text(ENTRY_POINTS)
    (info / "RECORD").write_text("")
    return site


def test_entry_points_of_an_installed_distribution(plugin_site):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(plugin_site)] + sys.path)
    result = subprocess.run([sys.executable, "-c", PROBE], check=True, capture_output=True, text=True, env=env)
    import json

    data = json.loads(result.stdout.strip().splitlines()[-1])
    assert data["names"] == ["hello_plugin"]
    assert data["versions"] == ["0.0.0"] and data["sources"] == ["entry_point"]
    assert data["greeting"] == "hello world"
    assert "Entry point 'no_colon' has invalid format 'qtp.hello.HelloPlugin'" in result.stderr
