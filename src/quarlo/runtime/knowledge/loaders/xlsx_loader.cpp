// quarlo.runtime.knowledge.loaders.xlsx_loader: XLSX workbooks, one titled section of row lines per worksheet.
#include "quarlo/runtime/knowledge/loaders/file_loader.hpp"

namespace qo::modules {

// Instantiates the shared BindFileLoader template for FileKind::kXlsx under the Python name
// XLSXLoader; the file kind picks the behaviour, while this function adds just the names and the
// doc texts.
void BindRuntimeKnowledgeLoadersXlsxLoader(pybind11::module_& m) {
  namespace loaders = qo::mod::runtime::knowledge::loaders;
  m.doc() = "XLSX workbooks, one titled section of row lines per worksheet.";
  loaders::BindFileLoader<loaders::FileKind::kXlsx>(m, "XLSXLoader", "XLSX workbooks, one titled section of row lines per worksheet.",
                                                 "Reads the XLSX workbook at `source` (a path; any readable regular file, so do not pass untrusted paths)\n"
                                                 "in values mode: per worksheet \"# title\" and one line of cells joined by \", \" per row from A1.\n"
                                                 "ValueError naming the file for a damaged workbook or one over the zip-bomb limits, and naming the file and\n"
                                                 "the limit for one whose text would be longer than 100 times the file's size or 64 MiB, whichever is more.");
  // Names the one class a star import of this module brings in. The string has to match the class
  // name passed to BindFileLoader above, or such an import fails with an AttributeError.
  m.attr("__all__") = pybind11::list(pybind11::make_tuple("XLSXLoader"));
}

}  // namespace qo::modules
