// Direct reads of the fields of record classes whose C++ value is a struct of py::object fields
// (qo::py::Record classes), with the attribute-name path for every other object.
//
// Concurrency: needs the GIL. A view is made once (at import) and kept for the process.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "bridge/values.hpp"

namespace qo::py {
namespace py = pybind11;

// Direct reads of the fields of a record. The records are C++ structs whose fields
// are all py::object, in field order; a view checks that layout once, on an instance built with a
// sentinel per field, and then reads field i of an instance of exactly that class from its struct.
// Anything else (a subclass, a stand-in object) is read by attribute name.
class RecordView {
 public:
  RecordView(py::handle cls, std::vector<const char*> fields) : cls_(cls.ptr()) {
    Py_INCREF(cls_);
    for (const char* f : fields) names_.push_back(Name(f));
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

}  // namespace qo::py
