import pytest

import quarlo.tools.builtin.web_search as web_search_module
from quarlo.tools.builtin.web_search import WebSearchTool


class FakeBackend:
    created = 0

    def __init__(self):
        FakeBackend.created += 1
        self.calls = []
        self.hits = [{"title": "T", "url": "https://example.org", "snippet": "", "score": 1 / 61, "score_basis": "rank"}]

    async def search(self, query, max_results=5):
        self.calls.append((query, max_results))
        return self.hits


@pytest.fixture
def fake_backend(monkeypatch):
    FakeBackend.created = 0
    monkeypatch.setattr(web_search_module, "DuckDuckGoSearch", FakeBackend)
    return FakeBackend


async def test_search_passes_query_unchanged(fake_backend):
    tool = WebSearchTool()
    out = await tool.execute("  weather  ", other=1)
    backend = tool._search_backend
    assert out is backend.hits
    assert backend.calls == [("  weather  ", 5)]
    await tool.execute(query="x", max_results=-3)
    await tool.execute("x", 10**6)
    assert backend.calls[1:] == [("x", -3), ("x", 10**6)]
    assert fake_backend.created == 1


@pytest.mark.parametrize("query", ["", "   ", " \t\n\u3000"])
async def test_blank_query_refused_before_backend(fake_backend, query):
    with pytest.raises(ValueError, match="^query must not be empty$"):
        await WebSearchTool().execute(query)
    assert fake_backend.created == 0


async def test_given_backend_is_used(fake_backend):
    mine = FakeBackend()
    tool = WebSearchTool(mine)
    await tool.execute("q")
    assert mine.calls == [("q", 5)] and fake_backend.created == 1
    assert WebSearchTool(search_backend=mine)._search_backend is mine


async def test_failed_search_returns_empty(monkeypatch):
    class Failing(FakeBackend):
        async def search(self, query, max_results=5):
            return []
    monkeypatch.setattr(web_search_module, "DuckDuckGoSearch", Failing)
    assert await WebSearchTool().execute("q") == []


def test_schema():
    t = WebSearchTool()
    assert t.name == "web_search"
    assert t.description == "Search the web and return results with title, url, and snippet."
    s = t.input_schema
    assert s == {"type": "object", "properties": {"query": {"type": "string", "description": "Search query"},
                                                  "max_results": {"type": "integer", "default": 5}},
                 "required": ["query"]}
    assert s is not t.input_schema and type(s["properties"]["max_results"]["default"]) is int
