// Use before construction: an instance of a pybind11-bound class made by `cls.__new__(cls)` without
// its __init__ (as copy, pickle and some frameworks make them) holds no C++ value yet. pybind11 hands
// such an instance to a method taking the class by reference after allocating raw, unconstructed
// storage for it, and reading that storage kills the host. GuardUninitialisedInstances makes every
// bound class of the package refuse it instead: the call raises
//   TypeError: <Class> instance is not initialised (its __init__ was not called)
// as the kit's own state lookups (SelfPtr, State) do. Constructors, pickling's __setstate__ and
// NewInstance are unaffected: they build the value in place and never take that path. The guard
// also gives each such class without a copy form of its own the kit's refusal (copies.hpp), so copy
// and pickle never make one of these instances from an object in use.
//
// Concurrency: import time, GIL held.
#pragma once

namespace qo::py {

// Guards the bound classes registered since the last call. Cheap when none were; the module finder
// calls it after each bind function.
void GuardUninitialisedInstances();

}  // namespace qo::py
