from quarlo.plugins.lifecycle import PluginHealthTracker, PluginState
from quarlo.plugins.manifest import PluginManifest
from quarlo.plugins.orchestrator import PluginOrchestrator, PluginStatus
from quarlo.plugins.permission import PermissionPolicy
from quarlo.plugins.registration import RegistrationStore

S = PluginState


def manifest(name, version="1.0.0", priority=50, min_version="1.0.0", max_version=None, **deps):
    return PluginManifest(name=name, version=version, priority=priority, dependencies=dict(deps),
                          entry_point=f"{name}:Plugin", author="a", description="d", min_version=min_version,
                          max_version=max_version, capabilities=["tool"], permissions={})


def orch(*manifests):
    o = PluginOrchestrator("2.0.0")
    for m in manifests:
        o.register_manifest(m)
    return o


def states(o):
    return {s.name: s.state for s in o.all_status()}


def test_accessors_and_a_first_registration():
    o = orch()
    assert o.compute_load_order() == [] and isinstance(o.store, RegistrationStore) and o.store is o.store
    assert isinstance(o.health, PluginHealthTracker) and isinstance(o._policy, PermissionPolicy)
    o.register_manifest(manifest("alpha", "1.2.3"))
    assert o.get_status("alpha") == PluginStatus("alpha", S.DISCOVERED, "1.2.3", None)
    assert o.list_manifests() == ["alpha"] and o.get_status("nope") is None


def test_a_rejected_manifest_and_its_second_chance():
    o = orch(manifest("alpha", min_version="3.0.0", max_version="1.5.0"), manifest("beta"))
    assert o.compute_load_order() == ["beta"]
    st = o.get_status("alpha")
    assert (st.state, st.version) == (S.REJECTED, "")
    assert st.error == (
        "min_version 3.0.0 is higher than engine version 2.0.0; max_version 1.5.0 is lower than engine version 2.0.0"
    )
    assert o.compute_load_order() == ["beta"] and states(o)["beta"] is S.DEPS_CHECKED
    o.register_manifest(manifest("alpha"))
    assert o.list_manifests() == ["beta", "alpha"]
    assert o.compute_load_order() == ["beta", "alpha"]
    assert o.get_status("alpha").state is S.DEPS_CHECKED and o.get_status("alpha").error.startswith("min_version")
    assert [s.name for s in o.all_status()] == ["alpha", "beta"]


def test_dependency_errors_block_the_first_named_plugin_in_registration_order():
    o = orch(manifest("payments", "1.0.0"), manifest("billing", payments=">=2.0.0"))
    assert o.compute_load_order() == ["billing"]
    assert o.get_status("payments").state is S.BLOCKED and "requires 'payments'" in o.get_status("payments").error
    chain = orch(manifest("aaa", bbb=">=1.0.0"), manifest("bbb", zzz=">=1.0.0"))
    assert chain.compute_load_order() == ["aaa"]
    assert chain.get_status("bbb").error == "Plugin 'bbb' requires missing 'zzz'"


def test_cycles_are_blocked_and_the_rest_is_ordered():
    o = orch(manifest("aaa", bbb=">=1.0.0"), manifest("bbb", aaa=">=1.0.0"), manifest("ccc"))
    assert o.compute_load_order() == ["ccc"]
    assert o.get_status("aaa").error == "circular dependency" and o.get_status("bbb").state is S.BLOCKED
    selfish = orch(manifest("selfish", selfish=">=1.0.0"))
    assert selfish.compute_load_order() == [] and selfish.get_status("selfish").error == "circular dependency"
    two = orch(manifest("aaa", bbb=">=1.0.0"), manifest("bbb", aaa=">=1.0.0"),
               manifest("ccc", ddd=">=1.0.0"), manifest("ddd", ccc=">=1.0.0"), manifest("eee"))
    assert two.compute_load_order() == []
    assert states(two)["eee"] is S.VALIDATED and states(two)["ccc"] is S.VALIDATED


def test_priority_orders_independent_plugins():
    o = orch(manifest("low", priority=90), manifest("high", priority=10), manifest("mid", priority=50),
             manifest("mid2", priority=50))
    assert o.compute_load_order() == ["high", "mid", "mid2", "low"]
