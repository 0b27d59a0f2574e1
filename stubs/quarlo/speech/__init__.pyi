"""Speech to text, text to speech and voice-activity detection."""
from quarlo.speech.base import SpeechToTextProvider as SpeechToTextProvider, TextToSpeechProvider as TextToSpeechProvider
from quarlo.speech.contracts import SpeechAudio as SpeechAudio, TranscriptionResult as TranscriptionResult
from quarlo.speech.factory import (
    create_stt as create_stt,
    create_tts as create_tts,
    default_stt_registry as default_stt_registry,
    default_tts_registry as default_tts_registry,
    register_stt as register_stt,
    register_tts as register_tts,
)
from quarlo.speech.openai import OpenAISpeechToText as OpenAISpeechToText, OpenAITextToSpeech as OpenAITextToSpeech
from quarlo.speech.registry import STTRegistry as STTRegistry, TTSRegistry as TTSRegistry
from quarlo.speech.vad import EnergyVAD as EnergyVAD, VoiceActivityDetector as VoiceActivityDetector

__all__ = ["EnergyVAD", "OpenAISpeechToText", "OpenAITextToSpeech", "SpeechAudio", "STTRegistry",
           "SpeechToTextProvider", "TTSRegistry", "TextToSpeechProvider", "TranscriptionResult",
           "VoiceActivityDetector", "create_stt", "create_tts", "default_stt_registry", "default_tts_registry",
           "register_stt", "register_tts"]
