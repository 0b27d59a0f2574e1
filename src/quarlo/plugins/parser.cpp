// quarlo.plugins.parser: plugin manifests from a mapping, a YAML manifest file or the
// [tool.quarlo.plugin] table of a project file. Every failure recognised here is a
// PluginManifestError with its own code; reader and validation failures are kept as the cause,
// file-system and decoding failures reach the caller unchanged. Files are read whole, within a
// size cap; the reading blocks the calling thread, the parsing runs without the GIL.
#include <string>

#include "bridge/gil.hpp"
#include "bridge/names.hpp"
#include "bridge/validation.hpp"
#include "lib/plugins/manifest_files.hpp"
#include "quarlo/errors/base.hpp"
#include "quarlo/plugins/version_errors.hpp"
#include "quarlo/plugins/parser.hpp"

namespace qo::mod::plugins::parser {
namespace {
namespace py = pybind11;

QO_ERROR_CLASS_ACCESSOR(ManifestErrorClass, kPluginManifestError)

[[noreturn]] void Fail(py::object message, const char* code, py::object details = py::none(),
                       py::handle cause = py::handle()) {
  py::object exc = ManifestErrorClass()(message, py::str(code), details);
  if (cause) PyException_SetCause(exc.ptr(), py::reinterpret_borrow<py::object>(cause).release().ptr());
  qo::py::ThrowException(exc);
}

py::str Cat(const char* before, py::handle path, const char* after = "") {
  return py::str("{}{}{}").attr("format")(before, path, after);
}

// Whether the file is there. `path` is a str, bytes or an os.PathLike; anything else (an int would
// name an open file descriptor to the os functions) is refused with Python's TypeError.
bool Exists(py::handle path) {
  (void)qo::py::FsPathText(path);
  return py::cast<bool>(qo::py::Imported(qo::py::ImportName::kOsPathExists)(path));
}

// Refuses a file beyond the cap before reading it (a directory passes: its read fails later).
void CheckSize(py::handle path) {
  py::object size = qo::py::Imported(qo::py::ImportName::kOsStat)(path).attr("st_size");
  // own number: the manifest file's size
  if (py::cast<int64_t>(size) > qo::plugins::kMaxManifestBytes) {
    Fail(py::str("Manifest file {} is too large: {} bytes, at most {}")
             .attr("format")(path, size, qo::plugins::kMaxManifestBytes),
         "MANIFEST_TOO_LARGE");
  }
}

py::object ParseDict(py::handle data) {
  py::dict kwargs;
  if (PyDict_Update(kwargs.ptr(), data.ptr()) != 0) throw py::error_already_set();
  py::handle manifest_cls = qo::py::Imported(qo::py::ImportName::kPluginManifest);
  PyObject* made = PyObject_Call(manifest_cls.ptr(), py::tuple().ptr(), kwargs.ptr());
  if (made != nullptr) return py::reinterpret_steal<py::object>(made);
  py::error_already_set failure;
  if (!failure.matches(qo::py::ValidationErrorClass())) throw failure;
  py::object validation = failure.value();
  Fail(py::str("Manifest validation failed: {}").attr("format")(validation), "MANIFEST_VALIDATION_ERROR",
       qo::mod::errors::Details("errors", validation.attr("errors")), validation);
}

}  // namespace

py::object ParseYamlFile(py::object path) {
  if (!Exists(path)) Fail(Cat("Manifest file not found: ", path), "MANIFEST_FILE_NOT_FOUND");
  CheckSize(path);
  py::object text = qo::py::Imported(qo::py::ImportName::kPathlibPath)(path).attr("read_text")("utf-8");
  std::string utf8 = qo::py::Utf8(text);
  qo::Json doc;
  try {
    qo::py::ReleasedGil release;
    doc = qo::plugins::ParseYamlManifest(utf8);
  } catch (const qo::config::ParseError& e) {
    py::handle yaml_error = qo::py::Imported(qo::py::ImportName::kConfigYAMLError);
    py::object reader = yaml_error(py::str("line {}, column {}: {}").attr("format")(e.line(), e.column(),
                                                                                     qo::py::FromUtf8(e.problem())));
    reader.attr("path") = path;
    reader.attr("line") = e.line();
    reader.attr("column") = e.column();
    reader.attr("problem") = qo::py::FromUtf8(e.problem());
    Fail(py::str("Malformed YAML in {}: {}").attr("format")(path, reader), "MANIFEST_MALFORMED_YAML", py::none(),
         reader);
  }
  if (!doc.is_object()) Fail(Cat("Manifest file ", path, " must contain a YAML mapping"), "MANIFEST_INVALID_FORMAT");
  return ParseDict(qo::py::FromJson(doc));
}

namespace {

py::object Table(py::handle parent, const char* key, py::handle fallback, py::handle path) {
  if (!PyDict_Check(parent.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string("an entry on the way to [tool.quarlo.plugin] in ") +
                                              qo::py::Utf8(py::str(path)) + " is not a table");
  }
  PyObject* found = PyDict_GetItemString(parent.ptr(), key);
  return py::reinterpret_borrow<py::object>(found != nullptr ? found : fallback.ptr());
}

py::object ParsePyproject(py::object path) {
  if (!Exists(path)) Fail(Cat("pyproject.toml not found: ", path), "PYPROJECT_NOT_FOUND");
  CheckSize(path);
  py::object raw = qo::py::Imported(qo::py::ImportName::kPathlibPath)(path).attr("read_bytes")();
  // Decoded strictly first: bytes that are no UTF-8 fail as a decoding error, not as TOML.
  raw.attr("decode")("utf-8");
  std::string bytes = py::cast<std::string>(raw);
  qo::Json doc;
  try {
    qo::py::ReleasedGil release;
    doc = qo::plugins::ParseToml(bytes);
  } catch (const qo::config::ParseError& e) {
    py::handle toml_error = qo::py::Imported(qo::py::ImportName::kTomllibTOMLDecodeError);
    py::object reader = toml_error(py::str("{} (at line {}, column {})")
                                       .attr("format")(qo::py::FromUtf8(e.problem()), e.line(), e.column()));
    Fail(py::str("Malformed TOML in {}: {}").attr("format")(path, reader), "PYPROJECT_MALFORMED_TOML", py::none(),
         reader);
  }
  py::object document = qo::py::FromJson(doc);
  py::object tool = Table(document, "tool", py::dict(), path);
  py::object quarlo = Table(tool, "quarlo", py::dict(), path);
  py::object plugin = Table(quarlo, "plugin", py::none(), path);
  if (!qo::py::Truthy(plugin)) Fail(Cat("No [tool.quarlo.plugin] section in ", path), "PYPROJECT_NO_PLUGIN_SECTION");
  return ParseDict(plugin);
}

}  // namespace
}  // namespace qo::mod::plugins::parser

namespace qo::modules {

void BindPluginsParser(py::module_& m) {
  namespace plugins_parser = qo::mod::plugins::parser;
  m.doc() = "Plugin manifests from a mapping, a YAML manifest file or a project file's [tool.quarlo.plugin] table. "
            "Files larger than 1 MiB are refused (code \"MANIFEST_TOO_LARGE\").";
  m.def("parse_manifest_dict", &plugins_parser::ParseDict, py::arg("data"),
        "The validated PluginManifest of a mapping; PluginManifestError \"MANIFEST_VALIDATION_ERROR\" listing every "
        "refused field otherwise.");
  m.def("parse_yaml_manifest", &plugins_parser::ParseYamlFile, py::arg("path"),
        "The PluginManifest of a YAML manifest file (plain data only). Raises PluginManifestError for a missing, "
        "oversized, malformed, non-mapping or invalid manifest; read and decoding errors pass unchanged.");
  m.def("parse_pyproject_manifest", &plugins_parser::ParsePyproject, py::arg("path"),
        "The PluginManifest of a project file's [tool.quarlo.plugin] table. Raises PluginManifestError for a "
        "missing, oversized or malformed file, a missing or empty table, or an invalid manifest.");
}

}  // namespace qo::modules
