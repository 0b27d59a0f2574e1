// quarlo.swarm.distribution.strategies.pick: pick, the selection the scoring strategies share.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"
#include "bridge/numbers.hpp"

namespace qo::modules {

// Opens the C++ Pick selection to Python by wrapping a Python score function in a C++ callable
// that returns a real number.
void BindSwarmDistributionStrategiesPick(py::module_& m) {
  namespace swarm_distribution = qo::mod::swarm::distribution;
  m.doc() = "pick: the candidate with the smallest (or largest) score, ties to the smallest organization_id.";
  qo::py::DefFunction(m, "pick",
                      qo::py::MakeFast("pick",
                                       [](py::object candidates, py::object score, bool largest) {
                                         // Capturing `score` by reference is enough because Pick
                                         // returns before this lambda does. An exception raised by
                                         // score ends the selection, and no candidate is returned.
                                         return swarm_distribution::Pick(candidates, [&score](py::handle org) {
                                           py::object v = score(org);
                                           // The score is converted to a real number before Pick
                                           // compares it, so Pick works on C++ values and not on
                                           // Python objects.
                                           return *qo::py::ReadNumber(v, "distribution score",
                                                                      qo::py::kAsReal);
                                         }, largest);
                                       }),
                      "candidates, score, largest=False",
                      "The candidate with the smallest score (the largest with largest=True); a tie goes to the "
                      "smallest organization_id, then to the earlier candidate. score is called once per candidate.");
  m.attr("__all__") = py::list(py::make_tuple("pick"));
}

}  // namespace qo::modules
