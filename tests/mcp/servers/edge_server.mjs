// A small MCP server on the TypeScript SDK for the client's edge cases.
//   node edge_server.mjs stdio [tools=N] [pages=N] [repeat] [version=V] [schema=int64] [odd=bigint|surrogate]
//   node edge_server.mjs http PORT [json] [tools=N] [pages=N]   (streamable HTTP at /mcp; GET /stats)
import http from "node:http";
import { randomUUID } from "node:crypto";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, EmptyResultSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const hit = argv.find((a) => a.startsWith(name + "="));
  return hit ? hit.slice(name.length + 1) : fallback;
};
const toolCount = Number(option("tools", "3"));
const pageCount = Number(option("pages", "1"));
const repeatCursor = argv.includes("repeat");
// schema=int64: every listed tool's schema bounds its integers by int64's range, as schemas made from
// typed languages do (the stdio server writes those bounds exactly, which JavaScript numbers cannot
// hold); odd=bigint or odd=surrogate: the last tool of each page carries a 20-digit integer or a lone
// surrogate, which JSON.stringify writes as its \u escape.
const int64Schemas = option("schema", "") === "int64";
const odd = option("odd", "");

const INT64_BOUND = 2 ** 63;  // written as 9223372036854776000, put right on the way out
const int64Exact = (text) =>
  text.replace(/(-?)9223372036854776000/g, (_, minus) => (minus ? "-9223372036854775808" : "9223372036854775807"));
const boundedSchema = () => ({
  type: "object",
  properties: {
    count: { type: "integer", minimum: -INT64_BOUND, maximum: INT64_BOUND },
    offset: { type: "integer", minimum: 0, maximum: INT64_BOUND },
  },
  required: ["count"],
  additionalProperties: false,
});
const tool = (name) => ({
  name,
  description: `tool ${name}`,
  inputSchema: int64Schemas ? boundedSchema() : { type: "object", properties: {} },
});
const oddTool = (name) => {
  const t = tool(name);
  if (odd === "bigint") t.inputSchema.properties.offset = { type: "integer", maximum: 18446744073709551615 };
  if (odd === "surrogate") t.description = `tool ${name} \ud800`;
  return t;
};
const baseTools = ["echo", "structured", "fail", "big", "slow", "pings", "garbage", "chatter", "exit", "notify"];

function makeServer() {
  const server = new Server({ name: "edge", version: "1.0.0" }, { capabilities: { tools: {}, logging: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async (request) => {
    const cursor = request.params?.cursor;
    const page = cursor ? Number(cursor.split(":")[1]) : 0;
    const tools = [];
    if (page === 0) for (const n of baseTools) tools.push(tool(n));
    for (let i = 0; i < toolCount; i++) tools.push((i === toolCount - 1 ? oddTool : tool)(`t${page}_${i}`));
    const result = { tools };
    if (repeatCursor) result.nextCursor = "c:1";
    else if (page + 1 < pageCount) result.nextCursor = `c:${page + 1}`;
    return result;
  });
  server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
    const args = request.params.arguments ?? {};
    const text = (t) => ({ content: [{ type: "text", text: t }] });
    switch (request.params.name) {
      case "echo":
        return text(String(args.message ?? ""));
      case "structured":
        return { content: [{ type: "text", text: "{}" }], structuredContent: { sum: (args.a ?? 0) + (args.b ?? 0) } };
      case "fail":
        return { content: [{ type: "text", text: "boom" }, { type: "image", data: "", mimeType: "image/png" }], isError: true };
      case "big":
        return text("x".repeat(Number(args.size ?? 1024)));
      case "slow":
        if (args.note) process.stderr.write("slow " + String(args.tag ?? "") + " began\n");
        await new Promise((r) => setTimeout(r, Number(args.ms ?? 100)));
        return text("done " + String(args.tag ?? ""));
      case "pings": {
        const count = Number(args.count ?? 1);
        const results = await Promise.allSettled(
          Array.from({ length: count }, () => server.request({ method: "ping" }, EmptyResultSchema, { timeout: 800 }))
        );
        return text(String(results.filter((r) => r.status === "fulfilled").length));
      }
      case "garbage":
        process.stdout.write("this is not json\n");
        return text("after garbage");
      case "chatter":
        for (let i = 0; i < Number(args.lines ?? 10); i++) process.stderr.write(`chatter line ${i}\n`);
        return text("chatted");
      case "exit":
        setTimeout(() => process.exit(3), 10);
        return text("bye");
      case "notify":
        await server.sendLoggingMessage({ level: "info", data: "hello" });
        return text("notified");
      default:
        return text(`called ${request.params.name}`);
    }
  });
  return server;
}

if (argv[0] === "stdio") {
  const server = makeServer();
  const out = int64Schemas
    ? { write: (line) => process.stdout.write(int64Exact(String(line))), once: (...a) => process.stdout.once(...a) }
    : process.stdout;
  await server.connect(new StdioServerTransport(process.stdin, out));
} else {
  const port = Number(argv[1]);
  const json = argv.includes("json");
  const sessions = new Map();
  const stats = { deletes: 0, posts: 0, sessionHeaders: 0 };
  const httpServer = http.createServer(async (req, res) => {
    if (req.url === "/stats") {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(stats));
      return;
    }
    const sid = req.headers["mcp-session-id"];
    if (sid) stats.sessionHeaders++;
    if (req.method === "DELETE") stats.deletes++;
    if (req.method === "POST") stats.posts++;
    let transport = sid ? sessions.get(sid) : undefined;
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: json,
        onsessioninitialized: (id) => sessions.set(id, transport),
      });
      await makeServer().connect(transport);
    }
    await transport.handleRequest(req, res);
  });
  httpServer.listen(port, "127.0.0.1", () => process.stderr.write(`listening ${port}\n`));
}
