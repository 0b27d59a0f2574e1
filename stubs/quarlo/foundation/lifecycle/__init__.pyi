"""The abstract base of long-lived foundation components and its states."""
from quarlo.foundation.lifecycle.component import FoundationComponent as FoundationComponent
from quarlo.foundation.lifecycle.component import FoundationComponentState as FoundationComponentState

__all__ = ["FoundationComponent", "FoundationComponentState"]
