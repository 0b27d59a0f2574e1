// quarlo.capabilities.events: typed records for the capability registry's events. The registry
// itself sends plain (name, mapping) pairs; these records are offered to applications.
#include "quarlo/capabilities/entries.hpp"

namespace qo::mod::capabilities::events {
namespace py = pybind11;

// Defines one plain struct per kind of registry event and exposes each as a Python record class.
// Make binds the two fields common to them all, with the event's type string as a default and a
// clock call for the timestamp, and returns the record so that the caller can chain the fields
// special to that event. The base record is bound first because the others name its Python class
// as their parent. On the C++ side the structs are unrelated, and nothing here sends or receives
// an event.
struct Base {
  std::string event_type;
  py::object timestamp;
};
// Repeats `event_type` and `timestamp` instead of inheriting them from Base; Make is instantiated
// with this struct and needs both members in it. The parent link exists only between the Python
// classes.
struct Registered {
  std::string event_type;
  py::object timestamp;
  std::string capability_name, implementation_name, plugin_name;
  // The same default is given again in the binding below, so a change has to be made in both
  // places.
  int64_t priority = 50;
};
struct Unregistered {
  std::string event_type;
  py::object timestamp;
  std::string capability_name, implementation_name;
};
struct Resolved {
  std::string event_type;
  py::object timestamp;
  std::string capability_name, selected_implementation, resolution_strategy;
  // The registry counts the entries that were available besides the chosen one: three available
  // entries give 2, a single one gives 0.
  int64_t alternatives_count = 0;
  double resolution_time_ms = 0.0;
};
struct Fallback {
  std::string event_type;
  py::object timestamp;
  std::string capability_name, failed_implementation, fallback_implementation, failure_reason;
  int64_t fallback_level = 0;
};
struct HealthChanged {
  std::string event_type;
  py::object timestamp;
  std::string capability_name, implementation_name, old_status, new_status;
  int64_t consecutive_failures = 0;
};
struct StrategyChanged {
  std::string event_type;
  py::object timestamp;
  std::string capability_name, old_strategy, new_strategy, changed_by;
};
struct Disabled {
  std::string event_type;
  py::object timestamp;
  std::string capability_name, disabled_by;
};
struct Enabled {
  std::string event_type;
  py::object timestamp;
  std::string capability_name, enabled_by;
};

// Binds the part shared by all event records. The common fields are added here first, so they
// precede the event's own fields in each record.
template <class T>
qo::py::Record<T> Make(py::module_& m, py::handle base, const char* name, const char* type, const char* doc) {
  // A null handle is false, which picks the constructor without a parent; only the base record is
  // made that way.
  qo::py::Record<T> rec = base ? qo::py::Record<T>(m, name, doc, base) : qo::py::Record<T>(m, name, doc);
  // The type string is only a default value of the field. The timestamp gets a function instead,
  // because a value worked out here would be fixed at binding time and shared by every record.
  rec.field("event_type", &T::event_type, std::string(type))
      .field("timestamp", &T::timestamp, qo::py::UnshownFactory(&qo::mod::capabilities::UtcNow));
  return rec;
}

}  // namespace qo::mod::capabilities::events

namespace qo::modules {

void BindCapabilitiesEvents(py::module_& m) {
  namespace ev = qo::mod::capabilities::events;
  using ev::Make;
  m.doc() = "Typed records of the capability registry's events.";
  std::string empty;
  // The base has no type string of its own to announce, and the null handle marks it as the record
  // without a parent.
  auto base = Make<ev::Base>(m, py::handle(), "CapabilityEvent", "",
                             "Base of the capability event records: event type and UTC timestamp.");
  // A handle owns no reference; `base` stays in scope until the function ends and so outlives
  // every use of `b`.
  py::handle b = base.cls();
  // The type string equals the name the registry emits, but the registry's mapping carries
  // `implementations`, a list of names, where this record describes one implementation.
  Make<ev::Registered>(m, b, "CapabilityRegisteredEvent", "capability.registered", "A capability was registered.")
      .field("capability_name", &ev::Registered::capability_name, empty)
      .field("implementation_name", &ev::Registered::implementation_name, empty)
      .field("plugin_name", &ev::Registered::plugin_name, empty)
      .field("priority", &ev::Registered::priority, int64_t{50});
  Make<ev::Unregistered>(m, b, "CapabilityUnregisteredEvent", "capability.unregistered", "A capability was removed.")
      .field("capability_name", &ev::Unregistered::capability_name, empty)
      .field("implementation_name", &ev::Unregistered::implementation_name, empty);
  // These five field names are exactly the keys of the mapping that the registry sends with
  // "capability.resolved". Renaming one here would break that match.
  Make<ev::Resolved>(m, b, "CapabilityResolvedEvent", "capability.resolved", "A capability was resolved.")
      .field("capability_name", &ev::Resolved::capability_name, empty)
      .field("selected_implementation", &ev::Resolved::selected_implementation, empty)
      .field("resolution_strategy", &ev::Resolved::resolution_strategy, empty)
      .field("alternatives_count", &ev::Resolved::alternatives_count, int64_t{0})
      .field("resolution_time_ms", &ev::Resolved::resolution_time_ms, 0.0);
  // The type string ends in "fallback_triggered" and so cannot be derived from the class name; the
  // strings are written out for each record.
  Make<ev::Fallback>(m, b, "CapabilityFallbackEvent", "capability.fallback_triggered",
                     "A call fell back to another implementation.")
      .field("capability_name", &ev::Fallback::capability_name, empty)
      .field("failed_implementation", &ev::Fallback::failed_implementation, empty)
      .field("fallback_implementation", &ev::Fallback::fallback_implementation, empty)
      .field("failure_reason", &ev::Fallback::failure_reason, empty)
      .field("fallback_level", &ev::Fallback::fallback_level, int64_t{0});
  // The statuses are plain text fields, not HealthState members, so the record itself does not
  // check them against the enum.
  Make<ev::HealthChanged>(m, b, "CapabilityHealthChangedEvent", "capability.health_changed",
                          "An implementation's health state changed.")
      .field("capability_name", &ev::HealthChanged::capability_name, empty)
      .field("implementation_name", &ev::HealthChanged::implementation_name, empty)
      .field("old_status", &ev::HealthChanged::old_status, empty)
      .field("new_status", &ev::HealthChanged::new_status, empty)
      .field("consecutive_failures", &ev::HealthChanged::consecutive_failures, int64_t{0});
  // The registry's own mapping for this event holds `capability_name` and `new_strategy` only; the
  // old strategy and `changed_by` are extra fields of the record.
  Make<ev::StrategyChanged>(m, b, "CapabilityStrategyChangedEvent", "capability.strategy_changed",
                            "A capability's strategy was replaced.")
      .field("capability_name", &ev::StrategyChanged::capability_name, empty)
      .field("old_strategy", &ev::StrategyChanged::old_strategy, empty)
      .field("new_strategy", &ev::StrategyChanged::new_strategy, empty)
      .field("changed_by", &ev::StrategyChanged::changed_by, empty);
  Make<ev::Disabled>(m, b, "CapabilityDisabledEvent", "capability.disabled", "A capability was disabled.")
      .field("capability_name", &ev::Disabled::capability_name, empty)
      .field("disabled_by", &ev::Disabled::disabled_by, empty);
  Make<ev::Enabled>(m, b, "CapabilityEnabledEvent", "capability.enabled", "A capability was enabled.")
      .field("capability_name", &ev::Enabled::capability_name, empty)
      .field("enabled_by", &ev::Enabled::enabled_by, empty);
  // Kept by hand: a record added above has to be named here as well to be part of a star import.
  m.attr("__all__") = py::list(py::make_tuple("CapabilityEvent", "CapabilityRegisteredEvent",
                                              "CapabilityUnregisteredEvent", "CapabilityResolvedEvent",
                                              "CapabilityFallbackEvent", "CapabilityHealthChangedEvent",
                                              "CapabilityStrategyChangedEvent", "CapabilityDisabledEvent",
                                              "CapabilityEnabledEvent"));
}

}  // namespace qo::modules
