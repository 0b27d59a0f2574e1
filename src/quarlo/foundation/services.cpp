// quarlo.foundation.services: records that bundle the foundation services.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::foundation::services {
namespace py = pybind11;
namespace {

// Groups the resilience, cache and health services into records that can be made without
// arguments. Defaults come from factories that run for each new record, so two bundles do not
// share a breaker, cache or monitor unless the caller passes the same object to both.
// RuntimeServices sits on top and builds the other three bundles, whose own factories then fill in
// the individual services.
struct ResilienceServices {
  py::object circuit_breaker, retry_policy, timeout, fallback_executor;
};
struct CacheServices {
  py::object provider;
};
struct HealthServices {
  py::object monitor;
};
// Holds whole bundles and not single services, so a breaker is reached through resilience and then
// circuit_breaker.
struct RuntimeServices {
  py::object resilience, cache, health;
};

// A default made by calling the class `cls` for each new record.
auto New(qo::py::ImportName cls) {
  // The class is looked up when a default is needed, not when the module is bound, so binding does
  // not require the service modules to be loaded. The lambda captures the name by value because it
  // outlives this call.
  return qo::py::Factory([cls] { return py::object(qo::py::Imported(cls)()); });
}

}  // namespace
}  // namespace qo::mod::foundation::services

namespace qo::modules {

void BindFoundationServices(py::module_& m) {
  using namespace ::qo::mod::foundation::services;
  // The breaker, retry policy and time-out policy can all be made without arguments, so they get
  // factories. A fallback executor needs its steps, for which there is no sensible default, so
  // that field starts as None.
  qo::py::Record<ResilienceServices>(m, "ResilienceServices",
                                     "A circuit breaker, a retry policy, a time-out policy and an optional fallback "
                                     "executor.")
      .field("circuit_breaker", &ResilienceServices::circuit_breaker,
             New(qo::py::ImportName::kFoundationResilienceCircuitBreakerCircuitBreaker))
      .field("retry_policy", &ResilienceServices::retry_policy, New(qo::py::ImportName::kFoundationRetryPolicy))
      .field("timeout", &ResilienceServices::timeout, New(qo::py::ImportName::kFoundationTimeoutPolicy))
      .field("fallback_executor", &ResilienceServices::fallback_executor, qo::py::kNone);
  // A number where the time-out policy goes (timeout=nan, timeout=30) is no policy: refused when the
  // bundle is made.
  qo::mod::time_checks::CheckTimesAfterInit<ResilienceServices>(m, "ResilienceServices", [](const ResilienceServices& r) {
    // Stops the mistake at construction, where the message can name the field; otherwise it would
    // show up only when something tried to use the number as a policy.
    qo::mod::time_checks::RefuseNumberFor(r.timeout, "ResilienceServices timeout", "a TimeoutPolicy");
  });
  // A fresh cache per record keeps entries stored through one bundle out of another.
  qo::py::Record<CacheServices>(m, "CacheServices", "A cache provider (a new MemoryCache by default).")
      .field("provider", &CacheServices::provider, New(qo::py::ImportName::kMemoryCache));
  qo::py::Record<HealthServices>(m, "HealthServices", "A health monitor (a new, empty one by default).")
      .field("monitor", &HealthServices::monitor, New(qo::py::ImportName::kHealthMonitor));
  qo::py::Record<RuntimeServices> rt(m, "RuntimeServices", "One resilience, one cache and one health bundle.");
  // These defaults nest: RuntimeServices() calls ResilienceServices(), which in turn calls the
  // CircuitBreaker, RetryPolicy and TimeoutPolicy classes. Passing a ready bundle for a field
  // replaces that whole branch.
  rt.field("resilience", &RuntimeServices::resilience,
           qo::py::Factory([] { return py::object(qo::py::Imported(qo::py::ImportName::kResilienceServices)()); }))
      .field("cache", &RuntimeServices::cache,
             qo::py::Factory([] { return py::object(qo::py::Imported(qo::py::ImportName::kCacheServices)()); }))
      .field("health", &RuntimeServices::health,
             qo::py::Factory([] { return py::object(qo::py::Imported(qo::py::ImportName::kHealthServices)()); }));
  m.attr("__all__") = py::list(py::make_tuple("CacheServices", "HealthServices", "ResilienceServices", "RuntimeServices"));
}

}  // namespace qo::modules
