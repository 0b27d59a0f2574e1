// Decodes OTLP/HTTP protobuf request bodies with the OpenTelemetry JS project's own decoders
// (generated from the official OTLP .proto files) and prints them as JSON.
//
//   node decode.js traces|metrics < bodies.json     (a JSON list of base64 bodies)
//
// Prints a JSON list of decoded requests: 64-bit integers as decimal strings, enums as numbers,
// bytes as lower-case hex. A body that does not decode prints {"error": "..."} in its place.
'use strict';
const root = require('@opentelemetry/otlp-transformer/build/src/generated/root');

const types = {
  traces: root.opentelemetry.proto.collector.trace.v1.ExportTraceServiceRequest,
  metrics: root.opentelemetry.proto.collector.metrics.v1.ExportMetricsServiceRequest,
};

function hexBytes(value) {
  if (value instanceof Uint8Array) return Buffer.from(value).toString('hex');
  if (Array.isArray(value)) return value.map(hexBytes);
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = hexBytes(v);
    return out;
  }
  return value;
}

const type = types[process.argv[2]];
if (!type) {
  process.stderr.write('usage: node decode.js traces|metrics < bodies.json\n');
  process.exit(2);
}
const chunks = [];
process.stdin.on('data', (c) => chunks.push(c));
process.stdin.on('end', () => {
  const bodies = JSON.parse(Buffer.concat(chunks).toString('utf8'));
  const out = bodies.map((b64) => {
    try {
      const message = type.decode(Buffer.from(b64, 'base64'));
      const problem = type.verify(message);
      if (problem) return { error: problem };
      return hexBytes(type.toObject(message, { longs: String, enums: Number, bytes: Uint8Array }));
    } catch (e) {
      return { error: String(e) };
    }
  });
  process.stdout.write(JSON.stringify(out));
});
