"""The in-process event bus: Event, EventHandler and EventEmitter."""
from quarlo.events.base import Event as Event, EventHandler as EventHandler
from quarlo.events.emitter import EventEmitter as EventEmitter

__all__ = ["Event", "EventHandler", "EventEmitter"]
