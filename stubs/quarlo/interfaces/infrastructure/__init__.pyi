"""Interfaces of infrastructure services, one module per service: cache, health, queue, search_engine, storage, vector_store."""
from . import (cache as cache, health as health, queue as queue, search_engine as search_engine, storage as storage,
               vector_store as vector_store)

__all__ = ["cache", "health", "queue", "search_engine", "storage", "vector_store"]
