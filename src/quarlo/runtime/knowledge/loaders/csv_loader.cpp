// quarlo.runtime.knowledge.loaders.csv_loader: CSV files, one line of column: value pairs per record.
#include "quarlo/runtime/knowledge/loaders/file_loader.hpp"

namespace qo::modules {

// Binds the CSV loader by instantiating the shared file loader template for the CSV kind.
void BindRuntimeKnowledgeLoadersCsvLoader(pybind11::module_& m) {
  namespace loaders = qo::mod::runtime::knowledge::loaders;
  m.doc() = "CSV files, one line of column: value pairs per record.";
  // For kCsv the shared Extract step checks the bytes for UTF-8 but leaves line endings alone,
  // unlike text, JSON and HTML, so a carriage return inside a cell reaches the CSV reader
  // unchanged.
  loaders::BindFileLoader<loaders::FileKind::kCsv>(m, "CSVLoader", "CSV files, one line of column: value pairs per record.",
                                                 "Reads the CSV file at `source` (a path; any readable regular file, so do not pass untrusted paths) in\n"
                                                 "header mode: one line \"name: value, ...\" per record (a missing cell None, surplus cells as\n"
                                                 "\"None: [...]\"). Title: the file name without its last extension; metadata: path and loader \"csv\".");
  m.attr("__all__") = pybind11::list(pybind11::make_tuple("CSVLoader"));
}

}  // namespace qo::modules
