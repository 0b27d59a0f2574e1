// Whether a shortcut may stand in for the methods a user's class would have Python call.
//
// A class a user may subclass is called through its own methods. The package keeps two kinds of
// shortcut: a fast path that reaches a built-in class's C++ code directly (skipping the methods it
// would call), and an optional operation a store offers beside its interface (one call standing for
// a sequence of interface calls, such as a compare-and-write for a write). Either is taken only
// where it runs the same code the interface methods would. Otherwise the caller calls the interface
// methods, as Python would, and a duck-typed collaborator that has only the interface's methods is
// never asked for more.
//
// The one rule: a method is the package's own when attribute look-up finds, for the object, the very
// object the package put in its class (or in a base the class inherits it from) when the class was
// made. A subclass's override, a method set on the object, and a method replaced on the built-in
// class itself or on one of its bases (`unittest.mock.patch.object(Class, "method", fake)`,
// `Class.method = fake`) are not; once a patch is undone the method is the package's own again. What
// the package put in its classes is a copy of each class's namespace taken when the import that
// made it ends (RememberOwnNamespaces; the module finder calls it), before any user code can touch
// the class.
//
// The answer for a class is cached and keyed by the class's version tag, which CPython clears
// whenever the namespace of the class or of one of its bases changes, so a patch and its undoing are
// seen by the next test. What the object's own __dict__ holds (when its class gives it one) is read
// at each test.
//
// Concurrency: needs the GIL. A cached test reads a few words; an uncached one reads a few dicts and
// makes no object.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

#include "bridge/instance.hpp"

namespace qo::py {

// Whether obj's optional operation `optional` stands for the same code as its `interface` methods:
// obj has it, and the class that defines it (first in the MRO, or obj itself) is, for each of
// `interface` that obj has, the class that defines that method or a subclass of it, and, where the
// optional operation is still the package's own, each such method defined in a class of the package
// is still the package's own there (not patched); a patched-in optional operation is the user's code
// and stands for what its class holds beside it. False when obj has no `optional`. REQUIRES: the
// names are literals.
bool OptionalOperationFits(pybind11::handle obj, const char* optional, std::initializer_list<const char*> interface);

// Whether obj is an instance of `base` whose `interface` methods are all still base's own (or
// inherited by base): attribute look-up on obj's class finds, for each, what it finds on base as the
// package made it, and obj's own __dict__ holds none of them. So false for a subclass that overrides
// one, for a method set on the object, and for a method patched onto base, onto one of its bases or
// onto obj's class. False for null `base` (not bound yet) or another class. REQUIRES: the names are
// literals.
bool KeepsOperations(pybind11::handle obj, PyTypeObject* base, std::initializer_list<const char*> interface);

// The same for the class bound for T: the test a fast path through AsExactly<T> would make, widened
// to the subclasses that change none of the methods it stands for.
template <class T>
bool KeepsOperations(pybind11::handle obj, std::initializer_list<const char*> interface) {
  return KeepsOperations(obj, BoundType<T>(), interface);
}

// The C++ value behind obj when KeepsOperations<T>(obj, interface), else null. Borrowed from obj.
template <class T>
const T* AsKeeping(pybind11::handle obj, std::initializer_list<const char*> interface) {
  if (!KeepsOperations<T>(obj, interface)) return nullptr;
  return ValueOrNull<T>(obj.ptr());
}

// Whether every class of type's MRO that the package made still holds in its namespace exactly what
// the package put there: no name set, replaced or deleted since (a patch, an assignment on the
// class). The entries Python itself adds on use (`__annotations__` when it is read, `__slotnames__`
// when an instance is copied) do not count. True for a class outside the package.
bool HoldsOwnNamespace(PyTypeObject* type);

// Whether obj's class is exactly the class bound for T and holds its own namespace: the test of a
// fast path that stands for every method of T (KeepsOperations over all of them), for the callers
// that reach T's C++ code without naming the methods it replaces.
template <class T>
bool IsUnpatched(pybind11::handle obj) {
  PyTypeObject* type = BoundType<T>();
  return type != nullptr && Py_TYPE(obj.ptr()) == type && HoldsOwnNamespace(type);
}

// The C++ value behind obj when IsUnpatched<T>(obj), else null. Borrowed from obj.
template <class T>
const T* AsUnpatched(pybind11::handle obj) {
  if (!IsUnpatched<T>(obj)) return nullptr;
  return ValueOrNull<T>(obj.ptr());
}

// The module finder's calls. NoteBoundModule: the bind function of `module` has run (its classes
// are complete once the import that ran it ends). RememberOwnNamespaces: an import ended; copies
// the namespace of every class of the package made meanwhile (the classes of the noted modules and
// the classes pybind11 bound), each once. Never raises.
void NoteBoundModule(pybind11::handle module);
void RememberOwnNamespaces();

// Copies type's namespace as the package's own now, whatever module made it, unless one was copied
// before: for a class made outside an import, and for the tests.
void RememberOwnNamespace(PyTypeObject* type);

// The package's classes whose namespace no longer holds what the package put there, with the names
// that differ: a list of (class, [name, ...]), for the tests.
pybind11::list ChangedOwnNamespaces();

}  // namespace qo::py
