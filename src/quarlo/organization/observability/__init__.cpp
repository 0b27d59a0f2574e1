// quarlo.organization.observability: the organization's event and metric catalogues and span recorder.
#include "quarlo/organization/reexport.hpp"

namespace qo::modules {

void BindOrganizationObservability(py::module_& m) {
  using namespace qo::organization;
  m.doc() = "Organization telemetry: event and metric name catalogues and the span recorder.";
  Import(m, "quarlo.organization.observability.events", {"ORGANIZATION_EVENTS"});
  Import(m, "quarlo.organization.observability.metrics", {"ORGANIZATION_METRICS"});
  Import(m, "quarlo.organization.observability.tracing", {"OrganizationTracing"});
  ExportList(m, {"ORGANIZATION_EVENTS", "ORGANIZATION_METRICS", "OrganizationTracing"});
}

}  // namespace qo::modules
