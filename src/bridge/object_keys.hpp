// Python objects as keys of C++ hash maps: hash and equality as a dict applies them (hash(), then
// ==), for maps keyed by borrowed PyObject* that the caller keeps alive while the map lives:
//
//   std::unordered_map<PyObject*, int32_t, qo::py::ObjectHash, qo::py::ObjectEqual> index;
//
// An unhashable key or a failing comparison throws the pending Python error.
//
// ObjectNumbering numbers objects densely (0, 1, ...) in order of first sight, with a dict's key
// semantics (the same object is the same key; else hash, then ==), in flat open-addressing tables:
// no allocation per key, and an object seen before by identity is found without touching it.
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

// REQUIRES: the caller keeps every numbered object alive while the numbering lives.
class ObjectNumbering {
 public:
  explicit ObjectNumbering(std::size_t expected = 0) {
    objects_.reserve(expected);
    Rehash(Capacity(expected));
  }

  // The number of `obj`, given a new one when no equal object has one yet.
  std::uint32_t Of(PyObject* obj) {
    std::size_t i = SpreadPointer(obj) & mask_;
    while (by_identity_[i].key != nullptr) {
      if (by_identity_[i].key == obj) return by_identity_[i].number;
      i = (i + 1) & mask_;
    }
    const std::uint32_t number = ByValue(obj);
    if (number == objects_.size()) objects_.push_back(obj);
    // ByValue may have grown the tables (the identity slot found above is stale then).
    Remember(obj, number);
    return number;
  }

  std::size_t size() const { return objects_.size(); }
  PyObject* object(std::uint32_t number) const { return objects_[number]; }

 private:
  struct IdentitySlot {
    PyObject* key = nullptr;
    std::uint32_t number = 0;
  };
  struct ValueSlot {
    PyObject* key = nullptr;
    Py_hash_t hash = 0;
    std::uint32_t number = 0;
  };

  static std::size_t Capacity(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity <<= 1;
    return capacity;
  }
  static std::size_t SpreadPointer(PyObject* p) {
    auto v = reinterpret_cast<std::uintptr_t>(p) >> 4;
    return static_cast<std::size_t>(v * 0x9E3779B97F4A7C15ull >> 16);
  }

  // The number of the first equal object, or size() (not yet numbered).
  std::uint32_t ByValue(PyObject* obj) {
    const Py_hash_t hash = PyObject_Hash(obj);
    if (hash == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
    std::size_t i = static_cast<std::size_t>(hash) & mask_;
    while (by_value_[i].key != nullptr) {
      const ValueSlot& slot = by_value_[i];
      if (slot.hash == hash && ObjectEqual()(slot.key, obj)) return slot.number;
      i = (i + 1) & mask_;
    }
    const auto number = static_cast<std::uint32_t>(objects_.size());
    if ((values_ + 1) * 2 > by_value_.size()) {
      Rehash(by_value_.size() * 2);
      i = static_cast<std::size_t>(hash) & mask_;
      while (by_value_[i].key != nullptr) i = (i + 1) & mask_;
    }
    by_value_[i] = {obj, hash, number};
    ++values_;
    return number;
  }

  void Remember(PyObject* obj, std::uint32_t number) {
    if ((identities_ + 1) * 2 > by_identity_.size()) Rehash(by_identity_.size() * 2);
    std::size_t i = SpreadPointer(obj) & mask_;
    while (by_identity_[i].key != nullptr) i = (i + 1) & mask_;
    by_identity_[i] = {obj, number};
    ++identities_;
  }

  // Both tables to at least `capacity` slots (a power of two), each kept at most half full.
  void Rehash(std::size_t capacity) {
    while (capacity < 2 * (identities_ + 1) || capacity < 2 * (values_ + 1)) capacity <<= 1;
    std::vector<IdentitySlot> identity(capacity);
    std::vector<ValueSlot> value(capacity);
    const std::size_t mask = capacity - 1;
    for (const IdentitySlot& s : by_identity_) {
      if (s.key == nullptr) continue;
      std::size_t i = SpreadPointer(s.key) & mask;
      while (identity[i].key != nullptr) i = (i + 1) & mask;
      identity[i] = s;
    }
    for (const ValueSlot& s : by_value_) {
      if (s.key == nullptr) continue;
      std::size_t i = static_cast<std::size_t>(s.hash) & mask;
      while (value[i].key != nullptr) i = (i + 1) & mask;
      value[i] = s;
    }
    by_identity_ = std::move(identity);
    by_value_ = std::move(value);
    mask_ = mask;
  }

  std::vector<IdentitySlot> by_identity_;
  std::vector<ValueSlot> by_value_;
  std::size_t mask_ = 0;
  std::size_t identities_ = 0;
  std::size_t values_ = 0;
  std::vector<PyObject*> objects_;
};

}  // namespace qo::py
