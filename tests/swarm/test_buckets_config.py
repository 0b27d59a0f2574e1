import asyncio
import logging

import pytest

from quarlo.swarm import config, tenancy
from quarlo.swarm.buckets import open_bucket, read_bucket
from quarlo.swarm.types.enums import CollaborationStrategyType, ConsensusStrategyType, DistributionStrategyType
from quarlo.swarm.types.errors import SwarmCapacityError, SwarmError
from quarlo.swarm.types.models import SwarmConfig
from quarlo.runtime.knowledge import tenancy as knowledge_tenancy


def test_tenancy_is_the_knowledge_layers():
    assert tenancy.__all__ == ["DEFAULT_TENANT", "resolve_tenant", "scoped_key"]
    assert tenancy.resolve_tenant is knowledge_tenancy.resolve_tenant and tenancy.DEFAULT_TENANT == "__default__"


def test_open_bucket_cap_and_default_namespace():
    calls = []

    def factory():
        calls.append(1)
        return {}

    buckets = {}
    a = open_bucket(buckets, "a", factory, max_namespaces=2, resource="session")
    assert open_bucket(buckets, "a", factory, max_namespaces=2) is a and len(calls) == 1
    open_bucket(buckets, "b", factory, max_namespaces=2)
    open_bucket(buckets, None, factory, max_namespaces=2)  # the default namespace is never counted
    with pytest.raises(SwarmCapacityError) as err:
        open_bucket(buckets, "c", factory, max_namespaces=2, resource="session")
    assert err.value.details == {"resource": "session namespace", "limit": 2}
    assert list(buckets) == ["a", "b", "__default__"] and len(calls) == 3
    del buckets["b"]
    open_bucket(buckets, "c", factory, max_namespaces=2)
    assert list(buckets) == ["a", "__default__", "c"]


@pytest.mark.parametrize("limit, admitted", [(None, True), (0, True), (-1, False), (1, True)])
def test_cap_values(limit, admitted):
    buckets = {"__default__": {}}
    if admitted:
        open_bucket(buckets, "", dict, max_namespaces=limit)
        assert "" in buckets
    else:
        with pytest.raises(SwarmCapacityError):
            open_bucket(buckets, "", dict, max_namespaces=limit)


def test_read_bucket_and_tenant_errors():
    buckets, empty = {}, {}
    assert read_bucket(buckets, "x", empty) is empty and buckets == {}
    for fn in (lambda: open_bucket(buckets, "__default__", dict), lambda: read_bucket(buckets, "__default__", {})):
        with pytest.raises(ValueError, match="reserved for the implicit default namespace"):
            fn()
    with pytest.raises(TypeError, match="tenant must be a string or None, got int"):
        open_bucket(buckets, 5, dict)
    assert buckets == {}

    def failing():
        raise RuntimeError("no bucket")

    with pytest.raises(RuntimeError):
        open_bucket(buckets, "t", failing)
    assert buckets == {}


async def test_many_concurrent_openers_never_pass_the_cap():
    buckets = {}
    admitted, refused = [], []

    async def opener(i):
        await asyncio.sleep(0)
        try:
            open_bucket(buckets, f"t{i % 40}", dict, max_namespaces=25, resource="conflict")
            admitted.append(i)
        except SwarmCapacityError:
            refused.append(i)

    await asyncio.gather(*(opener(i) for i in range(400)))
    assert len(buckets) == 25 and len(admitted) + len(refused) == 400


# ---- configuration coercion -----------------------------------------------------------------------

@pytest.mark.parametrize("field, raw, expected", [
    ("enabled", "false", True), ("enabled", 0, False), ("enabled", [], False), ("enabled", "x", True),
    ("default_collaboration_strategy", "hub_and_spoke", CollaborationStrategyType.HUB_AND_SPOKE),
    ("default_collaboration_strategy", CollaborationStrategyType.SWARM, CollaborationStrategyType.SWARM),
    ("default_distribution_strategy", "round_robin", DistributionStrategyType.ROUND_ROBIN),
    ("default_consensus_strategy", "weighted_vote", ConsensusStrategyType.WEIGHTED_VOTE),
    ("max_sessions", "10", 10), ("max_sessions", " -1_000 ", -1000), ("max_sessions", True, 1),
    ("max_proposals", 7.9, 7), ("max_proposals", -2.9, -2), ("max_organizations", 0, 0),
    ("session_timeout", 30, 30.0), ("session_timeout", "1e2", 100.0), ("session_timeout", " inf ", float("inf")),
    ("session_timeout", False, 0.0), ("metadata", {"a": 1}, {"a": 1}), ("metadata", [("k", 2)], {"k": 2}),
    ("metadata", "", {}),
])
def test_coerce_good_values(field, raw, expected):
    value = getattr(config.coerce({field: raw}), field)
    assert value == expected and type(value) is type(expected)


@pytest.mark.parametrize("field, raw", [
    ("default_collaboration_strategy", "PEER_TO_PEER"), ("default_distribution_strategy", None),
    ("default_consensus_strategy", 1), ("max_sessions", None), ("max_proposals", "7.9"), ("max_proposals", ""),
    ("max_audit_entries", float("nan")), ("max_conflicts", [1]), ("session_timeout", "soon"),
    ("session_timeout", None), ("metadata", 5), ("metadata", True), ("metadata", "ab"), ("metadata", [1, 2]),
    ("max_namespaces", b"12"),
])
def test_coerce_bad_values(field, raw):
    with pytest.raises(SwarmError) as err:
        config.coerce({field: raw})
    e = err.value
    assert e.code == "SWARM_CONFIG_INVALID" and e.details == {"field": field, "value": repr(raw)}
    assert e.message.startswith(f"swarm config field {field!r} has an unusable value {raw!r}: ")
    assert isinstance(e.__cause__, (ValueError, TypeError))


def test_coerce_shapes():
    default = config.coerce(None)
    assert default == SwarmConfig() and config.coerce({}) == SwarmConfig()
    given = SwarmConfig(max_sessions=3)
    assert config.coerce(given) is given
    assert config.coerce({"unknown": 1}) == SwarmConfig()
    mixed = config.coerce({"max_sessions": "10", "session_timeout": 30, "default_consensus_strategy": "weighted_vote"})
    assert (mixed.max_sessions, mixed.session_timeout, mixed.default_consensus_strategy) == (
        10, 30.0, ConsensusStrategyType.WEIGHTED_VOTE)
    with pytest.raises(SwarmError) as err:
        config.coerce({"max_sessions": "x", "max_proposals": "y"})
    assert err.value.details["field"] == "max_sessions"
    assert list(config._PARSERS) == [f for f in SwarmConfig.__match_args__]
    assert config._known_field_names() == set(SwarmConfig.__match_args__)


def test_unhonoured_notes(caplog):
    assert config.unhonoured_notes(None) == config.unhonoured_notes({}) == config.unhonoured_notes(SwarmConfig()) == []
    notes = config.unhonoured_notes({"zeta": 1, "alpha": 2, "enabled": False})
    assert notes[:2] == ["swarm config key 'alpha' is not part of SwarmConfig and was dropped",
                         "swarm config key 'zeta' is not part of SwarmConfig and was dropped"]
    assert notes[2].startswith("swarm config field 'enabled' was set but nothing reads it. There is no disabled")
    assert config.unhonoured_notes({"enabled": 1, "metadata": {}}) == []
    assert config.unhonoured_notes({"enabled": "true"})[0].startswith("swarm config field 'enabled'")
    (meta,) = config.unhonoured_notes(SwarmConfig(metadata={"a": 1}))
    assert "\u2014 attach per-call metadata" in meta
    with caplog.at_level(logging.WARNING, logger="quarlo.swarm.config"):
        config.warn_unhonoured({"100%": 1})
        config.warn_unhonoured({"100%": 1})
    records = [r for r in caplog.records if r.name == "quarlo.swarm.config"]
    assert [r.getMessage() for r in records] == ["swarm config key '100%' is not part of SwarmConfig and was dropped"] * 2
