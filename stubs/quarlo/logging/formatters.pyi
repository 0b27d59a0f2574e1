from typing import Optional

def configure_json_logging(level: str, file_path: Optional[str] = None) -> None:
    """Every Logger writes one JSON object per line (standard output, or appended to `file_path`)."""
def configure_text_logging(level: str, file_path: Optional[str] = None) -> None:
    """Every Logger writes one human-readable console line per entry (standard output, or appended to `file_path`)."""
