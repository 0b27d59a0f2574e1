from typing import Optional

class LoggingConfig:
    level: str
    format: str
    output: str
    file_path: Optional[str]
    def __init__(self, level: str = "INFO", format: str = "json", output: str = "stdout", file_path: Optional[str] = None) -> None: ...
