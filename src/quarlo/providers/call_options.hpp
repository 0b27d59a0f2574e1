// Helpers shared by the provider modules (not a Python module of its own): static methods and the
// arguments of async methods whose options arrive as keyword arguments. Classes, methods, JSON and
// logging are the bridge's (bridge/class.hpp, bridge/values.hpp).
//
// Concurrency: everything here needs the GIL and runs on the thread that holds it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.hpp"

namespace qo::mod::providers::call_options {
namespace py = pybind11;

// Adds a static method.
void DefStatic(py::handle cls, const char* name, py::cpp_function fn);

// The arguments an async shim (qo::py::DefAsync with an impl taking py::args, py::kwargs) forwarded: the first `fixed` ones by position, then the options
// (a **kwargs parameter), whether they came as one dict or spread as keywords.
struct Forwarded {
  std::vector<py::object> args;
  py::dict options;
};
Forwarded SplitForwarded(const py::args& args, const py::kwargs& kwargs, size_t fixed);

// The model a call asks for: the non-empty str `model` among `options` (the model runtime passes the
// selected model's provider_model_id so), else `own`, the adapter's own model. A None or empty
// `model` leaves the adapter's own; any other type is refused with a TypeError naming it.
py::object ModelFor(py::handle own, const py::dict& options);

// Refuses a generation option a request body cannot carry, by the name the caller gave it (None
// passes: an option left unset): "temperature" a finite number >= 0, "top_p" a number from 0 to 1,
// "frequency_penalty" and "presence_penalty" finite numbers (JSON has no NaN or infinity), and
// "max_tokens", "max_output_tokens" and "top_k" ints from 1 to 2**63-1 (sent as written, never cut to
// fit). Other names pass unread.
void CheckGenerationOption(const char* name, py::handle value);

}  // namespace qo::mod::providers::call_options
