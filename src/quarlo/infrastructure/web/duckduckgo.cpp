// quarlo.infrastructure.web.duckduckgo: web search on DuckDuckGo's HTML endpoint, rank-scored.
#include "bridge/bridge.hpp"
#include "lib/web/web_client.hpp"
#include "quarlo/http.hpp"
#include "quarlo/infrastructure/web/common.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::infrastructure::web::duckduckgo {
namespace py = pybind11;
namespace web = ::qo::modules::web;
namespace {

const char* kModule = "quarlo.infrastructure.web.duckduckgo";
using qo::py::Await;
using qo::py::Task;

// The search client: a blocking text search on the HTML endpoint that was current when it was made.
struct DuckDuckGoClient {
  std::string endpoint;
  double timeout = 20.0;

  py::list Text(py::object query, py::object max_results, py::object region, py::object safesearch,
                py::object timelimit) {
    qo::web::SearchQuery q;
    q.endpoint = endpoint;
    q.query = qo::py::Utf8(query, "query");
    q.max_results = max_results.is_none() ? 0 : py::cast<long long>(max_results);
    auto opt = [](py::object v, const char* what) { return v.is_none() ? std::string() : qo::py::Utf8(v, what); };
    q.region = opt(region, "region");
    q.safesearch = opt(safesearch, "safesearch");
    q.timelimit = opt(timelimit, "timelimit");
    q.timeout_seconds = timeout;
    std::vector<qo::web::SearchHit> hits;
    std::optional<qo::http::Error> failure;
    {
      py::gil_scoped_release release;
      try {
        hits = qo::web::SearchDuckDuckGo(*qo::web::DefaultTransport(), q);
      } catch (const qo::http::Error& e) {
        failure = e;
      }
    }
    if (failure) qo::modules::http::RaiseHttpError(*failure);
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
};

// The search client's fields. `search_client` is any object with a blocking text(query, **options)
// (the module's _DuckDuckGoClient unless replaced).
struct DuckDuckGoSearch {
  double timeout = 30.0;
  long long max_retries = 3;
  py::object search_client;

  int Traverse(visitproc visit, void* arg) const {
    Py_VISIT(search_client.ptr());
    return 0;
  }
  void Clear() { search_client = py::object(); }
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

// One attempt: the blocking client call on a worker thread of the loop's default pool, bounded by
// the time-out; a call that outlives it runs on and its answer is dropped.
Task<py::object> DoSearch(py::object self, py::object query, py::dict options) {
  const DuckDuckGoSearch& search = qo::py::Self<DuckDuckGoSearch>(self);
  if (!search.search_client) qo::py::RaiseBuiltin(PyExc_RuntimeError, "this DuckDuckGoSearch has no search client");
  py::object call = qo::py::ImportAttr("functools", "partial")(search.search_client.attr("text"), query, **options);
  double timeout = search.timeout;
  py::object loop = qo::py::ImportAttr("asyncio", "get_running_loop")();
  py::object future = loop.attr("run_in_executor")(py::none(), call);
  py::object answer = co_await qo::py::WaitFor(future, timeout);
  co_return ToSearchResults(answer);
}

Task<py::object> Search(py::object self, py::object query, py::object max_results, py::object region,
                        py::object safesearch, py::object timelimit) {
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
  py::object attempts = web::ModuleAttr(kModule, "with_retry")(factory, **kwargs);
  try {
    result = co_await Await(attempts);
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    failure = qo::py::ExceptionObject(std::current_exception());
  }
  if (failure) {
    web::LogFailure(kModule, "search_failed", "query", query, failure, self);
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
  m.doc() = "The web search client, on DuckDuckGo's HTML endpoint.";
  m.attr("logger") = py::module_::import("quarlo.infrastructure.web.base").attr("logger");
  m.attr("with_retry") = py::module_::import("quarlo.infrastructure.web.retry").attr("with_retry");
  m.attr("_RANK_SCORE_K") = 60;
  // Where new search clients send their queries (tests point it at a loopback stand-in).
  m.attr("_ENDPOINT") = "https://html.duckduckgo.com/html/";

  py::class_<DuckDuckGoClient>(m, "_DuckDuckGoClient",
                               "A blocking DuckDuckGo text search on the HTML endpoint current when it was made.")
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
      qo::py::GcType<DuckDuckGoSearch>());
  cls.def(py::init([m](py::object timeout, py::object max_retries) {
            auto search = std::make_unique<DuckDuckGoSearch>();
            search->timeout = web::NumberArg(timeout, "timeout");
            search->max_retries = web::IntArg(max_retries, "max_retries");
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
  web::RegisterScraper(cls);
}

}  // namespace qo::modules
