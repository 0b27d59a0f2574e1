import logging
from typing import Optional, TextIO

def create_stream_handler(level: str = "INFO", stream: Optional[TextIO] = None) -> logging.StreamHandler[TextIO]:
    """A standard-library stream handler on `stream` (standard output when none) at `level`, without a format of its own."""
def create_file_handler(file_path: str, level: str = "INFO") -> logging.FileHandler:
    """A standard-library file handler appending to `file_path` (its directories are created), at `level`, without a format of its own: each record's message alone, one per line."""
