"""Token counts of one model call."""
class TokenDetails:
    """A breakdown of token counts."""
    cached_tokens: int
    audio_tokens: int
    reasoning_tokens: int
    def __init__(self, cached_tokens: int = 0, audio_tokens: int = 0, reasoning_tokens: int = 0) -> None: ...

class TokenUsage:
    """Token counts of one call; total_tokens is stored as given, never computed."""
    prompt_tokens: int
    completion_tokens: int
    total_tokens: int
    prompt_tokens_details: TokenDetails | None
    completion_tokens_details: TokenDetails | None
    def __init__(self, prompt_tokens: int = 0, completion_tokens: int = 0, total_tokens: int = 0,
                 prompt_tokens_details: TokenDetails | None = None,
                 completion_tokens_details: TokenDetails | None = None) -> None: ...
