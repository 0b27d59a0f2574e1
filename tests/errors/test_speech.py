import pytest

from quarlo.errors.base import QuarloError
from quarlo.errors.provider import ProviderError
from quarlo.errors.speech import SpeechProviderNotFoundError


@pytest.mark.parametrize(
    "provider, kind, message",
    [
        ("openai", "stt", "Speech STT provider 'openai' not found"),
        ("openai", "tts", "Speech TTS provider 'openai' not found"),
        ("x", "TtS", "Speech TTS provider 'x' not found"),
        ("x", "straße", "Speech STRASSE provider 'x' not found"),
        ("", "stt", "Speech STT provider '' not found"),
    ],
)
def test_kind_is_upper_cased_in_the_message_only(provider, kind, message):
    err = SpeechProviderNotFoundError(provider, kind=kind)
    assert str(err) == message
    assert err.code == "SPEECH_PROVIDER_NOT_FOUND"
    assert err.details == {"provider": provider, "kind": kind}


def test_kind_is_required_and_the_class_is_a_provider_error():
    with pytest.raises(TypeError):
        SpeechProviderNotFoundError("x")
    with pytest.raises(ProviderError):
        raise SpeechProviderNotFoundError(provider="x", kind="stt")
    assert issubclass(SpeechProviderNotFoundError, QuarloError)
