"""Organization telemetry: event and metric name catalogues and the span recorder."""
from quarlo.organization.observability.events import ORGANIZATION_EVENTS as ORGANIZATION_EVENTS
from quarlo.organization.observability.metrics import ORGANIZATION_METRICS as ORGANIZATION_METRICS
from quarlo.organization.observability.tracing import OrganizationTracing as OrganizationTracing

__all__ = ['ORGANIZATION_EVENTS', 'ORGANIZATION_METRICS', 'OrganizationTracing']
