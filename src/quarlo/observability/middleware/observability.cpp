// quarlo.observability.middleware.observability: `ObservabilityMiddleware`, the middleware link that
// gives each request a fresh request id and trace id bound as the task's observability context, an
// "http.request" span and one "request.duration_ms" histogram point sent to the collector.
//
// Concurrency: one instance serves concurrent requests; everything of a request lives in its own
// `process` call, and the context binding belongs to the request's task. Needs the GIL (loop thread).
#include <optional>

#include "bridge/async.hpp"
#include "bridge/bridge.hpp"
#include "bridge/class.hpp"
#include "bridge/copies.hpp"
#include "bridge/names.hpp"
#include "bridge/reexport.hpp"
#include "bridge/typed_state.hpp"
#include "lib/telemetry/clock.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/observability/context.hpp"
#include "quarlo/observability/metrics/base.hpp"
#include "quarlo/observability/utils/time_utils.hpp"

namespace qo::mod::observability::middleware {
namespace py = pybind11;
namespace {

struct MiddlewareState {
  py::object collector;
};

// Turns an unset (null) collector into None, so callers need a single is_none() test.
py::object CollectorOf(py::handle self) {
  const py::object& c = qo::py::State<MiddlewareState>(self).collector;
  return c ? c : py::object(py::none());
}

// `start` must come from the same monotonic clock, in seconds: a start of 12.0 read at 12.25 gives
// 250.0 ms. The point travels as a list of one, since `export_metrics` is given a batch. An error
// from the collector goes on to the caller.
void RecordDuration(py::handle collector, double start, const std::string& status, py::handle request_type) {
  if (collector.is_none()) return;
  Metric metric;
  metric.name = "request.duration_ms";
  metric.value = (qo::telemetry::MonotonicSeconds() - start) * 1000.0;
  metric.timestamp = NowUtc();
  py::dict labels;
  labels["status"] = status;
  labels["request_type"] = request_type;
  metric.labels = labels;
  metric.unit = "ms";
  py::list batch;
  batch.append(py::cast(MetricToPoint(metric, MetricType::kHistogram)));
  collector.attr("export_metrics")(batch);
}

// Passes None three times, the form Python uses for a normal exit, so the guard is not told of a
// request's error.
void LeaveContext(py::handle guard) { guard.attr("__exit__")(py::none(), py::none(), py::none()); }

// The objects are taken by value because the coroutine is suspended while the handler runs;
// references to the caller's variables could be dead when it resumes.
qo::py::Task<py::object> Process(py::object self, py::object request, py::object handler) {
  // Read once, so the trace and the duration point of this request use the same collector.
  py::object collector = CollectorOf(self);
  py::object request_id = py::str(qo::telemetry::NewUuid4());
  py::object request_type = py::type::handle_of(request).attr("__name__");
  const double start = qo::telemetry::MonotonicSeconds();
  std::string status = "ok";

  py::object guard = ::qo::mod::observability::context::NewContextGuard(py::str(qo::telemetry::NewUuid4()), request_id,
                                                                         py::none(), py::none());
  py::object context = guard.attr("__enter__")();
  py::object trace;
  py::object span;
  // The context is already entered here, so a failure to build the trace or start the span must
  // leave it before the error goes on.
  try {
    trace = qo::py::Imported(qo::py::ImportName::kTraceContext)(py::arg("trace_id") = context.attr("trace_id"),
                                                                 py::arg("request_id") = request_id,
                                                                 py::arg("collector") = collector);
    span = trace.attr("start_span")("http.request", py::arg("request_type") = request_type);
  } catch (...) {
    LeaveContext(guard);
    throw;
  }

  py::object result;
  // Holds the error so that the span, the duration point and the context can be dealt with before
  // it is thrown again at the end.
  std::optional<py::error_already_set> failure;
  try {
    // The call itself is inside the try, so a handler that raises at once, before giving an
    // awaitable, is treated like one that fails while awaited. A failure of `end_span` is caught
    // here too.
    py::object awaitable = handler(request);
    result = co_await qo::py::Await(std::move(awaitable));
    trace.attr("end_span")(span);
  } catch (py::error_already_set& e) {
    failure = e;
  }
  if (failure && qo::py::IsOrdinary(*failure)) {
    // An ordinary error marks and ends the span; cancellation and exit requests leave it open.
    status = "error";
    // If recording the error fails, that newer error replaces the handler's as the one raised at
    // the end.
    try {
      trace.attr("record_error")(span, failure->value());
      trace.attr("end_span")(span);
    } catch (py::error_already_set& e) {
      failure = e;
    }
  }
  // The point is sent while the context is still bound. If sending fails, the context is left
  // first, and the collector's error then reaches the caller in place of the handler's result or
  // error.
  try {
    RecordDuration(collector, start, status, request_type);
  } catch (...) {
    LeaveContext(guard);
    throw;
  }
  LeaveContext(guard);
  // Thrown only after the context has been left, so the caller receives the error with the binding
  // already undone.
  if (failure) throw *failure;
  co_return result;
}

}  // namespace
}  // namespace qo::mod::observability::middleware

namespace qo::modules {

void BindObservabilityMiddlewareObservability(py::module_& m) {
  namespace mw = ::qo::mod::observability::middleware;
  m.doc() = "`ObservabilityMiddleware`: request ids, an \"http.request\" span and a duration point per request.";
  qo::py::ImportModule("quarlo.observability.context");  // the guard class NewContextGuard makes
  py::object cls = qo::py::MakeStateClass<mw::MiddlewareState, &mw::MiddlewareState::collector>(
      m, "ObservabilityMiddleware",
      "A middleware link that gives every request a fresh request id and trace id, bound as the current "
      "observability context while the request runs; records an \"http.request\" span (marked as failed on "
      "an error) and sends one \"request.duration_ms\" histogram point labelled with the status and the "
      "request's type to the collector. The handler's result or error passes through unchanged.",
      py::make_tuple(qo::py::Imported(qo::py::ImportName::kMiddleware)));
  qo::py::DefMethod(
      cls, "__init__",
      [](py::object self, py::object collector) { qo::py::InitState(self, mw::MiddlewareState{std::move(collector)}); },
      py::arg("collector") = py::none());
  qo::py::DefStateProperty<mw::MiddlewareState>(
      cls, "_collector", [](const mw::MiddlewareState& s) { return s.collector ? s.collector : py::object(py::none()); },
      "The collector spans and duration points go to, or None.");
  // The lambda moves its arguments into Process, whose coroutine then owns them until the request
  // is finished.
  qo::py::DefAsync(
      cls, "process",
      [](py::object self, py::object request, py::object handler) {
        return mw::Process(std::move(self), std::move(request), std::move(handler));
      },
      "self, request, handler",
      "Runs the rest of the chain under a fresh observability context and measures it; returns what the "
      "handler returns and raises what it raises.");
  // Gives Python the same function that Process uses, with the collector looked up on the instance
  // at each call.
  qo::py::DefMethod(
      cls, "_record_duration",
      [](py::object self, double start, std::string status, py::object request_type) {
        mw::RecordDuration(mw::CollectorOf(self), start, status, request_type);
      },
      py::arg("start"), py::arg("status"), py::arg("request_type"),
      "Sends one \"request.duration_ms\" histogram point (milliseconds since the monotonic reading `start`) "
      "to the collector; nothing without a collector.");
  qo::py::DefCopies(m, cls, {{"collector", "_collector"}});
  qo::py::FinishAbstractClass(cls);
  qo::py::SetExports(m, {"ObservabilityMiddleware"});
}

}  // namespace qo::modules
