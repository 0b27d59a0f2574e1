// What the MCP stdio transports share (module quarlo.tools.mcp.transport and the older
// quarlo.mcp.stdio): the environment a server child gets and the reader of its error stream.
//
// Concurrency: event-loop thread, GIL held.
#pragma once

#include <cstdint>

#include "bridge/bridge.hpp"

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

}  // namespace qo::mod::tools::mcp
