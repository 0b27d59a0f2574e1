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

// Refuses a generation option a request body cannot carry, by the name the caller gave it: a float
// that is NaN or an infinity (JSON has neither), with ValueError "<name> must be finite ..., not nan".
// Every other value goes out as given, of any kind and range (text, a bool, None, a negative count):
// the vendor reads it.
void CheckGenerationOption(const char* name, py::handle value);

// Every request body a provider sends is written through these: JSON as json.dumps writes it, but a
// float that is NaN or an infinity anywhere in the value (an option, a stop list, a tool's schema, a
// response format) refused naming its place, "<part>[...] must be finite (a request body holds no NaN
// or infinity), not nan", for strict readers refuse the body whole. `part` names the member `value`
// is written as ("stop", "tools[0]"); BodyText writes a body whole, its members naming themselves.
void WriteBody(std::string& out, py::handle value, const char* part);
std::string BodyText(py::handle body);

}  // namespace qo::mod::providers::call_options
