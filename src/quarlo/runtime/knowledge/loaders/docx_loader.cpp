// quarlo.runtime.knowledge.loaders.docx_loader: DOCX documents, one line per body paragraph and per
// row of a body table.
#include "quarlo/runtime/knowledge/loaders/file_loader.hpp"

namespace qo::modules {

// Binds the DOCX loader by instantiating the shared file loader template for the DOCX kind.
void BindRuntimeKnowledgeLoadersDocxLoader(pybind11::module_& m) {
  namespace loaders = qo::mod::runtime::knowledge::loaders;
  m.doc() = "DOCX documents, one line per body paragraph and per row of a body table.";
  // Extract puts a newline between lines and none at the end: the lines "A" and "B\tC" become
  // "A\nB\tC", and a document without lines gives empty content. It sets no title for this kind,
  // so the title comes from the file name.
  loaders::BindFileLoader<loaders::FileKind::kDocx>(m, "DOCXLoader", "DOCX documents, one line per body paragraph and per row of a body table.",
                                                 "Reads the DOCX document at `source` (a path; any readable regular file, so do not pass untrusted paths):\n"
                                                 "the texts of the paragraphs directly in the body, one per line, and where a table stands in the body one\n"
                                                 "line per row, its cells' texts separated by tabs (headers, footers and notes are not read).\n"
                                                 "ValueError naming the file for a damaged document or one over the zip-bomb limits.");
  m.attr("__all__") = pybind11::list(pybind11::make_tuple("DOCXLoader"));
}

}  // namespace qo::modules
