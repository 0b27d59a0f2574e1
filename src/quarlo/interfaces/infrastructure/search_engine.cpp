// quarlo.interfaces.infrastructure.search_engine: `SearchEngine`, the published interface of a
// document search engine.
#include "quarlo/interfaces/abstract_table.hpp"

namespace qo::modules {

// Declares two awaitable methods that both take the index name first, so one engine object can
// serve several indexes. Keywords of search other than index, query and limit land in filters:
// search("docs", "x", lang="en") keeps limit at 10 and has filters equal to {"lang": "en"}.
void BindInterfacesInfrastructureSearchEngine(py::module_& m) {
  m.doc() = "`SearchEngine`: the interface of a document search service.";
  qo::py::ImportNames(m, "abc", {"ABC", "abstractmethod"});
  qo::py::ImportNames(m, "quarlo.interfaces.models", {"SearchResult"});
  qo::mod::interfaces::DefineInterface(
      m, "SearchEngine", "Named document indexes searched by text.",
      {{"index", "self, index: str, documents: list[dict[str, Any]]", true, "Adds `documents` to `index`."},
       {"search", "self, index: str, query: str, limit: int = 10, **filters: Any", true,
        "At most `limit` SearchResult hits for `query`; every further keyword argument is a filter."}});
}

}  // namespace qo::modules
