"""done: builds a collaboration strategy's CollaborationResult."""
from typing import Any, Optional

from quarlo.swarm.types.models import CollaborationRequest, CollaborationResult

def done(request: CollaborationRequest, output: dict[str, Any], status: Optional[str] = 'completed') -> CollaborationResult:
    """A new CollaborationResult: the request's request_id and participants, `output` unchanged, `status`, and metadata {"strategy": the request's strategy as text}."""

__all__ = ['done']
