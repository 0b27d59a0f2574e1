// The root of quarlo's exceptions, QuarloError (module quarlo.errors.base), and the helpers every
// error family uses to define its classes and to raise them from C++.
//
// An error of the hierarchy is a real Python exception class. Its instances hold three plain
// attributes, `message`, `code` and `details`, and their text form is the message alone. C++ code
// raises one by building the instance (MakeError or a family's Make* function) and throwing it
// with qo::py::ThrowException; callers never look a class up by its name.
//
// Concurrency: everything here needs the GIL.
#pragma once

#include <string>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::errors {
namespace py = pybind11;

inline constexpr const char* kUnknownError = "UNKNOWN_ERROR";

// quarlo.errors.base.QuarloError (imports the module on first use).
py::handle QuarloErrorClass();

// What the root constructor does: sets args to (message,), then `message`, `code` and `details`
// (a new empty dict when `details` is None or empty; otherwise that very object).
void InitRoot(py::handle self, py::handle message, py::handle code, py::handle details);

// Defines error class `name` deriving from `base` in module `m`, constructed as the root is.
py::object DefineError(py::module_& m, const char* name, py::handle base, const char* doc);

// Defines error class `name` whose own constructor takes `Args...` (bound with `extra`, the
// parameter names) and builds message, code and details through `init(self, args...)`, which
// ends by calling InitRoot.
template <class F, class... Extra>
py::object DefineErrorWithInit(py::module_& m, const char* name, py::handle base, const char* doc, F&& init,
                               const Extra&... extra) {
  py::object cls = DefineError(m, name, base, doc);
  // pybind11 treats a function named "__init__" as the constructor of a pybind11 class and reads
  // instance internals an exception does not have; the function carries the class's name instead,
  // which also makes its argument errors read as a call of the class.
  py::cpp_function fn(std::forward<F>(init), py::name(name), py::is_method(cls), extra...);
  py::setattr(cls, "__init__", fn);
  return cls;
}

// An instance of `cls` (a class constructed as the root is).
py::object MakeError(py::handle cls, const std::string& message, const std::string& code = kUnknownError,
                     py::object details = py::none());

// A new dict from alternating keys and values: Details("tool", tool, "reason", reason).
inline void FillDetails(py::dict&) {}
template <class V, class... Rest>
void FillDetails(py::dict& d, const char* key, V&& value, Rest&&... rest) {
  d[key] = std::forward<V>(value);
  FillDetails(d, std::forward<Rest>(rest)...);
}
template <class... KV>
py::dict Details(KV&&... kv) {
  py::dict d;
  FillDetails(d, std::forward<KV>(kv)...);
  return d;
}

}  // namespace qo::mod::errors

// Defines `py::handle Fn()` returning the class the import table's row `id` names (a qo::py::ImportName
// enumerator), imported on first use and kept, so a caller may raise it before its module was imported.
#define QO_ERROR_CLASS_ACCESSOR(Fn, id) \
  py::handle Fn() { return qo::py::Imported(qo::py::ImportName::id); }
