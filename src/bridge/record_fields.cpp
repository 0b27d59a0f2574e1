#include "bridge/record_fields.hpp"

#include <cstring>
#include <limits>
#include <vector>

#include "lib/vector/packed.hpp"

namespace qo::py {

namespace {

// Few classes (a handful of enumerations): a scan beats a hash.
std::vector<PyTypeObject*>& PermanentClasses() {
  static auto* classes = new std::vector<PyTypeObject*>();
  return *classes;
}

}  // namespace

void TreatInstancesAsPermanent(py::handle cls) {
  if (!PyType_Check(cls.ptr())) throw py::type_error("TreatInstancesAsPermanent takes a class");
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  auto& classes = PermanentClasses();
  for (PyTypeObject* t : classes) {
    if (t == type) return;
  }
  Py_INCREF(type);  // held for the process, as its instances are
  classes.push_back(type);
}

namespace internal {

bool IsPermanent(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  for (PyTypeObject* t : PermanentClasses()) {
    if (t == type) return true;
  }
  return false;
}

}  // namespace internal

namespace internal {

OwnedRefs::OwnedRefs(const OwnedRefs& other) : size_(other.size_) {
  if (size_ > 0) {
    items_.reset(new PyObject*[size_]);
    for (std::size_t i = 0; i < size_; ++i) items_[i] = Py_NewRef(other.items_[i]);
  }
}

OwnedRefs& OwnedRefs::operator=(const OwnedRefs& other) {
  if (this != &other) *this = OwnedRefs(other);
  return *this;
}

OwnedRefs& OwnedRefs::operator=(OwnedRefs&& other) noexcept {
  if (this != &other) {
    Release();
    items_ = std::move(other.items_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

PyObject** OwnedRefs::Reset(std::size_t n) {
  Release();
  items_.reset(new PyObject*[n]);
  size_ = n;
  return items_.get();
}

void OwnedRefs::Release() {
  for (std::size_t i = 0; i < size_; ++i) Py_DECREF(items_[i]);
  items_.reset();
  size_ = 0;
}

}  // namespace internal

void LazyList::Adopt(py::handle list) {
  const Py_ssize_t n = PyList_CheckExact(list.ptr()) ? PyList_GET_SIZE(list.ptr()) : 0;
  bool packable = n > 0;
  for (Py_ssize_t i = 0; packable && i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(list.ptr(), i);
    packable = !PyObject_IS_GC(item) || internal::IsPermanent(item);
  }
  if (!packable) {
    Set(list);
    return;
  }
  object_ = py::object();
  PyObject** items = items_.Reset(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) items[i] = Py_NewRef(PyList_GET_ITEM(list.ptr(), i));
}

py::object LazyList::MakeList() const {
  const std::size_t n = items_.size();
  py::object list = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) throw py::error_already_set();
  for (std::size_t i = 0; i < n; ++i) PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(items_[i]));
  return list;
}

py::object LazyList::Get() {
  if (!object_) {
    object_ = MakeList();
    items_.Release();
  }
  return object_;
}

void LazyDict::Adopt(py::handle dict) {
  PyObject* d = dict.ptr();
  const Py_ssize_t n = PyDict_CheckExact(d) ? PyDict_GET_SIZE(d) : 0;
  bool packable = n > 0;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (packable && PyDict_Next(d, &pos, &key, &value)) {
    packable = (!PyObject_IS_GC(key) || internal::IsPermanent(key)) &&
               (!PyObject_IS_GC(value) || internal::IsPermanent(value));
  }
  if (!packable) {
    Set(dict);
    return;
  }
  object_ = py::object();
  PyObject** items = items_.Reset(2 * static_cast<std::size_t>(n));
  pos = 0;
  std::size_t at = 0;
  while (PyDict_Next(d, &pos, &key, &value)) {
    items[at++] = Py_NewRef(key);
    items[at++] = Py_NewRef(value);
  }
}

py::object LazyDict::MakeDict() const {
  py::object dict = py::reinterpret_steal<py::object>(PyDict_New());
  if (!dict) throw py::error_already_set();
  for (std::size_t i = 0; i < items_.size(); i += 2) {
    if (PyDict_SetItem(dict.ptr(), items_[i], items_[i + 1]) < 0) throw py::error_already_set();
  }
  return dict;
}

py::object LazyDict::Get() {
  if (!object_) {
    object_ = MakeDict();
    items_.Release();
  }
  return object_;
}

VectorField::VectorField(const VectorField& other)
    : object_(other.object_), narrow_(other.narrow_), size_(other.size_) {
  if (other.wide_) {
    wide_.reset(new double[size_]);
    std::memcpy(wide_.get(), other.wide_.get(), size_ * sizeof(double));
  }
}

VectorField& VectorField::operator=(const VectorField& other) {
  if (this != &other) *this = VectorField(other);
  return *this;
}

void VectorField::Set(py::handle value) {
  py::object given = py::reinterpret_borrow<py::object>(value);
  const Py_ssize_t n = PyList_CheckExact(value.ptr()) ? PyList_GET_SIZE(value.ptr()) : 0;
  bool packable = n > 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<std::uint32_t>::max();
  bool narrow = true;
  for (Py_ssize_t i = 0; packable && i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(value.ptr(), i);
    if (!PyFloat_CheckExact(item)) {
      packable = false;
    } else if (narrow) {
      const double d = PyFloat_AS_DOUBLE(item);
      narrow = static_cast<double>(static_cast<float>(d)) == d;  // NaN stays wide, with its exact bits
    }
  }
  narrow_.reset();
  wide_.reset();
  size_ = 0;
  if (!packable) {
    object_ = std::move(given);
    return;
  }
  object_ = py::object();
  size_ = static_cast<std::uint32_t>(n);
  if (narrow) {
    std::shared_ptr<float[]> packed = qo::vector::NewPacked(size_);
    for (std::uint32_t i = 0; i < size_; ++i) {
      packed[i] = static_cast<float>(PyFloat_AS_DOUBLE(PyList_GET_ITEM(value.ptr(), i)));
    }
    narrow_ = std::move(packed);
  } else {
    wide_.reset(new double[size_]);
    for (std::uint32_t i = 0; i < size_; ++i) wide_[i] = PyFloat_AS_DOUBLE(PyList_GET_ITEM(value.ptr(), i));
  }
}

py::object VectorField::MakeList() const {
  py::object list = py::reinterpret_steal<py::object>(PyList_New(size_));
  if (!list) throw py::error_already_set();
  for (std::uint32_t i = 0; i < size_; ++i) {
    PyObject* f = PyFloat_FromDouble(narrow_ ? static_cast<double>(narrow_[i]) : wide_[i]);
    if (f == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(list.ptr(), i, f);
  }
  return list;
}

py::object VectorField::Get() {
  if (object_) return object_;
  if (size_ == 0) return py::none();
  object_ = MakeList();
  narrow_.reset();
  wide_.reset();
  size_ = 0;
  return object_;
}

py::object VectorField::Peek() const {
  if (object_) return object_;
  if (size_ == 0) return py::none();
  return MakeList();
}

}  // namespace qo::py
