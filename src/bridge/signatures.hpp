// The signatures the kits state for themselves, and the argument checks they share with the surface
// (surface.hpp): the record kit, the plain callables and the validated records write their own
// parameter lists and defaults, in the texts the surface writes for the pybind11 functions it
// finishes. Defined with the surface (surface.cpp), whose texts these are.
//
// Concurrency: import time and calls, GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace qo::py {
namespace py = pybind11;

// States the parameters of a builtin function (a pybind11 function, possibly wrapped as a method)
// whose C++ signature does not show them, such as one taking py::args / py::kwargs and parsing
// them itself: `params` in Python syntax without annotations, self first for a method
// ("self, role, content, metadata=..."). FinishSurface keeps a signature stated this way.
void SetTextSignature(py::handle fn, const std::string& params);

// A default value as a text signature shows it: its repr when that is a literal, else a name that
// inspect reads back. `made_afresh`: the default is made anew for each instance or call (a record
// field's factory), shown as `<factory>` as dataclasses show theirs; a null `value` is such a
// default not made to be shown. Any other value is shown as itself: inspect.signature's default is
// the object (an enumeration member, say) where a text signature can name one (a str, int, float or
// bytes), else a text whose repr is the object's (an Enum of no such type, a class).
// Those names are attributes of quarlo._signature_defaults, put on the package when first needed;
// before the package is in sys.modules they are `...`.
std::string SignatureDefault(py::handle value, bool made_afresh = false);

// The object inspect.signature gives as the default of a parameter whose default is made afresh
// for each instance or call (its repr is `<factory>`): the one marker of every signature the bridge makes.
py::object FactoryDefaultMarker();

// Whether two makings of a default made afresh gave one value to show in the signature: they compare
// equal (a comparison that raises counts as different).
bool SameEachMaking(py::handle first, py::handle second);
// The wall clock's microsecond (a NowUnixMicros reading), taken after a default's first making.
std::int64_t ClockTick();
// Waits until the wall clock's microsecond has moved on from `made_at`: a default read from the clock
// (a timestamp) made again after that differs from the first making, however fast the two follow.
void AfterClockTick(std::int64_t made_at);

// Python's own argument checks of a call of a builtin whose parameters `names` are all
// positional-only: `nargs` positionals and the keywords vectorcall names in `kwnames` (or null),
// the errors naming the function `display` (its "Class.method" once finished), in CPython's texts
// as the finished pybind11 functions give them. False with TypeError set.
bool CheckPositionalOnlyCall(const std::string& display, std::initializer_list<const char*> names, Py_ssize_t nargs,
                             PyObject* kwnames);

// Sets a class's tp_doc to `doc`, in the memory the interpreter frees a class's doc with when the class
// goes (PyMem from 3.13, PyObject before). The doc it replaces is left: the interpreter and pybind11
// each make theirs with their own allocator, and a class's doc is set once, at its making.
void SetTypeDoc(PyTypeObject* type, const std::string& doc);

}  // namespace qo::py
