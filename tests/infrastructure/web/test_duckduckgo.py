"""The web search client: rank scores, retries and failures, and the HTML endpoint on a loopback stand-in."""
import asyncio
import pathlib
import threading

import pytest

from quarlo.infrastructure.web import DuckDuckGoSearch, duckduckgo, fetcher

RESULTS = (pathlib.Path(__file__).resolve().parents[2] / "fixtures" / "web" / "duckduckgo-results.html").read_text()


class Client:
    def __init__(self, answers):
        self.answers = list(answers)
        self.calls = []
        self.release = threading.Event()  # ends the "hang" answers

    def text(self, query, **options):
        self.calls.append((query, options, threading.current_thread() is threading.main_thread()))
        answer = self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]
        if isinstance(answer, Exception):
            raise answer
        if answer == "hang":
            self.release.wait(5)
            return []
        return answer


@pytest.fixture(autouse=True)
def fast_retry(monkeypatch):
    from quarlo.infrastructure.web.retry import with_retry

    def fast(factory, **kwargs):
        return with_retry(factory, backoff_factor=0, **kwargs)

    monkeypatch.setattr(duckduckgo, "with_retry", fast)


async def test_rank_scores_and_missing_keys():
    search = DuckDuckGoSearch()
    search._search_client = Client([[{"title": "A", "href": "https://a", "body": "a"}, {"title": "", "href": "https://b"},
                                     {"href": "https://c", "body": "c", "extra": 1}]])
    results = await search.search("query", max_results=2)
    assert [list(r) for r in results] == [["title", "url", "snippet", "score", "score_basis"]] * 3
    assert [r["score"] for r in results] == [1 / 61, 1 / 62, 1 / 63]
    assert results[1] == {"title": "", "url": "https://b", "snippet": "", "score": 1 / 62, "score_basis": "rank"}
    assert results[2]["title"] == ""
    query, options, on_loop_thread = search._search_client.calls[0]
    assert options == {"max_results": 2} and not on_loop_thread


async def test_options_and_blank_query():
    search = DuckDuckGoSearch()
    search._search_client = Client([[]])
    assert await search.search("   ") == []
    assert search._search_client.calls == []
    await search.search("q", region="", safesearch="off", timelimit="w")
    assert search._search_client.calls[0][1] == {"max_results": 5, "safesearch": "off", "timelimit": "w"}


async def test_failures_are_retried_then_logged(logs):
    class Mine(DuckDuckGoSearch):
        pass

    search = Mine()
    search._search_client = Client([RuntimeError("blocked")])
    assert await search.search("q") == []
    assert len(search._search_client.calls) == 4
    assert logs == [{"event": "search_failed", "query": "q", "error": "blocked", "backend": "Mine", "log_level": "warning"}]
    once = DuckDuckGoSearch()
    once._search_client = Client([RuntimeError("flaky"), [{"title": "t", "href": "h", "body": "b"}]])
    assert (await once.search("q"))[0]["url"] == "h"
    assert len(logs) == 1


async def test_each_attempt_is_bounded_by_the_timeout(logs):
    search = DuckDuckGoSearch(timeout=0.05, max_retries=1)
    client = search._search_client = Client(["hang"])
    try:
        assert await search.search("slow") == []
        # Both attempts gave up while their calls still hung. On a loaded machine the second attempt's
        # call may time out before a worker thread picks it up, and is then never made.
        assert len(client.calls) in (1, 2) and not client.release.is_set()
        assert logs[0]["event"] == "search_failed"
    finally:
        client.release.set()


@pytest.mark.parametrize("option, value, message", [
    ("safesearch", "strict", "safesearch must be 'on', 'moderate' or 'off', got 'strict'"),
    ("timelimit", "h", "timelimit must be 'd', 'w', 'm' or 'y', got 'h'"),
])
def test_a_bad_option_is_a_value_error_naming_it(option, value, message):
    # Refused before any request: the library's refusal reaches Python as ValueError, word for word.
    with pytest.raises(ValueError) as info:
        duckduckgo._DuckDuckGoClient().text("q", **{option: value})
    assert str(info.value) == message


async def test_scrape_is_not_supported():
    with pytest.raises(NotImplementedError, match="^DuckDuckGoSearch does not support scraping$"):
        await DuckDuckGoSearch().scrape("https://example.com")


async def test_html_endpoint_on_loopback(server, loopback_allowed, monkeypatch):
    server.routes["/html/"] = (200, {"Content-Type": "text/html; charset=utf-8"}, RESULTS)
    monkeypatch.setattr(duckduckgo, "_ENDPOINT", server.url("/html/"))
    results = await DuckDuckGoSearch().search("rust option", max_results=3, region="us-en")
    assert [r["url"] for r in results] == ["https://doc.rust-lang.org/std/option/",
                                           "https://doc.rust-lang.org/std/option/enum.Option.html",
                                           "https://en.wikipedia.org/wiki/Option_type"]
    assert results[0]["title"] == "std::option - Rust"
    assert results[0]["snippet"].startswith("Optional values. Type Option represents an optional value")
    path = server.paths()[0]
    assert "q=rust+option" in path and "kl=us-en" in path


async def test_endpoint_failure_raises_the_http_status_error(server, loopback_allowed, monkeypatch):
    import quarlo.http

    server.routes["/html/"] = (503, {}, "busy")
    monkeypatch.setattr(duckduckgo, "_ENDPOINT", server.url("/html/"))
    with pytest.raises(quarlo.http.HTTPError) as info:
        duckduckgo._DuckDuckGoClient().text("q")
    assert info.value.status_code == 503 and info.value.body == "busy"


async def test_timed_out_search_drops_its_connection(counting_server, loopback_allowed, monkeypatch, logs):
    # The default client's search runs on the event loop: its time-out aborts the transfer at once
    # (the client's own 20-second limit is not waited for).
    import asyncio

    silent = counting_server(delay=None)
    monkeypatch.setattr(duckduckgo, "_ENDPOINT", silent.url("/html/"))
    assert await DuckDuckGoSearch(timeout=0.3, max_retries=0).search("q") == []
    assert logs[-1]["event"] == "search_failed"
    for _ in range(6000):  # the bound is for a connection that is never dropped
        if silent.dropped:
            break
        await asyncio.sleep(0.01)
    assert (silent.peak, silent.dropped) == (1, 1)


async def test_searches_wait_together(counting_server, loopback_allowed, monkeypatch):
    import asyncio

    server = counting_server(delay=0, gather=60)
    monkeypatch.setattr(duckduckgo, "_ENDPOINT", server.url("/html/"))
    search = DuckDuckGoSearch(max_retries=0)
    results = await asyncio.gather(*(search.search(f"q{i}") for i in range(60)))
    assert results == [[]] * 60 and server.served == 60
    assert server.peak == 60


async def test_a_subclass_of_the_client_or_the_search_is_called_through_its_own_methods(
        server, loopback_allowed, monkeypatch):
    # The default client's search runs on the loop without calling its text(); a subclass that
    # overrides text() gets it called for every search, as a stand-in with only text() does.
    from subclass_walk import walk

    from quarlo.tools.builtin.web_search import WebSearchTool

    server.routes["/html/"] = (200, {"Content-Type": "text/html; charset=utf-8"}, RESULTS)
    monkeypatch.setattr(duckduckgo, "_ENDPOINT", server.url("/html/"))

    async def search_through(client):
        search = DuckDuckGoSearch(max_retries=0)
        search._search_client = client
        return [[r["url"] for r in await search.search(q, max_results=2)] for q in ("rust option", "option type")]

    w = await walk(lambda cls: cls(), duckduckgo._DuckDuckGoClient, ["text"], search_through)
    assert w.builtin[0] == ["https://doc.rust-lang.org/std/option/",
                            "https://doc.rust-lang.org/std/option/enum.Option.html"]
    assert w.subclass == w.standin == w.builtin
    assert w.standin_calls.counts() == w.subclass_calls.counts() == {"text": 2}

    async def tool_over(search):
        return [[r["url"] for r in await WebSearchTool(search).execute(q, max_results=1)] for q in ("a", "b")]

    w = await walk(lambda cls: cls(max_retries=0), DuckDuckGoSearch, ["search", "scrape"], tool_over)
    assert w.subclass == w.standin == w.builtin and w.builtin[0] == ["https://doc.rust-lang.org/std/option/"]
    assert w.standin_calls.counts() == w.subclass_calls.counts() == {"search": 2}
