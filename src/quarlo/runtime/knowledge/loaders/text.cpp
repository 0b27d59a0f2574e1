// quarlo.runtime.knowledge.loaders.text: Plain text and Markdown files, taken as they are.
#include "quarlo/runtime/knowledge/loaders/file_loader.hpp"

namespace qo::modules {

// Exposes one loader class bound to the text kind, with the file work left to LoadFile.
void BindRuntimeKnowledgeLoadersText(pybind11::module_& m) {
  namespace loaders = qo::mod::runtime::knowledge::loaders;
  m.doc() = "Plain text and Markdown files, taken as they are.";
  // Markdown gets no kind of its own: the default registry files one instance of this class under
  // txt, md and markdown, so a change to how kText is loaded reaches all three extensions.
  loaders::BindFileLoader<loaders::FileKind::kText>(m, "TextLoader", "Plain text and Markdown files, taken as they are.",
                                                 "Reads the file at `source` (a path; any readable regular file, so do not pass untrusted paths) as strict\n"
                                                 "UTF-8 with line ends made line feeds. Title: the file name without its last extension; metadata:\n"
                                                 "path (normal form) and loader \"text\". FileNotFoundError \"Text source not found: <source>\".");
  m.attr("__all__") = pybind11::list(pybind11::make_tuple("TextLoader"));
}

}  // namespace qo::modules
