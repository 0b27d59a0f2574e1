"""Knowledge cache integration, change events and domain metrics."""
from quarlo.runtime.knowledge.integration.cache import KnowledgeCacheIntegration as KnowledgeCacheIntegration
from quarlo.runtime.knowledge.integration.events import KnowledgeChangedEvent as KnowledgeChangedEvent
from quarlo.runtime.knowledge.integration.events import KnowledgeDeletedEvent as KnowledgeDeletedEvent
from quarlo.runtime.knowledge.integration.events import KnowledgeIngestedEvent as KnowledgeIngestedEvent
from quarlo.runtime.knowledge.integration.events import KnowledgeReindexedEvent as KnowledgeReindexedEvent
from quarlo.runtime.knowledge.integration.events import KnowledgeUpdatedEvent as KnowledgeUpdatedEvent
from quarlo.runtime.knowledge.integration.metrics import KnowledgeDomainMetrics as KnowledgeDomainMetrics
from quarlo.runtime.knowledge.integration.metrics import KnowledgeMetricsCollector as KnowledgeMetricsCollector

__all__ = ["KnowledgeCacheIntegration", "KnowledgeChangedEvent", "KnowledgeDeletedEvent", "KnowledgeDomainMetrics",
           "KnowledgeIngestedEvent", "KnowledgeMetricsCollector", "KnowledgeReindexedEvent", "KnowledgeUpdatedEvent"]
