"""OTLP trace encoding: 100,000 finished spans (four attributes and one event each, nine in ten with
a parent) turned into OTLP/HTTP protobuf requests of 512 spans, the OTLP ids derived by SHA-256
from the system's ids on the way.

quarlo: `quarlo.observability.exporters.otel._encode_traces`, the exporter's own path from the Span
records to the request body (reading the records, deriving the ids, encoding).
Peer: the OpenTelemetry JS project's current protobuf serializer (ProtobufTraceSerializer of
@opentelemetry/otlp-transformer, installed by scripts/setup) in Node on the same spans, given
ready-made span objects and timed on id derivation (node's crypto SHA-256) and serialization; it
reports its own time after a warm-up round, so Node's start-up is not counted.

Both first requests are decoded with the OpenTelemetry project's OTLP decoder and checked equal
(bar the span flags field, which the JS serializer adds). Rounds alternate; figures are best and
median, in milliseconds. Goal: quarlo at least 2x the peer's spans per second.
"""
import base64
import datetime
import json
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from quarlo.observability import Span, SpanKind, SpanStatus
from quarlo.observability.exporters import otel
from quarlo.observability.tracing.span import SpanEvent

N = 100_000
BATCH = 512
ROUNDS = 5
HERE = pathlib.Path(__file__).parent
PEER = HERE / "otlp_peer"
DECODER = HERE.parent / "tests" / "observability" / "exporters" / "otlp_decoder"
KINDS = [SpanKind.INTERNAL, SpanKind.SERVER, SpanKind.CLIENT, SpanKind.PRODUCER, SpanKind.CONSUMER]


def make_spans():
    t0 = datetime.datetime(2024, 6, 1, tzinfo=datetime.timezone.utc)
    spans, plain = [], []
    for i in range(N):
        start = t0 + datetime.timedelta(microseconds=37 * i)
        end = start + datetime.timedelta(microseconds=1500 + i % 700)
        at = start + datetime.timedelta(microseconds=200)
        error = i % 17 == 0
        attributes = {"http.method": "GET", "http.status_code": 200 + i % 5, "ratio": 0.25 + (i % 8) / 16,
                      "cache.hit": i % 2 == 0}
        event_attributes = {"event.index": i, "note": "retry" if error else "ok"}
        parent = f"span-{i - 1}" if i % 10 else None
        spans.append(Span(f"trace-{i // 10}", f"span-{i}", parent, f"op-{i % 50}", KINDS[i % 5], start, end, 1.5,
                          SpanStatus.ERROR if error else SpanStatus.OK, "failed" if error else None, attributes,
                          [SpanEvent("step", at, event_attributes)], None, None, None, None, None, None))
        plain.append({
            "trace_id": f"trace-{i // 10}", "span_id": f"span-{i}", "parent": parent, "name": f"op-{i % 50}",
            "kind": i % 5, "start": str(otel._ns(start)), "end": str(otel._ns(end)),
            "status": {"code": 2, "message": "failed"} if error else {"code": 1},
            "attributes": attributes,
            "events": [{"name": "step", "time": str(otel._ns(at)), "attributes": event_attributes}],
        })
    return spans, plain


def quarlo_round(spans):
    t0 = time.perf_counter()
    bodies = [otel._encode_traces("bench", spans[i:i + BATCH]) for i in range(0, N, BATCH)]
    return time.perf_counter() - t0, bodies


def peer_round(node, path):
    out = subprocess.run([node, str(PEER / "encode.js"), path, str(BATCH)], capture_output=True, check=True,
                         cwd=PEER)
    result = json.loads(out.stdout)
    return result["seconds"], result


def decode(node, body):
    out = subprocess.run([node, str(DECODER / "decode.js"), "traces"], cwd=DECODER, check=True, capture_output=True,
                         input=json.dumps([base64.b64encode(body).decode()]).encode())
    (decoded,) = json.loads(out.stdout)
    for rs in decoded["resourceSpans"]:
        for ss in rs["scopeSpans"]:
            for s in ss["spans"]:
                s.pop("flags", None)
    return decoded


def main():
    node = shutil.which("node")
    if node is None or not (PEER / "node_modules").is_dir() or not (DECODER / "node_modules").is_dir():
        sys.exit("the Node peer is not installed: run scripts/setup")
    spans, plain = make_spans()
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump({"service": "bench", "spans": plain}, f)
        path = f.name
    ours, theirs = [], []
    for _ in range(ROUNDS):
        seconds, bodies = quarlo_round(spans)
        ours.append(seconds)
        seconds, result = peer_round(node, path)
        theirs.append(seconds)
    if decode(node, bodies[0]) != decode(node, base64.b64decode(result["first"])):
        sys.exit("the first requests decode differently")
    q_best, p_best = min(ours), min(theirs)
    print(f"OTLP trace encoding, {N:,} spans in requests of {BATCH} (ids derived, events and attributes)")
    print(f"  quarlo:      best {q_best * 1e3:8.1f} ms  median {statistics.median(ours) * 1e3:8.1f} ms  "
          f"{N / q_best:12,.0f} spans/s  {sum(map(len, bodies)):,} bytes")
    print(f"  JS (node):   best {p_best * 1e3:8.1f} ms  median {statistics.median(theirs) * 1e3:8.1f} ms  "
          f"{N / p_best:12,.0f} spans/s  {result['bytes']:,} bytes")
    print(f"  ratio (spans/s, best): {p_best / q_best:.2f}x   goal >= 2x; payloads decode equal")


if __name__ == "__main__":
    main()
