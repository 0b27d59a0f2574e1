// quarlo.swarm.collaboration.strategies.result: `done`, the one builder of every strategy's result.
#include "quarlo/swarm/collaboration/strategies/strategy.hpp"

namespace qo::modules {

// Offers the result builder used by the built-in strategies to Python code, so that a strategy
// written in Python can return a result of the same shape. It forwards to Done, which reads a
// status of None as "completed".
void BindSwarmCollaborationStrategiesResult(py::module_& m) {
  namespace collaboration_strategies = qo::mod::swarm::collaboration::strategies;
  m.doc() = "done: builds a collaboration strategy's CollaborationResult.";
  qo::py::DefFunction(m, "done", qo::py::MakeFast("done", [](py::object request, py::object output, py::object status) {
                        return collaboration_strategies::Done(request, output, status);
                      }),
                      "request, output, status='completed'",
                      "A new CollaborationResult: the request's request_id and participants, `output` unchanged, "
                      "`status`, and metadata {\"strategy\": the request's strategy as text}.");
  m.attr("__all__") = py::list(py::make_tuple("done"));
}

}  // namespace qo::modules
