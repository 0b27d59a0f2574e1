// Python objects as keys of C++ hash maps: hash and equality as a dict applies them (hash(), then
// ==), for maps keyed by borrowed PyObject* that the caller keeps alive while the map lives:
//
//   std::unordered_map<PyObject*, int32_t, qo::py::ObjectHash, qo::py::ObjectEqual> index;
//
// An unhashable key or a failing comparison throws the pending Python error.
//
// ExactText gives a str key the package files in its own tables in place of a caller's subclass;
// TextKey does so for a key that may be text or not.
//
// ObjectNumbering numbers objects densely (0, 1, ...) in order of first sight, with a dict's key
// semantics (hash, then the same object or ==), in one flat open-addressing table: no allocation
// per key.
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qo::py {

struct ObjectHash {
  size_t operator()(PyObject* key) const {
    Py_hash_t h = PyObject_Hash(key);
    if (h == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
    return static_cast<size_t>(h);
  }
};

struct ObjectEqual {
  bool operator()(PyObject* a, PyObject* b) const {
    if (a == b) return true;
    int equal = PyObject_RichCompareBool(a, b, Py_EQ);
    if (equal < 0) throw pybind11::error_already_set();
    return equal == 1;
  }
};

// A str of the package's own with the text of `text` (a str of any subclass): `text` itself when it is
// an exact str, else a copy. A table keyed by it hashes and compares the key in C code alone, where
// a caller's subclass would run its __hash__ and __eq__ inside the table's lookups and writes (code
// that may reach the same table, or let another thread do so, while the slot looked up is held).
// Raises MemoryError when the copy cannot be made. REQUIRES: PyUnicode_Check(text).
inline pybind11::object ExactText(pybind11::handle text) {
  if (PyUnicode_CheckExact(text.ptr())) return pybind11::reinterpret_borrow<pybind11::object>(text);
  PyObject* copy = PyUnicode_FromObject(text.ptr());
  if (copy == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::object>(copy);
}

// The key a table of the package files a caller's id or name under: ExactText of a str of any
// subclass, any other object itself. Taken once where the id comes in, it makes a class's dicts
// (which ask a subclass's own __eq__ and __hash__) and its stepped tables (which match text) agree
// on which entry an id names; the caller's own object stays in the records that hold it.
inline pybind11::object TextKey(pybind11::handle key) {
  if (PyUnicode_Check(key.ptr())) return ExactText(key);
  return pybind11::reinterpret_borrow<pybind11::object>(key);
}

// REQUIRES: the caller keeps every numbered object alive while the numbering lives.
class ObjectNumbering {
 public:
  explicit ObjectNumbering(std::size_t expected = 0) {
    objects_.reserve(expected);
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity <<= 1;
    slots_.resize(capacity);
  }

  // The number of `obj`, given a new one when no equal object has one yet.
  std::uint32_t Of(PyObject* obj) {
    const Py_hash_t hash = PyObject_Hash(obj);
    if (hash == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
    std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    for (; slots_[i].key != nullptr; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.key == obj) return slot.number;
      if (slot.hash == hash && ObjectEqual()(slot.key, obj)) return slot.number;
    }
    const auto number = static_cast<std::uint32_t>(objects_.size());
    objects_.push_back(obj);
    if (objects_.size() * 2 > slots_.size()) {
      Grow();
      mask = slots_.size() - 1;
      i = static_cast<std::size_t>(hash) & mask;
      while (slots_[i].key != nullptr) i = (i + 1) & mask;
    }
    slots_[i] = {obj, hash, number};
    return number;
  }

  std::size_t size() const { return objects_.size(); }
  PyObject* object(std::uint32_t number) const { return objects_[number]; }

 private:
  struct Slot {
    PyObject* key = nullptr;
    Py_hash_t hash = 0;
    std::uint32_t number = 0;
  };

  void Grow() {
    std::vector<Slot> grown(slots_.size() * 2);
    const std::size_t mask = grown.size() - 1;
    for (const Slot& s : slots_) {
      if (s.key == nullptr) continue;
      std::size_t i = static_cast<std::size_t>(s.hash) & mask;
      while (grown[i].key != nullptr) i = (i + 1) & mask;
      grown[i] = s;
    }
    slots_ = std::move(grown);
  }

  std::vector<Slot> slots_;  // open addressing, linear probing, at most half full
  std::vector<PyObject*> objects_;
};

}  // namespace qo::py
