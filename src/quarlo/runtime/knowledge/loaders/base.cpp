// quarlo.runtime.knowledge.loaders.base: the loaded document and the loader contract.
#include "quarlo/runtime/knowledge/loaders/file_loader.hpp"

namespace qo::modules {

// Defines what passes between loaders and their callers: a record of content, title and metadata,
// and a structural protocol for objects that produce one.
void BindRuntimeKnowledgeLoadersBase(pybind11::module_& m) {
  namespace py = pybind11;
  using qo::mod::runtime::knowledge::loaders::LoadedDocument;
  m.doc() = "The document loader contract: LoadedDocument (content, title, metadata) and the Loader protocol.";
  // Only `content` has no default. The fresh dict matters because loaders write entries such as
  // the path into it; with one shared dict, an entry set on one document would show up on others.
  qo::py::Record<LoadedDocument>(m, "LoadedDocument",
                                 "One loaded document: its full text, a title (\"\" by default) and facts about its "
                                 "source (a new dict for every record).")
      .field("content", &LoadedDocument::content)
      .field("title", &LoadedDocument::title, py::object(py::str("")))
      .field("metadata", &LoadedDocument::metadata, qo::py::kNewDict);
  // The match is by member name, so a loader need not inherit from this class, and isinstance()
  // does not prove that `load` is async or takes a `source`.
  qo::py::MakeProtocol(m, "Loader",
                       "Anything with `async def load(self, source: str) -> LoadedDocument`; isinstance() tells "
                       "whether an object has a `load` member.",
                       {{"load", "self, source: str", false,
                         "Awaitable: the LoadedDocument of `source`, a file path as given or, for the web loader, "
                         "an http(s) URL."}});
  m.attr("__all__") = py::list(py::make_tuple("LoadedDocument", "Loader"));
}

}  // namespace qo::modules
