from collections.abc import Sequence

from quarlo.providers.base import LLMProvider

class GeminiProvider(LLMProvider):
    def __init__(self, api_key: str, model: str = "gemini-2.0-flash", timeout: float = 60.0,
                 timeout_retries: int = 1, max_retries: int = 3,
                 retry_waits: Sequence[float] | None = None) -> None: ...
