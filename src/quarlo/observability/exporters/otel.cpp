// quarlo.observability.exporters.otel: OTLP/HTTP export of the system's spans and metric points.
//
// `OTelTraceExporter.export` turns each finished span into its OTLP form on the caller's thread and
// queues it; a batcher thread of its own derives the OTLP ids (SHA-256 of the system ids), encodes
// the batches as protobuf and posts them. `OTelMetricsExporter.export` folds each point into
// cumulative counters, histograms and last-value gauges; a reader thread collects and posts them
// every interval. Neither `export` waits on the network. `shutdown` flushes what is held, within
// one time-out of the endpoint; so does interpreter exit for exporters still running. On the event
// loop's thread `shutdown` only starts that flush and returns (the loop is never held while an
// endpoint hangs), and its outcome is logged on the loop once the flush is over; elsewhere it waits
// for the flush. Dropping an exporter never waits: its flush goes on in the background. Delivery
// failures are logged, without the export headers, on this module's logger at the exporter's next
// call; a full span queue is reported when an overflow episode begins (in the export call that
// meets it) and, with the count of dropped spans, when it ends.
// The endpoint shown (attribute, repr, log lines) has its credentials masked.
//
// Concurrency: `export` and `shutdown` need the GIL (they read Python records); the GIL is released
// while `shutdown` waits for the last send.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "bridge/numbers.hpp"
#include "bridge/gil.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/bridge.hpp"
#include "bridge/class.hpp"
#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "bridge/plain.hpp"
#include "bridge/reexport.hpp"
#include "bridge/owned_items.hpp"
#include "lib/http/http.hpp"
#include "lib/http/url_mask.hpp"
#include "lib/otlp/export.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/observability/metrics/base.hpp"
#include "quarlo/observability/tracing/span.hpp"
#include "quarlo/observability/utils/time_utils.hpp"

namespace qo::mod::observability::exporters::otel {
namespace py = pybind11;
namespace otlp = ::qo::otlp;
namespace {

constexpr const char* kLogger = "quarlo.observability.exporters.otel";
constexpr const char* kInstallHint =
    "OpenTelemetry is not installed. Install the 'otel' extra: pip install 'quarlo[otel]'";
// The mask of secrets shown to people, as the configuration records mask provider keys.
constexpr const char* kMask = "**********";

// `url` as it may be shown: the password and credential query parameters masked.
std::string Shown(const std::string& url) { return qo::http::MaskUrlCredentials(url, kMask); }

// Text for the wire: protobuf strings must be valid UTF-8, so lone surrogates become "?".
std::string WireText(py::handle text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data != nullptr) return std::string(data, static_cast<size_t>(size));
  PyErr_Clear();
  py::object bytes = qo::py::Steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "replace"));
  return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

// An attribute value in OTLP terms: text, bool, int (64-bit), float, or a list or tuple of one of
// those kinds. Anything else (None, other objects, mixed or nested lists) is left out, as the
// OpenTelemetry SDKs do.
bool ScalarValue(py::handle v, otlp::AnyValue* out) {
  PyObject* p = v.ptr();
  if (PyBool_Check(p)) {
    out->value = (p == Py_True);
  } else if (PyLong_Check(p)) {
    int overflow = 0;
    // own number: an attribute's int, exported as given (past 64 bits left out)
    long long x = PyLong_AsLongLongAndOverflow(p, &overflow);
    if (overflow != 0) return false;
    if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
    out->value = static_cast<int64_t>(x);
  } else if (PyFloat_Check(p)) {
    out->value = PyFloat_AS_DOUBLE(p);
  } else if (PyUnicode_Check(p)) {
    out->value = WireText(v);
  } else {
    return false;
  }
  return true;
}

bool AttributeValue(py::handle v, otlp::AnyValue* out) {
  if (ScalarValue(v, out)) return true;
  if (!PyList_Check(v.ptr()) && !PyTuple_Check(v.ptr())) return false;
  otlp::AnyValue::Array items;
  size_t kind = 0;
  for (py::handle item : v) {
    otlp::AnyValue value;
    if (!ScalarValue(item, &value)) return false;
    if (!items.empty() && value.value.index() != kind) return false;
    kind = value.value.index();
    items.push_back(std::move(value));
  }
  out->value = std::move(items);
  return true;
}

otlp::Attributes ToAttributes(py::handle mapping) {
  otlp::Attributes out;
  if (!PyDict_Check(mapping.ptr())) return out;
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos = 0;
  out.reserve(static_cast<size_t>(PyDict_GET_SIZE(mapping.ptr())));
  while (PyDict_Next(mapping.ptr(), &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) continue;
    otlp::AnyValue v;
    if (AttributeValue(value, &v)) out.emplace_back(WireText(key), std::move(v));
  }
  return out;
}

// Nanoseconds since the epoch: the moment's POSIX time in seconds, times 1e9 in double precision,
// truncated toward zero.
int64_t Ns(py::handle moment) {
  if (moment.is_none()) qo::py::RaiseBuiltin(PyExc_TypeError, "a span time is None; expected a datetime");
  // datetime.timestamp() of an aware datetime is its exact microsecond count divided by 1e6, which
  // the fast path computes the same way for UTC datetimes.
  double seconds;
  if (std::optional<int64_t> micros = UtcMicros(moment)) {
    seconds = static_cast<double>(*micros) / 1e6;
  } else {
    // own number: a datetime's timestamp
    seconds = py::cast<double>(moment.attr("timestamp")());
  }
  return static_cast<int64_t>(seconds * 1000000000.0);
}

int64_t NowNs() { return qo::telemetry::NowUnixMicros() * 1000; }

otlp::SpanKind ToOtlpKind(SpanKind kind) {
  switch (kind) {
    case SpanKind::kServer: return otlp::SpanKind::kServer;
    case SpanKind::kClient: return otlp::SpanKind::kClient;
    case SpanKind::kProducer: return otlp::SpanKind::kProducer;
    case SpanKind::kConsumer: return otlp::SpanKind::kConsumer;
    case SpanKind::kInternal: break;
  }
  return otlp::SpanKind::kInternal;
}

otlp::SpanKind KindOf(py::handle kind) {
  SpanKind k;
  if (!qo::py::FromPython<SpanKind>(kind, &k)) {
    if (PyErr_Occurred()) PyErr_Clear();
    return otlp::SpanKind::kInternal;
  }
  return ToOtlpKind(k);
}

std::optional<std::string> OptionalText(py::handle v) {
  if (v.is_none()) return std::nullopt;
  return qo::py::Utf8Strict(v, "parent_span_id");
}

void AddEvents(py::handle events, otlp::SpanData& data) {
  if (events.is_none()) return;
  for (py::handle e : events) {
    otlp::SpanEvent event;
    if (const SpanEvent* exact = qo::py::AsExactly<SpanEvent>(e)) {
      const SpanEvent& se = *exact;
      event.name = se.name;
      event.time_unix_nano = Ns(se.timestamp);
      event.attributes = ToAttributes(se.attributes.Peek());
    } else {
      event.name = WireText(e.attr("name"));
      event.time_unix_nano = Ns(e.attr("timestamp"));
      event.attributes = ToAttributes(e.attr("attributes"));
    }
    data.events.push_back(std::move(event));
  }
}

// One span in OTLP terms, its ids still the system's own (the batcher derives them).
otlp::PendingSpan Convert(py::handle obj) {
  otlp::PendingSpan out;
  otlp::SpanData& d = out.data;
  if (const Span* exact = qo::py::AsExactly<Span>(obj)) {
    const Span& s = *exact;
    out.trace_id = s.trace_id;
    out.span_id = s.span_id;
    out.parent_span_id = s.parent_span_id;
    d.name = s.name;
    d.kind = ToOtlpKind(s.kind);
    d.start_time_unix_nano = Ns(s.start);
    d.end_time_unix_nano = s.end.is_none() ? NowNs() : Ns(s.end);
    if (s.status == SpanStatus::kError) {
      d.status = otlp::StatusCode::kError;
      d.status_message = s.status_message.value_or("");
    } else {
      d.status = otlp::StatusCode::kOk;
    }
    d.attributes = ToAttributes(s.attributes);
    AddEvents(s.events, d);
    return out;
  }
  out.trace_id = qo::py::Utf8Strict(obj.attr("trace_id"), "trace_id");
  out.span_id = qo::py::Utf8Strict(obj.attr("span_id"), "span_id");
  out.parent_span_id = OptionalText(obj.attr("parent_span_id"));
  d.name = WireText(obj.attr("name"));
  d.kind = KindOf(obj.attr("kind"));
  d.start_time_unix_nano = Ns(obj.attr("start"));
  py::object end = obj.attr("end");
  d.end_time_unix_nano = end.is_none() ? NowNs() : Ns(end);
  SpanStatus status;
  py::object status_obj = obj.attr("status");
  if (qo::py::FromPython<SpanStatus>(status_obj, &status) && status == SpanStatus::kError) {
    d.status = otlp::StatusCode::kError;
    py::object message = obj.attr("status_message");
    d.status_message = PyUnicode_Check(message.ptr()) ? WireText(message) : std::string();
  } else {
    if (PyErr_Occurred()) PyErr_Clear();
    d.status = otlp::StatusCode::kOk;
  }
  d.attributes = ToAttributes(obj.attr("attributes"));
  AddEvents(obj.attr("events"), d);
  return out;
}

// ---- endpoints and headers -------------------------------------------------------------------

std::string StripTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The endpoint used when none is given: the standard OTLP environment variables, else the local
// collector's default port.
std::string DefaultEndpoint(const char* signal_variable, const std::string& path) {
  if (const char* v = std::getenv(signal_variable); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv("OTEL_EXPORTER_OTLP_ENDPOINT"); v != nullptr && *v != '\0') {
    return StripTrailingSlashes(v) + path;
  }
  return "http://localhost:4318" + path;
}

bool IsLoopbackHttp(const std::string& url) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return true;  // https (or another scheme): not in the clear
  std::string rest = url.substr(scheme.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  std::string host;
  if (!rest.empty() && rest[0] == '[') {
    host = rest.substr(1, rest.find(']') - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1";
}

struct Target {
  otlp::Endpoint endpoint;
  bool has_headers = false;
};

Target MakeTarget(py::handle endpoint, py::handle headers, const char* signal_variable, const std::string& path) {
  Target t;
  t.endpoint.url = endpoint.is_none() ? DefaultEndpoint(signal_variable, path) : qo::py::Utf8Strict(endpoint, "endpoint");
  if (!headers.is_none()) {
    if (!PyDict_Check(headers.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "headers must be a dict of str to str or None, not " +
                                                py::cast<std::string>(py::type::handle_of(headers).attr("__name__")));
    }
    for (auto [k, v] : py::reinterpret_borrow<py::dict>(headers)) {
      std::string name = qo::py::Utf8Strict(k, "a header name");
      std::string value = qo::py::Utf8Strict(v, "a header value");
      try {
        qo::http::CheckHeader(name, value);
      } catch (const qo::http::Error&) {
        // The value may be a credential: the message names the header only.
        qo::py::RaiseBuiltin(PyExc_ValueError, "export header '" + name +
                                                   "' is not a valid HTTP header (a name must be a token; names "
                                                   "and values cannot hold CR, LF or NUL)");
      }
      t.endpoint.headers.emplace_back(std::move(name), std::move(value));
    }
    t.has_headers = !t.endpoint.headers.empty();
  }
  if (t.has_headers && !IsLoopbackHttp(t.endpoint.url)) {
    qo::py::LogWarning(kLogger,
        "OTLP export headers will be sent unencrypted over plain http to %s; use an https endpoint to keep "
        "them secret",
        Shown(t.endpoint.url));
  }
  return t;
}

void RefuseSdkObject(py::handle value, const char* name) {
  if (value.is_none()) return;
  qo::py::RaiseBuiltin(PyExc_ValueError,
                       std::string(name) + " must be None: quarlo encodes and sends OTLP/HTTP itself, without an "
                                           "OpenTelemetry SDK object (got " +
                           py::cast<std::string>(py::repr(value)) + ")");
}

// The span queue and batches of the trace exporter (the OpenTelemetry SDKs' defaults).
constexpr otlp::SpanBatcher::Options kSpanQueue{};

// What an exporter has logged once for its lifetime.
struct Warned {
  bool after_shutdown = false;
};

// Logs what went wrong since the last report: failed requests, the beginning of an overflow episode
// of the span queue (as soon as its first span is refused: a flood followed by quiet, a crash or
// os._exit is told all the same) and its end (one line, with the count), and the first span
// refused after shutdown (later ones are counted, not logged again).
void LogReport(const otlp::DeliveryReport& r, const char* what, const std::string& shown_url, Warned& warned,
               size_t queue_size = 0) {
  if (r.empty()) return;
  py::handle logger = qo::py::HostLogger(kLogger);
  if (r.failed_batches > 0) {
    qo::py::LogWarning(logger, "OTLP %s export to %s failed: %d %s in %d requests lost; last error: %s", what,
                           shown_url, r.failed_items, what, r.failed_batches, r.last_error);
  }
  if (r.overflow_begun > 0) {
    qo::py::LogWarning(logger, "OTLP %s exporter queue (%d %s) is full: %s are dropped until it has room again, and "
                           "their count is logged then; the endpoint %s takes them more slowly than they are made",
                           what, queue_size, what, what, shown_url);
  }
  if (r.overflow_episodes > 0) {
    qo::py::LogWarning(logger, "OTLP %s exporter dropped %d %s while its queue (%d %s) was full (%d overflow "
                           "episode(s)); the endpoint %s takes them more slowly than they are made",
                           what, r.dropped_items, what, queue_size, what, r.overflow_episodes, shown_url);
  }
  if (r.dropped_after_shutdown > 0 && !warned.after_shutdown) {
    warned.after_shutdown = true;
    qo::py::LogWarning(logger, "OTLP %s exporter is shut down: dropped %d %s exported after shutdown() (later ones are "
                           "dropped without a warning)",
                           what, r.dropped_after_shutdown, what);
  }
}

// True on a thread that runs an asyncio event loop: there a call must not wait for the network.
bool OnLoopThread() {
  py::handle get = qo::py::Imported(qo::py::ImportName::kAsyncioPrivateGetRunningLoop);
  return !get().is_none();
}

// Every exporter that still runs is flushed at interpreter exit, as OpenTelemetry SDKs do; an
// exporter that was dropped keeps its sender here until its flush is over.
template <class Sender>
struct Retired {
  std::shared_ptr<Sender> sender;
  std::string shown_url;
};

template <class Sender>
struct Running {
  std::weak_ptr<Sender> sender;
  std::string shown_url;
};

struct Live {
  std::mutex mu;
  std::vector<Running<otlp::SpanBatcher>> batchers;
  std::vector<Running<otlp::MetricReader>> readers;
  std::vector<Retired<otlp::SpanBatcher>> retired_batchers;
  std::vector<Retired<otlp::MetricReader>> retired_readers;
};

Live& LiveExporters() {
  static Live* live = new Live();
  return *live;
}

// Registers a new exporter's sender for the flush at exit (forgetting those already gone).
template <class Sender>
void Register(const std::shared_ptr<Sender>& sender, const std::string& shown_url,
              std::vector<Running<Sender>> Live::*list) {
  std::lock_guard<std::mutex> lock(LiveExporters().mu);
  std::vector<Running<Sender>>& running = LiveExporters().*list;
  running.erase(std::remove_if(running.begin(), running.end(),
                               [](const Running<Sender>& r) { return r.sender.expired(); }),
                running.end());
  running.push_back(Running<Sender>{sender, shown_url});
}

// Moves out the retired senders that have finished, so that they are destroyed (their threads
// joined, at once) outside the lock. REQUIRES: LiveExporters().mu held.
template <class Sender>
std::vector<Retired<Sender>> TakeFinished(std::vector<Retired<Sender>>& retired) {
  std::vector<Retired<Sender>> done;
  auto keep = std::stable_partition(retired.begin(), retired.end(),
                                    [](const Retired<Sender>& r) { return !r.sender->finished(); });
  std::move(keep, retired.end(), std::back_inserter(done));
  retired.erase(keep, retired.end());
  return done;
}

// Hands a dropped exporter's sender over to the background: its flush has begun and goes on
// without anyone waiting; it is released once finished.
template <class Sender>
void Retire(std::shared_ptr<Sender> sender, std::string shown_url,
            std::vector<Retired<Sender>> Live::*list) {
  sender->BeginShutdown();
  std::vector<Retired<Sender>> done;
  {
    std::lock_guard<std::mutex> lock(LiveExporters().mu);
    done = TakeFinished(LiveExporters().*list);
    (LiveExporters().*list).push_back(Retired<Sender>{std::move(sender), std::move(shown_url)});
  }
}

// A finished-callback that runs `report` on the running loop: the sender's thread posts the
// completion, and the loop runs the logging. REQUIRES: the GIL and a running loop.
otlp::FinishedCallback ReportOnLoop(std::function<void()> report) {
  py::object future;
  qo::py::LoopCompletion completion = qo::py::PrepareCompletion(&future);
  future.attr("add_done_callback")(py::cpp_function([report](py::handle) { report(); }));
  return [completion] { qo::py::PostCompletion(completion); };
}

// What is still to be said of every sender is logged here: a loop that would have logged a
// shutdown's outcome may be gone by now.
void ShutdownAllAtExit() {
  std::vector<Retired<otlp::SpanBatcher>> batchers;
  std::vector<Retired<otlp::MetricReader>> readers;
  {
    std::lock_guard<std::mutex> lock(LiveExporters().mu);
    for (auto& r : LiveExporters().batchers) {
      if (auto s = r.sender.lock()) batchers.push_back(Retired<otlp::SpanBatcher>{std::move(s), r.shown_url});
    }
    for (auto& r : LiveExporters().readers) {
      if (auto s = r.sender.lock()) readers.push_back(Retired<otlp::MetricReader>{std::move(s), r.shown_url});
    }
    for (auto& r : LiveExporters().retired_batchers) batchers.push_back(std::move(r));
    for (auto& r : LiveExporters().retired_readers) readers.push_back(std::move(r));
    LiveExporters().retired_batchers.clear();
    LiveExporters().retired_readers.clear();
  }
  // With no sender, the GIL stays: beside daemon threads that pass it among themselves, the exiting
  // thread can wait for hundreds of milliseconds to take it back.
  if (batchers.empty() && readers.empty()) return;
  {
    qo::py::ReleasedGil release;
    // Every flush starts at once, so exit waits about one bound in all, not one per exporter.
    for (auto& b : batchers) b.sender->BeginShutdown();
    for (auto& r : readers) r.sender->BeginShutdown();
    for (auto& b : batchers) b.sender->Shutdown();
    for (auto& r : readers) r.sender->Shutdown();
  }
  Warned warned;
  for (auto& b : batchers) LogReport(b.sender->TakeReport(), "spans", b.shown_url, warned, kSpanQueue.max_queue);
  for (auto& r : readers) LogReport(r.sender->TakeReport(), "metric points", r.shown_url, warned);
}

// ---- the exporters ---------------------------------------------------------------------------

class TraceExporterImpl {
 public:
  TraceExporterImpl(std::string service_name, py::object endpoint, py::object headers, py::object span_exporter)
      : service_name(std::move(service_name)) {
    RefuseSdkObject(span_exporter, "span_exporter");
    Target t = MakeTarget(endpoint, headers, "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "/v1/traces");
    shown_url_ = Shown(t.endpoint.url);
    batcher_ = std::make_shared<otlp::SpanBatcher>(this->service_name, std::move(t.endpoint), kSpanQueue);
    Register(batcher_, shown_url_, &Live::batchers);
  }

  // Never waits: an exporter dropped while its endpoint hangs must not hold the thread that drops
  // it (the event loop, often). Its flush goes on in the background.
  ~TraceExporterImpl() {
    if (batcher_) Retire(std::move(batcher_), shown_url_, &Live::retired_batchers);
  }

  void Export(py::handle spans) {
    qo::py::GilTurns turns;  // a caller's long list: threads waiting for the GIL are let in
    for (py::handle span : spans) {
      turns.Step();
      try {
        batcher_->Enqueue(Convert(span));
      } catch (py::error_already_set& e) {
        if (!qo::py::IsOrdinary(e)) throw;
        qo::py::LogWarning(kLogger, qo::py::ExcInfo{e.value()}, "OTLP trace exporter skipped span %r: %s", span,
                           e.value());
      }
    }
    Report();
  }

  void Shutdown() {
    if (OnLoopThread()) {
      std::shared_ptr<otlp::SpanBatcher> batcher = batcher_;
      std::string url = shown_url_;
      std::shared_ptr<Warned> warned = warned_;
      batcher_->BeginShutdown(ReportOnLoop([batcher, url, warned] {
        LogReport(batcher->TakeReport(), "spans", url, *warned, kSpanQueue.max_queue);
      }));
      return;
    }
    {
      qo::py::ReleasedGil release;
      batcher_->Shutdown();
    }
    Report();
  }

  std::string Repr() const {
    return "OTelTraceExporter(service_name=" + qo::py::Repr(py::str(service_name)) +
           ", endpoint=" + qo::py::Repr(py::str(shown_url_)) + ")";
  }

  std::string service_name;
  const std::string& endpoint() const { return shown_url_; }

 private:
  void Report() { LogReport(batcher_->TakeReport(), "spans", shown_url_, *warned_, kSpanQueue.max_queue); }

  std::string shown_url_;
  std::shared_ptr<otlp::SpanBatcher> batcher_;
  std::shared_ptr<Warned> warned_ = std::make_shared<Warned>();
};

// A period of metric export in milliseconds, as `what` gives it: a positive int (not a bool); one
// past 63 bits is the longest period, which never comes before the exporter is shut down.
long long IntervalMs(py::handle value, const char* what) {
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()) || qo::py::ReadCount(value, what, qo::py::kNoFloor) <= 0) {
    qo::py::RaiseBuiltin(PyExc_ValueError, std::string(what) + " must be a positive int of milliseconds, got " +
                                               qo::py::ShownRepr(value));
  }
  return qo::py::ReadCount(value, what, qo::py::kNoFloor);
}

class MetricsExporterImpl {
 public:
  MetricsExporterImpl(std::string service_name, py::object endpoint, py::object headers, py::object metric_reader,
                      py::object export_interval_ms)
      : service_name(std::move(service_name)) {
    RefuseSdkObject(metric_reader, "metric_reader");
    const long long interval_ms = IntervalMs(export_interval_ms, "export_interval_ms");
    Target t = MakeTarget(endpoint, headers, "OTEL_EXPORTER_OTLP_METRICS_ENDPOINT", "/v1/metrics");
    shown_url_ = Shown(t.endpoint.url);
    reader_ = std::make_shared<otlp::MetricReader>(this->service_name, std::move(t.endpoint),
                                                   static_cast<double>(interval_ms) / 1000.0);
    Register(reader_, shown_url_, &Live::readers);
  }

  ~MetricsExporterImpl() {
    if (reader_) Retire(std::move(reader_), shown_url_, &Live::retired_readers);
  }

  void Export(py::handle metrics) {
    Report();
    qo::py::GilTurns turns;  // a caller's long list: threads waiting for the GIL are let in
    for (py::handle point : metrics) {
      turns.Step();
      try {
        Apply(point);
      } catch (py::error_already_set& e) {
        if (!qo::py::IsOrdinary(e)) throw;
        qo::py::LogWarning(kLogger, qo::py::ExcInfo{e.value()}, "OTLP metrics exporter skipped point %r: %s", point,
                           e.value());
      }
    }
  }

  void Shutdown() {
    if (OnLoopThread()) {
      std::shared_ptr<otlp::MetricReader> reader = reader_;
      std::string url = shown_url_;
      std::shared_ptr<Warned> warned = warned_;
      reader_->BeginShutdown(ReportOnLoop([reader, url, warned] {
        LogReport(reader->TakeReport(), "metric points", url, *warned);
      }));
      return;
    }
    {
      qo::py::ReleasedGil release;
      reader_->Shutdown();
    }
    Report();
  }

  std::string Repr() const {
    return "OTelMetricsExporter(service_name=" + qo::py::Repr(py::str(service_name)) +
           ", endpoint=" + qo::py::Repr(py::str(shown_url_)) + ")";
  }

  std::string service_name;

 private:
  void Apply(py::handle point) {
    MetricType type;
    std::string name;
    double value;
    py::object labels;
    if (const MetricPoint* exact = qo::py::AsExactly<MetricPoint>(point)) {
      const MetricPoint& p = *exact;
      type = p.type;
      name = p.name;
      value = p.value;
      labels = p.labels;
    } else {
      if (!qo::py::FromPython<MetricType>(point.attr("type"), &type)) {
        if (PyErr_Occurred()) PyErr_Clear();
        return;  // not one of the recorded kinds
      }
      name = WireText(point.attr("name"));
      value = qo::py::ReadNumber(py::object(point.attr("value")), "metric point value");  // a number, NaN included
      labels = point.attr("labels");
    }
    if (type == MetricType::kSummary) return;
    otlp::LabelSet label_set;
    if (!labels.is_none()) {
      for (auto [k, v] : qo::py::DictPairs(labels)) {
        label_set.emplace_back(WireText(py::str(k)), WireText(py::str(v)));
      }
    }
    if (type == MetricType::kGauge) {
      reader_->store().SetGauge(name, label_set, value);
      return;
    }
    if (!(value >= 0.0)) {
      qo::py::LogWarning(kLogger, "OTLP metrics exporter skipped point %r: a %s takes only "
                                                  "non-negative values, got %r",
                                                  name, type == MetricType::kCounter ? "counter" : "histogram", value);
      return;
    }
    if (type == MetricType::kCounter) {
      reader_->store().Add(name, label_set, value, NowNs());
    } else {
      reader_->store().Record(name, label_set, value, NowNs());
    }
  }

  void Report() { LogReport(reader_->TakeReport(), "metric points", shown_url_, *warned_); }

  std::string shown_url_;
  std::shared_ptr<otlp::MetricReader> reader_;
  std::shared_ptr<Warned> warned_ = std::make_shared<Warned>();
};

py::object IdInt(const uint8_t* bytes, size_t n) {
  py::bytes raw(reinterpret_cast<const char*>(bytes), n);
  return qo::py::Imported(qo::py::ImportName::kBuiltinsInt).attr("from_bytes")(raw, "big");
}

py::tuple ResolveEndpoints(py::handle config) {
  std::string base;
  py::object exporters = config.attr("exporters");
  py::object entry = exporters.attr("get")("otel");
  if (!entry.is_none()) {
    py::object e = entry.attr("endpoint");
    if (PyUnicode_Check(e.ptr()) && PyUnicode_GET_LENGTH(e.ptr()) > 0) base = qo::py::Utf8(e);
  }
  if (base.empty()) {
    py::object e = config.attr("otel_endpoint");
    if (!PyUnicode_Check(e.ptr()) || PyUnicode_GET_LENGTH(e.ptr()) == 0) return py::make_tuple(py::none(), py::none());
    base = qo::py::Utf8(e);
  }
  base = StripTrailingSlashes(base);
  std::string traces = EndsWith(base, "/v1/traces") ? base : base + "/v1/traces";
  std::string metrics = EndsWith(base, "/v1/metrics") ? base : base + "/v1/metrics";
  return py::make_tuple(qo::py::FromUtf8(traces), qo::py::FromUtf8(metrics));
}

}  // namespace
}  // namespace qo::mod::observability::exporters::otel

namespace qo::modules {

void BindObservabilityExportersOtel(py::module_& m) {
  namespace otel = ::qo::mod::observability::exporters::otel;
  using qo::py::ImportName;
  m.doc() =
      "OTLP/HTTP export of spans and metric points (protobuf encoding), built into quarlo: "
      "`OTelTraceExporter`, `OTelMetricsExporter` and `create_otel_exporters`.";
  m.attr("OTEL_AVAILABLE") = true;
  m.attr("_INSTALL_HINT") = otel::kInstallHint;
  py::object self_module = m;
  qo::py::DefEagerFunction(m, "_require_otel", py::cpp_function([self_module] {
                             if (!py::cast<bool>(self_module.attr("OTEL_AVAILABLE"))) {
                               qo::py::RaiseBuiltin(PyExc_RuntimeError, otel::kInstallHint);
                             }
                           }),
                           "", "Raises RuntimeError with the install hint when OTLP export is not available.");
  qo::py::DefEagerFunction(m, "_derive_trace_id", py::cpp_function([](py::object value) {
                             otlp::TraceId id = otlp::DeriveTraceId(qo::py::Utf8Strict(value, "value"));
                             return otel::IdInt(id.data(), id.size());
                           }),
                           "value: str",
                           "The OTLP trace id of a system id: the first 16 bytes of the SHA-256 digest of its UTF-8 "
                           "text as a big-endian integer (0 becomes 1).");
  qo::py::DefEagerFunction(m, "_derive_span_id", py::cpp_function([](py::object value) {
                             otlp::SpanId id = otlp::DeriveSpanId(qo::py::Utf8Strict(value, "value"));
                             return otel::IdInt(id.data(), id.size());
                           }),
                           "value: str",
                           "The OTLP span id of a system id: the first 8 bytes of the SHA-256 digest of its UTF-8 "
                           "text as a big-endian integer (0 becomes 1).");
  qo::py::DefEagerFunction(m, "_ns", py::cpp_function([](py::object moment) { return otel::Ns(moment); }),
                           "moment",
                           "Nanoseconds since the POSIX epoch: moment.timestamp() * 1e9, truncated toward zero.");

  py::class_<otel::TraceExporterImpl> trace(
      m, "OTelTraceExporter",
      "Exports finished spans over OTLP/HTTP (protobuf). `export` queues each span and returns; a background "
      "thread sends batches of up to 512 spans every 5 seconds or as soon as a batch fills up, and "
      "`shutdown` sends what is left. Span ids are derived from the system's ids by SHA-256, so a child and "
      "its parent stay linked across batches.");
  trace.def(py::init<std::string, py::object, py::object, py::object>(), py::arg("service_name"),
            py::arg("endpoint") = py::none(), py::arg("headers") = py::none(), py::arg("span_exporter") = py::none())
      .def_readonly("service_name", &otel::TraceExporterImpl::service_name,
                    "The service name given at construction, under which the spans are reported.")
      .def_property_readonly("endpoint", &otel::TraceExporterImpl::endpoint,
                             "The URL spans are posted to, its password and credential parameters masked.")
      .def("__repr__", &otel::TraceExporterImpl::Repr)
      .def("export", &otel::TraceExporterImpl::Export, py::arg("spans"),
           "Queues the spans for sending; never waits on the network. A span that cannot be converted is "
           "logged and skipped. While the queue (2048 spans) is full, spans are dropped: a warning is logged "
           "in the call that meets the full queue, and one with the count once the queue takes spans again "
           "(or at shutdown). A long list lets other threads run every few spans, as a Python loop would: the "
           "spans are queued as iterating `spans` reads them.")
      .def("shutdown", &otel::TraceExporterImpl::Shutdown,
           "Sends every queued span (within one time-out of the endpoint), then stops the sending thread; "
           "spans exported later are dropped. On an event loop's thread it only starts that flush and "
           "returns at once; the outcome is logged once the flush is over.");
  qo::py::Imported(ImportName::kTraceExporter).attr("register")(trace);

  py::class_<otel::MetricsExporterImpl> metrics(
      m, "OTelMetricsExporter",
      "Exports metric points over OTLP/HTTP (protobuf): counter points add to a cumulative sum, histogram "
      "points are recorded into a cumulative histogram, and gauge points set the last value of their label "
      "set; a background thread sends everything every `export_interval_ms` (a positive int; one past 63 bits "
      "is the longest period, which ends only at shutdown), and `shutdown` sends once more.");
  metrics
      .def(py::init<std::string, py::object, py::object, py::object, py::object>(), py::arg("service_name"),
           py::arg("endpoint") = py::none(), py::arg("headers") = py::none(), py::arg("metric_reader") = py::none(),
           py::arg("export_interval_ms") = 10000)
      .def_readonly("service_name", &otel::MetricsExporterImpl::service_name,
                    "The service name given at construction, under which the metric points are reported.")
      .def("__repr__", &otel::MetricsExporterImpl::Repr)
      .def("export", &otel::MetricsExporterImpl::Export, py::arg("metrics"),
           "Folds the points into the exporter's instruments; never waits on the network. Summary points are "
           "skipped. A long list lets other threads run every few points, as a Python loop would: the points "
           "are folded as iterating `metrics` reads them.")
      .def("shutdown", &otel::MetricsExporterImpl::Shutdown,
           "Sends one last collection (within one time-out of the endpoint), then stops the thread. On an "
           "event loop's thread it only starts that and returns at once.");
  qo::py::Imported(ImportName::kMetricsExporter).attr("register")(metrics);

  qo::py::DefEagerFunction(m, "_resolve_endpoints", py::cpp_function(&otel::ResolveEndpoints), "config",
                           "The (traces, metrics) endpoints from the configuration's \"otel\" exporter entry or "
                           "`otel_endpoint`, or (None, None) when neither names one.");
  py::object trace_cls = trace;
  py::object metrics_cls = metrics;
  qo::py::DefEagerFunction(
      m, "create_otel_exporters",
      py::cpp_function([trace_cls, metrics_cls, self_module](py::object config) {
        if (!py::cast<bool>(self_module.attr("OTEL_AVAILABLE"))) {
          qo::py::RaiseBuiltin(PyExc_RuntimeError,
                               std::string("Observability config requests the OTel exporter but ") + otel::kInstallHint);
        }
        py::object interval = config.attr("metrics_interval");
        otel::IntervalMs(interval, "metrics_interval");  // named as the settings name it
        py::object headers = py::none();
        py::object entry = config.attr("exporters").attr("get")("otel");
        if (!entry.is_none()) {
          py::object given = entry.attr("options").attr("get")("headers");
          if (PyDict_Check(given.ptr())) {
            py::dict h;
            for (auto [k, v] : qo::py::DictPairs(given)) h[py::str(k)] = py::str(v);
            headers = h;
          }
        }
        py::tuple endpoints = otel::ResolveEndpoints(config);
        py::object name = config.attr("otel_name");
        py::object t = trace_cls(name, py::arg("endpoint") = endpoints[0], py::arg("headers") = headers);
        py::object mx = metrics_cls(name, py::arg("endpoint") = endpoints[1], py::arg("headers") = headers,
                                    py::arg("export_interval_ms") = interval);
        return py::make_tuple(t, mx);
      }),
      "config",
      "Builds the (OTelTraceExporter, OTelMetricsExporter) pair from an ObservabilityConfig: service name "
      "`otel_name`, endpoints from `_resolve_endpoints`, headers from the \"otel\" entry's options, metric "
      "interval `metrics_interval` (a positive int of milliseconds, ValueError naming it otherwise).");
  qo::py::DefEagerFunction(
      m, "_encode_traces", py::cpp_function([](std::string service_name, py::object spans) {
        std::vector<otlp::PendingSpan> pending;
        for (py::handle span : spans) pending.push_back(otel::Convert(span));
        std::string body;
        {
          qo::py::ReleasedGil release;
          std::vector<otlp::SpanData> data;
          data.reserve(pending.size());
          for (otlp::PendingSpan& p : pending) {
            otlp::DeriveSpanIds(p);
            data.push_back(std::move(p.data));
          }
          body = otlp::EncodeTraces(service_name, data);
        }
        return py::bytes(body);
      }),
      "service_name: str, spans",
      "The OTLP/HTTP protobuf body the trace exporter sends for `spans` (ids derived, one request).");
  qo::py::Imported(qo::py::ImportName::kAtexitRegister)(py::cpp_function(&otel::ShutdownAllAtExit));
  qo::py::SetExports(m, {"OTEL_AVAILABLE", "OTelTraceExporter", "OTelMetricsExporter", "create_otel_exporters"});
}

}  // namespace qo::modules
