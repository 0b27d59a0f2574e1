// Where a method of an object is defined, read as attribute look-up finds it, and whether it is
// still what the package put there.
#include "bridge/overrides.hpp"

#include <pybind11/detail/internals.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bridge/instance_dict.hpp"
#include "bridge/values.hpp"
#include "lib/base/small_table.hpp"

namespace qo::py {
// A named namespace rather than an anonymous one: bridge files are compiled together in unity builds.
namespace overrides_internal {

// ---- what the package put in its classes ------------------------------------------------------

// The class's own namespace, borrowed (the class keeps it). Static built-in types keep theirs apart
// from tp_dict since 3.12.
PyObject* OwnDict(PyTypeObject* type) {
  if (type->tp_dict != nullptr) return type->tp_dict;
#if PY_VERSION_HEX >= 0x030C0000
  PyObject* dict = PyType_GetDict(type);
  Py_XDECREF(dict);
  return dict;
#else
  return nullptr;
#endif
}

// Class -> a copy of its namespace as the package made it. Classes and copies are kept for the
// process (a strong reference each), so no freed class's address is ever mistaken for one of them.
std::unordered_map<PyTypeObject*, PyObject*>& Remembered() {
  static auto* remembered = new std::unordered_map<PyTypeObject*, PyObject*>();
  return *remembered;
}

// The copy of type's namespace as the package made it (borrowed), or null for a class the package
// did not make.
PyObject* RememberedDict(PyTypeObject* type) {
  const auto& remembered = Remembered();
  if (remembered.empty()) return nullptr;
  auto it = remembered.find(type);
  return it == remembered.end() ? nullptr : it->second;
}

// Whether `type` is one of the package's classes, by the module that made it.
bool PackageClass(PyTypeObject* type) {
  if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0) return false;
  PyObject* dict = OwnDict(type);
  PyObject* module = dict != nullptr ? PyDict_GetItemWithError(dict, Name("__module__")) : nullptr;
  if (module == nullptr || !PyUnicode_Check(module)) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_Tailmatch(module, Name("quarlo"), 0, PY_SSIZE_T_MAX, -1) == 1 &&
         (PyUnicode_GET_LENGTH(module) == 6 || PyUnicode_ReadChar(module, 6) == '.');
}

void Keep(PyTypeObject* type);

void Remember(PyTypeObject* type) {
  if (PackageClass(type)) Keep(type);
}

void Keep(PyTypeObject* type) {
  auto& remembered = Remembered();
  if (remembered.find(type) != remembered.end()) return;
  PyObject* dict = OwnDict(type);
  if (dict == nullptr) return;
  PyObject* copy = PyDict_Copy(dict);
  if (copy == nullptr) throw pybind11::error_already_set();
  Py_INCREF(type);
  remembered.emplace(type, copy);
  // A class kept as an attribute of the class (a nested class) is one of the package's too.
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(copy, &pos, &key, &value)) {
    if (PyType_Check(value)) Remember(reinterpret_cast<PyTypeObject*>(value));
  }
}

void RememberModule(PyObject* module) {
  PyObject* dict = PyModule_GetDict(module);  // borrowed
  if (dict == nullptr) return;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (PyType_Check(value)) Remember(reinterpret_cast<PyTypeObject*>(value));
  }
}

// The classes pybind11 bound since the last call (those that no module exports included). Each
// registered class is looked at once: pybind11's registry is unordered, so each call walks it, but a
// class met before costs one set look-up rather than a read of its namespace (the registry holds a
// thousand classes, and the walk runs at the end of every import that bound one).
void RememberBoundClasses() {
  static std::size_t count = 0;
  static auto* seen = new std::unordered_set<const pybind11::detail::type_info*>();
  const auto& registered = pybind11::detail::get_internals().registered_types_cpp;
  if (registered.size() == count) return;
  for (const auto& entry : registered) {
    if (seen->count(entry.second) != 0) continue;
    Remember(entry.second->type);
    seen->insert(entry.second);
  }
  count = registered.size();
}

std::vector<PyObject*>& PendingModules() {
  static auto* pending = new std::vector<PyObject*>();
  return *pending;
}

// Entries Python itself keeps in a class's namespace as it is used, not by assignment: the empty
// annotations made when they are first read, copyreg's slot names, typing's cached protocol
// members. Their keys are Python's own str objects, not always the interned ones.
bool KeptOnUse(PyObject* name) {
  if (!PyUnicode_CheckExact(name)) return false;
  for (const char* kept : {"__annotations__", "__slotnames__", "__protocol_attrs__", "__non_callable_proto_members__",
                           "__callable_proto_members_only__"}) {
    if (PyUnicode_CompareWithASCIIString(name, kept) == 0) return true;
  }
  return false;
}

// Appends to `out` (when given) the names whose entry in `now` is not the one in `own` (an entry
// Python keeps on use aside); whether there are none.
bool SameNamespace(PyObject* now, PyObject* own, PyObject* out) {
  bool same = true;
  auto differs = [&](PyObject* key) {
    same = false;
    if (out != nullptr && PyList_Append(out, key) < 0) throw pybind11::error_already_set();
    return out == nullptr;  // stop at the first difference when nobody asks which
  };
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  Py_ssize_t matched = 0;
  while (PyDict_Next(now, &pos, &key, &value)) {
    pybind11::object name = pybind11::reinterpret_borrow<pybind11::object>(key);  // a str subclass's __hash__ may change the dict
    PyObject* was = PyDict_GetItemWithError(own, key);
    if (was == nullptr && PyErr_Occurred()) throw pybind11::error_already_set();
    if (was == value) {
      ++matched;
    } else if (!KeptOnUse(key) && differs(key)) {
      return false;
    }
  }
  if (matched == PyDict_GET_SIZE(own)) return same;
  // Names the class held and no longer holds as it did (those replaced are listed already).
  pos = 0;
  while (PyDict_Next(own, &pos, &key, &value)) {
    pybind11::object name = pybind11::reinterpret_borrow<pybind11::object>(key);
    const int holds = PyDict_Contains(now, key);
    if (holds < 0) throw pybind11::error_already_set();
    if (holds == 1 || KeptOnUse(key)) continue;
    if (differs(key)) return false;
  }
  return same;
}

// What attribute look-up on `type` found for `name` when the package made its classes: the first
// class of its MRO whose namespace (as the package made it, for the package's classes; as it is,
// for any other) holds the name. Borrowed; null when none does.
PyObject* OwnLookup(PyTypeObject* type, PyObject* name) {
  PyObject* mro = type->tp_mro;
  if (mro == nullptr) return nullptr;
  for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(mro); i < n; ++i) {
    auto* cls = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    PyObject* dict = RememberedDict(cls);
    if (dict == nullptr) dict = OwnDict(cls);
    if (dict == nullptr) continue;
    PyObject* found = PyDict_GetItemWithError(dict, name);
    if (found != nullptr) return found;
    if (PyErr_Occurred()) throw pybind11::error_already_set();
  }
  return nullptr;
}

// Whether `value`, found for `name` in the namespace of `type`, is what the package put there (any
// value is, for a class the package did not make).
bool OwnEntry(PyTypeObject* type, PyObject* name, PyObject* value) {
  PyObject* own = RememberedDict(type);
  if (own == nullptr) return true;
  PyObject* was = PyDict_GetItemWithError(own, name);
  if (was == nullptr && PyErr_Occurred()) throw pybind11::error_already_set();
  return was == value;
}

// ---- where a name is defined --------------------------------------------------------------------

// Whether `dict` (a dict, or null) holds `name`. A failing comparison of a key propagates.
bool DictHolds(PyObject* dict, PyObject* name) {
  if (dict == nullptr) return false;
  const int found = PyDict_Contains(dict, name);
  if (found < 0) throw pybind11::error_already_set();
  return found == 1;
}

// The instance's own __dict__, or null when it has none (a new reference when there is one).
pybind11::object InstanceDict(pybind11::handle obj) {
  if (!HasInstanceDict(Py_TYPE(obj.ptr()))) return {};
  PyObject* dict = PyObject_GenericGetDict(obj.ptr(), nullptr);
  if (dict == nullptr) {
    // A type whose instances carry no dict after all: nothing defined there.
    if (PyErr_ExceptionMatches(PyExc_AttributeError) || PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      return {};
    }
    throw pybind11::error_already_set();
  }
  return pybind11::reinterpret_steal<pybind11::object>(dict);
}

// The first class of type's MRO whose namespace holds `name`, and what it holds; nulls when none.
struct Definer {
  PyTypeObject* type = nullptr;  // borrowed from the MRO
  PyObject* value = nullptr;     // borrowed from its namespace
};

Definer DefinerOf(PyTypeObject* type, PyObject* name) {
  PyObject* mro = type->tp_mro;
  if (mro == nullptr) return {};
  for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(mro); i < n; ++i) {
    auto* cls = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    PyObject* dict = OwnDict(cls);
    if (dict == nullptr) continue;
    PyObject* found = PyDict_GetItemWithError(dict, name);
    if (found != nullptr) return {cls, found};
    if (PyErr_Occurred()) throw pybind11::error_already_set();
  }
  return {};
}

// ---- the answers, per class -------------------------------------------------------------------

bool ClassKeeps(PyTypeObject* type, PyTypeObject* base, std::initializer_list<const char*> interface) {
  for (const char* method : interface) {
    PyObject* name = Name(method);
    if (_PyType_Lookup(type, name) != OwnLookup(base, name)) return false;
  }
  return true;
}

bool ClassFits(PyTypeObject* type, const char* optional, std::initializer_list<const char*> interface) {
  const Definer shortcut = DefinerOf(type, Name(optional));
  if (shortcut.type == nullptr) return false;
  // The package's own optional operation stands only for the package's own methods; one patched in
  // by the user is the user's code, which stands for whatever its class holds beside it.
  const bool own_shortcut = OwnEntry(shortcut.type, Name(optional), shortcut.value);
  for (const char* method : interface) {
    PyObject* name = Name(method);
    const Definer d = DefinerOf(type, name);
    if (d.type == nullptr) continue;
    if (d.type != shortcut.type && PyType_IsSubtype(shortcut.type, d.type) == 0) return false;
    if (own_shortcut && !OwnEntry(d.type, name, d.value)) return false;
  }
  return true;
}

bool ClassHoldsOwn(PyTypeObject* type) {
  PyObject* mro = type->tp_mro;
  if (mro == nullptr) return true;
  for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(mro); i < n; ++i) {
    auto* cls = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    PyObject* own = RememberedDict(cls);
    if (own == nullptr) continue;
    PyObject* now = OwnDict(cls);
    if (now == nullptr || !SameNamespace(now, own, nullptr)) return false;
  }
  return true;
}

// The class's version tag, given one when it has none: CPython clears it whenever the namespace of
// the class or of a base changes, and never gives two states of a class (or two classes) one tag.
// 0 when the class cannot have one (it then gets no cached answer).
unsigned VersionTag(PyTypeObject* type) {
  if (type->tp_version_tag == 0) {
#if PY_VERSION_HEX >= 0x030C0000
    PyUnstable_Type_AssignVersionTag(type);
#else
    _PyType_Lookup(type, Name("__init__"));  // a look-up through the method cache assigns one
#endif
  }
  return type->tp_version_tag;
}

// Answers per (class, what was asked), in a direct-mapped table: a slot holds the latest answer
// whose question lands there, valid while the class keeps the tag it had.
enum class Question : unsigned char { kKeeps, kFits };
constexpr std::size_t kMostNames = 12;  // longer lists are answered afresh every time
constexpr std::size_t kSlots = 1024;

struct Answer {
  PyTypeObject* type = nullptr;
  const void* about = nullptr;  // the base class, or the optional operation's literal
  unsigned tag = 0;
  Question question = Question::kKeeps;
  unsigned char count = 0;
  bool holds = false;
  const char* names[kMostNames] = {};
};

Answer* Answers() {
  static auto* answers = new Answer[kSlots];
  return answers;
}

struct Asked {
  PyTypeObject* type;
  const void* about;
  Question question;
  std::initializer_list<const char*> names;

  uint64_t Hash() const {
    uint64_t h = HashCombine(HashAddress(type), HashAddress(about) + static_cast<uint64_t>(question));
    for (const char* n : names) h = HashCombine(h, reinterpret_cast<std::uintptr_t>(n));
    return HashMix(h);
  }
  bool Is(const Answer& a) const {
    if (a.type != type || a.about != about || a.question != question || a.count != names.size()) return false;
    std::size_t i = 0;
    for (const char* n : names) {
      if (a.names[i++] != n) return false;
    }
    return true;
  }
};

template <class Compute>
bool Answered(const Asked& asked, Compute compute) {
  if (asked.names.size() > kMostNames) return compute();
  Answer& slot = Answers()[asked.Hash() >> (64 - 10)];
  static_assert(kSlots == 1u << 10);
  const unsigned tag = asked.type->tp_version_tag;
  if (tag != 0 && slot.tag == tag && asked.Is(slot)) return slot.holds;
  const bool holds = compute();
  const unsigned now = VersionTag(asked.type);
  slot.type = asked.type;
  slot.about = asked.about;
  slot.question = asked.question;
  slot.count = static_cast<unsigned char>(asked.names.size());
  std::size_t i = 0;
  for (const char* n : asked.names) slot.names[i++] = n;
  slot.holds = holds;
  slot.tag = now;  // 0 (no tag to key it by): never read back
  return holds;
}

// Whether a class holds its own namespace, as last found, with the tag the class had then: the one
// question hot paths ask of an exact built-in class, answered by a load and two compares.
struct Pristine {
  PyTypeObject* type = nullptr;
  unsigned tag = 0;
  bool holds = false;
};
constexpr std::size_t kPristineSlots = 1024;
constexpr std::size_t kPristineProbes = 8;

// The slot of `type`: its own, or the first free one, within a short run from its home slot (so
// that classes asked about in turn on one path never keep evicting each other); the home slot when
// the run is full.
Pristine& PristineSlot(PyTypeObject* type) {
  static auto* slots = new Pristine[kPristineSlots];
  static_assert(kPristineSlots == 1u << 10);
  const std::size_t home = HashAddress(type) >> (64 - 10);
  for (std::size_t i = 0; i < kPristineProbes; ++i) {
    Pristine& slot = slots[(home + i) & (kPristineSlots - 1)];
    if (slot.type == type || slot.type == nullptr) return slot;
  }
  return slots[home];
}

}  // namespace overrides_internal

using namespace overrides_internal;

bool OptionalOperationFits(pybind11::handle obj, const char* optional, std::initializer_list<const char*> interface) {
  PyTypeObject* type = Py_TYPE(obj.ptr());
  if (HasInstanceDict(type)) {
    pybind11::object own = InstanceDict(obj);
    if (own && PyDict_GET_SIZE(own.ptr()) != 0) {
      if (DictHolds(own.ptr(), Name(optional))) return true;  // set on the object itself: as deep as anything can be
      for (const char* method : interface) {
        if (DictHolds(own.ptr(), Name(method))) return false;
      }
    }
  }
  return Answered(Asked{type, optional, Question::kFits, interface},
                  [&] { return ClassFits(type, optional, interface); });
}

bool KeepsOperations(pybind11::handle obj, PyTypeObject* base, std::initializer_list<const char*> interface) {
  if (base == nullptr) return false;
  PyTypeObject* type = Py_TYPE(obj.ptr());
  if (type != base && PyType_IsSubtype(type, base) == 0) return false;
  if (HasInstanceDict(type)) {
    pybind11::object own = InstanceDict(obj);
    if (own && PyDict_GET_SIZE(own.ptr()) != 0) {
      for (const char* method : interface) {
        if (DictHolds(own.ptr(), Name(method))) return false;
      }
    }
  }
  if (type == base && HoldsOwnNamespace(type)) return true;  // nothing of the class replaced
  return Answered(Asked{type, base, Question::kKeeps, interface},
                  [&] { return ClassKeeps(type, base, interface); });
}

bool HoldsOwnNamespace(PyTypeObject* type) {
  Pristine& slot = PristineSlot(type);
  if (slot.type == type && slot.tag != 0 && slot.tag == type->tp_version_tag) return slot.holds;
  const bool holds = ClassHoldsOwn(type);
  slot = Pristine{type, VersionTag(type), holds};
  return holds;
}

void NoteBoundModule(pybind11::handle module) { PendingModules().push_back(Py_NewRef(module.ptr())); }

void RememberOwnNamespaces() {
  std::vector<PyObject*> modules;
  modules.swap(PendingModules());
  for (PyObject* module : modules) {
    try {
      RememberModule(module);
    } catch (pybind11::error_already_set&) {
      PyErr_Clear();
    }
    Py_DECREF(module);
  }
  try {
    RememberBoundClasses();
  } catch (pybind11::error_already_set&) {
    PyErr_Clear();
  }
}

void RememberOwnNamespace(PyTypeObject* type) { Keep(type); }

pybind11::list ChangedOwnNamespaces() {
  pybind11::list changed;
  for (const auto& [type, own] : Remembered()) {
    PyObject* now = OwnDict(type);
    if (now == nullptr) continue;
    pybind11::list names;
    if (SameNamespace(now, own, names.ptr())) continue;
    changed.append(pybind11::make_tuple(pybind11::handle(reinterpret_cast<PyObject*>(type)), names));
  }
  return changed;
}

}  // namespace qo::py
