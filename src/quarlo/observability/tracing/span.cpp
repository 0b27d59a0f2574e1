/*
 * Makes the span enums and records available to Python by tying each C++ member to a Python name.
 * The enums are bound first, then the event record, then the span record that uses both enums and
 * holds events in a list. The code here only describes the types; TraceContext fills and changes
 * the records.
 */
#include "quarlo/observability/tracing/span.hpp"

namespace qo::modules {

void BindObservabilityTracingSpan(py::module_& m) {
  using qo::mod::observability::Span;
  using qo::mod::observability::SpanEvent;
  using qo::mod::observability::SpanKind;
  using qo::mod::observability::SpanStatus;
  m.doc() = "Span records: `SpanKind`, `SpanStatus`, `SpanEvent` and `Span` (18 fields, all required).";
  // Each row gives the C++ value, the Python member name and the member's text value.
  qo::py::Enum<SpanKind>(m, "SpanKind",
                         {{SpanKind::kInternal, "INTERNAL", "internal"},
                          {SpanKind::kServer, "SERVER", "server"},
                          {SpanKind::kClient, "CLIENT", "client"},
                          {SpanKind::kProducer, "PRODUCER", "producer"},
                          {SpanKind::kConsumer, "CONSUMER", "consumer"}},
                         qo::py::EnumKind::kPlain, "What kind of operation a span stands for.");
  qo::py::Enum<SpanStatus>(m, "SpanStatus",
                           {{SpanStatus::kOk, "OK", "ok"}, {SpanStatus::kError, "ERROR", "error"},
                            {SpanStatus::kUnset, "UNSET", "unset"}},
                           qo::py::EnumKind::kPlain, "How a span ended.");
  // An event built without attributes gets a dict of its own, so two events do not share one.
  qo::py::Record<SpanEvent>(m, "SpanEvent", "A timestamped point inside a span.")
      .field("name", &SpanEvent::name)
      .field("timestamp", &SpanEvent::timestamp)
      .field("attributes", &SpanEvent::attributes, qo::py::kNewDict)
      .untracked_while_atomic();
  // The defaults in the C++ struct, such as kInternal and kUnset, serve C++ code that builds a
  // Span; they do not make a field optional for Python callers. A new field needs a row here as
  // well as its struct member, and a new py::object member must also be set in StartSpan.
  qo::py::Record<Span>(m, "Span", "One timed operation of a trace; every field must be given.")
      .field("trace_id", &Span::trace_id)
      .field("span_id", &Span::span_id)
      .field("parent_span_id", &Span::parent_span_id)
      .field("name", &Span::name)
      .field("kind", &Span::kind)
      .field("start", &Span::start)
      .field("end", &Span::end)
      .field("duration", &Span::duration)
      .field("status", &Span::status)
      .field("status_message", &Span::status_message)
      .field("attributes", &Span::attributes)
      .field("events", &Span::events)
      .field("provider", &Span::provider)
      .field("model", &Span::model)
      .field("token_input", &Span::token_input)
      .field("token_output", &Span::token_output)
      .field("tool_name", &Span::tool_name)
      .field("operation", &Span::operation);
}

}  // namespace qo::modules
