// quarlo.observability.config: the telemetry settings. Undeclared keys are refused, here and inside
// exporter entries, as everywhere in the configuration (a misspelt `sampling_rate` would otherwise
// leave the default in force); values are checked by type only (no ranges).
#include "quarlo/observability/config.hpp"

namespace qo::mod::observability::config {
namespace py = pybind11;
using namespace ::qo::mod::observability;
namespace {

using qo::mod::config::FieldKind;
using qo::mod::config::FieldSpec;
using qo::mod::config::RecordSpec;

RecordSpec& ExporterConfigSpec() {
  static RecordSpec* spec = [] {
    auto* s = new RecordSpec();
    s->name = "ExporterConfig";
    s->forbid_extra = true;
    FieldSpec type{"type", FieldKind::kText, "str"};
    type.required = true;
    s->fields = {type, qo::mod::config::BoolField("enabled", true), qo::mod::config::OptionalTextField("endpoint"),
                 qo::mod::config::AnyMapField("options")};
    return s;
  }();
  return *spec;
}

}  // namespace
}  // namespace qo::mod::observability::config

namespace qo::mod::observability {
namespace py = pybind11;

qo::mod::config::RecordSpec& ObservabilityConfigSpec() {
  static qo::mod::config::RecordSpec* spec = [] {
    auto* s = new qo::mod::config::RecordSpec();
    s->name = "ObservabilityConfig";
    s->forbid_extra = true;
    using namespace qo::mod::config;
    s->fields = {BoolField("enabled", true),
                 BoolField("tracing_enabled", true),
                 FloatField("sampling_rate", 1.0),
                 BoolField("metrics_enabled", true),
                 IntField("metrics_interval", 10000),
                 BoolField("audit_enabled", true),
                 IntField("audit_retention_days", 90),
                 BoolField("middleware_enabled", false),
                 RecordMapField("exporters", &::qo::mod::observability::config::ExporterConfigSpec()),
                 OptionalTextField("otel_endpoint"),
                 TextField("otel_name", "quarlo")};
    return s;
  }();
  return *spec;
}

}  // namespace qo::mod::observability

namespace qo::modules {

void BindObservabilityConfig(py::module_& m) {
  m.doc() = "Telemetry settings: `ObservabilityConfig` and its named exporter entries `ExporterConfig`.";
  qo::mod::config::BindRecord<20>(m, &::qo::mod::observability::config::ExporterConfigSpec(),
                             "One named exporter entry: `type` (required), `enabled`, `endpoint` and free "
                             "`options` (for the \"otel\" entry, \"headers\" holds HTTP headers).");
  qo::mod::config::BindRecord<21>(m, &qo::mod::observability::ObservabilityConfigSpec(),
                             "The telemetry settings: switches, the metric export period in milliseconds, "
                             "audit retention, named exporter entries and the OTLP endpoint and service name. "
                             "OTLP export runs only with an entry under exporters[\"otel\"]; spans are recorded "
                             "only with middleware_enabled (off by default).");
}

}  // namespace qo::modules
