// quarlo.observability.config: the telemetry settings records, whose specs are part of the
// configuration schema (quarlo/config/base.hpp).
#include "quarlo/config/base.hpp"

namespace qo::modules {

// Publishes the two telemetry settings records as Python classes of the module it is given. Fields
// and checks are not written here: each class is bound from a spec made elsewhere, and this
// function adds only the text users read. A changed field or rule in a spec therefore needs its
// sentence here changed by hand.
void BindObservabilityConfig(py::module_& m) {
  m.doc() = "Telemetry settings: `ObservabilityConfig` and its named exporter entries `ExporterConfig`.";
  qo::mod::config::BindRecord<20>(m, &qo::mod::config::ExporterConfigSpec(),
                             "One named exporter entry: `type` (required), `enabled`, `endpoint` and "
                             "`options`. The \"otel\" entry's options hold \"headers\" (HTTP headers) and "
                             "nothing else (a start with OTLP export on refuses another key); every other entry is "
                             "the application's own, read by nothing of the package.");
  // Takes the address of the spec its accessor returns by reference, so the class is bound to that
  // very object and not to a copy.
  qo::mod::config::BindRecord<21>(m, &qo::mod::config::ObservabilityConfigSpec(),
                             "The telemetry settings: switches, the metric export period in milliseconds (a "
                             "positive int when OTLP export is on), "
                             "audit retention, named exporter entries and the OTLP endpoint and service name. "
                             "OTLP export runs only with an entry under exporters[\"otel\"]; spans are recorded "
                             "only with middleware_enabled (off by default). sampling_rate is kept as given "
                             "(any number but NaN, outside 0..1 too): nothing acts on it.");
}

}  // namespace qo::modules
