"""The knowledge graph: entity ids, relations, the weighted breadth-first walk, chunk scoring, the
GraphStore interface and the in-memory store."""
import abc
from collections.abc import Iterable, Mapping
from typing import Any

from quarlo.runtime.knowledge.tenancy import resolve_tenant as resolve_tenant

def normalize_entity(name: str) -> str:
    """The entity id of `name`: surrounding white space removed, Unicode full lower-casing, inner
    white-space runs collapsed to one blank. Empty for a blank name."""
def bfs_neighbors(adj: Mapping[str, Iterable[tuple[str, float]]], entity_id: str, depth: int) -> list[dict[str, Any]]:
    """The weighted breadth-first walk from `entity_id`: one {"id", "hop", "weight"} entry per entity
    reached within `depth` levels, at its first level and by its first path; weight is 0.5**hop
    times the product of the relation weights along that path. A large map lets other threads run every few arcs while it is read, as a Python loop would: `adj` is read whole, as iterating its items reads it (a dict changed in size meanwhile raises RuntimeError), before the walk, which reads only that copy."""
def aggregate_chunk_scores(membership: Mapping[str, Iterable[str]], weighted: Mapping[str, float]) -> dict[str, float]:
    """Chunk scores: each chunk's sum of the weights of the weighted entities that occur in it. Many weights let other threads run every few chunks, as a Python loop would: `weighted` and each membership set are read as iterating them reads them (one changed in size meanwhile raises RuntimeError)."""

class Entity:
    """A named entity of the knowledge graph."""
    id: str
    name: str
    type: str
    def __init__(self, id: str, name: str, type: str = "UNKNOWN") -> None: ...

class Relation:
    """A typed, weighted, directed relation between two entity ids."""
    source_id: str
    target_id: str
    type: str
    weight: float
    def __init__(self, source_id: str, target_id: str, type: str, weight: float = 1.0) -> None: ...

class GraphStore(abc.ABC):
    """A knowledge graph of entities, relations and chunk memberships, kept per tenant namespace."""
    @abc.abstractmethod
    async def upsert_entity(self, name: str, type: str = "UNKNOWN", *, tenant: str | None = None) -> str:
        """Stores the entity of `name` unless it exists; returns its id ('' for a blank name)."""
    @abc.abstractmethod
    async def upsert_relation(
        self, source_id: str, target_id: str, type: str, *, weight: float = 1.0, tenant: str | None = None
    ) -> None:
        """Adds `weight` to the relation (source, target, type), storing it when new."""
    @abc.abstractmethod
    async def add_membership(self, entity_id: str, chunk_id: str, *, tenant: str | None = None) -> None:
        """Records that the entity occurs in the chunk."""
    @abc.abstractmethod
    async def resolve_entities(self, names: list[str], *, tenant: str | None = None) -> list[str]:
        """The ids of the names that are stored entities, each once, in order."""
    @abc.abstractmethod
    async def neighbors(self, entity_id: str, *, depth: int = 1, tenant: str | None = None) -> list[dict[str, Any]]:
        """The weighted breadth-first walk from a stored entity (empty otherwise)."""
    @abc.abstractmethod
    async def chunks_for_entities(self, weighted: dict[str, float], *, tenant: str | None = None) -> dict[str, float]:
        """Chunk scores: per chunk, the sum of the weights of the given entities in it."""
    @abc.abstractmethod
    async def export_edges(self, tenant: str | None = None) -> list[tuple[str, str, float]]:
        """One (source, target, summed weight) triple per ordered pair with a relation."""
    @abc.abstractmethod
    async def entity_ids(self, tenant: str | None = None) -> list[str]:
        """The tenant's entity ids in ascending code-point order."""

class InMemoryGraphStore(GraphStore):
    """The knowledge graph of every tenant in process memory, indexed per tenant; nothing
    persists. Operations complete without suspending."""
    def __init__(self) -> None: ...
    @staticmethod
    def _t(tenant: str | None) -> str: ...
    async def upsert_entity(self, name: str, type: str = "UNKNOWN", *, tenant: str | None = None) -> str:
        """Stores the entity of `name` (id: normalize_entity(name)) unless the tenant has it; returns the id."""
    async def upsert_relation(
        self, source_id: str, target_id: str, type: str, *, weight: float = 1.0, tenant: str | None = None
    ) -> None:
        """Adds `weight` to the relation (source, target, type), storing it when new."""
    async def add_membership(self, entity_id: str, chunk_id: str, *, tenant: str | None = None) -> None:
        """Records the pair once."""
    async def resolve_entities(self, names: list[str], *, tenant: str | None = None) -> list[str]:
        """The ids of the names that are stored entities of the tenant, each once, in order of first occurrence."""
    async def neighbors(self, entity_id: str, *, depth: int = 1, tenant: str | None = None) -> list[dict[str, Any]]:
        """bfs_neighbors over the tenant's relations from a stored entity; [] when it is none."""
    async def chunks_for_entities(self, weighted: dict[str, float], *, tenant: str | None = None) -> dict[str, float]:
        """aggregate_chunk_scores over the tenant's memberships of the weighted entities."""
    async def export_edges(self, tenant: str | None = None) -> list[tuple[str, str, float]]:
        """The tenant's edges as (source, target, summed weight), in order of first creation."""
    async def entity_ids(self, tenant: str | None = None) -> list[str]:
        """The tenant's entity ids, ascending by code point."""

__all__ = ["Entity", "GraphStore", "InMemoryGraphStore", "Relation", "aggregate_chunk_scores", "bfs_neighbors",
           "normalize_entity", "resolve_tenant"]
