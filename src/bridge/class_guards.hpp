// What every class of the kit gets whatever the caller does with it: no call may reach a C++
// exception out of a slot, and no instance may change class into one whose C++ state differs.
//
// - The common base of the pybind11-bound classes (pybind11_builtins.pybind11_object) refuses to be
//   instantiated with a TypeError. Pickling at protocols 0 and 1 (and `obj.__reduce__()`, which is
//   protocol 0) runs copyreg's reduction, which calls the first base of the class with a plain
//   `__new__` on the instance; for a bound class that is the common base, whose pybind11 `tp_new`
//   throws out of the slot (a std::terminate). It raises instead
//     TypeError: cannot pickle '<class>' object
//   the text protocols 2 to 5 give for the same object; any other call of a class without a bound
//   base raises "cannot create '<class>' instances", as Python says of a class it cannot make.
// - `obj.__class__ = other` is refused when the two classes hold different C++ state:
//     TypeError: __class__ assignment: '<other>' object layout differs from '<class>'
//   (Python's own text for a layout it refuses). The C++ state of a class is the list of bound
//   C++ types pybind11 keeps for its instances, and the typed-state boxes of the classes of
//   typed_state.hpp in its method resolution order. So a Python subclass of a bound class and that
//   class, or two Python subclasses of one bound class, still trade places when Python's layout
//   rules allow it; two bound classes, or two typed-state classes, never do.
// - Setting or deleting, on an instance without a __dict__, a name its class defines (a method, as
//   `unittest.mock.patch.object(obj, "method", fake)` does) is refused as Python refuses it, and the
//   text says how to replace it instead:
//     AttributeError: 'Class' object attribute 'method' is read-only: Class instances hold no
//     attributes of their own, so replace it on the class (unittest.mock.patch.object(Class,
//     'method', ...)) or in a subclass
//
// Concurrency: import time, GIL held.
#pragma once

#include <Python.h>

namespace qo::py {

// Guards the common base. Called by the extension's entry point before any class is bound (classes
// copy the base's tp_new when they are made; the few made earlier are given the guarded one too).
// Idempotent.
void GuardCommonBase();

// A dealloc of the kit destroys an instance's C++ state while the instance's count is zero, and the
// state's destructor may run Python code (a finaliser of a value it lets go, a thread it lets in).
// That code can reach the instance by a reference nobody counted: while a class attribute is
// replaced, the interpreter's attribute cache and its specialised loads still give the old value
// (3.11 and 3.12), and dropping that value is this dealloc. Held at one reference while its state
// goes (HoldDying), the instance survives such a reach, which takes and drops a reference without
// starting the dealloc again; a reference kept meanwhile leaves the instance allocated and empty,
// freed when that reference goes (FreedIfKeptEmpty, which each such dealloc asks first).
// The count a dying instance is held at: far above any a live one reaches, below the interpreter's
// immortal counts, so a destructor can tell its instance is going rather than being re-initialised.
inline constexpr Py_ssize_t kDyingCount = Py_ssize_t{1} << 29;
void HoldDying(PyObject* self) noexcept;
inline bool IsDying(PyObject* self) noexcept { return Py_REFCNT(self) >= kDyingCount; }
// After HoldDying and the teardown: true when the instance may be freed, false when code run
// meanwhile kept it (its count is then that code's alone).
bool LetGoOfDying(PyObject* self) noexcept;
// True when `self` was kept during its teardown and is now let go: it is freed here.
bool FreedIfKeptEmpty(PyObject* self) noexcept;
// The dealloc of every bound class: out of the collector, its state destroyed under HoldDying, freed.
void DeallocInstance(PyObject* self);

// Guards `cls`, a typed-state class owning the state held in objects of type `box`: registers it and
// gives it the checked `__class__` (the setter every instance of it and of its subclasses finds).
void GuardStateClass(PyTypeObject* cls, PyTypeObject* box);

}  // namespace qo::py
