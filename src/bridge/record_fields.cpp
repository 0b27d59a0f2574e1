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

LazyList::LazyList(const LazyList& other) : object_(other.object_), size_(other.size_) {
  if (size_ > 0) {
    items_.reset(new PyObject*[size_]);
    for (std::uint32_t i = 0; i < size_; ++i) items_[i] = Py_NewRef(other.items_[i]);
  }
}

LazyList& LazyList::operator=(const LazyList& other) {
  if (this != &other) *this = LazyList(other);
  return *this;
}

LazyList& LazyList::operator=(LazyList&& other) noexcept {
  if (this != &other) {
    Release();
    object_ = std::move(other.object_);
    items_ = std::move(other.items_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

void LazyList::Release() {
  for (std::uint32_t i = 0; i < size_; ++i) Py_DECREF(items_[i]);
  items_.reset();
  size_ = 0;
}

void LazyList::Adopt(py::handle list) {
  const Py_ssize_t n = PyList_CheckExact(list.ptr()) ? PyList_GET_SIZE(list.ptr()) : 0;
  bool packable = n > 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<std::uint32_t>::max();
  for (Py_ssize_t i = 0; packable && i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(list.ptr(), i);
    packable = !PyObject_IS_GC(item) || internal::IsPermanent(item);
  }
  if (!packable) {
    Set(list);
    return;
  }
  Release();
  object_ = py::object();
  items_.reset(new PyObject*[static_cast<std::size_t>(n)]);
  for (Py_ssize_t i = 0; i < n; ++i) items_[i] = Py_NewRef(PyList_GET_ITEM(list.ptr(), i));
  size_ = static_cast<std::uint32_t>(n);
}

py::object LazyList::MakeList() const {
  py::object list = py::reinterpret_steal<py::object>(PyList_New(size_));
  if (!list) throw py::error_already_set();
  for (std::uint32_t i = 0; i < size_; ++i) PyList_SET_ITEM(list.ptr(), i, Py_NewRef(items_[i]));
  return list;
}

py::object LazyList::Get() {
  if (!object_) {
    object_ = MakeList();
    Release();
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
