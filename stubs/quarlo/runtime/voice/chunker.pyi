"""The sentence chunker of the voice turn: a reply arriving in pieces cut into sentence-sized chunks."""
__all__ = ["SentenceChunker"]

class SentenceChunker:
    """Cuts a reply that arrives as text pieces into sentence-sized chunks, so each can be spoken while the rest is still being written. A sentence ends at '.', '!', '?' or '…' followed by whitespace, a quote, ')' or ']', or at a line feed; a chunk shorter than `min_chars` code points (after trimming) is held back and joined with what follows. Each push reads only the text it has not read before."""
    def __init__(self, min_chars: int = 20) -> None: ...
    def push(self, delta: str, /) -> list[str]:
        """Appends a piece of the reply; returns the chunks it completed, in reply order (often none)."""
    def flush(self) -> str | None:
        """The trimmed rest of the reply as one chunk, however short, or None when only whitespace is left; the chunker is empty afterwards and takes a new reply."""
    @property
    def _buffer(self) -> str: ...
    @_buffer.setter
    def _buffer(self, value: str) -> None: ...
    @property
    def _min_chars(self) -> int: ...
    @_min_chars.setter
    def _min_chars(self, value: int) -> None: ...
