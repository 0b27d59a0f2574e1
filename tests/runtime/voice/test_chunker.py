import random
import re

import pytest

from quarlo.runtime.voice import SentenceChunker

BOUNDARY = re.compile(r"[.!?…](?=[\s\"')\]])|\n")
SPACES = "".join(map(chr, [*range(0x09, 0x0E), *range(0x1C, 0x21), 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
                           0x2028, 0x2029, 0x202F, 0x205F, 0x3000]))


class Steps:
    """The chunker's steps as written: every push searches the whole buffer again."""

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


def test_whitespace_set_is_pythons():
    assert len(SPACES) == 29 and all(c.isspace() for c in SPACES)
    assert [chr(c) for c in range(0x110000) if chr(c).isspace()] == sorted(SPACES)


@pytest.mark.parametrize("min_chars, pieces, chunks, buffer", [
    (20, ["What is the weather like in Paris now? Tell me"], ["What is the weather like in Paris now?"], " Tell me"),
    (20, ["Hi. Yes. ", "That is all for now. "], ["Hi. Yes. That is all for now."], " "),
    (20, ["This sentence is long enough.", ")next"], ["This sentence is long enough."], ")next"),
    (20, ["It costs 3.50 dollars.Abbrev.ok and more"], [], "It costs 3.50 dollars.Abbrev.ok and more"),
    (5, ["Hello there!\nMore"], ["Hello there!"], "\nMore"),
    (5, ["no punctuation here\nnext"], ["no punctuation here"], "next"),
    (5, ["Wait...", " what"], ["Wait..."], " what"),
    (5, ["Done\u2026 yes"], ["Done\u2026"], " yes"),
    (0, ["a.\n\nb"], ["a.", "", ""], "b"),
    (-3, ["x. y"], ["x."], " y"),
    (20, [""], [], ""),
])
def test_table(min_chars, pieces, chunks, buffer):
    c = SentenceChunker(min_chars)
    got = [chunk for piece in pieces for chunk in c.push(piece)]
    assert (got, c._buffer) == (chunks, buffer)


def test_random_texts_cut_as_the_steps_do():
    rng = random.Random(7)
    alphabet = "ab c.!?…\"')]\n\t\u3000\u2028x1\ud800é"
    for _ in range(300):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 200)))
        min_chars = rng.choice([-1, 0, 1, 3, 20, 200])
        ours, ref = SentenceChunker(min_chars), Steps(min_chars)
        at = 0
        while at < len(text):
            step = rng.randint(0, 9)
            piece = text[at:at + step]
            at += step
            assert ours.push(piece) == ref.push(piece)
            assert ours._buffer == ref.buffer
        assert ours.flush() == ref.flush()


def test_flush_and_reuse():
    c = SentenceChunker()
    assert c.flush() is None
    c.push("  \u3000 ")
    assert c.flush() is None
    c.push("Short. tail ")
    assert (c.flush(), c.flush(), c._buffer) == ("Short. tail", None, "")
    assert c.push("A brand new reply begins here. ") == ["A brand new reply begins here."]


def test_fields_and_bad_input():
    c = SentenceChunker(min_chars=5)
    assert (c._min_chars, c._buffer) == (5, "")
    assert SentenceChunker(2**80).push("Long enough sentence.\n") == []
    assert c.push("ab. cd") == []
    c._min_chars = 2          # a lower minimum takes effect on the text already held
    assert c.push(" ") == ["ab."]
    with pytest.raises(TypeError, match="delta must be str, not bytes"):
        c.push(b"x")
    with pytest.raises(TypeError, match="min_chars must be an int, not float"):
        SentenceChunker(2.5)
