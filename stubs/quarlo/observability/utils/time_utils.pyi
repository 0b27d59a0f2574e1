"""The current time in UTC and the distance between two timestamps in milliseconds."""
import datetime

def now_utc() -> datetime.datetime:
    """The current wall-clock time as a time-zone-aware UTC datetime."""
def duration_ms(start: datetime.datetime, end: datetime.datetime) -> float:
    """Milliseconds from `start` to `end` as a float, exact to the microsecond; negative when `end` is earlier."""
