import pytest

from quarlo.plugins import CircularDependencyError, DependencyGraph, PluginError, PluginManifest

NORMAL, CRITICAL, HIGH, LOW = 50, 0, 10, 90


def manifest(name, version="1.0.0", priority=NORMAL, **deps):
    return PluginManifest(name=name, version=version, priority=priority, dependencies=dict(deps),
                          entry_point=f"{name}:Plugin", author="a", description="d", min_version="1.0.0",
                          capabilities=["tool"], permissions={})


def graph(*manifests):
    g = DependencyGraph()
    for m in manifests:
        g.add_plugin(m)
    return g


def test_empty_graph():
    g = DependencyGraph()
    result = g.validate()
    assert (result.is_valid, result.errors) == (True, [])
    assert g.detect_cycles() is None and g.topological_sort() == []


@pytest.mark.parametrize(
    "manifests, order",
    [
        # a plugin of the lowest number still waits for its dependency
        ([manifest("alpha"), manifest("beta", priority=CRITICAL, alpha="*"), manifest("gamma", priority=HIGH)],
         ["gamma", "alpha", "beta"]),
        # one released late overtakes one that waited longer
        ([manifest("xray"), manifest("yankee", priority=LOW), manifest("zulu", priority=CRITICAL, xray="*")],
         ["xray", "zulu", "yankee"]),
        # equal priorities keep registration order, not the alphabet
        ([manifest("zeta"), manifest("alpha"), manifest("kappa")], ["zeta", "alpha", "kappa"]),
        # dependencies on unregistered names add no edge
        ([manifest("late", priority=LOW), manifest("solo", ghost="*")], ["solo", "late"]),
    ],
)
def test_load_order(manifests, order):
    assert graph(*manifests).topological_sort() == order


def test_a_name_registered_again_replaces_in_place():
    first = manifest("alpha", priority=LOW)
    second = manifest("alpha", version="2.0.0")
    g = graph(first, manifest("beta"), second)
    assert g.topological_sort() == ["alpha", "beta"]
    assert g._plugins["alpha"] is second


def test_validate_reports_every_problem_in_order():
    g = graph(manifest("alpha", version="1.4.0"), manifest("beta", alpha=">=2.0.0", gamma="*"))
    result = g.validate()
    assert result.is_valid is False
    assert result.errors == [
        "Plugin 'beta' requires 'alpha' >=2.0.0, but found 1.4.0",
        "Plugin 'beta' requires missing 'gamma'",
    ]
    assert g.topological_sort() == ["alpha", "beta"]


def test_a_malformed_constraint_is_reported_against_its_plugin():
    g = graph(manifest("alpha"), manifest("beta", alpha=">=abc"), manifest("gamma", alpha="<0.5.0"))
    errors = g.validate().errors
    assert len(errors) == 2
    assert errors[0].startswith("Plugin 'beta' requires 'alpha' >=abc") and "Invalid semver: abc" in errors[0]
    assert errors[1] == "Plugin 'gamma' requires 'alpha' <0.5.0, but found 1.0.0"


def test_cycles():
    g = graph(manifest("delta", alpha="*"), manifest("alpha", bravo="*"), manifest("bravo", alpha="*"))
    assert g.detect_cycles() == ["alpha", "bravo", "alpha"]
    with pytest.raises(CircularDependencyError) as info:
        g.topological_sort()
    e = info.value
    assert isinstance(e, PluginError)
    assert (str(e), e.code, e.details) == (
        "Circular dependency: alpha -> bravo -> alpha", "CIRCULAR_DEPENDENCY", {"cycle": ["alpha", "bravo", "alpha"]})
    # the graph is unchanged and usable again
    assert g.detect_cycles() == ["alpha", "bravo", "alpha"]

    solo = graph(manifest("solo", solo=">=1.0.0"))
    assert solo.detect_cycles() == ["solo", "solo"]
    assert solo.validate().is_valid
    with pytest.raises(CircularDependencyError, match="^Circular dependency: solo -> solo$"):
        solo.topological_sort()

    two = graph(manifest("aaa", bbb="*"), manifest("bbb", aaa="*"), manifest("ccc", ddd="*"), manifest("ddd", ccc="*"))
    assert two.detect_cycles() == ["aaa", "bbb", "aaa"]


def test_a_long_chain_orders_without_deep_recursion():
    n = 20000
    g = graph(*[manifest(f"plg{i}", **({f"plg{i - 1}": "*"} if i else {})) for i in reversed(range(n))])
    order = g.topological_sort()
    assert order[0] == "plg0" and order[-1] == f"plg{n - 1}"
