import tomllib

import pytest

from quarlo.errors.base import ValidationError
from quarlo.plugins.errors import PluginManifestError
from quarlo.plugins.manifest import PluginManifest
from quarlo.plugins.parser import parse_manifest_dict, parse_pyproject_manifest, parse_yaml_manifest

YAML_OK = """\
# a manifest
name: my_plugin
version: 1.2.3
entry_point: "my_pkg.plugin:MyPlugin"
author: Ann
description: Does things
min_version: 1.0.0
capabilities: [tool, agent]
dependencies:
  beta: ">=1.0.0"
  alpha: "*"
permissions:
  network: true
  network_hosts: [api.example.com]
"""

TOML_TABLE = """\
name = "my_plugin"
version = "1.2.3"
entry_point = "my_pkg.plugin:MyPlugin"
author = "Ann"
description = "Does things"
min_version = "1.0.0"
capabilities = ["tool"]
priority = 10
[tool.quarlo.plugin.permissions]
filesystem = "read"
"""


def write(tmp_path, name, text):
    p = tmp_path / name
    p.write_bytes(text.encode() if isinstance(text, str) else text)
    return str(p)


def code_of(fn, path):
    with pytest.raises(PluginManifestError) as info:
        fn(path)
    return info.value


def test_yaml_manifest(tmp_path):
    m = parse_yaml_manifest(write(tmp_path, "plugin.yaml", YAML_OK))
    assert isinstance(m, PluginManifest)
    assert m.name == "my_plugin" and m.capabilities == ["tool", "agent"]
    assert list(m.dependencies) == ["beta", "alpha"]
    assert m.permissions.network is True and m.permissions.network_hosts == ["api.example.com"]


@pytest.mark.parametrize(
    "text, code",
    [
        ("", "MANIFEST_INVALID_FORMAT"),
        ("# only a comment\n", "MANIFEST_INVALID_FORMAT"),
        ("- a\n- b\n", "MANIFEST_INVALID_FORMAT"),
        ("just text\n", "MANIFEST_INVALID_FORMAT"),
        ("name: [unclosed\n", "MANIFEST_MALFORMED_YAML"),
        ("name: x\n", "MANIFEST_VALIDATION_ERROR"),
        ("x: !!python/object/apply:os.system [echo hi]\n", "MANIFEST_MALFORMED_YAML"),
        ("key: 'open\n", "MANIFEST_MALFORMED_YAML"),
        ('name: x\nkey: &a "open \\" still\n\n', "MANIFEST_MALFORMED_YAML"),
        ("name: 'x'\nkey: 'it''s\n", "MANIFEST_MALFORMED_YAML"),
        ("name: 'it''s'\nkey: 'a' # 'b\n", "MANIFEST_VALIDATION_ERROR"),
    ],
)
def test_yaml_failures(tmp_path, text, code):
    path = write(tmp_path, "plugin.yaml", text)
    e = code_of(parse_yaml_manifest, path)
    assert e.code == code
    if code == "MANIFEST_INVALID_FORMAT":
        assert e.message == f"Manifest file {path} must contain a YAML mapping"
        assert e.__cause__ is None and e.details == {}
    elif code == "MANIFEST_MALFORMED_YAML":
        assert e.message.startswith(f"Malformed YAML in {path}: ") and e.__cause__ is not None
        assert e.message == f"Malformed YAML in {path}: {e.__cause__}"
    else:
        assert isinstance(e.__cause__, ValidationError)
        assert list(e.details) == ["errors"] and e.details["errors"] == e.__cause__.errors
        assert e.message == f"Manifest validation failed: {e.__cause__}"


def test_yaml_files_missing_a_directory_or_not_utf8(tmp_path):
    e = code_of(parse_yaml_manifest, "no/such/plugin.yaml")
    assert (e.code, e.message, e.details, e.__cause__) == (
        "MANIFEST_FILE_NOT_FOUND", "Manifest file not found: no/such/plugin.yaml", {}, None)
    with pytest.raises(IsADirectoryError):
        parse_yaml_manifest(str(tmp_path))
    with pytest.raises(UnicodeDecodeError):
        parse_yaml_manifest(write(tmp_path, "bad.yaml", b"name: \xff\xfe\n"))


@pytest.mark.parametrize("parse", [parse_yaml_manifest, parse_pyproject_manifest])
@pytest.mark.parametrize("path, kind", [(2 ** 64, "int"), (1, "int"), (None, "NoneType"), (1.5, "float")])
def test_a_path_that_is_no_path_is_refused(parse, path, kind):
    with pytest.raises(TypeError, match="expected str, bytes or os.PathLike object, not " + kind):
        parse(path)


def test_oversized_files_and_alias_bombs_are_refused(tmp_path):
    big = write(tmp_path, "big.yaml", "name: x\n" + "#" * (1 << 20) + "\n")
    e = code_of(parse_yaml_manifest, big)
    assert e.code == "MANIFEST_TOO_LARGE" and big in e.message
    bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n" + "".join(
        f"{chr(98 + i)}: &{chr(98 + i)} [*{chr(97 + i)}, *{chr(97 + i)}, *{chr(97 + i)}, *{chr(97 + i)}, "
        f"*{chr(97 + i)}, *{chr(97 + i)}, *{chr(97 + i)}, *{chr(97 + i)}, *{chr(97 + i)}, *{chr(97 + i)}]\n"
        for i in range(9))
    assert code_of(parse_yaml_manifest, write(tmp_path, "bomb.yaml", bomb)).code == "MANIFEST_MALFORMED_YAML"


def test_pyproject(tmp_path):
    path = write(tmp_path, "pyproject.toml", '[project]\nname = "x"\n[tool.quarlo.plugin]\n' + TOML_TABLE)
    m = parse_pyproject_manifest(path)
    assert m.name == "my_plugin" and m.priority == 10 and m.permissions.filesystem == "read"


@pytest.mark.parametrize(
    "text, code",
    [
        ('[project]\nname = "x"\n', "PYPROJECT_NO_PLUGIN_SECTION"),
        ("[tool.quarlo]\nother = 1\n", "PYPROJECT_NO_PLUGIN_SECTION"),
        ("[tool.quarlo.plugin]\n", "PYPROJECT_NO_PLUGIN_SECTION"),
        ("[tool.quarlo]\nplugin = false\n", "PYPROJECT_NO_PLUGIN_SECTION"),
        ("[tool\nbroken", "PYPROJECT_MALFORMED_TOML"),
        ('[tool.quarlo.plugin]\nname = "x"\n', "MANIFEST_VALIDATION_ERROR"),
    ],
)
def test_pyproject_failures(tmp_path, text, code):
    path = write(tmp_path, "pyproject.toml", text)
    e = code_of(parse_pyproject_manifest, path)
    assert e.code == code
    if code == "PYPROJECT_NO_PLUGIN_SECTION":
        assert e.message == f"No [tool.quarlo.plugin] section in {path}"
    if code == "PYPROJECT_MALFORMED_TOML":
        assert isinstance(e.__cause__, tomllib.TOMLDecodeError)
        assert e.message == f"Malformed TOML in {path}: {e.__cause__}"
    e = code_of(parse_pyproject_manifest, "missing/pyproject.toml")
    assert (e.code, e.message) == ("PYPROJECT_NOT_FOUND", "pyproject.toml not found: missing/pyproject.toml")


def test_parse_manifest_dict_leaves_its_input_alone():
    data = {"name": "my_plugin", "version": "1.0.0", "entry_point": "a:B", "author": "a", "description": "d",
            "min_version": "1.0.0", "capabilities": ["tool"], "permissions": {}, "extra": 1}
    before = repr(data)
    assert parse_manifest_dict(data).name == "my_plugin"
    assert repr(data) == before
