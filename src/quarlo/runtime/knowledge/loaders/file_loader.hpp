// What the document loaders share: the LoadedDocument record's C++ form, and the one load road of
// the file loaders (path normal form, the regular-file check, the read and the extraction on a
// worker thread, the document built back on the loop), for one file or for the files of a request
// in one worker job.
//
// Concurrency: event-loop thread, GIL held; the file work runs on a worker thread without the GIL.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/fs_names.hpp"
#include "bridge/names.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// A document root that a file of a batch load must lie in: the entry's path as given (for the
// refusal) and its bytes for the file system, checked against `root` on the worker, before the
// file is read.
struct Confinement {
  py::object text;
  std::string path;
  std::filesystem::path root;
};

// One file of a batch load: the file loader's kind, the source text its registry chose and the
// root that confines it, if any.
struct FileSpec {
  FileKind kind;
  py::object source;
  std::optional<Confinement> confinement;
};

// Any thread, no GIL: `path` made absolute with links and ".." resolved as far as it exists; empty
// when that fails. File-system calls: keep it off the loop.
std::filesystem::path ResolvedPath(const std::string& path);

// Any thread, no GIL: whether `path`, resolved as ResolvedPath does, lies inside `root` (a resolved
// directory). File-system calls: keep it off the loop.
bool InsideRoot(const std::string& path, const std::filesystem::path& root);

// Raises the ValueError refusing `confinement`'s path.
[[noreturn]] void RaiseOutsideRoot(const Confinement& confinement);

// What a batch load gives for one file: its LoadedDocument, or the error LoadFile raises for it.
struct FileOutcome {
  py::object document;
  std::exception_ptr error;
};

// Loads `files` in order, each as LoadFile would (the same documents, the same errors), with one
// worker job for all of their reads and extractions rather than one per file; a confined file is
// checked against its root in that job just before its read, and refused with RaiseOutsideRoot's
// error when it lies outside. Loading stops at the first file that fails or is refused: its
// outcome holds the error, and the files after it hold neither (they are not read). The documents are built on the loop, with a pass whenever the slice is spent.
qo::py::Task<std::vector<FileOutcome>> LoadFiles(std::vector<FileSpec> files);

// The file that `registry.load_spec(spec)` would load with LoadFile: set when `registry` is exactly
// the system's LoaderRegistry and the loader it resolves `spec` to is exactly one of the system's
// file loaders; empty for anything else, including a spec that resolve refuses (the caller's own
// load_spec call then raises that refusal where it stands). Raises nothing ordinary.
std::optional<FileSpec> BuiltinFile(py::handle registry, py::handle spec);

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
