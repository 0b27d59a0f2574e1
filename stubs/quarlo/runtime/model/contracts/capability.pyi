"""The kinds of model work."""
import enum

class ModelCapability(enum.StrEnum):
    """A kind of model work; a member equals its lower-case value."""
    CHAT = "chat"
    COMPLETION = "completion"
    EMBEDDING = "embedding"
    VISION = "vision"
    IMAGE_GENERATION = "image_generation"
    AUDIO = "audio"
    SPEECH_TO_TEXT = "speech_to_text"
    TEXT_TO_SPEECH = "text_to_speech"
    OCR = "ocr"
    MODERATION = "moderation"
    RERANKER = "reranker"
    TOOL_USE = "tool_use"
    TOKENIZER = "tokenizer"
