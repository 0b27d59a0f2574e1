"""The audit log: its modules `base` (`AuditLogger`) and `events` (`AuditEvent`)."""
from . import base as base, events as events

__all__ = ["base", "events"]
