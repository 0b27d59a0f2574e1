// quarlo.organization.routing.types: RoutingContext, a routing request's selection criteria.
#include <optional>

#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::organization::routing::types {
namespace py = pybind11;
// Defines a plain four-field record and exposes it to Python. The struct holds the values, and the
// Record chain below ties each member to its Python name and default, so a new field has to be
// added in both places.
struct RoutingContext {
  std::string capability;
  // Nullopt stands for Python's None, the default, and is distinct from an empty string.
  std::optional<std::string> domain;
  qo::py::CoercedLazyList required_capabilities;
  qo::py::CoercedLazyDict metadata;
};
}  // namespace qo::mod::organization::routing::types

namespace qo::modules {

void BindOrganizationRoutingTypes(py::module_& m) {
  using qo::mod::organization::routing::types::RoutingContext;
  m.doc() = "RoutingContext: a routing request's selection criteria.";
  qo::py::Record<RoutingContext>(m, "RoutingContext", "A routing request's selection criteria.")
      .untracked_while_atomic()
      .field("capability", &RoutingContext::capability, std::string())
      .field("domain", &RoutingContext::domain, qo::py::kNone)
      .field("required_capabilities", &RoutingContext::required_capabilities, qo::py::kNewList)
      .field("metadata", &RoutingContext::metadata, qo::py::kNewDict);
}

}  // namespace qo::modules
