// What the document loaders share: the LoadedDocument record's C++ form, and the one load road of
// the file loaders (path normal form, the regular-file check, the read and the extraction on a
// worker thread, the document built back on the loop).
//
// Concurrency: event-loop thread, GIL held; the file work runs on a worker thread without the GIL.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::knowledge::loaders {
namespace py = pybind11;

struct LoadedDocument {
  py::object content, title, metadata;
};

// A new LoadedDocument (the class of quarlo.runtime.knowledge.loaders.base).
py::object NewLoadedDocument(py::object content, py::object title, py::object metadata);

enum class FileKind { kText, kHtml, kJson, kCsv, kPdf, kDocx, kXlsx };

// The load of one file loader. `source` is the path text as passed in.
qo::py::Task<py::object> LoadFile(FileKind kind, py::object source);

// The C++ type of a stateless file loader class (one type per kind, as each class needs its own).
template <FileKind K>
struct FileLoader {};

// A stateless loader class `name` whose `async def load(self, source)` runs LoadFile for K.
template <FileKind K>
void BindFileLoader(py::module_& m, const char* name, const char* doc, const char* load_doc) {
  qo::py::Imported(qo::py::ImportName::kLoadedDocument);  // the record class, bound before any load
  py::class_<FileLoader<K>> cls(m, name, doc);
  cls.def(py::init([] { return FileLoader<K>{}; }));
  qo::py::DefAsync(
      cls, "load", [](py::handle, py::object source) { return LoadFile(K, std::move(source)); },
      "self, source: str", load_doc);
  cls.def("__repr__", [name](py::handle) { return std::string(name) + "()"; });
}

}  // namespace qo::mod::runtime::knowledge::loaders
