"""Sentence chunking of a streamed reply: quarlo's SentenceChunker against the chunker's steps
written in plain Python with re, and the time from a sentence's end to its synthesis request.

The peer keeps the retained buffer as a str, appends each piece, runs the boundary pattern with
re.finditer over the whole buffer from its start on every push, trims candidates with str.strip over
the same 29 whitespace characters and keeps the text after the last cut: the chunker's steps as
written (no packaged sentence splitter cuts by these rules). The reply is 1 MB of model-like text
(prose sentences, bulleted lines, a few long code blocks without a sentence end) pushed in
4-character pieces; both must give the same chunks. Rounds alternate; best and median of five.
Goal: >= 50x.

The second figure runs voice turns on the loop with in-process stand-ins (a transcription at once,
an agent stream yielding the reply's pieces, a synthesis that records when it is asked) and reports
the time from the agent yielding the piece that ends a sentence to the synthesis call for that
sentence. Goal: under 1 ms.
"""
import asyncio
import random
import re
import statistics
import time

from _peers import alternate
from quarlo.runtime.agent.contracts import AgentChunk
from quarlo.runtime.voice import SentenceChunker, VoiceRuntime, VoiceTurnRequest
from quarlo.speech.contracts import SpeechAudio, TranscriptionResult

BOUNDARY = re.compile(r"[.!?…](?=[\s\"')\]])|\n")
SPACES = "".join(map(chr, [*range(0x09, 0x0E), *range(0x1C, 0x21), 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
                           0x2028, 0x2029, 0x202F, 0x205F, 0x3000]))


class Steps:
    def __init__(self, min_chars=20):
        self.min_chars, self.buffer = min_chars, ""

    def push(self, delta):
        self.buffer += delta
        out, cut = [], 0
        for m in BOUNDARY.finditer(self.buffer):
            candidate = self.buffer[cut:m.end()].strip(SPACES)
            if len(candidate) >= self.min_chars:
                out.append(candidate)
                cut = m.end()
        self.buffer = self.buffer[cut:]
        return out

    def flush(self):
        rest, self.buffer = self.buffer.strip(SPACES), ""
        return rest or None


def reply(size=1_000_000):
    rng = random.Random(5)
    words = ("the model answers each question with care and the user reads along while the voice speaks "
             "every sentence as soon as it is complete in real time").split()
    parts, n = [], 0
    while n < size:
        r = rng.random()
        if r < 0.85:
            s = " ".join(rng.choice(words) for _ in range(rng.randint(4, 25))).capitalize() + rng.choice(".!?") + " "
        elif r < 0.995:
            s = "- " + " ".join(rng.choice(words) for _ in range(rng.randint(2, 9))) + "\n"
        else:
            s = "```" + "".join(f"x_{i} = compute(x_{i - 1}, {i}); " for i in range(rng.randint(50, 150))) + "```\n"
        parts.append(s)
        n += len(s)
    return "".join(parts)[:size]


def run(make, pieces):
    c = make()
    out = [chunk for piece in pieces for chunk in c.push(piece)]
    out.append(c.flush())
    return out


async def synthesis_delays(text, turns=20):
    delays = []
    pieces = [text[i:i + 4] for i in range(0, len(text), 4)]

    class STT:
        async def transcribe(self, audio, **kw):
            return TranscriptionResult("question")

    class Agent:
        def stream(self, request):
            async def run():
                for p in pieces:
                    marks.append(time.perf_counter())
                    yield AgentChunk(p)
                    await asyncio.sleep(0)
            return run()

    class TTS:
        async def synthesize(self, sentence, **kw):
            delays.append(time.perf_counter() - marks[-1])
            return SpeechAudio(b"")

    marks = []
    rt = VoiceRuntime(Agent())
    for _ in range(turns):
        async for _ in rt.turn(VoiceTurnRequest(b""), stt=STT(), tts=TTS()):
            pass
    return delays


def main():
    text = reply()
    pieces = [text[i:i + 4] for i in range(0, len(text), 4)]
    ours = run(SentenceChunker, pieces)
    assert ours == run(Steps, pieces), "chunks differ"
    timed = alternate({"quarlo": lambda: run(SentenceChunker, pieces), "re": lambda: run(Steps, pieces)}, rounds=5)
    print(f"reply: {len(text):,} characters in {len(pieces):,} pieces of 4; {len(ours) - 1:,} chunks")
    for name, label in (("quarlo", "SentenceChunker"), ("re", "plain-Python steps (re)")):
        best, median = timed[name]
        print(f"{label:26s} best {best * 1e3:9.1f} ms   median {median * 1e3:9.1f} ms")
    print(f"ratio (steps / quarlo, best): {timed['re'][0] / timed['quarlo'][0]:.1f}x  (goal >= 50x)")
    delays = asyncio.run(synthesis_delays(text[:20_000]))
    print(f"sentence end -> synthesis request over {len(delays):,} sentences: median "
          f"{statistics.median(delays) * 1e3:.3f} ms, p99 {sorted(delays)[int(len(delays) * 0.99)] * 1e3:.3f} ms "
          f"(goal < 1 ms)")


if __name__ == "__main__":
    main()
