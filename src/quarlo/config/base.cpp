// quarlo.config.base: the configuration schema, and the validated-record machinery declared in
// quarlo/config/base.hpp (validation, dumps, masking, repr, equality, field tables) that the
// telemetry settings share.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "quarlo/config/base.hpp"

#include "bridge/names.hpp"
#include "bridge/record_copies.hpp"
#include "bridge/surface.hpp"
#include "lib/text/utf8.hpp"

namespace qo::mod::config::base {
namespace py = pybind11;
using namespace ::qo::mod::config;
namespace {

constexpr const char* kMask = "**********";

std::vector<RecordSpec*>& Specs() {
  static auto* specs = new std::vector<RecordSpec*>();
  return *specs;
}

// The (key, value) pairs of a mapping, in its own order.
std::vector<std::pair<py::object, py::object>> Items(py::handle mapping) {
  std::vector<std::pair<py::object, py::object>> out;
  if (PyDict_Check(mapping.ptr())) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(mapping.ptr(), &pos, &key, &value)) {
      out.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
    }
    return out;
  }
  for (py::handle item : mapping.attr("items")()) {
    py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
    out.emplace_back(kv[0], kv[1]);
  }
  return out;
}

std::string Shorten(const std::string& text) { return qo::text::Excerpt(text, 80); }

// "int 5", "str 'DEBUG'", "None", "int of 5000 digits" for an int too long for its text; a secret
// shows its type only.
std::string Describe(py::handle value, bool secret) {
  if (value.is_none()) return "None";
  std::string type = qo::py::TypeName(value);
  if (secret) return type + " (value hidden)";
  if (const std::size_t digits = qo::py::DigitsPastTextLimit(value)) return type + " of " + std::to_string(digits) + " digits";
  return type + " " + Shorten(qo::py::Repr(value));
}

bool LooksSecretKey(py::handle key) {
  if (!PyUnicode_Check(key.ptr())) return false;
  std::string k = key.cast<std::string>();
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* word : {"api_key", "apikey", "api-key", "secret", "password", "passwd", "token",
                           "authorization", "credential", "private_key", "access_key"}) {
    if (k.find(word) != std::string::npos) return true;
  }
  return false;
}

// "scheme://user:password@host/..." with the password masked; other text unchanged.
py::object MaskUrl(py::handle value) {
  if (!PyUnicode_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  std::string url = value.cast<std::string>();
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return py::reinterpret_borrow<py::object>(value);
  size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return py::reinterpret_borrow<py::object>(value);
  size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return py::reinterpret_borrow<py::object>(value);
  return py::str(url.substr(0, colon + 1) + kMask + url.substr(at));
}

bool IsUrlField(const FieldSpec& f) {
  return f.name == "url" || f.name == "endpoint" || f.name == "otel_endpoint";
}

// Plain data copied (dicts and lists recursively); with `mask`, secret-looking entries masked.
py::object CopyPlain(py::handle value, bool mask, int depth = 0) {
  if (depth > 200) return py::reinterpret_borrow<py::object>(value);
  if (PyDict_Check(value.ptr())) {
    py::dict out;
    for (auto& [k, v] : Items(value)) {
      if (mask && LooksSecretKey(k) && !v.is_none() && !IsMapping(v)) {
        out[k] = py::str(kMask);
      } else {
        out[k] = CopyPlain(v, mask, depth + 1);
      }
    }
    return out;
  }
  if (PyList_Check(value.ptr())) {
    py::list out;
    for (py::handle item : value) out.append(CopyPlain(item, mask, depth + 1));
    return out;
  }
  if (mask) {
    if (const RecordObject* r = AsRecord(value)) return DumpRecord(*r, true);
  }
  return py::reinterpret_borrow<py::object>(value);
}

const SourceMap& NoSources() {
  static const SourceMap* none = new SourceMap();
  return *none;
}

struct Issue {
  std::string loc;
  std::string message;
  py::object input;
};

class Validator {
 public:
  explicit Validator(const SourceMap& sources) : sources_(sources) {}
  Validator() : sources_(NoSources()) {}

  std::vector<py::object> Build(const RecordSpec& spec, py::handle mapping, const std::string& path) {
    std::vector<py::object> values(spec.fields.size());
    std::vector<bool> given(spec.fields.size(), false);
    for (auto& [key, value] : Items(mapping)) {
      if (!PyUnicode_Check(key.ptr())) {
        if (spec.forbid_extra) {
          Add(Join(path, qo::py::Repr(key)), "keys must be text, got " + Describe(key, false), key);
        }
        continue;
      }
      int index = spec.FieldIndex(key.cast<std::string>());
      if (index < 0) {
        if (spec.forbid_extra) Add(Join(path, key.cast<std::string>()), UnknownField(spec), value);
        continue;
      }
      const FieldSpec& field = spec.fields[index];
      values[index] = Check(field, value, Join(path, field.name));
      given[index] = true;
    }
    for (size_t i = 0; i < spec.fields.size(); ++i) {
      if (given[i]) continue;
      const FieldSpec& field = spec.fields[i];
      if (field.required) {
        Add(Join(path, field.name), "field required (" + field.annotation + ")", py::object());
      } else {
        values[i] = field.make_default();
      }
    }
    for (size_t i = 0; i < spec.fields.size(); ++i) CheckNeeded(spec, spec.fields[i], values, i, path);
    return values;
  }

  bool ok() const { return issues_.empty(); }

  // An issue with the input as a whole (no field location).
  void RefuseWhole(std::string message, py::object input) { Add("", std::move(message), std::move(input)); }

  [[noreturn]] void Raise(const RecordSpec& spec) {
    std::string text = std::to_string(issues_.size()) + " validation error" + (issues_.size() == 1 ? "" : "s") +
                       " for " + spec.name;
    py::list errors;
    for (const Issue& issue : issues_) {
      text += "\n  " + (issue.loc.empty() ? issue.message : issue.loc + ": " + issue.message);
      std::string top = issue.loc.substr(0, issue.loc.find_first_of(".["));
      for (const auto& [key, source] : sources_) {
        if (key == top) text += " (from " + source + ")";
      }
      py::dict e;
      e["loc"] = issue.loc;
      e["msg"] = issue.message;
      e["input"] = issue.input ? issue.input : py::none();
      errors.append(e);
    }
    py::object exc = ValidationErrorClass()(text);
    exc.attr("title") = spec.name;
    exc.attr("errors") = errors;
    qo::py::ThrowException(exc);
  }

 private:
  static std::string Join(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "." + name;
  }

  static std::string UnknownField(const RecordSpec& spec) {
    std::string names;
    for (const FieldSpec& f : spec.fields) names += (names.empty() ? "" : ", ") + f.name;
    return "unknown field: " + spec.name + " accepts only " + names;
  }

  void Add(std::string loc, std::string message, py::object input) {
    issues_.push_back({std::move(loc), std::move(message), std::move(input)});
  }

  py::object Bad(const FieldSpec& f, py::handle value, const std::string& path, const std::string& expected) {
    Add(path, "expected " + expected + ", got " + Describe(value, f.secret),
        f.secret ? py::object(py::none()) : py::reinterpret_borrow<py::object>(value));
    return py::none();
  }

  static constexpr double kLongestTimeout = 1e9;

  py::object Check(const FieldSpec& f, py::handle value, const std::string& path) {
    const bool is_bool = PyBool_Check(value.ptr());
    switch (f.kind) {
      case FieldKind::kText:
        if (!f.choices.empty()) return CheckChoice(f, value, path);
        if (PyUnicode_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
        return Bad(f, value, path, "text (str)");
      case FieldKind::kOptionalText:
        if (value.is_none() || PyUnicode_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
        return Bad(f, value, path, "text (str) or None");
      case FieldKind::kFloat: {
        const char* expected = f.positive_finite ? "a positive finite number of seconds" : "a number";
        py::object number;
        if (PyFloat_Check(value.ptr())) {
          // A time or a rate of NaN orders against nothing: a limit that neither passes nor holds.
          if (f.refuse_nan && std::isnan(PyFloat_AS_DOUBLE(value.ptr()))) {
            return Bad(f, value, path, f.positive_finite ? expected : "a number that is not NaN");
          }
          // own number: a float, NaN checked above
          number = py::float_(value.cast<double>());
        } else if (PyLong_Check(value.ptr()) && !is_bool) {
          // own number: an int (never a bool), checked above
          PyObject* as_float = PyNumber_Float(value.ptr());
          if (as_float == nullptr) {
            PyErr_Clear();
            return Bad(f, value, path, f.positive_finite ? expected : "a number that fits a float");
          }
          number = py::reinterpret_steal<py::object>(as_float);
        } else {
          return Bad(f, value, path, expected);
        }
        if (f.positive_finite) {
          const double v = PyFloat_AS_DOUBLE(number.ptr());
          if (!(v > 0.0) || std::isinf(v)) return Bad(f, value, path, expected);
          // Past what a clock waits (a billion seconds, some 31 years) a limit limits nothing, as inf
          // does: refused alike, not kept as a bound no wait ever reaches.
          if (v > kLongestTimeout) return Bad(f, value, path, "a positive number of seconds up to 1e9");
        }
        return number;
      }
      case FieldKind::kInt: {
        const bool bounded = f.min != std::numeric_limits<int64_t>::min() || f.max != std::numeric_limits<int64_t>::max();
        const std::string expected =
            bounded ? "an integer from " + std::to_string(f.min) + " to " + std::to_string(f.max) : "an integer";
        if (!PyLong_Check(value.ptr()) || is_bool) return Bad(f, value, path, expected);
        if (bounded) {
          int overflow = 0;
          // own number: an int (never a bool), checked above
          long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
          if (overflow != 0 || v < f.min || v > f.max) {
            Add(path, "expected " + expected + ", got " + Describe(value, f.secret) + ", out of range",
                f.secret ? py::object(py::none()) : py::reinterpret_borrow<py::object>(value));
            return py::none();
          }
        }
        return py::int_(py::reinterpret_borrow<py::object>(value));
      }
      case FieldKind::kBool:
        if (is_bool) return py::reinterpret_borrow<py::object>(value);
        return Bad(f, value, path, "a boolean (true or false)");
      case FieldKind::kEnvironment: {
        py::handle cls = EnvironmentClass();
        if (py::isinstance(value, cls)) return py::reinterpret_borrow<py::object>(value);
        if (PyUnicode_Check(value.ptr())) {
          for (py::handle member : cls) {
            if (py::object(member.attr("value")).equal(value)) return py::reinterpret_borrow<py::object>(member);
          }
        }
        return Bad(f, value, path, "one of 'development', 'staging', 'production', 'testing'");
      }
      case FieldKind::kRecord:
        return CheckRecord(*f.record, f, value, path);
      case FieldKind::kRecordMap: {
        if (!IsMapping(value)) {
          return Bad(f, value, path, "a mapping from names to " + f.record->name + " entries");
        }
        py::dict out;
        for (auto& [k, v] : Items(value)) {
          if (!PyUnicode_Check(k.ptr())) {
            Add(path + "." + qo::py::Repr(k), "names must be text, got " + Describe(k, false), k);
            continue;
          }
          out[k] = CheckRecord(*f.record, f, v, path + "." + k.cast<std::string>());
        }
        return out;
      }
      case FieldKind::kAnyMap: {
        if (!IsMapping(value)) return Bad(f, value, path, "a mapping with text keys");
        bool all_text = true;
        for (auto& [k, v] : Items(value)) {
          if (!PyUnicode_Check(k.ptr())) {
            Add(path + "." + qo::py::Repr(k), "keys must be text, got " + Describe(k, false), k);
            all_text = false;
          }
        }
        if (!all_text) return py::none();
        if (PyDict_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
        py::dict out;
        for (auto& [k, v] : Items(value)) out[k] = v;
        return out;
      }
      case FieldKind::kTextList: {
        if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) return Bad(f, value, path, "a list of text");
        py::list out;
        size_t i = 0;
        for (py::handle item : value) {
          if (!PyUnicode_Check(item.ptr())) {
            Add(path + "[" + std::to_string(i) + "]", "expected text (str), got " + Describe(item, false),
                py::reinterpret_borrow<py::object>(item));
          }
          out.append(item);
          ++i;
        }
        return out;
      }
    }
    return py::none();
  }

  // A field another field's value needs: present as non-empty text.
  void CheckNeeded(const RecordSpec& spec, const FieldSpec& f, const std::vector<py::object>& values, size_t i,
                   const std::string& path) {
    if (f.needed_when.first.empty()) return;
    const int other = spec.FieldIndex(f.needed_when.first);
    if (other < 0 || !values[other] || !PyUnicode_Check(values[other].ptr()) ||
        PyUnicode_CompareWithASCIIString(values[other].ptr(), f.needed_when.second.c_str()) != 0) {
      return;
    }
    const py::object& v = values[i];
    if (!v || (PyUnicode_Check(v.ptr()) && PyUnicode_GET_LENGTH(v.ptr()) > 0)) return;
    if (!v.is_none() && !PyUnicode_Check(v.ptr())) return;  // already refused by its type check
    Add(Join(path, f.name),
        "expected non-empty text (str) when " + f.needed_when.first + " is '" + f.needed_when.second + "', got " +
            Describe(v, f.secret),
        v);
  }

  // A text that must be one of the field's choices, in any letter case unless the choices are
  // exact; kept as given.
  py::object CheckChoice(const FieldSpec& f, py::handle value, const std::string& path) {
    std::string names;
    for (const std::string& c : f.choices) names += (names.empty() ? "" : ", ") + c;
    const std::string expected = "one of " + names + (f.exact_choices ? "" : " (in any letter case)");
    if (!PyUnicode_Check(value.ptr())) return Bad(f, value, path, expected);
    py::object compared = f.exact_choices ? py::reinterpret_borrow<py::object>(value) : value.attr("upper")();
    for (const std::string& c : f.choices) {
      if (PyUnicode_CompareWithASCIIString(compared.ptr(), c.c_str()) == 0) {
        return py::reinterpret_borrow<py::object>(value);
      }
    }
    return Bad(f, value, path, expected);
  }

  py::object CheckRecord(const RecordSpec& spec, const FieldSpec& f, py::handle value, const std::string& path) {
    if (spec.cls != nullptr && py::isinstance(value, spec.cls)) return py::reinterpret_borrow<py::object>(value);
    if (!IsMapping(value)) {
      return Bad(f, value, path, "a " + spec.name + " or a mapping of its fields");
    }
    size_t before = issues_.size();
    std::vector<py::object> values = Build(spec, value, path);
    if (issues_.size() != before) return py::none();
    return spec.wrap(std::move(values));
  }

  const SourceMap& sources_;
  std::vector<Issue> issues_;
};

py::object RecordRepr(py::handle self) {
  const RecordObject* r = AsRecord(self);
  std::string out = py::cast<std::string>(py::type::handle_of(self).attr("__qualname__")) + "(";
  for (size_t i = 0; i < r->spec->fields.size(); ++i) {
    const FieldSpec& f = r->spec->fields[i];
    const py::object& v = r->values[i];
    if (i > 0) out += ", ";
    out += f.name + "=";
    if (f.secret && !v.is_none()) {
      out += std::string("'") + kMask + "'";
    } else if (IsUrlField(f)) {
      out += qo::py::Repr(MaskUrl(v));
    } else if (f.kind == FieldKind::kAnyMap) {
      out += qo::py::Repr(CopyPlain(v, true));
    } else {
      out += qo::py::Repr(v);
    }
  }
  return py::str(out + ")");
}

}  // namespace
}  // namespace qo::mod::config::base

namespace qo::mod::config {

int RecordSpec::FieldIndex(std::string_view name) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

const RecordObject* AsRecord(py::handle obj) {
  for (RecordSpec* spec : ::qo::mod::config::base::Specs()) {
    if (Py_TYPE(obj.ptr()) == reinterpret_cast<PyTypeObject*>(spec->cls) ||
        PyObject_TypeCheck(obj.ptr(), reinterpret_cast<PyTypeObject*>(spec->cls))) {
      return spec->unwrap(obj);
    }
  }
  return nullptr;
}

py::object ValidateRecord(const RecordSpec& spec, py::handle input, const SourceMap& sources) {
  ::qo::mod::config::base::Validator v(sources);
  if (!IsMapping(input)) {
    // A validation failure like any other (a model's answer may be any JSON value): the record as a
    // whole is refused, as a pydantic model refuses what is not a mapping.
    v.RefuseWhole("expected a mapping of " + spec.name + "'s fields, got " +
                      ::qo::mod::config::base::Describe(input, false),
                  py::reinterpret_borrow<py::object>(input));
    v.Raise(spec);
  }
  std::vector<py::object> values = v.Build(spec, input, "");
  if (!v.ok()) v.Raise(spec);
  return spec.wrap(std::move(values));
}

py::dict DumpRecord(const RecordObject& record, bool mask_secrets) {
  py::dict out;
  for (size_t i = 0; i < record.spec->fields.size(); ++i) {
    const FieldSpec& f = record.spec->fields[i];
    const py::object& v = record.values[i];
    py::object dumped;
    if (mask_secrets && f.secret && !v.is_none()) {
      dumped = py::str(::qo::mod::config::base::kMask);
    } else if (mask_secrets && ::qo::mod::config::base::IsUrlField(f)) {
      dumped = ::qo::mod::config::base::MaskUrl(v);
    } else if (const RecordObject* nested = AsRecord(v)) {
      dumped = DumpRecord(*nested, mask_secrets);
    } else if (f.kind == FieldKind::kRecordMap && PyDict_Check(v.ptr())) {
      py::dict m;
      for (auto& [k, entry] : ::qo::mod::config::base::Items(v)) {
        const RecordObject* r = AsRecord(entry);
        m[k] = r ? py::object(DumpRecord(*r, mask_secrets)) : ::qo::mod::config::base::CopyPlain(entry, mask_secrets);
      }
      dumped = std::move(m);
    } else {
      dumped = ::qo::mod::config::base::CopyPlain(v, mask_secrets);
    }
    out[py::str(f.name)] = dumped;
  }
  return out;
}

py::handle ValidationErrorClass() {
  // Made on first use rather than at import of quarlo.config.base: the telemetry settings record
  // validates with it and must not import the configuration package.
  return qo::py::Once([] {
    py::dict ns;
    ns["errors"] = py::tuple();
    ns["title"] = "";
    py::object type = qo::py::NewClass(py::str("quarlo.config.base"), "ValidationError",
                                       py::make_tuple(py::handle(PyExc_ValueError)), ns,
                                       "A configuration record refused its input. The text lists every offending field "
                                       "with its dotted location and what would be accepted; `errors` holds them as "
                                       "dicts with 'loc', 'msg' and 'input', and `title` names the record.");
    return type;
  });
}

py::handle FieldInfoClass() {
  PyObject* cls = qo::py::Once([] {
    py::object type = qo::py::Imported(qo::py::ImportName::kCollectionsNamedtuple)(
        "FieldInfo", py::make_tuple("name", "annotation", "required", "default"),
        py::arg("module") = "quarlo.config.base");
    type.attr("__doc__") = "One entry of a configuration record's field table.";
    return type;
  }).ptr();
  return cls;
}

namespace internal {

std::vector<py::object> ValuesFromKeywords(const RecordSpec& spec, py::args args, py::kwargs kwargs) {
  if (PyTuple_GET_SIZE(args.ptr()) != 0) {
    qo::py::RaiseBuiltin(PyExc_TypeError, spec.name + "() takes keyword arguments only (" +
                                              std::to_string(PyTuple_GET_SIZE(args.ptr())) +
                                              " positional given); pass a mapping to " + spec.name +
                                              ".model_validate()");
  }
  ::qo::mod::config::base::Validator v;
  std::vector<py::object> values = v.Build(spec, kwargs ? py::dict(kwargs) : py::dict(), "");
  if (!v.ok()) v.Raise(spec);
  return values;
}

int TraverseRecord(const RecordObject& r, visitproc visit, void* arg) {
  for (const py::object& v : r.values) Py_VISIT(v.ptr());
  return 0;
}

void ClearRecord(RecordObject& r) {
  std::vector<py::object> values;
  values.swap(r.values);  // released after the record no longer refers to them
  values.clear();
  r.values.resize(r.spec ? r.spec->fields.size() : 0, py::none());
}

// The record's fields by name, as the constructor takes them.
py::dict FieldsOf(const RecordObject& r) {
  py::dict fields;
  for (size_t i = 0; i < r.values.size(); ++i) {
    fields[py::str(r.spec->fields[i].name)] = r.values[i] ? r.values[i] : py::none();
  }
  return fields;
}

py::object SubclassAttributes(py::handle self, const RecordSpec* spec) {
  return qo::py::SubclassAttributes(self, reinterpret_cast<PyTypeObject*>(spec->cls));
}

// A copy of `self`, an instance of a Python subclass, holding `values` (the record's own, or copies).
py::object CopyAsOwnClass(py::handle self, const RecordObject& r, std::vector<py::object> values, py::handle attributes) {
  RecordObject source{r.spec, values};
  py::object copy = qo::py::RebuildAsOwnClass(self, FieldsOf(source), attributes);
  // The constructor validated copies of the containers: the copy holds the values themselves.
  const_cast<RecordObject*>(AsRecord(copy))->values = std::move(values);
  return copy;
}

void InstallRecordClass(py::handle cls, RecordSpec* spec, const char* doc) {
  ::qo::mod::config::base::Specs().push_back(spec);
  if (doc != nullptr) py::setattr(cls, "__doc__", py::str(doc));
  // Fields are keyword-only; unknown keywords are refused or ignored as the record says.
  std::string params = "self, *";
  for (const FieldSpec& f : spec->fields) {
    params += ", " + f.name;
    if (!f.required) {
      // A nested section is a record made afresh for each configuration; the others are values.
      params += "=" + qo::py::SignatureDefault(f.make_default ? f.make_default() : py::object(),
                                               /*made_afresh=*/f.kind == FieldKind::kRecord);
    }
  }
  if (!spec->forbid_extra) params += ", **extra";
  if (spec->fields.empty() && spec->forbid_extra) params = "self";
  qo::py::SetTextSignature(py::getattr(cls, "__init__"), params);
  py::handle property = qo::py::Imported(qo::py::ImportName::kBuiltinsProperty);
  for (size_t i = 0; i < spec->fields.size(); ++i) {
    const std::string name = spec->fields[i].name;
    py::cpp_function getter([i](py::handle self) -> py::object {
      const RecordObject* r = AsRecord(self);
      return r->values[i] ? r->values[i] : py::none();
    });
    py::cpp_function setter([i](py::handle self, py::object value) {
      const_cast<RecordObject*>(AsRecord(self))->values[i] = std::move(value);
    });
    py::setattr(cls, name.c_str(), property(getter, setter, py::none(), py::str(spec->fields[i].annotation)));
  }
  qo::py::DefMethod(cls, "__repr__", [](py::handle self) { return ::qo::mod::config::base::RecordRepr(self); });
  qo::py::DefMethod(cls, "__eq__", [](py::handle self, py::handle other) -> py::object {
    if (Py_TYPE(self.ptr()) != Py_TYPE(other.ptr())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    const RecordObject* a = AsRecord(self);
    const RecordObject* b = AsRecord(other);
    for (size_t i = 0; i < a->values.size(); ++i) {
      if (!a->values[i].equal(b->values[i])) return py::bool_(false);
    }
    return py::bool_(true);
  });
  py::setattr(cls, "__hash__", py::none());
  qo::py::DefMethod(cls, "model_dump", [](py::handle self) { return DumpRecord(*AsRecord(self), false); },
                    py::doc("The record's fields as a plain nested dict, in declaration order."));
  // Copies keep the class: an instance of a Python subclass is rebuilt as its own class, through its
  // constructor as pickle rebuilds it, then given the values themselves and its attributes.
  qo::py::DefMethod(cls, "__copy__", [](py::handle self) {
    const RecordObject* r = AsRecord(self);
    if (Py_TYPE(self.ptr()) == reinterpret_cast<PyTypeObject*>(r->spec->cls)) return r->spec->wrap(r->values);
    return CopyAsOwnClass(self, *r, r->values, SubclassAttributes(self, r->spec));
  });
  qo::py::DefMethod(cls, "__deepcopy__", [](py::handle self, py::handle memo) {
    const RecordObject* r = AsRecord(self);
    py::handle deepcopy = qo::py::Imported(qo::py::ImportName::kCopyDeepcopy);
    std::vector<py::object> values;
    for (const py::object& v : r->values) values.push_back(deepcopy(v, memo));
    if (Py_TYPE(self.ptr()) == reinterpret_cast<PyTypeObject*>(r->spec->cls)) return r->spec->wrap(std::move(values));
    py::object attributes = SubclassAttributes(self, r->spec);
    if (attributes) attributes = deepcopy(attributes, memo);
    return CopyAsOwnClass(self, *r, std::move(values), attributes);
  });
  // pickle rebuilds the record through its constructor, as every record of the package does; a
  // Python subclass's attributes ride along as the state.
  qo::py::DefMethod(cls, "__reduce__", [](py::handle self) {
    const RecordObject* r = AsRecord(self);
    py::tuple call = py::make_tuple(qo::py::RecordRebuilder(), py::make_tuple(py::type::handle_of(self), FieldsOf(*r)));
    if (py::object attributes = SubclassAttributes(self, r->spec)) return py::make_tuple(call[0], call[1], attributes);
    return call;
  });
  // A class method, so that a Python subclass validates into an instance of itself: the fields are
  // validated as the record's, then the subclass is built through its own constructor and given the
  // validated values themselves. A record of the spec that is not of the class is read by its fields.
  py::cpp_function validate(
      [spec](py::handle own, py::handle obj) -> py::object {
        int is = PyObject_IsInstance(obj.ptr(), own.ptr());
        if (is < 0) throw py::error_already_set();
        if (is == 1) return py::reinterpret_borrow<py::object>(obj);
        const RecordObject* given = AsRecord(obj);
        py::object record = given != nullptr && given->spec == spec ? ValidateRecord(*spec, FieldsOf(*given))
                                                                     : ValidateRecord(*spec, obj);
        if (own.ptr() == spec->cls) return record;
        const RecordObject* validated = AsRecord(record);
        static PyObject* no_args = qo::py::Steal(PyTuple_New(0)).release().ptr();
        py::object made = qo::py::Steal(PyObject_Call(own.ptr(), no_args, FieldsOf(*validated).ptr()));
        RecordObject* target = const_cast<RecordObject*>(AsRecord(made));
        if (target == nullptr || target->spec != spec) {
          qo::py::RaiseBuiltin(PyExc_TypeError, py::cast<std::string>(py::str(own.attr("__qualname__"))) +
                                                    "() did not build a " + spec->name +
                                                    " record, so model_validate cannot fill it");
        }
        target->values = validated->values;
        return made;
      },
      py::name("model_validate"), py::arg("cls"), py::arg("obj"),
      py::doc("Builds a record of this class from a mapping of its fields (or returns a record of this class as "
              "is)."));
  py::setattr(cls, "model_validate", qo::py::Steal(PyClassMethod_New(validate.ptr())));
  // The field table: name -> (annotation, required, default), in declaration order.
  py::dict fields;
  py::handle field_info = FieldInfoClass();
  for (const FieldSpec& f : spec->fields) {
    fields[py::str(f.name)] = field_info(f.name, f.annotation, f.required,
                                         f.required ? py::object(py::none()) : f.make_default());
  }
  py::setattr(cls, "model_fields", fields);
}

}  // namespace internal
}  // namespace qo::mod::config

// ---------------------------------------------------------------------------------------------
// Field builders and the schema.

namespace qo::mod::config {

FieldSpec TextField(const char* name, const char* default_value) {
  FieldSpec f{name, FieldKind::kText, "str"};
  std::string d = default_value;
  f.make_default = [d] { return py::str(d); };
  return f;
}

FieldSpec OptionalTextField(const char* name) {
  FieldSpec f{name, FieldKind::kOptionalText, "Optional[str]"};
  f.make_default = [] { return py::none(); };
  return f;
}

FieldSpec FloatField(const char* name, double default_value) {
  FieldSpec f{name, FieldKind::kFloat, "float"};
  f.make_default = [default_value] { return py::float_(default_value); };
  return f;
}

FieldSpec NoNanFloatField(const char* name, double default_value) {
  FieldSpec f = FloatField(name, default_value);
  f.refuse_nan = true;
  return f;
}

FieldSpec TimeoutField(const char* name, double default_value) {
  FieldSpec f = NoNanFloatField(name, default_value);
  f.positive_finite = true;
  return f;
}

FieldSpec IntField(const char* name, int64_t default_value) {
  FieldSpec f{name, FieldKind::kInt, "int"};
  f.make_default = [default_value] { return py::int_(default_value); };
  return f;
}

FieldSpec BoolField(const char* name, bool default_value) {
  FieldSpec f{name, FieldKind::kBool, "bool"};
  f.make_default = [default_value] { return py::bool_(default_value); };
  return f;
}

FieldSpec RecordField(const char* name, const RecordSpec* record) {
  FieldSpec f{name, FieldKind::kRecord, record->name};
  f.record = record;
  f.make_default = [record] { return ValidateRecord(*record, py::dict()); };
  return f;
}

FieldSpec RecordMapField(const char* name, const RecordSpec* record) {
  FieldSpec f{name, FieldKind::kRecordMap, "Dict[str, " + record->name + "]"};
  f.record = record;
  f.make_default = [] { return py::dict(); };
  return f;
}

FieldSpec AnyMapField(const char* name) {
  FieldSpec f{name, FieldKind::kAnyMap, "Dict[str, Any]"};
  f.make_default = [] { return py::dict(); };
  return f;
}

py::handle EnvironmentClass() { return qo::py::EnumClass<Environment>(); }

}  // namespace qo::mod::config

namespace qo::mod::config::base {
namespace py = pybind11;
using namespace ::qo::mod::config;
namespace {

// Every record of the schema refuses keys it does not declare: a misspelt key would otherwise be
// dropped and its field quietly keep the default.
RecordSpec* MakeSpec(const char* name, std::vector<FieldSpec> fields, bool forbid_extra = true) {
  auto* spec = new RecordSpec();
  spec->name = name;
  spec->fields = std::move(fields);
  spec->forbid_extra = forbid_extra;
  return spec;
}

}  // namespace
}  // namespace qo::mod::config::base

namespace qo::mod::config {

struct Schema {
  RecordSpec* logging;
  RecordSpec* provider;
  RecordSpec* agent;
  RecordSpec* memory;
  RecordSpec* knowledge;
  RecordSpec* prediction;
  RecordSpec* tool;
  RecordSpec* event;
  RecordSpec* middleware;
  RecordSpec* vectordb;
  RecordSpec* graphdb;
  RecordSpec* search;
  RecordSpec* config;
};

}  // namespace qo::mod::config

namespace qo::mod::config {

// Undeclared keys are refused, here and inside exporter entries, as everywhere in the configuration
// (a misspelt `sampling_rate` would otherwise leave the default in force); values are checked by type
// only (no ranges).
RecordSpec& ExporterConfigSpec() {
  static RecordSpec* spec = [] {
    auto* s = new RecordSpec();
    s->name = "ExporterConfig";
    s->forbid_extra = true;
    FieldSpec type{"type", FieldKind::kText, "str"};
    type.required = true;
    s->fields = {type, BoolField("enabled", true), OptionalTextField("endpoint"), AnyMapField("options")};
    return s;
  }();
  return *spec;
}

RecordSpec& ObservabilityConfigSpec() {
  static RecordSpec* spec = [] {
    auto* s = new RecordSpec();
    s->name = "ObservabilityConfig";
    s->forbid_extra = true;
    s->fields = {BoolField("enabled", true),
                 BoolField("tracing_enabled", true),
                 NoNanFloatField("sampling_rate", 1.0),
                 BoolField("metrics_enabled", true),
                 IntField("metrics_interval", 10000),
                 BoolField("audit_enabled", true),
                 IntField("audit_retention_days", 90),
                 BoolField("middleware_enabled", false),
                 RecordMapField("exporters", &ExporterConfigSpec()),
                 OptionalTextField("otel_endpoint"),
                 TextField("otel_name", "quarlo")};
    return s;
  }();
  return *spec;
}

}  // namespace qo::mod::config

namespace qo::mod::config::base {
namespace py = pybind11;
using namespace ::qo::mod::config;
namespace {

Schema MakeSchema() {
  Schema s;
  // The level names of Python's logging; any other name would quietly mean INFO.
  FieldSpec level = TextField("level", "INFO");
  level.choices = {"CRITICAL", "FATAL", "ERROR", "WARNING", "WARN", "INFO", "DEBUG", "NOTSET"};
  // The two targets of the set-up, compared as it compares them (exactly); any other value, "stderr"
  // or a typo, would print on standard output, into the program's own output. So would "file"
  // without a path to write to.
  FieldSpec output = TextField("output", "stdout");
  output.choices = {"stdout", "file"};
  output.exact_choices = true;
  FieldSpec file_path = OptionalTextField("file_path");
  file_path.needed_when = {"output", "file"};
  s.logging = MakeSpec("LoggingConfig", {level, TextField("format", "json"), output, file_path});
  FieldSpec api_key = OptionalTextField("api_key");
  api_key.secret = true;
  s.provider = MakeSpec("ProviderConfig", {api_key, TextField("model", "gpt-4"), NoNanFloatField("timeout", 30.0),
                                           IntField("max_retries", 3)});
  s.agent = MakeSpec("AgentConfig", {TextField("provider", "openai"), TextField("model", "gpt-4"),
                                     NoNanFloatField("temperature", 0.7), IntField("max_tokens", 1000)});
  s.memory = MakeSpec("MemoryConfig", {OptionalTextField("backend"), OptionalTextField("url"), AnyMapField("options")});
  s.knowledge = MakeSpec("KnowledgeConfig", {AnyMapField("options")});
  s.prediction = MakeSpec("PredictionConfig", {AnyMapField("options")});
  s.tool = MakeSpec("ToolConfig", {BoolField("enabled", true), TimeoutField("timeout", 30.0)});
  s.event = MakeSpec("EventConfig", {BoolField("enabled", true), TextField("backend", "memory")});
  s.middleware = MakeSpec("MiddlewareConfig", {BoolField("enabled", true)});
  s.vectordb = MakeSpec("VectorDBConfig", {TextField("backend", "memory"), OptionalTextField("url"),
                                           TextField("collection", "quarlo"), TextField("distance_metric", "cosine"),
                                           TextField("index_type", "hnsw")});
  s.graphdb = MakeSpec("GraphDBConfig", {TextField("backend", "memory"), OptionalTextField("url"),
                                         TextField("database", "neo4j"), BoolField("encrypted", false)});
  FieldSpec analyzers{"analyzers", FieldKind::kTextList, "List[str]"};
  analyzers.make_default = [] {
    py::list l;
    l.append("standard");
    return l;
  };
  s.search = MakeSpec("SearchConfig", {TextField("backend", "memory"), OptionalTextField("url"),
                                       TextField("index_name", "quarlo"), analyzers});
  FieldSpec environment{"environment", FieldKind::kEnvironment, "Environment"};
  environment.make_default = [] { return qo::py::ToPython(Environment::kDevelopment); };
  FieldSpec port = IntField("port", 8000);
  port.min = 1;
  port.max = 65535;
  s.config = MakeSpec("Config",
                      {TextField("app_name", "quarlo"), TextField("version", "1.0.0"), environment,
                       BoolField("debug", false), TextField("host", "0.0.0.0"), port, RecordField("logging", s.logging),
                       RecordMapField("providers", s.provider), RecordMapField("agents", s.agent),
                       RecordField("memory", s.memory), RecordField("knowledge", s.knowledge),
                       RecordField("prediction", s.prediction), RecordField("tools", s.tool),
                       RecordField("events", s.event), RecordField("middleware", s.middleware),
                       RecordField("vectordb", s.vectordb), RecordField("graphdb", s.graphdb),
                       RecordField("search", s.search), AnyMapField("swarm"),
                       RecordField("observability", &ObservabilityConfigSpec())},
                      /*forbid_extra=*/true);
  return s;
}

}  // namespace
}  // namespace qo::mod::config::base

namespace qo::mod::config {

const Schema& TheSchema() {
  static const Schema* schema = new Schema(::qo::mod::config::base::MakeSchema());
  return *schema;
}

const RecordSpec& ConfigSpec() { return *TheSchema().config; }

const FieldSpec* FieldAt(const std::vector<std::string>& path) {
  const RecordSpec* spec = &ConfigSpec();
  for (std::size_t i = 0; i < path.size(); ++i) {
    const int index = spec->FieldIndex(path[i]);
    if (index < 0) return nullptr;
    const FieldSpec& field = spec->fields[static_cast<std::size_t>(index)];
    if (i + 1 == path.size()) return &field;
    if (field.kind == FieldKind::kRecord) {
      spec = field.record;
    } else if (field.kind == FieldKind::kRecordMap && i + 2 < path.size()) {
      spec = field.record;
      ++i;  // the entry's name
    } else {
      return nullptr;
    }
  }
  return nullptr;
}

const RecordSpec* FindSpec(std::string_view name) {
  const Schema& s = TheSchema();
  for (const RecordSpec* spec : {s.config, s.logging, s.provider, s.agent, s.memory, s.knowledge, s.prediction,
                                 s.tool, s.event, s.middleware, s.vectordb, s.graphdb, s.search}) {
    if (spec->name == name) return spec;
  }
  const RecordSpec& obs = ObservabilityConfigSpec();
  if (obs.name == name) return &obs;
  return nullptr;
}

}  // namespace qo::mod::config

namespace qo::modules {

void BindConfigBase(py::module_& m) {
  using qo::mod::config::BindRecord;
  using qo::mod::config::Environment;
  // The telemetry settings are nested as the `observability` section.
  qo::py::ImportModule("quarlo.observability.config");
  m.doc() =
      "The configuration schema: the root record `Config`, its section records and the `Environment` "
      "enumeration. Records validate their input on construction (keywords, or a mapping through "
      "`model_validate`) and raise `ValidationError`, a ValueError, listing every offending field.";
  qo::py::Enum<Environment>(m, "Environment",
                            {{Environment::kDevelopment, "DEVELOPMENT", "development"},
                             {Environment::kStaging, "STAGING", "staging"},
                             {Environment::kProduction, "PRODUCTION", "production"},
                             {Environment::kTesting, "TESTING", "testing"}},
                            qo::py::EnumKind::kStr, "The deployment stage; a member equals its value text.");
  m.attr("ValidationError") = qo::mod::config::ValidationErrorClass();
  m.attr("FieldInfo") = qo::mod::config::FieldInfoClass();
  const qo::mod::config::Schema& s = qo::mod::config::TheSchema();
  BindRecord<2>(m, s.logging, "The `logging` section: level name (any letter case), format, output and optional file "
                              "path. `output` is \"stdout\" or \"file\" (any other value is refused); \"file\" "
                              "needs a file_path.");
  BindRecord<3>(m, s.provider, "One entry of the `providers` section. Its `api_key` never shows in repr or exports. "
                               "Nothing reads the section: providers are passed in code.");
  BindRecord<4>(m, s.agent, "One entry of the `agents` section. Nothing reads the section: an agent's provider and "
                            "model are passed in code.");
  BindRecord<5>(m, s.memory, "The `memory` section: backend name, URL and options. `Engine.start` refuses an option "
                             "key that neither the memory pipelines nor the backend's constructor read (a "
                             "constructor taking **kwargs takes any) and a number they cannot use.");
  BindRecord<6>(m, s.knowledge, "The `knowledge` section: the options of the knowledge runtime and its graph and "
                                "community stores. `Engine.start` refuses a key they do not read and a number "
                                "they cannot use.");
  BindRecord<7>(m, s.prediction, "The `prediction` section: the options of the prediction runtime and its store. "
                                 "`Engine.start` refuses a key it neither reads nor knows (the loader notes the "
                                 "keys it knows and does not act on), and a due_default_limit, calibration_min_n "
                                 "or lesson_min_support that is not a positive int or None.");
  BindRecord<8>(m, s.tool, "The `tools` section, which nothing reads; its `timeout` takes a positive finite number of "
                           "seconds.");
  BindRecord<9>(m, s.event, "The `events` section.");
  BindRecord<10>(m, s.middleware, "The `middleware` section.");
  BindRecord<11>(m, s.vectordb, "The `vectordb` section.");
  BindRecord<12>(m, s.graphdb, "The `graphdb` section.");
  BindRecord<13>(m, s.search, "The `search` section.");
  BindRecord<1>(m, s.config,
                "The validated configuration. Unknown keys are refused, at the top level and inside every "
                "section. The option maps (the `options` of memory, knowledge and prediction, the `swarm` "
                "section, an exporter entry's `options`) take any key here; `Engine.start` refuses one that "
                "nothing reads, except in the maps that are the application's own: swarm.metadata and the "
                "exporter entries other than \"otel\".");
}

}  // namespace qo::modules
