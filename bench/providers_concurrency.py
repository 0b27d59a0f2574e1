"""1,000 concurrent chat calls against a loopback server that answers each after 0.2 s.

quarlo: OpenAICompatibleProvider.complete() x 1,000 through asyncio.gather; the transfers run on the
HTTP client's I/O thread (one libcurl multi handle), so no worker thread waits for the network.
Peer: the usual plain-Python asyncio approach to the same work, a minimal HTTP/1.1 client over
asyncio.open_connection (one connection per call) with json.dumps / json.loads, gathered the same way.

The server runs in a process of its own (asyncio, 0.2 s delay per request). Rounds alternate between
the two sides; the figure is the best wall time of each. Goal: quarlo under 0.6 s.
"""
import asyncio
import json
import time

from _peers import read_request, run_against_server, serve_loopback

from quarlo.providers import OpenAICompatibleProvider

CALLS = 1000
DELAY = 0.2
ROUNDS = 3
ANSWER = json.dumps({"id": "c", "object": "chat.completion", "model": "m",
                     "choices": [{"index": 0, "message": {"role": "assistant", "content": "ok"},
                                  "finish_reason": "stop"}]}).encode()


def serve(port_queue):
    async def handle(reader, writer):
        try:
            while True:
                await read_request(reader)
                await asyncio.sleep(DELAY)
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
                             % (len(ANSWER), ANSWER))
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            writer.close()

    serve_loopback(handle, port_queue)


async def peer_call(port, body):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(b"POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                 b"Authorization: Bearer k\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
    await writer.drain()
    head = await reader.readuntil(b"\r\n\r\n")
    length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
    data = await reader.readexactly(length)
    writer.close()
    return json.loads(data)["choices"][0]["message"]["content"]


async def peer_round(port):
    body = json.dumps({"model": "m", "messages": [{"role": "user", "content": "hi"}]}).encode()
    t0 = time.perf_counter()
    out = await asyncio.gather(*(peer_call(port, body) for _ in range(CALLS)))
    assert out == ["ok"] * CALLS
    return time.perf_counter() - t0


async def quarlo_round(provider):
    t0 = time.perf_counter()
    out = await asyncio.gather(*(provider.complete("hi") for _ in range(CALLS)))
    assert out == ["ok"] * CALLS
    return time.perf_counter() - t0


async def main(port):
    provider = OpenAICompatibleProvider("k", base_url=f"http://127.0.0.1:{port}/v1", max_retries=1)
    q, p = [], []
    for _ in range(ROUNDS):
        q.append(await quarlo_round(provider))
        p.append(await peer_round(port))
    print(f"{CALLS} concurrent chat calls, server delay {DELAY * 1000:.0f} ms, best of {ROUNDS} rounds")
    print(f"  quarlo OpenAICompatibleProvider.complete: {min(q):.3f} s  (rounds: {', '.join(f'{x:.3f}' for x in q)})")
    print(f"  peer asyncio.open_connection + json:      {min(p):.3f} s  (rounds: {', '.join(f'{x:.3f}' for x in p)})")
    print(f"  ratio quarlo/peer: {min(q) / min(p):.2f}; goal quarlo < 0.600 s: {'met' if min(q) < 0.6 else 'not met'}")


if __name__ == "__main__":
    run_against_server(serve, main)
