"""A spoken turn end to end: a WAV utterance made by espeak-ng, the OpenAI-compatible speech
adapters against a loopback stand-in of the audio endpoints, and the agent runtime's chat loop on a
scripted model."""
import shutil
import subprocess

import pytest

from quarlo.runtime.agent import AgentRuntime
from quarlo.runtime.voice import VoiceRuntime, VoiceTurnRequest
from quarlo.speech import OpenAISpeechToText, OpenAITextToSpeech

from tests.runtime.agent.agent_scripted import Scripted
from tests.speech.conftest import AudioStandIn

from .conftest import summary

REPLY = ["Paris is the capital", " of France. It lies on the Seine", " river."]


@pytest.fixture
def standin():
    s = AudioStandIn()
    yield s
    s.close()


@pytest.fixture
def utterance(tmp_path):
    if not shutil.which("espeak-ng"):
        pytest.skip("espeak-ng is needed to make speech audio")
    wav = tmp_path / "question.wav"
    subprocess.run(["espeak-ng", "-w", str(wav), "What is the capital of France?"], check=True, capture_output=True)
    return wav.read_bytes()


async def test_spoken_turn(standin, utterance, events):
    standin.answer("/audio/transcriptions", body={"text": "What is the capital of France?", "language": "en"})
    standin.answer("/audio/speech", body=b"ID3-one", content_type="audio/mpeg")
    standin.answer("/audio/speech", body=b"ID3-two", content_type="audio/mpeg")
    agents = AgentRuntime(provider=Scripted(pieces=[REPLY]))
    rt = VoiceRuntime(agents, events=events.emitter)
    session = rt.session("kitchen")
    chunks = [c async for c in session.turn(VoiceTurnRequest(utterance, language="en"),
                                            stt=OpenAISpeechToText("sk-test", base_url=standin.url),
                                            tts=OpenAITextToSpeech("sk-test", base_url=standin.url))]
    assert summary(chunks) == [
        ("state", "transcribing"), ("transcript", "What is the capital of France?"), ("state", "thinking"),
        ("agent_delta", REPLY[0]), ("agent_delta", REPLY[1]), ("state", "speaking"),
        ("audio", "Paris is the capital of France.", b"ID3-one", "audio/mpeg"),
        ("agent_delta", REPLY[2]), ("audio", "It lies on the Seine river.", b"ID3-two", "audio/mpeg"),
        ("state", "finished", "stop", ""),
    ]
    upload, first, second = standin.requests
    audio_part = [p for p in upload.parts() if p[0] == "file"][0]
    assert audio_part[3] == utterance and utterance[:4] == b"RIFF"
    assert [first.json()["input"], second.json()["input"]] == ["Paris is the capital of France.",
                                                              "It lies on the Seine river."]
    assert events.names == ["turn.started", "transcription.completed", "synthesis.completed", "turn.completed"]
    assert session.state == "finished"
