// Agent errors (module quarlo.errors.agent). AgentError and the four failure classes are
// constructed as QuarloError is; AgentNotFoundError takes the agent's id.
//
// Concurrency: needs the GIL.
#pragma once

#include <string>

#include "quarlo/errors/base.hpp"

namespace qo::mod::errors {

py::handle AgentErrorClass();
py::handle AgentNotFoundErrorClass();
py::handle AgentExecutionErrorClass();
py::handle AgentTimeoutErrorClass();
py::handle AgentMaxIterationsErrorClass();
py::handle AgentCancellationErrorClass();

// AgentNotFoundError(id): "Agent '<id>' not found", code "AGENT_NOT_FOUND".
py::object MakeAgentNotFound(py::handle id);
[[noreturn]] void RaiseAgentNotFound(py::handle id);
[[noreturn]] void RaiseAgentNotFound(const std::string& id);

}  // namespace qo::mod::errors
