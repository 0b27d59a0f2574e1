// quarlo.agents.base: `Agent`, the abstract base of agents that applications and plugins write.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindAgentsBase(py::module_& m) {
  m.doc() = "`Agent`: the abstract base of agents that answer a text input, whole or piece by piece.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "Agent",
      "An agent that answers a text input: `run` gives the whole answer, `stream` an async iterator of its "
      "pieces. A subclass declares its own constructor arguments; `quarlo.agents.create` passes its options "
      "there.");
  qo::py::AbstractAsyncMethod(cls, "run", "self, input: str, **kwargs: Any", "The agent's answer to `input`.");
  qo::py::AbstractAsyncMethod(cls, "stream", "self, input: str, **kwargs: Any",
                              "An async iterator over the pieces of the agent's answer to `input`.");
  qo::py::FinishAbstractClass(cls);
  qo::py::SetExports(m, {"Agent"});
}

}  // namespace qo::modules
