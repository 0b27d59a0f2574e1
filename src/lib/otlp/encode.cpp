/*
 * Turns spans or metrics into protobuf bytes by appending to one growing string. EncodeTraces and
 * EncodeMetrics open the outer messages, and the Write helpers fill them, nesting through
 * Writer::Message, so the call tree mirrors the message tree. One Writer is passed down by
 * reference for a whole encoding; the lambdas' differently named parameters are that same object.
 * A helper writes into whichever message is open, so calling it outside its Message callback would
 * put its fields in the parent.
 */
#include "lib/otlp/encode.hpp"

#include <cstring>

namespace qo::otlp {
namespace {

// Protobuf wire format, written into one string. A nested message gets a one-byte length that is
// filled in when it ends; the rare message of 128 bytes or more widens it in place (a shift of that
// message's bytes), so nothing is written twice and no scratch buffers are made.
enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}

  // Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes 0xAC
  // 0x02. Zero still takes one byte.
  void Varint(uint64_t v) {
    while (v >= 0x80) {
      out_->push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out_->push_back(static_cast<char>(v));
  }
  // The field number sits above three bits of wire type: field 1, length-delimited, is 0x0A.
  // Numbers from 16 up need a second byte.
  void Tag(uint32_t field, WireType type) { Varint((static_cast<uint64_t>(field) << 3) | type); }
  void VarintField(uint32_t field, uint64_t v) {
    Tag(field, kVarint);
    Varint(v);
  }
  void Fixed64Raw(uint64_t v) {
    char buf[8];
    // Shifting, rather than copying memory, gives little-endian bytes on any host.
    for (int i = 0; i < 8; ++i) buf[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    out_->append(buf, 8);
  }
  void Fixed64Field(uint32_t field, uint64_t v) {
    Tag(field, kFixed64);
    Fixed64Raw(v);
  }
  void DoubleField(uint32_t field, double d) {
    uint64_t bits;
    // Takes the double's bit pattern; a cast would convert the number instead.
    std::memcpy(&bits, &d, sizeof bits);
    Fixed64Field(field, bits);
  }
  void BytesField(uint32_t field, const void* data, size_t size) {
    Tag(field, kLengthDelimited);
    Varint(size);
    out_->append(static_cast<const char*>(data), size);
  }
  void StringField(uint32_t field, const std::string& s) { BytesField(field, s.data(), s.size()); }
  // Writes a nested message produced by `fill(Writer&)` as field `field`.
  template <class F>
  void Message(uint32_t field, F&& fill) {
    Tag(field, kLengthDelimited);
    // Kept as an offset because appends may reallocate the string. `fill` may only append:
    // inserting or removing bytes before `at` would misplace the length.
    const size_t at = out_->size();
    out_->push_back('\0');
    fill(*this);
    const size_t length = out_->size() - at - 1;
    if (length < 0x80) {
      (*out_)[at] = static_cast<char>(length);
      return;
    }
    // A 300-byte message swaps its placeholder for 0xAC 0x02 and moves along by one byte. An
    // enclosing message measures itself after its `fill` returns, so it counts that extra byte,
    // and its own `at` lies earlier and stays right.
    char buf[10];
    size_t n = 0;
    for (uint64_t v = length; ; v >>= 7) {
      if (v < 0x80) {
        buf[n++] = static_cast<char>(v);
        break;
      }
      buf[n++] = static_cast<char>((v & 0x7F) | 0x80);
    }
    out_->replace(at, 1, buf, n);
  }

 private:
  std::string* out_;
};

void WriteAnyValue(Writer& w, const AnyValue& v) {
  // The cases follow the order of the alternatives in AnyValue's variant; reordering them there
  // without changing this switch makes std::get throw.
  switch (v.value.index()) {
    case 0:
      w.StringField(1, std::get<std::string>(v.value));
      break;
    case 1:
      w.VarintField(2, std::get<bool>(v.value) ? 1 : 0);
      break;
    case 2:
      // A negative integer goes out as its 64-bit two's complement, so -1 takes ten bytes.
      w.VarintField(3, static_cast<uint64_t>(std::get<int64_t>(v.value)));
      break;
    case 3:
      w.DoubleField(4, std::get<double>(v.value));
      break;
    case 4:
      // An empty list still writes field 5 with length zero, which keeps it distinct from a value
      // with no field set.
      w.Message(5, [&](Writer& array) {
        for (const AnyValue& item : std::get<AnyValue::Array>(v.value)) {
          array.Message(1, [&](Writer& value) { WriteAnyValue(value, item); });
        }
      });
      break;
  }
}

void WriteAttributes(Writer& w, uint32_t field, const Attributes& attributes) {
  for (const KeyValue& kv : attributes) {
    w.Message(field, [&](Writer& pair) {
      pair.StringField(1, kv.first);
      pair.Message(2, [&](Writer& value) { WriteAnyValue(value, kv.second); });
    });
  }
}

void WriteResource(Writer& w, const std::string& service_name) {
  w.Message(1, [&](Writer& resource) {
    WriteAttributes(resource, 1, {{"service.name", AnyValue{service_name}}});
  });
}

void WriteScope(Writer& w, const std::string& service_name) {
  w.Message(1, [&](Writer& scope) { scope.StringField(1, service_name); });
}

void WriteSpan(Writer& w, const SpanData& s) {
  w.BytesField(1, s.trace_id.data(), s.trace_id.size());
  w.BytesField(2, s.span_id.data(), s.span_id.size());
  // A root span leaves field 4 out rather than sending an empty id.
  if (s.parent_span_id) w.BytesField(4, s.parent_span_id->data(), s.parent_span_id->size());
  w.StringField(5, s.name);
  w.VarintField(6, static_cast<uint64_t>(s.kind));
  w.Fixed64Field(7, static_cast<uint64_t>(s.start_time_unix_nano));
  w.Fixed64Field(8, static_cast<uint64_t>(s.end_time_unix_nano));
  WriteAttributes(w, 9, s.attributes);
  for (const SpanEvent& e : s.events) {
    w.Message(11, [&](Writer& event) {
      event.Fixed64Field(1, static_cast<uint64_t>(e.time_unix_nano));
      event.StringField(2, e.name);
      WriteAttributes(event, 3, e.attributes);
    });
  }
  // The status message is written even when unset and without text, then with length zero.
  w.Message(15, [&](Writer& status) {
    if (!s.status_message.empty()) status.StringField(2, s.status_message);
    if (s.status != StatusCode::kUnset) status.VarintField(3, static_cast<uint64_t>(s.status));
  });
}

void WriteNumberPoint(Writer& w, const NumberPoint& p) {
  if (p.start_time_unix_nano != 0) w.Fixed64Field(2, static_cast<uint64_t>(p.start_time_unix_nano));
  w.Fixed64Field(3, static_cast<uint64_t>(p.time_unix_nano));
  w.DoubleField(4, p.value);
  WriteAttributes(w, 7, p.attributes);
}

void WriteHistogramPoint(Writer& w, const HistogramPoint& p) {
  w.Fixed64Field(2, static_cast<uint64_t>(p.start_time_unix_nano));
  w.Fixed64Field(3, static_cast<uint64_t>(p.time_unix_nano));
  w.Fixed64Field(4, p.count);
  w.DoubleField(5, p.sum);
  // Packed arrays: one tag and one byte length, then bare eight-byte values. The size is known
  // beforehand, so no placeholder is needed. Sixteen buckets make 128 bytes, a length that itself
  // takes two bytes, 0x80 0x01.
  w.Tag(6, kLengthDelimited);
  w.Varint(p.bucket_counts.size() * 8);
  for (uint64_t c : p.bucket_counts) w.Fixed64Raw(c);
  w.Tag(7, kLengthDelimited);
  w.Varint(p.bounds.size() * 8);
  for (double b : p.bounds) {
    uint64_t bits;
    std::memcpy(&bits, &b, sizeof bits);
    w.Fixed64Raw(bits);
  }
  WriteAttributes(w, 9, p.attributes);
  // Without recordings, min and max are just their initial values, so they are left out instead of
  // being reported as measurements.
  if (p.count > 0) {
    w.DoubleField(11, p.min);
    w.DoubleField(12, p.max);
  }
}

constexpr uint64_t kCumulative = 2;

}  // namespace

std::string EncodeTraces(const std::string& service_name, const std::vector<SpanData>& spans) {
  std::string out;
  // A rough guess that saves reallocations; longer spans simply make the string grow.
  out.reserve(128 + spans.size() * 256);
  Writer w(&out);
  w.Message(1, [&](Writer& resource_spans) {
    WriteResource(resource_spans, service_name);
    resource_spans.Message(2, [&](Writer& scope_spans) {
      WriteScope(scope_spans, service_name);
      for (const SpanData& s : spans) scope_spans.Message(2, [&](Writer& span) { WriteSpan(span, s); });
    });
  });
  return out;
}

std::string EncodeMetrics(const std::string& service_name, const std::vector<MetricData>& metrics) {
  std::string out;
  Writer w(&out);
  w.Message(1, [&](Writer& resource_metrics) {
    WriteResource(resource_metrics, service_name);
    resource_metrics.Message(2, [&](Writer& scope_metrics) {
      WriteScope(scope_metrics, service_name);
      for (const MetricData& m : metrics) {
        scope_metrics.Message(2, [&](Writer& metric) {
          metric.StringField(1, m.name);
          metric.StringField(2, m.description);
          // The kind picks both the field number and the vector read: numbers stored in a
          // histogram's MetricData would be ignored.
          switch (m.kind) {
            case MetricKind::kGauge:
              metric.Message(5, [&](Writer& gauge) {
                for (const NumberPoint& p : m.numbers) gauge.Message(1, [&](Writer& dp) { WriteNumberPoint(dp, p); });
              });
              break;
            case MetricKind::kSum:
              metric.Message(7, [&](Writer& sum) {
                for (const NumberPoint& p : m.numbers) sum.Message(1, [&](Writer& dp) { WriteNumberPoint(dp, p); });
                sum.VarintField(2, kCumulative);
                // Declares the sum monotonic, so a counter fed negative increments would
                // contradict its own stream.
                sum.VarintField(3, 1);
              });
              break;
            case MetricKind::kHistogram:
              metric.Message(9, [&](Writer& histogram) {
                for (const HistogramPoint& p : m.histograms) {
                  histogram.Message(1, [&](Writer& dp) { WriteHistogramPoint(dp, p); });
                }
                histogram.VarintField(2, kCumulative);
              });
              break;
          }
        });
      }
    });
  });
  return out;
}

}  // namespace qo::otlp
