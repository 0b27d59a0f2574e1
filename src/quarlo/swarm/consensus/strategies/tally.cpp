// quarlo.swarm.consensus.strategies.tally: top, the decision of a map of vote values to scores.
#include "quarlo/swarm/consensus/strategies/strategy.hpp"

namespace qo::modules {

// Exposes to Python the same Top that the vote-counting strategies use, so a caller's own score
// map is decided by the same tie rules. An exception raised while comparing two scores reaches the
// caller.
void BindSwarmConsensusStrategiesTally(py::module_& m) {
  m.doc() = "top: the decision and reached flag of a tally of vote values to scores.";
  qo::py::DefFunction(m, "top",
                      qo::py::MakeFast("top",
                                       [](py::object tally) {
                                         // A higher score clears an earlier tie: scores 1, 1, 2
                                         // give the third value and true, while 2, 2, 1 stay a
                                         // tie.
                                         auto [decision, reached] = qo::mod::swarm::consensus::Top(tally);
                                         return py::make_tuple(decision, py::bool_(reached));
                                       }),
                      "tally",
                      "(decision, reached): the value with strictly the highest score and True; (\"tie\", False) when "
                      "the two highest scores are equal; (\"\", False) for an empty tally. The tally is not changed.");
  m.attr("__all__") = py::list(py::make_tuple("top"));
}

}  // namespace qo::modules
