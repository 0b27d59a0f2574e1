"""Cost of the telemetry instruments against plain-Python equivalents, as ratios measured in one run.

(a) Histogram.record on the default millisecond bounds vs a Python histogram built on bisect;
(b) Histogram.p99 over a filled histogram vs the same interpolation written in Python;
(c) Counter.record with one label vs a Python counter merging a label dict.
The peers are the plain-Python classes below. Rounds alternate between quarlo and the peer; each
figure is the best round, in nanoseconds per operation. Ratios below 1 mean quarlo is faster.
"""
import bisect
import random
import time

from quarlo.observability.metrics.counters import Counter
from quarlo.observability.metrics.histograms import DEFAULT_BUCKET_BOUNDS, Histogram

N = 200_000
ROUNDS = 5


class PyHistogram:
    def __init__(self, bounds=DEFAULT_BUCKET_BOUNDS):
        self.bounds = tuple(bounds)
        self.counts = [0] * (len(self.bounds) + 1)
        self.value, self.count, self.min, self.max, self.labels = 0.0, 0, None, None, {}

    def record(self, value, labels=None):
        self.value += value
        self.count += 1
        if labels:
            self.labels.update(labels)
        self.counts[bisect.bisect_left(self.bounds, value)] += 1
        if self.min is None or value < self.min:
            self.min = value
        if self.max is None or value > self.max:
            self.max = value

    def percentile(self, q):
        rank, cumulative = q * self.count, 0
        for idx, n in enumerate(self.counts):
            if n == 0:
                continue
            prev, cumulative = cumulative, cumulative + n
            if cumulative >= rank:
                if idx == len(self.bounds):
                    return self.max
                upper = self.bounds[idx]
                lower = self.bounds[idx - 1] if idx > 0 else (self.min or 0.0)
                return lower + (upper - lower) * (rank - prev) / n
        return self.max or 0.0


class PyCounter:
    def __init__(self):
        self.value, self.labels = 0.0, {}

    def record(self, value, labels=None):
        self.value += value
        if labels:
            self.labels.update(labels)


def best_pair(quarlo_fn, python_fn):
    """Alternates rounds of the two; the best round of each."""
    q, p = [], []
    for _ in range(ROUNDS):
        q.append(quarlo_fn())
        p.append(python_fn())
    return min(q), min(p)


def per_op(loop):
    def run():
        t0 = time.perf_counter_ns()
        loop()
        return (time.perf_counter_ns() - t0) / N
    return run


def main():
    values = [random.lognormvariate(3, 1.5) for _ in range(N)]
    q_record, p_record = Histogram("h").record, PyHistogram().record
    q_rec, p_rec = best_pair(per_op(lambda: [q_record(v) for v in values]),
                             per_op(lambda: [p_record(v) for v in values]))
    filled_q, filled_p = Histogram("h"), PyHistogram()
    for v in values[:1000]:
        filled_q.record(v)
        filled_p.record(v)
    q_p99, p_p99 = best_pair(per_op(lambda: [filled_q.p99() for _ in range(N)]),
                             per_op(lambda: [filled_p.percentile(0.99) for _ in range(N)]))
    labels = {"strategy": "bm25"}
    qc, pc = Counter("c"), PyCounter()
    q_cnt, p_cnt = best_pair(per_op(lambda: [qc.record(1, labels) for _ in range(N)]),
                             per_op(lambda: [pc.record(1, labels) for _ in range(N)]))
    print(f"(a) Histogram.record   quarlo {q_rec:7.1f} ns  peer {p_rec:7.1f} ns  ratio {q_rec / p_rec:.2f}")
    print(f"(b) Histogram.p99      quarlo {q_p99:7.1f} ns  peer {p_p99:7.1f} ns  ratio {q_p99 / p_p99:.2f}")
    print(f"(c) Counter.record     quarlo {q_cnt:7.1f} ns  peer {p_cnt:7.1f} ns  ratio {q_cnt / p_cnt:.2f}")


if __name__ == "__main__":
    main()
