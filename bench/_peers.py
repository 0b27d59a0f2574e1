"""Shared parts of the benchmarks: alternating timing rounds, the plain-Python asyncio reader of
a server-sent-event stream that the streaming benchmarks use as their peer, a text corpus, and the
digest embedder and plain-Python enrichment both sides of the knowledge benchmarks share, the slotted
NodeOutput peer, and the callgrind count of one step."""
import asyncio
import collections
import contextlib
import hashlib
import json
import math
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from typing import Any, Optional


def vector(text):
    """A deterministic 16-dimension vector of the text: its BLAKE2b digest's bytes over 255."""
    digest = hashlib.blake2b(text.encode("utf-8", "surrogatepass"), digest_size=16).digest()
    return [b / 255.0 for b in digest]


class DigestEmbedder:
    """An embedder of digest vectors, the same object on both sides of a benchmark."""

    async def embed(self, text):
        return vector(text)

    async def batch(self, texts):
        return [vector(t) for t in texts]


def alternate(cases, rounds, check=None):
    """Times each callable of `cases` (name -> fn) once per round, the cases taking turns within
    every round and the one that goes first changing from round to round, so that a slow spell of a
    shared machine (or a warm cache one case leaves the next) falls on all of them alike. With
    `check`, calls `check(results)` after every round (untimed), `results` being name -> what each
    callable returned in that round. Returns name -> (best, median) in seconds."""
    names = list(cases)
    times = {name: [] for name in names}
    for r in range(rounds):
        results = {}
        for name in names[r % len(names):] + names[:r % len(names)]:
            fn = cases[name]
            t0 = time.perf_counter()
            results[name] = fn()
            times[name].append(time.perf_counter() - t0)
        if check is not None:
            check(results)
    return {name: (min(v), statistics.median(v)) for name, v in times.items()}


_UUID4_MASK = ~(0xF000 << 64) & ~(0xC000 << 48)
_UUID4_BITS = (0x4000 << 64) | (0x8000 << 48)


class Uuid4s:
    """Version-4 UUIDs from kernel randomness read 4 KiB (256 ids) at a time, as a service that makes
    many ids does, rather than one system call per uuid.uuid4(). `hex()` gives the 32-digit form,
    `text()` the hyphenated one."""
    __slots__ = ("_buf", "_pos")

    def __init__(self):
        self._buf, self._pos = b"", 4096

    def hex(self):
        p = self._pos
        if p >= 4096:
            self._buf, p = os.urandom(4096), 0
        self._pos = p + 16
        return "%032x" % (int.from_bytes(self._buf[p:p + 16], "big") & _UUID4_MASK | _UUID4_BITS)

    def text(self):
        h = self.hex()
        return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"


async def asyncio_sse_data(port, path, payload, headers=None, limit=2 ** 16):
    """POSTs `payload` (JSON) to 127.0.0.1:`port``path` over asyncio streams and yields the `data:`
    field of each event of the answer as it arrives: the usual way to read a stream in an asyncio
    program without a client library, all on the event loop (no worker thread, no hand-off).
    Handles a Content-Length body and a chunked one; `limit` is the stream reader's longest line
    (asyncio's default, 64 KiB, unless told)."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port, limit=limit)
    try:
        body = json.dumps(payload).encode()
        head = [f"POST {path} HTTP/1.1", "Host: 127.0.0.1", "Content-Type: application/json",
                "Accept: text/event-stream", f"Content-Length: {len(body)}"]
        head += [f"{k}: {v}" for k, v in (headers or {}).items()]
        writer.write(("\r\n".join(head) + "\r\n\r\n").encode() + body)
        await writer.drain()
        status = await reader.readline()
        if b" 200 " not in status:
            raise RuntimeError(f"unexpected status {status!r}")
        length, chunked = None, False
        while True:
            line = await reader.readline()
            if line in (b"\r\n", b"\n", b""):
                break
            name, _, value = line.decode("latin-1").partition(":")
            name = name.strip().lower()
            if name == "content-length":
                length = int(value)
            elif name == "transfer-encoding" and "chunked" in value.lower():
                chunked = True
        # Closed with this generator, so a reader that stops early leaves no generator to the loop's end.
        async with contextlib.aclosing(_body_lines(reader, length, chunked)) as lines:
            async for line in lines:
                line = line.rstrip(b"\r\n")
                if line.startswith(b"data:"):
                    yield line[5:].strip().decode("utf-8")
    finally:
        writer.close()


async def _body_lines(reader, length, chunked):
    if not chunked:
        remaining = length
        while remaining is None or remaining > 0:
            line = await reader.readline()
            if not line:
                return
            if remaining is not None:
                remaining -= len(line)
            yield line
        return
    pending = b""
    while True:
        size = int((await reader.readline()).split(b";")[0], 16)
        if size == 0:
            await reader.readline()
            if pending:
                yield pending
            return
        data = pending + await reader.readexactly(size)
        await reader.readexactly(2)
        *lines, pending = data.split(b"\n")
        for line in lines:
            yield line + b"\n"


# The plain-Python enrichment both knowledge benches give their peers: the same keyword, content-type
# and entity rules the enrichment step applies.
WORD = re.compile(r"\w+")
ENTITY = re.compile(r"\b[A-Z][a-z]+(?:\s+[A-Z][a-z]+)*\b")
CODE = re.compile(r"\b(def|class|import|from|function|const|let|var)\b")


def enrich_texts(texts):
    """(keywords, content_type, entities) of each text: the top tf-idf words (idf over `texts`, five or
    more of them), then CODE / TABLE / TEXT, then the capitalised runs in order of first sight."""
    tokens = [WORD.findall(t.lower()) for t in texts]
    df = collections.Counter(w for ws in tokens for w in set(ws))
    n = len(texts)
    idf = {w: math.log((n + 1) / (d + 1)) + 1.0 for w, d in df.items()} if n >= 5 else None
    out = []
    for text, ws in zip(texts, tokens):
        keywords = []
        if idf is not None:
            counts = collections.Counter(w for w in ws if len(w) > 2 and not w.isdigit())
            scored = sorted(((c * idf[w], w) for w, c in counts.items()), key=lambda p: -p[0])
            keywords = [w for s, w in scored[:5] if s > 0.15]
        kind = "CODE" if CODE.search(text) else "TABLE" if "|" in text or "\t" in text else "TEXT"
        out.append((keywords, kind, list(dict.fromkeys(ENTITY.findall(text)))))
    return out


def doc_paragraphs(limit, min_words=3, root="/usr/share/doc"):
    """Up to `limit` paragraphs of at least `min_words` words from the text files Debian packages install
    under `root` (copyright files, .txt and gzipped documents), in a fixed order: a real corpus that needs
    no download."""
    import gzip
    import os

    out = []
    for base, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(base, name)
            try:
                if name.endswith(".gz"):
                    with gzip.open(path, "rb") as fh:
                        data = fh.read()
                elif name == "copyright" or name.endswith(".txt"):
                    with open(path, "rb") as fh:
                        data = fh.read()
                else:
                    continue
            except (OSError, EOFError):
                continue
            for para in data.decode("utf-8", "replace").split("\n\n"):
                para = para.strip()
                if len(para.split()) >= min_words:
                    out.append(para)
                    if len(out) == limit:
                        return out
    return out


def raise_open_file_limit(wanted=8192):
    """Lifts this process's soft limit on open files towards `wanted` (a thousand concurrent
    connections on each side need more than the usual default of 1,024)."""
    import resource

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
    if soft != resource.RLIM_INFINITY and soft < target:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))


async def read_request(reader):
    """Reads one HTTP/1.1 request (head and Content-Length body) from an asyncio stream; returns
    the head."""
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    if length:
        await reader.readexactly(length)
    return head


def serve_loopback(handle, port_queue):
    """Serves `handle(reader, writer)` on a free loopback port until the process ends, after
    putting the port on `port_queue` (the body of a benchmark's server process)."""
    async def main():
        server = await asyncio.start_server(handle, "127.0.0.1", 0, backlog=4096)
        port_queue.put(server.sockets[0].getsockname()[1])
        await server.serve_forever()

    asyncio.run(main())


def run_against_server(serve, main):
    """Starts `serve(port_queue)` in a process of its own, runs `main(port)` on an event loop here
    and stops the server afterwards. Lifts the open-file limit first: a thousand concurrent
    connections on each side need more than the usual 1,024."""
    import multiprocessing

    raise_open_file_limit()
    ctx = multiprocessing.get_context("spawn")
    ports = ctx.Queue()
    server = ctx.Process(target=serve, args=(ports,), daemon=True)
    server.start()
    try:
        asyncio.run(main(ports.get(timeout=10)))
    finally:
        server.terminate()
        server.join()


class Ticker:
    """Sleeps 1 ms in a loop and keeps the lateness of every wake-up (`late`, seconds) and the
    longest (`worst`)."""

    def __init__(self):
        self.worst = 0.0
        self.late = []
        self._task = None

    async def _run(self):
        loop = asyncio.get_running_loop()
        while True:
            t0 = loop.time()
            await asyncio.sleep(0.001)
            late = loop.time() - t0 - 0.001
            self.late.append(late)
            self.worst = max(self.worst, late)

    def start(self):
        self.worst = 0.0
        self.late = []
        self._task = asyncio.ensure_future(self._run())

    def percentile(self, p):
        """The lateness (seconds) that a share `p` of the wake-ups since start() did not pass."""
        values = sorted(self.late)
        return values[min(len(values) - 1, int(p * len(values)))] if values else 0.0

    async def stop(self):
        self._task.cancel()
        try:
            await self._task
        except asyncio.CancelledError:
            pass
        return self.worst * 1000


@dataclass(slots=True)
class PyNodeOutput:
    """NodeOutput's fields and defaults as a slotted dataclass."""

    node_name: str
    success: bool
    output: Any = field(default_factory=dict)
    error: Optional[str] = None
    duration_ms: float = 0.0
    waiting: bool = False
    metadata: dict = field(default_factory=dict)


def instructions_per_step(script, args, short, long):
    """Instructions one step costs: `script args... n` run under valgrind's callgrind for n = short and
    n = long steps, whole process, the difference of the totals over the difference of the counts (the
    start, the imports and any warm-up cancel out; every loop step counts, collections included)."""
    totals = []
    for n in (short, long):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "callgrind.out"
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable, str(script),
                            *args, str(n)], check=True, capture_output=True)
            totals.append(int(re.search(r"^summary:\s+(\d+)", out.read_text(), re.M).group(1)))
    return (totals[1] - totals[0]) / (long - short)


def drive(awaitable):
    """The result of an awaitable that finishes without suspending (the in-memory stores and the fusion and
    post-retrieval steps without a reranker never do)."""
    it = awaitable.__await__()
    try:
        it.send(None)
    except StopIteration as done:
        return done.value
    raise RuntimeError("the call suspended")


def candidate_lists(cls, seed, lists, per_list, docs):
    """`lists` lists of `per_list` retrieval candidates of class `cls` (text, score, source, document id),
    their scores and document ids (one in 50 none, `docs` distinct) drawn from a generator seeded `seed`."""
    import random

    rng = random.Random(seed)
    out = {}
    for p in range(lists):
        items = []
        for i in range(per_list):
            doc = None if rng.random() < 0.02 else f"doc{rng.randrange(docs)}"
            items.append(cls(f"text {i}", rng.random(), f"source{p % 3}", doc))
        out[f"p{p}"] = items
    return out
