// Small helpers shared by the model runtime's module files (not a Python module): Python-level
// plain methods and constructors with real signatures, attribute reads that swallow only
// AttributeError, and direct reads of the model contract records' fields.
//
// Concurrency: everything here needs the GIL and runs on the event-loop thread. The cached objects
// are created at import (bind) time and leaked on purpose.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/plain.hpp"

namespace qo::mod::runtime::model {
namespace py = pybind11;
}  // namespace qo::mod::runtime::model

namespace qo::mod::runtime::model::kit {

// bool(obj), raising what Python raises.
inline bool Truthy(py::handle obj) {
  int r = PyObject_IsTrue(obj.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// getattr(obj, name, fallback): only AttributeError is swallowed.
inline py::object AttrOr(py::handle obj, py::handle name, py::handle fallback) {
  PyObject* v = PyObject_GetAttr(obj.ptr(), name.ptr());
  if (v != nullptr) return py::reinterpret_steal<py::object>(v);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return py::reinterpret_borrow<py::object>(fallback);
}

// An interned str kept for the process, cached by the address of `text`.
// REQUIRES: `text` is a string literal (or otherwise lives, unchanged, for the process).
inline py::handle Interned(const char* text) {
  static auto* cache = new std::unordered_map<const char*, PyObject*>();
  auto it = cache->find(text);
  if (it != cache->end()) return it->second;
  PyObject* s = PyUnicode_InternFromString(text);
  if (s == nullptr) throw py::error_already_set();
  cache->emplace(text, s);
  return s;
}

// A sentinel object standing for "attribute absent".
inline py::handle Missing() {
  static PyObject* missing = [] {
    PyObject* o = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    if (o == nullptr) throw py::error_already_set();
    return o;
  }();
  return missing;
}

// Makes `def name(params): return impl(<params by position>)` (or an abstract stub returning None)
// as a method of `cls`. `impl` is any callable; the Python frame gives inspect.signature and
// Python's own argument errors.
inline py::object PlainMethod(py::handle cls, const char* name, py::handle impl, const char* params, const char* doc,
                              bool abstract = false) {
  std::string module = py::cast<std::string>(cls.attr("__module__"));
  std::string qualname = py::cast<std::string>(cls.attr("__qualname__")) + "." + name;
  py::object fn = qo::py::MakePlainFunction(impl, name, qualname.c_str(), module.c_str(), params, doc, abstract);
  py::setattr(cls, name, fn);
  return fn;
}

// Same with a C++ callable, exposed through a fast positional builtin.
template <class F, std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<F>>, int> = 0>
py::object PlainMethod(py::handle cls, const char* name, F&& f, const char* params, const char* doc) {
  return PlainMethod(cls, name, qo::py::MakeFast(name, std::forward<F>(f)), params, doc, false);
}

// A read-only property of `cls` whose getter is a C++ callable taking self.
template <class F>
void Property(py::handle cls, const char* name, F&& getter, const char* doc) {
  py::object prop = py::module_::import("builtins")
                        .attr("property")(qo::py::MakeFast(name, std::forward<F>(getter)), py::none(), py::none(),
                                          doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()));
  py::setattr(cls, name, prop);
}

// Replaces the pybind11 constructor of `cls` by `def __init__(self, <params>)` calling it with every
// parameter by position, and gives the class the matching signature (without self).
inline void PythonInit(py::handle cls, const char* params_after_self, const char* doc) {
  py::object original = py::reinterpret_borrow<py::dict>(cls.attr("__dict__"))["__init__"];
  std::string params = std::string("self") + (params_after_self[0] != '\0' ? ", " : "") + params_after_self;
  PlainMethod(cls, "__init__", original, params.c_str(), doc);
  py::setattr(cls, "__signature__", qo::py::ClassSignature(params_after_self));
}

// Direct reads of the fields of a model contract record. The records are C++ structs whose fields
// are all py::object, in field order; a view checks that layout once, on an instance built with a
// sentinel per field, and then reads field i of an instance of exactly that class from its struct.
// Anything else (a subclass, a stand-in object) is read by attribute name.
class RecordView {
 public:
  RecordView(py::handle cls, std::vector<const char*> fields) : cls_(cls.ptr()) {
    Py_INCREF(cls_);
    for (const char* f : fields) names_.push_back(Interned(f).ptr());
    py::tuple sentinels(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) sentinels[i] = py::reinterpret_steal<py::object>(
        PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    py::object probe = py::reinterpret_borrow<py::object>(cls)(*sentinels);
    PyObject** slots = SlotsOf(probe.ptr());
    direct_ = slots != nullptr;
    for (std::size_t i = 0; direct_ && i < fields.size(); ++i) direct_ = slots[i] == sentinels[i].ptr();
  }

  bool direct() const { return direct_; }
  PyObject* cls() const { return cls_; }

  // Field i of obj as a new reference; AttributeError from objects that lack it.
  py::object Get(py::handle obj, std::size_t i) const {
    if (direct_ && Py_TYPE(obj.ptr()) == reinterpret_cast<PyTypeObject*>(cls_)) {
      PyObject** slots = SlotsOf(obj.ptr());
      if (slots != nullptr) {
        PyObject* v = slots[i] != nullptr ? slots[i] : Py_None;
        return py::reinterpret_borrow<py::object>(v);
      }
    }
    PyObject* v = PyObject_GetAttr(obj.ptr(), names_[i]);
    if (v == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
  }

  // Field i of obj as a borrowed reference, valid while obj is unchanged; `keep` holds the value
  // when it had to be read by attribute name.
  PyObject* Borrow(py::handle obj, std::size_t i, py::object& keep) const {
    if (direct_ && Py_TYPE(obj.ptr()) == reinterpret_cast<PyTypeObject*>(cls_)) {
      PyObject** slots = SlotsOf(obj.ptr());
      if (slots != nullptr) return slots[i] != nullptr ? slots[i] : Py_None;
    }
    keep = Get(obj, i);
    return keep.ptr();
  }

  // Field i, or `fallback` when obj has no such attribute.
  py::object GetOr(py::handle obj, std::size_t i, py::handle fallback) const {
    if (direct_ && Py_TYPE(obj.ptr()) == reinterpret_cast<PyTypeObject*>(cls_)) return Get(obj, i);
    return AttrOr(obj, names_[i], fallback);
  }

  // Assigns field i. REQUIRES: the record class is not frozen (its fields are plain assignable
  // py::object members), so writing the member is what its attribute setter does.
  void Set(py::handle obj, std::size_t i, py::handle value) const {
    if (direct_ && Py_TYPE(obj.ptr()) == reinterpret_cast<PyTypeObject*>(cls_)) {
      PyObject** slots = SlotsOf(obj.ptr());
      if (slots != nullptr) {
        PyObject* old = slots[i];
        slots[i] = Py_NewRef(value.ptr());
        Py_XDECREF(old);
        return;
      }
    }
    if (PyObject_SetAttr(obj.ptr(), names_[i], value.ptr()) < 0) throw py::error_already_set();
  }

  py::handle name(std::size_t i) const { return names_[i]; }

  // The field slots of obj when it is exactly of the verified class, else null.
  PyObject** DirectSlots(py::handle obj) const {
    if (!direct_ || Py_TYPE(obj.ptr()) != reinterpret_cast<PyTypeObject*>(cls_)) return nullptr;
    return SlotsOf(obj.ptr());
  }

 private:
  static PyObject** SlotsOf(PyObject* obj) {
    auto* inst = reinterpret_cast<py::detail::instance*>(obj);
    if (!inst->simple_layout || !inst->simple_holder_constructed) return nullptr;
    return reinterpret_cast<PyObject**>(inst->simple_value_holder[0]);
  }

  PyObject* cls_;
  std::vector<PyObject*> names_;
  bool direct_ = false;
};

// Borrowed reads of several fields of one record: straight from its slots when it is exactly of
// the view's class, else by attribute name (the values are kept alive by the reader).
class FieldReader {
 public:
  FieldReader(const RecordView& view, py::handle obj) : view_(view), obj_(obj), slots_(view.DirectSlots(obj)) {}
  PyObject* operator[](std::size_t i) {
    if (slots_ != nullptr) return slots_[i] != nullptr ? slots_[i] : Py_None;
    keep_.push_back(view_.Get(obj_, i));
    return keep_.back().ptr();
  }

 private:
  const RecordView& view_;
  py::handle obj_;
  PyObject** slots_;
  std::vector<py::object> keep_;
};

}  // namespace qo::mod::runtime::model::kit

namespace qo::mod::runtime::model::kit {

// The next item of an async iterator, or nullopt at its end (StopAsyncIteration). Other errors,
// cancellation included, propagate.
inline qo::py::Task<std::optional<py::object>> NextItem(py::object iterator) {
  static py::handle anext = Interned("__anext__");
  py::object awaitable = iterator.attr(anext)();
  try {
    py::object item = co_await qo::py::Await(std::move(awaitable));
    co_return std::optional<py::object>(std::move(item));
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_StopAsyncIteration)) co_return std::nullopt;
    throw;
  }
}

// aiter(obj), raising Python's TypeError for an object that is not asynchronously iterable.
inline py::object AIter(py::handle obj) {
  PyObject* it = PyObject_GetAIter(obj.ptr());
  if (it == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(it);
}

}  // namespace qo::mod::runtime::model::kit

namespace qo::mod::runtime::model::kit {

// The C++ value of a pybind11 instance for tp_traverse / tp_clear, or null while the instance is
// still being laid out or constructed. The collector can run inside pybind11's allocation of an
// instance of a Python subclass, before the instance knows its layout; ValueOrNull alone would
// read the (still null) table of values there.
template <class T>
T* GcValue(PyObject* self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  if (!inst->simple_layout && inst->nonsimple.values_and_holders == nullptr) return nullptr;
  return qo::py::ValueOrNull<T>(self);
}

}  // namespace qo::mod::runtime::model::kit
