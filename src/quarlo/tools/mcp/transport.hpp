// What the MCP transports share (module quarlo.tools.mcp.transport and the older quarlo.mcp.stdio):
// the environment a server child gets, the reader of its error stream, and the turning of a parsed
// message into Python values with a nesting too deep for that reported as the protocol's own error.
//
// Concurrency: event-loop thread, GIL held.
#pragma once

#include <cstdint>
#include <optional>

#include "bridge/bridge.hpp"
#include "lib/json/json.hpp"

namespace qo::mod::tools::mcp {
namespace py = pybind11;

// The environment of a server child: a small allow-list of this process's variables (PATH, HOME,
// LANG, LC_*, USER, SHELL, TERM, TMPDIR, TZ, ...) with the entries of `extra` (a dict, or None /
// null) laid over it.
py::dict ChildEnvironment(const py::object& extra);

// Reads `proc`'s standard error until it ends, logging each line (and each unterminated stretch
// longer than `limit` bytes) at debug level as "mcp server stderr: %s" on logger
// "quarlo.tools.mcp.transport". Run it as a background task; cancelling it ends it.
qo::py::Task<> DrainStderr(py::object proc, int64_t limit);

// The Python value of a message a server sent, or nullopt when it nests deeper than Python's
// recursion limit lets it be built (the RecursionError is cleared: the caller reports the message
// in its own protocol's terms). Other failures propagate.
std::optional<py::object> MessageValue(const qo::Json& value);

// The MCPError message for such a value.
inline constexpr const char* kTooDeep = "mcp server sent a message nested deeper than the recursion limit allows";

// A new list holding the items of `items` (py::list(obj) would share a list it is given).
py::list ListCopy(py::handle items);

}  // namespace qo::mod::tools::mcp
