"""How every adapter reads a non-streamed reply: the value json.loads gives for the body's bytes,
whatever its size (a long body a piece at a time, the loop served between the pieces, and what a
cancelled read had built let go a slice at a time too), a long stream line decoded off the loop, and
one rule for bytes that are not UTF-8 in a reply as in a stream: ProviderDecodeError, nothing
replaced."""
import asyncio
import json
import sys

import pytest
from loop_steps import TaskSteps

import quarlo._bridge_testing as bt
from quarlo.core.types import Message
from quarlo.errors.provider import ProviderDecodeError
from quarlo.providers import AnthropicProvider, GeminiProvider, OpenAICompatibleProvider

GEMINI_MODEL = "gemini-2.0-flash"


class Adapter:
    """One adapter against the stand-in: where it posts, an answer of its shape around `extra` members,
    and what its chat() makes of that answer."""

    def __init__(self, name, path, make, answer, text_of):
        self.name, self.path, self.make, self.answer, self.text_of = name, path, make, answer, text_of


def _gemini(standin):
    return type("LocalGemini", (GeminiProvider,), {"BASE_URL": standin.url})(api_key="AIza-k", model=GEMINI_MODEL)


ADAPTERS = [
    Adapter("openai", "/chat/completions", lambda s: OpenAICompatibleProvider("sk", base_url=s.url),
            lambda text, **extra: {"choices": [{"message": {"role": "assistant", "content": text},
                                                "finish_reason": "stop"}],
                                   "usage": {"prompt_tokens": 1, "completion_tokens": 2, "total_tokens": 3}, **extra},
            lambda raw: raw["choices"][0]["message"]["content"]),
    Adapter("anthropic", "/messages", lambda s: AnthropicProvider("sk-ant", base_url=s.url),
            lambda text, **extra: {"content": [{"type": "text", "text": text}], "stop_reason": "end_turn",
                                   "usage": {"input_tokens": 1, "output_tokens": 2}, **extra},
            lambda raw: raw["content"][0]["text"]),
    Adapter("gemini", f"/models/{GEMINI_MODEL}:generateContent", _gemini,
            lambda text, **extra: {"candidates": [{"content": {"role": "model", "parts": [{"text": text}]},
                                                   "finishReason": "STOP"}],
                                   "usageMetadata": {"promptTokenCount": 1, "candidatesTokenCount": 2,
                                                     "totalTokenCount": 3}, **extra},
            lambda raw: raw["candidates"][0]["content"]["parts"][0]["text"]),
]
BY_NAME = {a.name: a for a in ADAPTERS}

# Members of every shape a reply's JSON may hold, written as text: json.dumps could not write some.
EXTRAS = ('"ints": [0, -1, 18446744073709551615, 9223372036854775807, -9223372036854775808, 123456789012345678, '
          '1234567890123456789, 12345678901234567890123456789012345678901234567890], '
          '"floats": [0.1, -0.0, 1e-7, 1.5e300, 2.5E-3, 1.0, 123456789012345678901234.5], '
          '"texts": ["caf\\u00e9", "café", "\\ud83d\\ude00", "😀", "\\ud800", "tab\\tquote\\"nul\\u0000", "", '
          '"\\u2028", "\\/"], '
          '"deep": ' + "[" * 50 + '{"k": null}' + "]" * 50 + ', "empty": [{}, []], "dup": 1, "dup": 2, '
          '"flags": [true, false, null]')


def body_of(adapter, text, pad, extras=EXTRAS):
    """An answer of `adapter` holding `extras`, padded to past 64 KB with `pad` entries (a long body is
    read in pieces), as the bytes the server sends."""
    head = json.dumps(adapter.answer(text))
    padding = ', "pad": [' + ", ".join(f'{{"i": {i}, "s": "entry {i} é"}}' for i in range(pad)) + "]" if pad else ""
    return (head[:-1] + ", " + extras + padding + "}").encode()


@pytest.mark.parametrize("pad", [0, 3000], ids=["short", "long"])
@pytest.mark.parametrize("name", list(BY_NAME))
async def test_reply_values_are_json_loads_values(standin, name, pad):
    adapter = BY_NAME[name]
    body = body_of(adapter, "Hello, wörld \U0001F600", pad)
    assert (len(body) > 65536) == bool(pad)
    standin.queue(adapter.path, standin.raw(200, body, "application/json"))
    want = json.loads(body)
    r = await adapter.make(standin).chat([Message(role="user", content="hi")])
    assert repr(r.raw) == repr(want)  # values, types, member order, -0.0, big integers
    assert (r.text, r.finish_reason) == ("Hello, wörld \U0001F600", "stop")
    assert (r.usage.input_tokens, r.usage.output_tokens, r.usage.total_tokens) == (1, 2, 3)


@pytest.mark.parametrize("name", list(BY_NAME))
async def test_blocking_request_reads_the_same_values(standin, name):
    adapter = BY_NAME[name]
    body = body_of(adapter, "x", 3000)
    standin.queue(adapter.path, standin.raw(200, body, "application/json"))
    p = adapter.make(standin)
    if name == "openai":
        raw = await asyncio.to_thread(p._request, "/chat/completions", {"model": "m"})
    elif name == "anthropic":
        raw = await asyncio.to_thread(p._request, {"model": "m"})
    else:
        raw = await asyncio.to_thread(p._request, [])
    assert repr(raw) == repr(json.loads(body))


@pytest.mark.parametrize("name", list(BY_NAME))
async def test_a_long_reply_is_read_with_the_loop_served_between_pieces(standin, monkeypatch, name):
    """A reader that holds the loop until it is done takes the steps the network gives it (two:
    sending, then the whole answer), whatever the size; one that reads a long body a piece at a time
    between passes of the loop takes more. 4 MB of values take tens of milliseconds to build on any
    machine, far past the 1.5 ms slice, so the count does not hang on the machine's speed."""
    adapter = BY_NAME[name]
    plain = '"n": [1, 2.5, "z\\u00e9"]'
    short, long = body_of(adapter, "x", 0, plain), body_of(adapter, "x", 120000, plain)  # 0.3 KB and 4.4 MB
    standin.queue(adapter.path, standin.raw(200, short, "application/json"), standin.raw(200, long, "application/json"))
    p = adapter.make(standin)
    steps = TaskSteps(monkeypatch)
    counts = []
    for body in (short, long):
        r, count = await steps.run(p.chat([Message(role="user", content="hi")]))
        assert repr(r.raw) == repr(json.loads(body))
        counts.append(count)
    assert counts[1] >= counts[0] + 3


NOT_UTF8 = [
    (b"\xff", "invalid start byte"),
    (b"caf\xe9 au lait", "invalid continuation byte"),
    (b"\xc0\xaf", "invalid start byte"),  # an overlong form
    (b"\xed\xa0\x80", "invalid continuation byte"),  # a surrogate's three bytes: not UTF-8 either
    (b"\xf0\x9f\x98", "invalid continuation byte"),  # a character cut short
]


@pytest.mark.parametrize("bad, reason", NOT_UTF8)
@pytest.mark.parametrize("pad", [0, 3000], ids=["short", "long"])
@pytest.mark.parametrize("name", list(BY_NAME))
async def test_reply_bytes_that_are_not_utf8_raise_provider_decode_error(standin, name, pad, bad, reason):
    adapter = BY_NAME[name]
    body = body_of(adapter, "MARK", pad).replace(b"MARK", b"ok " + bad + b" end")
    standin.queue(adapter.path, standin.raw(200, body, "application/json"))
    with pytest.raises(ProviderDecodeError) as got:
        await adapter.make(standin).chat([Message(role="user", content="hi")])
    e = got.value
    with pytest.raises(UnicodeDecodeError) as python:
        body.decode("utf-8")
    assert isinstance(e, UnicodeDecodeError) and e.code == "PROVIDER_DECODE_ERROR"
    assert (e.object, e.start, e.end, e.reason) == (body, python.value.start, python.value.end, reason)


@pytest.mark.parametrize("bad, reason", NOT_UTF8)
async def test_stream_lines_follow_the_same_rule(standin, bad, reason):
    line = b'data: {"choices": [{"delta": {"content": "ok ' + bad + b' end"}}]}\n'
    standin.queue("/chat/completions", standin.sse([line]))
    with pytest.raises(ProviderDecodeError) as got:
        async for _ in OpenAICompatibleProvider("sk", base_url=standin.url).stream("x"):
            pass
    with pytest.raises(UnicodeDecodeError) as python:
        line.decode("utf-8")
    e = got.value
    assert (e.object, e.start, e.end, e.reason) == (line[:-1], python.value.start, python.value.end, reason)


async def test_a_long_embeddings_answer_is_read_and_converted_in_pieces(standin, monkeypatch):
    """A batch of long vectors: read and made floats a piece at a time (more steps than one vector
    takes), integers among the elements made floats, in the order of the entries' indexes."""
    n, dims = 200, 1536
    data = [{"object": "embedding", "index": n - 1 - i, "embedding": [0 if j == 0 else (i * dims + j) / 3 for j in range(dims)]}
            for i in range(n)]
    standin.queue("/embeddings", standin.json(200, {"data": [dict(data[0], index=0)]}),
                  standin.json(200, {"data": data}))
    p = OpenAICompatibleProvider("sk", base_url=standin.url, embedding_model="e")
    steps = TaskSteps(monkeypatch)
    one, one_steps = await steps.run(p.embed_many(["x"]))
    many, many_steps = await steps.run(p.embed_many(["x"] * n))
    want = [[float(x) for x in entry["embedding"]] for entry in reversed(data)]
    assert one == want[-1:] and many == want
    assert all(type(x) is float for vector in many for x in vector)
    assert many_steps >= one_steps + 3


# The values of the long lines: integers past 64 bits, the spelled constants, -0.0, lone surrogates
# and floats, one after another.
LONG_ITEMS = ("18446744073709551617", "NaN", "-0.0", '"\\ud800x"', "2.5e-3")


def long_items(n, kinds=LONG_ITEMS):
    return "[" + ", ".join(kinds[i % len(kinds)] for i in range(n)) + "]"


async def test_a_read_cancelled_half_way_lets_what_it_built_go_a_slice_at_a_time(standin):
    """Cancelled while a reply of a million values is read, the values built so far are let go over
    several passes of the loop; dropped at once, they made the one step that ends the read last tens of
    milliseconds. The read is cancelled once it has made 500,000 objects or more (the interpreter's
    count of its blocks shows how many), before its end (800,000)."""
    adapter = BY_NAME["openai"]
    body = body_of(adapter, "x", 0, '"n": ' + long_items(1_000_000))
    standin.queue(adapter.path, standin.raw(200, body, "application/json"))
    before = sys.getallocatedblocks()
    read = asyncio.ensure_future(adapter.make(standin).chat([Message(role="user", content="hi")]))
    while sys.getallocatedblocks() < before + 500_000:
        assert not read.done()
        await asyncio.sleep(0)
    # One sample of the block count per turn of the loop, so each fall is what one turn freed (the
    # cancelled step, or one pass of the drop), however many turns the cancellation takes to arrive.
    loop, samples, sampling = asyncio.get_running_loop(), [sys.getallocatedblocks()], [True]

    def sample():
        samples.append(sys.getallocatedblocks())
        if sampling[0]:
            loop.call_soon(sample)

    def settled():  # 30 turns in a row that freed next to nothing
        last = samples[-31:]
        return len(last) == 31 and all(a - b <= 1000 for a, b in zip(last, last[1:]))

    built = samples[0]
    loop.call_soon(sample)
    read.cancel()
    with pytest.raises(asyncio.CancelledError):
        await read
    for _ in range(100_000):  # a drop that never ends fails here rather than spinning on
        await asyncio.sleep(0)
        if settled():
            break
    else:
        pytest.fail(f"what the read built was still being let go after 100,000 turns: {samples[-31:]}")
    falls = [a - b for a, b in zip(samples, samples[1:])]
    sampling[0] = False
    let_go = built - samples[-1]
    assert let_go > 400_000
    # Dropped at once, one turn frees it all. The turn of the cancellation also frees what the read
    # held apart from the value (and, on a loaded machine, can take the drop's first pass with it),
    # so the bound leaves room for that share: a slice's pass is bounded by its time, not by count.
    assert max(falls) < let_go * 3 / 4
    # In passes: the cancellation's turn and at least one pass of the drop each free a share (a pass is
    # bounded by time, so a loaded machine that leaves the loop's thread unrun makes passes longer).
    assert sum(1 for f in falls if f > 1000) >= 2
    # Nothing is left behind: no task of the drop pending, and the adapter reads its next reply.
    assert asyncio.all_tasks() == {asyncio.current_task()}
    standin.queue(adapter.path, standin.raw(200, body_of(adapter, "next", 0), "application/json"))
    r = await adapter.make(standin).chat([Message(role="user", content="hi")])
    assert r.text == "next"


def openai_line(extra):
    return 'data: {"choices": [{"index": 0, "delta": {"content": "x"}}], "extra": ' + extra + "}\n\n"


def anthropic_line(extra):
    return ('event: content_block_delta\ndata: {"type": "content_block_delta", "index": 0, '
            '"delta": {"type": "text_delta", "text": "x"}, "extra": ' + extra + "}\n\n")


def gemini_line(extra):
    return 'data: {"candidates": [{"content": {"role": "model", "parts": [{"text": "x"}]}}], "extra": ' + extra + "}\n\n"


STREAMS = {
    "openai": ("/chat/completions", openai_line, lambda s: OpenAICompatibleProvider("sk", base_url=s.url)),
    "anthropic": ("/messages", anthropic_line, lambda s: AnthropicProvider("sk-ant", base_url=s.url)),
    "gemini": (f"/models/{GEMINI_MODEL}:streamGenerateContent?alt=sse", gemini_line, _gemini),
}


@pytest.mark.parametrize("name", list(STREAMS))
async def test_a_long_stream_line_is_decoded_on_a_worker_thread(standin, name):
    """Short lines are decoded on the loop as they come; a line of a megabyte goes to a worker thread,
    which reads it without holding the loop (on the loop it held one step of tens of milliseconds)."""
    path, line, make = STREAMS[name]
    strict = [k for k in LONG_ITEMS if k != "NaN"]  # the vendors' event readers take no NaN
    short, long = line(long_items(3, strict)), line(long_items(120_000, strict))
    standin.queue(path, standin.sse([short] * 3), standin.sse([short, long, short]))
    provider = make(standin)
    counts = []
    for _ in range(2):
        jobs = bt.worker_jobs_run()
        assert [piece async for piece in provider.stream("hi")] == ["x"] * 3
        counts.append(bt.worker_jobs_run() - jobs)
    assert counts[0] == 0 and counts[1] >= 1
