// OTLP ids derived from the system's own ids: the leading bytes of the SHA-256 digest of the id's
// UTF-8 text (16 bytes for a trace id, 8 for a span id), most significant byte first; an all-zero
// result (the invalid id) becomes 1.
//
// Concurrency: pure functions; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qo::otlp {

using TraceId = std::array<uint8_t, 16>;
using SpanId = std::array<uint8_t, 8>;

TraceId DeriveTraceId(std::string_view value);
SpanId DeriveSpanId(std::string_view value);

// Both ids from one digest of `value` (its first 16 and first 8 bytes).
void DeriveIds(std::string_view value, TraceId* trace_id, SpanId* span_id);

}  // namespace qo::otlp
