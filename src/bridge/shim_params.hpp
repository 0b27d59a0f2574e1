// The bridge's own reading of a shim's parameter list, taken without compiling it: names,
// brackets, annotations kept as text (dotted names, subscripts and `|` in the compiler's own
// spelling) or evaluated (names joined by `|`), and plain constant defaults. Anything else (and
// anything outside printable ASCII) is left to the compiler, which is always right, only slower.
// Every shim and every class's __signature__ made from a parameter list is made from this reading.
//
// Concurrency: calls on the thread holding the GIL. The readings live for the process.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qo::py::shim_internal {
namespace py = pybind11;

struct Shape {
  py::object names;  // tuple, in code order: positional, keyword-only, *args, **kwargs
  int nposonly = 0;
  int npos = 0;
  int nkw = 0;
  bool star = false;
  bool starstar = false;
  py::object defaults;    // tuple or None
  py::object kwdefaults;  // dict or None; copied for each function
  // (name, text) in the compiler's order; with evaluated annotations (name, members): a tuple of the
  // names joined by `|` (None for None), looked up afresh for each function as a def would.
  std::vector<std::pair<py::object, py::object>> annotations;
  bool evaluated = false;
};

// The reading of `params` (annotations kept as text or evaluated), once per (text, annotation
// form); null when the list is left to the compiler.
const Shape* ShapeOf(const char* params, bool text_annotations);

// Every reading made so far, keyed by the text and a last byte '\1' (text annotations) or '\0'.
using ShapeCache = std::unordered_map<std::string, std::unique_ptr<Shape>>;
ShapeCache& Shapes();

}  // namespace qo::py::shim_internal
