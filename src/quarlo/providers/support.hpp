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

// A new ordinary Python class `name` in module `m` (stored as m.<name>) with the given bases. With
// `abstract_names`, the class is made by abc.ABCMeta and each name is an abstract operation that a
// subclass must define before it can be instantiated.
py::object MakeClass(py::module_& m, const char* name, py::tuple bases, const char* doc,
                     std::initializer_list<const char*> abstract_names = {}, bool abstract_meta = false);

// Recomputes the abstract operations of an ABCMeta class after methods were added from C++.
void FinishClass(py::handle cls);

// Adds a plain method (replacing, not overloading, whatever the class or its bases had).
template <class F, class... Extra>
void DefMethod(py::handle cls, const char* name, F&& f, const Extra&... extra) {
  // pybind11 treats a function named __init__ as the constructor of one of its own classes.
  const bool init = std::string_view(name) == "__init__";
  py::cpp_function fn(std::forward<F>(f), py::name(init ? "__init" : name), py::is_method(cls), extra...);
  // A builtin function does not bind to instances by itself: wrap it as pybind11 does for its classes.
  py::setattr(cls, name, py::reinterpret_steal<py::object>(PyInstanceMethod_New(fn.ptr())));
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

// getattr(obj, name, default).
py::object GetAttrOr(py::handle obj, const char* name, py::handle fallback);

// bool(obj), raising what Python raises.
bool Truthy(py::handle obj);

// How ToJson writes a value that JSON cannot represent.
enum class Unrepresentable {
  kRaise,   // TypeError "Object of type X is not JSON serializable", as json.dumps does
  kUseStr,  // the JSON string of str(value), as json.dumps(default=str) does
};

// The JSON value of a Python object, with json.dumps's rules: dict keys that are int, float, bool
// or None become their JSON text; tuples are arrays; a container that contains itself raises
// ValueError "Circular reference detected".
qo::Json ToJson(py::handle obj, Unrepresentable mode = Unrepresentable::kRaise);

// Appends the JSON text of a Python object, as json.dumps writes it with its default settings, to
// `out`, without building a tree. Same rules as ToJson.
void WriteJson(std::string& out, py::handle obj, Unrepresentable mode = Unrepresentable::kRaise);

// Appends the JSON text of a str (UTF-8, lone surrogates kept as their escapes).
void WriteJsonString(std::string& out, py::handle str);

// The Python value of a JSON value (dicts keep member order).
py::object FromJson(const qo::Json& value);

// Parses JSON text as Python's json.loads would; raises json.JSONDecodeError on bad text, with
// `what` (for example "response body") named in its message when given.
py::object LoadsJson(std::string_view text, const char* what = nullptr);

// logging.getLogger(logger).warning(fmt, *args): the format and its arguments travel separately.
template <class... Args>
void LogWarning(const char* logger, const char* fmt, Args&&... args) {
  py::object log = py::module_::import("logging").attr("getLogger")(logger);
  log.attr("warning")(fmt, std::forward<Args>(args)...);
}

// Decodes UTF-8 bytes, replacing malformed sequences.
py::str DecodeLenient(std::string_view bytes);

}  // namespace qo::modules::support
