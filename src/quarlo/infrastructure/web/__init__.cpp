// quarlo.infrastructure.web: the public face of web access.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindWeb(py::module_& m) {
  m.doc() = "Web access: the page fetcher, the fetch cache, the browser scrapers and the web search client.";
  // Each pair is a submodule and the class taken from it; a class added here also belongs in
  // `__all__` below.
  const std::pair<const char*, const char*> names[] = {
      {"base", "BaseScraper"},         {"cache", "WebCache"},          {"camoufox", "CamoufoxScraper"},
      {"duckduckgo", "DuckDuckGoSearch"}, {"fetcher", "WebFetcher"},    {"nodriver", "NodriverScraper"},
      {"playwright", "PlaywrightScraper"},
  };
  // The pair cache and WebCache, for instance, takes WebCache from quarlo.infrastructure.web.cache
  // and binds it here under the same name, which is why `name` is passed twice.
  for (const auto& [module, name] : names) {
    std::string dotted = std::string("quarlo.infrastructure.web.") + module;
    qo::py::ImportNameAs(m, dotted.c_str(), name, name);
  }
  m.attr("__all__") = py::list(py::make_tuple("BaseScraper", "CamoufoxScraper", "DuckDuckGoSearch", "NodriverScraper",
                                     "PlaywrightScraper", "WebCache", "WebFetcher"));
  m.attr("__all__") = py::list(m.attr("__all__"));
}

}  // namespace qo::modules
