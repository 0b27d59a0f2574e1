#include "bridge/record_fields.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "lib/base/small_table.hpp"
#include "lib/vector/packed.hpp"

namespace qo::py {

namespace {

// Every enumeration of the package is listed (some hundreds of classes): a table by address, so that
// the answer for an object of any other class costs a probe or two, not a scan.
struct PermanentSlot {
  PyTypeObject* type = nullptr;
  bool Empty() const { return type == nullptr; }
};
SmallTable<PermanentSlot, Growth::kAtOnce>& PermanentClasses() {
  static auto* classes = new SmallTable<PermanentSlot, Growth::kAtOnce>(512);
  return *classes;
}

}  // namespace

void TreatInstancesAsPermanent(py::handle cls) {
  if (!PyType_Check(cls.ptr())) throw py::type_error("TreatInstancesAsPermanent takes a class");
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  auto& classes = PermanentClasses();
  PermanentSlot& slot = classes.Find(HashAddress(type), [type](const PermanentSlot& s) { return s.type == type; });
  if (!slot.Empty()) return;
  Py_INCREF(type);  // held for the process, as its instances are
  classes.Fill(slot, PermanentSlot{type}, [](const PermanentSlot& s) { return HashAddress(s.type); });
}

namespace internal {

bool IsPermanent(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  // A class once listed stays listed (and alive) for the process.
  return !PermanentClasses()
              .Find(HashAddress(type), [type](const PermanentSlot& s) { return s.type == type; })
              .Empty();
}

}  // namespace internal

namespace internal {

LazyWord::LazyWord(const LazyWord& other) {
  if (PyObject* object = other.object()) {
    word_ = reinterpret_cast<std::uintptr_t>(Py_NewRef(object));
    return;
  }
  const std::size_t n = other.size();
  if (n > 0) {
    PyObject** items = ResetItems(n);
    for (std::size_t i = 0; i < n; ++i) items[i] = Py_XNewRef(other[i]);
  }
}

LazyWord& LazyWord::operator=(const LazyWord& other) {
  if (this != &other) *this = LazyWord(other);
  return *this;
}

LazyWord& LazyWord::operator=(LazyWord&& other) noexcept {
  if (this != &other) Drop(std::exchange(word_, std::exchange(other.word_, 0)));
  return *this;
}

void LazyWord::SetObject(py::handle value) {
  Drop(std::exchange(word_, reinterpret_cast<std::uintptr_t>(Py_XNewRef(value.ptr()))));
}

py::object LazyWord::TakeObject() {
  if ((word_ & kItems) != 0) return py::object();
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(std::exchange(word_, 0)));
}

PyObject** LazyWord::ResetItems(std::size_t n) {
  Release();
  auto* items = new PyObject*[n + 1];
  items[0] = reinterpret_cast<PyObject*>(static_cast<std::uintptr_t>(n));
  std::fill(items + 1, items + n + 1, nullptr);
  word_ = reinterpret_cast<std::uintptr_t>(items) | kItems;
  return items + 1;
}

void LazyWord::DropItems(PyObject** items) {
  std::unique_ptr<PyObject*[]> owned(items);
  const auto n = reinterpret_cast<std::uintptr_t>(items[0]);
  for (std::size_t i = 1; i <= n; ++i) Py_XDECREF(items[i]);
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
  // Filled apart and then taken: what the field held (the list itself, say) is released last.
  internal::LazyWord packed;
  PyObject** items = packed.ResetItems(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) items[i] = Py_NewRef(PyList_GET_ITEM(list.ptr(), i));
  held_ = std::move(packed);
}

py::object LazyList::MakeList() const {
  for (;;) {
    const std::size_t n = held_.size();
    py::object list = Steal(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list) throw py::error_already_set();
    // The list's allocation may run a collection, and a finaliser that reads or sets this field: the
    // field is read again after it (filling the list runs no code).
    if (PyObject* made = held()) return py::reinterpret_borrow<py::object>(made);
    if (held_.size() != n) continue;
    for (std::size_t i = 0; i < n; ++i) PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(held_[i]));
    return list;
  }
}

py::object LazyList::Get() {
  if (held() == nullptr) {
    py::object made = MakeList();
    if (held() == nullptr) held_.SetObject(made);
  }
  return py::reinterpret_borrow<py::object>(held());
}

namespace {

// Stands in a LazyDict's items for a nested dict: the key, this marker, the number of the nested
// dict's entries, then its keys and values, packed the same way. The marker is never handed out
// (only the dict made again holds what it stood for), so no value a caller stored can be it.
PyObject* NestedDictMarker() {
  static PyObject* marker = PyCapsule_New(reinterpret_cast<void*>(&NestedDictMarker), "quarlo.nested_dict", nullptr);
  return marker;
}

// How deep dicts nest in a packed one: metadata, its "retrieval" entry and that one's "legs" take
// three levels; deeper structures stay dicts.
constexpr int kMaxPackedDepth = 4;

bool Ignored(PyObject* obj) { return !PyObject_IS_GC(obj) || internal::IsPermanent(obj); }

// A nested value that packs as a dict: an exact dict that only its holder refers to, so that
// making it again on first read changes nothing anyone can see.
bool PacksAsDict(PyObject* value) { return PyDict_CheckExact(value) && Py_REFCNT(value) == 1; }

// The slots the entries of `dict` take packed, or -1 when some key or value is neither ignored by
// the collector nor a dict that packs.
Py_ssize_t PackedSlots(PyObject* dict, int depth) {
  Py_ssize_t slots = 0;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!Ignored(key)) return -1;
    if (Ignored(value)) {
      slots += 2;
      continue;
    }
    if (depth >= kMaxPackedDepth || !PacksAsDict(value)) return -1;
    if (NestedDictMarker() == nullptr) {  // out of memory: kept as the dict it is
      PyErr_Clear();
      return -1;
    }
    const Py_ssize_t inner = PackedSlots(value, depth + 1);
    if (inner < 0) return -1;
    slots += 3 + inner;
  }
  return slots;
}

// Fills `out` with new references to the packed entries of `dict` (as PackedSlots counted them);
// false, with the Python error set, when a count cannot be made. Slots not reached stay null.
bool FillPacked(PyObject* dict, PyObject**& out) {
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    *out++ = Py_NewRef(key);
    if (Ignored(value)) {
      *out++ = Py_NewRef(value);
      continue;
    }
    *out++ = Py_NewRef(NestedDictMarker());
    PyObject* count = PyLong_FromSsize_t(PyDict_GET_SIZE(value));
    if (count == nullptr) return false;
    *out++ = count;
    if (!FillPacked(value, out)) return false;
  }
  return true;
}

// The dict of the next `entries` packed entries from items[at] on (all that are left when
// `entries` is negative), moving `at` past them.
py::object UnpackDict(const internal::LazyWord& items, std::size_t& at, Py_ssize_t entries) {
  py::object dict = Steal(PyDict_New());
  if (!dict) throw py::error_already_set();
  for (Py_ssize_t i = 0; entries < 0 ? at < items.size() : i < entries; ++i) {
    PyObject* key = items[at++];
    PyObject* value = items[at++];
    if (value == NestedDictMarker()) {
      const Py_ssize_t inner = PyLong_AsSsize_t(items[at++]);
      py::object nested = UnpackDict(items, at, inner);
      if (PyDict_SetItem(dict.ptr(), key, nested.ptr()) < 0) throw py::error_already_set();
    } else if (PyDict_SetItem(dict.ptr(), key, value) < 0) {
      throw py::error_already_set();
    }
  }
  return dict;
}

}  // namespace

void LazyDict::Adopt(py::handle dict) {
  PyObject* d = dict.ptr();
  const Py_ssize_t slots = PyDict_CheckExact(d) && PyDict_GET_SIZE(d) > 0 ? PackedSlots(d, 1) : -1;
  if (slots < 0) {
    Set(dict);
    return;
  }
  // Filled apart and then taken: what the field held (the dict itself, say) is released last.
  internal::LazyWord packed;
  PyObject** out = packed.ResetItems(static_cast<std::size_t>(slots));
  if (!FillPacked(d, out)) throw py::error_already_set();
  held_ = std::move(packed);
}

void LazyDict::AdoptItems(std::span<PyObject* const> items) {
  const bool packs = std::all_of(items.begin(), items.end(), [](PyObject* o) { return Ignored(o); });
  if (!packs || items.empty()) {
    py::object dict = Steal(PyDict_New());
    if (!dict) throw py::error_already_set();
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      if (PyDict_SetItem(dict.ptr(), items[i], items[i + 1]) < 0) throw py::error_already_set();
    }
    Set(dict);
    return;
  }
  internal::LazyWord packed;  // filled apart and then taken, what the field held released last
  PyObject** out = packed.ResetItems(items.size() - items.size() % 2);
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    *out++ = Py_NewRef(items[i]);
    *out++ = Py_NewRef(items[i + 1]);
  }
  held_ = std::move(packed);
}

py::object LazyDict::MakeDict() const {
  // The dicts' allocations may run a collection, and a finaliser that reads or sets this field and
  // so releases its items: the walk reads references of its own.
  const internal::LazyWord items(held_);
  std::size_t at = 0;
  return UnpackDict(items, at, -1);
}

py::object LazyDict::Get() {
  if (held() == nullptr) {
    py::object made = MakeDict();
    // A finaliser run meanwhile may have read the field (making the same dict) or set it: that stands.
    if (held() == nullptr) held_.SetObject(made);
  }
  return py::reinterpret_borrow<py::object>(held());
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

void VectorField::SetValues(std::span<const double> values) {
  if (values.empty() || values.size() > std::numeric_limits<std::uint32_t>::max()) {
    // Nothing to pack (or more than the packed form counts): the field keeps the list itself.
    py::list list(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      PyObject* f = PyFloat_FromDouble(values[i]);
      if (f == nullptr) throw py::error_already_set();
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), f);
    }
    Set(list);
    return;
  }
  bool narrow = true;
  for (std::size_t i = 0; narrow && i < values.size(); ++i) {
    narrow = static_cast<double>(static_cast<float>(values[i])) == values[i];  // NaN stays wide, as in Set
  }
  object_ = py::object();
  narrow_.reset();
  wide_.reset();
  size_ = static_cast<std::uint32_t>(values.size());
  if (narrow) {
    std::shared_ptr<float[]> packed = qo::vector::NewPacked(size_);
    for (std::uint32_t i = 0; i < size_; ++i) packed[i] = static_cast<float>(values[i]);
    narrow_ = std::move(packed);
  } else {
    wide_.reset(new double[size_]);
    std::memcpy(wide_.get(), values.data(), size_ * sizeof(double));
  }
}

py::object VectorField::MakeList() const {
  std::uint32_t n;
  py::object list;
  // The list's allocation may run a collection, and a finaliser that reads or sets this field: the
  // field is read again after it (making floats runs no code).
  do {
    n = size_;
    list = Steal(PyList_New(n));
    if (!list) throw py::error_already_set();
    if (object_) return object_;
  } while (n != size_);
  if (n == 0) return py::none();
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
