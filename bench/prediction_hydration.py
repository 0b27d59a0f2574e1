"""Prediction ledger read path: rebuilding 100,000 stored prediction rows through the read gates and
partitioning them by due time, quarlo against the same steps in plain Python.

The peer is what an application would write without quarlo: records as frozen dataclasses built
without their construction checks (object.__new__ and object.__setattr__, as a frozen dataclass's
own machinery does), the same read gates step by step (confidence, timestamps, labels, reason,
falsifier, the aware/naive comparability check), a row that fails any of them kept as an
unreadable placeholder with its error, then the due partition (aware and naive horizons against a
naive bound, the mixed ones turned into unreadable rows) and a stable sort by horizon. No packaged
library does this work. Rows mix good ones, rows with a bad stored value and rows whose horizon is
aware while the others are naive; outcomes (fields, errors' messages, order) are checked equal
once. Rounds alternate; figures are best and median of five, in milliseconds. Goal: quarlo at most
0.5x the peer's time.
"""
import dataclasses
import datetime as dt
import math
import random

from _peers import alternate
from quarlo.runtime.prediction import contracts as q
from quarlo.runtime.prediction.errors import PredictionError, PredictionValidationError

N = 100_000
BEFORE = dt.datetime(2026, 6, 1)


# ----- the peer: plain Python -----

@dataclasses.dataclass(frozen=True)
class PFalsifier:
    comparator: str
    expected_outcome: str
    tolerance: object
    required_source_types: tuple


@dataclasses.dataclass(frozen=True)
class PPrediction:
    id: str
    tenant: str
    question: str
    hypothesis: str
    falsifier: PFalsifier
    assumptions: tuple
    basis: tuple
    stated_confidence: object
    opens_at: dt.datetime
    horizon_at: dt.datetime
    created_at: dt.datetime
    created_by: str
    origin: object
    reference_class: object = None
    hypothesis_set: object = None
    prior_at_creation: object = None
    abandoned_reason: object = None


@dataclasses.dataclass(frozen=True)
class PUnreadable:
    prediction: PPrediction
    error: PredictionError


FIELDS = [f.name for f in dataclasses.fields(PPrediction)]
FIELD_SET = frozenset(FIELDS)


def p_confidence(name, value):
    if value is None:
        return
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise PredictionValidationError(f"{name} is a {type(value).__name__} ({value!r}), not a number")
    if isinstance(value, float) and not math.isfinite(value):
        raise PredictionValidationError(f"{name} {value!r} is not finite")
    if not 0.0 <= value <= 1.0:
        raise PredictionValidationError(f"stored {name} is {value!r}, outside [0.0, 1.0]")


def p_datetime(name, value):
    if not isinstance(value, dt.datetime):
        raise PredictionValidationError(f"stored {name} is a {type(value).__name__} ({value!r}), not a datetime")


def p_label(name, value):
    if value is None:
        return
    if not isinstance(value, str):
        raise PredictionValidationError(f"{name} is a {type(value).__name__} ({value!r}), not a string or None")
    if len(value) == 0:
        raise PredictionValidationError(f"{name} is the empty string")
    value.encode("utf-8")
    hash(value)


def p_reason(name, value):
    if value is None or (isinstance(value, str) and len(value) > 0):
        return
    raise PredictionValidationError(f"stored {name} is {value!r}")


def p_falsifier(name, value):
    if not isinstance(value, PFalsifier):
        raise PredictionValidationError(f"stored {name} is a {type(value).__name__} ({value!r}), not a Falsifier")


P_GATES = [("stated_confidence", p_confidence), ("opens_at", p_datetime), ("horizon_at", p_datetime),
           ("created_at", p_datetime), ("reference_class", p_label), ("hypothesis_set", p_label),
           ("abandoned_reason", p_reason), ("falsifier", p_falsifier)]


def p_comparable(**stamps):
    kinds = {}
    for name, value in stamps.items():
        if not isinstance(value, dt.datetime):
            raise PredictionValidationError(f"{name} is a {type(value).__name__} ({value!r}), not a datetime")
        tz = value.tzinfo
        kinds[name] = tz is not None and tz.utcoffset(value) is not None
    if len(set(kinds.values())) == 2:
        raise PredictionValidationError(
            "timezone-aware and naive datetimes cannot be compared, so no rule in 7.6 can be applied to this mix: "
            + ", ".join(f"{n} is {'aware' if a else 'naive'}" for n, a in sorted(kinds.items())))


def p_hydrate(values):
    if values.keys() != FIELD_SET:
        raise PredictionValidationError("cannot hydrate Prediction")
    record = object.__new__(PPrediction)
    for name, value in values.items():
        object.__setattr__(record, name, value)
    return record


def p_read(rows):
    out = []
    for row in rows:
        try:
            for name, gate in P_GATES:
                gate("prediction." + name, row[name])
            p_comparable(**{"prediction.opens_at": row["opens_at"], "prediction.horizon_at": row["horizon_at"],
                            "prediction.created_at": row["created_at"]})
            out.append(p_hydrate(row))
        except PredictionError as exc:
            out.append(PUnreadable(p_hydrate(row), exc))
    return out


def p_partition(rows, before):
    p_comparable(**{"the `before` this read was asked about": before})
    due, unreadable = [], []
    for row in rows:
        if isinstance(row, PUnreadable):
            unreadable.append(row)
            continue
        try:
            p_comparable(**{f"prediction {row.id!r} horizon_at": row.horizon_at,
                            "the `before` this read was asked about": before})
        except PredictionError as exc:
            unreadable.append(PUnreadable(row, exc))
            continue
        if row.horizon_at <= before:
            due.append(row)
    due.sort(key=lambda p: (p.horizon_at.utcoffset() is not None, p.horizon_at))
    return due, unreadable


# ----- quarlo -----

def q_read(rows):
    out = []
    for row in rows:
        try:
            out.append(q.rebuild_prediction(**row))
        except PredictionError as exc:
            out.append(q.UnreadablePrediction(q.hydrate_prediction(**row), exc))
    return out


# ----- data -----

def stored_rows(falsifier):
    rng = random.Random(7)
    basis = ()
    rows = []
    for i in range(N):
        horizon = BEFORE + dt.timedelta(minutes=rng.randint(-50_000, 50_000))
        created = horizon - dt.timedelta(days=2)
        roll = rng.random()
        if roll < 0.05:
            horizon = horizon.replace(tzinfo=dt.timezone.utc)  # aware among naive: unreadable in the partition
            created = created.replace(tzinfo=dt.timezone.utc)
            opens = created
        else:
            opens = created
        row = dict(id=f"p{i}", tenant="acme", question="will it?", hypothesis="it will", falsifier=falsifier,
                   assumptions=("a",), basis=basis, stated_confidence=rng.choice([None, 0.25, 0.5, 1]),
                   opens_at=opens, horizon_at=horizon, created_at=created, created_by="ann", origin="user",
                   reference_class=rng.choice([None, "weather", "sales"]), hypothesis_set=None,
                   prior_at_creation=None, abandoned_reason=rng.choice([None, None, None, "withdrawn"]))
        if 0.05 <= roll < 0.07:
            row["stated_confidence"] = 1.5
        elif 0.07 <= roll < 0.08:
            row["reference_class"] = ""
        rows.append(row)
    return rows


def outcome(read, partition):
    due, unreadable = partition
    return ([tuple(getattr(p, f) if f != "falsifier" else None for f in FIELDS) for p in due],
            [(u.prediction.id, str(u.error).split(":")[0]) for u in unreadable],
            sum(1 for r in read if type(r).__name__.endswith("Unreadable") or type(r).__name__ == "UnreadablePrediction"))


def main():
    q_rows = stored_rows(q.Falsifier("exact", "yes", None, ("monitoring",)))
    p_rows = stored_rows(PFalsifier("exact", "yes", None, ("monitoring",)))

    def run_quarlo():
        read = q_read(q_rows)
        return read, q.partition_due(read, BEFORE)

    def run_python():
        read = p_read(p_rows)
        return read, p_partition(read, BEFORE)

    qa, pa = run_quarlo(), run_python()
    assert outcome(*qa) == outcome(*pa), "outcomes differ"
    due, unreadable = qa[1]
    timed = alternate({"quarlo": run_quarlo, "python": run_python}, rounds=5)
    print(f"rows: {N:,}, due: {len(due):,}, unreadable: {len(unreadable):,}")
    for name, label in (("quarlo", "quarlo rebuild_prediction + partition_due"),
                        ("python", "plain Python peer (frozen dataclasses, same gates)")):
        best, median = timed[name]
        print(f"{label:52s} best {best * 1e3:8.1f} ms  median {median * 1e3:8.1f} ms")
    ratio = timed["quarlo"][0] / timed["python"][0]
    print(f"ratio quarlo/python (best): {ratio:.2f}x  (goal <= 0.5x)")


if __name__ == "__main__":
    main()
