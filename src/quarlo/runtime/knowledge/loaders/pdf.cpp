// quarlo.runtime.knowledge.loaders.pdf: PDF files, the text of every page in page order.
#include "quarlo/runtime/knowledge/loaders/file_loader.hpp"

#include "bridge/error.hpp"
#include "lib/dynlib/helper.hpp"

namespace qo::modules {

void BindRuntimeKnowledgeLoadersPdf(pybind11::module_& m) {
  namespace loaders = qo::mod::runtime::knowledge::loaders;
  m.doc() = "PDF files, the text of every page in page order.";
  loaders::BindFileLoader<loaders::FileKind::kPdf>(m, "PDFLoader", "PDF files, the text of every page in page order.",
                                                 "Reads the PDF file at `source` (a path; any readable regular file, so do not pass untrusted paths): the\n"
                                                 "pages' texts joined by blank lines and trimmed. Title: the document's Title, else the file name\n"
                                                 "without its last extension; metadata: path, loader \"pdf\" and pages. ValueError naming the file for a\n"
                                                 "damaged, encrypted or non-PDF file, and naming the page and the limit for a page that draws more than\n"
                                                 "100,000 characters (the reader's limit a page: its text layout costs about 1.3 KB a character).");
  // The PDF reader is a helper library opened on the first read; an installation without it fails
  // that read the way a missing compiled module fails its import.
  qo::py::TranslateError<qo::dynlib::LoadError>(PyExc_ImportError);
  m.attr("__all__") = pybind11::list(pybind11::make_tuple("PDFLoader"));
}

}  // namespace qo::modules
