// quarlo.foundation: the foundation service bundles.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindFoundation(py::module_& m) {
  m.doc() = "Foundation services: caching, health, lifecycle, resilience and optional model loading, with bundles that group them.";
  py::module_ services = py::module_::import("quarlo.foundation.services");
  for (const char* name : {"CacheServices", "HealthServices", "ResilienceServices", "RuntimeServices"}) {
    m.attr(name) = services.attr(name);
  }
  m.attr("__all__") = py::list(py::make_tuple("CacheServices", "HealthServices", "ResilienceServices", "RuntimeServices"));
}

}  // namespace qo::modules
