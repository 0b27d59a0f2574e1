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

#include <cstdint>
#include <initializer_list>
#include <string>

namespace qo::py {
namespace py = pybind11;

// Gives the functions and classes defined in module `m` (those whose __module__ is m's name) their
// signatures and Python's argument checks. Idempotent. The module finder calls it after each bind.
void FinishSurface(py::handle m);

// The same for one class (its methods, static and class methods, and its constructor).
void FinishClassSurface(py::handle cls);

namespace internal {
// Whether `fn` is a pybind11 function (a builtin that runs pybind11's dispatcher).
bool IsBoundFunction(PyObject* fn);
// For a pybind11 function whose calls do not yet mark the thread first: with `fix`, makes them
// (and answers false); without, answers true. False for anything else.
bool MarkBoundFunction(PyObject* fn, bool fix);
}  // namespace internal

// Python's own argument checks of a call of a builtin whose parameters `names` are all
// positional-only: `nargs` positionals and the keywords vectorcall names in `kwnames` (or null),
// the errors naming the function `display` (its "Class.method" once finished), in CPython's texts
// as the finished pybind11 functions give them. False with TypeError set.
bool CheckPositionalOnlyCall(const std::string& display, std::initializer_list<const char*> names, Py_ssize_t nargs,
                             PyObject* kwnames);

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

}  // namespace qo::py
