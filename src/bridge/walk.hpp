// Walking nested Python values (dicts, lists, tuples) once per container, for the code that reads
// free-form outputs by shape (statuses, spend) without recursion.
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace qo::py {
namespace py = pybind11;

// Walks a value of nested dicts, lists and tuples (subclasses included) depth first, each container
// once by identity (so a container reached twice counts once and cycles end), and calls `visit`
// for every dict before walking its values in order; a list's or tuple's items are walked in
// order, and any other value is skipped. Dict keys are not walked. An explicit stack: deep nesting
// never exhausts the C stack. `visit` may raise; the walk then stops with that error. With
// `enter`, it is asked first for every container not yet seen in this walk, and a container it
// answers false for is skipped with everything under it.
void WalkDicts(py::handle root, const std::function<void(py::handle dict)>& visit,
               const std::function<bool(py::handle container)>* enter = nullptr);

}  // namespace qo::py
