// quarlo.infrastructure.web.duckduckgo: web search on DuckDuckGo's HTML endpoint, rank-scored.
#include "bridge/gil.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "bridge/reexport.hpp"
#include "lib/web/url.hpp"
#include "lib/web/web_client.hpp"
#include "quarlo/http.hpp"
#include "quarlo/infrastructure/web/page_exchange.hpp"
#include "quarlo/infrastructure/web/scraper.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::infrastructure::web::duckduckgo {
namespace py = pybind11;
namespace web = ::qo::mod::infrastructure::web;
namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;  // the names this module reads when it uses them
using qo::py::Await;
using qo::py::Task;

// The raw results ({'title', 'href', 'body'}) of a search, in the service's order.
py::list RawHits(const std::vector<qo::web::SearchHit>& hits) {
  py::list out;
  for (const auto& hit : hits) {
    py::dict raw;
    raw["title"] = qo::py::FromUtf8(hit.title);
    raw["href"] = qo::py::FromUtf8(hit.href);
    raw["body"] = qo::py::FromUtf8(hit.body);
    out.append(raw);
  }
  return out;
}

// The search client: a text search on the HTML endpoint that was current when it was made. Its
// text() blocks the calling thread; DuckDuckGoSearch drives the same steps from the event loop.
struct DuckDuckGoClient {
  std::string endpoint;
  double timeout = 20.0;

  qo::web::SearchQuery Query(py::handle query, py::handle max_results, py::handle region, py::handle safesearch,
                             py::handle timelimit) const {
    qo::web::SearchQuery q;
    q.endpoint = endpoint;
    q.query = qo::py::Utf8(query, "query");
    q.max_results = qo::py::ReadCount(max_results, "max_results", LLONG_MIN, true).value_or(0);
    auto opt = [](py::handle v, const char* what) { return v.is_none() ? std::string() : qo::py::Utf8(v, what); };
    q.region = opt(region, "region");
    q.safesearch = opt(safesearch, "safesearch");
    q.timelimit = opt(timelimit, "timelimit");
    q.timeout_seconds = timeout;
    return q;
  }

  py::list Text(py::object query, py::object max_results, py::object region, py::object safesearch,
                py::object timelimit) {
    qo::web::SearchQuery q = Query(query, max_results, region, safesearch, timelimit);
    std::vector<qo::web::SearchHit> hits;
    std::optional<qo::http::Error> failure;
    {
      qo::py::ReleasedGil release;
      try {
        hits = qo::web::SearchDuckDuckGo(*qo::web::DefaultTransport(), q);
      } catch (const qo::http::Error& e) {
        failure = e;
      }
    }
    if (failure) qo::mod::http::RaiseHttpError(*failure);
    return RawHits(hits);
  }
};

// One search driven from the event loop; failures are kept as data (no exception crosses a
// co_await).
struct SearchJob {
  qo::web::SearchQuery query;
  std::string url;
  qo::web::PageRequest request;
  qo::web::PageResponse response;
  std::vector<qo::web::SearchHit> hits;
  std::optional<qo::http::Error> http_error;
  std::optional<std::string> invalid;
};

// The guard of the search URL: resolves its name (blocking), on a worker thread.
void GuardSearch(SearchJob& job) {
  try {
    job.request = qo::web::SearchRequest(job.query, job.url);
  } catch (const qo::web::InvalidUrl& e) {  // a refused URL among them
    job.invalid = e.what();
  } catch (const std::invalid_argument& e) {
    job.invalid = e.what();
  }
}

// The hits of the answer: HTML parsing, on a worker thread.
void ReadHits(SearchJob& job) {
  try {
    job.hits = qo::web::SearchHits(job.url, job.response, job.query.max_results);
  } catch (const qo::http::Error& e) {
    job.http_error = e;
  }
}

// The default client's search without a blocking call: the guard and the parsing on worker threads,
// the transfer on the HTTP client's I/O thread (no thread held while it waits; cancelling the
// search aborts it).
Task<py::object> SearchOnLoop(qo::web::SearchQuery query) {
  auto job = std::make_shared<SearchJob>();
  job->url = qo::web::SearchUrl(query);  // InvalidUrl for a bad option value
  job->query = std::move(query);
  auto guard = [job] { GuardSearch(*job); };
  co_await qo::py::ToThread(guard);
  if (job->invalid) qo::py::RaiseBuiltin(PyExc_ValueError, *job->invalid);
  auto exchange = std::make_shared<::qo::mod::infrastructure::web::PageExchange>();
  exchange->request = std::move(job->request);
  qo::py::Task<void> send = ::qo::mod::infrastructure::web::SendPage(exchange);
  co_await send;
  if (exchange->error) qo::mod::http::RaiseHttpError(*exchange->error);
  job->response = std::move(exchange->response);
  auto read_hits = [job] { ReadHits(*job); };
  co_await qo::py::ToThread(read_hits);
  if (job->http_error) qo::mod::http::RaiseHttpError(*job->http_error);
  co_return RawHits(job->hits);
}

// The search client's fields. `search_client` is any object with a blocking text(query, **options)
// (the module's _DuckDuckGoClient unless replaced).
struct DuckDuckGoSearch {
  double timeout = 30.0;
  long long max_retries = 3;
  py::object search_client;
};

py::list ToSearchResults(py::handle answer) {
  py::list results;
  long long rank = 0;
  for (py::handle raw_item : answer) {
    if (!PyDict_Check(raw_item.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "a search result must be a dict, not " + qo::py::TypeName(raw_item));
    }
    py::dict raw = py::reinterpret_borrow<py::dict>(raw_item);
    py::dict hit;
    hit["title"] = raw.contains("title") ? py::object(raw["title"]) : py::str("");
    hit["url"] = raw.contains("href") ? py::object(raw["href"]) : py::str("");
    hit["snippet"] = raw.contains("body") ? py::object(raw["body"]) : py::str("");
    hit["score"] = 1.0 / static_cast<double>(60 + rank + 1);
    hit["score_basis"] = "rank";
    results.append(hit);
    ++rank;
  }
  return results;
}

// The option `name` of a search, or None.
py::object Option(const py::dict& options, const char* name) {
  return options.contains(name) ? py::object(options[name]) : py::none();
}

// One attempt, bounded by the time-out. The default client's search (or that of a subclass keeping
// its text()) runs on the event loop and the HTTP client's I/O thread (a time-out aborts its
// transfer); any other client's blocking text() runs on a worker thread (the bridge's CallOnWorker), and a call that outlives the time-out
// runs on with its answer dropped.
Task<py::object> DoSearch(py::object self, py::object query, py::dict options) {
  const DuckDuckGoSearch& search = qo::py::Self<DuckDuckGoSearch>(self);
  if (!search.search_client) qo::py::RaiseBuiltin(PyExc_RuntimeError, "this DuckDuckGoSearch has no search client");
  double timeout = search.timeout;
  py::object attempt;
  // The loop-driven search stands for the default client's text(): a subclass that overrides it
  // gets its own text() called.
  if (qo::py::KeepsOperations<DuckDuckGoClient>(search.search_client, {"text"})) {
    const DuckDuckGoClient& client = py::cast<const DuckDuckGoClient&>(search.search_client);
    qo::web::SearchQuery q = client.Query(query, Option(options, "max_results"), Option(options, "region"),
                                          Option(options, "safesearch"), Option(options, "timelimit"));
    attempt = SearchOnLoop(std::move(q)).ToPython("_search");
  } else {
    py::object call =
        qo::py::Imported(qo::py::ImportName::kFunctoolsPartial)(search.search_client.attr("text"), query, **options);
    attempt = qo::py::CallOnWorker(call).ToPython("_search");
  }
  py::object answer = co_await qo::py::WaitFor(attempt, timeout);
  co_return ToSearchResults(answer);
}

Task<py::object> Search(py::object self, py::object query, py::object max_results, py::object region,
                        py::object safesearch, py::object timelimit) {
  // Read at the call, not in an attempt: a count of no kind is the caller's error, never a failed
  // search retried and answered with no hits.
  qo::py::CheckCount(max_results, "max_results", LLONG_MIN, true);
  if (py::len(query.attr("strip")()) == 0) co_return py::list();
  py::dict options;
  options["max_results"] = max_results;
  auto given = [](py::handle v) { return !v.is_none() && !(PyUnicode_Check(v.ptr()) && py::len(v) == 0); };
  if (given(region)) options["region"] = region;
  if (given(safesearch)) options["safesearch"] = safesearch;
  if (given(timelimit)) options["timelimit"] = timelimit;
  py::object factory = py::cpp_function([self, query, options]() { return DoSearch(self, query, options).ToPython("_do_search"); });
  py::object result;
  py::object failure;
  py::dict kwargs;  // outside the try-block: see GuardedScrape
  kwargs["max_retries"] = qo::py::Self<DuckDuckGoSearch>(self).max_retries;
  py::object attempts = g_globals.Get("with_retry")(factory, **kwargs);
  try {
    result = co_await Await(attempts);
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    failure = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  if (failure) {
    ::qo::mod::infrastructure::web::LogFailure(g_globals, "search_failed", "query", query, failure, self);
    co_return py::list();
  }
  co_return result;
}

Task<py::object> Scrape(py::object, py::object, py::object, py::object) {
  qo::py::RaiseBuiltin(PyExc_NotImplementedError, "DuckDuckGoSearch does not support scraping");
  co_return py::none();
}

}  // namespace
}  // namespace qo::mod::infrastructure::web::duckduckgo

namespace qo::modules {

void BindWebDuckDuckGo(py::module_& m) {
  using namespace ::qo::mod::infrastructure::web::duckduckgo;
  g_globals.Set(m);
  m.doc() = "The web search client, on DuckDuckGo's HTML endpoint.";
  qo::py::ImportNames(m, "quarlo.infrastructure.web.base", {"logger"});
  qo::py::ImportNames(m, "quarlo.infrastructure.web.retry", {"with_retry"});
  m.attr("_RANK_SCORE_K") = 60;
  // Where new search clients send their queries (tests point it at a loopback stand-in).
  m.attr("_ENDPOINT") = "https://html.duckduckgo.com/html/";

  py::class_<DuckDuckGoClient>(m, "_DuckDuckGoClient",
                               "A DuckDuckGo text search on the HTML endpoint current when it was made; text() blocks the\n"
                               "calling thread (DuckDuckGoSearch runs this client's searches on the event loop instead).")
      .def(py::init([m]() {
        DuckDuckGoClient client;
        client.endpoint = py::cast<std::string>(m.attr("_ENDPOINT"));
        return client;
      }))
      .def("text", &DuckDuckGoClient::Text, py::arg("query"), py::arg("max_results") = py::none(),
           py::arg("region") = py::none(), py::arg("safesearch") = py::none(), py::arg("timelimit") = py::none(),
           "The raw results ({'title', 'href', 'body'}) of one search, in the service's order.");

  py::class_<DuckDuckGoSearch> cls(
      m, "DuckDuckGoSearch",
      "Runs text searches on DuckDuckGo and returns one dict per hit: 'title', 'url', 'snippet', 'score'\n"
      "(1 / (61 + rank)) and 'score_basis' ('rank'). Each attempt is bounded by the time-out and retried with\n"
      "back-off; when every attempt fails, 'search_failed' is logged and the result is an empty list.\n"
      "A BaseScraper (registered as a virtual subclass).",
      qo::py::GcMembers<DuckDuckGoSearch, &DuckDuckGoSearch::search_client>());
  cls.def(py::init([m](py::object timeout, py::object max_retries) {
            auto search = std::make_unique<DuckDuckGoSearch>();
            search->timeout = *qo::py::ReadTime(timeout, "timeout", {.negative_ok = true});
            search->max_retries = qo::py::ReadCount(max_retries, "max_retries", qo::py::kNoFloor);
            search->search_client = m.attr("_DuckDuckGoClient")();
            return search;
          }),
          py::arg("timeout") = 30.0, py::arg("max_retries") = 3);
  cls.def_property_readonly("_timeout", [](const DuckDuckGoSearch& s) { return s.timeout; },
                            "The time budget of one search attempt, seconds.");
  cls.def_property_readonly("_max_retries", [](const DuckDuckGoSearch& s) { return s.max_retries; },
                            "Repetitions of a failed attempt.");
  cls.def_property(
      "_search_client", [](const DuckDuckGoSearch& s) { return s.search_client ? s.search_client : py::none(); },
      [](DuckDuckGoSearch& s, py::object client) { s.search_client = std::move(client); },
      "The blocking search client: an object with text(query, **options) (replaceable).");
  qo::py::DefAsync(cls, "search", &Search, "self, query, max_results=5, region=None, safesearch=None, timelimit=None",
                   "Searches the web for `query`; an empty list for a blank query or a failed search.");
  qo::py::DefAsync(cls, "scrape", &Scrape, "self, url, cookies=None, proxy=None",
                   "Always raises NotImplementedError: the search client does not scrape.");
  ::qo::mod::infrastructure::web::RegisterScraper(cls);
}

}  // namespace qo::modules
