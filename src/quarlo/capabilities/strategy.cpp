// quarlo.capabilities.strategy: the resolution strategy interface and the priority, health, cost,
// latency and composite strategies. The built-in strategies hold no Python state, read the entries'
// typed fields, never suspend and never change the list they are given.
#include <algorithm>
#include <array>
#include <optional>

#include "bridge/abc.hpp"
#include "bridge/methods.hpp"
#include "bridge/numbers.hpp"
#include "quarlo/capabilities/entries.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::capabilities::strategy {
namespace py = pybind11;
using qo::mod::capabilities::HealthState;

[[noreturn]] void RaiseEmpty(const char* strategy) {
  qo::py::RaiseBuiltin(PyExc_IndexError, std::string(strategy) +
                                             " strategy: select() needs at least one implementation entry, got an "
                                             "empty list");
}

// The first entry whose key is smallest (Less) under a stable order.
template <class Key>
py::object FirstMin(const std::vector<py::object>& entries, Key key) {
  std::size_t best = 0;
  auto best_key = key(entries[0]);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    auto k = key(entries[i]);
    if (k < best_key) {
      best = i;
      best_key = k;
    }
  }
  return entries[best];
}

class Priority final : public qo::mod::capabilities::Strategy {
 public:
  py::object Choose(const std::vector<py::object>& entries) const override {
    if (entries.empty()) RaiseEmpty("priority");
    return FirstMin(entries, [](const py::object& e) { return qo::mod::capabilities::EntryPriority(e); });
  }
  const char* Name() const override { return "priority"; }
};

class Health final : public qo::mod::capabilities::Strategy {
 public:
  py::object Choose(const std::vector<py::object>& entries) const override {
    std::vector<py::object> pool;
    for (HealthState wanted : {HealthState::kHealthy, HealthState::kDegraded}) {
      for (const auto& e : entries) {
        if (qo::mod::capabilities::EntryState(e) == wanted) pool.push_back(e);
      }
      if (!pool.empty()) break;
    }
    if (pool.empty()) {
      py::list attempted;
      for (const auto& e : entries) attempted.append(py::str(qo::mod::capabilities::EntryName(e)));
      qo::py::Raise(qo::mod::capabilities::NoImplementationErrorClass(), py::str("unknown"), attempted);
    }
    return FirstMin(pool, [](const py::object& e) { return -qo::mod::capabilities::EntryHealthScore(e); });
  }
  const char* Name() const override { return "health"; }
};

class Cost final : public qo::mod::capabilities::Strategy {
 public:
  py::object Choose(const std::vector<py::object>& entries) const override {
    if (entries.empty()) RaiseEmpty("cost");
    return FirstMin(entries, [](const py::object& e) { return qo::mod::capabilities::EntryCost(e); });
  }
  const char* Name() const override { return "cost"; }
};

class Latency final : public qo::mod::capabilities::Strategy {
 public:
  py::object Choose(const std::vector<py::object>& entries) const override {
    if (entries.empty()) RaiseEmpty("latency");
    return FirstMin(entries, [](const py::object& e) { return qo::mod::capabilities::EntryLatency(e); });
  }
  const char* Name() const override { return "latency"; }
};

// Weights in the fixed order priority, health, cost, latency; a key the caller's mapping lacks is
// empty and fails when its term is computed, as a lookup of the missing key would.
class Composite final : public qo::mod::capabilities::Strategy {
 public:
  static constexpr std::array<const char*, 4> kKeys{"priority", "health", "cost", "latency"};
  static constexpr double kMaxPriority = 100.0;
  static constexpr double kMaxCost = 0.001;
  static constexpr double kMaxLatency = 1000.0;

  explicit Composite(py::object weights) {
    bool given = !weights.is_none() && py::len(weights) > 0;
    if (!given) {
      weights_ = {0.3, 0.3, 0.2, 0.2};
      return;
    }
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      py::str key(kKeys[i]);
      if (!weights.contains(key)) continue;
      const std::string what = std::string("CompositeStrategy weight '") + kKeys[i] + "'";
      weights_[i] = qo::py::ReadNumber(weights[key], what.c_str());  // a real number: never a bool or a text
    }
  }

  double Weight(std::size_t i) const {
    if (!weights_[i]) {
      qo::py::ThrowException(py::reinterpret_borrow<py::object>(PyExc_KeyError)(py::str(kKeys[i])));
    }
    return *weights_[i];
  }

  double Score(py::handle entry) const {
    double score = 0.0;
    score += Weight(0) * (1.0 - static_cast<double>(qo::mod::capabilities::EntryPriority(entry)) / kMaxPriority);
    score += Weight(1) * qo::mod::capabilities::EntryHealthScore(entry);
    score += Weight(2) * (1.0 - std::min(qo::mod::capabilities::EntryCost(entry) / kMaxCost, 1.0));
    double latency_ratio = std::min(qo::mod::capabilities::EntryLatency(entry) / kMaxLatency, 1.0);
    score += Weight(3) * (1.0 - latency_ratio);
    return score;
  }

  py::object Choose(const std::vector<py::object>& entries) const override {
    if (entries.empty()) RaiseEmpty("composite");
    return FirstMin(entries, [this](const py::object& e) { return -Score(e); });
  }
  const char* Name() const override { return "composite"; }

  py::dict WeightsDict() const {
    py::dict d;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (weights_[i]) d[kKeys[i]] = *weights_[i];
    }
    return d;
  }

 private:
  std::array<std::optional<double>, 4> weights_{};
};

std::vector<py::object> ToVector(py::handle implementations) {
  std::vector<py::object> out;
  for (py::handle e : implementations) out.push_back(py::reinterpret_borrow<py::object>(e));
  return out;
}

template <class S>
void BindStrategy(py::module_& m, py::handle abc, const char* name, const char* doc) {
  py::class_<S, qo::mod::capabilities::Strategy> cls(m, name, doc);
  cls.def_property_readonly("name", [](const S& s) { return s.Name(); }, "The strategy's short name.");
  qo::py::DefAsyncImmediate(
      cls, "select",
      qo::py::MakeFast("select",
                       [](py::object self, py::object implementations, py::object) -> py::object {
                         const S& s = self.cast<const S&>();
                         return s.Choose(ToVector(implementations));
                       }),
      "self, implementations, context", "Picks one of the given entries (the entry itself); `context` is not read.");
  abc.attr("register")(cls);
  if constexpr (std::is_default_constructible_v<S>) cls.def(py::init<>());
}

}  // namespace qo::mod::capabilities::strategy

namespace qo::mod::capabilities {

const Strategy* AsBuiltinStrategy(py::handle obj) {
  namespace st = qo::mod::capabilities::strategy;
  if (!(qo::py::IsUnpatched<st::Priority>(obj) || qo::py::IsUnpatched<st::Health>(obj) || qo::py::IsUnpatched<st::Cost>(obj) ||
        qo::py::IsUnpatched<st::Latency>(obj) || qo::py::IsUnpatched<st::Composite>(obj))) {
    return nullptr;
  }
  const Strategy* s = qo::py::SelfPtr<Strategy>(obj.ptr());
  if (s == nullptr) throw py::error_already_set();
  return s;
}

}  // namespace qo::mod::capabilities

namespace qo::modules {

void BindCapabilitiesStrategy(py::module_& m) {
  namespace capabilities_strategy = qo::mod::capabilities::strategy;
  m.doc() = "Resolution strategies: the interface and the priority, health, cost, latency and composite strategies.";
  qo::py::ImportModule("quarlo.capabilities.implementation");
  py::object abc = qo::py::MakeAbstractClass(
      m, "ResolutionStrategy",
      "Chooses one implementation entry among the usable ones. `select` returns one of the given entries itself; "
      "`name` is the strategy's short name.");
  qo::py::AbstractAsyncMethod(abc, "select", "self, implementations, context",
                              "Returns one entry of `implementations` (the entry object itself).");
  qo::py::AbstractProperty(abc, "name", "The strategy's short name.");
  qo::py::FinishAbstractClass(abc);
  py::class_<qo::mod::capabilities::Strategy>(m, "_BuiltinStrategy", "C++ base of the built-in strategies.");
  capabilities_strategy::BindStrategy<capabilities_strategy::Priority>(m, abc, "PriorityStrategy",
                               "Picks the entry with the smallest priority; the first given wins a tie.");
  capabilities_strategy::BindStrategy<capabilities_strategy::Health>(m, abc, "HealthStrategy",
                             "Picks the HEALTHY entry with the best health score, else the best DEGRADED one; "
                             "NoImplementationError when there is neither.");
  capabilities_strategy::BindStrategy<capabilities_strategy::Cost>(m, abc, "CostStrategy", "Picks the entry with the lowest cost per token.");
  capabilities_strategy::BindStrategy<capabilities_strategy::Latency>(m, abc, "LatencyStrategy", "Picks the entry with the lowest average latency.");
  capabilities_strategy::BindStrategy<capabilities_strategy::Composite>(m, abc, "CompositeStrategy",
                                "Picks the entry with the best weighted score of priority, health score, cost and "
                                "latency (default weights 0.3, 0.3, 0.2, 0.2).");
  py::object composite = m.attr("CompositeStrategy");
  py::class_<capabilities_strategy::Composite, qo::mod::capabilities::Strategy> ccls = py::reinterpret_borrow<py::class_<capabilities_strategy::Composite, qo::mod::capabilities::Strategy>>(composite);
  ccls.def(py::init([](py::object weights) { return capabilities_strategy::Composite(std::move(weights)); }), py::arg("weights") = py::none());
  ccls.def_property_readonly("_weights", &capabilities_strategy::Composite::WeightsDict, "The weights in use, as a new dict.");
  ccls.def("_calculate_score", [](const capabilities_strategy::Composite& c, py::object impl) { return c.Score(impl); }, py::arg("impl"),
           "The composite score of one entry.");
  for (const char* name : {"PriorityStrategy", "HealthStrategy", "CostStrategy", "LatencyStrategy"}) {
    qo::mod::capabilities::DefSignature(m.attr(name), "__init__", "self");
  }
  qo::mod::capabilities::DefSignature(ccls, "__init__", "self, weights=None");
  qo::mod::capabilities::DefSignature(ccls, "_calculate_score", "self, impl");
  m.attr("__all__") = py::list(py::make_tuple("ResolutionStrategy", "PriorityStrategy", "HealthStrategy", "CostStrategy",
                                              "LatencyStrategy", "CompositeStrategy"));
}

}  // namespace qo::modules
