// quarlo.foundation.resilience.registry: one circuit breaker per named concern.
#include <cstdint>

#include "quarlo/foundation/resilience/circuit_breaker.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::foundation::resilience::registry {
using namespace ::qo::mod::foundation;
namespace py = pybind11;
namespace {

// Keeps a dictionary from concern name to circuit breaker, so that all callers naming the same
// concern share one breaker and its failure count. The first get for a name builds the breaker
// from a config and stores it; later calls return the stored object. Resetting a name only drops
// the registry's entry, so the next get starts with a new breaker.
struct CircuitBreakerConfig {
  int64_t failure_threshold = 5;
  double recovery_timeout_ms = 30000.0;
  int64_t success_threshold = 2;
};

// The dictionary is the only state. It holds a strong reference to each breaker, so a breaker
// lives at least until it is reset or the registry goes away.
struct CircuitBreakerRegistry {
  py::dict breakers;
};

}  // namespace
}  // namespace qo::mod::foundation::resilience::registry

namespace qo::modules {

void BindFoundationResilienceRegistry(py::module_& m) {
  using namespace ::qo::mod::foundation::resilience::registry;
  qo::py::Record<CircuitBreakerConfig> config(m, "CircuitBreakerConfig",
                                              "Thresholds of a circuit breaker made by the registry.");
  config.field("failure_threshold", &CircuitBreakerConfig::failure_threshold, int64_t{5})
      .field("recovery_timeout_ms", &CircuitBreakerConfig::recovery_timeout_ms, 30000.0)
      .field("success_threshold", &CircuitBreakerConfig::success_threshold, int64_t{2})
      .frozen();
  // Refuses a NaN recovery time when the config is made. As the record is frozen, the value cannot
  // be replaced by assignment afterwards.
  qo::mod::time_checks::CheckTimesAfterInit(config.cls(), "CircuitBreakerConfig", [](const CircuitBreakerConfig& c) {
    qo::py::ReadTime(c.recovery_timeout_ms, "CircuitBreakerConfig recovery_timeout_ms", {.negative_ok = true});
  });
  py::class_<CircuitBreakerRegistry> cls(
      m, "CircuitBreakerRegistry", "Hands out one circuit breaker per concern name, made on first use.",
      qo::py::GcMembers<CircuitBreakerRegistry, &CircuitBreakerRegistry::breakers>());
  cls.def(py::init<>());
  cls.def(
      "get",
      [](CircuitBreakerRegistry& self, py::object concern, py::object config) -> py::object {
        // The existing breaker wins even when a different config is passed; to apply new
        // thresholds, reset the concern first.
        if (self.breakers.contains(concern)) return self.breakers[concern];
        // The defaults give a breaker that opens at 5 failures, waits 30000.0 ms and closes after
        // 2 successes.
        if (config.is_none()) config = py::cast(CircuitBreakerConfig{});
        // Reads the thresholds by attribute and goes through the Python constructor, which checks
        // them again. If that raises, nothing has been stored yet and the concern stays unknown.
        py::object breaker = CircuitBreakerClass()(config.attr("failure_threshold"), config.attr("recovery_timeout_ms"),
                                                   config.attr("success_threshold"));
        self.breakers[concern] = breaker;
        return breaker;
      },
      py::arg("concern"), py::arg("config") = py::none(),
      "The breaker for `concern`, made from `config` (or the defaults) on first use; later configs are ignored.");
  // The copy is shallow: adding or removing entries in it leaves the registry alone, but recording
  // a failure on one of its breakers affects every user of that breaker.
  cls.def(
      "get_all", [](CircuitBreakerRegistry& self) { return qo::py::Steal<py::dict>(PyDict_Copy(self.breakers.ptr())); },
      "A new dictionary from concern name to breaker (the breakers are the registry's own).");
  cls.def(
      "reset",
      [](CircuitBreakerRegistry& self, py::object concern) {
        // None stands for "all concerns" here, so a breaker stored under the key None cannot be
        // reset on its own.
        if (concern.is_none()) {
          self.breakers.clear();
        } else if (self.breakers.contains(concern)) {
          // The membership test above makes an unknown concern a quiet no-op; PyDict_DelItem would
          // set a KeyError for a missing key. Callers that already hold the removed breaker keep a
          // working object that is no longer shared through the registry.
          PyDict_DelItem(self.breakers.ptr(), concern.ptr());
        }
      },
      py::arg("concern") = py::none(), "Forgets the breaker of `concern`, or every breaker when none is given.");
  cls.def(
      "has", [](CircuitBreakerRegistry& self, py::object concern) { return self.breakers.contains(concern); },
      py::arg("concern"), "True when a breaker is stored under `concern`.");
  // Hands out the live dictionary, unlike get_all, so changes made through it change the registry.
  cls.def_property_readonly("_breakers", [](CircuitBreakerRegistry& self) { return self.breakers; });
  m.attr("__all__") = py::list(py::make_tuple("CircuitBreakerConfig", "CircuitBreakerRegistry"));
}

}  // namespace qo::modules
