// quarlo.runtime.knowledge.loaders.json_loader: JSON files, parsed and written back with two-space indentation.
#include "quarlo/runtime/knowledge/loaders/file_loader.hpp"

namespace qo::modules {

// Fills the Python module with one stateless class whose load method hands its source to LoadFile
// under the JSON kind.
void BindRuntimeKnowledgeLoadersJsonLoader(pybind11::module_& m) {
  namespace loaders = qo::mod::runtime::knowledge::loaders;
  m.doc() = "JSON files, parsed and written back with two-space indentation.";
  // The kind given here picks both the work LoadFile does and the C++ type behind the class.
  // pybind11 registers a C++ type once, so a second loader class bound for kJson would fail at
  // import; another JSON variant needs its own FileKind.
  loaders::BindFileLoader<loaders::FileKind::kJson>(m, "JSONLoader", "JSON files, parsed and written back with two-space indentation.",
                                                 "Parses the JSON file at `source` (a path; any readable regular file, so do not pass untrusted paths) and\n"
                                                 "writes it back indented by two spaces, non-ASCII kept, integers exact. Title: the file name without\n"
                                                 "its last extension; metadata: path and loader \"json\". FileNotFoundError \"JSON source not found:\n"
                                                 "<source>\"; json.JSONDecodeError for text that is not one JSON value.");
  m.attr("__all__") = pybind11::list(pybind11::make_tuple("JSONLoader"));
}

}  // namespace qo::modules
