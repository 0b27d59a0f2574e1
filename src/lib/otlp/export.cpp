/*
 * Moves spans and metrics from producer threads to an HTTP endpoint on background threads.
 * SpanBatcher and MetricReader each hand a DeliveryWorker their steps; its Run loop waits, calls
 * tick, and calls flush once after BeginShutdown. Spans wait in a queue under the worker's mutex,
 * while metrics build up in MetricStore under a mutex of its own. The steps drop the worker's lock
 * to encode and post, then retake it to update counters, so producers do not wait on the network.
 * A failed batch of spans is counted and not queued again.
 */
#include "lib/otlp/export.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "lib/telemetry/clock.hpp"
#include "lib/telemetry/wait.hpp"

namespace qo::otlp {
namespace {

int64_t NowNs() { return qo::telemetry::NowUnixMicros() * 1000; }

// With this value PastDeadline stays false, so before shutdown no transfer is aborted from here.
constexpr int64_t kNoDeadline = INT64_MAX;

// Deadlines of the sending threads' waits, on the steady clock (not a time the package reports).
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How long the final flush may take: one time-out of the endpoint, at least a second.
double FlushSeconds(const Endpoint& endpoint) { return std::max(endpoint.timeout_seconds, 1.0); }

bool PastDeadline(const std::atomic<int64_t>& deadline_ns) {
  return SteadyNs() >= deadline_ns.load(std::memory_order_acquire);
}

http::Request MakeRequest(const Endpoint& endpoint, const std::string& body, std::shared_ptr<http::AbortSignal> abort) {
  http::Request request;
  request.method = "POST";
  request.url = endpoint.url;
  request.headers = endpoint.headers;
  request.headers.emplace_back("Content-Type", "application/x-protobuf");
  request.body = body;
  request.timeout_seconds = endpoint.timeout_seconds;
  request.max_body_bytes = 1 << 20;
  request.abort = std::move(abort);
  return request;
}

// Posts `body` from the HTTP I/O thread and waits for the outcome, aborting the transfer once the
// steady clock passes `deadline_ns` (which shutdown may set while this waits). Throws http::Error.
void PostUntil(http::Client& client, const Endpoint& endpoint, const std::string& body,
               const std::atomic<int64_t>& deadline_ns) {
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<http::AsyncOutcome> outcome;
  };
  // The callback holds its own reference, so the mutex and condition variable last until it
  // returns, even if the waiting thread has already read the outcome and left.
  auto pending = std::make_shared<Pending>();
  auto abort = std::make_shared<http::AbortSignal>();
  client.SendAsync(MakeRequest(endpoint, body, abort), [pending](http::AsyncOutcome outcome) {
    std::lock_guard<std::mutex> lock(pending->mu);
    pending->outcome = std::move(outcome);
    pending->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(pending->mu);
  bool aborted = false;
  while (!pending->outcome) {
    // Aborting does not end the wait: the loop runs on until the callback delivers an outcome. The
    // flag keeps Abort to one call.
    if (!aborted && PastDeadline(deadline_ns)) {
      aborted = true;
      // The completion callback locks this same mutex, so it must be free while Abort runs. The
      // outcome may arrive in that gap, hence the fresh check through `continue`.
      lock.unlock();
      abort->Abort();
      lock.lock();
      continue;
    }
    // The deadline may be set while the transfer runs: look again every few milliseconds.
    pending->cv.wait_for(lock, std::chrono::milliseconds(20));
  }
  if (pending->outcome->error) throw *pending->outcome->error;
}

void RunCallbacks(std::vector<FinishedCallback> callbacks) {
  for (FinishedCallback& done : callbacks) {
    // Calling an empty std::function would throw, so such entries are skipped.
    if (done) done();
  }
}

}  // namespace

void DeriveSpanIds(PendingSpan& span) {
  DeriveIds(span.trace_id, &span.data.trace_id, nullptr);
  span.data.span_id = DeriveSpanId(span.span_id);
  // An absent or empty parent clears the field, so a value already in `data` is not sent for a
  // root span.
  if (span.parent_span_id && !span.parent_span_id->empty()) {
    span.data.parent_span_id = DeriveSpanId(*span.parent_span_id);
  } else {
    span.data.parent_span_id.reset();
  }
}

void Post(http::Client& client, const Endpoint& endpoint, const std::string& body,
          std::shared_ptr<http::AbortSignal> abort) {
  client.Send(MakeRequest(endpoint, body, std::move(abort)));
}

DeliveryWorker::DeliveryWorker(Endpoint endpoint) : endpoint_(std::move(endpoint)), deadline_ns_(kNoDeadline) {}

DeliveryWorker::~DeliveryWorker() {
  // Both calls have nothing left to do if the owner has already shut down. Destroying a thread
  // that is still joinable would terminate the process.
  BeginShutdown(nullptr);
  Join();
}

void DeliveryWorker::Start(Steps steps) {
  // Stored before the thread exists, so Run can read the steps without a race.
  steps_ = std::move(steps);
  thread_ = std::thread([this] { Run(); });
}

void DeliveryWorker::Fail(uint64_t items, const std::string& message) {
  ++report_.failed_batches;
  report_.failed_items += items;
  report_.last_error = message;
}

// The qualifier is needed: inside the class, the member's name hides the free function.
bool DeliveryWorker::PastDeadline() const { return otlp::PastDeadline(deadline_ns_); }

void DeliveryWorker::Post(const std::string& body) { PostUntil(client_, endpoint_, body, deadline_ns_); }

void DeliveryWorker::BeginShutdown(FinishedCallback on_finished, const std::function<void()>& on_stop) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the first call sets the state, so repeated shutdown requests cannot push the deadline
    // back.
    if (!stopping_) {
      stopping_ = true;
      if (on_stop) on_stop();
      // A time-out of 10 s gives ten seconds from now; one of 0.2 s is raised to 1 s. The value is
      // atomic because PostUntil reads it without mu_.
      deadline_ns_.store(SteadyNs() + static_cast<int64_t>(FlushSeconds(endpoint_) * 1e9), std::memory_order_release);
      cv_.notify_one();
    }
    // Run sets finished_ and takes the callback list in one locked stretch, so a callback either
    // joins that list or runs below, never both or neither.
    if (!finished_) {
      if (on_finished) on_finished_.push_back(std::move(on_finished));
      return;
    }
  }
  // Runs after the lock is released, so the callback may call finished() or TakeReport() without
  // deadlock.
  if (on_finished) on_finished();
}

void DeliveryWorker::Join() {
  // Concurrent callers take turns: the first joins, and the others find the thread no longer
  // joinable. A callback run by Run must not get here, since the thread would be joining itself.
  std::lock_guard<std::mutex> once(join_mu_);
  if (thread_.joinable()) thread_.join();
}

bool DeliveryWorker::finished() const {
  std::lock_guard<std::mutex> lock(mu_);
  return finished_;
}

DeliveryReport DeliveryWorker::TakeReport() {
  std::lock_guard<std::mutex> lock(mu_);
  // Swapping in a blank report under the lock puts each count in one report only. Refusals of an
  // overflow episode still open stay with the batcher until it closes.
  return std::exchange(report_, DeliveryReport{});
}

void DeliveryWorker::Run() {
  Lock lock(mu_);
  while (true) {
    // An interval of 2**63 ms, say, is clamped to a wait the steady clock can hold.
    qo::telemetry::WaitSeconds(cv_, lock, steps_.interval_seconds,
                               [this] { return stopping_ || (steps_.ready && steps_.ready()); });
    // Tested before the tick, so once shutdown is seen no further tick starts and flush handles
    // what is left.
    if (stopping_) break;
    steps_.tick(lock);
  }
  steps_.flush(lock);
  // Set before the callbacks run, so a callback that asks finished() gets true.
  finished_ = true;
  std::vector<FinishedCallback> callbacks = std::move(on_finished_);
  on_finished_.clear();
  lock.unlock();
  RunCallbacks(std::move(callbacks));
}

SpanBatcher::SpanBatcher(std::string service_name, Endpoint endpoint, Options options)
    : service_name_(std::move(service_name)), options_(options), worker_(std::move(endpoint)) {
  // Started from the constructor body, when the queue and options exist, because the thread may
  // call the steps at once. The second step, `ready`, lets a full batch cut the interval short.
  worker_.Start({options_.schedule_delay_seconds, [this] { return queue_.size() >= options_.max_batch; },
                 [this](DeliveryWorker::Lock& lock) { Tick(lock); },
                 [this](DeliveryWorker::Lock& lock) { Flush(lock); }});
}

// The thread uses the queue and counters, so it has to end before the members are destroyed.
SpanBatcher::~SpanBatcher() { Shutdown(); }

// If three spans are refused, the first raises overflow_begun by one; the next accepted span then
// adds one to overflow_episodes and three to dropped_items here. With no episode open this does
// nothing.
void SpanBatcher::CloseOverflowLocked() {
  if (overflow_open_ == 0) return;
  DeliveryReport& report = worker_.report();
  ++report.overflow_episodes;
  report.dropped_items += overflow_open_;
  overflow_open_ = 0;
}

bool SpanBatcher::Enqueue(PendingSpan span) {
  std::lock_guard<std::mutex> lock(worker_.mutex());
  // Checked before the queue size, so a refusal after shutdown does not open an overflow episode
  // that nothing would close.
  if (worker_.stopping()) {
    ++worker_.report().dropped_after_shutdown;
    return false;
  }
  if (queue_.size() >= options_.max_queue) {
    if (overflow_open_++ == 0) ++worker_.report().overflow_begun;
    return false;
  }
  CloseOverflowLocked();
  queue_.push_back(std::move(span));
  // Equality gives one wake-up per fill: with max_batch at 512, the 512th span notifies and the
  // 513th does not. Tick keeps sending while a full batch remains.
  if (queue_.size() == options_.max_batch) worker_.Notify();
  return true;
}

void SpanBatcher::BeginShutdown(FinishedCallback on_finished) {
  // An open episode is closed under the same lock that sets stopping, since later Enqueue calls
  // return before they could close it.
  worker_.BeginShutdown(std::move(on_finished), [this] { CloseOverflowLocked(); });
}

void SpanBatcher::Shutdown() {
  BeginShutdown();
  worker_.Join();
}

bool SpanBatcher::finished() const { return worker_.finished(); }

DeliveryReport SpanBatcher::TakeReport() { return worker_.TakeReport(); }

uint64_t SpanBatcher::sent() const {
  std::lock_guard<std::mutex> lock(worker_.mutex());
  return sent_;
}

// Takes one batch at a time, so that a full queue drains in batches of max_batch; stops at a queue
// holding less than a batch, and at shutdown, which Flush takes over.
void SpanBatcher::Tick(DeliveryWorker::Lock& lock) {
  // With 1100 spans queued and batches of 512, this sends 512 and 512 and leaves 76 for the next
  // wake-up. If the interval ends with just 76 queued, they go out as a short batch.
  while (!queue_.empty()) {
    SendOneBatch(lock);
    if (worker_.stopping() || queue_.size() < options_.max_batch) return;
  }
}

// The deadline is checked between batches here and, during a transfer, inside PostUntil. Whatever
// remains counts as one failed batch of queue_.size() items.
void SpanBatcher::Flush(DeliveryWorker::Lock& lock) {
  while (!queue_.empty() && !worker_.PastDeadline()) SendOneBatch(lock);
  if (!queue_.empty()) {
    worker_.Fail(queue_.size(), "shut down before the queued spans could be sent");
    queue_.clear();
  }
}

void SpanBatcher::SendOneBatch(DeliveryWorker::Lock& lock) {
  const size_t n = std::min(queue_.size(), options_.max_batch);
  std::vector<PendingSpan> batch;
  batch.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  // The batch now belongs to this thread alone, so deriving ids, encoding and posting need no
  // lock. Enqueue may add spans meanwhile, so callers must read the queue size again afterwards.
  lock.unlock();
  std::vector<SpanData> spans;
  spans.reserve(batch.size());
  for (PendingSpan& span : batch) {
    // Must come before the move below, as the ids are written into span.data.
    DeriveSpanIds(span);
    spans.push_back(std::move(span.data));
  }
  std::string body = EncodeTraces(service_name_, spans);
  std::optional<std::string> error;
  try {
    worker_.Post(body);
  } catch (const std::exception& e) {
    // Held in a local until the lock is back, because Fail writes the shared report.
    error = e.what();
  }
  lock.lock();
  if (error) {
    worker_.Fail(spans.size(), *error);
  } else {
    sent_ += spans.size();
  }
}

const std::vector<double>& MetricStore::DefaultBounds() {
  // Allocated once and never freed, so a thread still recording while statics are destroyed finds
  // it intact.
  static const std::vector<double>* bounds =
      new std::vector<double>{0, 5, 10, 25, 50, 75, 100, 250, 500, 750, 1000, 2500, 5000, 7500, 10000};
  return *bounds;
}

// Finds or creates the stream. The caller must hold mu_, and the reference is good only until the
// next call, since adding an instrument or stream may move the vectors' contents. The indexes
// store positions, not pointers, for the same reason.
MetricStore::Stream& MetricStore::StreamOf(MetricKind kind, const std::string& name, const LabelSet& labels,
                                           int64_t now_ns) {
  // The kind is part of the key, so a counter and a gauge of the same name are two instruments.
  auto key = std::make_pair(static_cast<int>(kind), name);
  auto it = instrument_index_.find(key);
  if (it == instrument_index_.end()) {
    it = instrument_index_.emplace(key, instruments_.size()).first;
    instruments_.push_back(Instrument{name, kind, {}, {}});
  }
  Instrument& instrument = instruments_[it->second];
  LabelSet sorted = labels;
  // Labels given as {b, a} and {a, b} sort alike and so share one stream.
  std::sort(sorted.begin(), sorted.end());
  auto s = instrument.index.find(sorted);
  if (s == instrument.index.end()) {
    s = instrument.index.emplace(std::move(sorted), instrument.streams.size()).first;
    Stream stream;
    stream.labels = labels;
    stream.start_ns = now_ns;
    if (kind == MetricKind::kHistogram) stream.buckets.assign(DefaultBounds().size() + 1, 0);
    instrument.streams.push_back(std::move(stream));
  }
  return instrument.streams[s->second];
}

void MetricStore::Add(const std::string& name, const LabelSet& labels, double value, int64_t now_ns) {
  std::lock_guard<std::mutex> lock(mu_);
  StreamOf(MetricKind::kSum, name, labels, now_ns).value += value;
}

void MetricStore::Record(const std::string& name, const LabelSet& labels, double value, int64_t now_ns) {
  std::lock_guard<std::mutex> lock(mu_);
  Stream& s = StreamOf(MetricKind::kHistogram, name, labels, now_ns);
  const std::vector<double>& bounds = DefaultBounds();
  // Bounds are inclusive upper limits: 5 lands in bucket 1, 7 in bucket 2, and anything above
  // 10000 in bucket 15, the last.
  const size_t bucket = std::lower_bound(bounds.begin(), bounds.end(), value) - bounds.begin();
  ++s.buckets[bucket];
  // The first recording sets both extremes; comparing with the initial 0 would pin min at 0 for
  // positive values.
  s.min = s.count == 0 ? value : std::min(s.min, value);
  s.max = s.count == 0 ? value : std::max(s.max, value);
  s.value += value;
  ++s.count;
}

void MetricStore::SetGauge(const std::string& name, const LabelSet& labels, double value) {
  std::lock_guard<std::mutex> lock(mu_);
  // A gauge's start time is 0, which the encoder leaves out.
  Stream& s = StreamOf(MetricKind::kGauge, name, labels, 0);
  s.value = value;
  s.labels = labels;  // the last point's mapping is what is reported
}

// Nothing is reset: sums and buckets are running totals, so the next successful collection covers
// one that failed to send. The result is a copy, so encoding needs no store lock.
std::vector<MetricData> MetricStore::Collect(int64_t now_ns) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<MetricData> out;
  out.reserve(instruments_.size());
  for (const Instrument& instrument : instruments_) {
    MetricData m;
    m.name = instrument.name;
    m.kind = instrument.kind;
    auto attributes = [](const LabelSet& labels) {
      Attributes a;
      a.reserve(labels.size());
      for (const auto& [k, v] : labels) a.emplace_back(k, AnyValue{v});
      return a;
    };
    switch (instrument.kind) {
      case MetricKind::kSum:
        m.description = "Counter for " + instrument.name;
        for (const Stream& s : instrument.streams) {
          m.numbers.push_back(NumberPoint{attributes(s.labels), s.start_ns, now_ns, s.value});
        }
        break;
      case MetricKind::kGauge:
        m.description = "Gauge for " + instrument.name;
        for (const Stream& s : instrument.streams) {
          m.numbers.push_back(NumberPoint{attributes(s.labels), 0, now_ns, s.value});
        }
        break;
      case MetricKind::kHistogram:
        m.description = "Histogram for " + instrument.name;
        for (const Stream& s : instrument.streams) {
          HistogramPoint p;
          p.attributes = attributes(s.labels);
          p.start_time_unix_nano = s.start_ns;
          p.time_unix_nano = now_ns;
          p.count = s.count;
          p.sum = s.value;
          p.min = s.min;
          p.max = s.max;
          p.bounds = DefaultBounds();
          p.bucket_counts = s.buckets;
          m.histograms.push_back(std::move(p));
        }
        break;
    }
    out.push_back(std::move(m));
  }
  return out;
}

MetricReader::MetricReader(std::string service_name, Endpoint endpoint, double interval_seconds)
    : service_name_(std::move(service_name)), worker_(std::move(endpoint)) {
  // With no `ready` step, new recordings do not wake the thread; the interval and shutdown do.
  worker_.Start({interval_seconds, nullptr, [this](DeliveryWorker::Lock& lock) { CollectAndSend(lock); },
                 [this](DeliveryWorker::Lock& lock) { Flush(lock); }});
}

MetricReader::~MetricReader() { Shutdown(); }

void MetricReader::BeginShutdown(FinishedCallback on_finished) { worker_.BeginShutdown(std::move(on_finished)); }

void MetricReader::Shutdown() {
  BeginShutdown();
  worker_.Join();
}

bool MetricReader::finished() const { return worker_.finished(); }

DeliveryReport MetricReader::TakeReport() { return worker_.TakeReport(); }

uint64_t MetricReader::exports() const {
  std::lock_guard<std::mutex> lock(worker_.mutex());
  return exports_;
}

// The final collection, unless the flush bound was spent on a send already under way.
void MetricReader::Flush(DeliveryWorker::Lock& lock) {
  if (!worker_.PastDeadline()) {
    CollectAndSend(lock);
    return;
  }
  lock.unlock();
  // Collected just to count what is lost. The count is of instruments, not of data points.
  size_t unsent = store_.Collect(NowNs()).size();
  lock.lock();
  if (unsent > 0) worker_.Fail(unsent, "shut down before the last collection could be sent");
}

void MetricReader::CollectAndSend(DeliveryWorker::Lock& lock) {
  lock.unlock();
  std::vector<MetricData> metrics = store_.Collect(NowNs());
  // With nothing recorded, no request is made and neither exports_ nor the report changes. The
  // lock is retaken first because the caller expects it held.
  if (metrics.empty()) {
    lock.lock();
    return;
  }
  std::string body = EncodeMetrics(service_name_, metrics);
  std::optional<std::string> error;
  try {
    worker_.Post(body);
  } catch (const std::exception& e) {
    error = e.what();
  }
  lock.lock();
  if (error) {
    // The totals stay in the store, so this counts a missed export, not lost values; the items are
    // instruments.
    worker_.Fail(metrics.size(), *error);
  } else {
    ++exports_;
  }
}

}  // namespace qo::otlp
