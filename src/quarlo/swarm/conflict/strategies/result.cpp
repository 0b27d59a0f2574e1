// quarlo.swarm.conflict.strategies.result: the helpers every conflict strategy builds on: resolution,
// descriptors and winner_by.
#include "quarlo/swarm/conflict/strategies/strategy.hpp"

namespace qo::modules {

// Exposes three C++ helpers to Python as thin wrappers that adapt arguments and results around the
// functions in conflict_strategies. The first packs keyword arguments into a dict, the second
// turns a C++ pair into a tuple, and the third wraps a Python callable so that C++ can call it.
// The imports run before any helper is defined.
void BindSwarmConflictStrategiesResult(py::module_& m) {
  namespace swarm_conflict_strategies = qo::mod::swarm::conflict_strategies;
  m.doc() = "The conflict strategies' shared helpers: resolution, descriptors and winner_by.";
  qo::py::ImportModule("quarlo.swarm.types.errors");
  qo::py::ImportModule("quarlo.swarm.types.enums");
  qo::py::ImportModule("quarlo.swarm.types.models");
  qo::py::DefFunction(m, "resolution",
                      py::cpp_function([](py::object conflict, py::object strategy, py::object text, py::kwargs meta) {
                        py::dict metadata;
                        // The copy is shallow: a call with tags=[1] yields a new dict whose "tags"
                        // entry is still the caller's own list.
                        for (auto [k, v] : meta) metadata[k] = v;
                        return swarm_conflict_strategies::Resolution(conflict, strategy, text, metadata);
                      }),
                      "conflict, strategy, text, **metadata",
                      "A new ConflictResolution: a fresh resolution id, the conflict's id, the ConflictStrategyType "
                      "of `strategy` (ValueError outside it), `text`, and the given metadata entries in a map of its "
                      "own.");
  qo::py::DefFunction(m, "descriptors",
                      qo::py::MakeFast("descriptors",
                                       [](py::object conflict, py::object context) {
                                         auto [a, b] = swarm_conflict_strategies::Descriptors(conflict, context);
                                         // Python callers get a two-element tuple in the order
                                         // Descriptors returned, ready to unpack.
                                         return py::make_tuple(a, b);
                                       }),
                      "conflict, context",
                      "The context's \"org_a\" and \"org_b\" descriptors; ConflictResolutionError when either is "
                      "missing or None.");
  qo::py::DefFunction(m, "winner_by",
                      qo::py::MakeFast("winner_by",
                                       [](py::object conflict, py::object context, py::object score, py::object largest) {
                                         // The lambda holds score by reference, which is valid
                                         // just for the duration of this call, so WinnerBy must
                                         // not keep it. Any Python object works for largest, as it
                                         // is reduced to its truth value. With scores 5 for org_a
                                         // and 3 for org_b, a true largest compares -5 with -3 and
                                         // org_a wins; a false one compares 5 with 3 and org_b
                                         // wins.
                                         return swarm_conflict_strategies::WinnerBy(conflict, context,
                                                            [&score](py::handle d) { return score(d); },
                                                            qo::py::Truthy(largest));
                                       }),
                      "conflict, context, score, largest",
                      "The organization_id of the party with the smaller (sign * score(descriptor), organization_id), "
                      "sign -1.0 when `largest` is true; org_a on a full tie. score runs once per party, org_a first.");
  m.attr("__all__") = py::list(py::make_tuple("resolution", "descriptors", "winner_by"));
}

}  // namespace qo::modules
