// quarlo.organization.routing.in_memory: InMemoryCapabilityRouter: keeps the available agents that
// offer the requested capability and domain and are not excluded, ranks them by the score strategy
// the request names (or by health, priority and id) and answers the best with up to four
// runners-up.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarlo/organization/routing/strategies/base.hpp"
#include "quarlo/organization/types/enums.hpp"
#include "quarlo/organization/types/models.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::organization::routing {
namespace {

using qo::mod::organization::AgentDescriptor;
using qo::mod::organization::RoutingRequest;
using qo::mod::organization::RoutingResult;

// Picks an agent for a request by filtering, scoring and ranking. Route drives the work:
// ReadFilter reads the request's conditions once, Admit tests each agent and copies what ranking
// needs into a Candidate, and Best orders indices into the candidate vector for Result to turn
// into a RoutingResult. A usable strategy replaces each candidate's key with a score; otherwise
// the health value from Admit stays. Exact built-in records are read through C++ members, other
// objects through Python attributes. Match stands apart and applies just the capability test to a
// list the caller gives.
constexpr std::size_t kAlternatives = 4;

struct Router {
  py::list agents;
  py::dict strategies;
};

// `key` changes meaning on the way: Admit fills it with the health, and Route overwrites it with a
// score when a strategy applies. `record` points into the object that `agent` keeps alive, so the
// two must stay together.
struct Candidate {
  py::object agent;
  const AgentDescriptor* record = nullptr;  // the built-in record behind `agent`, when it is one
  std::string id;       // the agent_id, taken when the candidate is admitted
  double key = 0.0;     // the score, or the health for the fallback order
  std::int64_t priority = 0;
};

// What the filters read of the request, taken once.
struct Filter {
  py::object capability;  // the request's capability; a false one means no filter
  bool has_capability = false;
  py::object domain;      // None or the request's domain
  bool has_domain = false;
  py::object exclude;
  bool has_exclude = false;
};

// The flags are worked out here so that truth tests on Python objects are not repeated for each
// agent. A None or otherwise false domain, and an empty exclusion list, switch their filters off.
Filter ReadFilter(py::handle request) {
  Filter f;
  if (const auto* r = qo::mod::organization::Exact<RoutingRequest>(request)) {
    f.capability = r->capability;
    f.domain = r->domain;
    f.exclude = r->exclude_agent_ids.Peek();
  } else {
    f.capability = qo::py::Attr(request, "capability");
    f.domain = qo::py::Attr(request, "domain");
    f.exclude = qo::py::Attr(request, "exclude_agent_ids");
  }
  f.has_capability = qo::py::Truthy(f.capability);
  f.has_domain = !f.domain.is_none() && qo::py::Truthy(f.domain);
  f.has_exclude = qo::py::Truthy(f.exclude);
  return f;
}

using qo::py::Contains;

// The candidate for `agent`, or false when a filter drops it.
bool Admit(const Filter& f, py::handle agent, Candidate* out) {
  const auto* a = qo::mod::organization::Exact<AgentDescriptor>(agent);
  // Reads one field either way, so each filter below is written once for built-in records and
  // other agent objects alike.
  auto field = [a, agent](py::object AgentDescriptor::*member, const char* name) {
    return a != nullptr ? a->*member : qo::py::Attr(agent, name);
  };
  if (!qo::py::Truthy(field(&AgentDescriptor::available, "available"))) return false;
  if (f.has_capability) {
    py::object caps = a != nullptr ? a->capabilities.Peek() : qo::py::Attr(agent, "capabilities");
    if (!Contains(caps, f.capability)) return false;
  }
  if (f.has_domain && !qo::py::Equal(f.domain, field(&AgentDescriptor::domain, "domain"))) return false;
  py::object id = field(&AgentDescriptor::agent_id, "agent_id");
  if (f.has_exclude && Contains(f.exclude, id)) return false;
  // `out` is written only from here on, after every filter has passed.
  out->record = a;
  out->id = qo::py::Utf8(id, "agent_id");
  py::object health = field(&AgentDescriptor::health_score, "health_score");
  // An exact float is read directly; other values go through the number reader. This happens even
  // if a strategy later replaces the key, since the strategy is not looked up until all agents are
  // filtered.
  out->key = PyFloat_CheckExact(health.ptr())
                 ? PyFloat_AS_DOUBLE(health.ptr())
                 : qo::py::ReadNumber(health, "AgentDescriptor health_score", qo::py::kAsReal).value();
  out->priority = qo::py::ReadCount(field(&AgentDescriptor::priority, "priority"), "AgentDescriptor priority", qo::py::kNoFloor);
  out->agent = py::reinterpret_borrow<py::object>(agent);
  return true;
}

py::object RequestId(py::handle request) {
  if (const auto* r = qo::mod::organization::Exact<RoutingRequest>(request)) return r->request_id;
  return qo::py::Attr(request, "request_id");
}

py::object StrategyName(py::handle request) {
  py::object metadata = qo::mod::organization::Exact<RoutingRequest>(request) != nullptr
                            ? qo::mod::organization::Exact<RoutingRequest>(request)->metadata.Peek()
                            : qo::py::Attr(request, "metadata");
  py::object value = metadata.attr("get")("strategy", "");
  // A value that is not text is converted as by str(), so an entry of 5 looks up "5" and an entry
  // of None looks up "None".
  return py::str(value);
}

py::object Result(py::object request_id, py::object selected, double score, py::object strategy,
                  const std::vector<Candidate>& candidates, const std::vector<std::uint32_t>& ranked) {
  RoutingResult r;
  r.request_id = std::move(request_id);
  r.selected_agent = std::move(selected);
  r.routing_score = py::float_(score);
  r.strategy = std::move(strategy);
  py::list alternatives;
  // Position 0 is the selected agent, so runners-up start at 1. With ranked {2, 0, 3}, candidate 2
  // is selected and the alternatives are 0 and 3; an empty ranking gives an empty list.
  for (std::size_t i = 1; i < ranked.size(); ++i) alternatives.append(candidates[ranked[i]].agent);
  r.alternatives.Set(alternatives);
  return qo::py::NewInstance(std::move(r));
}

// A total order on a key (NaN last, so the order stays strict).
int CompareKeys(double a, double b) {
  // Comparisons with NaN are all false, so without this step NaN would tie with both 0.9 and 0.4
  // while those two differ, and std::partial_sort needs a consistent order. Two NaN keys count as
  // equal and fall to the next tie-break.
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return a > b ? -1 : (a < b ? 1 : 0);
}

// The best 1 + kAlternatives candidates, best first: higher key, then (fallback order only) lower
// priority, then smaller id, then candidate order, as a stable sort of them all would give.
std::vector<std::uint32_t> Best(const std::vector<Candidate>& c, bool by_priority) {
  std::vector<std::uint32_t> order(c.size());
  // Indices are sorted rather than candidates, which leaves the vector untouched and gives the
  // original position for the last tie-break.
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto less = [&c, by_priority](std::uint32_t x, std::uint32_t y) {
    const Candidate& a = c[x];
    const Candidate& b = c[y];
    if (int k = CompareKeys(a.key, b.key)) return k < 0;
    // With equal keys, priority 2 and id "b" against priority 1 and id "z": the second wins in the
    // fallback order, the first when by_priority is false.
    if (by_priority && a.priority != b.priority) return a.priority < b.priority;
    if (int ids = a.id.compare(b.id)) return ids < 0;
    // std::partial_sort is not stable, so the position must settle agents with equal ids.
    return x < y;
  };
  // Nine candidates keep five, three keep three; the bound stops partial_sort from running past
  // the end.
  const std::size_t keep = std::min(order.size(), 1 + kAlternatives);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(), less);
  order.resize(keep);
  return order;
}

// `self` and `request` are taken by value so that the coroutine frame owns them across
// suspensions; the router reference below relies on that.
qo::py::Task<py::object> Route(py::object self, py::object request) {
  Router& router = qo::py::Self<Router>(self);
  py::handle capability_match = qo::py::Once([&] {
    return qo::py::ToPython(qo::mod::organization::RoutingStrategy::kCapabilityMatch);
  });
  py::object request_id = RequestId(request);
  Filter filter = ReadFilter(request);
  // Holds its own reference, so the list being walked stays alive even if set_agents swaps the
  // router's list during an attribute read.
  py::list agents = router.agents;
  std::vector<Candidate> candidates;
  candidates.reserve(agents.size());
  for (py::handle agent : agents) {
    Candidate c;
    if (Admit(filter, agent, &c)) candidates.push_back(std::move(c));
  }
  // Must come before the rankings below, which call front(). It also precedes the strategy lookup,
  // so a request that no agent fits gets an empty result even if its strategy name is not a valid
  // one.
  if (candidates.empty()) {
    co_return Result(std::move(request_id), py::none(), 0.0, py::reinterpret_borrow<py::object>(capability_match),
                     candidates, {});
  }
  py::object name = StrategyName(request);
  PyObject* entry = PyDict_GetItemWithError(router.strategies.ptr(), name.ptr());
  if (entry == nullptr && PyErr_Occurred()) throw py::error_already_set();
  // Takes a reference of its own because the lookup result is borrowed and the strategies dict may
  // change while a score is awaited.
  py::object strategy = entry != nullptr ? py::reinterpret_borrow<py::object>(entry) : py::object(py::none());
  // An unknown name, a None entry or an object without `score` raises nothing here; it drops to
  // the health order at the end.
  if (!strategy.is_none() && qo::py::HasAttr(strategy, "score")) {
    // The name must be a RoutingStrategy value; checked before any candidate is scored.
    py::object member = qo::py::EnumClass<qo::mod::organization::RoutingStrategy>()(name);
    std::vector<ScoreKind> kinds;
    const bool native = NativePlan(strategy, &kinds) && qo::mod::organization::Exact<RoutingRequest>(request) != nullptr;
    // Shared by both loops: the second resumes where the first stopped. If the third of five
    // candidates is not a built-in record, 0 and 1 are scored natively and 2, 3 and 4 through the
    // strategy object, so both paths must agree on the scale of a score.
    std::size_t scored = 0;
    if (native) {
      // Built-in strategies on built-in records: scored in C++, nothing suspends.
      for (; scored < candidates.size() && candidates[scored].record != nullptr; ++scored) {
        Candidate& c = candidates[scored];
        double sum = 0.0;
        for (ScoreKind kind : kinds) {
          // A named capability is one every candidate has: the filter just checked it.
          sum += kind == ScoreKind::kCapabilityMatch
                     ? (filter.has_capability ? 1.0 : 0.0)
                     : NativeScore(kind, *c.record, filter.capability, filter.has_capability);
        }
        // The score is the mean over the plan: 1.0, 0.5 and 0.6 sum to 2.1 and give 0.7. An empty
        // plan gives 0.0, avoiding a 0/0 NaN.
        c.key = kinds.empty() ? 0.0 : sum / static_cast<double>(kinds.size());
      }
    }
    if (scored < candidates.size()) {
      for (; scored < candidates.size(); ++scored) {
        Candidate& c = candidates[scored];
        std::optional<double> fast = FastScore(strategy, c.agent, request);
        if (fast) {
          c.key = *fast;
        } else {
          // Scores are awaited one at a time, in candidate order. `c` stays valid across the
          // suspension because the vector no longer grows.
          double value = co_await Score(strategy, c.agent, request);
          c.key = value;
        }
      }
    }
    // Priority is left out here, so equal scores go to the smaller id.
    std::vector<std::uint32_t> ranked = Best(candidates, false);
    double best = candidates[ranked.front()].key;
    py::object selected = candidates[ranked.front()].agent;
    co_return Result(std::move(request_id), std::move(selected), best, std::move(member), candidates, ranked);
  }
  // The keys still hold the health read by Admit, so that health is what the result reports as its
  // routing score, under the capability-match strategy.
  std::vector<std::uint32_t> ranked = Best(candidates, true);
  double best = candidates[ranked.front()].key;
  py::object selected = candidates[ranked.front()].agent;
  co_return Result(std::move(request_id), std::move(selected), best,
                   py::reinterpret_borrow<py::object>(capability_match), candidates, ranked);
}

py::list Match(Router&, py::object capability, py::object agents) {
  py::list out;
  // Walks a copy, so Python code run by the membership test cannot disturb the loop by changing
  // the caller's list.
  for (py::handle agent : qo::py::ItemsCopy(agents)) {
    py::object caps;
    if (const auto* a = qo::mod::organization::Exact<AgentDescriptor>(agent)) {
      caps = a->capabilities.Peek();
    } else {
      caps = qo::py::AttrOr(agent, "capabilities", py::none());
      // An agent with no capabilities, or None for them, is skipped instead of ending the whole
      // call with an error.
      if (caps.is_none()) continue;
    }
    if (Contains(caps, capability)) out.append(agent);
  }
  return out;
}

}  // namespace
}  // namespace qo::mod::organization::routing

namespace qo::modules {

void BindOrganizationRoutingInMemory(py::module_& m) {
  namespace organization_routing = qo::mod::organization::routing;
  using organization_routing::Router;
  m.doc() = "InMemoryCapabilityRouter: the organization's capability router.";
  // Loads the module of the record types up front, before Route has to read or build them.
  qo::py::ImportModule("quarlo.organization.types.models");
  py::class_<Router> cls(
      m, "InMemoryCapabilityRouter",
      "Routes a request to the best of its agents: those available, offering the request's capability (when "
      "named) and domain (when named) and not excluded, ranked by the score strategy named by the request's "
      "metadata entry \"strategy\" (highest score, then smallest agent_id), or by health, priority and id when "
      "it names none the router holds.",
      qo::py::GcMembers<Router, &Router::agents, &Router::strategies>());
  cls.def(py::init([](py::object agents, py::object strategies) {
            Router router{py::list(), py::dict()};
            // A non-empty list is kept by reference, so agents the caller appends later are routed
            // too. For None or an empty list the router keeps a new list of its own, which later
            // appends to the caller's list do not reach.
            if (!agents.is_none() && qo::py::Truthy(agents)) router.agents = py::reinterpret_borrow<py::list>(agents);
            if (!strategies.is_none() && qo::py::Truthy(strategies)) {
              // A non-empty dict replaces the defaults entirely rather than adding to them; an
              // empty one counts as not given.
              router.strategies = py::reinterpret_borrow<py::dict>(strategies);
            } else {
              router.strategies = organization_routing::DefaultStrategies();
            }
            return router;
          }),
          py::arg("agents") = py::none(), py::arg("strategies") = py::none());
  qo::py::DefFunction(cls, "set_agents",
                      qo::py::MakeFast("set_agents", [](Router& self, py::object agents) {
                        // Unlike the constructor, this keeps even an empty list by reference, so
                        // the caller can fill it afterwards.
                        self.agents = py::reinterpret_borrow<py::list>(agents);
                      }),
                      "self, agents", "Makes `agents` the router's agent list.");
  qo::py::DefAsync(cls, "route",
                   qo::py::MakeFast("route", [](py::object self, py::object request) {
                     return organization_routing::Route(std::move(self), std::move(request));
                   }),
                   "self, request",
                   "The RoutingResult for the request: the best candidate, its score, the strategy and up to four "
                   "runners-up; no agent when none qualifies. A named strategy the router holds that is no "
                   "RoutingStrategy value raises ValueError before any agent is scored.");
  qo::py::DefAsyncImmediate(cls, "match", qo::py::MakeFast("match", &organization_routing::Match), "self, capability, agents",
                            "A new list of the agents (any availability) whose capabilities hold `capability`.");
  // Returns the list in use rather than a copy, so changing it changes what the next route call
  // sees.
  qo::py::DefPlainProperty(
      cls, "_agents", [](py::object self) { return py::object(qo::py::Self<Router>(self).agents); },
      "The agents routed over.");
  qo::py::DefPlainProperty(
      cls, "_strategies", [](py::object self) { return py::object(qo::py::Self<Router>(self).strategies); },
      "Strategy name -> score strategy.");
  // Makes the class a virtual subclass of the router interface, so isinstance checks can pass
  // without inheritance.
  qo::py::Imported(qo::py::ImportName::kCapabilityRouter).attr("register")(cls);
  qo::py::DefFunction(m, "_default_strategies",
                      qo::py::MakeFast("_default_strategies", [] { return organization_routing::DefaultStrategies(); }), "",
                      "A new map of the six default score strategies.");
  m.attr("__all__") = py::list(py::make_tuple("InMemoryCapabilityRouter"));
}

}  // namespace qo::modules
