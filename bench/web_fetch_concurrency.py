"""500 concurrent page fetches against a loopback server that answers each after 0.2 s.

quarlo: WebFetcher.fetch() x 500 through asyncio.gather (robots check off, the per-host rate limit
lifted, the SSRF guard told to pass 127.0.0.1). Each hop is judged by the guard on a worker thread;
the transfer itself runs on the HTTP client's I/O thread (one libcurl multi handle), so no worker
thread waits for the network; the small page is decoded and reduced to text.
Peer: the usual plain-Python asyncio approach to the same GETs, a minimal HTTP/1.1 client over
asyncio.open_connection (one connection per fetch) that reads the status line, headers and body and
decodes the body, gathered the same way (no guard, no text extraction).

The server runs in a process of its own (asyncio, 0.2 s delay per request). Rounds alternate between
the two sides; the figure is the best wall time of each.
"""
import asyncio
import time

from _peers import run_against_server, serve_loopback

from quarlo.infrastructure.web import fetcher, ssrf
from quarlo.infrastructure.web.rate_limiter import RateLimiter

FETCHES = 500
DELAY = 0.2
ROUNDS = 3
PAGE = b"<html><head><title>t</title></head><body><p>a slow page</p></body></html>"


def serve(port_queue):
    async def handle(reader, writer):
        try:
            while True:
                await reader.readuntil(b"\r\n\r\n")
                await asyncio.sleep(DELAY)
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %d\r\n\r\n%s"
                             % (len(PAGE), PAGE))
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            writer.close()

    serve_loopback(handle, port_queue)


async def peer_fetch(port, path):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: peer\r\nConnection: close\r\n\r\n" % path.encode())
    await writer.drain()
    head = await reader.readuntil(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
    body = await reader.readexactly(length)
    writer.close()
    return status, body.decode("utf-8", "replace")


async def peer_round(port):
    t0 = time.perf_counter()
    out = await asyncio.gather(*(peer_fetch(port, f"/p{i}") for i in range(FETCHES)))
    assert all(status == 200 and "a slow page" in html for status, html in out)
    return time.perf_counter() - t0


async def quarlo_round(web, port):
    t0 = time.perf_counter()
    out = await asyncio.gather(*(web.fetch(f"http://127.0.0.1:{port}/p{i}") for i in range(FETCHES)))
    assert all(page["status_code"] == 200 and page["text"].endswith("a slow page") for page in out)
    return time.perf_counter() - t0


async def main(port):
    fetcher.RateLimiter = lambda: RateLimiter(max_per_second=1_000_000)
    web = fetcher.WebFetcher(check_robots=False, max_retries=0)
    q, p = [], []
    for _ in range(ROUNDS):
        q.append(await quarlo_round(web, port))
        p.append(await peer_round(port))
    print(f"{FETCHES} concurrent page fetches, server delay {DELAY * 1000:.0f} ms, best of {ROUNDS} rounds")
    print(f"  quarlo WebFetcher.fetch (guard, GET, text):  {min(q):.3f} s  (rounds: {', '.join(f'{x:.3f}' for x in q)})")
    print(f"  peer asyncio.open_connection GET + decode:   {min(p):.3f} s  (rounds: {', '.join(f'{x:.3f}' for x in p)})")
    print(f"  ratio quarlo/peer: {min(q) / min(p):.2f}")


if __name__ == "__main__":
    ssrf._allow_addresses_for_testing(["127.0.0.1"])
    run_against_server(serve, main)
