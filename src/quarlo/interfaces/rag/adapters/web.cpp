// quarlo.interfaces.rag.adapters.web: the RAG providers over the web: search hits as candidates
// ("web") and one scraped page as a candidate ("web_scrape"). Fetching, robots rules, rate limits
// and the address guard are the back end's. A failing search gives an empty result, logged at
// WARNING with the error; a failing scrape reaches the caller.
//
// Concurrency: event loop thread, GIL held; each call awaits its back end once.
#include "quarlo/interfaces/rag/adapter.hpp"
#include "bridge/names.hpp"

namespace qo::mod::interfaces::rag::adapters::web {

namespace py = pybind11;
namespace adapter = qo::mod::interfaces::rag::adapter;

namespace {

// Runs two providers over back ends that answer with mappings: one maps each search hit to a
// candidate, the other maps a scraped page to a single candidate. Both stop early on a blank
// query, read mappings through Entry and finish in Candidate. They differ in failure handling,
// since only the search path catches errors. Each adapter holds its back end and a source id that
// serves as provider_id and marks its candidates.
constexpr const char* kLogger = "quarlo.interfaces.rag.adapters.web";

// The source id is set per instance, so two adapters over different back ends can be registered
// and told apart under different ids.
struct Web {
  py::object backend, source_id;
};
struct Scraping {
  py::object backend, source_id;
};

// None, "" and "   " are blank, " a " is not. None is tested first because it has no strip method;
// any other truthy value must offer one.
bool Blank(py::handle query) {
  if (query.is_none()) return true;
  return !qo::py::Truthy(query) || !qo::py::Truthy(query.attr("strip")());
}

// mapping[key] when the mapping holds the key, else `fallback`.
py::object Entry(py::handle mapping, const char* key, py::object fallback) {
  // Tests for presence, not for truth, so a key that holds None or "" gives that value and not the
  // fallback.
  py::str k(key);
  if (qo::py::Truthy(mapping.attr("__contains__")(k))) return mapping.attr("__getitem__")(k);
  return fallback;
}

// The url serves twice, as the candidate's document_id and in metadata. An item without a url gets
// "" in both places, so such candidates cannot be told apart by document_id.
py::object Candidate(py::handle item, py::object content, py::object score, py::object source_id) {
  py::object url = Entry(item, "url", py::str(""));
  py::dict metadata;
  metadata["title"] = Entry(item, "title", py::str(""));
  metadata["url"] = url;
  return adapter::NewCandidate(std::move(content), std::move(score), std::move(source_id), url, metadata);
}

// Reads plan fields directly, so a plan lacking query, top_k or filters raises AttributeError
// instead of falling back. These reads lie outside the try block and are not treated as a failed
// search.
qo::py::Task<py::object> WebRetrieve(py::object self, py::object plan) {
  py::list out;
  py::object query = plan.attr("query");
  if (Blank(query)) co_return out;
  Web& w = qo::py::Self<Web>(self);
  py::object backend = w.backend;
  // Copied out before the await because both the log line and the candidates need it afterwards.
  py::object source_id = w.source_id;
  py::dict kwargs;
  kwargs["query"] = query;
  kwargs["max_results"] = plan.attr("top_k");
  py::object filters = plan.attr("filters");
  // None and empty filters are left out, so a back end whose search takes only query and
  // max_results works for plans that filter nothing.
  if (!filters.is_none() && qo::py::Truthy(filters)) kwargs["filters"] = filters;
  py::object hits;
  bool failed = false;
  // Covers both the call and the await, since a back end may raise at once or only when its
  // awaitable runs. The conversion of the hits lies outside, so a malformed hit raises to the
  // caller.
  try {
    py::object pending = backend.attr("search")(**kwargs);
    hits = co_await qo::py::Await(std::move(pending));
  } catch (py::error_already_set& e) {
    // Errors that do not count as ordinary pass through; turning them into an empty result would
    // hide them from the caller.
    if (!qo::py::IsOrdinary(e)) throw;
    qo::py::LogWarning(kLogger, "web search failed for provider %r; no web results: %r", source_id, e.value());
    failed = true;
  }
  if (failed) co_return out;
  for (py::handle hit : hits) {
    py::object content = Entry(hit, "snippet", py::none());
    // Falls back to "text" only when the "snippet" key is absent. {"snippet": "", "text": "abc"}
    // gives "", while {"text": "abc"} gives "abc" and a hit with neither gives "".
    if (!qo::py::Truthy(hit.attr("__contains__")("snippet"))) content = Entry(hit, "text", py::str(""));
    out.append(Candidate(hit, content, Entry(hit, "score", py::float_(0.0)), source_id));
  }
  co_return out;
}

// Uses the plan's query as the url to scrape. top_k and filters are not read, as there is at most
// one candidate.
qo::py::Task<py::object> ScrapeRetrieve(py::object self, py::object plan) {
  py::list out;
  py::object query = plan.attr("query");
  if (Blank(query)) co_return out;
  Scraping& s = qo::py::Self<Scraping>(self);
  py::object backend = s.backend;
  py::object source_id = s.source_id;
  py::object pending = backend.attr("scrape")(py::arg("url") = query);
  py::object page = co_await qo::py::Await(std::move(pending));
  // None and an empty mapping both mean that there is no page, which gives an empty list and not
  // an error.
  if (page.is_none() || !qo::py::Truthy(page)) co_return out;
  py::object content = Entry(page, "text", py::none());
  // The same rule by presence as for search hits: "content" is read only if the page has no "text"
  // key, so an empty "text" stays empty.
  if (!qo::py::Truthy(page.attr("__contains__")("text"))) content = Entry(page, "content", py::str(""));
  // A scraped page has no ranking of its own, so it gets the fixed score 1.0, whereas a search hit
  // without a score gets 0.0.
  out.append(Candidate(page, content, py::float_(1.0), source_id));
  co_return out;
}

void Bind(py::module_& m) {
  m.doc() = "The RAG providers over the web: WebRetrieverAdapter and ScrapingRetrieverAdapter.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kRetrievalProvider));
  py::class_<Web> web(m, "WebRetrieverAdapter",
                      "A RAG provider over a search back end: each hit of search(query, max_results[, filters]) "
                      "becomes one candidate.",
                      qo::py::GcMembers<Web, &Web::backend, &Web::source_id>());
  web.def(py::init([](py::object backend, py::object source_id) { return Web{std::move(backend), std::move(source_id)}; }),
          py::arg("backend"), py::arg("source_id") = "web");
  web.def_property_readonly("provider_id", [](Web& w) { return w.source_id; }, "The source id (\"web\" by default).");
  web.def_property_readonly("_backend", [](Web& w) { return w.backend; });
  web.def_property_readonly("_source_id", [](Web& w) { return w.source_id; });
  qo::py::DefAsync(web, "retrieve", qo::py::MakeFast("retrieve", &WebRetrieve), "self, plan: ProviderPlan",
                   "The back end's hits for the plan's query as candidates; [] for a blank query, and [] (logged\n"
                   "at WARNING) when the search fails.");
  // Registration makes isinstance checks against RetrievalProvider succeed without a shared base
  // class; the members defined above are what actually fulfils the contract.
  base.attr("register")(web);

  py::class_<Scraping> scraping(m, "ScrapingRetrieverAdapter",
                                "A RAG provider over a scraping back end: the page at the plan's query, as one "
                                "candidate.",
                                qo::py::GcMembers<Scraping, &Scraping::backend, &Scraping::source_id>());
  scraping.def(py::init([](py::object backend, py::object source_id) {
                 return Scraping{std::move(backend), std::move(source_id)};
               }),
               py::arg("backend"), py::arg("source_id") = "web_scrape");
  scraping.def_property_readonly("provider_id", [](Scraping& s) { return s.source_id; },
                                 "The source id (\"web_scrape\" by default).");
  scraping.def_property_readonly("_backend", [](Scraping& s) { return s.backend; });
  scraping.def_property_readonly("_source_id", [](Scraping& s) { return s.source_id; });
  qo::py::DefAsync(scraping, "retrieve", qo::py::MakeFast("retrieve", &ScrapeRetrieve), "self, plan: ProviderPlan",
                   "The page scraped at the plan's query (score 1.0), or [] for a blank query or no page.");
  // Each class is registered on its own, because neither adapter derives from the other.
  base.attr("register")(scraping);
  m.attr("__all__") = py::list(py::make_tuple("ScrapingRetrieverAdapter", "WebRetrieverAdapter"));
}

}  // namespace

}  // namespace qo::mod::interfaces::rag::adapters::web

namespace qo::modules {
void BindInterfacesRagAdaptersWeb(pybind11::module_& m) { qo::mod::interfaces::rag::adapters::web::Bind(m); }
}  // namespace qo::modules
