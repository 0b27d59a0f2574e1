// The router's score strategies as C++: the six built-in classes share one state type, and the
// router and the composite score a built-in strategy in C++ (no coroutine per candidate), reaching
// any other strategy through its awaited `score`.
//
// Concurrency: event loop thread, GIL held. Built-in scores never suspend.
#pragma once

#include <optional>
#include <vector>

#include "bridge/bridge.hpp"
#include "quarlo/organization/types/models.hpp"

namespace qo::mod::organization::routing {
namespace py = pybind11;

enum class ScoreKind { kCapabilityMatch, kHealth, kCost, kLatency, kPriority, kComposite };

struct ScoreStrategy {
  ScoreKind kind = ScoreKind::kHealth;
  py::list members;  // the composite's members, in order (empty for the others)
};

// Binds the built-in strategy class of `kind` into `m` as `name`.
void BindScoreStrategy(py::module_& m, ScoreKind kind, const char* class_name);

// The score of `strategy` for (agent, request) when it can be had without Python code: a built-in
// strategy, or a composite of such (members without `score` skipped). Nullopt otherwise.
std::optional<double> FastScore(py::handle strategy, py::handle agent, py::handle request);

// The score of any strategy: FastScore when it applies, else its awaited `score` as a float.
qo::py::Task<double> Score(py::object strategy, py::object agent, py::object request);

// The single-property kinds whose scores `strategy` averages when it can be scored in C++ from the
// descriptor alone: one kind for a built-in single-property strategy, the scoring members' kinds for a
// built-in composite of such members (none: a composite scoring 0.0). False otherwise.
bool NativePlan(py::handle strategy, std::vector<ScoreKind>* kinds);

// The score of a built-in single-property kind for an exact descriptor. `capability` is the request's
// capability (a str; empty means none named).
double NativeScore(ScoreKind kind, const qo::mod::organization::AgentDescriptor& agent, py::handle capability,
                   bool capability_named);

// A new map of the six default strategies, the composite holding the health, latency, cost and
// priority entries.
py::dict DefaultStrategies();

}  // namespace qo::mod::organization::routing
