from typing import Any, Optional

from quarlo.swarm.types.models import CollaborationRequest, CollaborationResult

def done(request: CollaborationRequest, output: dict[str, Any], status: Optional[str] = 'completed') -> CollaborationResult: ...

__all__ = ['done']
