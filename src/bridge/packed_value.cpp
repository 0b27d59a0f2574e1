// PackedValue: plain containers kept as C++ data (packed_value.hpp).
#include "bridge/packed_value.hpp"

#include "bridge/record_fields.hpp"
#include "bridge/values.hpp"

namespace qo::py {
namespace {

constexpr const char* kCapsuleName = "quarlo.packed_value";
// An op is one 32-bit word whose two low bits hold the kind, so 30 bits are left for the count:
// 1073741823 is the largest that survives the shift by 2.
constexpr std::uint32_t kMaxCount = (1u << 30) - 1;

bool IgnoredLeaf(PyObject* obj) { return !PyObject_IS_GC(obj) || internal::IsPermanent(obj); }

void DeleteHeld(PyObject* capsule) {
  delete static_cast<PackedValue::Held*>(PyCapsule_GetPointer(capsule, kCapsuleName));
}

}  // namespace

std::shared_ptr<const PackedValue> PackedValue::Pack(py::handle value) {
  PyObject* v = value.ptr();
  if (!PyDict_CheckExact(v) && !PyList_CheckExact(v)) return nullptr;
  auto packed = std::make_shared<PackedValue>();
  // When a part fails to pack, the half-built value is destroyed on return, and its destructor
  // drops the references already taken.
  if (!packed->PackInto(v, 1)) return nullptr;
  return packed;
}

PackedValue::~PackedValue() {
  for (PyObject* ref : refs_) Py_DECREF(ref);
}

// No Python code runs here (exact containers, type flags): the containers cannot change meanwhile.
bool PackedValue::PackInto(PyObject* value, int depth) {
  // Leaves are tested before the depth, so a leaf inside the 64th nested container still packs
  // while a container there does not. The outermost container is depth 1.
  if (IgnoredLeaf(value)) {
    ops_.push_back(kLeaf);
    refs_.push_back(Py_NewRef(value));
    return true;
  }
  if (depth > kMaxDepth) return false;
  if (PyDict_CheckExact(value)) {
    const Py_ssize_t n = PyDict_GET_SIZE(value);
    if (n > static_cast<Py_ssize_t>(kMaxCount)) return false;
    // The entry count goes in ahead of the entries, which is how readers know where a node ends.
    // {"a": 1, "b": [2, 3]} gives ops 9, 0, 10, 0, 0 (9 is 1 | 2 << 2, 10 is 2 | 2 << 2) and refs
    // "a", 1, "b", 2, 3.
    ops_.push_back(kDict | static_cast<std::uint32_t>(n) << 2);
    Py_ssize_t pos = 0;
    PyObject *key, *item;
    while (PyDict_Next(value, &pos, &key, &item)) {
      if (!IgnoredLeaf(key)) return false;
      // A key has no op of its own, only a reference placed just before those of its item. Skip,
      // Member and MakeAt all rely on this order.
      refs_.push_back(Py_NewRef(key));
      if (!PackInto(item, depth + 1)) return false;
    }
    return true;
  }
  if (PyList_CheckExact(value)) {
    const Py_ssize_t n = PyList_GET_SIZE(value);
    if (n > static_cast<Py_ssize_t>(kMaxCount)) return false;
    ops_.push_back(kList | static_cast<std::uint32_t>(n) << 2);
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (!PackInto(PyList_GET_ITEM(value, i), depth + 1)) return false;
    }
    return true;
  }
  return false;
}

// Moves both cursors past one whole node, nested ones included. In the example in PackInto,
// skipping the list from op 2, ref 3 ends at op 5, ref 5.
void PackedValue::Skip(std::uint32_t& op, std::uint32_t& ref) const {
  const std::uint32_t code = ops_[op++];
  if (Kind(code) == kLeaf) {
    ++ref;
    return;
  }
  for (std::uint32_t i = 0; i < Count(code); ++i) {
    if (Kind(code) == kDict) ++ref;  // the key
    Skip(op, ref);
  }
}

std::optional<PackedValue::At> PackedValue::Member(At at, const char* key) const {
  const std::uint32_t code = ops_[at.op];
  if (Kind(code) != kDict) return std::nullopt;
  std::uint32_t op = at.op + 1, ref = at.ref;
  for (std::uint32_t i = 0; i < Count(code); ++i) {
    PyObject* k = refs_[ref++];
    // ref has already passed the key here, so the returned node starts at the item: "b" in that
    // example is found at op 2, ref 3.
    if (PyUnicode_CheckExact(k) && PyUnicode_CompareWithASCIIString(k, key) == 0) return At{op, ref};
    Skip(op, ref);
  }
  return std::nullopt;
}

bool PackedValue::Truthy(At at) const {
  const std::uint32_t code = ops_[at.op];
  if (Kind(code) != kLeaf) return Count(code) > 0;
  const int truth = PyObject_IsTrue(refs_[at.ref]);
  if (truth < 0) throw py::error_already_set();
  return truth == 1;
}

py::object PackedValue::MakeAt(std::uint32_t& op, std::uint32_t& ref) const {
  const std::uint32_t code = ops_[op++];
  const std::uint32_t n = Count(code);
  if (Kind(code) == kLeaf) return py::reinterpret_borrow<py::object>(refs_[ref++]);
  if (Kind(code) == kList) {
    py::object list = Steal(PyList_New(static_cast<Py_ssize_t>(n)));
    for (std::uint32_t i = 0; i < n; ++i) {
      // PyList_SET_ITEM takes over the reference, hence release().
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), MakeAt(op, ref).release().ptr());
    }
    return list;
  }
  py::object dict = Steal(PyDict_New());
  for (std::uint32_t i = 0; i < n; ++i) {
    PyObject* key = refs_[ref++];
    py::object item = MakeAt(op, ref);
    if (PyDict_SetItem(dict.ptr(), key, item.ptr()) < 0) throw py::error_already_set();
  }
  return dict;
}

py::object PackedValue::Make(At at) const {
  std::uint32_t op = at.op, ref = at.ref;
  return MakeAt(op, ref);
}

py::object PackedValue::Capsule(std::shared_ptr<const PackedValue> value, At at) {
  auto* held = new Held{std::move(value), at};
  PyObject* capsule = PyCapsule_New(held, kCapsuleName, DeleteHeld);
  if (capsule == nullptr) {
    // A capsule that was never made runs no destructor, so held is freed here.
    delete held;
    throw py::error_already_set();
  }
  return Steal(capsule);
}

const PackedValue::Held* PackedValue::FromCapsule(PyObject* capsule) {
  // The name is checked first because PyCapsule_GetPointer sets a Python error on a mismatch. The
  // result is borrowed from the capsule.
  if (!PyCapsule_CheckExact(capsule) || !PyCapsule_IsValid(capsule, kCapsuleName)) return nullptr;
  return static_cast<const Held*>(PyCapsule_GetPointer(capsule, kCapsuleName));
}

}  // namespace qo::py
