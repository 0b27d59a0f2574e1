// The seven built-in consensus strategies: vote tallies (count, summed or mean confidence), the
// deadline, the leader's ballot, the quorum-and-approval rule and the recorded human decision.
#include "quarlo/swarm/consensus/strategies/strategy.hpp"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "bridge/instance.hpp"
#include "bridge/numbers.hpp"
#include "lib/base/small_table.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/swarm/consensus/types.hpp"
#include "quarlo/swarm/types/handles.hpp"
#include "quarlo/swarm/types/models.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::swarm::consensus {
namespace {

using models::Proposal;
using models::Vote;
namespace types = qo::mod::swarm::types;

constexpr std::array<const char*, 7> kNames = {"majority_vote", "weighted_vote", "confidence", "leader",
                                               "rule",          "human",         "timeout"};

py::object VoteValue(py::handle vote) {
  if (const Vote* v = qo::py::AsExactly<Vote>(vote)) return v->vote_value;
  return qo::py::Attr(vote, "vote_value");
}
py::object VoteOrg(py::handle vote) {
  if (const Vote* v = qo::py::AsExactly<Vote>(vote)) return v->organization_id;
  return qo::py::Attr(vote, "organization_id");
}

py::object ProposalId(py::handle proposal) {
  if (const Proposal* p = qo::py::AsExactly<Proposal>(proposal)) return p->proposal_id;
  return qo::py::Attr(proposal, "proposal_id");
}
py::object Metadata(py::handle proposal) {
  if (const Proposal* p = qo::py::AsExactly<Proposal>(proposal)) return p->metadata;
  return qo::py::Attr(proposal, "metadata");
}

py::object ToText(py::handle v) { return py::str(v); }

// Scores per vote value, in first-appearance order. Plain float / small int weights add as doubles
// (what Python's float addition gives); any other weight switches that entry to Python's own `+`.
// Values are told apart by Python's equality (a dict); a small table keyed by object identity sits
// in front of it, since ballots usually share their value objects.
class Tally {
 public:
  // One ballot for `value`, weighing `weight` (null: a count of one). Both borrowed; the caller
  // need not hold them, since they are held here before any Python code can run.
  void Add(PyObject* value, PyObject* weight) {
    const Seen* seen = Find(value);
    if (seen != nullptr) [[likely]] {
      Score& score = scores_[seen->slot];
      if (!score.generic) [[likely]] {
        if (weight == nullptr) {
          score.sum += 1.0;
          ++score.count;
          return;
        }
        if (PyFloat_CheckExact(weight)) {
          score.sum += PyFloat_AS_DOUBLE(weight);
          ++score.count;
          return;
        }
      }
    }
    AddSlowly(value, weight);
  }
  bool empty() const { return values_.empty(); }
  std::size_t size() const { return values_.size(); }

  // value -> score (sum, or sum / count with `mean`).
  py::dict Scores(bool mean) const {
    py::dict out;
    for (std::size_t i = 0; i < values_.size(); ++i) {
      const Score& s = scores_[i];
      py::object score;
      if (s.generic) {
        score = generic_[i];
        if (mean) {
          score = qo::py::Steal(PyNumber_TrueDivide(score.ptr(), py::int_(s.count).ptr()));
        }
      } else {
        score = py::float_(mean ? s.sum / static_cast<double>(s.count) : s.sum);
      }
      if (PyDict_SetItem(out.ptr(), values_[i].ptr(), score.ptr()) < 0) throw py::error_already_set();
    }
    return out;
  }

 private:
  static constexpr std::size_t kSeen = 256;  // identity table entries (a power of two)

  struct Seen {
    py::object value;  // held, so that its address cannot be reused by another object meanwhile
    std::size_t slot = 0;
    bool Empty() const { return !value; }
  };
  struct Score {
    double sum = 0.0;
    long count = 0;
    bool generic = false;  // the sum is generic_[slot], a Python object
  };

  // Entries looked at from a value's home entry on: values whose addresses share a home entry
  // (a few among some tens of values) each keep an entry of their own instead of evicting each other.
  static constexpr std::size_t kProbes = 4;

  // The value's entry in the identity table, or null.
  const Seen* Find(PyObject* value) const {
    std::size_t at = seen_.Home(qo::HashAddress(value));
    for (std::size_t p = 0; p < kProbes; ++p, at = seen_.Next(at)) {
      const Seen& seen = seen_.at(at);
      if (seen.value.ptr() == value) return &seen;
      if (seen.Empty()) return nullptr;
    }
    return nullptr;
  }

  [[gnu::noinline]] void AddSlowly(PyObject* value_ptr, PyObject* weight_ptr) {
    py::object value = py::reinterpret_borrow<py::object>(value_ptr);
    py::object weight = weight_ptr != nullptr ? py::reinterpret_borrow<py::object>(weight_ptr) : py::object();
    const std::size_t at = Slot(value);
    Score& score = scores_[at];
    ++score.count;
    if (!score.generic) {
      if (!weight) {
        score.sum += 1.0;
        return;
      }
      if (PyFloat_CheckExact(weight.ptr())) {
        score.sum += PyFloat_AS_DOUBLE(weight.ptr());
        return;
      }
      if (PyLong_CheckExact(weight.ptr())) {
        int overflow = 0;
        long long x = PyLong_AsLongLongAndOverflow(weight.ptr(), &overflow);  // own number: an exact int
        if (overflow == 0 && x >= -(1LL << 53) && x <= (1LL << 53)) {
          score.sum += static_cast<double>(x);
          return;
        }
      }
      generic_[at] = py::float_(score.sum);
      score.generic = true;
    }
    py::object one;
    if (!weight) one = py::float_(1.0);
    generic_[at] = qo::py::Steal(PyNumber_Add(generic_[at].ptr(), weight ? weight.ptr() : one.ptr()));
  }

  // The value's slot, through the identity table, then the dict (new values get a new slot).
  std::size_t Slot(const py::object& value) {
    if (const Seen* seen = Find(value.ptr())) return seen->slot;
    std::size_t at;
    PyObject* found = PyDict_GetItemWithError(index_.ptr(), value.ptr());
    if (found != nullptr) {
      at = PyLong_AsSize_t(found);  // own number: a slot in this tally
    } else {
      if (PyErr_Occurred()) throw py::error_already_set();
      at = values_.size();
      py::int_ slot(at);
      if (PyDict_SetItem(index_.ptr(), value.ptr(), slot.ptr()) < 0) throw py::error_already_set();
      values_.push_back(value);
      scores_.emplace_back();
      generic_.emplace_back();
    }
    // The dict's comparisons may have run Python code that reached this table: index afresh. The
    // value takes the first free entry of its probes, or else its home entry.
    const std::size_t home = seen_.Home(qo::HashAddress(value.ptr()));
    Seen* into = &seen_.at(home);
    std::size_t probe = home;
    for (std::size_t p = 0; p < kProbes; ++p, probe = seen_.Next(probe)) {
      Seen& seen = seen_.at(probe);
      if (seen.Empty() || seen.value.ptr() == value.ptr()) {
        into = &seen;
        break;
      }
    }
    into->value = value;
    into->slot = at;
    return at;
  }

  py::dict index_;  // value -> slot
  // Fixed in size and lossy: a value whose probes are all taken replaces the one at its home.
  qo::SmallTable<Seen> seen_{kSeen};
  std::vector<py::object> values_;
  std::vector<Score> scores_;
  std::vector<py::object> generic_;
};

// Adds the ballot to the tally: by its value alone, or weighing its confidence.
inline void AddVote(Tally& tally, py::handle vote, bool weighted) {
  if (const Vote* v = qo::py::AsExactly<Vote>(vote)) [[likely]] {
    tally.Add(v->vote_value.ptr(), weighted ? v->confidence.ptr() : nullptr);
    return;
  }
  py::object held = py::reinterpret_borrow<py::object>(vote);  // its properties may run any code
  py::object value = qo::py::Attr(held, "vote_value");
  if (!weighted) {
    tally.Add(value.ptr(), nullptr);
    return;
  }
  py::object confidence = qo::py::Attr(held, "confidence");
  tally.Add(value.ptr(), confidence.ptr());
}

// Tallies every ballot of `votes` and gives their number. A list is walked by index (its length
// read afresh at every step), reading the ballot objects ahead so that they are in cache when they
// are reached; any other iterable is iterated.
std::size_t TallyVotes(Tally& tally, py::handle votes, bool weighted) {
  constexpr Py_ssize_t kAhead = 16;
  std::size_t total = 0;
  if (PyList_CheckExact(votes.ptr())) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(votes.ptr()); ++i) {
      PyObject** items = reinterpret_cast<PyListObject*>(votes.ptr())->ob_item;
      if (i + kAhead < PyList_GET_SIZE(votes.ptr())) {
        // A ballot record holds its fields after the object header, across two cache lines.
        const char* ahead = reinterpret_cast<const char*>(items[i + kAhead]);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
      }
      AddVote(tally, items[i], weighted);
      ++total;
    }
    return total;
  }
  for (py::handle vote : votes) {
    AddVote(tally, vote, weighted);
    ++total;
  }
  return total;
}

py::object Outcome(py::handle proposal, ConsensusKind kind, py::object decision, bool reached, py::object tally,
                   std::size_t total, py::object metadata) {
  return qo::py::NewInstance(ConsensusOutcome{ProposalId(proposal), py::str(NameOf(kind)), std::move(decision),
                                              py::bool_(reached), tally ? tally : py::dict(), py::int_(total),
                                              metadata ? metadata : py::dict()});
}

std::size_t Length(py::handle votes) {
  Py_ssize_t n = PyObject_Length(votes.ptr());
  if (n < 0) throw py::error_already_set();
  return static_cast<std::size_t>(n);
}

py::object CountVotes(ConsensusKind kind, py::handle proposal, py::handle votes, bool weighted, py::object metadata) {
  Tally tally;
  const std::size_t total = TallyVotes(tally, votes, weighted);
  py::dict scores = tally.Scores(false);
  auto [decision, reached] = Top(scores);
  return Outcome(proposal, kind, decision, reached, scores, total, std::move(metadata));
}

// A metadata entry read as float() reads it (a text parsed, a bool 0 or 1, NaN kept), and as int()
// reads one (a whole-number text, a bool, a real truncated).
py::object AsFloat(py::handle value, const char* what) {
  return py::float_(*qo::py::ReadNumber(value, what, qo::py::kAsFloat));
}
py::object DecideConfidence(py::handle proposal, py::handle votes) {
  py::object given = qo::py::MappingItem(Metadata(proposal), "threshold");
  py::object threshold = given ? AsFloat(given, "consensus metadata \"threshold\"") : py::float_(0.7);
  Tally tally;
  const std::size_t total = TallyVotes(tally, votes, true);
  py::dict means = tally.Scores(true);
  auto [decision, reached] = Top(means);
  if (reached) {
    py::object mean = means[decision];
    int below = PyObject_RichCompareBool(mean.ptr(), threshold.ptr(), Py_LT);
    if (below < 0) throw py::error_already_set();
    if (below == 1) {
      decision = py::str("below_threshold");
      reached = false;
    }
  }
  py::dict metadata;
  metadata["threshold"] = threshold;
  return Outcome(proposal, ConsensusKind::kConfidence, decision, reached, means, total, metadata);
}

py::object DecideTimeout(py::handle proposal, py::handle votes) {
  py::object metadata = Metadata(proposal);
  py::object deadline = qo::py::MappingItem(metadata, "deadline");
  if (!deadline || deadline.is_none()) {
    types::RaiseMessage(types::SwarmErrorClass::kConsensus, "timeout strategy requires metadata['deadline']");
  }
  py::object given_now = qo::py::MappingItem(metadata, "now");
  py::object now = given_now ? AsFloat(given_now, "consensus metadata \"now\"")
                             : py::float_(static_cast<double>(qo::telemetry::NowUnixMicros()) / 1e6);
  py::object at = AsFloat(deadline, "consensus metadata \"deadline\"");
  int before = PyObject_RichCompareBool(now.ptr(), at.ptr(), Py_LT);
  if (before < 0) throw py::error_already_set();
  if (before == 1) {
    return Outcome(proposal, ConsensusKind::kTimeout, py::str("pending"), false, py::object(), Length(votes),
                   py::object());
  }
  py::dict details;
  details["deadline"] = at;
  return CountVotes(ConsensusKind::kTimeout, proposal, votes, false, details);
}

py::object DecideLeader(py::handle proposal, py::handle votes) {
  py::object leader = qo::py::MappingItem(Metadata(proposal), "leader_id");
  if (!leader || !qo::py::Truthy(leader)) {
    types::RaiseMessage(types::SwarmErrorClass::kConsensus, "leader strategy requires metadata['leader_id']");
  }
  py::object decision;
  std::size_t total = 0;
  for (py::handle vote : votes) {
    if (qo::py::Equal(VoteOrg(vote), leader)) decision = VoteValue(vote);
    ++total;
  }
  py::dict metadata;
  metadata["leader_id"] = leader;
  if (!decision) {
    return Outcome(proposal, ConsensusKind::kLeader, py::str("pending_leader"), false, py::object(), total, metadata);
  }
  py::dict tally;
  tally[decision] = py::float_(1.0);
  return Outcome(proposal, ConsensusKind::kLeader, decision, true, tally, total, metadata);
}

py::object DecideRule(py::handle proposal, py::handle votes) {
  py::object metadata = Metadata(proposal);
  py::object q = qo::py::MappingItem(metadata, "quorum");
  py::object quorum =
      q ? py::int_(*qo::py::ReadCount(q, "consensus metadata \"quorum\"", qo::py::kNoFloor, qo::py::kAsInt)) : py::int_(1);
  py::object t = qo::py::MappingItem(metadata, "approval_threshold");
  py::object threshold = t ? AsFloat(t, "consensus metadata \"approval_threshold\"") : py::float_(0.5);
  py::object a = qo::py::MappingItem(metadata, "approve_value");
  py::object approve = a ? ToText(a) : py::str("approve");
  Tally tally;
  const std::size_t total = TallyVotes(tally, votes, false);
  py::dict counts = tally.Scores(false);
  py::dict details;
  details["quorum"] = quorum;
  details["threshold"] = threshold;
  py::int_ total_obj(total);
  int short_of = PyObject_RichCompareBool(total_obj.ptr(), quorum.ptr(), Py_LT);
  if (short_of < 0) throw py::error_already_set();
  // With no ballots at all there is no share to compute: a quorum of 0 or less still decides nothing.
  if (short_of == 1 || total == 0) {
    return Outcome(proposal, ConsensusKind::kRule, py::str("no_quorum"), false, counts, total, details);
  }
  PyObject* approving = PyDict_GetItemWithError(counts.ptr(), approve.ptr());
  if (approving == nullptr && PyErr_Occurred()) throw py::error_already_set();
  const double yes = approving != nullptr ? PyFloat_AsDouble(approving) : 0.0;  // own number: a count this tally made
  py::float_ ratio(yes / static_cast<double>(total));
  int approved = PyObject_RichCompareBool(ratio.ptr(), threshold.ptr(), Py_GE);
  if (approved < 0) throw py::error_already_set();
  details["ratio"] = ratio;
  return Outcome(proposal, ConsensusKind::kRule, approved == 1 ? approve : py::str("rejected"), true, counts, total,
                 details);
}

py::object DecideHuman(py::handle proposal, py::handle votes) {
  py::object metadata = Metadata(proposal);
  py::object decision = qo::py::MappingItem(metadata, "human_decision");
  const std::size_t total = Length(votes);
  if (decision && qo::py::Truthy(decision)) {
    py::object by = qo::py::MappingItem(metadata, "decided_by");
    py::dict details;
    details["decided_by"] = by ? by : py::str("");
    return Outcome(proposal, ConsensusKind::kHuman, ToText(decision), true, py::object(), total, details);
  }
  return Outcome(proposal, ConsensusKind::kHuman, py::str("pending_human"), false, py::object(), total, py::object());
}

// One C++ type per strategy class (pybind11 binds each C++ type once); the classes hold no state.
template <ConsensusKind K>
struct StrategyState {};

template <ConsensusKind K>
py::object BindClass(py::module_& m, const char* class_name, const char* doc) {
  py::class_<StrategyState<K>> cls(m, class_name, doc);
  cls.def(py::init([] { return StrategyState<K>(); }));
  std::string name = kNames[static_cast<std::size_t>(K)];
  qo::py::DefPlainProperty(cls, "name", py::cpp_function([name](py::object) { return name; }), "The strategy's name.");
  qo::py::DefAsyncImmediate(cls, "decide",
                            qo::py::MakeFast("decide",
                                             [](py::object, py::object proposal, py::object votes) {
                                               return Decide(K, proposal, votes);
                                             }),
                            "self, proposal, votes", "The ConsensusOutcome for the proposal and its ballots.");
  return cls;
}

}  // namespace

const char* NameOf(ConsensusKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::pair<py::object, bool> Top(py::handle tally) {
  py::object best_value, best_score;
  bool shared = false;
  bool any = false;
  py::object items = qo::py::Steal(PyMapping_Items(tally.ptr()));
  for (py::handle item : items) {
    py::object value = item[py::int_(0)], score = item[py::int_(1)];
    if (!any) {
      best_value = value;
      best_score = score;
      any = true;
      continue;
    }
    int higher = PyObject_RichCompareBool(score.ptr(), best_score.ptr(), Py_GT);
    if (higher < 0) throw py::error_already_set();
    if (higher == 1) {
      best_value = value;
      best_score = score;
      shared = false;
      continue;
    }
    int same = PyObject_RichCompareBool(score.ptr(), best_score.ptr(), Py_EQ);
    if (same < 0) throw py::error_already_set();
    if (same == 1) shared = true;
  }
  if (!any) return {py::str(""), false};
  if (shared) return {py::str("tie"), false};
  return {best_value, true};
}

py::object Decide(ConsensusKind kind, py::handle proposal, py::handle votes) {
  switch (kind) {
    case ConsensusKind::kMajorityVote:
      return CountVotes(kind, proposal, votes, false, py::object());
    case ConsensusKind::kWeightedVote:
      return CountVotes(kind, proposal, votes, true, py::object());
    case ConsensusKind::kConfidence:
      return DecideConfidence(proposal, votes);
    case ConsensusKind::kLeader:
      return DecideLeader(proposal, votes);
    case ConsensusKind::kRule:
      return DecideRule(proposal, votes);
    case ConsensusKind::kHuman:
      return DecideHuman(proposal, votes);
    case ConsensusKind::kTimeout:
      return DecideTimeout(proposal, votes);
  }
  return py::none();
}

bool BuiltinKind(py::handle strategy, ConsensusKind* kind) {
  return [&]<int... I>(std::integer_sequence<int, I...>) {
    return ((qo::py::IsUnpatched<StrategyState<static_cast<ConsensusKind>(I)>>(strategy)
                 ? (*kind = static_cast<ConsensusKind>(I), true)
                 : false) ||
            ...);
  }(std::make_integer_sequence<int, static_cast<int>(kNames.size())>());
}

void BindConsensusStrategy(py::module_& m, ConsensusKind kind, const char* class_name) {
  static const char* const kDocs[] = {
      "Decides for the vote value with strictly the most votes (one vote, one count).",
      "Decides for the vote value with strictly the largest sum of its voters' confidence.",
      "Decides for the vote value whose voters are on average the most confident, when that mean is not below the "
      "proposal's \"threshold\" (default 0.7).",
      "The ballot of the organization named by the proposal's \"leader_id\" decides alone.",
      "Needs \"quorum\" ballots (default 1); approves with \"approve_value\" (default \"approve\") when the share "
      "of ballots carrying it reaches \"approval_threshold\" (default 0.5), else \"rejected\".",
      "Reports the decision recorded on the proposal by record_human_decision, pending until then.",
      "Pending until the proposal's \"deadline\" (seconds since the epoch; \"now\" overrides the clock), then decided "
      "by a plain count of the votes."};
  qo::py::ImportModule("quarlo.swarm.types.errors");
  qo::py::ImportModule("quarlo.swarm.consensus.types");
  py::object cls;
  switch (kind) {
    case ConsensusKind::kMajorityVote: cls = BindClass<ConsensusKind::kMajorityVote>(m, class_name, kDocs[0]); break;
    case ConsensusKind::kWeightedVote: cls = BindClass<ConsensusKind::kWeightedVote>(m, class_name, kDocs[1]); break;
    case ConsensusKind::kConfidence: cls = BindClass<ConsensusKind::kConfidence>(m, class_name, kDocs[2]); break;
    case ConsensusKind::kLeader: cls = BindClass<ConsensusKind::kLeader>(m, class_name, kDocs[3]); break;
    case ConsensusKind::kRule: cls = BindClass<ConsensusKind::kRule>(m, class_name, kDocs[4]); break;
    case ConsensusKind::kHuman: cls = BindClass<ConsensusKind::kHuman>(m, class_name, kDocs[5]); break;
    case ConsensusKind::kTimeout: cls = BindClass<ConsensusKind::kTimeout>(m, class_name, kDocs[6]); break;
  }
  cls.inc_ref();  // kept for the process
}

}  // namespace qo::mod::swarm::consensus
