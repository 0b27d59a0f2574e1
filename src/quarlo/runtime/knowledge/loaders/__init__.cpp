// quarlo.runtime.knowledge.loaders: the loader contract, every document loader and the registry.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Builds the package's public face by importing each loader submodule's names into this module and
// then declaring them as its exports, so callers can import a loader without knowing its
// submodule.
void BindRuntimeKnowledgeLoaders(pybind11::module_& m) {
  m.doc() = "Document loaders: text, Markdown, HTML, JSON, CSV, XLSX, PDF and DOCX files and web pages, the loader\n"
            "contract (LoadedDocument, Loader) and the registry that picks a loader for a document spec.";
  const char* prefix = "quarlo.runtime.knowledge.loaders.";
  std::string p(prefix);
  // The joined string is a temporary that lives to the end of the full expression, so its c_str()
  // stays valid for the length of the call.
  qo::py::ImportNames(m, (p + "base").c_str(), {"LoadedDocument", "Loader"});
  qo::py::ImportNames(m, (p + "text").c_str(), {"TextLoader"});
  qo::py::ImportNames(m, (p + "html").c_str(), {"HTMLLoader"});
  qo::py::ImportNames(m, (p + "json_loader").c_str(), {"JSONLoader"});
  qo::py::ImportNames(m, (p + "web").c_str(), {"WebLoader"});
  qo::py::ImportNames(m, (p + "pdf").c_str(), {"PDFLoader"});
  qo::py::ImportNames(m, (p + "csv_loader").c_str(), {"CSVLoader"});
  qo::py::ImportNames(m, (p + "xlsx_loader").c_str(), {"XLSXLoader"});
  qo::py::ImportNames(m, (p + "docx_loader").c_str(), {"DOCXLoader"});
  qo::py::ImportNames(m, (p + "registry").c_str(), {"LoaderRegistry", "default_loader_registry"});
  // Holds the same twelve names as the imports above, in sorted order; a new loader needs an entry
  // in both places.
  qo::py::SetExports(m, {"CSVLoader", "DOCXLoader", "HTMLLoader", "JSONLoader", "LoadedDocument", "Loader",
                         "LoaderRegistry", "PDFLoader", "TextLoader", "WebLoader", "XLSXLoader",
                         "default_loader_registry"});
}

}  // namespace qo::modules
