// quarlo.foundation: the foundation service bundles.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Re-exports the four service bundle classes from quarlo.foundation.services, so callers can
// import them from the package itself; the names imported and those listed in `__all__` must stay
// in step.
void BindFoundation(py::module_& m) {
  m.doc() = "Foundation services: caching, health, lifecycle, resilience and optional model loading, with bundles that group them.";
  qo::py::ImportNames(m, "quarlo.foundation.services", {"CacheServices", "HealthServices", "ResilienceServices", "RuntimeServices"});
  m.attr("__all__") = py::list(py::make_tuple("CacheServices", "HealthServices", "ResilienceServices", "RuntimeServices"));
}

}  // namespace qo::modules
