// Python values straight from JSON text: the fast branch of the bridge's JSON reader (LoadsJson,
// the MCP transports), over lib/json's tape. Its values are exactly what json.loads gives (dicts in
// member order, member names shared as json.loads shares them, here across calls too); it answers
// only the texts the tape takes and whose nesting the interpreter's recursion limit allows, and
// leaves every other text, with no error set, to the general reader, which raises what json.loads
// raises.
//
// Concurrency: event loop thread (any thread holding the GIL for ReadJsonFast).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/async.hpp"

namespace qo::py {
namespace py = pybind11;

// The value of `text`, scanned and built at once; nullopt for a text left to the general reader.
// REQUIRES: the GIL.
std::optional<py::object> ReadJsonFast(std::string_view text);

// The same for a text (the bytes of UTF-8 JSON) too large to read in one step of the event loop:
// read and built a piece at a time, giving the loop a pass between pieces as LoopSlicer does.
// REQUIRES: the GIL, in a coroutine on the running loop.
Task<std::optional<py::object>> ReadJsonSliced(py::bytes text);

}  // namespace qo::py
