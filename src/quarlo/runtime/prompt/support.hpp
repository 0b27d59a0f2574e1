// Helpers the prompt modules share: lenient attribute reads of values of no fixed type, text forms,
// the token estimate, functions and methods with real signatures and Python's own argument errors,
// abstract members, cached loggers and the exact-type fast path to a record's C++ value.
//
// Concurrency: everything here needs the GIL and runs on the thread that holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/instance.hpp"

namespace qo::mod::runtime::prompt::support {
namespace py = pybind11;

// str(obj): a str is returned itself.
py::object TextOf(py::handle obj);

// estimate_token_count(text): len(text) // 4, never below 1; a value without a length raises TypeError.
int64_t EstimateTokens(py::handle text);

// component.estimate_tokens(context): estimate_token_count of what self.render(context) contributes,
// 0 when it renders nothing.
py::object EstimateRenderedTokens(py::handle self, py::handle context);

// A Python function `name(params)` whose body returns impl(<params>): real signature, Python's own
// TypeError texts. `impl` is usually a MakeFast builtin. `scope` gives __module__ and __qualname__.
py::object MakeFunction(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc);

// Stores MakeFunction(...) as scope.<name> (a method when scope is a class: params start with self).
template <class F>
void DefFunction(py::handle scope, const char* name, F&& fn, const char* params, const char* doc) {
  py::setattr(scope, name, MakeFunction(scope, name, qo::py::MakeFast(name, std::forward<F>(fn)), params, doc));
}

// A read-only property whose getter `fn` takes self.
template <class F>
void DefProperty(py::handle cls, const char* name, F&& fn, const char* doc) {
  py::object getter = MakeFunction(cls, name, qo::py::MakeFast(name, std::forward<F>(fn)), "self", doc);
  py::object prop = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type))(
      getter, py::none(), py::none(), doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()));
  py::setattr(cls, name, prop);
}

// An abstract method `name(params)` whose body returns None, and an abstract read-only property.
void AbstractMethod(py::handle cls, const char* name, const char* params, const char* doc);
void AbstractProperty(py::handle cls, const char* name, const char* doc);

// Sets cls.__signature__ from a parameter list ("registry, config=None"), so inspect.signature
// reads a class whose constructor is bound in C++.
void SetSignature(py::handle cls, const char* params);

// Matches a constructor call against parameter names (the first `required` of them required), with
// Python's own TypeError texts; null marks a parameter left at its default.
std::vector<PyObject*> MatchArguments(const char* qualname, const std::vector<const char*>& names,
                                      std::size_t required, const py::args& args, const py::kwargs& kwargs);

// The logger named `name` of Python's logging (cached per name by logging itself).
py::object Logger(const char* name);

// Calls logger.warning(fmt, a, b); errors of logging propagate.
void Warn(py::handle logger, const char* fmt, py::handle a, py::handle b);

// The text of an error object: str(exc).
py::object ErrorText(py::handle exc);

// The C++ value of `obj` when its type is exactly the class bound for T (no subclass), else null.
template <class T>
T* Exactly(py::handle obj) {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    const py::detail::type_info* info = py::detail::get_type_info(typeid(T));
    if (info == nullptr) return nullptr;
    type = info->type;
  }
  if (Py_TYPE(obj.ptr()) != type) return nullptr;
  auto* inst = reinterpret_cast<py::detail::instance*>(obj.ptr());
  if (inst->simple_layout) {
    return inst->simple_holder_constructed ? static_cast<T*>(inst->simple_value_holder[0]) : nullptr;
  }
  return qo::py::ValueOrNull<T>(obj.ptr());
}

// obj.<name>, read straight from the C++ record when obj is exactly a T (a missing attribute
// propagates as AttributeError otherwise).
template <class T>
py::object FieldOf(py::handle obj, py::object T::*member, PyObject* name) {
  if (T* v = Exactly<T>(obj)) {
    const py::object& f = v->*member;
    return f ? f : py::none();
  }
  return qo::py::Attr(obj, name);
}

// The Python object of a record struct (the class must be bound); the type lookup is cached.
template <class T>
py::object Make(T value) {
  static const py::detail::type_info* info = nullptr;
  if (info == nullptr) {
    info = py::detail::get_type_info(typeid(T));
    if (info == nullptr) return py::cast(std::move(value));  // raises: the class is not bound
  }
  return py::reinterpret_steal<py::object>(py::detail::type_caster_generic::cast(
      &value, py::return_value_policy::move, py::handle(), info,
      [](const void* p) -> void* { return new T(*static_cast<const T*>(p)); },
      [](const void* p) -> void* { return new T(std::move(*const_cast<T*>(static_cast<const T*>(p)))); }));
}

// Text assembled from pieces into one new str: the pieces' UTF-8 forms (which CPython keeps with
// each str) are appended to one buffer, decoded once at the end.
class TextBuilder {
 public:
  TextBuilder() { buf_.reserve(4096); }
  void Add(py::handle text);        // a str
  void AddValue(py::handle value);  // str(value)
  void AddAscii(const char* text) { buf_.append(text); }
  void AddInt(long long n);
  bool empty() const { return buf_.empty(); }
  py::object Build() const;

 private:
  std::string buf_;
};

// Sorts `items` in place by `priorities` (parallel), ascending and stable. Integer priorities are
// compared in C++; any other values by Python's `<`, whose errors propagate.
void SortByPriority(std::vector<py::object>& items, std::vector<py::object>& priorities);

// Binds a constructor taking the parameters `names` (the first `required` of them required) with
// Python's own argument errors; `make` receives the matched values (null for a default).
template <class T, class F>
void DefInit(py::class_<T>& cls, const char* qualname, std::vector<const char*> names, std::size_t required, F make) {
  std::string q = qualname;
  cls.def(py::init([q, names, required, make](py::args args, py::kwargs kwargs) {
    std::vector<PyObject*> given = MatchArguments(q.c_str(), names, required, args, kwargs);
    return make(given);
  }));
}

// A new list of the given objects.
py::list ToList(const std::vector<py::object>& items);

}  // namespace qo::mod::runtime::prompt::support
