// quarlo.organization.observability: the organization's event and metric catalogues and span recorder.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the public names of the events, metrics and tracing modules into one package. A name
// added here belongs in two places, an ImportNames call and the SetExports list.
void BindOrganizationObservability(py::module_& m) {
  using qo::py::ImportNames;
  using qo::py::SetExports;
  m.doc() = "Organization telemetry: event and metric name catalogues and the span recorder.";
  ImportNames(m, "quarlo.organization.observability.events", {"ORGANIZATION_EVENTS"});
  ImportNames(m, "quarlo.organization.observability.metrics", {"ORGANIZATION_METRICS"});
  ImportNames(m, "quarlo.organization.observability.tracing", {"OrganizationTracing"});
  SetExports(m, {"ORGANIZATION_EVENTS", "ORGANIZATION_METRICS", "OrganizationTracing"});
}

}  // namespace qo::modules
