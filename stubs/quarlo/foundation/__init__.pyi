"""Foundation services: caching, health, lifecycle, resilience and optional model loading, with bundles that group them."""
from quarlo.foundation.services import CacheServices as CacheServices
from quarlo.foundation.services import HealthServices as HealthServices
from quarlo.foundation.services import ResilienceServices as ResilienceServices
from quarlo.foundation.services import RuntimeServices as RuntimeServices

__all__ = ["CacheServices", "HealthServices", "ResilienceServices", "RuntimeServices"]
