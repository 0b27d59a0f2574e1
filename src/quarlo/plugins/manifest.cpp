// quarlo.plugins.manifest: the plugin manifest and its requested permissions, validated records
// built from keywords. Construction tests every field in declaration order (type, then the
// field's own validator for name, version and entry_point), collects every refusal with its
// location and fails once with the bridge's ValidationError; keys that name no field are ignored.
// Instances are not frozen and assignment is not validated.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/int_enum.hpp"
#include "bridge/names.hpp"
#include "bridge/validation.hpp"
#include "bridge/owned_items.hpp"
#include "lib/plugins/semver.hpp"
#include "quarlo/plugins/version_errors.hpp"

namespace qo::mod::plugins::manifest {
namespace {
namespace py = pybind11;

// Selects both how Convert tests and converts a value and which value Default supplies. A new kind
// needs a branch in each: an unhandled one is refused by Convert without any error entry, and
// defaults to None.
enum class Kind { kStr, kOptStr, kBool, kInt, kStrList, kStrMap, kAnyMap, kCapabilities, kPriority, kFilesystem,
                  kPermissions };
// Selects the extra test RunCheck applies. Convert calls RunCheck for kStr fields only, so a check
// set on a field of another kind would have no effect during construction.
enum class Check { kNone, kName, kVersion, kEntryPoint };

// One row of a model's table. The name serves as keyword, Python property, dump key and error
// location, so renaming a row changes all four at once.
struct Field {
  const char* name;
  Kind kind;
  bool required;
  Check check = Check::kNone;
};

// Row order is part of the contract: value i of a PermissionsState belongs to row i, and dumps,
// comparison and repr walk the rows in this order.
const std::vector<Field> kPermissionFields = {
    {"network", Kind::kBool, false},          {"network_hosts", Kind::kStrList, false},
    {"filesystem", Kind::kFilesystem, false}, {"filesystem_paths", Kind::kStrList, false},
    {"database", Kind::kStrList, false},      {"secrets", Kind::kStrList, false},
    {"env", Kind::kStrList, false},           {"subprocess", Kind::kBool, false},
    {"inter_plugin", Kind::kStrList, false},
};

// The first three rows must stay name, version and entry_point, because BindPluginsManifest takes
// them by index for the validate_ class methods. An optional kStr row gets the python_requires
// text as its default, so another one would need its own case in Default.
const std::vector<Field> kManifestFields = {
    {"name", Kind::kStr, true, Check::kName},
    {"version", Kind::kStr, true, Check::kVersion},
    {"entry_point", Kind::kStr, true, Check::kEntryPoint},
    {"author", Kind::kStr, true},
    {"description", Kind::kStr, true},
    {"license", Kind::kOptStr, false},
    {"homepage", Kind::kOptStr, false},
    {"tags", Kind::kStrList, false},
    {"min_version", Kind::kStr, true},
    {"max_version", Kind::kOptStr, false},
    {"capabilities", Kind::kCapabilities, true},
    {"dependencies", Kind::kStrMap, false},
    {"optional_dependencies", Kind::kStrList, false},
    {"permissions", Kind::kPermissions, true},
    {"config_schema", Kind::kOptStr, false},
    {"config_defaults", Kind::kAnyMap, false},
    {"priority", Kind::kPriority, false},
    {"auto_start", Kind::kBool, false},
    {"health_check_interval", Kind::kInt, false},
    {"python_requires", Kind::kStr, false},
};

// The Python classes, set at bind time (leaked: they live as long as the interpreter).

struct State {
  // Runs parallel to the model's field table, one entry per row. Properties, Dump and equality
  // index it without a bounds check, so it must have the table's length.
  std::vector<py::object> values;
  // Reports each held object to Python's cycle collector. Py_VISIT returns from the function as
  // soon as the visitor gives a nonzero result.
  int Traverse(visitproc visit, void* arg) const {
    for (const py::object& v : values) Py_VISIT(v.ptr());
    return 0;
  }
  // The references are moved to a local first and released when it goes out of scope. Python code
  // run by a released object's finalizer therefore finds the member already empty, not half
  // destroyed.
  void Clear() {
    std::vector<py::object> dropped = std::move(values);
    values.clear();
  }
};
// The two models hold the same data but need distinct C++ types, since pybind11 ties one Python
// class to one C++ type.
struct PermissionsState : State {};
struct ManifestState : State {};

// Builds a new list or dict on each call, so two instances never share a mutable default. Required
// fields do not get here: Build reports them as missing instead.
py::object Default(const Field& f) {
  const std::string name = f.name;
  switch (f.kind) {
    case Kind::kOptStr: return py::none();
    // True for auto_start and False for the other boolean fields, network and subprocess, so those
    // permissions are off unless requested.
    case Kind::kBool: return py::bool_(name == "auto_start");
    case Kind::kInt: return py::int_(60);
    case Kind::kStrList: return py::list();
    case Kind::kStrMap:
    case Kind::kAnyMap: return py::dict();
    // Calls the enumeration with the number, so the field holds a member and not a bare 50. With
    // the values bound below, that member is NORMAL.
    case Kind::kPriority: return qo::py::Imported(qo::py::ImportName::kPluginPriority)(50);
    case Kind::kFilesystem: return qo::py::Imported(qo::py::ImportName::kPluginFilesystemAccess)("none");
    case Kind::kStr: return py::str(">=3.11");  // python_requires, the one optional text
    default: return py::none();
  }
}

py::tuple Loc(const char* field) { return py::make_tuple(field); }
// Location of one element inside a field: a bad second tag is reported at ("tags", 1), a bad
// mapping entry under its key.
py::tuple Loc(const char* field, py::handle key) { return py::make_tuple(field, key); }

bool IsStr(py::handle v) { return PyUnicode_Check(v.ptr()); }

// A member of `cls` for `v`, which must be a value of the enumeration (never a member name).
std::optional<py::object> Member(PyObject* cls, py::handle v, bool text) {
  // Python's bool is a subclass of int and False equals 0, so without the bool test priority=False
  // would be taken as CRITICAL.
  if (text ? !IsStr(v) : (!PyLong_Check(v.ptr()) || PyBool_Check(v.ptr()))) return std::nullopt;
  try {
    // Calling an enumeration looks up by value: "read" gives the READ member, while "READ" raises
    // ValueError and is refused.
    return py::handle(cls)(v);
  } catch (py::error_already_set& e) {
    // Only ValueError means that the value has no member. Other exceptions are real failures and
    // go on to the caller.
    if (!e.matches(PyExc_ValueError)) throw;
    return std::nullopt;
  }
}

// Lists the permitted values for an error message, as in 'none', 'read', 'read_write' for
// FilesystemAccess.
py::str Choices(PyObject* cls) {
  py::list parts;
  for (py::handle m : py::handle(cls)) parts.append(py::repr(m.attr("value")));
  return py::str(", ").attr("join")(parts);
}

// Declared early because Build and Convert call each other: a permissions field given as a dict is
// built as a nested model.
std::optional<std::vector<py::object>> Build(const std::vector<Field>& fields, py::handle data,
                                             qo::py::FieldErrors& errors, py::tuple prefix);

// Records the refusal and returns a null object, so a caller can refuse in one return statement.
// Null is not Python's None, which is a valid value for optional fields; callers tell the two
// apart by testing the object.
py::object Refuse(qo::py::FieldErrors& errors, py::tuple loc, const char* type, py::object msg, py::handle input) {
  errors.Add(loc, type, std::move(msg), input);
  return py::object();
}

// The field's own check on an accepted text; an empty object when refused.
py::object RunCheck(const Field& f, py::object v, qo::py::FieldErrors& errors, py::tuple loc) {
  // The text is UTF-8, so size() counts bytes. For names this makes no difference to what is
  // accepted, since every byte of a non-ASCII character fails the tests below.
  std::string text = qo::py::Utf8(v);
  switch (f.check) {
    case Check::kNone: return v;
    case Check::kName: {
      // The length tests come first, so text[0] is read only when it exists. "ab" fails on length
      // and "_abc" on its first character; "abc" passes.
      bool ok = text.size() >= 3 && text.size() <= 64 && text[0] >= 'a' && text[0] <= 'z';
      for (size_t i = 1; ok && i < text.size(); ++i) {
        const char c = text[i];
        ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      }
      if (!ok) {
        return Refuse(errors, loc, "value_error",
                      py::str("Plugin name '{}' must be snake_case, 3-64 chars, start with lowercase letter")
                          .attr("format")(v),
                      v);
      }
      // Only whole names are reserved: "core" is refused but "core_tools" passes. All three have a
      // valid shape, so they get this message and not the one above.
      if (text == "engine" || text == "core" || text == "system") {
        return Refuse(errors, loc, "value_error", py::str("Plugin name '{}' is reserved").attr("format")(v), v);
      }
      return v;
    }
    case Check::kVersion: {
      // The parts are views into text, which must outlive them. "1.2.3" gives three parts and
      // "1.2" two; "1..3" also gives three, the middle one empty, which is left to the numeric
      // test.
      std::vector<std::string_view> parts;
      std::string_view rest = text;
      while (true) {
        size_t dot = rest.find('.');
        parts.push_back(rest.substr(0, dot));
        // With no dot left, substr(0, npos) has already taken the whole remainder as the last
        // part, so the loop ends before remove_prefix would use npos.
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
      }
      if (parts.size() != 3) {
        return Refuse(errors, loc, "value_error",
                      py::str("Version '{}' must be semver MAJOR.MINOR.PATCH").attr("format")(v), v);
      }
      for (std::string_view part : parts) {
        bool too_large = false;
        // A part that ParseDecimal cannot return but flags as too large still passes, because the
        // field keeps the text and not the parsed number.
        if (!qo::plugins::ParseDecimal(part, &too_large) && !too_large) {
          return Refuse(errors, loc, "value_error",
                        py::str("Version '{}' must be semver with numeric parts").attr("format")(v), v);
        }
      }
      return v;
    }
    case Check::kEntryPoint:
      // Only the presence of a colon is tested; nothing is imported and the text on either side is
      // not examined.
      if (text.find(':') == std::string::npos) {
        return Refuse(errors, loc, "value_error",
                      py::str("Entry point '{}' must be 'module:ClassName' format").attr("format")(v), v);
      }
      return v;
  }
  return v;
}

py::object StrList(py::handle v, qo::py::FieldErrors& errors, const char* field) {
  // Restricting the input to lists and tuples keeps out a plain string, which is iterable and
  // would otherwise become a list of its characters.
  if (!PyList_Check(v.ptr()) && !PyTuple_Check(v.ptr())) {
    return Refuse(errors, Loc(field), "list_type", py::str("Input should be a valid list"), v);
  }
  py::list out;
  bool ok = true;
  Py_ssize_t i = 0;
  for (py::handle item : v) {
    if (!IsStr(item)) {
      errors.Add(Loc(field, py::int_(i)), "string_type", py::str("Input should be a valid string"), item);
      ok = false;
    }
    // A refused item does not stop the loop, so one pass reports each bad item with its index. The
    // partly wrong list is dropped at the end. On success the field gets this new list, so later
    // changes to the caller's list do not reach it.
    out.append(item);
    ++i;
  }
  return ok ? py::object(out) : py::object();
}

// Returns the value to store, or a null object after adding at least one error. Build relies on
// that pairing: it only notes the failure and adds no error of its own.
py::object Convert(const Field& f, py::handle v, qo::py::FieldErrors& errors, py::tuple prefix) {
  // Puts the enclosing field before this one: prefix ("permissions",) and field "network" give
  // ("permissions", "network"). At the top level the prefix is empty. PySequence_Concat returns a
  // new reference, hence Steal.
  py::tuple loc = qo::py::Steal<py::tuple>(PySequence_Concat(prefix.ptr(), Loc(f.name).ptr()));
  auto borrowed = py::reinterpret_borrow<py::object>(v);
  switch (f.kind) {
    case Kind::kStr:
      if (!IsStr(v)) return Refuse(errors, loc, "string_type", py::str("Input should be a valid string"), v);
      return RunCheck(f, borrowed, errors, loc);
    case Kind::kOptStr:
      if (v.is_none() || IsStr(v)) return borrowed;
      return Refuse(errors, loc, "string_type", py::str("Input should be a valid string or None"), v);
    case Kind::kBool:
      // Nothing is coerced here: 0, 1 and "true" are refused.
      if (PyBool_Check(v.ptr())) return borrowed;
      return Refuse(errors, loc, "bool_type", py::str("Input should be a valid boolean (True or False)"), v);
    case Kind::kInt: {
      // True and False are refused as integers although Python counts them as ints.
      if (PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr())) return py::int_(borrowed);
      if (IsStr(v)) {
        // Text is accepted when ParseDecimal reads it as a number, and the field then holds the
        // number, not the text. Text that does not parse falls through to the refusal below.
        if (std::optional<int64_t> n = qo::plugins::ParseDecimal(qo::py::Utf8(v))) return py::int_(*n);
      }
      return Refuse(errors, loc, "int_type", py::str("Input should be a valid integer"), v);
    }
    case Kind::kStrList: {
      py::object out = StrList(v, errors, f.name);
      return out;
    }
    case Kind::kStrMap:
    case Kind::kAnyMap: {
      if (!PyDict_Check(v.ptr())) return Refuse(errors, loc, "dict_type", py::str("Input should be a valid dictionary"), v);
      py::dict out;
      bool ok = true;
      for (auto item : qo::py::DictPairs(v)) {
        if (!IsStr(item.first)) {
          errors.Add(Loc(f.name, item.first), "string_type", py::str("Keys should be valid strings"), item.first);
          // Both mappings need string keys, but only kStrMap also tests the values;
          // config_defaults takes values of any type.
          ok = false;
        } else if (f.kind == Kind::kStrMap && !IsStr(item.second)) {
          errors.Add(Loc(f.name, item.first), "string_type", py::str("Input should be a valid string"), item.second);
          ok = false;
        }
        // Entries go into a new dict, so the caller's dict can change later without affecting the
        // field. The values themselves are shared, not copied.
        out[item.first] = item.second;
      }
      return ok ? py::object(out) : py::object();
    }
    case Kind::kCapabilities: {
      if (!PyList_Check(v.ptr()) && !PyTuple_Check(v.ptr())) {
        return Refuse(errors, loc, "list_type", py::str("Input should be a valid list"), v);
      }
      py::list out;
      bool ok = true;
      Py_ssize_t i = 0;
      for (py::handle item : v) {
        if (std::optional<py::object> m =
                Member(qo::py::Imported(qo::py::ImportName::kPluginCapabilityType).ptr(), item, true)) {
          // Order and repeats are kept: ["tool", "tool"] gives two TOOL members.
          out.append(*m);
        } else {
          errors.Add(Loc(f.name, py::int_(i)), "enum",
                     py::str("Input should be one of {}")
                         .attr("format")(Choices(qo::py::Imported(qo::py::ImportName::kPluginCapabilityType).ptr())),
                     item);
          ok = false;
        }
        ++i;
      }
      // Testing ok first avoids a second, misleading error: ["unknown"] leaves the output empty
      // too, but has already been reported as a bad item.
      if (ok && py::len(out) == 0) {
        return Refuse(errors, loc, "too_short", py::str("List should have at least 1 item after validation, not 0"), v);
      }
      return ok ? py::object(out) : py::object();
    }
    case Kind::kPriority:
    case Kind::kFilesystem: {
      PyObject* cls = f.kind == Kind::kPriority ? qo::py::Imported(qo::py::ImportName::kPluginPriority).ptr()
                                                : qo::py::Imported(qo::py::ImportName::kPluginFilesystemAccess).ptr();
      // The last argument selects the accepted input type: text for file access, an integer for
      // priority. 50 is accepted; 55 and "NORMAL" are not.
      if (std::optional<py::object> m = Member(cls, v, f.kind == Kind::kFilesystem)) return *m;
      return Refuse(errors, loc, "enum", py::str("Input should be one of {}").attr("format")(Choices(cls)), v);
    }
    case Kind::kPermissions: {
      // An existing instance is stored as it is, neither copied nor tested again. Manifests given
      // the same instance share it, so a change through one shows in the other.
      if (qo::py::IsInstance(v, qo::py::Imported(qo::py::ImportName::kPluginPermissions)))
        return borrowed;
      if (!PyDict_Check(v.ptr())) {
        return Refuse(errors, loc, "model_type",
                      py::str("Input should be a valid dictionary or instance of PluginPermissions"), v);
      }
      std::optional<std::vector<py::object>> values = Build(kPermissionFields, v, errors, loc);
      // The nested errors are already in the shared collector, each located under the permissions
      // field, so none is added for the field itself.
      if (!values) return py::object();
      return qo::py::NewInstance(PermissionsState{{std::move(*values)}});
    }
  }
  return py::object();
}

// Returns one value per field in table order, or nothing if at least one field failed. `data` must
// be a dict: Construct passes keyword arguments and Convert tests the type first.
std::optional<std::vector<py::object>> Build(const std::vector<Field>& fields, py::handle data,
                                             qo::py::FieldErrors& errors, py::tuple prefix) {
  std::vector<py::object> values(fields.size());
  bool ok = true;
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    // The lookup goes from table to input, which is why unknown keys pass unnoticed. A key given
    // as None counts as given, so network=None is refused and does not take the default. The
    // reference is borrowed from the dict.
    PyObject* given = PyDict_GetItemString(data.ptr(), f.name);
    if (given == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      if (f.required) {
        py::tuple loc = qo::py::Steal<py::tuple>(PySequence_Concat(prefix.ptr(), Loc(f.name).ptr()));
        errors.Add(loc, "missing", py::str("Field required"), py::none());
        ok = false;
      } else {
        values[i] = Default(f);
      }
      continue;
    }
    values[i] = Convert(f, given, errors, prefix);
    // The loop carries on after a failure, so a single exception can report all the bad fields.
    if (!values[i]) ok = false;
  }
  if (!ok) return std::nullopt;
  return values;
}

template <class S>
S Construct(const std::vector<Field>& fields, const char* title, const py::kwargs& kwargs) {
  qo::py::FieldErrors errors;
  std::optional<std::vector<py::object>> values = Build(fields, kwargs, errors, py::tuple());
  // Raise has to throw: the next line reads the optional, which is empty in this case.
  if (!values) errors.Raise(title);
  return S{{std::move(*values)}};
}

// Declared early because Dump and DumpValue call each other for nested permissions.
py::object Dump(const std::vector<Field>& fields, const State& s, bool json);

py::object DumpValue(const Field& f, py::handle v, bool json) {
  // The instance test is needed because assignment is not validated, so the field may hold
  // something else; that is then handled like an ordinary value below.
  if (f.kind == Kind::kPermissions &&
      qo::py::IsInstance(v, qo::py::Imported(qo::py::ImportName::kPluginPermissions))) {
    return Dump(kPermissionFields, qo::py::Self<PermissionsState>(v), json);
  }
  // AttrOr returns the object itself when it has no `value`, so a bare 50 assigned after
  // construction still dumps as 50.
  if ((f.kind == Kind::kPriority || f.kind == Kind::kFilesystem) && json) return qo::py::AttrOr(v, "value", v);
  if (PyList_Check(v.ptr())) {
    py::list out;
    // Builds a new list, so appending to a dumped list leaves the model unchanged. Only
    // capabilities are reduced to their values, and only in JSON mode.
    for (py::handle item : v) out.append(json && f.kind == Kind::kCapabilities ? qo::py::AttrOr(item, "value", item) : py::reinterpret_borrow<py::object>(item));
    return out;
  }
  if (PyDict_Check(v.ptr())) return py::dict(py::reinterpret_borrow<py::dict>(v));
  return py::reinterpret_borrow<py::object>(v);
}

py::object Dump(const std::vector<Field>& fields, const State& s, bool json) {
  py::dict out;
  for (size_t i = 0; i < fields.size(); ++i) out[fields[i].name] = DumpValue(fields[i], s.values[i], json);
  return out;
}

bool JsonMode(py::handle mode) {
  std::string m = qo::py::Utf8(mode);
  if (m == "json") return true;
  if (m == "python") return false;
  // RaiseBuiltin must not return, since no value follows it. The match is exact, so "JSON" is
  // refused.
  qo::py::RaiseBuiltin(PyExc_ValueError, "mode must be 'python' or 'json', not '" + m + "'");
}

template <class S>
void BindModel(py::module_& m, const char* title, const std::vector<Field>& fields, const char* doc) {
  py::class_<S> cls(m, title, doc, qo::py::GcType<S>());
  cls.def(py::init([&fields, title](const py::kwargs& kw) { return Construct<S>(fields, title, kw); }));
  for (size_t i = 0; i < fields.size(); ++i) {
    // The index is captured by value, so each property keeps its own slot. The getter hands out
    // the stored object itself: appending to manifest.tags changes the manifest.
    cls.def_property(
        fields[i].name, [i](S& s) { return s.values[i]; }, [i](S& s, py::object v) { s.values[i] = std::move(v); });
  }
  cls.def(
      "model_dump", [&fields](S& s, py::object mode) { return Dump(fields, s, JsonMode(mode)); },
      py::kw_only(), py::arg("mode") = "python",
      "The fields as a dict in declaration order; mode='json' gives enumeration values and nested dicts.");
  cls.def("__eq__", [&fields](S& s, py::object other) -> py::object {
    // NotImplemented lets Python try the other operand's comparison and otherwise fall back to
    // identity, so comparing with an unrelated type gives False and no exception.
    if (!py::isinstance<S>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    S& o = qo::py::Self<S>(other);
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!qo::py::Equal(s.values[i], o.values[i])) return py::bool_(false);
    }
    return py::bool_(true);
  });
  // Instances compare by content and can be changed, so a hash could go stale while one is a dict
  // key. None makes them unhashable.
  cls.attr("__hash__") = py::none();
  cls.def("__repr__", [&fields, title](S& s) {
    py::list parts;
    for (size_t i = 0; i < fields.size(); ++i) {
      parts.append(py::str("{}={!r}").attr("format")(fields[i].name, s.values[i]));
    }
    return py::str("{}({})").attr("format")(title, py::str(", ").attr("join")(parts));
  });
}

// Runs the same RunCheck as construction, so both give the same verdict and message. RunCheck
// stops at its first refusal, so entry 0 is the only one.
py::object CheckOne(const Field& f, py::object v) {
  qo::py::FieldErrors errors;
  py::object out = RunCheck(f, std::move(v), errors, Loc(f.name));
  if (!out) qo::py::Raise(py::handle(PyExc_ValueError), errors.entries()[0]["msg"]);  // the text as made
  return out;
}

}  // namespace
}  // namespace qo::mod::plugins::manifest

namespace qo::mod::plugins {

// Gives other C++ code direct access to a manifest's values, indexed like kManifestFields. The
// pointer refers into the Python object, so it is valid only while that object lives. Null means
// that `obj` is not usable as a manifest.
const std::vector<py::object>* ManifestValues(py::handle obj) {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    const auto* info = py::detail::get_type_info(typeid(manifest::ManifestState));
    // Before the class is bound there is no type to find. The null result is not cached, so a
    // later call looks again.
    if (info == nullptr) return nullptr;
    type = info->type;
  }
  // Compares the exact type, so an instance of a Python subclass of PluginManifest gives null.
  if (Py_TYPE(obj.ptr()) != type) return nullptr;
  const manifest::ManifestState* state = qo::py::ValueOrNull<manifest::ManifestState>(obj.ptr());
  return state != nullptr ? &state->values : nullptr;
}

}  // namespace qo::mod::plugins

namespace qo::modules {

void BindPluginsManifest(py::module_& m) {
  namespace mf = qo::mod::plugins::manifest;
  m.doc() = "The plugin manifest: a validated description of a plugin (name, version, entry point, engine "
            "versions, capabilities, dependencies, permissions, configuration, load priority).";
  qo::py::MakeEnumClass(
      m, "CapabilityType",
      {{"LLM_PROVIDER", "llm_provider"}, {"EMBEDDING_PROVIDER", "embedding_provider"},
       {"MEMORY_PROVIDER", "memory_provider"}, {"KNOWLEDGE_PROVIDER", "knowledge_provider"},
       {"RAG_PIPELINE", "rag_pipeline"}, {"VECTOR_STORE", "vector_store"},
       {"SEARCH_ENGINE", "search_engine"}, {"STORAGE", "storage"}, {"CACHE", "cache"},
       {"LOGGER", "logger"}, {"EVENT_HOOK", "event_hook"}, {"MIDDLEWARE", "middleware"},
       {"TOOL", "tool"}, {"AGENT", "agent"}, {"WORKFLOW", "workflow"},
       {"MCP_SERVER", "mcp_server"}, {"DASHBOARD_WIDGET", "dashboard_widget"},
       {"SCHEDULER", "scheduler"}, {"QUEUE", "queue"}, {"MONITORING", "monitoring"}},
      qo::py::EnumKind::kStr, "What a plugin provides.");
  qo::py::MakeIntEnumClass(m, "PluginPriority",
                           {{"CRITICAL", 0}, {"HIGH", 10}, {"NORMAL", 50}, {"LOW", 90},
                            {"DECORATIVE", 99}},
                           "Load priority; a lower number loads earlier.");
  qo::py::MakeEnumClass(m, "FilesystemAccess",
                        {{"NONE", "none"}, {"READ", "read"}, {"READ_WRITE", "read_write"}},
                        qo::py::EnumKind::kStr, "The level of file access a plugin asks for.");
  m.attr("ValidationError") = qo::py::ValidationErrorClass();
  mf::BindModel<mf::PermissionsState>(m, "PluginPermissions", mf::kPermissionFields,
                                      "The permissions a plugin requests; every field has a default.");
  mf::BindModel<mf::ManifestState>(
      m, "PluginManifest", mf::kManifestFields,
      "A plugin's description, validated as a whole: a refused field makes construction raise ValidationError "
      "listing every refused field. Unknown keys are ignored; assignment after construction is not validated.");
  py::object cls = m.attr("PluginManifest");
  const char* names[] = {"validate_name", "validate_version", "validate_entry_point"};
  const char* docs[] = {
      "Returns `v` unchanged when it is a snake_case name of 3 to 64 characters starting with a lowercase letter "
      "and not one of the reserved \"engine\", \"core\" and \"system\"; raises ValueError otherwise.",
      "Returns `v` unchanged when it is MAJOR.MINOR.PATCH with three integer parts (no pre-release or build "
      "suffix); raises ValueError otherwise.",
      "Returns `v` unchanged when it holds a \":\" (\"module:ClassName\"); raises ValueError otherwise."};
  for (int i = 0; i < 3; ++i) {
    // Index i ties together a method name, its doc and a row of the manifest table. The lambda
    // keeps a reference to the row, which lives in the namespace-level table.
    const mf::Field& f = mf::kManifestFields[static_cast<size_t>(i)];
    // Added once the class exists. The classmethod wrapper lets them be called without an
    // instance; the class passed first is ignored.
    cls.attr(names[i]) = qo::py::Steal(PyClassMethod_New(
        py::cpp_function([&f](py::object, py::object v) { return mf::CheckOne(f, std::move(v)); }, py::arg("cls"),
                         py::arg("v"), docs[i])
            .release()
            .ptr()));
  }
}

}  // namespace qo::modules
