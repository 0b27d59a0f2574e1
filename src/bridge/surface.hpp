// The Python surface of bound functions and classes: after a module's bind function has run, every
// pybind11 function and class it defined gets a signature that inspect.signature reads, and a call
// with missing, surplus, unknown or repeated arguments raises Python's own TypeError text
// ("f() missing 1 required positional argument: 'x'") instead of pybind11's "incompatible function
// arguments". Conversion errors of well-formed calls still come from pybind11.
//
// How: pybind11 keeps a function record (argument names, defaults, positional and keyword-only
// counts) behind each function. FinishSurface writes the record's parameter list into the
// function's docstring in CPython's text-signature form (`name(self, x, y=1, *, z=None)\n--\n\n`),
// and into the class's tp_doc for its constructor, and puts an argument check in front of
// pybind11's dispatcher. Functions with overloads keep pybind11's behaviour.
//
// Concurrency: import time and calls, GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include "bridge/signatures.hpp"

namespace qo::py {
namespace py = pybind11;

// Gives the functions and classes defined in module `m` (those whose __module__ is m's name) their
// signatures and Python's argument checks. Idempotent. The module finder calls it after each bind.
void FinishSurface(py::handle m);

// The same for one class (its methods, static and class methods, and its constructor).
void FinishClassSurface(py::handle cls);

// While a bind function runs into `module`: the module's name stored as its __module__ as well,
// taken out again at the end. pybind11 names the module of each function and class it makes by its
// scope's __module__, else its __name__; on a module the first look-up fails, and that failure (a
// formatted AttributeError, which for a module still being imported asks its spec whether it is
// initialising) costs more than the rest of making a small function, for thousands of them.
class BindingScope {
 public:
  explicit BindingScope(py::handle module);
  ~BindingScope();
  BindingScope(const BindingScope&) = delete;
  BindingScope& operator=(const BindingScope&) = delete;

 private:
  PyObject* dict_ = nullptr;  // the module's namespace, while it holds the stand-in
  py::object name_;
};

}  // namespace qo::py
