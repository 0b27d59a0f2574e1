#include "quarlo/core/container_memory_options.hpp"

#include "bridge/names.hpp"
#include "bridge/values.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/core/container_memory_common.hpp"

namespace qo::mod::core::container_memory {
namespace py = pybind11;
using qo::py::Contains;
using qo::py::ImportName;
using qo::py::Imported;
using qo::py::IsText;
using qo::py::Truthy;

namespace {

// The option keys the memory pipeline reads itself; the last five are the consolidation keys.
constexpr const char* kPipelineOptionKeys[] = {
    "contradiction_detection", "cross_encoder_model", "embedder", "embedding_api_key", "embedding_model",
    "pii", "planner", "planner_provider", "quota_max_records", "reranker", "reranker_provider",
    "selection_model", "strategy", "summarizer", "trust_thresholds",
    "promotion_min_confidence", "promotion_scope", "promote_sessionless", "promote_aging_after_seconds",
    "extra_promotable_types",
};

}  // namespace

// The pipeline's option names (a frozenset), made on first use and kept for the process; the module
// exposes this very object as MEMORY_PIPELINE_OPTIONS.
py::handle PipelineOptions() {
  return qo::py::Once([] {
    py::set keys;
    for (const char* key : kPipelineOptionKeys) qo::py::SetAdd(keys, py::str(key));
    return qo::py::Steal(PyFrozenSet_New(keys.ptr()));
  });
}

// The option names already warned about (a set kept for the process): the module exposes this very
// set as _WARNED_UNREAD_OPTIONS, so clearing it there warns again.
py::handle Warned() {
  py::handle warned = qo::py::Once([&] { return py::set(); });
  return warned;
}

// ---------------------------------------------------------------------------------------------
// Backend options.

namespace {

struct ConstructorKwargs {
  py::object accepted;  // frozenset of names
  bool takes = false;   // a **kwargs collector
  bool read = false;    // the initializer's signature was read (else nothing is known of it)
};

// The initializer's description of `cls`, read through inspect.signature once per initializer.
ConstructorKwargs DescribeConstructor(py::handle cls) {
  py::handle empty_set = qo::py::Once([&] { return qo::py::Steal(PyFrozenSet_New(nullptr)); });
  if (cls.is_none()) return {py::reinterpret_borrow<py::object>(empty_set), false};
  py::object init = qo::py::AttrOr(cls, "__init__", py::none());
  if (init.is_none()) return {py::reinterpret_borrow<py::object>(empty_set), false};
  py::handle cache = qo::py::Once([&] { return py::dict(); });
  PyObject* hit = PyDict_GetItemWithError(cache.ptr(), init.ptr());
  if (hit == nullptr && PyErr_Occurred()) {
    PyErr_Clear();  // an unhashable initializer is described without the cache
  } else if (hit != nullptr) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(hit);
    return {py::reinterpret_borrow<py::object>(pair[0]), Truthy(pair[1]), true};
  }
  py::handle signature = qo::py::Imported(qo::py::ImportName::kInspectSignature);
  py::handle var_positional = qo::py::Imported(qo::py::ImportName::kInspectParameterVARPOSITIONAL);
  py::handle var_keyword = qo::py::Imported(qo::py::ImportName::kInspectParameterVARKEYWORD);
  py::object parameters;
  try {
    parameters = signature(init).attr("parameters").attr("values")();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    return {py::reinterpret_borrow<py::object>(empty_set), false};
  }
  py::set accepted;
  bool takes = false;
  for (py::handle parameter : parameters) {
    py::object kind = parameter.attr("kind");
    py::object name = parameter.attr("name");
    if (kind.is(var_keyword) || qo::py::Equal(kind, var_keyword)) {
      takes = true;
      continue;
    }
    if (kind.is(var_positional) || qo::py::Equal(kind, var_positional) || IsText(name, "self")) continue;
    qo::py::SetAdd(accepted, name);
  }
  py::object frozen = qo::py::Steal(PyFrozenSet_New(accepted.ptr()));
  if (PyDict_SetItem(cache.ptr(), init.ptr(), py::make_tuple(frozen, py::bool_(takes)).ptr()) != 0) PyErr_Clear();
  return {frozen, takes, true};
}

}  // namespace

py::object ConstructorKwargsTuple(py::object cls) {
  ConstructorKwargs d = DescribeConstructor(cls);
  return py::make_tuple(d.accepted, py::bool_(d.takes));
}

// ---------------------------------------------------------------------------------------------
// Class paths from configuration. `memory.backend` may name a class by its module path, and the
// configuration is outside input: importing the module it names would run that module's top-level
// code. So a class path is resolved only in a module already loaded (the application imported it)
// or in quarlo itself; for any other module the build is refused before anything is imported.

namespace {

// Whether the registry holds a class under the name `spec`: a registered name is never read as a path.
bool RegistryHolds(py::handle registry, py::handle spec) {
  if (registry.is_none()) return false;
  try {
    registry.attr("get")(spec);
    return true;
  } catch (py::error_already_set& e) {
    if (!e.matches(Imported(ImportName::kMemoryOperationError))) throw;
    return false;
  }
}

}  // namespace

// The module part of a class path whose module is neither loaded nor quarlo's own, or an empty
// string when `spec` may be resolved (a builtin or registered name, no path at all, or a path into
// a loaded module). The split is the backend factory's: "pkg.mod:Class" or "pkg.mod.Class".
std::string UnloadedModuleOf(py::handle spec, py::handle registry) {
  if (!PyUnicode_Check(spec.ptr())) return {};
  std::string text = qo::py::Utf8(spec);
  std::string module;
  if (auto colon = text.find(':'); colon != std::string::npos) {
    module = text.substr(0, colon);
  } else if (auto dot = text.rfind('.'); dot != std::string::npos) {
    module = text.substr(0, dot);
  } else {
    return {};
  }
  if (module.empty() || module == "quarlo" || module.rfind("quarlo.", 0) == 0) return {};
  if (RegistryHolds(registry, spec)) return {};
  static py::handle modules = PySys_GetObject("modules");  // borrowed; sys.modules lives for the process
  py::object key = qo::py::Steal(
      PyUnicode_DecodeUTF8(module.data(), static_cast<Py_ssize_t>(module.size()), "surrogatepass"));
  if (!key) throw py::error_already_set();
  int loaded = PyDict_Contains(modules.ptr(), key.ptr());
  if (loaded < 0) throw py::error_already_set();
  return loaded == 1 ? std::string() : module;
}

[[noreturn]] void RefuseUnloadedModule(py::handle spec, const std::string& module) {
  std::string shown = qo::py::Repr(spec);
  py::object module_text = qo::py::FromUtf8(module);
  std::string module_shown = qo::py::Repr(module_text);
  py::dict details;
  details["spec"] = spec;
  details["module"] = module_text;
  qo::py::Raise(Imported(ImportName::kMemoryOperationError),
                py::arg("message") = "Memory backend " + shown + " names a class in the module " + module_shown +
                                     ", which is not loaded. A class path from configuration is resolved only in "
                                     "a module the application has already imported (or in quarlo), so the "
                                     "configuration never makes a module load: import " +
                                     module_shown + " before memory is first used, or register the class with "
                                     "container.memory.registry().register(name, cls) and name it.",
                py::arg("code") = "MEMORY_BACKEND_UNKNOWN", py::arg("details") = details);
}

py::object TryResolveBackendClass(py::object spec, py::object registry) {
  if (!UnloadedModuleOf(spec, registry).empty()) return py::none();
  try {
    return CallKw(Imported(ImportName::kResolveBackendClass), {spec}, {{"registry", registry}});
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    return py::none();
  }
}

namespace {

// The split of memory options between a backend of class `cls` (None: one that cannot be resolved)
// and nothing: `wanted` for its constructor, `unclaimed` the keys nothing reads. A constructor that
// names no parameter is handed every key (the factory that calls it refuses what it rejects), unless
// `strict` and its signature was read: then it takes none.
struct OptionSplit {
  py::dict wanted;
  py::list unclaimed;
  ConstructorKwargs constructor;
};

OptionSplit SplitOptions(py::handle options, py::handle cls, bool strict) {
  OptionSplit split{py::dict(), py::list(), DescribeConstructor(cls)};
  const ConstructorKwargs& d = split.constructor;
  bool accepts_all = d.takes || (py::len(d.accepted) == 0 && !(strict && d.read));
  py::dict items = Readable(options);
  for (auto item : qo::py::DictPairs(items)) {
    if (Contains(d.accepted, item.first)) {
      split.wanted[item.first] = item.second;
    } else if (Contains(PipelineOptions(), item.first)) {
      continue;
    } else if (accepts_all) {
      split.wanted[item.first] = item.second;
    } else {
      split.unclaimed.append(item.first);
    }
  }
  return split;
}

std::string UnclaimedMessage(const OptionSplit& split) {
  return "config.memory.options has " + std::to_string(py::len(split.unclaimed)) + " key(s) nothing reads: " +
         SortedRepr(split.unclaimed) + ". The memory pipeline owns " + SortedRepr(PipelineOptions()) +
         "; this backend's constructor takes " + SortedRepr(split.constructor.accepted) + ". Check for a typo" +
         kDash + "an unread option would otherwise look like it took effect.";
}

}  // namespace

py::object BackendOptions(py::object options, py::object cls) {
  if (options.is_none() || py::len(options) == 0) return py::none();
  OptionSplit split = SplitOptions(options, cls, /*strict=*/false);
  if (py::len(split.unclaimed) != 0) {
    qo::py::Raise(Imported(ImportName::kMemoryOperationError), py::arg("message") = UnclaimedMessage(split),
                  py::arg("code") = "MEMORY_BACKEND_INVALID_OPTIONS");
  }
  return py::len(split.wanted) != 0 ? py::object(split.wanted) : py::object(py::none());
}

void RefuseUnreadConfiguredMemoryOptions(py::handle options, py::handle cls) {
  if (options.is_none() || py::len(options) == 0) return;
  OptionSplit split = SplitOptions(options, cls, /*strict=*/true);
  if (py::len(split.unclaimed) == 0) return;
  py::list read = SortedList(PipelineOptions());
  for (py::handle name : SortedList(split.constructor.accepted)) read.append(name);
  py::dict details;
  details["section"] = "memory.options";
  details["keys"] = split.unclaimed;
  details["read"] = read;
  qo::py::Raise(Imported(ImportName::kConfigValidationError), py::arg("message") = UnclaimedMessage(split),
                py::arg("code") = "CONFIG_VALIDATION_ERROR", py::arg("details") = details);
}

void RefuseUnreadDefaultBackendOptions(py::handle options) {
  if (options.is_none() || py::len(options) == 0) return;
  py::list unclaimed;
  for (auto item : Readable(options)) {
    if (!Contains(PipelineOptions(), item.first)) unclaimed.append(item.first);
  }
  if (py::len(unclaimed) == 0) return;
  py::dict details;
  details["section"] = "memory.options";
  details["keys"] = unclaimed;
  details["read"] = SortedList(PipelineOptions());
  const std::string message =
      "config.memory.options has " + std::to_string(py::len(unclaimed)) + " key(s) nothing reads: " +
      SortedRepr(unclaimed) + ". The memory pipeline owns " + SortedRepr(PipelineOptions()) +
      "; no memory.backend is named, so the default in-memory backend is built without options (name the "
      "backend, as in backend: memory, to pass it some). Check for a typo" + kDash +
      "an unread option would otherwise look like it took effect.";
  qo::py::Raise(Imported(ImportName::kConfigValidationError), py::arg("message") = message,
                py::arg("code") = "CONFIG_VALIDATION_ERROR", py::arg("details") = details);
}

// ---------------------------------------------------------------------------------------------
// Unread-option report. No option value, configured or live, is ever written into a warning: a
// misspelt key can hold a secret.

void ReportUnreadOptions(py::object options, py::object backend) {
  if (options.is_none() || py::len(options) == 0) return;
  py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(backend.ptr())));
  ConstructorKwargs d = DescribeConstructor(cls);
  py::dict items = Readable(options);
  for (auto item : qo::py::DictPairs(items)) {
    py::handle key = item.first;
    if (Contains(PipelineOptions(), key) || Contains(Warned(), key)) continue;
    if (Contains(d.accepted, key)) {
      static PyObject* underscore = qo::py::Name("_");
      PyObject* missing = qo::py::Once([&] {
        return qo::py::Steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
      }).ptr();
      py::object attr = qo::py::Steal(PyUnicode_Concat(underscore, key.ptr()));
      if (!attr) throw py::error_already_set();
      py::object live = qo::py::AttrOr(backend, attr, missing);
      if (live.ptr() == missing || qo::py::Equal(live, item.second)) continue;
      if (PySet_Add(Warned().ptr(), key.ptr()) != 0) throw py::error_already_set();
      qo::py::LogWarning(kLogger,
                         "config.memory.options[%r] cannot apply: the memory backend was passed in as an "
                         "ALREADY-CONSTRUCTED instance, whose own value differs. Construct the backend with it "
                         "\xe2\x80\x94 e.g. %s(%s=...) \xe2\x80\x94 or name the backend in config so the engine "
                         "constructs it. Reported once per process.",
                         key, cls.attr("__name__"), key);
      continue;
    }
    if (PySet_Add(Warned().ptr(), key.ptr()) != 0) throw py::error_already_set();
    py::list pipeline_keys = SortedList(PipelineOptions());
    py::list accepted = SortedList(d.accepted);
    qo::py::LogWarning(kLogger,
                       "config.memory.options[%r] is read by NOTHING \xe2\x80\x94 the memory pipeline knows %s and "
                       "this backend's constructor takes %s. Check for a typo; the key was ignored, not honoured. "
                       "Reported once per process.",
                       key, pipeline_keys, accepted);
  }
}

}  // namespace qo::mod::core::container_memory
