"""Identifiers of traces, spans, requests and audit events: random version-4 UUIDs, 36 characters."""
def generate_trace_id() -> str:
    """A new random version-4 UUID in its canonical 36-character lower-case hyphenated text."""
def generate_span_id() -> str:
    """A new random version-4 UUID in its canonical 36-character lower-case hyphenated text."""
def generate_request_id() -> str:
    """A new random version-4 UUID in its canonical 36-character lower-case hyphenated text."""
def generate_audit_event_id() -> str:
    """A new random version-4 UUID in its canonical 36-character lower-case hyphenated text."""
