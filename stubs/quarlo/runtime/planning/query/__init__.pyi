from quarlo.runtime.planning.query.models import IntentType as IntentType, QueryPlan as QueryPlan

__all__ = ["IntentType", "QueryPlan"]
