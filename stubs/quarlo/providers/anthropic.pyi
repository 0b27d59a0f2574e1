from quarlo.providers.base import LLMProvider

class AnthropicProvider(LLMProvider):
    BASE_URL: str
    DEFAULT_MODEL: str
    DEFAULT_MAX_TOKENS: int
    API_VERSION: str
    def __init__(self, api_key: str, model: str = "claude-opus-4-8", base_url: str | None = None,
                 timeout: float = 60.0, max_retries: int = 3, max_tokens: int = 4096,
                 api_version: str = "2023-06-01") -> None: ...
