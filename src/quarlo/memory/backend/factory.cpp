// quarlo.memory.backend.factory: turns a backend name, a registered name or a class path into a
// memory store class, and builds a store from a connection string and options.
#include <algorithm>

#include "quarlo/core/memory_stores.hpp"
#include "quarlo/memory/backend/store_values.hpp"
#include "bridge/names.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::memory::backend::factory {

namespace py = pybind11;
namespace memory_stores = qo::mod::core::memory_stores;

namespace {

// Used twice: as the end of the MEMORY_BACKEND_INVALID message and as the module attribute
// _TWIN_ABC_HINT. A change of wording shows in both.
constexpr const char* kTwinAbcHint =
    "Note: quarlo.interfaces.ai.memory.MemoryBackend is a different, unrelated interface (an agent/conversation "
    "memory extension point) \xe2\x80\x94 it is not the storage ABC and must not be confused with it.";

py::list SortedBuiltins() {
  py::list names;
  for (const memory_stores::Builtin& b : memory_stores::Builtins()) names.append(b.name);
  names.attr("sort")();
  return names;
}

py::handle OperationError() { return store_values::MemoryOperationErrorClass(); }

// None means "not a builtin name" and lets Resolve try its next source.
py::object ImportBuiltin(py::object spec) {
  const memory_stores::Builtin* b = memory_stores::FindBuiltin(spec);
  if (b == nullptr) return py::none();
  return py::reinterpret_borrow<py::object>(qo::py::Imported(b->row));
}

// The registry needs only a get method. A MemoryOperationError from it counts as an unregistered
// name and becomes None, so the search goes on; other errors reach the caller.
py::object ImportFromRegistry(py::object spec, py::object registry) {
  if (registry.is_none()) return py::none();
  try {
    return registry.attr("get")(spec);
  } catch (py::error_already_set& e) {
    if (!e.matches(OperationError())) throw;
    return py::none();
  }
}

// Splits the spec into module and attribute: "pkg.mod:Store" and "pkg.mod.Store" both give
// "pkg.mod" and "Store". A text with neither separator gives None without an import.
py::object ImportDottedPath(py::object spec) {
  std::string s = py::str(spec);
  std::string module, name;
  // A colon wins over dots and the first one splits, so "a.b:C.D" gives module "a.b" and name
  // "C.D". Without a colon the last dot splits.
  if (auto colon = s.find(':'); colon != std::string::npos) {
    module = s.substr(0, colon);
    name = s.substr(colon + 1);
  } else if (auto dot = s.rfind('.'); dot != std::string::npos) {
    module = s.substr(0, dot);
    name = s.substr(dot + 1);
  } else {
    return py::none();
  }
  // Specs such as ":Store" or "pkg." stop here. An empty module name would make import_module
  // raise ValueError, which the handler below does not turn into None.
  if (module.empty() || name.empty()) return py::none();
  py::object mod;
  try {
    mod = qo::py::Imported(qo::py::ImportName::kImportlibImportModule)(module);
  } catch (py::error_already_set& e) {
    // ImportError covers both a module that is not found and one whose own imports fail; either
    // way Resolve sees None.
    if (!e.matches(PyExc_ImportError)) throw;
    return py::none();
  }
  return qo::py::AttrOr(mod, py::str(name).ptr(), Py_None);
}

// The order sets precedence: a builtin name hides a registered one, and a registered name hides a
// class path. Each source runs only if those before it gave None. The class found is then checked
// against the MemoryBackend base, whichever source it came from.
py::object Resolve(py::object spec, py::object registry) {
  py::object cls = ImportBuiltin(spec);
  if (cls.is_none()) cls = ImportFromRegistry(spec, registry);
  if (cls.is_none()) cls = ImportDottedPath(spec);
  std::string spec_text = py::str(spec);
  if (cls.is_none()) {
    py::list builtins = SortedBuiltins();
    std::string joined = py::str(py::str(", ").attr("join")(builtins));
    py::dict details;
    details["spec"] = spec;
    details["builtins"] = builtins;
    qo::py::Raise(OperationError(),
                  py::arg("message") = "Unknown memory backend '" + spec_text +
                                       "'. Expected one of the builtin backends (" + joined +
                                       "), a name registered in the backend registry, or a dotted class path in the "
                                       "form 'package.module:ClassName' or 'package.module.ClassName'.",
                  py::arg("code") = "MEMORY_BACKEND_UNKNOWN", py::arg("details") = details);
  }
  py::handle base = qo::py::Imported(qo::py::ImportName::kMemoryBackend);
  // The type check must come first: PyObject_IsSubclass raises TypeError for something that is not
  // a class. With it, a path that leads to a function or an instance ends in
  // MEMORY_BACKEND_INVALID instead.
  bool ok = PyType_Check(cls.ptr()) && PyObject_IsSubclass(cls.ptr(), base.ptr()) == 1;
  // A subclass check that fails returns -1, which also leaves ok false. Its pending exception has
  // to be thrown before another error is built over it.
  if (PyErr_Occurred()) throw py::error_already_set();
  if (!ok) {
    std::string shown = py::str(py::repr(cls));
    py::dict details;
    details["spec"] = spec;
    details["resolved"] = shown;
    qo::py::Raise(OperationError(),
                  py::arg("message") = "Resolved memory backend '" + spec_text + "' (" + shown +
                                       ") is not a subclass of quarlo.memory.backend.MemoryBackend. " + kTwinAbcHint,
                  py::arg("code") = "MEMORY_BACKEND_INVALID", py::arg("details") = details);
  }
  return cls;
}

// Throws err with the caught exception as both its cause and its context, so the traceback shows
// the two. Both setters steal a reference, hence one inc_ref for each.
[[noreturn]] void RaiseWithCause(py::object err, const py::error_already_set& e) {
  py::object cause = e.value();
  PyException_SetCause(err.ptr(), cause.inc_ref().ptr());
  PyException_SetContext(err.ptr(), cause.inc_ref().ptr());
  qo::py::ThrowException(err);
}

// Resolves the class, gathers keyword arguments and calls the constructor. Errors from Resolve
// pass through as they are, since only the constructor call sits inside the try block.
py::object Create(py::object spec, py::object url, py::object options, py::object registry) {
  py::object cls = Resolve(spec, registry);
  py::dict kwargs;
  if (!url.is_none()) {
    py::object arg = memory_stores::UrlArgumentFor(spec, cls);
    // When no argument name is found the URL is left out, and the constructor is called without
    // it.
    if (!arg.is_none()) kwargs[arg] = url;
  }
  if (!options.is_none()) {
    // Options are written after the URL, so the same key replaces it: with argument "dsn", url "a"
    // and options {"dsn": "b"}, the constructor receives "b".
    for (auto item : py::reinterpret_borrow<py::dict>(py::dict(options))) kwargs[item.first] = item.second;
  }
  try {
    return cls(**kwargs);
  } catch (py::error_already_set& e) {
    std::string spec_text = py::str(spec);
    // This also catches a TypeError raised inside the constructor's body, not just one for an
    // unknown keyword. The new message and details list the sorted keyword names without their
    // values, for instance "dsn, pool_size"; the original error stays attached as the cause.
    if (e.matches(PyExc_TypeError)) {
      py::list keys(kwargs.attr("keys")());
      keys.attr("sort")();
      py::dict details;
      details["spec"] = spec;
      details["kwargs_keys"] = keys;
      std::string joined = py::str(py::str(", ").attr("join")(keys));
      RaiseWithCause(OperationError()(py::arg("message") = "Invalid constructor options for memory backend '" +
                                                               spec_text + "': constructor rejected kwargs: " + joined,
                                      py::arg("code") = "MEMORY_BACKEND_INVALID_OPTIONS",
                                      py::arg("details") = details),
                     e);
    }
    // The import error's own text becomes the message unchanged, so whatever it says about the
    // missing dependency reaches the user.
    if (e.matches(PyExc_ImportError)) {
      py::str text(e.value());
      py::dict details;
      details["spec"] = spec;
      details["error"] = text;
      RaiseWithCause(OperationError()(py::arg("message") = text, py::arg("code") = "MEMORY_BACKEND_DEPENDENCY_MISSING",
                                      py::arg("details") = details),
                     e);
    }
    // Any other constructor error keeps its type and traceback.
    throw;
  }
}

void Bind(py::module_& m) {
  m.doc() = "The backend factory: builtin names, registered names and class paths to memory stores.";
  py::dict builtins;
  for (const memory_stores::Builtin& b : memory_stores::Builtins()) {
    // Both branches are wrapped as py::object because the conditional needs one common type. A
    // null url_arg shows as None in the tuple.
    builtins[b.name] = py::make_tuple(b.module, b.cls, b.url_arg != nullptr ? py::object(py::str(b.url_arg)) : py::object(py::none()));
  }
  // A snapshot made when the module is bound. Resolve and SortedBuiltins go to memory_stores
  // instead, so changing this dict from Python does not change which names resolve.
  m.attr("BUILTIN_BACKENDS") = builtins;
  m.attr("_TWIN_ABC_HINT") = py::str(kTwinAbcHint);
  qo::py::DefEagerFunction(m, "resolve_backend_class", py::cpp_function(&Resolve), "spec: str, registry=None",
                       "The MemoryBackend class for `spec`: a builtin name, else a name in `registry`, else a class "
                       "path ('pkg.mod:Class' or 'pkg.mod.Class'). MemoryOperationError MEMORY_BACKEND_UNKNOWN or "
                       "MEMORY_BACKEND_INVALID otherwise.");
  qo::py::DefEagerFunction(m, "create_backend", py::cpp_function(&Create),
                       "spec: str, url: str | None = None, options: dict | None = None, registry=None",
                       "A new store of the class `spec` resolves to, built from keyword arguments: the URL under the "
                       "class's URL argument (path, dsn or url; dropped for 'memory'; a subclass of a builtin store "
                       "whose constructor names no `url` takes it as its parent does), then `options`. "
                       "MEMORY_BACKEND_INVALID_OPTIONS for a TypeError of the constructor, "
                       "MEMORY_BACKEND_DEPENDENCY_MISSING for an ImportError.");
  // These helpers are exposed for direct calls. Resolve calls the C++ functions themselves, so
  // replacing a module attribute from Python leaves it unaffected.
  qo::py::DefEagerFunction(m, "_import_builtin", py::cpp_function(&ImportBuiltin), "spec", nullptr);
  qo::py::DefEagerFunction(m, "_import_from_registry", py::cpp_function(&ImportFromRegistry), "spec, registry", nullptr);
  qo::py::DefEagerFunction(m, "_import_dotted_path", py::cpp_function(&ImportDottedPath), "spec", nullptr);
  qo::py::DefEagerFunction(m, "_url_kwarg", py::cpp_function(&memory_stores::UrlKwarg), "spec", nullptr);
  m.attr("__all__") = py::list(py::make_tuple("BUILTIN_BACKENDS", "create_backend", "resolve_backend_class", "_TWIN_ABC_HINT"));
}

}  // namespace

}  // namespace qo::mod::memory::backend::factory

namespace qo::modules {
// Bind has internal linkage, so this function is the entry point other source files can link to.
void BindMemoryBackendFactory(pybind11::module_& m) { qo::mod::memory::backend::factory::Bind(m); }
}  // namespace qo::modules
