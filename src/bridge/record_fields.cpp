#include "bridge/record_fields.hpp"

#include <cstring>
#include <limits>

namespace qo::py {

VectorField::VectorField(const VectorField& other) : object_(other.object_), size_(other.size_) {
  if (other.narrow_) {
    narrow_.reset(new float[size_]);
    std::memcpy(narrow_.get(), other.narrow_.get(), size_ * sizeof(float));
  } else if (other.wide_) {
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
    narrow_.reset(new float[size_]);
    for (std::uint32_t i = 0; i < size_; ++i) {
      narrow_[i] = static_cast<float>(PyFloat_AS_DOUBLE(PyList_GET_ITEM(value.ptr(), i)));
    }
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
