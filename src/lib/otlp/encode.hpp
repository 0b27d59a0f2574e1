// OTLP protobuf encoding of spans and metrics: the bodies of the OTLP/HTTP trace and metric export
// requests (ExportTraceServiceRequest, ExportMetricsServiceRequest) under one resource that holds
// the attribute "service.name" and one instrumentation scope named after the service.
//
// Concurrency: pure functions over plain values; callable from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/otlp/ids.hpp"

namespace qo::otlp {

struct AnyValue;
using KeyValue = std::pair<std::string, AnyValue>;
using Attributes = std::vector<KeyValue>;

// An attribute value: text, boolean, 64-bit integer, double, or a list of such values.
struct AnyValue {
  using Array = std::vector<AnyValue>;
  std::variant<std::string, bool, int64_t, double, Array> value;
};

enum class SpanKind { kInternal = 1, kServer = 2, kClient = 3, kProducer = 4, kConsumer = 5 };
enum class StatusCode { kUnset = 0, kOk = 1, kError = 2 };

struct SpanEvent {
  std::string name;
  int64_t time_unix_nano = 0;
  Attributes attributes;
};

// One span in OTLP terms: ids already derived, times in nanoseconds since the epoch.
struct SpanData {
  TraceId trace_id{};
  SpanId span_id{};
  std::optional<SpanId> parent_span_id;
  std::string name;
  SpanKind kind = SpanKind::kInternal;
  int64_t start_time_unix_nano = 0;
  int64_t end_time_unix_nano = 0;
  Attributes attributes;
  std::vector<SpanEvent> events;
  StatusCode status = StatusCode::kUnset;
  std::string status_message;
};

// The body of one trace export request holding `spans`, in order.
std::string EncodeTraces(const std::string& service_name, const std::vector<SpanData>& spans);

// Metric streams as one collection reports them.
struct NumberPoint {
  Attributes attributes;
  int64_t start_time_unix_nano = 0;  // 0: not reported
  int64_t time_unix_nano = 0;
  double value = 0.0;
};

struct HistogramPoint {
  Attributes attributes;
  int64_t start_time_unix_nano = 0;
  int64_t time_unix_nano = 0;
  uint64_t count = 0;
  double sum = 0.0;
  double min = 0.0;
  double max = 0.0;
  std::vector<double> bounds;
  std::vector<uint64_t> bucket_counts;  // bounds.size() + 1 buckets
};

enum class MetricKind { kSum, kHistogram, kGauge };

struct MetricData {
  std::string name;
  std::string description;
  MetricKind kind = MetricKind::kSum;
  std::vector<NumberPoint> numbers;        // kSum (monotonic, cumulative) and kGauge
  std::vector<HistogramPoint> histograms;  // kHistogram (cumulative)
};

// The body of one metrics export request holding `metrics`, in order.
std::string EncodeMetrics(const std::string& service_name, const std::vector<MetricData>& metrics);

}  // namespace qo::otlp
