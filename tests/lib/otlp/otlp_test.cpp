/*
 * Checks id derivation, trace encoding, metric aggregation and the background exporters against
 * known results. Encoded bodies are decoded again by a small protobuf reader, so the tests check
 * field numbers and nesting rather than whole byte strings. The exporter tests send to loopback
 * ports that refuse or never answer, which makes a delivery fail in a known way. They then read
 * the outcome through TakeReport, which hands over what has gathered since the previous call, so
 * the order of the TakeReport and Shutdown calls matters.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "lib/otlp/encode.hpp"
#include "lib/otlp/export.hpp"
#include "lib/otlp/ids.hpp"

namespace qo::otlp {
namespace {

// The high half of each byte comes first, so 0xe3 gives "e3" and the text reads like a digest in
// its usual notation.
std::string Hex(const uint8_t* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

TEST(Ids, LeadingDigestBytesOfTheUtf8Text) {
  // A trace id is 16 bytes (32 digits) and a span id 8, so for one text the span id equals the
  // first half of the trace id.
  TraceId t = DeriveTraceId("");
  SpanId s = DeriveSpanId("");
  EXPECT_EQ(Hex(t.data(), t.size()), "e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(Hex(s.data(), s.size()), "e3b0c44298fc1c14");
  // A text already shaped like an id is hashed all the same.
  TraceId hexlike = DeriveTraceId("0123456789abcdef0123456789abcdef");
  EXPECT_NE(Hex(hexlike.data(), hexlike.size()), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(DeriveSpanId("abc"), DeriveSpanId("abc"));
}

// A minimal protobuf reader: the fields of one message as (number, wire type, payload).
struct Field {
  uint32_t number;
  uint32_t type;
  uint64_t varint;
  std::string bytes;
};

std::vector<Field> Parse(const std::string& in) {
  std::vector<Field> out;
  size_t i = 0;
  // Reads seven bits per byte, lowest group first, until a byte has its top bit clear: AC 02 gives
  // 0x2C + (2 << 7) = 300. It advances the shared i, and at() throws on input that ends early.
  auto varint = [&] {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      uint8_t b = static_cast<uint8_t>(in.at(i++));
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
  };
  while (i < in.size()) {
    uint64_t tag = varint();
    // The low three bits are the wire type and the rest the field number: tag 0x4A (74) is field
    // 9, type 2.
    Field f{static_cast<uint32_t>(tag >> 3), static_cast<uint32_t>(tag & 7), 0, {}};
    if (f.type == 0) f.varint = varint();
    if (f.type == 1) {
      f.bytes = in.substr(i, 8);
      i += 8;
    }
    if (f.type == 2) {
      size_t n = varint();
      f.bytes = in.substr(i, n);
      i += n;
    }
    out.push_back(f);
  }
  return out;
}

// Finds the nth field with this number, counting from zero; nth goes down only on a match, because
// && skips it otherwise. The result refers into the given vector, so it must not outlive it.
const Field& Get(const std::vector<Field>& fields, uint32_t number, size_t nth = 0) {
  for (const Field& f : fields) {
    if (f.number == number && nth-- == 0) return f;
  }
  // Static, so the returned reference stays valid after a miss; the failure is recorded and the
  // test goes on with empty values.
  static Field none{0, 0, 0, {}};
  ADD_FAILURE() << "no field " << number;
  return none;
}

TEST(Encode, TraceRequestNestsResourceScopeAndSpans) {
  SpanData span;
  span.trace_id = DeriveTraceId("t");
  span.span_id = DeriveSpanId("s");
  span.parent_span_id = DeriveSpanId("p");
  span.name = "work";
  span.kind = SpanKind::kClient;
  span.start_time_unix_nano = 1000000000;
  span.end_time_unix_nano = 2000000000;
  span.attributes = {{"n", AnyValue{int64_t{-3}}}, {"list", AnyValue{AnyValue::Array{AnyValue{true}}}}};
  span.status = StatusCode::kError;
  span.status_message = "boom";
  std::string body = EncodeTraces("svc", {span});

  // The inner Parse result is a temporary that lasts to the end of the whole expression, long
  // enough for the outer Parse to copy the bytes out.
  auto resource_spans = Parse(Get(Parse(body), 1).bytes);
  auto resource_attr = Parse(Get(Parse(Get(resource_spans, 1).bytes), 1).bytes);
  EXPECT_EQ(Get(resource_attr, 1).bytes, "service.name");
  auto scope_spans = Parse(Get(resource_spans, 2).bytes);
  EXPECT_EQ(Get(Parse(Get(scope_spans, 1).bytes), 1).bytes, "svc");
  auto s = Parse(Get(scope_spans, 2).bytes);
  // The length is given because a raw id may contain zero bytes, which would cut a C string short.
  EXPECT_EQ(Get(s, 1).bytes, std::string(reinterpret_cast<const char*>(span.trace_id.data()), 16));
  EXPECT_EQ(Get(s, 4).bytes.size(), 8u);
  EXPECT_EQ(Get(s, 5).bytes, "work");
  EXPECT_EQ(Get(s, 6).varint, 3u);
  auto first_attr = Parse(Get(s, 9).bytes);
  // A negative integer travels as its 64-bit two's complement, not zigzag: -3 is read as 2^64 - 3,
  // and the cast brings it back.
  EXPECT_EQ(static_cast<int64_t>(Get(Parse(Get(first_attr, 2).bytes), 3).varint), -3);
  auto status = Parse(Get(s, 15).bytes);
  EXPECT_EQ(Get(status, 2).bytes, "boom");
  EXPECT_EQ(Get(status, 3).varint, 2u);
}

TEST(MetricStore, CumulativeStreamsInFirstSeenOrder) {
  MetricStore store;
  store.Add("c", {{"b", "2"}, {"a", "1"}}, 1.5, 10);
  // The same labels in another order belong to the same stream: 1.5 + 2.0 = 3.5, and the start
  // time stays at the first call's 10.
  store.Add("c", {{"a", "1"}, {"b", "2"}}, 2.0, 20);
  store.Record("h", {}, 5.0, 10);
  // Upper bucket bounds are inclusive, so 5.0 counts in (0, 5] and 11.0 in (10, 25].
  store.Record("h", {}, 11.0, 10);
  store.SetGauge("g", {{"k", "x"}}, 1.0);
  store.SetGauge("g", {{"k", "y"}}, 2.0);
  // Replaces the value of the first stream without moving it, so the collected order is x = 3.0,
  // then y = 2.0.
  store.SetGauge("g", {{"k", "x"}}, 3.0);
  auto metrics = store.Collect(99);
  ASSERT_EQ(metrics.size(), 3u);
  EXPECT_EQ(metrics[0].numbers.size(), 1u);
  EXPECT_DOUBLE_EQ(metrics[0].numbers[0].value, 3.5);
  EXPECT_EQ(metrics[0].numbers[0].start_time_unix_nano, 10);
  EXPECT_EQ(metrics[0].description, "Counter for c");
  const HistogramPoint& h = metrics[1].histograms.at(0);
  EXPECT_EQ(h.count, 2u);
  EXPECT_EQ(h.bucket_counts[1], 1u);  // (0, 5]
  EXPECT_EQ(h.bucket_counts[3], 1u);  // (10, 25]
  EXPECT_DOUBLE_EQ(h.min, 5.0);
  EXPECT_DOUBLE_EQ(h.max, 11.0);
  ASSERT_EQ(metrics[2].numbers.size(), 2u);
  EXPECT_DOUBLE_EQ(metrics[2].numbers[0].value, 3.0);
  EXPECT_DOUBLE_EQ(metrics[2].numbers[1].value, 2.0);
}

TEST(SpanBatcher, UnreachableEndpointIsReportedAndOverflowDropped) {
  Endpoint endpoint{"http://127.0.0.1:9/v1/traces", {{"Authorization", "Bearer secret-token"}}, 2.0};
  // Two spans fill the queue. Both must still be there at the third call, or it would be accepted.
  SpanBatcher batcher("svc", endpoint, SpanBatcher::Options{2, 512, 60.0});
  PendingSpan span;
  span.trace_id = "t";
  span.span_id = "s";
  EXPECT_TRUE(batcher.Enqueue(span));
  EXPECT_TRUE(batcher.Enqueue(span));
  EXPECT_FALSE(batcher.Enqueue(span));
  DeliveryReport begun = batcher.TakeReport();  // the episode's beginning is told at once
  EXPECT_FALSE(begun.empty());
  EXPECT_EQ(begun.overflow_begun, 1u);
  EXPECT_EQ(begun.overflow_episodes, 0u);  // the episode is still under way
  EXPECT_FALSE(batcher.Enqueue(span));
  EXPECT_TRUE(batcher.TakeReport().empty());  // and once only
  // Ends the episode and fails the two queued spans. The dropped count comes only now and covers
  // both refusals, including the one made before the first report.
  batcher.Shutdown();
  DeliveryReport report = batcher.TakeReport();
  EXPECT_EQ(report.overflow_begun, 0u);
  EXPECT_EQ(report.overflow_episodes, 1u);
  EXPECT_EQ(report.dropped_items, 2u);
  EXPECT_EQ(report.failed_items, 2u);
  EXPECT_EQ(report.last_error.find("secret-token"), std::string::npos);
  // Refusals after the shutdown have their own counter and open no new overflow episode.
  EXPECT_FALSE(batcher.Enqueue(span));
  EXPECT_FALSE(batcher.Enqueue(span));
  report = batcher.TakeReport();
  EXPECT_EQ(report.dropped_after_shutdown, 2u);
  EXPECT_EQ(report.overflow_episodes, 0u);
}

// A loopback port whose connections are taken into the backlog and never answered.
class SilentPort {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back. The
  // kernel completes connections for a listening socket without accept, so a client connects and
  // then waits for a reply until its own time limit.
  SilentPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

TEST(SpanBatcher, ShutdownAgainstASilentPeerGivesUpAfterOneTimeOut) {
  // Declared before the batcher and so destroyed after it: the port stays open as long as anything
  // may send to it.
  SilentPort peer;
  Endpoint endpoint{"http://127.0.0.1:" + std::to_string(peer.port()) + "/v1/traces", {}, 0.5};
  // One span per batch makes eight sends; waiting 0.5 s for each would take about 4 s.
  SpanBatcher batcher("svc", endpoint, SpanBatcher::Options{64, 1, 60.0});
  PendingSpan span;
  span.trace_id = "t";
  span.span_id = "s";
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(batcher.Enqueue(span));
  batcher.Shutdown();
  DeliveryReport report = batcher.TakeReport();
  EXPECT_EQ(report.failed_items, 8u);
  EXPECT_EQ(batcher.sent(), 0u);
}

TEST(SpanBatcher, BeginShutdownReturnsAtOnceAndTheBoundedFlushReportsWhenDone) {
  SilentPort peer;
  Endpoint endpoint{"http://127.0.0.1:" + std::to_string(peer.port()) + "/v1/traces", {}, 0.5};
  SpanBatcher batcher("svc", endpoint, SpanBatcher::Options{64, 4, 60.0});
  PendingSpan span;
  span.trace_id = "t";
  span.span_id = "s";
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(batcher.Enqueue(span));
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  auto done = [&] {
    std::lock_guard<std::mutex> lock(mu);
    ++calls;
    cv.notify_all();
  };
  batcher.BeginShutdown(done);
  EXPECT_FALSE(batcher.finished());  // the peer holds the first batch for the whole bound
  {
    // The lock is released before the second BeginShutdown, which calls done on this thread; done
    // takes mu itself and would deadlock.
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls == 1; }));
  }
  // The callback must come after the finished flag is set and the failures are counted, since both
  // are read right after it.
  EXPECT_TRUE(batcher.finished());
  EXPECT_EQ(batcher.TakeReport().failed_items, 8u);
  batcher.BeginShutdown(done);  // already finished: called at once
  EXPECT_EQ(calls, 2);
  batcher.Shutdown();
}

TEST(MetricReader, BeginShutdownSendsTheLastCollectionFromItsThread) {
  SilentPort peer;
  Endpoint endpoint{"http://127.0.0.1:" + std::to_string(peer.port()) + "/v1/metrics", {}, 0.5};
  // An hour's period keeps periodic collections out of the test, so the one failed batch is the
  // shutdown's.
  MetricReader reader("svc", endpoint, 3600.0);
  reader.store().Add("c", {}, 1.0, 1);
  reader.BeginShutdown();
  reader.Shutdown();
  EXPECT_TRUE(reader.finished());
  DeliveryReport report = reader.TakeReport();
  EXPECT_EQ(report.failed_batches, 1u);
  EXPECT_EQ(reader.exports(), 0u);
}

// A loopback port nothing listens on: a connection is refused at once.
int RefusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The port number is read before the close, and listen is never called.
  close(fd);
  return ntohs(addr.sin_port);
}

// A period past what the steady clock holds in nanoseconds (2**63 ms) is the longest period: no
// collection comes before the shutdown's last one, where an overflowing wait would end at once and
// send again and again.
TEST(MetricReader, APeriodPastTheClocksRangeSendsNothingBeforeTheShutdown) {
  // A refused connection fails at once, so repeated sends would show up within the 200 ms sleep; a
  // silent port would still be holding the first one.
  Endpoint endpoint{"http://127.0.0.1:" + std::to_string(RefusedPort()) + "/v1/metrics", {}, 0.5};
  MetricReader reader("svc", endpoint, 9223372036854775807.0 / 1000.0);
  reader.store().Add("c", {}, 1.0, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(reader.TakeReport().failed_batches, 0u);
  reader.Shutdown();
  EXPECT_EQ(reader.TakeReport().failed_batches, 1u);
}

}  // namespace
}  // namespace qo::otlp
