"""Speech records, provider interfaces, registries, factory and the package surface."""
import pytest

import quarlo.speech as speech
import quarlo.speech.factory as factory
from quarlo.core.registry import Registry, RegistryError
from quarlo.errors.provider import ProviderError
from quarlo.errors.speech import SpeechProviderNotFoundError
from quarlo.speech import (OpenAISpeechToText, OpenAITextToSpeech, SpeechAudio, SpeechToTextProvider, STTRegistry,
                           TextToSpeechProvider, TranscriptionResult, TTSRegistry)


def test_records():
    t = TranscriptionResult("hello")
    assert (t.language, t.duration_seconds, t.raw) == (None, None, None)
    a, b = SpeechAudio(b"x"), SpeechAudio(b"x", "audio/mpeg", None, None)
    assert a.media_type == "audio/mpeg" and a.voice is None and a.raw is None and a == b
    b.voice = "nova"
    assert a != b and b.voice == "nova"
    assert TranscriptionResult("x") != SpeechAudio(b"x") and SpeechAudio(b"", "x") != TranscriptionResult("", "x")


class Echo(SpeechToTextProvider):
    def __init__(self, **options):
        self.options = options

    async def transcribe(self, audio, *, media_type="audio/wav", language=None, **kwargs):
        return TranscriptionResult(f"{len(audio)} {media_type} {language}")


async def test_interfaces():
    with pytest.raises(TypeError):
        SpeechToTextProvider()

    class Silent(TextToSpeechProvider):
        pass

    with pytest.raises(TypeError):
        Silent()
    assert (await Echo().transcribe(b"abc")).text == "3 audio/wav None"
    with pytest.raises(TypeError):
        await Echo().transcribe(b"abc", "audio/mpeg")


def test_default_registries_after_load():
    assert factory.default_stt_registry() is factory.default_stt_registry() is factory._default_stt_registry
    assert factory.default_stt_registry().list() == ["openai"]
    assert factory.default_tts_registry().list() == ["openai"]
    assert factory.default_stt_registry().get("openai") is OpenAISpeechToText
    assert factory.default_tts_registry().get("openai") is OpenAITextToSpeech
    assert isinstance(STTRegistry(), Registry)


@pytest.fixture
def restore_defaults():
    yield
    speech.register_stt("openai", OpenAISpeechToText)
    speech.register_tts("openai", OpenAITextToSpeech)
    factory.default_stt_registry().unregister("echo")


def test_create_and_replace(restore_defaults):
    tts = speech.create_tts("openai", api_key="k", voice="nova")
    assert type(tts) is OpenAITextToSpeech and tts._voice == "nova"
    speech.register_stt("openai", Echo)
    one, two = speech.create_stt("openai", model="m"), speech.create_stt("openai", model="m")
    assert type(one) is Echo and one.options == {"model": "m"} and one is not two
    speech.register_stt("echo", Echo)
    assert "echo" in factory.default_stt_registry()
    with pytest.raises(SpeechProviderNotFoundError):
        speech.create_stt("OpenAI")


def test_not_found():
    with pytest.raises(SpeechProviderNotFoundError) as info:
        speech.create_stt("whisper")
    err = info.value
    assert isinstance(err, ProviderError) and err.code == "SPEECH_PROVIDER_NOT_FOUND"
    assert err.details == {"provider": "whisper", "kind": "stt"} and "STT" in str(err) and "whisper" in str(err)
    with pytest.raises(SpeechProviderNotFoundError) as info:
        speech.create_tts("openai", registry=TTSRegistry())
    assert info.value.details["kind"] == "tts"
    with pytest.raises(SpeechProviderNotFoundError) as info:
        STTRegistry().get("x")
    assert not isinstance(info.value, RegistryError) and info.value.details["kind"] == "stt"
    reg = STTRegistry()
    reg.unregister("absent")
    with pytest.raises(SpeechProviderNotFoundError):
        speech.create_stt("absent", reg)
    speech.register_stt("mine", Echo, reg)
    assert reg.list() == ["mine"] and "mine" not in factory.default_stt_registry()
    assert type(speech.create_stt("mine", reg, x=1)) is Echo
    with pytest.raises(TypeError):
        speech.create_stt()


def test_package_surface():
    assert speech.__all__ == ["EnergyVAD", "OpenAISpeechToText", "OpenAITextToSpeech", "SpeechAudio", "STTRegistry",
                              "SpeechToTextProvider", "TTSRegistry", "TextToSpeechProvider", "TranscriptionResult",
                              "VoiceActivityDetector", "create_stt", "create_tts", "default_stt_registry",
                              "default_tts_registry", "register_stt", "register_tts"]
    import quarlo.speech.vad as vad
    assert speech.EnergyVAD is vad.EnergyVAD and speech.create_stt is factory.create_stt
