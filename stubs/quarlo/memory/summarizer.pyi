"""The extractive summarizer of memory consolidation."""
__all__ = ["ExtractiveSummarizer"]

class ExtractiveSummarizer:
    """Summarises memory contents by their lead sentences: the text of each content before its first ". ", stripped, with its trailing full stops replaced by one; empty leads are skipped; the leads are joined by one space and the result is cut to `max_chars` characters (nothing appended)."""
    def __init__(self, max_chars: int = 1000) -> None: ...
    async def summarize(self, contents: list[str]) -> str:
        """One text of the lead sentences of `contents` (a list of texts), at most max_chars long."""
