// The TypeScript SDK's own MCP client, the peer of bench/mcp_client.py.
//   node client.mjs SDK_DIR calls N stdio CMD...   |  node client.mjs SDK_DIR calls N http URL
//   node client.mjs SDK_DIR list ROUNDS stdio CMD...
// Prints one JSON object: per-call latencies in microseconds with the count of right answers and the
// first and last answer, or per-round list times in milliseconds with the listing's count, first and
// last name and the names' total length.
import { pathToFileURL } from "node:url";
import path from "node:path";

const [sdkDir, what, countText, kind, ...rest] = process.argv.slice(2);
const load = (p) => import(pathToFileURL(path.join(sdkDir, "dist", "esm", p)).href);
const { Client } = await load("client/index.js");
const client = new Client({ name: "bench-peer", version: "1.0.0" });
let transport;
if (kind === "stdio") {
  const { StdioClientTransport } = await load("client/stdio.js");
  transport = new StdioClientTransport({ command: rest[0], args: rest.slice(1), stderr: "ignore" });
} else {
  const { StreamableHTTPClientTransport } = await load("client/streamableHttp.js");
  transport = new StreamableHTTPClientTransport(new URL(rest[0]));
}
await client.connect(transport);
const count = Number(countText);
const out = {};
if (what === "calls") {
  for (let i = 0; i < 200; i++) await client.callTool({ name: "echo", arguments: { message: "warm" } });
  const latencies = [];
  out.right = 0;
  for (let i = 0; i < count; i++) {
    const t0 = process.hrtime.bigint();
    const r = await client.callTool({ name: "echo", arguments: { message: `m${i}` } });
    latencies.push(Number(process.hrtime.bigint() - t0) / 1000);
    const text = r.content.filter((p) => p.type === "text").map((p) => p.text).join("");
    if (text === `Echo: m${i}`) out.right += 1;
    if (i === 0) out.first = text;
    out.last = text;
  }
  out.latencies_us = latencies;
} else {
  await client.listTools();
  const times = [];
  for (let i = 0; i < count; i++) {
    const t0 = process.hrtime.bigint();
    const r = await client.listTools();
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    const names = r.tools.map((t) => t.name);
    const got = [names.length, names[0], names.at(-1), names.reduce((n, s) => n + s.length, 0)];
    if (out.output && JSON.stringify(out.output) !== JSON.stringify(got)) throw new Error("listings differ");
    out.output = got;
  }
  out.times_ms = times;
}
await client.close();
process.stdout.write(JSON.stringify(out) + "\n");
