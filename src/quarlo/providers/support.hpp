// Helpers shared by the provider and model-runtime modules (not a Python module of its own):
// Python classes defined from C++ (abstract ones on abc.ABCMeta), async methods whose options
// arrive as keyword arguments, JSON values to and from Python objects, and warnings on a named
// logger.
//
// Concurrency: everything here needs the GIL and runs on the thread that holds it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/json/json.hpp"

namespace qo::modules::support {
namespace py = pybind11;

// The bridge's class kit under the names the provider modules use (see bridge/class.hpp): a plain
// Python class deriving from `bases` (the metaclass of the first base, so subclasses of an
// interface stay abc.ABCMeta classes), abstract operations recomputed, methods added.
py::object MakeClass(py::module_& m, const char* name, py::tuple bases, const char* doc);
void FinishClass(py::handle cls);
template <class F, class... Extra>
void DefMethod(py::handle cls, const char* name, F&& f, const Extra&... extra) {
  qo::py::DefMethod(cls, name, std::forward<F>(f), extra...);
}

// Adds a static method.
void DefStatic(py::handle cls, const char* name, py::cpp_function fn);

// Adds an `async def` method with the Python parameter list `params` (which names self first).
// `impl(args, kwargs)` receives the parameters; read them with Forwarded.
void DefAsyncMethod(py::handle cls, const char* name, py::cpp_function impl, const char* params,
                    const char* doc = nullptr);

// The arguments an async shim forwarded: the first `fixed` ones by position, then the options
// (a **kwargs parameter), whether they came as one dict or spread as keywords.
struct Forwarded {
  std::vector<py::object> args;
  py::dict options;
};
Forwarded SplitForwarded(const py::args& args, const py::kwargs& kwargs, size_t fixed);

// The bridge's value helpers under the names the provider modules use (see bridge/values.hpp).
inline py::object GetAttrOr(py::handle obj, const char* name, py::handle fallback) {
  return qo::py::AttrOr(obj, py::str(name).ptr(), fallback);
}
inline bool Truthy(py::handle obj) { return qo::py::Truthy(obj); }
using Unrepresentable = qo::py::Unrepresentable;
inline qo::Json ToJson(py::handle obj, Unrepresentable mode = Unrepresentable::kRaise) {
  return qo::py::ToJson(obj, {.unrepresentable = mode});
}
inline void WriteJson(std::string& out, py::handle obj, Unrepresentable mode = Unrepresentable::kRaise) {
  qo::py::WriteJson(out, obj, {.unrepresentable = mode});
}
inline void WriteJsonString(std::string& out, py::handle str) { qo::py::WriteJsonString(out, str); }
inline py::object FromJson(const qo::Json& value) { return qo::py::FromJson(value); }
inline py::object LoadsJson(std::string_view text, const char* what = nullptr) { return qo::py::LoadsJson(text, what); }
inline py::str DecodeLenient(std::string_view bytes) { return qo::py::DecodeLenient(bytes); }

// logging.getLogger(logger).warning(fmt, *args): the format and its arguments travel separately.
template <class... Args>
void LogWarning(const char* logger, const char* fmt, Args&&... args) {
  qo::py::LogWarning(logger, fmt, std::forward<Args>(args)...);
}

}  // namespace qo::modules::support
