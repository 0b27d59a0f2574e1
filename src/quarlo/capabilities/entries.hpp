// What the modules of quarlo.capabilities share: the C++ records behind HealthStatus,
// CapabilityDescriptor and ImplementationEntry, the readers the registry and the strategies use on
// entries (typed fast path for the package's own records, attribute reads for anything else), the
// built-in strategies' C++ interface, and the error classes.
//
// Concurrency: event-loop thread, GIL held. Entries and health records are mutated in place by
// whoever holds them; nothing here locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/plain.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::capabilities {
namespace py = pybind11;

enum class HealthState { kHealthy, kDegraded, kUnhealthy, kUnknown };

enum class Category { kLanguageModel, kEmbedding, kVision, kAudio, kSafety, kTool, kAgent, kMemory, kKnowledge, kWorkflow };

struct HealthStatus {
  HealthState status = HealthState::kUnknown;
  double health_score = 1.0;
  int64_t consecutive_failures = 0;
  py::object last_check;
  std::optional<std::string> message;
  py::object error;
};

struct Descriptor {
  std::string name;
  std::string version;
  Category category = Category::kLanguageModel;
  std::string owner;
  std::string description;
  // The lists are made on first read: a descriptor of texts, flags and times stays out of the
  // cyclic collector until one is.
  qo::py::LazyList tags;
  bool streaming_support = false;
  bool disabled = false;
  py::object created_at;
  py::object updated_at;
  qo::py::LazyList before_hooks;
  qo::py::LazyList after_hooks;
};

struct Entry {
  std::string name;
  std::string plugin;
  py::object implementation;
  int64_t priority = 50;
  bool enabled = true;
  qo::py::LazyDict config;  // made on first read, as `secrets`
  qo::py::LazyList secrets;
  py::object health;  // a HealthStatus instance (or any object with `status` and `health_score`)
  double cost_per_token = 0.0;
  double avg_latency_ms = 0.0;
  int64_t usage_count = 0;
  double success_rate = 1.0;
};

// datetime.now(timezone.utc).
py::object UtcNow();

// A new HealthStatus instance with every field at its default.
py::object NewHealthStatus();

// The C++ record behind `obj` when it is an instance of the bound class (or a subclass), else null.
HealthStatus* AsHealth(py::handle obj);
Entry* AsEntry(py::handle obj);

// Readers of an entry's fields: the record's own storage for ImplementationEntry instances, the
// attribute of the same name for any other object.
std::string EntryName(py::handle entry);
int64_t EntryPriority(py::handle entry);
bool EntryEnabled(py::handle entry);
double EntryCost(py::handle entry);
double EntryLatency(py::handle entry);
HealthState EntryState(py::handle entry);
double EntryHealthScore(py::handle entry);

// The C++ side of the five built-in strategies: the registry calls Choose directly (none of them
// suspends) when a strategy is exactly one of these classes.
class Strategy {
 public:
  virtual ~Strategy() = default;
  // REQUIRES: the caller's list; the result is one of its objects. Raises for an empty list.
  virtual py::object Choose(const std::vector<py::object>& entries) const = 0;
  virtual const char* Name() const = 0;
};

// The built-in strategy behind `obj` when its type is exactly one of the five classes, else null
// (a Python subclass may override select, so it goes through Python).
const Strategy* AsBuiltinStrategy(py::handle obj);

// Python-level signatures for functions bound with pybind11 (bridge/plain.hpp).
using qo::py::DefSignature;

// Error classes of quarlo.capabilities.errors.
py::handle CapabilityNotFoundErrorClass();
py::handle NoImplementationErrorClass();
py::handle CapabilityDisabledErrorClass();

}  // namespace qo::mod::capabilities

QO_PY_ENUM(qo::mod::capabilities::HealthState);
QO_PY_ENUM(qo::mod::capabilities::Category);
