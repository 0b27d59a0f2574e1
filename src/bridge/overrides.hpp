// Whether a shortcut may stand in for the methods a user's class would have Python call.
//
// A class a user may subclass is called through its own methods. The package keeps two kinds of
// shortcut: a fast path that reaches a built-in class's C++ code directly (skipping the methods it
// would call), and an optional operation a store offers beside its interface (one call standing for
// a sequence of interface calls, such as a compare-and-write for a write). Either is taken only
// where it runs the same code the interface methods would: for the built-in class itself, or for a
// subclass that overrides none of those methods, or that defines the optional operation at least as
// deep as every method it stands for. Otherwise the caller calls the interface methods, as Python
// would, and a duck-typed collaborator that has only the interface's methods is never asked for
// more.
//
// "Defines" follows attribute look-up: an attribute in the instance's own __dict__ counts as the
// deepest definition, then the first class in type(obj).__mro__ whose __dict__ holds the name.
//
// Concurrency: needs the GIL. Each test reads a few dicts and makes no object.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

#include "bridge/instance.hpp"

namespace qo::py {

// Whether obj's optional operation `optional` stands for the same code as its `interface` methods:
// obj has it, and the class that defines it (first in the MRO, or obj itself) is, for each of
// `interface` that obj has, the class that defines that method or a subclass of it. False when obj
// has no `optional`. REQUIRES: the names are literals.
bool OptionalOperationFits(pybind11::handle obj, const char* optional, std::initializer_list<const char*> interface);

// Whether obj is an instance of `base` whose `interface` methods are all still base's own (or
// inherited by base): its exact class, or a subclass that overrides none of them and has none of
// them in its instance __dict__. False for null `base` (not bound yet) or another class.
// REQUIRES: the names are literals.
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

}  // namespace qo::py
