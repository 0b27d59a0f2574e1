// Takes the functions a bind function made out of the cyclic collector's passes.
//
// Every pybind11 function (a builtin function whose self is the capsule of its function record) is
// a container the collector tracks, and a full pass walks all of them: some thousands for the package
// tree, on every full collection of the host's process. None of them can be part of a cycle: such a
// function refers to its capsule and its module's name, set when it is made. An object that refers
// to nothing the collector tracks, now or later, closes no cycle, so it needs no place in the
// collector's lists; it is still freed by its reference count like any other.
//
// Only builtin functions (and on 3.13, which tracks capsules, their capsules) are untracked, and only
// when everything their own traverse visits is outside the collector for good; a function defined
// with a defining class, or holding anything else, stays tracked. The instance methods wrapping
// methods stay tracked: their deallocator takes them out of the collector's list unchecked.
//
// Concurrency: import time, GIL held.
#pragma once

#include <Python.h>

namespace qo::py {

// Untracks the functions of `module`'s namespace, of the classes in it (those their instance
// methods wrap included) and of the properties of those classes, as described above. The module finder calls it after each bind function.
void UntrackBoundFunctions(PyObject* module);

}  // namespace qo::py
