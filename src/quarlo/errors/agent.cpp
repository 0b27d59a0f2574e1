// quarlo.errors.agent: agent errors. AgentError and the four failure classes are constructed as
// QuarloError is; AgentNotFoundError takes the agent's id.
//
// Concurrency: needs the GIL.
#include "quarlo/errors/base.hpp"
#include "bridge/names.hpp"

namespace qo::modules {

// Builds the agent family from the top down: the root is imported, AgentError derives from it, and
// the other classes derive from AgentError, so catching AgentError catches them all. A base must
// exist before the classes that name it.
void BindErrorsAgent(py::module_& m) {
  using qo::mod::errors::DefineError;
  m.doc() = "Agent errors.";
  py::object root = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQuarloError));
  m.attr("QuarloError") = root;
  py::object agent = DefineError(m, "AgentError", root, "Root of the agent errors.");
  qo::mod::errors::DefineErrorWithInit(
      m, "AgentNotFoundError", agent, "No agent is registered under the id.",
      [](py::object self, py::object id) {
        // The message holds the id's text while the details keep the object itself: id 7 gives
        // "Agent '7' not found" and {"id": 7}.
        qo::mod::errors::InitRoot(self, py::str("Agent '" + qo::py::Str(id) + "' not found"), py::str("AGENT_NOT_FOUND"),
                             qo::mod::errors::Details("id", id));
      },
      py::arg("id"));
  DefineError(m, "AgentExecutionError", agent, "An agent run failed.");
  DefineError(m, "AgentTimeoutError", agent, "An agent run took longer than allowed.");
  DefineError(m, "AgentMaxIterationsError", agent, "An agent run reached its iteration limit.");
  DefineError(m, "AgentCancellationError", agent, "An agent run was cancelled.");
  // QuarloError is an attribute of the module but is not listed, so a star import does not bring
  // it in.
  m.attr("__all__") = py::list(py::make_tuple("AgentError", "AgentNotFoundError", "AgentExecutionError",
                                              "AgentTimeoutError", "AgentMaxIterationsError",
                                              "AgentCancellationError"));
}

}  // namespace qo::modules
