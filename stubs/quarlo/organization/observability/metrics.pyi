"""ORGANIZATION_METRICS: each organization metric name with its kind and description."""
ORGANIZATION_METRICS: dict[str, dict[str, str]]
