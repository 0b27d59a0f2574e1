// quarlo.config.loader: `ConfigLoader` builds the validated `Config` from the schema's defaults, an
// optional YAML or JSON file and `QUARLO_`-prefixed environment variables (the environment wins
// over the file, per top-level key), logging the unread-configuration notes once the schema has
// taken the result. A path given in vain (nothing there, a suffix it does not read) is refused.
//
// Concurrency: `load` runs on the caller's thread; the file is read with the GIL released.
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/gil.hpp"
#include "bridge/bridge.hpp"
#include "bridge/fs_names.hpp"
#include "bridge/names.hpp"
#include "bridge/reexport.hpp"
#include "bridge/owned_items.hpp"
#include "lib/config/env_value.hpp"
#include "lib/config/file.hpp"
#include "lib/config/readers.hpp"
#include "quarlo/config/base.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::config::loader {
namespace py = pybind11;
using namespace ::qo::config;
using namespace ::qo::mod::config;
namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;  // quarlo.config.loader: its warn_unhonoured is read at each load

// A configuration file the loader will not read, refused as the schema's refusals are (the same
// error and code), so that a path given in vain never runs the application on the defaults.
[[noreturn]] void RefuseFile(py::str message) {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kConfigValidationError);
  py::object exc = cls(message, py::arg("code") = "CONFIG_VALIDATION_ERROR");
  qo::py::ThrowException(exc);
}

// "port", "providers.openai.max_retries", "search.analyzers[0]".
std::string Location(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& key : path) {
    if (!key.empty() && key.front() == '[') {
      out += key;
    } else {
      out += (out.empty() ? "" : ".") + key;
    }
  }
  return out;
}

// An integer of more digits than the interpreter makes an int of (sys.get_int_max_str_digits()),
// as `source` ("configuration file x.yaml", "environment variable QUARLO_PORT") gives it at `path`:
// refused as out of range, with the range the schema's field there takes when it has one. No
// setting takes such a number, and building it would only defer the refusal.
[[noreturn]] void RefuseLongInteger(const std::string& source, const std::vector<std::string>& path,
                                    std::size_t digits, Py_ssize_t limit) {
  std::string message = source + ": " + Location(path) + " is an integer of " + std::to_string(digits) +
                        " digits, out of range: ";
  const FieldSpec* field = FieldAt(path);
  if (field != nullptr && field->kind == FieldKind::kInt &&
      (field->min != std::numeric_limits<int64_t>::min() || field->max != std::numeric_limits<int64_t>::max())) {
    message += field->name + " takes an integer from " + std::to_string(field->min) + " to " + std::to_string(field->max);
  } else {
    message += "integers of more than " + std::to_string(limit) +
               " digits are not read (the interpreter's limit, sys.get_int_max_str_digits())";
  }
  RefuseFile(qo::py::FromUtf8(message));
}

// The readers refuse a file nesting past their limits before building it, which bounds this recursion.
py::object ToPython(const Json& value, const std::string& where, std::vector<std::string>& path) {
  switch (value.type()) {
    case Json::value_t::null:
      return py::none();
    case Json::value_t::boolean:
      return py::bool_(value.get<bool>());
    case Json::value_t::number_integer:
      return py::int_(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return py::int_(value.get<uint64_t>());
    case Json::value_t::number_float:
      return py::float_(value.get<double>());
    case Json::value_t::string:
      return py::str(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      py::list out;
      std::size_t i = 0;
      for (const Json& item : value) {
        path.push_back("[" + std::to_string(i++) + "]");
        out.append(ToPython(item, where, path));
        path.pop_back();
      }
      return out;
    }
    case Json::value_t::object: {
      py::dict out;
      for (const auto& [key, item] : value.items()) {
        path.push_back(key);
        out[py::str(key)] = ToPython(item, where, path);
        path.pop_back();
      }
      return out;
    }
    case Json::value_t::binary: {
      // An integer past 64 bits, kept exactly as json.loads and a YAML reader keep it.
      const std::string digits(qo::json::BigIntegerDigits(value));
      if (digits.empty()) return py::none();
      const std::size_t count = digits.size() - (digits.front() == '-' ? 1 : 0);
      const Py_ssize_t limit = qo::py::IntTextDigitLimit();
      if (limit > 0 && count > static_cast<std::size_t>(limit)) {
        RefuseLongInteger("configuration file " + where, path, count, limit);
      }
      return qo::py::Steal(PyLong_FromString(digits.c_str(), nullptr, 10));
    }
    default:
      return py::none();
  }
}

// The exception class for malformed YAML, published by this module.
py::handle YamlErrorClass() {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kConfigYAMLError);
  return cls;
}

// OSError(err, strerror(err), filename), which Python turns into the subclass of the error number
// (FileNotFoundError, PermissionError, ...).
[[noreturn]] void RaiseOSError(int err, py::handle filename) {
  qo::py::Raise(py::handle(PyExc_OSError), err, std::strerror(err), filename);
}

// The part of the last path component from its last dot on; none when that dot is the first
// character or the last.
std::string Suffix(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return name.substr(dot);
}

// The file's text as Python's open() would give it: the default text encoding and universal
// newlines. Bytes that are not text in that encoding raise the decoder's UnicodeDecodeError (its
// encoding, bytes and place kept) with a reason naming the file, "invalid UTF-8 in <path>", as the
// text loader gives it.
py::str DecodeText(const std::string& bytes, py::handle fspath) {
  py::object encoding =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLocaleGetpreferredencoding))(false);
  py::object text;
  py::object failure;
  try {
    text = py::bytes(bytes).attr("decode")(encoding);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_UnicodeDecodeError)) throw;
    failure = e.value();
  }
  if (failure) {
    py::object codec = failure.attr("encoding");
    std::string shown = qo::py::IsText(codec, "utf-8") ? "UTF-8" : qo::py::Str(codec);
    py::object named = py::reinterpret_borrow<py::object>(PyExc_UnicodeDecodeError)(
        codec, failure.attr("object"), failure.attr("start"), failure.attr("end"),
        py::str("invalid " + shown + " in ") + qo::py::FsNameOf(fspath));
    qo::py::ThrowException(named);
  }
  if (bytes.find('\r') != std::string::npos) {
    text = text.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n");
  }
  return py::reinterpret_steal<py::str>(text.release());
}

// A TOML file is a configuration its author meant to be read, valid or not; taking it as no file
// layer would run on the defaults as if it were empty.
bool IsTomlSuffix(std::string suffix) {
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return suffix == ".toml";
}

constexpr const char* kFormats = "write it as YAML (.yaml, .yml) or JSON (.json)";

[[noreturn]] void RefuseToml(py::handle fspath) {
  RefuseFile(py::str("configuration file {} is TOML, which the configuration loader does not read: {}")
                 .attr("format")(qo::py::FsNameOf(fspath), kFormats));
}

// A suffix other than the three (the comparison is exact: .YAML is not .yaml), or none.
[[noreturn]] void RefuseSuffix(py::handle fspath, const std::string& suffix) {
  if (suffix.empty()) {
    RefuseFile(py::str("configuration file {} has no suffix, so the configuration loader cannot tell its format: {}")
                   .attr("format")(qo::py::FsNameOf(fspath), kFormats));
  }
  std::string lower = suffix;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  py::str shown = qo::py::FromUtf8(suffix);
  if (lower == ".yaml" || lower == ".yml" || lower == ".json") {
    RefuseFile(py::str("configuration file {} has the suffix {}, which the configuration loader does not read "
                       "(suffixes are compared exactly): name it with {}")
                   .attr("format")(qo::py::FsNameOf(fspath), shown, lower));
  }
  RefuseFile(py::str("configuration file {} has the suffix {}, which the configuration loader does not read: {}")
                 .attr("format")(qo::py::FsNameOf(fspath), shown, kFormats));
}

// A path given at which nothing exists: a misspelt name would otherwise give the defaults.
[[noreturn]] void RefuseMissing(py::handle fspath, const std::string& cwd) {
  py::str shown_cwd = cwd.empty() ? py::str("unknown: it cannot be read") : qo::py::FromUtf8(cwd);
  RefuseFile(py::str("configuration file {} does not exist (working directory: {}): pass the path of a YAML "
                     "(.yaml, .yml) or JSON (.json) file, or None for the defaults")
                 .attr("format")(qo::py::FsNameOf(fspath), shown_cwd));
}

// A JSON file's value, read as json.loads reads it (NaN, Infinity, numbers past a double's range,
// escaped lone surrogates: whatever json.loads takes, the fields that cannot use a value refuse it
// by name). Beyond json.loads: a member name an object sets twice is refused (DuplicateKeyError), a
// NUL is named as such where json.loads would meet it, and an integer too long for the interpreter
// is refused naming where it stands. Text nesting past the reader's limit raises RecursionError, as
// json.loads does, naming the file.
py::object ReadJsonText(py::handle text, const std::string& utf8, const std::string& where) {
  const std::string what = "configuration file " + where;
  py::object value;
  try {
    value = qo::py::LoadsJson(text, what.c_str());
  } catch (py::error_already_set& e) {
    py::handle decode_error = qo::py::Imported(qo::py::ImportName::kJsonJSONDecodeError);
    if (e.matches(decode_error)) {
      // A NUL at or before the place json.loads stopped is what stopped it (json.loads says
      // "Invalid control character" or "Extra data").
      // own number: the decode error's position
      const Py_ssize_t stopped = py::cast<Py_ssize_t>(e.value().attr("pos"));
      // own number: str.find's index
      const Py_ssize_t nul = py::cast<Py_ssize_t>(text.attr("find")(py::str(std::string(1, '\0'))));
      if (nul < 0 || nul > stopped) throw;
      py::object exc = decode_error(
          "invalid character U+0000 (NUL): a JSON text holds none (inside a string it is written \\u0000) in " + where,
          text, nul);
      qo::py::ThrowException(exc);
    }
    if (!e.matches(PyExc_ValueError)) throw;
    const Py_ssize_t limit = qo::py::IntTextDigitLimit();
    if (limit <= 0) throw;
    std::optional<LongJsonInteger> long_integer = FindLongJsonInteger(utf8, static_cast<std::size_t>(limit));
    if (!long_integer) throw;
    RefuseLongInteger(what, long_integer->path, long_integer->digits, limit);
  }
  RefuseDuplicateJsonNames(utf8);
  return value;
}

class ConfigLoader {
 public:
  ConfigLoader(py::object config_path, std::string env_prefix)
      : config_path_(std::move(config_path)), env_prefix_(std::move(env_prefix)) {}

  py::object config_path() const { return config_path_; }
  const std::string& env_prefix() const { return env_prefix_; }

  py::object LoadFile() const {
    // No path, or the empty one: no file layer (the defaults and the environment).
    if (config_path_.is_none()) return py::dict();
    py::object fspath = qo::py::Imported(qo::py::ImportName::kOsFspath)(config_path_);
    if (py::len(fspath) == 0) return py::dict();
    py::bytes encoded = qo::py::Imported(qo::py::ImportName::kOsFsencode)(fspath);
    std::string path = encoded.cast<std::string>();
    if (path.find('\0') != std::string::npos) {
      RefuseFile(py::str("configuration file path {!r} holds a NUL character, so no file can exist there: pass the "
                         "path of a YAML (.yaml, .yml) or JSON (.json) file, or None for the defaults")
                     .attr("format")(fspath));
    }
    std::string bytes;
    std::string cwd;
    int stat_err = 0;
    int read_err = 0;
    {
      qo::py::ReleasedGil release;
      stat_err = StatPath(path);
      if (stat_err == 0) read_err = ReadWholeFile(path, &bytes);
      if (stat_err == ENOENT || stat_err == ENOTDIR) cwd = WorkingDirectory();
    }
    if (stat_err == ENOENT || stat_err == ENOTDIR) RefuseMissing(fspath, cwd);
    if (stat_err != 0) RaiseOSError(stat_err, fspath);
    if (read_err != 0) RaiseOSError(read_err, fspath);
    py::str text = DecodeText(bytes, fspath);
    const std::string suffix = Suffix(path);
    const std::string where = qo::py::FsNameOfUtf8(fspath);
    if (IsTomlSuffix(suffix)) RefuseToml(fspath);
    if (suffix != ".yaml" && suffix != ".yml" && suffix != ".json") RefuseSuffix(fspath, suffix);
    std::string utf8 = text.attr("encode")("utf-8", "surrogatepass").cast<std::string>();
    try {
      if (suffix == ".json") return ReadJsonText(text, utf8, where);
      Json value;
      {
        qo::py::ReleasedGil release;
        value = ParseYaml(utf8);
      }
      if (IsEmptyValue(value)) return py::dict();
      std::vector<std::string> path;
      return ToPython(value, where, path);
    } catch (const DuplicateKeyError& e) {
      // A key set twice is a mistake in what the file says, refused as the schema's refusals are.
      py::dict details;
      details["path"] = qo::py::FsPathText(fspath);
      details["key"] = qo::py::FromUtf8(e.key());
      details["location"] = qo::py::FromUtf8(e.location());
      py::list lines;
      lines.append(e.first_line());
      lines.append(e.line());
      details["lines"] = lines;
      qo::py::Raise(qo::py::Imported(qo::py::ImportName::kConfigValidationError),
                    py::arg("message") = qo::py::FromUtf8("configuration file " + where + ": " + e.problem()),
                    py::arg("code") = "CONFIG_VALIDATION_ERROR", py::arg("details") = details);
    } catch (const ParseError& e) {
      // A syntax error, or a document nesting past the reader's limit (refused before it is built).
      py::object exc = YamlErrorClass()(where + ", line " + std::to_string(e.line()) + ", column " +
                                        std::to_string(e.column()) + ": " + e.problem());
      exc.attr("path") = qo::py::FsPathText(fspath);
      exc.attr("line") = e.line();
      exc.attr("column") = e.column();
      exc.attr("problem") = e.problem();
      qo::py::ThrowException(exc);
    }
  }

  py::dict LoadEnv() const {
    const RecordSpec& spec = ConfigSpec();
    py::dict out;
    py::object environ = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kOsEnviron));
    py::str prefix(env_prefix_);
    const Py_ssize_t prefix_len = PyUnicode_GET_LENGTH(prefix.ptr());
    for (py::handle item : environ.attr("items")()) {
      py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
      py::object name = kv[0];
      if (!py::cast<bool>(name.attr("startswith")(prefix))) continue;
      py::object key = name[py::slice(prefix_len, PY_SSIZE_T_MAX, 1)].attr("lower")();
      PyObject* utf8 = PyUnicode_AsUTF8String(key.ptr());  // a key with surrogates names no field
      if (utf8 == nullptr) {
        PyErr_Clear();
        continue;
      }
      std::string field = py::reinterpret_steal<py::bytes>(utf8).cast<std::string>();
      if (spec.FieldIndex(field) < 0) continue;
      RefuseLongEnvInteger(kv[0], kv[1], field);
      out[key] = CastValue(kv[1]);
    }
    return out;
  }

  // An integer the interpreter would not make an int of: refused naming the variable, where int()
  // would raise a bare ValueError about digits.
  static void RefuseLongEnvInteger(py::handle name, py::handle value, const std::string& field) {
    std::string raw = value.attr("encode")("utf-8", "surrogateescape").cast<std::string>();
    EnvValue v = CastEnvValue(raw);
    if (v.kind != EnvValue::Kind::kInt || !v.big) return;
    const std::size_t count = v.digits.size() - (v.digits.front() == '-' ? 1 : 0);
    const Py_ssize_t limit = qo::py::IntTextDigitLimit();
    if (limit > 0 && count > static_cast<std::size_t>(limit)) {
      RefuseLongInteger("environment variable " + qo::py::Str(name), {field}, count, limit);
    }
  }

  static py::object CastValue(py::object value) {
    std::string raw = value.attr("encode")("utf-8", "surrogateescape").cast<std::string>();
    EnvValue v = CastEnvValue(raw);
    switch (v.kind) {
      case EnvValue::Kind::kBool:
        return py::bool_(v.boolean);
      case EnvValue::Kind::kInt:
        if (v.big) {
          return qo::py::Steal(PyLong_FromString(v.digits.c_str(), nullptr, 10));
        }
        return py::int_(v.integer);
      case EnvValue::Kind::kFloat:
        return py::float_(v.real);
      case EnvValue::Kind::kText:
        break;
    }
    return value;
  }

  // The collector's slots over the members that hold Python objects (a function of the class,
  // which may name its private members).
  static auto GcSlots() { return qo::py::GcMembers<ConfigLoader, &ConfigLoader::config_path_>(); }

 private:
  py::object config_path_;
  std::string env_prefix_;
};

py::object Load(py::object self) {
  const ConfigLoader& loader = qo::py::Self<ConfigLoader>(self);
  py::object file_layer = self.attr("_load_file")();
  py::object env_layer = self.attr("_load_env")();
  py::handle mapping = qo::py::Imported(qo::py::ImportName::kCollectionsAbcMapping);
  std::string where = loader.config_path().is_none() ? std::string() : qo::py::Str(loader.config_path());
  if (!py::isinstance(file_layer, mapping)) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "configuration file " + where +
                                              " must hold a mapping of settings at its top level, not " +
                                              qo::py::TypeName(file_layer));
  }
  py::dict merged;
  SourceMap sources;
  for (py::handle key : file_layer) {
    merged[key] = file_layer[key];
    if (PyUnicode_Check(key.ptr())) sources.emplace_back(key.cast<std::string>(), "file " + where);
  }
  for (auto [key, value] : qo::py::DictPairs(env_layer)) {
    merged[key] = value;
    if (PyUnicode_Check(key.ptr())) {
      std::string k = key.cast<std::string>();
      std::erase_if(sources, [&k](const auto& s) { return s.first == k; });
      std::string upper = k;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      sources.emplace_back(k, "environment variable " + loader.env_prefix() + upper);
    }
  }
  py::object config;
  try {
    config = ValidateRecord(ConfigSpec(), merged, sources);
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    py::object cause = e.value();
    py::handle cls = qo::py::Imported(qo::py::ImportName::kConfigValidationError);
    py::object exc = cls(py::str(cause), py::arg("code") = "CONFIG_VALIDATION_ERROR");
    exc.attr("__cause__") = cause;
    exc.attr("__suppress_context__") = true;
    qo::py::ThrowException(exc);
  }
  // The notes come once the schema has taken the mapping: a key it refuses is told by the refusal
  // alone, never also by a note saying it was dropped. Read from the module at each load: a test or
  // an application may replace it.
  g_globals.Get("warn_unhonoured")(merged);
  return config;
}

}  // namespace
}  // namespace qo::mod::config::loader

namespace qo::modules {

void BindConfigLoader(py::module_& m) {
  using ::qo::mod::config::loader::ConfigLoader;
  ::qo::mod::config::loader::g_globals.Set(m);
  m.doc() = "The configuration loader: defaults, then a YAML or JSON file, then QUARLO_ environment overrides.";
  qo::py::ImportNames(m, "quarlo.config.base", {"Config"});
  qo::py::ImportNames(m, "quarlo.config.honesty", {"warn_unhonoured"});
  py::dict ns;
  ns["path"] = py::none();
  ns["line"] = 0;
  ns["column"] = 0;
  ns["problem"] = "";
  qo::py::MakePlainClass(m, "ConfigYAMLError", py::make_tuple(py::handle(PyExc_ValueError)), ns,
                         "A YAML configuration file is malformed. Carries `path`, `line` and `column` (both 1-based) "
                         "and `problem`, the reader's description; the text names all four.");

  py::class_<ConfigLoader>(m, "ConfigLoader", ConfigLoader::GcSlots(),
                           "Loads the validated `Config`. Each `load()` reads the file and the environment anew.\n\n"
                           "The file is YAML (suffix .yaml or .yml; YAML 1.2 core schema, plain data only, merge keys\n"
                           "honoured) or JSON (.json). No path (None or \"\") gives no file layer; a path at which\n"
                           "nothing exists, or a file with another suffix (.toml, .YAML, .bak, none...), is refused\n"
                           "with `ConfigValidationError` naming it (and, for a missing file, the working directory).\n"
                           "Every environment variable named `env_prefix` + a top-level field name (in any letter\n"
                           "case) replaces that whole field; its value is typed as a boolean (true/1/yes, false/0/no),\n"
                           "an integer, a float or text. A JSON file is read as `json.loads` reads it (NaN, Infinity,\n"
                           "numbers past a float's range and escaped lone surrogates included: a field that cannot use\n"
                           "such a value refuses it by name). A malformed YAML file, or one nesting past 400 levels,\n"
                           "raises `ConfigYAMLError`, a malformed JSON file (a NUL byte included) `json.JSONDecodeError`\n"
                           "(one nesting past 1000 levels `RecursionError`, as `json.loads`), and bytes that are not\n"
                           "text in the default encoding `UnicodeDecodeError`, each naming the file; a key that one\n"
                           "mapping sets twice, and values the schema refuses, raise `ConfigValidationError` (code\n"
                           "\"CONFIG_VALIDATION_ERROR\"), the first naming the key and both lines, the others with the\n"
                           "schema's `ValidationError` as their cause. The notes on accepted but unread settings\n"
                           "(`warn_unhonoured`) are logged once the schema has taken the configuration.")
      .def(py::init<py::object, std::string>(), py::arg("config_path") = py::none(), py::arg("env_prefix") = "QUARLO_")
      .def_property_readonly("_config_path", &ConfigLoader::config_path)
      .def_property_readonly("_env_prefix", &ConfigLoader::env_prefix)
      .def("load", &::qo::mod::config::loader::Load,
           "Builds a new validated `Config` from the defaults, the file and the environment, then logs the\n"
           "notes of `warn_unhonoured` on it.")
      .def("_load_file", &ConfigLoader::LoadFile, "The file layer as a raw mapping.")
      .def("_load_env", &ConfigLoader::LoadEnv, "The environment layer as a raw mapping.")
      .def_static("_cast_value", &ConfigLoader::CastValue, py::arg("value"),
                  "Types one environment value as a boolean, an integer, a float or text.")
      .def("__repr__", [](const ConfigLoader& l) {
        return "ConfigLoader(config_path=" + qo::py::Repr(l.config_path()) + ", env_prefix=" +
               qo::py::Repr(py::str(l.env_prefix())) + ")";
      });
}

}  // namespace qo::modules
