"""Query planning: QueryPlan and IntentType (the planners are reached through their modules)."""
from quarlo.runtime.planning.query.models import IntentType as IntentType, QueryPlan as QueryPlan

__all__ = ["IntentType", "QueryPlan"]
