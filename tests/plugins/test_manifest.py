import pytest

from quarlo.plugins.manifest import (
    CapabilityType,
    FilesystemAccess,
    PluginManifest,
    PluginPermissions,
    PluginPriority,
    ValidationError,
)


def data(**changes):
    d = {
        "name": "my_plugin",
        "version": "1.2.3",
        "entry_point": "pkg.mod:Plugin",
        "author": "Ann",
        "description": "Does things",
        "min_version": "1.0.0",
        "capabilities": ["tool"],
        "permissions": {},
    }
    d.update(changes)
    return {k: v for k, v in d.items() if v is not DROP}


DROP = object()


def refused(**changes):
    with pytest.raises(ValidationError) as info:
        PluginManifest(**data(**changes))
    return info.value


def test_the_required_fields_alone_give_every_default():
    m = PluginManifest(**data())
    assert (m.license, m.homepage, m.max_version, m.config_schema) == (None, None, None, None)
    assert (m.tags, m.optional_dependencies, m.dependencies, m.config_defaults) == ([], [], {}, {})
    assert m.priority is PluginPriority.NORMAL and m.priority == 50
    assert (m.auto_start, m.health_check_interval, m.python_requires) == (True, 60, ">=3.11")
    p = m.permissions
    assert isinstance(p, PluginPermissions)
    assert p.filesystem is FilesystemAccess.NONE and p.filesystem == "none"
    assert (p.network, p.subprocess) == (False, False)
    assert p.network_hosts == p.filesystem_paths == p.database == p.secrets == p.env == p.inter_plugin == []
    assert m.capabilities == [CapabilityType.TOOL]


def test_json_dump_has_every_field_in_order():
    d = PluginManifest(**data(priority=10, unknown_key=1)).model_dump(mode="json")
    assert list(d)[:3] == ["name", "version", "entry_point"] and len(d) == 20 and "unknown_key" not in d
    assert d["priority"] == 10 and type(d["priority"]) is int
    assert d["capabilities"] == ["tool"] and type(d["capabilities"][0]) is str
    assert d["permissions"]["filesystem"] == "none" and type(d["permissions"]["filesystem"]) is str
    assert len(d["permissions"]) == 9


@pytest.mark.parametrize(
    "changes, loc",
    [
        ({"permissions": DROP}, ("permissions",)),
        ({"capabilities": []}, ("capabilities",)),
        ({"capabilities": ["tool", "TOOL"]}, ("capabilities", 1)),
        ({"capabilities": ["nonsense"]}, ("capabilities", 0)),
        ({"priority": 51}, ("priority",)),
        ({"priority": 100}, ("priority",)),
        ({"priority": "HIGH"}, ("priority",)),
        ({"permissions": {"filesystem": "write"}}, ("permissions", "filesystem")),
        ({"permissions": {"network": "yes please"}}, ("permissions", "network")),
        ({"name": 5}, ("name",)),
        ({"health_check_interval": "soon"}, ("health_check_interval",)),
        ({"dependencies": {"alpha": 1}}, ("dependencies", "alpha")),
    ],
)
def test_the_layer_refuses_with_a_location(changes, loc):
    e = refused(**changes)
    assert isinstance(e, ValueError)
    assert [entry["loc"] for entry in e.errors] == [loc]
    assert e.title == "PluginManifest" and str(e).startswith("1 validation error for PluginManifest\n")


def test_accepted_neighbours():
    m = PluginManifest(**data(capabilities=["tool", "tool"], priority=PluginPriority.HIGH, health_check_interval=-5,
                              min_version="not a version", dependencies={"alpha": "whatever text"}))
    assert m.capabilities == ["tool", "tool"] and m.priority == 10 and m.health_check_interval == -5
    assert PluginManifest(**data(health_check_interval=" 1_0 ")).health_check_interval == 10


NAME_PATTERN = "' must be snake_case, 3-64 chars, start with lowercase letter"


@pytest.mark.parametrize(
    "name, message",
    [
        ("abc", None), ("a" * 64, None), ("trailing_", None), ("two__underscores", None), ("engines", None),
        ("core_utils", None),
        ("ab", NAME_PATTERN), ("a" * 65, NAME_PATTERN), ("1abc", NAME_PATTERN), ("_abc", NAME_PATTERN),
        ("ab-c", NAME_PATTERN), ("Abc", NAME_PATTERN), ("abc ", NAME_PATTERN), ("abc\n", NAME_PATTERN),
        ("Core", NAME_PATTERN), ("ab\ud800c", NAME_PATTERN),
        ("engine", "' is reserved"), ("core", "' is reserved"), ("system", "' is reserved"),
    ],
)
def test_names(name, message):
    if message is None:
        assert PluginManifest(**data(name=name)).name == name
    else:
        assert refused(name=name).errors[0]["msg"] == f"Plugin name '{name}{message}"


@pytest.mark.parametrize(
    "version, message",
    [
        ("1.2.3", None), ("01.002.3", None), ("1_0.0.0", None),
        ("1.2", "' must be semver MAJOR.MINOR.PATCH"), ("1.2.3.4", "' must be semver MAJOR.MINOR.PATCH"),
        ("", "' must be semver MAJOR.MINOR.PATCH"),
        ("1.2.3-beta", "' must be semver with numeric parts"), ("1.2.x", "' must be semver with numeric parts"),
        ("1..3", "' must be semver with numeric parts"), ("v1.2.3", "' must be semver with numeric parts"),
    ],
)
def test_versions(version, message):
    if message is None:
        assert PluginManifest(**data(version=version)).version == version
    else:
        assert refused(version=version).errors[0]["msg"] == f"Version '{version}{message}"


@pytest.mark.parametrize("entry, ok", [("a.b.c:Cls", True), (":", True), ("a::b", True), ("a.b.Cls", False)])
def test_entry_points(entry, ok):
    if ok:
        assert PluginManifest(**data(entry_point=entry)).entry_point == entry
    else:
        assert refused(entry_point=entry).errors[0]["msg"] == f"Entry point '{entry}' must be 'module:ClassName' format"


def test_every_refused_field_is_reported_together():
    e = refused(name="Bad", version="1.2", author=DROP)
    assert [x["loc"] for x in e.errors] == [("name",), ("version",), ("author",)]
    assert str(e).count("\n") == 3 and str(e).startswith("3 validation errors for PluginManifest")
    # a wrong type never reaches the validator
    assert refused(name=5).errors[0]["msg"] == "Input should be a valid string"


def test_instances_share_nothing_and_assignment_is_plain():
    a, b = PluginManifest(**data()), PluginManifest(**data())
    assert a == b and a.tags is not b.tags and a.permissions is not b.permissions
    a.tags.append("x")
    assert b.tags == []
    a.name = "Not Valid"  # not validated after construction
    assert a.name == "Not Valid" and a != b


def test_permissions_given_as_an_instance_and_validators_as_classmethods():
    perms = PluginPermissions(network=True, network_hosts=["api.example.com"], secrets=["token"])
    m = PluginManifest(**data(permissions=perms))
    assert m.permissions is perms and m.permissions.network is True
    assert PluginManifest.validate_name("fine_name") == "fine_name"
    with pytest.raises(ValueError, match="is reserved"):
        PluginManifest.validate_name("core")
