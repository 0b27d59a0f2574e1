import asyncio

import pytest

from quarlo.events import EventEmitter
from quarlo.runtime.agent.contracts import AgentChunk
from quarlo.speech.contracts import SpeechAudio, TranscriptionResult


class STT:
    """A speech-to-text provider answering with a fixed text, or failing."""

    def __init__(self, text="Hello there.", language="en", error=None):
        self.text, self.language, self.error, self.calls = text, language, error, []

    async def transcribe(self, audio, *, media_type="audio/wav", language=None, **options):
        self.calls.append((audio, media_type, language))
        if self.error is not None:
            raise self.error
        return TranscriptionResult(self.text, language=self.language)


class TTS:
    """A text-to-speech provider: audio b"<n>:<sentence>"; fails on the call numbered `fail_at`."""

    def __init__(self, fail_at=None, gate=None):
        self.calls, self.fail_at, self.gate = [], fail_at, gate

    async def synthesize(self, text, **options):
        self.calls.append((text, options))
        if self.gate is not None:
            await self.gate.wait()
        if self.fail_at == len(self.calls):
            raise RuntimeError(f"synthesis {len(self.calls)} failed")
        return SpeechAudio(f"{len(self.calls)}:{text}".encode(), media_type="audio/ogg")


class Agent:
    """An agent runtime whose stream yields the scripted chunks (a BaseException item is raised);
    with `gate`, it waits on it before each chunk."""

    def __init__(self, *script, gate=None):
        self.script, self.gate, self.requests = script, gate, []

    def stream(self, request):
        self.requests.append(request)

        async def run():
            for item in self.script:
                if self.gate is not None:
                    await self.gate.get()
                if isinstance(item, BaseException):
                    raise item
                yield item if isinstance(item, AgentChunk) else AgentChunk(item)

        return run()


class Events:
    """A real emitter with a recorder on every voice event."""

    ACTIONS = ["turn.started", "transcription.failed", "transcription.completed", "synthesis.completed",
               "turn.completed", "turn.failed", "turn.cancelled"]

    def __init__(self):
        self.emitter, self.seen = EventEmitter(), []
        for action in self.ACTIONS:
            self.emitter.on("voice." + action, self._record)

    async def _record(self, event):
        self.seen.append((event.name[len("voice."):], event.data))

    @property
    def names(self):
        return [name for name, _ in self.seen]

    def data(self, name):
        return [d for n, d in self.seen if n == name]


@pytest.fixture
def events():
    return Events()


async def collect(stream):
    return [chunk async for chunk in stream]


def summary(chunks):
    """(kind, state or text) per chunk, the way the turn's course is read."""
    out = []
    for c in chunks:
        if c.kind == "state":
            out.append(("state", c.state, c.finish_reason, c.text) if c.finish_reason else ("state", c.state))
        elif c.kind == "tool_call":
            out.append(("tool_call", c.tool_call))
        elif c.kind == "audio":
            out.append(("audio", c.text, c.audio, c.media_type))
        else:
            out.append((str(c.kind), c.text))
    return out


async def turn_tasks():
    """Tasks other than the current one still on the loop after two passes (asyncio finalises an
    async generator dropped mid-iteration, such as a stand-in agent stream, in a task of its own)."""
    for _ in range(2):
        await asyncio.sleep(0)
    return [t for t in asyncio.all_tasks() if t is not asyncio.current_task() and not t.done()]
