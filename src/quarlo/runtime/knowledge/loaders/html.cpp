// quarlo.runtime.knowledge.loaders.html: HTML files, reduced to the text of their main region.
#include "quarlo/runtime/knowledge/loaders/file_loader.hpp"

namespace qo::modules {

// Puts one loader class into the Python module and leaves the reading and extraction to LoadFile,
// which its load method calls with the HTML kind. That kind is a template argument, so the class
// has its own C++ type, FileLoader<kHtml>, and BuiltinFile in the registry recognises the loader
// by that type.
void BindRuntimeKnowledgeLoadersHtml(pybind11::module_& m) {
  namespace loaders = qo::mod::runtime::knowledge::loaders;
  m.doc() = "HTML files, reduced to the text of their main region.";
  loaders::BindFileLoader<loaders::FileKind::kHtml>(m, "HTMLLoader", "HTML files, reduced to the text of their main region.",
                                                 "Reads the HTML file at `source` (a path; any readable regular file, so do not pass untrusted paths) as\n"
                                                 "strict UTF-8 and keeps the text of its main region (as extract_smart does). Title: the page title\n"
                                                 "or \"\"; metadata: path and loader \"html\". FileNotFoundError \"HTML source not found: <source>\".");
  m.attr("__all__") = pybind11::list(pybind11::make_tuple("HTMLLoader"));
}

}  // namespace qo::modules
