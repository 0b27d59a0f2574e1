// quarlo.capabilities.implementation: one implementation of a capability, with its priority,
// health, cost and the usage statistics the request pipeline reports back.
#include "quarlo/capabilities/entries.hpp"

namespace qo::mod::capabilities::implementation {
namespace py = pybind11;
// Holds the data of one capability implementation and the accessors through which registry code
// reads it. Each accessor takes a fast path when the object is a bound Entry and otherwise reads
// the Python attribute of the same name, so any object with the right attributes can serve as an
// entry. Health goes through HealthOf first, because the status may in turn be a bound
// HealthStatus or some other object. RecordUsage updates the statistics in place, so everyone
// holding the same entry sees them.
py::object HealthOf(py::handle entry);
}  // namespace qo::mod::capabilities::implementation

namespace qo::mod::capabilities {

// Follows the rules of AsHealth: a borrowed pointer, null for an object of another type, and an
// exception when the type fits but holds no C++ value. Subclasses made in Python also pass the
// type check.
Entry* AsEntry(py::handle obj) {
  static PyTypeObject* type = py::detail::get_type_info(typeid(Entry))->type;
  if (!PyObject_TypeCheck(obj.ptr(), type)) return nullptr;
  Entry* e = qo::py::SelfPtr<Entry>(obj.ptr());
  if (e == nullptr) throw py::error_already_set();
  return e;
}

// Returns a copy, which stays valid after the entry changes. For other objects the attribute goes
// through str(), so a name that is not a string is accepted.
std::string EntryName(py::handle entry) {
  if (Entry* e = AsEntry(entry)) return e->name;
  return py::cast<std::string>(py::str(entry.attr("name")));
}

// No floor is set, so a negative priority is allowed; lower is preferred, and it ranks ahead of 0.
int64_t EntryPriority(py::handle entry) {
  if (Entry* e = AsEntry(entry)) return e->priority;
  return qo::py::ReadCount(entry.attr("priority"), "priority", qo::py::kNoFloor);
}

bool EntryEnabled(py::handle entry) {
  if (Entry* e = AsEntry(entry)) return e->enabled;
  return qo::py::Truthy(entry.attr("enabled"));
}

double EntryCost(py::handle entry) {
  if (Entry* e = AsEntry(entry)) return e->cost_per_token;
  return qo::py::ReadNumber(entry.attr("cost_per_token"), "cost_per_token");
}

double EntryLatency(py::handle entry) {
  if (Entry* e = AsEntry(entry)) return e->avg_latency_ms;
  return qo::py::ReadNumber(entry.attr("avg_latency_ms"), "avg_latency_ms");
}

// May run Python code when the entry or its health is not a bound type, and errors from those
// attribute reads reach the caller.
HealthState EntryState(py::handle entry) {
  py::object health = qo::mod::capabilities::implementation::HealthOf(entry);
  if (HealthStatus* h = AsHealth(health)) return h->status;
  py::object status = health.attr("status");
  HealthState state;
  if (qo::py::FromPython<HealthState>(status, &state)) return state;
  return HealthState::kUnknown;  // a state that matches none of the four members counts as unknown
}

// For a health object of another type the score has to read as a number; there is no fallback
// value as there is for an unmatched state.
double EntryHealthScore(py::handle entry) {
  py::object health = qo::mod::capabilities::implementation::HealthOf(entry);
  if (HealthStatus* h = AsHealth(health)) return h->health_score;
  return qo::py::ReadNumber(health.attr("health_score"), "health_score");
}

}  // namespace qo::mod::capabilities

namespace qo::mod::capabilities::implementation {
using qo::mod::capabilities::Entry;

py::object HealthOf(py::handle entry) {
  // A null member is turned into None, so callers get a real Python object to test or read from.
  if (Entry* e = qo::mod::capabilities::AsEntry(entry)) return e->health ? e->health : py::none();
  return entry.attr("health");
}

// The success rate is kept without storing a count of successes: rate times earlier uses gives
// that count back.
void RecordUsage(Entry& e, bool success, double latency_ms) {
  e.usage_count += 1;
  double total = static_cast<double>(e.usage_count);
  // With 4 uses at 0.75 this gives 3.0; a failed fifth use leaves 3.0, and 3.0 / 5 = 0.6. On the
  // first use the factor is 0, so the initial rate of 1.0 has no weight.
  double previous = e.success_rate * (total - 1.0);
  double now = previous + (success ? 1.0 : 0.0);
  e.success_rate = now / total;
  // Zero stands for "no sample yet". Without this case a first sample of 100 ms would be averaged
  // with 0 and give 10.
  if (e.avg_latency_ms == 0.0) {
    e.avg_latency_ms = latency_ms;
  } else {
    // An average of 100 and a new sample of 200 give 90 + 20 = 110.
    e.avg_latency_ms = e.avg_latency_ms * 0.9 + latency_ms * 0.1;
  }
}

}  // namespace qo::mod::capabilities::implementation

namespace qo::modules {

void BindCapabilitiesImplementation(py::module_& m) {
  using qo::mod::capabilities::Entry;
  m.doc() = "One implementation of a capability, with its usage statistics.";
  // Binds HealthStatus first: the `health` default below makes one for a new entry, and casting it
  // needs the registered type.
  qo::py::ImportModule("quarlo.capabilities.health");
  qo::py::Record<Entry> rec(m, "ImplementationEntry",
                            "One implementation that can serve a capability: name, supplying plugin, the "
                            "implementation object, priority (lower is preferred), enabled flag, configuration, "
                            "secret names, its own HealthStatus, cost per token and usage statistics.");
  // The first three fields have no default and must be given; the rest may be omitted.
  rec.field("name", &Entry::name)
      .field("plugin", &Entry::plugin)
      .field("implementation", &Entry::implementation)
      .field("priority", &Entry::priority, int64_t{50})
      .field("enabled", &Entry::enabled, true)
      .field("config", &Entry::config, qo::py::kNewDict)
      .field("secrets", &Entry::secrets, qo::py::kNewList)
      .field("health", &Entry::health, qo::py::Factory(&qo::mod::capabilities::NewHealthStatus))
      .field("cost_per_token", &Entry::cost_per_token, 0.0)
      .field("avg_latency_ms", &Entry::avg_latency_ms, 0.0)
      .field("usage_count", &Entry::usage_count, int64_t{0})
      .field("success_rate", &Entry::success_rate, 1.0);
  rec.cls().def("disable", [](Entry& e) { e.enabled = false; }, "Clears `enabled`; nothing else changes.");
  rec.cls().def("enable", [](Entry& e) { e.enabled = true; }, "Sets `enabled`; nothing else changes.");
  rec.cls().def(
      "record_usage",
      [](Entry& e, bool success, py::handle latency_ms) {
        // A measured time: any number but NaN, which would leave the average NaN for good.
        qo::mod::capabilities::implementation::RecordUsage(
            e, success, qo::py::ReadTime(latency_ms, "latency_ms", {.negative_ok = true}).value());
      },
      py::arg("success"), py::arg("latency_ms"),
      "Adds one use: usage_count + 1, success_rate the share of successes, avg_latency_ms an exponential moving "
      "average (newest sample weighs 0.1; the first sample, or any while the average is exactly 0, replaces it).");
  // These signature texts are separate from the bindings above and must be changed along with
  // their arguments.
  qo::mod::capabilities::DefSignature(rec.cls(), "disable", "self");
  qo::mod::capabilities::DefSignature(rec.cls(), "enable", "self");
  qo::mod::capabilities::DefSignature(rec.cls(), "record_usage", "self, success, latency_ms");
  m.attr("__all__") = py::list(py::make_tuple("ImplementationEntry"));
}

}  // namespace qo::modules
