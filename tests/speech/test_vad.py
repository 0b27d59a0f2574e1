"""Energy voice-activity detection on closed-form frames and on real speech made by espeak-ng."""
import array
import math
import shutil
import subprocess
import sys

import pytest

from quarlo.speech import EnergyVAD, VoiceActivityDetector


def frame(*samples):
    return array.array("h", samples).tobytes() if sys.byteorder == "little" else array.array("h", samples).byteswap()


def python_rms(data):
    n = len(data) // 2
    if n == 0:
        return 0.0
    samples = array.array("h", data[: 2 * n])
    if sys.byteorder != "little":
        samples.byteswap()
    return (sum(s * s for s in samples) / n) ** 0.5 / 32768.0


@pytest.mark.parametrize("data, threshold, speech", [
    (b"", 0.01, False), (b"\x01", 0.01, False),
    (b"\x48\x01" * 4, 0.01, True), (b"\x47\x01" * 4, 0.01, False),
    (frame(*[16384] * 5), 0.5, True), (frame(*[16383] * 5), 0.5, False),
    (b"\x00\x80" * 3 + b"\x7f", 0.999, True), (b"\x00\x80" * 3 + b"\x7f", 0.0001, True),
    (frame(*[0] * 160), 0.0001, False),
    (frame(1000, -1000), 0.030517578125, True), (frame(1000, -1000), 0.0305176, False),
])
def test_closed_forms(data, threshold, speech):
    assert EnergyVAD(threshold).is_speech(data) is speech
    assert (python_rms(data) >= threshold) is speech


def test_accepts_any_bytes_like():
    vad = EnergyVAD()
    assert vad.is_speech(bytearray(b"\x48\x01" * 4)) and vad.is_speech(memoryview(b"\x48\x01" * 4))


@pytest.mark.parametrize("bad", [0.0, 1.0, -0.1, float("nan"), 1.5])
def test_threshold_bounds(bad):
    with pytest.raises(ValueError) as info:
        EnergyVAD(bad)
    assert str(info.value) == f"threshold must be in (0.0, 1.0), got {bad}"


def test_threshold_accepted_and_typed():
    assert EnergyVAD(0.999)._threshold == 0.999 and EnergyVAD(0.0001)._threshold == 0.0001
    assert EnergyVAD()._threshold == 0.01
    with pytest.raises(TypeError):
        EnergyVAD("0.5")
    with pytest.raises(TypeError):
        VoiceActivityDetector()
    assert isinstance(EnergyVAD(), VoiceActivityDetector)


@pytest.fixture(scope="module")
def spoken(tmp_path_factory):
    if not (shutil.which("espeak-ng") and shutil.which("sox")):
        pytest.skip("espeak-ng and sox are needed to make speech audio")
    d = tmp_path_factory.mktemp("speech")
    wav = d / "speech.wav"
    subprocess.run(["espeak-ng", "-w", str(wav), "Voice activity detection finds the spoken part of this recording."],
                   check=True, capture_output=True)
    speech = d / "speech.raw"
    subprocess.run(["sox", str(wav), "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", "-L", "-t", "raw",
                    str(speech)], check=True, capture_output=True)
    silence = bytes(16000)  # half a second of digital silence
    return silence, speech.read_bytes(), silence


def test_real_speech_and_silence(spoken):
    lead, speech, tail = spoken
    audio = lead + speech + tail
    vad = EnergyVAD()
    size = 640  # 20 ms at 16 kHz
    frames = [audio[i:i + size] for i in range(0, len(audio), size)]
    decisions = [vad.is_speech(f) for f in frames]
    assert decisions == [python_rms(f) >= 0.01 for f in frames]
    silent = len(lead) // size
    assert not any(decisions[:silent]) and not any(decisions[-(len(tail) // size):])
    in_speech = decisions[silent:silent + len(speech) // size]
    assert sum(in_speech) > 0.5 * len(in_speech)
    # The first frame judged speech lies where the speech starts, within a few frames.
    assert silent <= decisions.index(True) <= silent + 10
    # An odd trailing byte is ignored.
    assert vad.is_speech(frames[silent + 20] + b"\x7f") is decisions[silent + 20]
