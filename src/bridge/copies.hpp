// Copies and pickles of the classes that hold C++ state (the pybind11-bound classes and the
// typed-state classes of typed_state.hpp). copy.copy, copy.deepcopy and pickle at protocols 2 to 5
// make their copy by `cls.__new__(cls)` and hand it the instance's attributes and slots; the C++
// state only a constructor makes is not among them, so such a copy would refuse its first use ("not
// initialised"). Every class of the kit therefore gets one of two copy forms, the same at every
// protocol and from `obj.__reduce__()`:
//
// - A refusal, the default: the copy itself raises, in Python's own words for an object it cannot
//   copy,
//     TypeError: cannot pickle '<class>' object
//   A typed-state class gets it when it is made (its state is new, whatever its bases copy); a bound
//   class when it is guarded (uninitialised.hpp), unless it defines a copy form of its own
//   (`__reduce_ex__`, `__reduce__`, or the `__setstate__` of pybind11's pickling: the record kits and
//   the configuration records do).
// - A working copy, for a class whose settings are its constructor's arguments: DefCopies. The copy
//   is made by the module's `_rebuild`, which runs the kit class's own __init__ over the settings the
//   original holds (never a subclass's __init__, whose parameters may differ), and then receives the
//   rest of the object's state as Python would carry it (a subclass's __dict__ and slots, or what its
//   own __getstate__ returns, restored by its own __setstate__ when it has one). A deep copy copies
//   the settings deeply; a copy holds no connection, lock or cache entry of the original's own
//   making: its constructor makes its own.
//
// A Python subclass's own copy form is used as Python would use it: `__copy__` and `__deepcopy__` by
// the copy module, `__reduce_ex__` by both, and a `__reduce__` of its own in place of either form.
//
// Concurrency: import time for RefuseCopies, GuardCopies and DefCopies; the methods on any thread
// holding the GIL.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <utility>

namespace qo::py {

// Gives `type` the refusing form (its own `__reduce_ex__` and `__reduce__`).
void RefuseCopies(PyTypeObject* type);

// The same for a bound class that neither defines nor inherits a copy form.
void GuardCopies(PyTypeObject* type);

// Gives the kit class `cls` of module `m` the working form: `__reduce_ex__` and `__reduce__` on the
// class, and `_rebuild(cls, settings, /)` in the module (one for all such classes of a module).
// `settings` pairs each parameter of cls's __init__ with the read-only property of cls that holds
// its value; the properties are read through cls's own, whatever a subclass names so.
// REQUIRES: literals; `cls` lives as long as the process (a module's class); called by m's bind.
void DefCopies(pybind11::module_& m, pybind11::handle cls,
               std::initializer_list<std::pair<const char*, const char*>> settings);

}  // namespace qo::py
