// quarlo.swarm.consensus.in_memory: InMemoryConsensusEngine: proposals and one ballot per organization,
// per tenant namespace, decided on request by a strategy chosen by name; under a proposal cap the
// decided proposals are evicted oldest first.
//
// Concurrency: event loop thread, GIL held. Only get_result suspends, and only in a strategy that is
// not one of the built-in ones (those are run directly); every check comes before any change.
#include "bridge/owned_items.hpp"
#include <climits>
#include "bridge/gil_turns.hpp"
#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "quarlo/organization/strategies.hpp"
#include "quarlo/core/tenancy.hpp"
#include "quarlo/swarm/buckets.hpp"
#include "quarlo/swarm/consensus/strategies/strategy.hpp"
#include "quarlo/swarm/consensus/types.hpp"
#include "quarlo/swarm/types/handles.hpp"
#include "quarlo/swarm/types/models.hpp"

namespace qo::mod::swarm::consensus_engine {
namespace {

namespace py = pybind11;
namespace types = qo::mod::swarm::types;
namespace strategies = qo::mod::swarm::consensus;
using models::Proposal;
using models::Vote;

// Stores proposals and their ballots per tenant namespace and decides a proposal each time its
// result is asked for. Propose files the proposal and an empty ballot entry under one id, CastVote
// fills that entry, and GetResult resolves a strategy by name and runs it over the ballots. A
// reached outcome is marked in a third table, which Evict reads on a later Propose to choose what
// may be dropped when the cap is exceeded. A proposal must be filed before it can be voted on or
// decided; an unknown id raises the consensus error.
constexpr char kLogger[] = "quarlo.swarm.consensus.in_memory";

// A namespace's proposals, ballot lists (by proposal id) and decided ids (each filed with None) grow
// a few entries a proposal however many it holds (SteppedBuckets); none is handed out. A proposal
// is filed among the ballots with None until its first ballot (or a strategy asks for them), when
// its list is made: a proposal no one has voted on leaves the collector no list to walk.
struct Engine {
  // The three tables use the same namespace and proposal id, and Evict erases an id from all of
  // them together. `decided` is filled only while a proposal cap is set.
  qo::mod::swarm::SteppedBuckets proposals, votes, decided;
  // Kept as the Python objects the caller passed, so the read-only properties give those same
  // objects back. None or 0 means no cap.
  py::object max_proposals, max_namespaces;
  // Namespaces already warned about, one set for each kind of warning, so a store that stays over
  // its cap does not log on every proposal.
  py::set evicted_warned, undecided_warned;
  py::object default_name, extensions;
  py::object strategies;  // the caller's map itself, or the built-in table

  // Reports the Python references held here to the cyclic collector and stops at the first
  // non-zero result, as the visit protocol asks. A new field that holds a Python object has to be
  // added both here and in Clear.
  int Traverse(visitproc visit, void* arg) const {
    if (int r = proposals.Traverse(visit, arg)) return r;
    if (int r = votes.Traverse(visit, arg)) return r;
    if (int r = decided.Traverse(visit, arg)) return r;
    for (PyObject* o : {max_proposals.ptr(), max_namespaces.ptr(), default_name.ptr(), extensions.ptr(),
                        strategies.ptr()}) {
      Py_VISIT(o);
    }
    Py_VISIT(evicted_warned.ptr());
    Py_VISIT(undecided_warned.ptr());
    return 0;
  }
  void Clear() {
    // The old values move into a local array and are released only when the function returns. Code
    // run by their release then finds None or an empty set in the fields, not a half-dropped
    // reference.
    py::object held[] = {std::exchange(max_proposals, py::none()),
                         std::exchange(max_namespaces, py::none()), std::exchange(default_name, py::none()),
                         std::exchange(extensions, py::none()), std::exchange(strategies, py::none()),
                         std::exchange(evicted_warned, py::set()), std::exchange(undecided_warned, py::set())};
    proposals.Clear();
    votes.Clear();
    decided.Clear();
  }
};

Engine& State(py::handle self) { return qo::py::Self<Engine>(self); }

// str(value): the exact text form (an enumeration member gives its value; a str is kept as it is).
py::object Text(py::handle value) {
  return qo::py::Steal(PyObject_Str(value.ptr()));
}

[[noreturn]] void Refuse(const std::string& message) { types::RaiseMessage(types::SwarmErrorClass::kConsensus, message); }

py::object ProposalId(py::handle proposal) {
  if (const Proposal* p = qo::py::AsExactly<Proposal>(proposal)) return p->proposal_id;
  return qo::py::Attr(proposal, "proposal_id");
}
py::object ProposalMetadata(py::handle proposal) {
  if (const Proposal* p = qo::py::AsExactly<Proposal>(proposal)) return p->metadata;
  return qo::py::Attr(proposal, "metadata");
}
// Reads through the member pointer for a Vote record and by attribute name for other objects, so
// both arguments must name the same field.
py::object VoteField(py::handle vote, py::object Vote::*member, const char* name) {
  if (const Vote* v = qo::py::AsExactly<Vote>(vote)) return v->*member;
  return qo::py::Attr(vote, py::str(name));
}

// The one place where max_namespaces is passed on. Propose calls it before it opens the ballot
// table, so an error raised here leaves the ballots untouched.
qo::py::SteppedDict& Open(Engine& e, py::handle tenant) {
  return e.proposals.Open(tenant, e.max_namespaces, py::str("proposal"));
}
// Files `value` under `key` unless an equal key is filed (a dict's setdefault).
void FileOnce(qo::py::SteppedDict& table, py::handle key, py::handle value) {
  table.SetDefault(key.ptr(), value.ptr());
}

// Walks the namespace's proposals and drops decided ones until the count fits. With a cap of 2 and
// p1, p2, p3 held, a decided p1 goes and the walk ends at 2. If only p2 is decided, p1 is passed
// over and p2 goes. If none is decided, all three stay and the second warning applies.
void Evict(Engine& e, py::handle tenant) {
  if (!qo::py::PositiveCap(e.max_proposals)) return;
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  qo::py::SteppedDict* props = e.proposals.In(ns);
  // Counted anew at each use because the loop below shrinks the table. A namespace without a table
  // counts as 0.
  const auto held = [&] { return static_cast<Py_ssize_t>(props != nullptr ? props->size() : 0); };
  if (!qo::py::OverCap(held(), e.max_proposals)) return;
  qo::py::SteppedDict* decided = e.decided.In(ns);
  int evicted = 0;
  if (decided != nullptr) {
    // Oldest first; the cursor holds its entry, so what a set lookup's `==` changes is walked past.
    qo::py::GilTurns turns;
    qo::py::SteppedDict::Cursor cursor(*props, qo::py::SteppedDict::Cursor::kPresentOnly);
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (qo::py::OverCap(held(), e.max_proposals)) {
      turns.Step();
      if (!cursor.Next(&key, &value)) break;
      // Takes its own reference, since the id is still needed for the other two tables after the
      // first Erase drops the entry that held it.
      py::object id = py::reinterpret_borrow<py::object>(key);
      // Undecided proposals are passed over, not counted as progress, so the walk can reach the
      // end with the store still over its cap.
      if (decided->Find(id.ptr()) == nullptr) continue;
      props->Erase(id.ptr());
      if (qo::py::SteppedDict* ballots = e.votes.In(ns)) ballots->Erase(id.ptr());
      decided->Erase(id.ptr());
      ++evicted;
    }
  }
  if (evicted > 0 && PySet_Contains(e.evicted_warned.ptr(), ns.ptr()) == 0) {
    qo::py::SetAdd(e.evicted_warned, ns);
    qo::py::LogWarning(kLogger,
                       "swarm consensus store for namespace %r is over max_proposals=%d; decided proposals are being "
                       "evicted oldest-first and their tallies are unrecoverable \xe2\x80\x94 a later get_result for "
                       "one of them now raises 'unknown proposal'",
                       ns, e.max_proposals);
  }
  // Still over the cap after the walk means that no decided proposal was left to drop. The new
  // proposal is kept all the same, and the log says so once per namespace.
  if (qo::py::OverCap(held(), e.max_proposals) &&
      PySet_Contains(e.undecided_warned.ptr(), ns.ptr()) == 0) {
    qo::py::SetAdd(e.undecided_warned, ns);
    qo::py::LogWarning(kLogger,
                       "swarm consensus store holds %d proposals in namespace %r, over max_proposals=%d, and none of "
                       "the excess has been decided \xe2\x80\x94 undecided proposals are never evicted, so the cap is "
                       "not enforced while they are open",
                       py::int_(held()), ns, e.max_proposals);
  }
}

// Files first and evicts afterwards, so the new proposal counts towards the cap. Proposing an id
// already held changes neither the stored proposal nor its ballots, and still returns the id.
py::object Propose(py::object self, py::object proposal, py::object tenant) {
  Engine& e = State(self);
  qo::py::SteppedDict& props = Open(e, tenant);
  py::object id = ProposalId(proposal);
  FileOnce(props, id, proposal);
  qo::py::SteppedDict& ballots = e.votes.OpenIn(qo::mod::core::tenancy::ResolveTenant(tenant));
  // The None entry marks the proposal as known but without ballots; CastVote takes an absent entry
  // to mean an unknown proposal.
  FileOnce(ballots, id, Py_None);
  Evict(e, tenant);
  return id;
}

// The ballot list of a proposal filed with None so far: made and filed under `id` now.
py::object MakeBallots(Engine& e, py::handle id, py::handle tenant) {
  py::object made = py::list();
  // Set rather than FileOnce: the id is already filed with None, which a setdefault would keep,
  // and the new list would be lost.
  e.votes.OpenIn(qo::mod::core::tenancy::ResolveTenant(tenant)).Set(id.ptr(), made.ptr());
  return made;
}

// Keeps one ballot per organization by rebuilding the list without that organization's earlier
// ballot and adding the new one at the end. With ballots from A and then B, a second one from A
// leaves B, A.
void CastVote(py::object self, py::object vote, py::object tenant) {
  Engine& e = State(self);
  py::object id = VoteField(vote, &Vote::proposal_id, "proposal_id");
  py::object list = e.votes.Find(tenant, id);
  if (!list) Refuse("unknown proposal: " + qo::py::Str(id));
  if (list.is_none()) list = MakeBallots(e, id, tenant);
  py::object org = VoteField(vote, &Vote::organization_id, "organization_id");
  // The organization id is what identifies an earlier ballot to replace, so a ballot with none, or
  // with an empty one, is refused.
  if (org.is_none() || !qo::py::Truthy(org)) Refuse("vote on " + qo::py::Str(id) + " requires an organization_id");
  // Collected in a separate list first, so a comparison that raises leaves the stored ballots as
  // they were.
  py::list kept;
  for (py::handle b : list) {
    if (!qo::py::Equal(VoteField(b, &Vote::organization_id, "organization_id"), org)) kept.append(b);
  }
  kept.append(vote);
  // The stored list stays the same object.
  if (PyList_SetSlice(list.ptr(), 0, PyList_GET_SIZE(list.ptr()), kept.ptr()) < 0) throw py::error_already_set();
}

// Raises instead of giving an empty object, so GetResult and RecordHumanDecision can use the
// proposal without a further check.
py::object Find(Engine& e, py::handle id, py::handle tenant) {
  py::object proposal = e.proposals.Find(tenant, id);
  if (!proposal) Refuse("unknown proposal: " + qo::py::Str(id));
  return proposal;
}

// Extensions are asked first, so one registered under a built-in name takes that strategy's place.
// None from both sources is returned as None, which GetResult turns into an error.
py::object Resolve(Engine& e, py::handle name) {
  if (!e.extensions.is_none()) {
    py::object found = e.extensions.attr("get_consensus")(name);
    if (!found.is_none()) return found;
  }
  // table.get(name): a dict is read directly; any other mapping answers through its own get.
  if (PyDict_CheckExact(e.strategies.ptr())) {
    py::object entry = qo::py::DictItem(e.strategies, name);
    return entry ? entry : py::object(py::none());
  }
  return e.strategies.attr("get")(name);
}

// Marks the proposal as one that Evict may drop. Without a cap Evict returns before it reads the
// marks, so none are stored. A mark stays until eviction, even if a later count no longer reaches
// a decision.
void MarkDecided(Engine& e, py::handle outcome, py::handle id, py::handle tenant) {
  if (!qo::py::Truthy(qo::py::Attr(outcome, "reached"))) return;
  if (e.max_proposals.is_none() || !qo::py::Truthy(e.max_proposals)) return;
  e.decided.OpenIn(qo::mod::core::tenancy::ResolveTenant(tenant)).Set(id.ptr(), Py_None);
}

// Nothing is cached: each call resolves the strategy and counts again, so ballots cast after an
// earlier result are included. The coroutine owns `self`, which keeps the reference `e` valid
// across the co_await.
qo::py::Task<py::object> GetResult(py::object self, py::object id, py::object tenant) {
  Engine& e = State(self);
  py::object proposal = Find(e, id, tenant);
  py::object named;
  py::object metadata = ProposalMetadata(proposal);
  int has = PySequence_Contains(metadata.ptr(), py::str("consensus_strategy").ptr());
  if (has < 0) throw py::error_already_set();
  // The name goes through Text so that an enumeration member and its plain string find the same
  // table entry. The proposal's own choice takes precedence over the engine's default.
  named = has == 1 ? Text(metadata[py::str("consensus_strategy")]) : e.default_name;
  py::object strategy = Resolve(e, named);
  if (strategy.is_none()) Refuse("unknown consensus strategy: " + qo::py::Str(named));
  py::object ballots = e.votes.Find(tenant, id);
  // An absent entry gives an empty list that is not filed, unlike the None case below, where the
  // new list becomes the stored one.
  if (!ballots) {
    ballots = py::list();
  } else if (ballots.is_none()) {
    // A strategy is handed the proposal's own list, which later ballots change in place.
    ballots = MakeBallots(e, id, tenant);
  }
  py::object outcome;
  strategies::ConsensusKind kind;
  // Built-in strategies are decided by a direct C++ call and do not suspend. For any other
  // strategy the co_await can let further ballots arrive, and they show up in the list it was
  // handed.
  if (strategies::BuiltinKind(strategy, &kind)) {
    outcome = strategies::Decide(kind, proposal, ballots);
  } else {
    outcome = co_await qo::py::MaybeAwait(strategy.attr("decide")(proposal, ballots));
  }
  // Comes after the outcome is known, so a strategy that raises adds no mark and does not make the
  // proposal evictable.
  MarkDecided(e, outcome, id, tenant);
  co_return outcome;
}

// Only writes the decision into the proposal's metadata; it neither runs a strategy nor marks the
// proposal as decided. The stored proposal is what get_result hands to the strategy, so a later
// call can take the decision into account. A second decision overwrites the first.
void RecordHumanDecision(py::object self, py::object id, py::object decision, py::object decided_by,
                         py::object tenant) {
  Engine& e = State(self);
  py::object proposal = Find(e, id, tenant);
  py::object metadata = ProposalMetadata(proposal);
  metadata[py::str("human_decision")] = decision;
  metadata[py::str("decided_by")] = decided_by;
}

py::dict Namespaces(py::object self) {
  return State(self).proposals.KeySets();
}

// Builds the table for an engine created without strategies of its own.
py::dict DefaultStrategies() {
  return qo::mod::organization::StrategyTable({
      qo::py::ImportName::kConsensusMajorityVoteStrategy,
      qo::py::ImportName::kConsensusWeightedVoteStrategy,
      qo::py::ImportName::kConsensusConfidenceStrategy,
      qo::py::ImportName::kConsensusLeaderStrategy,
      qo::py::ImportName::kConsensusRuleStrategy,
      qo::py::ImportName::kConsensusHumanStrategy,
      qo::py::ImportName::kConsensusTimeoutStrategy,
  });
}

}  // namespace
}  // namespace qo::mod::swarm::consensus_engine

namespace qo::modules {

void BindSwarmConsensusInMemory(py::module_& m) {
  namespace swarm_consensus_engine = qo::mod::swarm::consensus_engine;
  using swarm_consensus_engine::Engine;
  using qo::py::MakeFast;
  m.doc() = "InMemoryConsensusEngine: proposals, ballots and decisions per tenant namespace.";
  // Loaded before the class is defined, because the engine raises the swarm errors, reads the
  // Proposal and Vote records and builds its default table from the strategy classes.
  qo::py::ImportModule("quarlo.swarm.types.errors");
  qo::py::ImportModule("quarlo.swarm.types.models");
  qo::py::ImportModule("quarlo.swarm.consensus.strategies");
  py::class_<Engine> cls(
      m, "InMemoryConsensusEngine",
      "Keeps proposals and one ballot per organization and proposal, per tenant namespace, and decides a proposal on "
      "request with the strategy its metadata names under \"consensus_strategy\" (default `default`): a consensus "
      "extension of that name, else the engine's table (the seven built-in strategies unless `strategies` is given). "
      "max_proposals caps the proposals of a namespace by evicting decided ones, oldest first (undecided proposals "
      "are never evicted); max_namespaces caps the namespaces other than the default one.",
      qo::py::GcType<Engine>());
  cls.def(py::init([](py::object strategies, py::object default_name, py::object extensions, py::object max_proposals,
                      py::object max_namespaces) {
            Engine e;
            qo::py::CheckCount(max_proposals, "max_proposals", LLONG_MIN, true);  // None or 0: no cap
            qo::py::CheckCount(max_namespaces, "max_namespaces", LLONG_MIN, true);  // None or 0: no cap
            // None and an empty map both select the built-in table. A non-empty map is held by
            // reference, so strategies the caller adds to it later are found too.
            e.strategies = !strategies.is_none() && qo::py::Truthy(strategies) ? strategies
                                                                               : py::object(swarm_consensus_engine::DefaultStrategies());
            // Stored as text, the form in which get_result looks names up. Whether such a strategy
            // exists is not checked here: a wrong default shows up at the first get_result that
            // uses it.
            e.default_name = swarm_consensus_engine::Text(default_name);
            e.extensions = extensions;
            e.max_proposals = max_proposals;
            e.max_namespaces = max_namespaces;
            return e;
          }),
          py::arg("strategies") = py::none(),
          py::arg("default") = qo::py::Imported(qo::py::ImportName::kConsensusStrategyType).attr("MAJORITY_VOTE"),
          py::arg("extensions") = py::none(), py::arg("max_proposals") = py::none(),
          py::arg("max_namespaces") = py::none());
  qo::py::DefAsyncImmediate(cls, "propose", MakeFast("propose", &swarm_consensus_engine::Propose), "self, proposal, *, tenant=None",
                            "Stores the proposal (an id already held keeps its first proposal) and gives its id.");
  qo::py::DefAsyncImmediate(cls, "vote", MakeFast("vote", &swarm_consensus_engine::CastVote), "self, vote, *, tenant=None",
                            "Records the ballot, replacing the organization's earlier ballot on the proposal.");
  // The one method bound with DefAsync, since a strategy from outside the built-in set may have to
  // be awaited. The other async methods finish their work at once.
  qo::py::DefAsync(cls, "get_result", MakeFast("get_result", &swarm_consensus_engine::GetResult), "self, proposal_id, *, tenant=None",
                   "Decides the proposal afresh from its ballots and gives the ConsensusOutcome.");
  qo::py::DefAsyncImmediate(cls, "record_human_decision", MakeFast("record_human_decision", &swarm_consensus_engine::RecordHumanDecision),
                            "self, proposal_id, decision, decided_by='', *, tenant=None",
                            "Writes \"human_decision\" and \"decided_by\" into the proposal's metadata.");
  qo::py::DefFunction(cls, "namespaces", MakeFast("namespaces", &swarm_consensus_engine::Namespaces), "self",
                      "A new map of every namespace to a new set of its proposal ids.");
  qo::py::DefFunction(cls, "_resolve",
                      MakeFast("_resolve", [](py::object self, py::object name) { return swarm_consensus_engine::Resolve(swarm_consensus_engine::State(self), name); }),
                      "self, name", "The extension or table strategy of that name, or None.");
  // Binds a getter for one field through its member pointer. It reads the engine at each access
  // and hands out the held object itself.
  auto prop = [&](const char* name, py::object Engine::*member) {
    qo::py::DefPlainProperty(cls, name, py::cpp_function([member](py::object self) { return swarm_consensus_engine::State(self).*member; }),
                             "");
  };
  prop("_default", &Engine::default_name);
  prop("_extensions", &Engine::extensions);
  prop("_max_proposals", &Engine::max_proposals);
  prop("_max_namespaces", &Engine::max_namespaces);
  qo::py::DefPlainProperty(cls, "_strategies",
                           py::cpp_function([](py::object self) { return swarm_consensus_engine::State(self).strategies; }),
                           "Strategy name -> strategy.");
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kSwarmConsensusEngine), cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryConsensusEngine"));
}

}  // namespace qo::modules
