// The one place that makes a Python function with a given signature forwarding to a C++ callable:
// `def name(params): return impl(...)` (or `async def`, or an abstract stand-in), so that
// inspect.signature, argument errors, iscoroutinefunction and the "never awaited" warning are
// Python's own. Every shim of the bridge (DefFunction, DefAsync, DefEagerFunction, DefSignature,
// the abstract methods of the interface builder) is made here.
//
// How: a plain parameter list is read once per distinct text by the bridge's own reader
// (shim_params.hpp), and the function is made from that reading with its constant defaults; any
// other list is compiled once into a probe (`def probe(params): pass`), which is run for each
// function so that its defaults and annotations are evaluated afresh (as a `def` statement would).
// The body is one code object per parameter shape (names, kinds, forwarding form), compiled once
// and renamed for each function (shim_code.hpp). No source text is compiled per function, and
// nothing imports inspect or ast at package import. A class's __signature__ is the signature of
// such a function, so that it reads its parameter list as the shims do.
//
// Concurrency: import time and calls on the thread holding the GIL. The caches live for the process.
#pragma once

#include <pybind11/pybind11.h>

namespace qo::py {
namespace py = pybind11;

struct ShimForm {
  enum class Body {
    kCall,      // return impl(...)
    kAwait,     // return await impl(...)   (async only)
    kAbstract,  // return None, and __isabstractmethod__ is set
    kNone,      // return None
  };
  bool is_async = false;
  Body body = Body::kCall;
  // Annotations evaluated when the function is made (`x: str`) instead of kept as text (`x: 'str'`,
  // as under `from __future__ import annotations`).
  bool eager_annotations = false;
  // Keyword-only parameters passed on by keyword (k=k) instead of by position.
  bool keywords_by_name = false;
  // A `**kwargs` parameter passed on as the one dict the call made (impl(..., kwargs)) instead of
  // unpacked (impl(..., **kwargs)): no copy of the dict, no keyword-name tuple, and the impl
  // owns what it is handed (a dict no caller holds).
  bool kwargs_as_dict = false;
};

// A function named `name` (with `qualname` and `module`) whose parameters are `params` (Python
// syntax) and whose body calls `impl` with every parameter passed on in declaration order
// (positional ones by position, *args unpacked with *, keyword-only ones by position or by name,
// **kwargs unpacked with **). `doc` is a str or None. Annotations and defaults are evaluated in
// `globals` (the builtins only when null); the function's globals are a copy of them.
py::object MakeShim(py::handle impl, const char* name, const char* qualname, const char* module, const char* params,
                    py::handle doc, ShimForm form, py::handle globals = py::handle());

// The same with the name, qualname and module read from `scope` (a module or a class), stored as
// scope.<name>.
py::object DefShim(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc,
                   ShimForm form);

// inspect.Signature of a function with the parameters `params` (annotations kept as text): the
// signature of a shim made from them.
py::object ShimSignature(const char* params);

// A descriptor to store as a class's __signature__: `cls.__signature__` (and so inspect.signature)
// gives ShimSignature(params), made on first use, so that inspect is imported only when asked.
py::object LazyClassSignature(const char* params);

// For tests: whether the bridge's own reading of `params` (taken without compiling, for plain
// parameter lists) agrees with the compiler's: True, False, or None when the text is left to the
// compiler. And every parameter list read so far on which they disagree (an empty list).
py::object CheckShimParams(const char* params, bool text_annotations);
py::object ShimDisagreements();

}  // namespace qo::py
