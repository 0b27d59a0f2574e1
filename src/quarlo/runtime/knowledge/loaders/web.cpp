// quarlo.runtime.knowledge.loaders.web: web pages fetched through a fetcher (by default a
// WebFetcher with its address guard, robots rules, rate limit and size cap) and reduced to the text
// of their main region.
#include "lib/web/html.hpp"
#include "quarlo/runtime/knowledge/loaders/file_loader.hpp"

namespace qo::mod::runtime::knowledge::loaders::web {
namespace py = pybind11;
namespace {

// Loads a web page in two stages: the fetcher is awaited on the event loop, then the main text is
// extracted on a worker thread. Load takes the page's HTML and status code from the fetcher's
// result and builds the LoadedDocument once the worker is done. The loader's state is its fetcher,
// chosen at construction and used for every load.
struct WebLoader {
  py::object fetcher;
};

qo::py::Task<py::object> Load(py::object self, py::object source) {
  // Takes its own reference, so the fetcher stays alive across the awaits.
  py::object fetcher = qo::py::Self<WebLoader>(self).fetcher;
  py::object result = co_await qo::py::Await(qo::py::Attr(fetcher, "fetch")(source));
  py::object html = py::none();
  // An empty or None result leaves html as None, so it ends in the same ValueError as a result
  // with missing or empty HTML.
  if (!result.is_none() && qo::py::Truthy(result)) html = result.attr("get")("html");
  if (html.is_none() || !qo::py::Truthy(html)) {
    qo::py::Raise(PyExc_ValueError, py::str("Fetch failed or blocked for URL: ") + py::str(source) +
                                        py::str(" (SSRF/robots guards and fetch errors return no content)"));
  }
  py::object status = result.attr("get")("status_code");
  // Copies the HTML out of the Python object so that the worker needs no Python access. The job
  // shares ownership of the copy and does not depend on this coroutine's frame to keep it alive.
  auto page = std::make_shared<std::string>(qo::py::Utf8(html, "html"));
  auto job = [page] { return qo::web::ExtractMainContent(*page); };
  qo::web::MainContent main = co_await qo::py::ToThreadCancellable(job);
  py::dict metadata;
  // Records the URL as the caller passed it, not an address reported by the fetcher.
  metadata["url"] = source;
  metadata["loader"] = "web";
  metadata["status_code"] = status;
  co_return NewLoadedDocument(qo::py::FromUtf8(main.text), qo::py::FromUtf8(main.title), metadata);
}

}  // namespace
}  // namespace qo::mod::runtime::knowledge::loaders::web

namespace qo::modules {

void BindRuntimeKnowledgeLoadersWeb(pybind11::module_& m) {
  namespace py = pybind11;
  using qo::mod::runtime::knowledge::loaders::web::WebLoader;
  m.doc() = "Web pages as loaded documents, fetched through a guarded fetcher.";
  qo::py::Imported(qo::py::ImportName::kLoadedDocument);
  py::class_<WebLoader> cls(m, "WebLoader",
                            "Loads a web page by URL through its fetcher (by default a new WebFetcher, which refuses "
                            "private addresses and honours robots rules) and keeps the text of the page's main region.",
                            qo::py::GcMembers<WebLoader, &WebLoader::fetcher>());
  cls.def(py::init([](py::object fetcher) {
            // The default is made per loader, at construction, so loaders built without a fetcher
            // do not share one.
            if (fetcher.is_none()) fetcher = qo::py::Imported(qo::py::ImportName::kWebFetcher)();
            return WebLoader{std::move(fetcher)};
          }),
          py::arg("fetcher") = py::none());
  cls.attr("__signature__") = qo::py::ClassSignature("fetcher: Any = None");
  cls.def_property_readonly("_fetcher", [](WebLoader& w) { return w.fetcher; }, "The fetcher of every load.");
  qo::py::DefAsync(cls, "load", &qo::mod::runtime::knowledge::loaders::web::Load, "self, source: str",
                   "Fetches `source` (awaiting the fetcher's fetch(source)) and returns its main text, its title (or "
                   "\"\") and the metadata url, loader \"web\" and status_code. ValueError \"Fetch failed or blocked "
                   "for URL: ...\" when the fetch gave no HTML; the fetcher's own errors pass through.");
  m.attr("__all__") = py::list(py::make_tuple("WebLoader"));
}

}  // namespace qo::modules
