#include "bridge/class_guards.hpp"

#include <pybind11/pybind11.h>

#include <exception>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bridge/entry_marks.hpp"
#include "bridge/error.hpp"
#include "bridge/gil.hpp"
#include "bridge/instance_dict.hpp"
#include "bridge/refs.hpp"

namespace qo::py {
namespace py = pybind11;
// A named namespace rather than an anonymous one: bridge files are compiled together in unity builds.
namespace class_guards_internal {

PyTypeObject* CommonBase() { return reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base); }

// Typed-state owner -> the type of its state boxes. Owners are kept for the process (a strong
// reference each), so no freed class's address is ever mistaken for an owner.
std::unordered_map<PyTypeObject*, PyTypeObject*>& StateOwners() {
  static auto* owners = new std::unordered_map<PyTypeObject*, PyTypeObject*>();
  return *owners;
}

// The common base's tp_new, and so every bound class's (a class copies its base's tp_new when it is
// made): pybind11's own, once the class has a bound base to allocate values and holders for;
// refused with a TypeError otherwise, where pybind11's throws out of the slot.
extern "C" PyObject* GuardedNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  StopAtInterpreterEnd();  // a thread that makes an object of the package is marked from then on
  try {
    if (py::detail::all_type_info(type).empty()) {
      PyTypeObject* base = CommonBase();
      if (type == base && args != nullptr && PyTuple_GET_SIZE(args) == 1 &&
          PyObject_TypeCheck(PyTuple_GET_ITEM(args, 0), base)) {
        // copyreg's reduction for protocols 0 and 1 asks the base for the instance's state.
        PyErr_Format(PyExc_TypeError, "cannot pickle '%s' object", Py_TYPE(PyTuple_GET_ITEM(args, 0))->tp_name);
      } else {
        PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
      }
      return nullptr;
    }
    // Past the check pybind11's allocation throws only std::bad_alloc (and then leaves the new
    // object allocated: a leak rather than a half-built instance for its dealloc).
    return py::detail::pybind11_object_new(type, args, kwargs);
  } catch (...) {
    SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
}

// What decides whether an instance may change class: the bound C++ types pybind11 keeps values and
// holders for, and the typed-state boxes, in method resolution order.
struct CppState {
  std::vector<py::detail::type_info*> bound;
  std::vector<PyTypeObject*> boxes;
  bool operator==(const CppState& other) const { return bound == other.bound && boxes == other.boxes; }
};

CppState StateOf(PyTypeObject* type) {
  CppState state;
  if (PyType_IsSubtype(type, CommonBase())) state.bound = py::detail::all_type_info(type);
  const auto& owners = StateOwners();
  PyObject* mro = type->tp_mro;
  if (mro != nullptr && PyTuple_Check(mro) && !owners.empty()) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
      auto it = owners.find(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
      if (it != owners.end()) state.boxes.push_back(it->second);
    }
  }
  return state;
}

// object's own `__class__` descriptor, which does Python's layout checks and the assignment.
PyObject* ObjectClassDescriptor() {
  static PyObject* descr = [] {
    PyObject* name = PyUnicode_InternFromString("__class__");
    PyObject* found = name != nullptr ? _PyType_Lookup(&PyBaseObject_Type, name) : nullptr;  // borrowed
    Py_XDECREF(name);
    if (found == nullptr || Py_TYPE(found)->tp_descr_set == nullptr) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "object has no __class__ descriptor");
      throw py::error_already_set();
    }
    return Py_NewRef(found);  // kept for the process
  }();
  return descr;
}

PyObject* GetClass(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(self))); }

int SetClass(PyObject* self, PyObject* value, void*) {
  try {
    if (value != nullptr && PyType_Check(value)) {
      auto* to = reinterpret_cast<PyTypeObject*>(value);
      PyTypeObject* from = Py_TYPE(self);
      if (to != from && !(StateOf(from) == StateOf(to))) {
        PyErr_Format(PyExc_TypeError, "__class__ assignment: '%s' object layout differs from '%s'", to->tp_name,
                     from->tp_name);
        return -1;
      }
    }
    // Anything else (deletion, a value that is no class) gets object's own checks and texts.
    PyObject* descr = ObjectClassDescriptor();
    return Py_TYPE(descr)->tp_descr_set(descr, self, value);
  } catch (...) {
    SetPythonError(::qo::py::CurrentError());
    return -1;
  }
}

PyGetSetDef kClassGetSet = {"__class__", &GetClass, &SetClass, "the object's class", nullptr};

// Puts the checked `__class__` into the class's own dict (not through setattr, which would reach the
// metaclass's `__class__` and change the class's own type).
void InstallClassSetter(PyTypeObject* type) {
  ObjectClassDescriptor();  // found before any instance can need it
  PyObject* descr = PyDescr_NewGetSet(type, &kClassGetSet);
  if (descr == nullptr) throw py::error_already_set();
  const int rc = PyDict_SetItemString(type->tp_dict, "__class__", descr);
  Py_DECREF(descr);
  if (rc < 0) throw py::error_already_set();
  PyType_Modified(type);
}

// Gives `type` and its subclasses that still copy `old` (pybind11's tp_new) the guarded one: classes
// another extension sharing pybind11's internals made before this one was imported, and their
// Python subclasses. Without it their `cls.__new__(cls)` would be refused as unsafe, their tp_new
// differing from the base's.
void ReplaceNew(PyTypeObject* type, newfunc old) {
  py::object subclasses =
      Steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(type), "__subclasses__", nullptr));
  for (py::handle sub : subclasses) {
    auto* sub_type = reinterpret_cast<PyTypeObject*>(sub.ptr());
    if (sub_type->tp_new != old) continue;
    sub_type->tp_new = &GuardedNew;
    ReplaceNew(sub_type, old);
  }
}

// Attribute assignment on an instance without a __dict__: Python's own, and where Python refuses to
// set or delete a name the class defines (a method, most often: how a test replaces one step), the
// refusal says how to replace it instead, naming the class.
extern "C" int ExplainingSetAttr(PyObject* self, PyObject* name, PyObject* value) {
  StopAtInterpreterEnd();  // set in classes after they are made (GuardStateClass): it marks itself
  const int rc = PyObject_GenericSetAttr(self, name, value);
  if (rc == 0 || !PyErr_ExceptionMatches(PyExc_AttributeError) || !PyUnicode_Check(name)) return rc;
  PyTypeObject* type = Py_TYPE(self);
  if (qo::py::HasInstanceDict(type)) return rc;
  PyObject* found = _PyType_Lookup(type, name);  // borrowed
  if (found == nullptr || Py_TYPE(found)->tp_descr_set != nullptr) return rc;  // no such name, or a property's own refusal
  PyObject* qualname = PyType_GetQualName(type);
  if (qualname == nullptr) return -1;  // that error replaces Python's
  PyErr_Clear();
  PyErr_Format(PyExc_AttributeError,
               "'%U' object attribute '%U' is read-only: %U instances hold no attributes of their own, so replace "
               "it on the class (unittest.mock.patch.object(%U, '%U', ...)) or in a subclass",
               qualname, name, qualname, qualname, name);
  Py_DECREF(qualname);
  return -1;
}

// Gives `type` the explaining assignment when its instances have no __dict__ and it uses Python's
// generic one (classes made later copy it from their base).
void ExplainAssignments(PyTypeObject* type) {
  if (type->tp_setattro == &PyObject_GenericSetAttr && !qo::py::HasInstanceDict(type)) type->tp_setattro = &ExplainingSetAttr;
}

// pybind11's dealloc destroys an instance's dict and C++ state while the collector still tracks a
// collectable instance (a class with an instance dict): a finaliser of what they held can start a
// collection, which walks the dying instance, or takes it for garbage and frees it again. The
// instance leaves the collector first, as those of the kit's own collectable classes do (GcSlots,
// class.hpp); an instance of a class that is not collectable is left as it is.
void DeallocUntracked(PyObject* self) { DeallocInstance(self); }

// The instances kept by code run while their state was destroyed (rare: a finaliser that stores a
// reference it reached through a stale class attribute). Never destroyed: deallocs run to the end.
std::unordered_set<PyObject*>& KeptEmpty() {
  static auto* kept = new std::unordered_set<PyObject*>();
  return *kept;
}

}  // namespace class_guards_internal

void HoldDying(PyObject* self) noexcept { Py_SET_REFCNT(self, kDyingCount); }

bool LetGoOfDying(PyObject* self) noexcept {
  if (Py_REFCNT(self) == kDyingCount) {
    Py_SET_REFCNT(self, 0);
    return true;
  }
  class_guards_internal::KeptEmpty().insert(self);  // no memory: the instance is never freed
  Py_SET_REFCNT(self, Py_REFCNT(self) - kDyingCount);
  return false;
}

bool FreedIfKeptEmpty(PyObject* self) noexcept {
  auto& kept = class_guards_internal::KeptEmpty();
  if (kept.empty() || kept.erase(self) == 0) return false;
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
  return true;
}

void DeallocInstance(PyObject* self) {
  if (PyObject_GC_IsTracked(self) != 0) PyObject_GC_UnTrack(self);
  if (FreedIfKeptEmpty(self)) return;
  // Weak references go first, while the count is zero (as the interpreter requires of their clear).
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  if (inst->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
  HoldDying(self);
  py::detail::clear_instance(self);  // pybind11's dealloc, whose free follows
  if (!LetGoOfDying(self)) return;
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

void GuardCommonBase() {
  using namespace class_guards_internal;
  PyTypeObject* base = CommonBase();
  if (base->tp_new == &GuardedNew) return;
  newfunc old = base->tp_new;
  InstallClassSetter(base);
  NoteMarkingEntry(&GuardedNew);
  NoteMarkingEntry(&ExplainingSetAttr);
  base->tp_new = &GuardedNew;
  ReplaceNew(base, old);
  ExplainAssignments(base);
  // pybind11's own dealloc, when this extension made the base: the base's maker has marked its slots
  // already, so it is found behind a trampoline of the extension rather than by its address.
  if (InExtension(reinterpret_cast<const void*>(base->tp_dealloc))) base->tp_dealloc = &DeallocUntracked;
  // Before any class is made from it: the classes copy the base's slots (its tp_dealloc above
  // all), and so mark the thread on every way in that pybind11 itself gives them.
  MarkType(base);
}

void GuardStateClass(PyTypeObject* cls, PyTypeObject* box) {
  class_guards_internal::InstallClassSetter(cls);
  class_guards_internal::ExplainAssignments(cls);
  auto& owners = class_guards_internal::StateOwners();
  if (owners.find(cls) == owners.end()) Py_INCREF(cls);
  owners[cls] = box;
}

}  // namespace qo::py
