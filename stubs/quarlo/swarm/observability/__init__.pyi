"""The swarm's event and metric name tables and its span recorder."""
from quarlo.swarm.observability.events import SWARM_EVENTS as SWARM_EVENTS
from quarlo.swarm.observability.metrics import SWARM_METRICS as SWARM_METRICS
from quarlo.swarm.observability.tracing import SwarmTracing as SwarmTracing

__all__ = ['SWARM_EVENTS', 'SWARM_METRICS', 'SwarmTracing']
