ORGANIZATION_METRICS: dict[str, dict[str, str]]
