"""Calibration and audit reports over 100,000 prediction views: quarlo's `build_calibration` and
`build_audit` against the same steps in plain Python, as an application would write them without
quarlo (partition, band filing by the edge rule, per-bucket counts, reference classes against the
floor, math.fsum means of the signed errors, the hypothesis-set rate, the audit lists). The peer
returns plain tuples; every figure is checked equal once. Rounds alternate; best and median of
five. Goal: quarlo at most 0.2x the peer's time.
"""
import datetime as dt
import math
import random

from _peers import alternate
from quarlo.runtime.prediction import (
    BasisRef, CalibrationBasis, EvidenceGrade, Falsifier, Prediction, PredictionErrorKind, PredictionStatus,
    PredictionView, UnreadablePrediction, Verdict)
from quarlo.runtime.prediction import reporting
from quarlo.runtime.prediction.errors import PredictionValidationError

N = 100_000
T = dt.datetime(2026, 5, 1, 12)
FALS = Falsifier("numeric", "1", 0.5, ("m",))
S = PredictionStatus
V = Verdict
INS = "insufficient_data"


def rows(seed=5):
    rng = random.Random(seed)
    out = []
    for i in range(N):
        status = rng.choice([S.SETTLED, S.SETTLED, S.SETTLED, S.PENDING, S.OVERDUE, S.ABANDONED])
        verdict = rng.choice(list(V)) if status is S.SETTLED else V.UNKNOWN
        conf = None if rng.random() < 0.1 else rng.random()
        p = Prediction(f"p{i}", "t", "q", "h", FALS, (), (BasisRef("d", "1"),), conf, T, T + dt.timedelta(1), T,
                       "ann", "user", reference_class=f"rc{rng.randrange(40)}" if rng.random() > 0.2 else None,
                       hypothesis_set=f"hs{rng.randrange(3000)}" if rng.random() > 0.5 else None,
                       abandoned_reason="x" if status is S.ABANDONED else None)
        error = rng.uniform(-5, 5) if rng.random() < 0.3 else None
        evidence = rng.randrange(4)
        view = PredictionView(p, status, verdict, error, PredictionErrorKind.UNKNOWN, None, CalibrationBasis.NO_MAP,
                              None, evidence, EvidenceGrade.CONFIRMED, rng.random() < 0.05,
                              evidence if rng.random() < 0.2 else 0,
                              settled_at=T + dt.timedelta(hours=1) if status is S.SETTLED else None)
        out.append(view if rng.random() > 0.01 else UnreadablePrediction(prediction=p,
                                                                          error=PredictionValidationError("bad")))
    return out


# ----- the peer: plain Python -----

def p_partition(views):
    readable, unreadable = [], []
    for row in views:
        if isinstance(row, PredictionView):
            readable.append(row)
        elif isinstance(row, UnreadablePrediction):
            unreadable.append(row)
        else:
            raise PredictionValidationError(f"a report row is a {type(row).__name__}")
    return readable, unreadable


def p_band(c, bands):
    for i in range(bands):
        if c < (i + 1) / bands:
            return i
    return bands - 1


def p_bucket(members, lower, upper, floor):
    settled = [v for v in members if v.status is S.SETTLED]
    counts = {v: 0 for v in V}
    for v in settled:
        counts[v.verdict] += 1
    scoring = [v for v in settled if v.verdict is V.CORRECT or v.verdict is V.INCORRECT]
    classes = len({v.prediction.reference_class for v in scoring})
    decided = counts[V.CORRECT] + counts[V.INCORRECT]
    rate = INS if classes < floor else counts[V.CORRECT] / decided
    errors = [v.error for v in members if v.error is not None]
    mean = math.fsum(e / len(errors) for e in errors) if errors else None
    return (lower, upper, len(members), len(settled), sum(1 for v in members if v.status is S.ABANDONED),
            counts[V.CORRECT], counts[V.PARTIAL], counts[V.INCORRECT], counts[V.UNKNOWN], rate, mean, len(errors),
            classes)


def p_set_level(readable, unreadable, floor):
    members = {}
    for v in readable:
        h = v.prediction.hypothesis_set
        if h is not None:
            members.setdefault(h, []).append(v)
    blocked = {u.prediction.hypothesis_set for u in unreadable}
    scored = hits = 0
    for h, views in members.items():
        if h in blocked or any(v.status not in (S.SETTLED, S.ABANDONED) for v in views):
            continue
        settled = [v for v in views if v.status is S.SETTLED]
        if not settled:
            continue
        if any(v.verdict is V.CORRECT for v in settled):
            scored += 1
            hits += 1
        elif all(v.verdict is V.INCORRECT for v in settled):
            scored += 1
    return (INS if scored < floor else hits / scored), len(members), scored


def p_calibration(views, min_n, bands=10):
    readable, unreadable = p_partition(views)
    strata = [[] for _ in range(bands)]
    unstated = []
    for v in readable:
        c = v.prediction.stated_confidence
        (unstated if c is None else strata[p_band(c, bands)]).append(v)
    buckets = [p_bucket(strata[i], i / bands, (i + 1) / bands, min_n) for i in range(bands)]
    buckets.append(p_bucket(unstated, None, None, min_n))
    settled = [v for v in readable if v.status is S.SETTLED]
    abandoned = sum(1 for v in readable if v.status is S.ABANDONED)
    counts = {v: 0 for v in V}
    for v in settled:
        counts[v.verdict] += 1
    decided = counts[V.CORRECT] + counts[V.INCORRECT]
    below = [b for b in buckets if b[9] == INS]
    n = len(readable)
    return (tuple(buckets), n, len(unreadable), len(settled), abandoned, counts[V.CORRECT], counts[V.PARTIAL],
            counts[V.INCORRECT], counts[V.UNKNOWN], len(settled) / n if n else 0.0, abandoned / n if n else 0.0,
            len({v.prediction.reference_class for v in readable}), len(below), sum(b[3] for b in below),
            max(counts[V.CORRECT], counts[V.INCORRECT]) / decided if decided else 0.0,
            *p_set_level(readable, unreadable, min_n), min_n)


def p_audit(views):
    readable, unreadable = p_partition(views)
    return (tuple(v.prediction.id for v in readable if v.status is S.OVERDUE),
            tuple(v.prediction.id for v in readable if v.self_observed),
            tuple(v.prediction.id for v in readable if v.evidence_count > 0
                  and v.unusable_evidence_count == v.evidence_count),
            tuple(u.prediction.id for u in unreadable))


def q_figures(report, audit):
    buckets = tuple((b.lower, b.upper, b.n, b.settled, b.abandoned, b.correct, b.partial, b.incorrect, b.unknown,
                     str(b.rate) if b.rate == INS else b.rate, b.error_mean, b.error_n, b.distinct_reference_classes)
                    for b in report.buckets)
    cal = (buckets, report.n, report.unreadable, report.settled, report.abandoned, report.correct,
           report.partial_excluded, report.incorrect, report.unknown, report.settlement_rate, report.abandonment_rate,
           report.distinct_reference_classes, report.strata_below_floor, report.settled_mass_below_floor,
           report.majority_class_rate, report.set_level_rate if report.set_level_rate != INS else INS,
           report.distinct_hypothesis_sets, report.scored_hypothesis_sets, report.min_n)
    return cal, (audit.overdue, audit.self_observed, audit.only_unusable_evidence, audit.unreadable)


def main():
    data = rows()

    def run_quarlo():
        return (reporting.build_calibration(data, min_n=5), reporting.build_audit(data, trust_gate_armed=True))

    def run_python():
        return p_calibration(data, 5), p_audit(data)

    q = q_figures(*run_quarlo())
    p = run_python()
    assert q[0] == p[0], "calibration figures differ"
    assert q[1] == p[1], "audit lists differ"
    timed = alternate({"quarlo": run_quarlo, "python": run_python}, rounds=5)
    print(f"rows: {N:,}")
    for name, label in (("quarlo", "quarlo build_calibration + build_audit"),
                        ("python", "plain Python, the same steps")):
        best, median = timed[name]
        print(f"{label:45s} best {best * 1e3:8.1f} ms  median {median * 1e3:8.1f} ms")
    print(f"ratio quarlo/python (best): {timed['quarlo'][0] / timed['python'][0]:.2f}x  (goal <= 0.2x)")


if __name__ == "__main__":
    main()
