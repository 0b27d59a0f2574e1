// quarlo.swarm.consensus.types: ConsensusOutcome, the result of deciding a proposal, and
// ConsensusContext, a proposal's consensus set-up for applications.
#include "quarlo/swarm/consensus/types.hpp"

namespace qo::mod::swarm::consensus {
namespace {

// Defines the context record and registers it with Python beside ConsensusOutcome, the record the
// strategies return. Fields are held as Python objects, so copying or destroying a record changes
// reference counts and needs the GIL. BindConsensusStrategy imports the consensus types module
// before it binds a class, so the outcome record is registered before a strategy can return one.
struct ConsensusContext {
  py::object proposal_id, participants, strategy, metadata;
};

}  // namespace
}  // namespace qo::mod::swarm::consensus

namespace qo::modules {

void BindSwarmConsensusTypes(py::module_& m) {
  namespace swarm_consensus = qo::mod::swarm::consensus;
  using qo::py::Same;
  m.doc() = "The consensus records: ConsensusOutcome and ConsensusContext.";
  // total_votes cannot be derived from tally: three ballots before a deadline give an empty tally
  // and a total of 3. The dict fields use kNewDict because a single dict shared as default would
  // carry edits from one record to another.
  qo::py::Record<swarm_consensus::ConsensusOutcome>(m, "ConsensusOutcome",
                                      "What a consensus strategy decided for a proposal: the decision (a vote value or "
                                      "a marker such as \"tie\"), whether it stands, the score of each vote value, the "
                                      "number of votes and the strategy's details.")
      .field("proposal_id", &swarm_consensus::ConsensusOutcome::proposal_id, Same(py::str("")))
      .field("strategy", &swarm_consensus::ConsensusOutcome::strategy, Same(py::str("")))
      .field("decision", &swarm_consensus::ConsensusOutcome::decision, Same(py::str("")))
      .field("reached", &swarm_consensus::ConsensusOutcome::reached, Same(py::bool_(false)))
      .field("tally", &swarm_consensus::ConsensusOutcome::tally, qo::py::kNewDict)
      .field("total_votes", &swarm_consensus::ConsensusOutcome::total_votes, Same(py::int_(0)))
      .field("metadata", &swarm_consensus::ConsensusOutcome::metadata, qo::py::kNewDict);
  // The default strategy is a literal that has to stay equal to the name NameOf gives for
  // kMajorityVote.
  qo::py::Record<swarm_consensus::ConsensusContext>(m, "ConsensusContext",
                                      "A proposal's consensus set-up: proposal, participants, strategy name, metadata.")
      .field("proposal_id", &swarm_consensus::ConsensusContext::proposal_id, Same(py::str("")))
      .field("participants", &swarm_consensus::ConsensusContext::participants, qo::py::kNewList)
      .field("strategy", &swarm_consensus::ConsensusContext::strategy, Same(py::str("majority_vote")))
      .field("metadata", &swarm_consensus::ConsensusContext::metadata, qo::py::kNewDict);
  m.attr("__all__") = py::list(py::make_tuple("ConsensusOutcome", "ConsensusContext"));
}

}  // namespace qo::modules
