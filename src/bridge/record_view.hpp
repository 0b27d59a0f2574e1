// Direct reads of the fields of record classes (qo::py::Record classes), with the attribute-name path
// for every other object.
//
// Concurrency: needs the GIL. A view is made once (at import) and kept for the process.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "bridge/record.hpp"
#include "bridge/sliced_drop.hpp"
#include "bridge/values.hpp"

namespace qo::py {
namespace py = pybind11;

// Direct reads of the fields of a record. A view takes each field's place in the record's C++ struct
// from the class's own field descriptors, so it reads exactly what the attribute reads:
//   - a field held as a Python object (py::object, py::dict, ...) straight from its member;
//   - a field that holds its value in a cheaper form until read (record_fields.hpp: LazyDict,
//     LazyList, VectorField) or any other C++ member through the field's own operations. Get makes
//     and keeps the value, as the attribute does (the same object on every read); Borrow and
//     FieldReader only look, so an unmade container reads as a new empty one and stays unmade.
// A class whose fields are not all record fields of its own (a plain pybind11 class) is checked once
// on an instance built with a sentinel per field: when its struct holds py::object members in field
// order, those are read directly. Anything else (a subclass, a stand-in object) is read by
// attribute name.
class RecordView {
 public:
  RecordView(py::handle cls, std::vector<const char*> fields) : cls_(cls.ptr()) {
    Py_INCREF(cls_);
    for (const char* f : fields) names_.push_back(Name(f));
    if (!FromDescriptors()) FromProbe();
  }

  bool direct() const { return direct_; }
  PyObject* cls() const { return cls_; }

  // Field i of obj as a new reference; AttributeError from objects that lack it.
  py::object Get(py::handle obj, std::size_t i) const {
    if (char* base = Base(obj)) {
      const Place& p = places_[i];
      if (p.field == nullptr) return py::reinterpret_borrow<py::object>(Slot(base, p));
      return p.field->get(obj);
    }
    return Steal(PyObject_GetAttr(obj.ptr(), names_[i]));
  }

  // Field i of obj as a borrowed reference, valid while obj is unchanged; `keep` holds the value
  // when it had to be made or read by attribute name. Makes nothing the record keeps.
  PyObject* Borrow(py::handle obj, std::size_t i, py::object& keep) const {
    if (char* base = Base(obj)) return BorrowAt(base, obj, i, keep);
    keep = Get(obj, i);
    return keep.ptr();
  }

  // Field i, or `fallback` when obj has no such attribute.
  py::object GetOr(py::handle obj, std::size_t i, py::handle fallback) const {
    if (Base(obj) != nullptr) return Get(obj, i);
    return AttrOr(obj, names_[i], fallback);
  }

  // Assigns field i as its attribute setter does (conversion, and tracking a record the collector
  // had left out again). REQUIRES: the record class is not frozen.
  void Set(py::handle obj, std::size_t i, py::handle value) const {
    if (char* base = Base(obj)) {
      const Place& p = places_[i];
      if (p.field == nullptr && p.plain_object) {
        PyObject** slot = reinterpret_cast<PyObject**>(base + p.offset);
        py::object old = py::reinterpret_steal<py::object>(*slot);
        *slot = Py_NewRef(value.ptr());
        if (PyObject_IS_GC(value.ptr())) TrackAgain(obj);
        if (spec_ != nullptr && spec_->lets_go_in_steps) DropInStepsIfLarge(old);
        return;
      }
      if (p.field != nullptr) {
        p.field->set(obj, value, spec_->name);
        return;
      }
    }
    if (PyObject_SetAttr(obj.ptr(), names_[i], value.ptr()) < 0) throw py::error_already_set();
  }

  py::handle name(std::size_t i) const { return names_[i]; }

  // The field slots of obj (field i at slots[i]) when it is exactly of the verified class and every
  // field of the view is a Python object held in place in field order, else null. For prefetching.
  PyObject** DirectSlots(py::handle obj) const {
    if (!in_order_) return nullptr;
    return reinterpret_cast<PyObject**>(Base(obj));
  }

 private:
  friend class FieldReader;

  struct Place {
    std::size_t offset = 0;                         // of the member in the record struct
    const internal::RecordField* field = nullptr;  // null: a Python object read from its member
    bool plain_object = false;                      // a py::object member: any value is stored as given
  };

  static PyObject* Slot(char* base, const Place& p) {
    PyObject* v = *reinterpret_cast<PyObject**>(base + p.offset);
    return v != nullptr ? v : Py_None;
  }

  PyObject* BorrowAt(char* base, py::handle obj, std::size_t i, py::object& keep) const {
    const Place& p = places_[i];
    if (p.field == nullptr) return Slot(base, p);
    keep = p.field->ops->peek != nullptr ? p.field->peek(obj) : p.field->get(obj);
    return keep.ptr();
  }

  // The record struct of obj when the view reads it directly, else null.
  char* Base(py::handle obj) const {
    if (!direct_ || Py_TYPE(obj.ptr()) != reinterpret_cast<PyTypeObject*>(cls_)) return nullptr;
    auto* inst = reinterpret_cast<py::detail::instance*>(obj.ptr());
    if (!inst->simple_layout || !inst->simple_holder_constructed) return nullptr;
    return static_cast<char*>(inst->simple_value_holder[0]);
  }

  // Places from the record kit's descriptors on the class itself; false when some field has none.
  bool FromDescriptors() {
    PyObject* dict = reinterpret_cast<PyTypeObject*>(cls_)->tp_dict;
    if (dict == nullptr) return false;
    std::vector<Place> places;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      PyObject* d = PyDict_GetItemWithError(dict, names_[i]);
      if (d == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
      }
      if (!Py_IS_TYPE(d, &PyGetSetDescr_Type)) return false;
      PyGetSetDef* def = reinterpret_cast<PyGetSetDescrObject*>(d)->d_getset;
      if (def->get != &internal::FieldAccess::Get) return false;
      auto* access = static_cast<internal::FieldAccess*>(def->closure);
      if (spec_ == nullptr) spec_ = access->spec;
      if (access->spec != spec_) return false;
      const internal::RecordField& f = spec_->fields[access->index];
      Place p;
      p.offset = f.offset;
      // A member that holds a Python object and reads it as stored (no peek): read in place.
      const bool in_place = f.ops->visit != nullptr && f.ops->peek == nullptr;
      if (!in_place) p.field = &f;
      p.plain_object = f.ops == &internal::FieldOpsOf<py::object>::kOps;
      places.push_back(p);
    }
    places_ = std::move(places);
    direct_ = true;
    in_order_ = true;
    for (std::size_t i = 0; i < places_.size(); ++i) {
      in_order_ = in_order_ && places_[i].field == nullptr && places_[i].offset == i * sizeof(PyObject*);
    }
    return true;
  }

  // For a class bound without the record kit: its struct must hold py::object members in field
  // order, which an instance built with a sentinel per field shows.
  void FromProbe() {
    spec_.reset();
    py::tuple sentinels(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) sentinels[i] = Steal(
        PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    py::object probe = py::reinterpret_borrow<py::object>(cls_)(*sentinels);
    direct_ = true;
    char* base = Base(probe);
    direct_ = base != nullptr;
    for (std::size_t i = 0; direct_ && i < names_.size(); ++i) {
      direct_ = reinterpret_cast<PyObject**>(base)[i] == sentinels[i].ptr();
    }
    places_.assign(names_.size(), Place{});
    for (std::size_t i = 0; i < places_.size(); ++i) {
      places_[i].offset = i * sizeof(PyObject*);
      places_[i].plain_object = true;
    }
    in_order_ = direct_;
  }

  PyObject* cls_;
  std::vector<PyObject*> names_;
  std::vector<Place> places_;
  std::shared_ptr<internal::RecordSpec> spec_;  // of a record class read through its descriptors
  bool direct_ = false;
  bool in_order_ = false;
};

// Borrowed reads of several fields of one record: straight from its struct when it is exactly of
// the view's class, else by attribute name (the values are kept alive by the reader).
class FieldReader {
 public:
  FieldReader(const RecordView& view, py::handle obj) : view_(view), obj_(obj), base_(view.Base(obj)) {}
  PyObject* operator[](std::size_t i) {
    if (base_ != nullptr && view_.places_[i].field == nullptr) return RecordView::Slot(base_, view_.places_[i]);
    py::object keep;
    PyObject* v = base_ != nullptr ? view_.BorrowAt(base_, obj_, i, keep) : view_.Borrow(obj_, i, keep);
    keep_.push_back(std::move(keep));
    return v;
  }

 private:
  const RecordView& view_;
  py::handle obj_;
  char* base_;
  std::vector<py::object> keep_;
};

}  // namespace qo::py
