// quarlo.observability.tracing.span: span records. Spans are shared objects: the caller that
// started one, the trace context's stack and the exported list all hold the same span.
//
// Concurrency: plain data; needs the GIL.
#pragma once

#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::observability {
namespace py = pybind11;

enum class SpanKind { kInternal, kServer, kClient, kProducer, kConsumer };
enum class SpanStatus { kOk, kError, kUnset };

struct SpanEvent {
  std::string name;
  py::object timestamp;
  qo::py::LazyDict attributes;  // made on first read: C++ readers Peek() it
};

struct Span {
  std::string trace_id;
  std::string span_id;
  std::optional<std::string> parent_span_id;
  std::string name;
  SpanKind kind = SpanKind::kInternal;
  py::object start;
  py::object end;
  std::optional<double> duration;
  SpanStatus status = SpanStatus::kUnset;
  std::optional<std::string> status_message;
  py::object attributes;  // dict
  py::object events;      // list of SpanEvent
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<int64_t> token_input;
  std::optional<int64_t> token_output;
  std::optional<std::string> tool_name;
  std::optional<std::string> operation;
};

}  // namespace qo::mod::observability

QO_PY_ENUM(qo::mod::observability::SpanKind);
QO_PY_ENUM(qo::mod::observability::SpanStatus);
