// quarlo.runtime.knowledge.loaders.registry: the loader registry (by file extension, plus one web
// loader for http(s) URLs) and the default registry of the system's loaders.
#include "bridge/names.hpp"
#include "quarlo/runtime/knowledge/loaders/file_loader.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::runtime::knowledge::loaders::registry {
namespace py = pybind11;
namespace {

// Picks a loader and a source for a document spec and runs the load. Resolve is the shared step:
// LoadSpec awaits the load method of the loader it returns, while BuiltinFile uses it to tell
// whether the spec can join a batch file load instead. A url comes before a path, and a path is
// reduced to its extension, which ExtensionKey turns into a dictionary key. Registration uses the
// same key form, so the two sides must change together. Each registry holds its own dictionary and
// web loader, the latter None until one is set.
struct LoaderRegistry {
  py::dict by_extension;
  py::object web = py::none();
};

// Lower-cases, then strips every leading dot, so ".TXT" and "..txt" both become "txt". Inner dots
// stay: "tar.gz" is kept whole and would never match a path, whose extension is its last suffix
// alone.
py::object ExtensionKey(py::handle extension) {
  return py::reinterpret_borrow<py::object>(extension).attr("lower")().attr("lstrip")(".");
}

// An absent key and an explicit None both come back as None, so callers need one test. A dict,
// subclasses included, is read directly without calling its get; another mapping must offer get.
// The dictionary lends its reference, hence the borrow that takes a new one.
py::object SpecValue(py::handle spec, const char* key) {
  PyObject* found = nullptr;
  if (PyDict_Check(spec.ptr())) {
    found = PyDict_GetItemString(spec.ptr(), key);
    return found == nullptr ? py::none() : py::reinterpret_borrow<py::object>(found);
  }
  return py::reinterpret_borrow<py::object>(spec).attr("get")(key);
}

// The last suffix of the path text's final component, without its dot ("" when there is none).
py::object PathExtension(py::handle path_text) {
  py::list parts = py::reinterpret_borrow<py::object>(path_text).attr("split")("/");
  py::object name = py::str("");
  for (Py_ssize_t i = static_cast<Py_ssize_t>(parts.size()) - 1; i >= 0; --i) {
    py::object part = parts[static_cast<std::size_t>(i)];
    std::string spill;
    std::string_view v = qo::py::Utf8View(part, spill);
    // Skips the empty and "." parts that a trailing "/" or "/." leaves, so "docs/a.txt/" still
    // yields "a.txt".
    if (!v.empty() && v != ".") {
      name = part;
      break;
    }
  }
  Py_ssize_t n = PyUnicode_GetLength(name.ptr());
  Py_ssize_t dot = PyUnicode_FindChar(name.ptr(), '.', 0, n, -1);
  if (dot == -2) throw py::error_already_set();
  // No dot gives -1, a leading dot gives 0 and a final dot gives n - 1; none of these is a suffix,
  // so ".profile" and "notes." both yield "". For "a.tar.gz", n is 8 and dot is 5, which passes.
  if (dot <= 0 || dot >= n - 1) return py::str("");
  // The slice starts at the dot, giving ".gz"; ExtensionKey strips it before the lookup.
  return name[py::slice(dot, n, 1)];
}

// A spec's "path" as its text, as Python's file functions read a path: a str as it is, bytes and an
// os.PathLike by os.fsdecode(os.fspath(path)). TypeError naming the key for anything else.
py::str PathText(py::handle path) {
  // The type is asked for __fspath__, not the instance, because os.fspath looks the method up
  // there too.
  if (!PyUnicode_Check(path.ptr()) && !PyBytes_Check(path.ptr()) &&
      !qo::py::HasAttr(py::type::handle_of(path), "__fspath__")) {
    qo::py::RaiseBuiltin(PyExc_TypeError,
                         "Document spec 'path' must be str, bytes or os.PathLike, not " + qo::py::TypeName(path));
  }
  return qo::py::FsPathText(path);
}

py::tuple Resolve(LoaderRegistry& r, py::object spec) {
  py::object url = SpecValue(spec, "url");
  // An empty url counts as absent and falls through to the path. A non-empty one settles the
  // matter: without an http or https scheme it is refused, even if the spec also has a usable
  // path.
  if (!url.is_none() && qo::py::Truthy(url)) {
    py::handle urlsplit = qo::py::Imported(qo::py::ImportName::kUrllibParseUrlsplit);
    py::object scheme = urlsplit(url).attr("scheme").attr("lower")();
    if (!qo::py::IsText(scheme, "http") && !qo::py::IsText(scheme, "https")) {
      qo::py::Raise(PyExc_ValueError, py::str("Only http(s) URLs are supported, got: ") + py::str(url));
    }
    if (r.web.is_none()) qo::py::RaiseBuiltin(PyExc_ValueError, "No web loader registered for 'url' specs");
    return py::make_tuple(r.web, url);
  }
  py::object path = SpecValue(spec, "path");
  if (path.is_none() || !qo::py::Truthy(path)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "Document spec needs 'content', 'path' or 'url'");
  }
  py::str text = PathText(path);
  py::object extension = ExtensionKey(PathExtension(text));
  PyObject* loader = PyDict_GetItemWithError(r.by_extension.ptr(), extension.ptr());
  if (loader == nullptr) {
    // A null result means either a missing key or a failed lookup, and only the latter leaves a
    // Python error set. Without this test a real error would be hidden behind the message about
    // the extension.
    if (PyErr_Occurred()) throw py::error_already_set();
    py::list keys(r.by_extension);
    keys.attr("sort")();
    qo::py::Raise(PyExc_ValueError, py::str("No loader for extension '.") + py::str(extension) +
                                        py::str("' (supported: ") + py::str(", ").attr("join")(keys) + py::str(")"));
  }
  return py::make_tuple(py::reinterpret_borrow<py::object>(loader), text);
}

qo::py::Task<py::object> LoadSpec(py::object self, py::object spec) {
  // The choice is made before the await, and the tuple keeps the loader alive during it, so
  // replacing a loader in the registry meanwhile does not affect this load.
  py::tuple chosen = Resolve(qo::py::Self<LoaderRegistry>(self), spec);
  py::object doc = co_await qo::py::Await(qo::py::Attr(chosen[0], "load")(chosen[1]));
  co_return doc;
}

py::object DefaultRegistry() {
  using qo::py::ImportName;
  LoaderRegistry r;
  py::object text = qo::py::Imported(ImportName::kTextLoader)();
  // The three extensions share one TextLoader, which is harmless because file loaders hold no
  // state.
  for (const char* e : {"txt", "md", "markdown"}) r.by_extension[e] = text;
  py::object html = qo::py::Imported(ImportName::kHTMLLoader)();
  for (const char* e : {"html", "htm"}) r.by_extension[e] = html;
  r.by_extension["pdf"] = qo::py::Imported(ImportName::kPDFLoader)();
  r.by_extension["csv"] = qo::py::Imported(ImportName::kCSVLoader)();
  r.by_extension["json"] = qo::py::Imported(ImportName::kJSONLoader)();
  r.by_extension["docx"] = qo::py::Imported(ImportName::kDOCXLoader)();
  r.by_extension["xlsx"] = qo::py::Imported(ImportName::kXLSXLoader)();
  r.web = qo::py::Imported(ImportName::kWebLoader)();
  return qo::py::NewInstance(std::move(r));
}

template <FileKind K>
bool IsLoader(py::handle loader, FileKind* kind) {
  if (qo::py::AsUnpatched<FileLoader<K>>(loader) == nullptr) return false;
  *kind = K;
  return true;
}

}  // namespace
}  // namespace qo::mod::runtime::knowledge::loaders::registry

namespace qo::mod::runtime::knowledge::loaders {

// Runs the same Resolve as load_spec, so the two agree on the loader and source. Resolve only
// reads the registry, which is why casting away const is sound here.
std::optional<FileSpec> BuiltinFile(py::handle loader_registry, py::handle spec) {
  namespace reg = qo::mod::runtime::knowledge::loaders::registry;
  auto* r = const_cast<reg::LoaderRegistry*>(qo::py::AsUnpatched<reg::LoaderRegistry>(loader_registry));
  if (r == nullptr) return std::nullopt;
  py::tuple chosen;
  try {
    chosen = reg::Resolve(*r, py::reinterpret_borrow<py::object>(spec));
  } catch (...) {
    // An ordinary refusal becomes an empty result, leaving the caller's load_spec to raise it.
    qo::py::RethrowUnlessOrdinary();
    return std::nullopt;
  }
  FileKind kind;
  py::handle loader = chosen[0];
  // The tests stop at the first match, and IsLoader writes kind only when it matches, so kind is
  // set whenever the branch is entered.
  if (reg::IsLoader<FileKind::kText>(loader, &kind) || reg::IsLoader<FileKind::kHtml>(loader, &kind) ||
      reg::IsLoader<FileKind::kJson>(loader, &kind) || reg::IsLoader<FileKind::kCsv>(loader, &kind) ||
      reg::IsLoader<FileKind::kPdf>(loader, &kind) || reg::IsLoader<FileKind::kDocx>(loader, &kind) ||
      reg::IsLoader<FileKind::kXlsx>(loader, &kind)) {
    return FileSpec{kind, py::reinterpret_borrow<py::object>(chosen[1]), std::nullopt};
  }
  return std::nullopt;
}

}  // namespace qo::mod::runtime::knowledge::loaders

namespace qo::modules {

void BindRuntimeKnowledgeLoadersRegistry(pybind11::module_& m) {
  namespace py = pybind11;
  namespace reg = qo::mod::runtime::knowledge::loaders::registry;
  using reg::LoaderRegistry;
  m.doc() = "The loader registry: which loader reads a document spec (by file extension, or the web loader for a URL).";
  py::class_<LoaderRegistry> cls(
      m, "LoaderRegistry",
      "Loaders by file extension (lower case, without leading dots) and one web loader for http(s) URLs. A path "
      "whose suffix has no loader fails with \"No loader for extension ...\": register_extension(\"debian\", "
      "TextLoader()) adds one, and KnowledgeRuntime(loader_registry=...) uses the registry.",
      qo::py::GcMembers<LoaderRegistry, &LoaderRegistry::by_extension, &LoaderRegistry::web>());
  cls.def(py::init([] { return LoaderRegistry{}; }));
  cls.def(
      "register_extension",
      [](LoaderRegistry& r, py::object extension, py::object loader) {
        py::object key = reg::ExtensionKey(extension);
        // The C call reports failure by its return value with the Python error already set, so it
        // has to be turned into a C++ exception here.
        if (PyDict_SetItem(r.by_extension.ptr(), key.ptr(), loader.ptr()) != 0) throw py::error_already_set();
      },
      py::arg("extension"), py::arg("loader"),
      "Files `loader` under the extension (\".TXT\", \"txt\" and \"..txt\" all give \"txt\"), replacing an earlier one.");
  // Passing None clears the web loader, after which http(s) specs fail as if none had been
  // registered.
  cls.def(
      "register_web", [](LoaderRegistry& r, py::object loader) { r.web = std::move(loader); }, py::arg("loader"),
      "Makes `loader` the loader of url specs, replacing an earlier one.");
  cls.def(
      "resolve", [](LoaderRegistry& r, py::object spec) { return reg::Resolve(r, std::move(spec)); }, py::arg("spec"),
      "(loader, source) for a spec: the web loader and the url for a non-empty http(s) \"url\", else the loader of\n"
      "the \"path\" extension and the path text (a str, or bytes or an os.PathLike read as os.fsdecode(os.fspath(p))\n"
      "reads it; TypeError for another type). ValueError for another scheme, a missing web loader, a spec with\n"
      "neither, or an extension without a loader. A path may name any readable file: pass only paths you trust.");
  qo::py::DefAsync(cls, "load_spec", &reg::LoadSpec, "self, spec: dict[str, Any]",
                   "Awaits the chosen loader's load(source) and returns its LoadedDocument.");
  // Hands out the live dictionary, not a copy. An entry written through it skips ExtensionKey, so
  // a key such as ".txt" would never be found.
  cls.def_property_readonly("_by_extension", [](LoaderRegistry& r) { return r.by_extension; });
  cls.def_property_readonly("_web", [](LoaderRegistry& r) { return r.web; });
  qo::py::DefFunction(m, "default_loader_registry", [] { return reg::DefaultRegistry(); }, "",
                      "A new registry with new instances of the system's loaders: text (txt, md, markdown), HTML (html,\n"
                      "htm), PDF, CSV, JSON, DOCX, XLSX and the web loader with a default WebFetcher.");
  m.attr("__all__") = py::list(py::make_tuple("LoaderRegistry", "default_loader_registry"));
}

}  // namespace qo::modules
