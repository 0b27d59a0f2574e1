"""Swarm model: quarlo's configuration coercion and tenant buckets against the same steps in plain Python,
in one run.

Coercion: a 30-key `swarm` section (the fourteen SwarmConfig fields given as texts, reals and members, plus
sixteen keys nothing reads) coerced 10,000 times with `coerce`: every known key through its field's parser
(truth value, enumeration by value, int(), float(), dict()), unknown keys skipped, then the SwarmConfig built.

Buckets: 1,000 namespaces opened with `open_bucket` under a cap of 2,000 (a new map made per namespace), then
every namespace opened again and read with `read_bucket` ten times, and 1,000 reads of namespaces that have
no bucket.

Peer: the same steps in plain Python written the usual way: a dataclass SwarmConfig, a dict of parser
functions, the enumerations as str-valued enum.Enum classes, resolve_tenant and the two bucket functions as
small Python functions. Both give the same records and the same buckets (checked before timing). Figures are
the best of interleaved rounds. Goal: quarlo at most 0.5x the peer's time.
"""
import enum
import time
from dataclasses import dataclass, field, fields
from typing import Any, Optional

from quarlo.swarm.buckets import open_bucket, read_bucket
from quarlo.swarm.config import coerce

COERCIONS = 10_000
NAMESPACES = 1_000
ROUNDS = 5


class Collab(str, enum.Enum):
    PEER_TO_PEER = "peer_to_peer"
    HUB_AND_SPOKE = "hub_and_spoke"
    SWARM = "swarm"


class Dist(str, enum.Enum):
    CAPABILITY = "capability"
    ROUND_ROBIN = "round_robin"


class Cons(str, enum.Enum):
    MAJORITY_VOTE = "majority_vote"
    WEIGHTED_VOTE = "weighted_vote"


@dataclass
class PConfig:
    enabled: bool = True
    default_collaboration_strategy: Collab = Collab.PEER_TO_PEER
    default_distribution_strategy: Dist = Dist.CAPABILITY
    default_consensus_strategy: Cons = Cons.MAJORITY_VOTE
    max_organizations: Optional[int] = None
    max_sessions: Optional[int] = None
    session_timeout: Optional[float] = None
    max_audit_entries: Optional[int] = None
    max_proposals: Optional[int] = None
    max_conflicts: Optional[int] = None
    max_status_entries: Optional[int] = None
    max_pending_requests: Optional[int] = None
    max_namespaces: Optional[int] = None
    metadata: dict = field(default_factory=dict)


class PError(Exception):
    pass


def p_int(v):
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, (int, float, str)):
        return int(v)
    raise TypeError(f"expected an integer, got {type(v).__name__}")


def p_float(v):
    if isinstance(v, (int, float, str)):
        return float(v)
    raise TypeError(f"expected a real number, got {type(v).__name__}")


PARSERS = {"enabled": bool, "default_collaboration_strategy": Collab, "default_distribution_strategy": Dist,
           "default_consensus_strategy": Cons, "max_organizations": p_int, "max_sessions": p_int,
           "session_timeout": p_float, "max_audit_entries": p_int, "max_proposals": p_int, "max_conflicts": p_int,
           "max_status_entries": p_int, "max_pending_requests": p_int, "max_namespaces": p_int, "metadata": dict}


def p_coerce(config):
    if isinstance(config, PConfig):
        return config
    if not config:
        return PConfig()
    values = {}
    for key, raw in config.items():
        parser = PARSERS.get(key)
        if parser is None:
            continue
        try:
            values[key] = parser(raw)
        except (TypeError, ValueError) as exc:
            raise PError(f"swarm config field {key!r} has an unusable value {raw!r}: {exc}") from exc
    return PConfig(**values)


def p_resolve(tenant):
    if tenant is None:
        return "__default__"
    if not isinstance(tenant, str):
        raise TypeError(f"tenant must be a string or None, got {type(tenant).__name__}")
    if tenant == "__default__":
        raise ValueError("reserved")
    return tenant


def p_open(buckets, tenant, factory, *, max_namespaces=None, resource="namespace"):
    ns = p_resolve(tenant)
    bucket = buckets.get(ns)
    if bucket is not None:
        return bucket
    if max_namespaces and ns != "__default__":
        if sum(1 for k in buckets if k != "__default__") >= max_namespaces:
            raise PError(f"swarm {resource} namespace limit reached ({max_namespaces})")
    bucket = buckets[ns] = factory()
    return bucket


def p_read(buckets, tenant, empty):
    return buckets.get(p_resolve(tenant), empty)


SECTION = {"enabled": 1, "default_collaboration_strategy": "hub_and_spoke", "default_distribution_strategy": "round_robin",
           "default_consensus_strategy": "weighted_vote", "max_organizations": "100", "max_sessions": 50,
           "session_timeout": "30.5", "max_audit_entries": 1000.0, "max_proposals": " 20 ", "max_conflicts": 10,
           "max_status_entries": "500", "max_pending_requests": 64, "max_namespaces": "1_000",
           "metadata": {"team": "core"}}
SECTION.update({f"unused_{i}": i for i in range(16)})


def run_coerce(fn):
    for _ in range(COERCIONS):
        fn(SECTION)


def run_buckets(opener, reader):
    buckets = {}
    names = [f"tenant-{i}" for i in range(NAMESPACES)]
    for name in names:
        opener(buckets, name, dict, max_namespaces=2 * NAMESPACES, resource="session")
    empty = {}
    for _ in range(10):
        for name in names:
            opener(buckets, name, dict, max_namespaces=2 * NAMESPACES)
            reader(buckets, name, empty)
    for i in range(NAMESPACES):
        reader(buckets, f"missing-{i}", empty)
    return buckets


def main():
    ours, peer = coerce(SECTION), p_coerce(SECTION)
    for f in fields(PConfig):
        assert getattr(ours, f.name) == getattr(peer, f.name), f.name
    assert list(run_buckets(open_bucket, read_bucket)) == list(run_buckets(p_open, p_read))
    cases = {"coerce": (lambda: run_coerce(coerce), lambda: run_coerce(p_coerce)),
             "buckets": (lambda: run_buckets(open_bucket, read_bucket), lambda: run_buckets(p_open, p_read))}
    print(f"swarm model: {COERCIONS} coercions of a 30-key section; {NAMESPACES} namespaces opened and read, "
          f"best of {ROUNDS} interleaved rounds")
    total_q = total_p = 0.0
    for name, (q, p) in cases.items():
        tq, tp = [], []
        for _ in range(ROUNDS):
            t0 = time.perf_counter()
            q()
            tq.append(time.perf_counter() - t0)
            t0 = time.perf_counter()
            p()
            tp.append(time.perf_counter() - t0)
        bq, bp = min(tq), min(tp)
        total_q += bq
        total_p += bp
        print(f"  {name:8s} quarlo {bq * 1000:8.1f} ms   plain Python {bp * 1000:8.1f} ms   ratio {bq / bp:.3f}")
    print(f"  ratio quarlo / plain Python, both: {total_q / total_p:.3f} (goal <= 0.5)")


if __name__ == "__main__":
    main()
