// The tool provider interface of quarlo.tools.providers, for C++ providers that derive from it.
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::tools {
namespace py = pybind11;

// quarlo.tools.providers.ToolProvider (imports the module on first use).
py::handle ToolProviderClass();

}  // namespace qo::mod::tools
