"""Small stand-in knowledge stores for retriever tests: a content store keeping one BM25 index per
tenant in step with its chunks (as the knowledge storage contract describes), and a vector store
ranking by cosine similarity. Both record the calls they get."""
import math

from quarlo.runtime.knowledge.bm25_index import BM25Index
from quarlo.runtime.knowledge.contracts import KnowledgeChunk, KnowledgeSource
from quarlo.runtime.knowledge.filters import matches
from quarlo.runtime.knowledge.storage import ContentStore, StorageRegistry, VectorStore


def chunk(cid, content, source_id="s1", **metadata):
    return KnowledgeChunk(cid, content, source_id, f"title of {source_id}", 0, 0.0, metadata=metadata)


def source(sid):
    return KnowledgeSource(sid, f"title of {sid}", "", "test", 0, None)


def _live(value):
    if not isinstance(value, KnowledgeChunk):
        return False
    return not value.metadata.get("is_deleted") and not value.metadata.get("is_parent")


class ContentStandIn(ContentStore):
    def __init__(self):
        self.data = {}
        self.indexes = {}
        self.calls = []
        self._empty = BM25Index()

    async def store(self, key, value, metadata=None, *, tenant=None):
        self.data.setdefault(tenant, {})[key] = value
        index = self.indexes.setdefault(tenant, BM25Index())
        if _live(value):
            index.set(key, value.content, value.source_id)
        else:
            index.remove(key, forget_ordinal=False)

    async def get(self, key, *, tenant=None):
        self.calls.append(("get", key, tenant))
        return self.data.get(tenant, {}).get(key)

    async def delete(self, key, *, tenant=None):
        self.indexes.get(tenant, self._empty).remove(key)
        return self.data.get(tenant, {}).pop(key, None) is not None

    async def all(self, *, tenant=None):
        self.calls.append(("all", tenant))
        return list(self.data.get(tenant, {}).values())

    async def search_text(self, query, top_k, *, tenant=None):
        return []

    def bm25_index_for(self, tenant):
        return self.indexes.get(tenant, self._empty)


class ScanContentStandIn(ContentStandIn):
    """Offers no index: the keyword retriever scans its chunks."""

    bm25_index_for = None


class SharedIndexContentStandIn(ContentStandIn):
    """Offers one index for the whole store (the default tenant's)."""

    bm25_index_for = None

    @property
    def bm25_index(self):
        return self.indexes.get(None, self._empty)


class VectorStandIn(VectorStore):
    def __init__(self):
        self.data = {}
        self.calls = []

    async def store(self, key, value, metadata=None, *, tenant=None):
        vector, obj = value
        self.data.setdefault(tenant, {})[key] = (vector, obj)

    async def get(self, key, *, tenant=None):
        self.calls.append(("get", key, tenant))
        entry = self.data.get(tenant, {}).get(key)
        return None if entry is None else entry[1]

    async def delete(self, key, *, tenant=None):
        return self.data.get(tenant, {}).pop(key, None) is not None

    async def all(self, *, tenant=None):
        return [obj for _, obj in self.data.get(tenant, {}).values()]

    async def search(self, embedding, top_k, filters=None, *, tenant=None):
        self.calls.append(("search", top_k, filters, tenant))
        qn = math.sqrt(sum(x * x for x in embedding))
        out = []
        for key, (vector, obj) in self.data.get(tenant, {}).items():
            vn = math.sqrt(sum(x * x for x in vector))
            if qn == 0 or vn == 0:
                continue
            meta = obj.metadata if hasattr(obj, "metadata") else {}
            if filters and not matches(meta, filters):
                continue
            out.append((key, sum(a * b for a, b in zip(embedding, vector)) / (qn * vn)))
        out.sort(key=lambda kv: -kv[1])
        return out[:top_k]


def registry(content=None, vector=None):
    reg = StorageRegistry()
    if content is not None:
        reg.register("content", content)
    if vector is not None:
        reg.register("vector", vector)
    return reg
