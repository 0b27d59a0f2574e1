// quarlo.organization.routing.strategies.base: RoutingScoreStrategy, the interface of the router's
// score strategies, and the C++ behind the six built-in strategies.
#include "quarlo/organization/routing/strategies/base.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "quarlo/organization/types/models.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/overrides.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::organization::routing {
namespace {

using qo::mod::organization::AgentDescriptor;
using qo::mod::organization::RoutingRequest;

// Computes agent scores in C++ and exposes them as six Python classes that share one state layout.
// Score tries FastScore first, which recognizes untouched built-in instances through Builtin and
// runs the formulas directly; a strategy it declines has its Python `score` awaited. The classes'
// own methods reach the same formulas through SingleScore and CompositeScore. NativePlan and
// NativeScore split the work differently: the first reduces a strategy to a list of kinds, the
// second scores one kind against a descriptor. RoutingScoreStrategy has to be importable before a
// class is bound, because BindOne registers each class with it.
constexpr int kKinds = 6;

// One C++ type per bound class (pybind11 binds a type once); all share ScoreStrategy's layout.
template <ScoreKind K>
struct StrategyOf : ScoreStrategy {};

// Gives each class its `name` property. The strings equal the keys used in DefaultStrategies, so
// the two have to change together.
const char* NameOf(ScoreKind kind) {
  switch (kind) {
    case ScoreKind::kCapabilityMatch: return "capability_match";
    case ScoreKind::kHealth: return "health";
    case ScoreKind::kCost: return "cost";
    case ScoreKind::kLatency: return "latency";
    case ScoreKind::kPriority: return "priority";
    case ScoreKind::kComposite: return "composite";
  }
  return "";
}

// The built-in state behind `obj` when it is exactly one of the six classes.
const ScoreStrategy* Builtin(py::handle obj) {
  // Expands to one type test per kind, 0 to 5, so kKinds has to equal the number of ScoreKind
  // enumerators. A kind beyond the count would not be recognized here and would lose its fast
  // path.
  return [&]<int... I>(std::integer_sequence<int, I...>) -> const ScoreStrategy* {
    if (!(qo::py::IsUnpatched<StrategyOf<static_cast<ScoreKind>(I)>>(obj) || ...)) return nullptr;
    // Read through the base type whichever kind matched, which is why StrategyOf must add no
    // fields of its own.
    return qo::py::ValueOrNull<ScoreStrategy>(obj.ptr());
  }(std::make_integer_sequence<int, kKinds>());
}

// float() of a score's input or a strategy's score as the formulas take it (a bool 0 or 1, NaN
// kept); text and None are refused, naming `what`.
double AsFloat(py::handle v, const char* what) {
  if (PyFloat_CheckExact(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
  return *qo::py::ReadNumber(v, what, qo::py::kAsReal);
}

// A falsy capability, such as None or an empty string, scores 0.0 before the agent is looked at.
// With a capabilities list of "search" and "plan", a request for "plan" gives 1.0 and one for
// "pla" gives 0.0.
double CapabilityScore(py::handle agent, py::handle request) {
  const auto* r = qo::mod::organization::Exact<RoutingRequest>(request);
  py::object wanted = r != nullptr ? r->capability : qo::py::Attr(request, "capability");
  if (!qo::py::Truthy(wanted)) return 0.0;
  const auto* a = qo::mod::organization::Exact<AgentDescriptor>(agent);
  py::object caps = a != nullptr ? a->capabilities.Peek() : qo::py::Attr(agent, "capabilities");
  int found = PySequence_Contains(caps.ptr(), wanted.ptr());
  // A negative result means a comparison raised; the pending Python error has to be thrown before
  // other Python calls are made.
  if (found < 0) throw py::error_already_set();
  return found == 1 ? 1.0 : 0.0;
}

// The score of a single-property kind from the value of its field, whichever object holds it.
double ValueScore(ScoreKind kind, py::handle value) {
  switch (kind) {
    case ScoreKind::kHealth:
      return AsFloat(value, "AgentDescriptor health_score");
    case ScoreKind::kCost:
      // Cost 0.25 gives 0.75, and 1.0 or more gives 0.0. The value is the first argument of
      // std::min so that NaN comes out as NaN; swapped, it would turn into 1.0.
      return 1.0 - std::min(AsFloat(value, "AgentDescriptor cost_per_request"), 1.0);
    case ScoreKind::kLatency:
      // 250 ms gives 0.75; 1000 ms and slower all give 0.0.
      return 1.0 - std::min(AsFloat(value, "AgentDescriptor avg_latency_ms") / 1000.0, 1.0);
    case ScoreKind::kPriority: {
      // Shortcut for exact ints: priority 4 gives 0.25, while 0 and negative numbers are raised to
      // 1 and give 1.0, which also rules out a division by zero.
      if (PyLong_CheckExact(value.ptr())) {
        int overflow = 0;
        long long p = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);  // own number: an exact int
        // An int too large for long long sets `overflow` without raising and falls through to the
        // general path.
        if (overflow == 0) return 1.0 / static_cast<double>(std::max<long long>(p, 1));
      }
      py::object one = py::int_(1);
      // Python's max handles floats, bools, int subclasses and huge ints: 2.5 gives 0.4, and 0.5
      // is raised to 1. The value goes first because max keeps its first argument when the
      // comparison is false, which preserves NaN.
      py::object larger = qo::py::Imported(qo::py::ImportName::kBuiltinsMax)(value, one);
      return 1.0 / AsFloat(larger, "AgentDescriptor priority");
    }
    // SingleScore and NativeScore both settle these two kinds before calling here, so the 0.0
    // below is only a fallback.
    case ScoreKind::kCapabilityMatch:
    case ScoreKind::kComposite:
      break;
  }
  return 0.0;
}

// Names the attribute to read from an agent that is not exactly an AgentDescriptor. It has to
// agree with FieldValue kind by kind, or the two sorts of agent would be scored on different data.
const char* FieldOf(ScoreKind kind) {
  switch (kind) {
    case ScoreKind::kHealth: return "health_score";
    case ScoreKind::kCost: return "cost_per_request";
    case ScoreKind::kLatency: return "avg_latency_ms";
    case ScoreKind::kPriority: return "priority";
    case ScoreKind::kCapabilityMatch:
    case ScoreKind::kComposite: break;
  }
  return "";
}

// The returned handle owns no reference, so the descriptor has to stay alive while the value is
// used.
py::handle FieldValue(ScoreKind kind, const AgentDescriptor& a) {
  switch (kind) {
    case ScoreKind::kHealth: return a.health_score;
    case ScoreKind::kCost: return a.cost_per_request;
    case ScoreKind::kLatency: return a.avg_latency_ms;
    case ScoreKind::kPriority: return a.priority;
    case ScoreKind::kCapabilityMatch:
    case ScoreKind::kComposite: break;
  }
  return py::none();
}

// Scores a non-composite kind without suspending. An agent that is not an exact descriptor is read
// by attribute, which can run Python code and raise.
double SingleScore(ScoreKind kind, py::handle agent, py::handle request) {
  if (kind == ScoreKind::kCapabilityMatch) return CapabilityScore(agent, request);
  if (kind == ScoreKind::kComposite) return 0.0;
  if (const auto* a = qo::mod::organization::Exact<AgentDescriptor>(agent)) return ValueScore(kind, FieldValue(kind, *a));
  // Held as an object so that the value stays alive while ValueScore works on a bare handle.
  py::object value = qo::py::Attr(agent, qo::py::Name(FieldOf(kind)));
  return ValueScore(kind, value);
}

// The state behind `self` for the classes' own methods: an instance of one of the six classes or of
// a subclass, patched or not (Builtin, which decides whether a fast path may stand in for the
// methods, takes only the untouched classes; a subclass's super().score() still reads this state).
const ScoreStrategy& StateOf(py::handle self) {
  const bool ours = [&]<int... I>(std::integer_sequence<int, I...>) {
    // The null test skips a kind whose class has no bound type yet, since each class is bound by
    // its own BindScoreStrategy call.
    auto is = [&](PyTypeObject* type) { return type != nullptr && PyObject_TypeCheck(self.ptr(), type); };
    return (is(qo::py::BoundType<StrategyOf<static_cast<ScoreKind>(I)>>()) || ...);
  }(std::make_integer_sequence<int, kKinds>());
  const ScoreStrategy* s = ours ? qo::py::ValueOrNull<ScoreStrategy>(self.ptr()) : nullptr;
  // Reached both for a foreign object and for an instance with no C++ value behind it.
  if (s == nullptr) qo::py::RaiseBuiltin(PyExc_TypeError, "not a built-in routing score strategy");
  return *s;
}

// Takes its arguments by value because the coroutine may suspend and has to own them until it
// resumes. Members scoring 0.5 and 0.25 give 0.375.
qo::py::Task<py::object> CompositeScore(py::object self, py::object agent, py::object request) {
  py::list members = StateOf(self).members;
  double sum = 0.0;
  int count = 0;
  // Loops over a copy: while a member's score is awaited, other code can change the list through
  // `_strategies`, and such a change must not disturb this loop.
  for (py::handle member : qo::py::ItemsCopy(members)) {
    // A skipped member adds to neither the sum nor the count, so it does not pull the mean down.
    if (!qo::py::HasAttr(member, "score")) continue;
    double value = co_await Score(py::reinterpret_borrow<py::object>(member), agent, request);
    sum += value;
    ++count;
  }
  co_return py::float_(count == 0 ? 0.0 : sum / count);
}

}  // namespace

// The plan is valid only when this returns true; after false, `kinds` may hold the members
// collected before the loop gave up. An empty plan with true is a composite without scoring
// members.
bool NativePlan(py::handle strategy, std::vector<ScoreKind>* kinds) {
  kinds->clear();
  const ScoreStrategy* s = Builtin(strategy);
  if (s == nullptr) return false;
  if (s->kind != ScoreKind::kComposite) {
    kinds->push_back(s->kind);
    return true;
  }
  for (py::handle member : s->members) {
    const ScoreStrategy* m = Builtin(member);
    if (m == nullptr) {
      // An object that has `score` but is not an untouched built-in, a subclass for example, needs
      // its Python method, so the whole composite has no plan.
      if (qo::py::HasAttr(member, "score")) return false;
      continue;
    }
    // A nested composite counts as one value, which a flat list cannot express: 1.0 beside a
    // composite of 0.0 and 0.5 averages to 0.625, but the three flattened give 0.5.
    if (m->kind == ScoreKind::kComposite) return false;
    kinds->push_back(m->kind);
  }
  return true;
}

// The caller decides once whether a capability is named and passes the answer in. Apart from that
// the rule is CapabilityScore's, and the two have to stay in step.
double NativeScore(ScoreKind kind, const AgentDescriptor& a, py::handle capability, bool capability_named) {
  switch (kind) {
    case ScoreKind::kCapabilityMatch: {
      if (!capability_named) return 0.0;
      int found = PySequence_Contains(a.capabilities.Peek().ptr(), capability.ptr());
      if (found < 0) throw py::error_already_set();
      return found == 1 ? 1.0 : 0.0;
    }
    case ScoreKind::kComposite: return 0.0;
    default: return ValueScore(kind, FieldValue(kind, a));
  }
}

// Nullopt means the score needs Python's `score` method and is distinct from a score of 0.0.
// Unlike NativePlan, this recurses into nested composites.
std::optional<double> FastScore(py::handle strategy, py::handle agent, py::handle request) {
  const ScoreStrategy* s = Builtin(strategy);
  if (s == nullptr) return std::nullopt;
  if (s->kind != ScoreKind::kComposite) return SingleScore(s->kind, agent, request);
  double sum = 0.0;
  int count = 0;
  for (py::handle member : s->members) {
    std::optional<double> v = FastScore(member, agent, request);
    if (!v) {
      // One such member discards the partial sum; Score then goes through the bound method, which
      // starts again at the first member.
      if (qo::py::HasAttr(member, "score")) return std::nullopt;
      continue;
    }
    sum += *v;
    ++count;
  }
  return count == 0 ? 0.0 : sum / count;
}

qo::py::Task<double> Score(py::object strategy, py::object agent, py::object request) {
  if (std::optional<double> fast = FastScore(strategy, agent, request)) co_return *fast;
  py::object awaitable = strategy.attr("score")(agent, request);
  py::object value = co_await qo::py::Await(std::move(awaitable));
  // A custom strategy may return an int or a bool, which becomes a float here.
  co_return AsFloat(value, "routing strategy score");
}

namespace {

// Each kind gets its own instantiation, which binds the class, gives it `score` and `name`, and
// registers it with the abstract interface.
template <ScoreKind K>
void BindOne(py::module_& m, const char* class_name, const char* doc) {
  using T = StrategyOf<K>;
  py::class_<T> cls(m, class_name, doc, qo::py::GcMembers<T, &ScoreStrategy::members>());
  if constexpr (K == ScoreKind::kComposite) {
    cls.def(py::init([](py::object strategies) {
              T s;
              s.kind = K;
              // None leaves the composite empty. Any other iterable is copied member by member, so
              // later changes to the caller's list do not reach it.
              if (!strategies.is_none()) {
                for (py::handle member : strategies) s.members.append(member);
              }
              return s;
            }),
            py::arg("strategies") = py::none());
    qo::py::DefAsync(cls, "score", qo::py::MakeFast("score", [](py::object self, py::object agent, py::object request) {
                       return CompositeScore(std::move(self), std::move(agent), std::move(request));
                     }),
                     "self, agent, request", "The mean of the members' scores for the agent and the request.");
    // Hands out the live list, not a copy: appending to it changes the composite's later scores.
    qo::py::DefPlainProperty(
        cls, "_strategies", [](py::object self) { return py::object(StateOf(self).members); }, "The members, in order.");
  } else {
    cls.def(py::init([] {
      T s;
      s.kind = K;
      return s;
    }));
    // These formulas have nothing to wait for, so the method is bound as immediate; the composite
    // above needs a real coroutine because a member may suspend. The kind comes from the template
    // argument, so `self` is not read.
    qo::py::DefAsyncImmediate(cls, "score", qo::py::MakeFast("score", [](py::object, py::object agent, py::object request) {
                                return SingleScore(K, agent, request);
                              }),
                              "self, agent, request", "The agent's score for the request; larger is better.");
  }
  std::string name = NameOf(K);
  qo::py::DefPlainProperty(cls, "name", py::cpp_function([name](py::object) { return name; }), "The strategy's name.");
  cls.inc_ref();  // kept for the process
  // Registration makes isinstance and issubclass checks against RoutingScoreStrategy succeed
  // without inheriting from it.
  qo::py::Imported(qo::py::ImportName::kRoutingScoreStrategy).attr("register")(cls);
}

}  // namespace

void BindScoreStrategy(py::module_& m, ScoreKind kind, const char* class_name) {
  // Indexed by the enum's numeric value, so the order has to follow ScoreKind's declaration.
  static const char* const kDocs[kKinds] = {
      "Scores 1.0 when the request names a capability the agent lists exactly, else 0.0.",
      "Scores the agent's health_score, unchanged.",
      "Scores 1.0 - min(cost_per_request, 1.0): cheaper agents score higher.",
      "Scores 1.0 - min(avg_latency_ms / 1000.0, 1.0): faster agents score higher.",
      "Scores 1.0 / max(priority, 1): a lower priority number scores higher.",
      "Scores the mean of its members' scores, asked one after another; members without a score operation are "
      "skipped, and no scoring member gives 0.0."};
  const char* doc = kDocs[static_cast<int>(kind)];
  // Turns the runtime kind into a template argument, since each class needs a C++ type of its own.
  switch (kind) {
    case ScoreKind::kCapabilityMatch: return BindOne<ScoreKind::kCapabilityMatch>(m, class_name, doc);
    case ScoreKind::kHealth: return BindOne<ScoreKind::kHealth>(m, class_name, doc);
    case ScoreKind::kCost: return BindOne<ScoreKind::kCost>(m, class_name, doc);
    case ScoreKind::kLatency: return BindOne<ScoreKind::kLatency>(m, class_name, doc);
    case ScoreKind::kPriority: return BindOne<ScoreKind::kPriority>(m, class_name, doc);
    case ScoreKind::kComposite: return BindOne<ScoreKind::kComposite>(m, class_name, doc);
  }
}

py::dict DefaultStrategies() {
  using qo::py::ImportName;
  auto make = [](ImportName cls) { return qo::py::Imported(cls); };
  py::object health = make(ImportName::kRoutingHealthStrategy)();
  py::object latency = make(ImportName::kRoutingLatencyStrategy)();
  py::object cost = make(ImportName::kRoutingCostStrategy)();
  py::object priority = make(ImportName::kRoutingPriorityStrategy)();
  py::dict out;
  out["capability_match"] = make(ImportName::kRoutingCapabilityMatchStrategy)();
  out["health"] = health;
  out["latency"] = latency;
  out["cost"] = cost;
  out["priority"] = priority;
  // The composite shares the four instances filed above instead of making new ones. Capability
  // match is left out, so the composite's score does not depend on the requested capability.
  out["composite"] = make(ImportName::kRoutingCompositeStrategy)(
      py::make_tuple(health, latency, cost, priority));
  return out;
}

}  // namespace qo::mod::organization::routing

namespace qo::modules {

// Creates the abstract class, adds its two abstract members and only then finishes it.
void BindOrganizationRoutingStrategiesBase(py::module_& m) {
  m.doc() = "RoutingScoreStrategy: the interface of the capability router's score strategies.";
  py::object cls = qo::py::MakeAbstractClass(m, "RoutingScoreStrategy",
                                             "A way of scoring an agent for a routing request; larger is better.");
  qo::py::AbstractProperty(cls, "name", "The strategy's fixed name.");
  qo::py::AbstractAsyncMethod(cls, "score", "self, agent, request", "The agent's score for the request.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
