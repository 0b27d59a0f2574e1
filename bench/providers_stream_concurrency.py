"""1,000 concurrent streamed chats against a loopback server that trickles each answer's events.

quarlo: OpenAICompatibleProvider.stream() x 1,000, each read to its end with `async for`, through
asyncio.gather. The transfers run on the HTTP client's I/O thread (one libcurl multi handle); each
stream's body is decoded on the event loop as it arrives, so no thread waits on a stream's behalf.
Peer: the usual plain-Python asyncio approach to the same work, reading the same server-sent events
over asyncio.open_connection (one connection per stream; chunked body, readline, json.loads per
event), gathered the same way.

The server runs in a process of its own (asyncio): each answer is EVENTS events, one every
GAP seconds, then "[DONE]" (EVENTS x GAP = 0.2 s per stream). Rounds alternate between the two
sides; the figure is the best wall time of each, with the floor a stream cannot beat (0.2 s).
"""
import asyncio
import contextlib
import json
import time

from _peers import asyncio_sse_data, read_request, run_against_server, serve_loopback

from quarlo.providers import OpenAICompatibleProvider

STREAMS = 1000
EVENTS = 10
GAP = 0.02
ROUNDS = 3
EXPECTED = "".join(f"t{i} " for i in range(EVENTS))


def serve(port_queue):
    events = [("data: " + json.dumps({"id": "c", "object": "chat.completion.chunk", "model": "m",
                                      "choices": [{"index": 0, "delta": {"content": f"t{i} "},
                                                   "finish_reason": None}]}) + "\n\n").encode()
              for i in range(EVENTS)] + [b"data: [DONE]\n\n"]

    def chunk(data):
        return b"%x\r\n%s\r\n" % (len(data), data)

    async def handle(reader, writer):
        try:
            await read_request(reader)
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
                         b"Connection: close\r\n\r\n")
            for event in events[:-1]:
                writer.write(chunk(event))
                await writer.drain()
                await asyncio.sleep(GAP)
            writer.write(chunk(events[-1]) + b"0\r\n\r\n")
            await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            writer.close()

    serve_loopback(handle, port_queue)


async def peer_stream(port, payload):
    pieces = []
    # Closed here when the reader stops at [DONE], not left pending for the loop's shutdown.
    async with contextlib.aclosing(asyncio_sse_data(port, "/v1/chat/completions", payload, {"Connection": "close"})) as events:
        async for data in events:
            if data == "[DONE]":
                break
            pieces.append(json.loads(data)["choices"][0]["delta"].get("content") or "")
    return "".join(pieces)


async def peer_round(port):
    payload = {"model": "m", "messages": [{"role": "user", "content": "hi"}], "stream": True}
    t0 = time.perf_counter()
    out = await asyncio.gather(*(peer_stream(port, payload) for _ in range(STREAMS)))
    assert out == [EXPECTED] * STREAMS
    return time.perf_counter() - t0


async def quarlo_stream(provider):
    return "".join([piece async for piece in provider.stream("hi")])


async def quarlo_round(provider):
    t0 = time.perf_counter()
    out = await asyncio.gather(*(quarlo_stream(provider) for _ in range(STREAMS)))
    assert out == [EXPECTED] * STREAMS
    return time.perf_counter() - t0


async def main(port):
    provider = OpenAICompatibleProvider("k", base_url=f"http://127.0.0.1:{port}/v1", max_retries=1)
    q, p = [], []
    for _ in range(ROUNDS):
        q.append(await quarlo_round(provider))
        p.append(await peer_round(port))
    floor = EVENTS * GAP
    print(f"{STREAMS} concurrent streamed chats, {EVENTS} events each {GAP * 1000:.0f} ms apart "
          f"(a stream lasts at least {floor:.2f} s), best of {ROUNDS} rounds")
    print(f"  quarlo OpenAICompatibleProvider.stream:        {min(q):.3f} s  (rounds: {', '.join(f'{x:.3f}' for x in q)})")
    print(f"  peer asyncio.open_connection + readline + json: {min(p):.3f} s  (rounds: {', '.join(f'{x:.3f}' for x in p)})")
    print(f"  ratio quarlo/peer: {min(q) / min(p):.2f}")


if __name__ == "__main__":
    run_against_server(serve, main)
