// quarlo.observability.utils.id_generators: random version-4 UUIDs in canonical text for traces,
// spans, requests and audit events. One form for all four kinds.
#include "bridge/bridge.hpp"
#include "lib/telemetry/ids.hpp"

namespace qo::modules {

void BindObservabilityIdGenerators(py::module_& m) {
  m.doc() = "Identifiers of traces, spans, requests and audit events: random version-4 UUIDs, 36 characters.";
  for (const char* name : {"generate_trace_id", "generate_span_id", "generate_request_id", "generate_audit_event_id"}) {
    m.def(name, [] { return qo::telemetry::NewUuid4(); },
          "A new random version-4 UUID in its canonical 36-character lower-case hyphenated text.");
  }
}

}  // namespace qo::modules
