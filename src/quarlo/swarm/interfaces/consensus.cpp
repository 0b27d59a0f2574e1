// quarlo.swarm.interfaces.consensus: consensus contracts: the ConsensusEngine interface and the ConsensusStrategy shape.
// The records in the signatures are named only, so this module loads before the record module.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Builds the two Python types that voting is written against: an abstract engine that holds
// proposals and ballots, and a structural protocol for the rule that judges them. The calls go in
// order: a proposal is filed, votes are cast on its id, then the result is asked for.
void BindSwarmInterfacesConsensus(py::module_& m) {
  m.doc() = "Consensus contracts: the ConsensusEngine interface and the ConsensusStrategy shape.";
  {
    py::object cls = qo::py::MakeAbstractClass(m, "ConsensusEngine", "Files proposals, collects votes and decides them.");
    qo::py::AbstractAsyncMethod(cls, "propose", "self, proposal, *, tenant=None", "Files the proposal under its id; gives the id.");
    qo::py::AbstractAsyncMethod(cls, "vote", "self, vote, *, tenant=None", "Adds the vote's ballot to its proposal.");
    // The in-memory manager reads `reached`, `decision`, `tally` and `total_votes` from the
    // awaited outcome. It turns a ConsensusError from here or from `vote` into a "failed" result,
    // but lets one from `propose` reach the caller.
    qo::py::AbstractAsyncMethod(cls, "get_result", "self, proposal_id, *, tenant=None", "Decides the proposal from its ballots.");
    qo::py::FinishAbstractClass(cls);
  }
  qo::py::MakeProtocol(m, "ConsensusStrategy", "One way of deciding a proposal from its votes: a name and an asynchronous decide.", {{"name", nullptr, false, "The name engines find the strategy by and proposals give under \"consensus_strategy\"."},
                        {"decide", "self, proposal, votes", true,
                         "Judges the Vote list (in the order cast) on the Proposal, its parameters read from the "
                         "proposal's metadata; gives a ConsensusOutcome whose `reached` and `decision` tell the result."}});
  m.attr("__all__") = py::list(py::make_tuple("ConsensusEngine", "ConsensusStrategy"));
}

}  // namespace qo::modules
