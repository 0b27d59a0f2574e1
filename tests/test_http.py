"""The HTTP client's transfer helper (libcurl and what it pulls in) is opened by the first exchange,
from a fresh interpreter, and a missing helper fails each exchange with an error that names it."""
import json
import textwrap

from package_copy import MAPPED, package_copy, run_child

# Child code: a loopback server answering every request like a chat-completions server (plain or as
# an event stream), and one exchange on each path of the client: a whole answer awaited on the loop
# (`complete`), a stream read on the loop (`stream`) and a blocking one (`_request`).
EXCHANGES = MAPPED + textwrap.dedent("""
    import asyncio, json, sys, threading
    from http.server import BaseHTTPRequestHandler, HTTPServer
    import quarlo
    from quarlo.providers.openai_compat import OpenAICompatibleProvider

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_POST(self):
            body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            if body.get("stream"):
                payload = (b'data: {"choices": [{"delta": {"content": "he"}}]}\\n\\n'
                           b'data: {"choices": [{"delta": {"content": "llo"}}]}\\n\\ndata: [DONE]\\n\\n')
                ctype = "text/event-stream"
            else:
                payload = json.dumps({"choices": [{"message": {"role": "assistant", "content": "hello"},
                                                   "finish_reason": "stop"}]}).encode()
                ctype = "application/json"
            self.send_response(200)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

    server = HTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    provider = OpenAICompatibleProvider("sk-test", model="m", base_url=f"http://127.0.0.1:{server.server_port}/v1",
                                        max_retries=1)

    async def streamed():
        return "".join([piece async for piece in provider.stream("hi")])

    before = sorted(mapped())
    results = []
    for run in (lambda: asyncio.run(provider.complete("hi")), lambda: asyncio.run(streamed()),
                lambda: provider._request("/chat/completions", {"model": "m", "messages": []})["choices"][0]
                        ["message"]["content"]) * 2:
        try:
            results.append(["ok", run()])
        except Exception as e:
            results.append([type(e).__name__, str(e)])
    print(json.dumps({"before": before, "after": sorted(mapped()), "results": results}))
""")


def curl_mapped(names):
    return any(n.startswith(("libcurl", "libquarlo-http")) for n in names)


def test_each_path_of_the_client_works_from_a_fresh_interpreter_and_maps_libcurl_then():
    out = json.loads(run_child(EXCHANGES))
    assert out["results"] == [["ok", "hello"]] * 6
    assert not curl_mapped(out["before"]) and curl_mapped(out["after"])


def test_a_missing_helper_fails_each_exchange_naming_it(tmp_path):
    # Every other helper is there: only the HTTP one is missing.
    root = package_copy(tmp_path / "site", {"libquarlo-pdf.so": "libquarlo-pdf.so", "libquarlo-pg.so": "libquarlo-pg.so"})
    out = json.loads(run_child(EXCHANGES, path=root))
    assert len(out["results"]) == 6
    for kind, message in out["results"]:
        assert kind != "ok"
        assert f"quarlo cannot load its HTTP client ({root}/quarlo.libs/libquarlo-http.so)" in message, message
        assert "cannot open shared object file" in message and "reinstall quarlo" in message
    assert not curl_mapped(out["after"])

