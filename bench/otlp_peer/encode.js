// The peer of bench/otlp_encode.py: the OpenTelemetry JS project's current OTLP protobuf trace
// serializer (ProtobufTraceSerializer of @opentelemetry/otlp-transformer) on the same spans.
//
//   node encode.js spans.json [batch_size]
//
// Timed: deriving the OTLP ids (SHA-256 of the system ids, as the exporter does), giving each span
// its span context, and serializing the spans in requests of batch_size. One warm-up round first.
// Prints {"seconds": ..., "first": <base64 of the first request>, "requests": n, "bytes": total}.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const { ProtobufTraceSerializer } = require('@opentelemetry/otlp-transformer');

const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const batchSize = Number(process.argv[3] || 512);
const resource = { attributes: { 'service.name': input.service } };
const scope = { name: input.service };

function hr(ns) {
  const b = BigInt(ns);
  return [Number(b / 1000000000n), Number(b % 1000000000n)];
}

const spans = input.spans.map((s) => ({
  raw: s,
  name: s.name,
  kind: s.kind,
  startTime: hr(s.start),
  endTime: hr(s.end),
  status: s.status,
  attributes: s.attributes,
  events: s.events.map((e) => ({ name: e.name, time: hr(e.time), attributes: e.attributes })),
  links: [],
  resource,
  instrumentationScope: scope,
  droppedAttributesCount: 0,
  droppedEventsCount: 0,
  droppedLinksCount: 0,
}));

function digest(text, bytes) {
  return crypto.createHash('sha256').update(text, 'utf8').digest('hex').slice(0, 2 * bytes);
}

function round() {
  const t0 = process.hrtime.bigint();
  const bodies = [];
  for (let i = 0; i < spans.length; i += batchSize) {
    const batch = [];
    const end = Math.min(i + batchSize, spans.length);
    for (let j = i; j < end; j++) {
      const s = spans[j];
      const ctx = { traceId: digest(s.raw.trace_id, 16), spanId: digest(s.raw.span_id, 8), traceFlags: 1 };
      const parent = s.raw.parent
        ? { traceId: ctx.traceId, spanId: digest(s.raw.parent, 8), traceFlags: 1, isRemote: false }
        : undefined;
      batch.push(Object.assign({}, s, { spanContext: () => ctx, parentSpanContext: parent }));
    }
    bodies.push(ProtobufTraceSerializer.serializeRequest(batch));
  }
  return [Number(process.hrtime.bigint() - t0) / 1e9, bodies];
}

round();
const [seconds, bodies] = round();
process.stdout.write(JSON.stringify({
  seconds,
  first: Buffer.from(bodies[0]).toString('base64'),
  requests: bodies.length,
  bytes: bodies.reduce((n, b) => n + b.length, 0),
}));
