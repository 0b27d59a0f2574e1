// OTLP/HTTP delivery: the span batcher (a bounded queue drained by its own thread, in batches, on a
// schedule or when a batch fills up) and the metric reader (cumulative counters and histograms and
// last-value gauges, collected and sent by its own thread every interval). Both send protobuf bodies
// with a POST over the HTTP client and flush what they hold when shut down; both run on one
// DeliveryWorker, which owns the thread, its wake-ups, the shutdown state and the report.
//
// Delivery failures (connection, status, time-out) never reach the producer: they are counted and
// kept as a report that the owner reads with TakeReport() on its own thread. Export headers are sent
// as given and never appear in a report.
//
// A full span queue refuses spans without blocking the producer. An overflow episode runs from the
// first refused span until the queue takes a span again, or shutdown: its beginning is in the
// report taken after that first refusal, and its count of refused spans in the one taken after it
// ends, so a flood under load never becomes one report per span, and a flood followed by quiet (or
// by the end of the process) is still told when it begins.
//
// Shutting down: BeginShutdown() only asks the thread to send what is held and stop, and returns
// at once; the final flush is bounded by the endpoint's time-out (at least one second) counted from
// that moment: past it the transfer under way is aborted and what is left is counted as failed.
// Shutdown() does the same and waits for the thread to end (at most that bound). Both are
// idempotent. The destructor shuts down and joins the thread, so an owner that must not wait lets
// the last reference go only once finished() is true.
//
// Concurrency: Enqueue / Add / Record / SetGauge / TakeReport / BeginShutdown may be called from
// any thread; the batcher's and reader's threads never call back into their owner except through
// the `on_finished` callbacks given to BeginShutdown, which run on those threads and must be quick
// and must not block.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/http/http.hpp"
#include "lib/otlp/encode.hpp"

namespace qo::otlp {

struct Endpoint {
  std::string url;
  http::Headers headers;
  double timeout_seconds = 10.0;
};

// What went wrong since the last TakeReport().
struct DeliveryReport {
  uint64_t failed_batches = 0;
  uint64_t failed_items = 0;
  uint64_t overflow_begun = 0;          // overflow episodes that began (with their first refused span)
  uint64_t overflow_episodes = 0;       // times the queue filled up that have since ended
  uint64_t dropped_items = 0;           // refused during those episodes because the queue was full
  uint64_t dropped_after_shutdown = 0;  // refused because the batcher was shut down
  std::string last_error;               // the last delivery error's message (URL secrets removed)
  bool empty() const {
    return failed_batches == 0 && overflow_begun == 0 && overflow_episodes == 0 && dropped_after_shutdown == 0;
  }
};

// Called once a batcher or reader has finished its final flush, on its own thread.
using FinishedCallback = std::function<void()>;

// A span as the producer hands it over: the system's own ids, still to be derived (hashing runs on
// the batcher's thread), and the rest already in OTLP terms (`data`'s ids are filled in later).
struct PendingSpan {
  std::string trace_id;
  std::string span_id;
  std::optional<std::string> parent_span_id;  // absent or empty: a root span
  SpanData data;
};

// Derives the OTLP ids of `span` into span.data.
void DeriveSpanIds(PendingSpan& span);

// Sends one body; throws http::Error. `abort` (optional) ends the transfer early.
void Post(http::Client& client, const Endpoint& endpoint, const std::string& body,
          std::shared_ptr<http::AbortSignal> abort = nullptr);

// The delivery thread of a span batcher or a metric reader, and everything about it the two share:
// one long-lived thread per sender, woken when its owner notifies it, when its owner's `ready`
// holds, at every interval and at shutdown; the shutdown state (stopping, the final flush's
// deadline, the callbacks run once finished); the delivery report; the HTTP client; and the lock
// that guards all of these and the owner's own state.
//
// The thread runs the owner's `tick` after each wake-up that is not shutdown, then, once shutdown
// has begun, the owner's `flush` once, then marks itself finished and runs the callbacks. Both
// steps are called with the lock held and return with it held; they release it around sending.
class DeliveryWorker {
 public:
  using Lock = std::unique_lock<std::mutex>;
  struct Steps {
    double interval_seconds = 5.0;
    std::function<bool()> ready;  // lock held: wake before the interval ends (may be empty)
    std::function<void(Lock&)> tick;
    std::function<void(Lock&)> flush;
  };

  explicit DeliveryWorker(Endpoint endpoint);
  ~DeliveryWorker();  // shuts down and joins the thread (the owner does so first, in its own destructor)
  DeliveryWorker(const DeliveryWorker&) = delete;
  DeliveryWorker& operator=(const DeliveryWorker&) = delete;

  // Starts the thread; called once, when the owner's state the steps use is built.
  void Start(Steps steps);

  std::mutex& mutex() const { return mu_; }
  void Notify() { cv_.notify_one(); }
  bool stopping() const { return stopping_; }  // REQUIRES: the lock held
  DeliveryReport& report() { return report_; }  // REQUIRES: the lock held
  // Counts `items` as failed in a batch with `message`. REQUIRES: the lock held.
  void Fail(uint64_t items, const std::string& message);
  // Whether the final flush's bound has passed (false before shutdown). Any thread.
  bool PastDeadline() const;
  // Posts `body` to the endpoint, aborting the transfer past the final flush's bound; throws
  // http::Error. Called from the steps, without the lock.
  void Post(const std::string& body);

  // As SpanBatcher::BeginShutdown; `on_stop` runs under the lock when shutdown begins.
  void BeginShutdown(FinishedCallback on_finished, const std::function<void()>& on_stop = nullptr);
  // Waits for the thread to end (after BeginShutdown).
  void Join();
  bool finished() const;
  DeliveryReport TakeReport();

 private:
  void Run();

  const Endpoint endpoint_;
  http::Client client_;
  Steps steps_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool finished_ = false;  // the thread has sent or dropped everything
  std::atomic<int64_t> deadline_ns_;  // end of the final flush (steady clock); none before shutdown
  std::vector<FinishedCallback> on_finished_;
  DeliveryReport report_;
  std::mutex join_mu_;
  std::thread thread_;
};

class SpanBatcher {
 public:
  struct Options {
    size_t max_queue = 2048;
    size_t max_batch = 512;
    double schedule_delay_seconds = 5.0;
  };

  SpanBatcher(std::string service_name, Endpoint endpoint, Options options);
  ~SpanBatcher();  // shuts down
  SpanBatcher(const SpanBatcher&) = delete;
  SpanBatcher& operator=(const SpanBatcher&) = delete;

  // Queues the span for sending; false (and counted as dropped) when the queue is full or the
  // batcher is shut down. Never blocks on the network.
  bool Enqueue(PendingSpan span);

  // Asks the thread to send everything queued (within the flush bound) and stop; returns at once.
  // Later spans are dropped. `on_finished`, when given, runs once the thread is done (at once, on
  // the calling thread, when it already is).
  void BeginShutdown(FinishedCallback on_finished = nullptr);
  // BeginShutdown(), then waits for the thread to end.
  void Shutdown();
  bool finished() const;

  DeliveryReport TakeReport();
  uint64_t sent() const;

 private:
  // The worker's steps: send full batches; at shutdown, send everything while the bound lasts.
  void Tick(DeliveryWorker::Lock& lock);
  void Flush(DeliveryWorker::Lock& lock);
  void SendOneBatch(DeliveryWorker::Lock& lock);
  void CloseOverflowLocked();

  const std::string service_name_;
  const Options options_;
  std::deque<PendingSpan> queue_;  // these three under the worker's lock
  uint64_t sent_ = 0;
  uint64_t overflow_open_ = 0;  // spans refused in the episode under way
  DeliveryWorker worker_;
};

// A label set in its canonical order: pairs sorted by name.
using LabelSet = std::vector<std::pair<std::string, std::string>>;

// Cumulative aggregation of counter increments, histogram recordings and gauge values, per metric
// name and label set, reported in the order the instruments and label sets first appeared.
class MetricStore {
 public:
  // Default explicit bucket bounds of a histogram.
  static const std::vector<double>& DefaultBounds();

  // `labels` keeps the caller's order for reporting; its sorted form is the stream's key.
  void Add(const std::string& name, const LabelSet& labels, double value, int64_t now_ns);
  void Record(const std::string& name, const LabelSet& labels, double value, int64_t now_ns);
  void SetGauge(const std::string& name, const LabelSet& labels, double value);

  // One collection at `now_ns`: every instrument with at least one stream.
  std::vector<MetricData> Collect(int64_t now_ns) const;

 private:
  struct Stream {
    LabelSet labels;  // as first given
    int64_t start_ns = 0;
    double value = 0.0;  // sum or last value
    uint64_t count = 0;
    double min = 0.0;
    double max = 0.0;
    std::vector<uint64_t> buckets;
  };
  struct Instrument {
    std::string name;
    MetricKind kind;
    std::map<LabelSet, size_t> index;  // sorted label set -> position in streams
    std::vector<Stream> streams;
  };
  Stream& StreamOf(MetricKind kind, const std::string& name, const LabelSet& labels, int64_t now_ns);

  mutable std::mutex mu_;
  std::map<std::pair<int, std::string>, size_t> instrument_index_;
  std::vector<Instrument> instruments_;
};

class MetricReader {
 public:
  MetricReader(std::string service_name, Endpoint endpoint, double interval_seconds);
  ~MetricReader();  // shuts down
  MetricReader(const MetricReader&) = delete;
  MetricReader& operator=(const MetricReader&) = delete;

  MetricStore& store() { return store_; }

  // Asks the thread to collect and send once more (within the flush bound) and stop; returns at
  // once. `on_finished` as for SpanBatcher::BeginShutdown.
  void BeginShutdown(FinishedCallback on_finished = nullptr);
  // BeginShutdown(), then waits for the thread to end.
  void Shutdown();
  bool finished() const;

  DeliveryReport TakeReport();
  uint64_t exports() const;

 private:
  // The worker's steps: a collection every interval; at shutdown, one last one within the bound.
  void Flush(DeliveryWorker::Lock& lock);
  void CollectAndSend(DeliveryWorker::Lock& lock);

  const std::string service_name_;
  MetricStore store_;
  uint64_t exports_ = 0;  // under the worker's lock
  DeliveryWorker worker_;
};

}  // namespace qo::otlp
