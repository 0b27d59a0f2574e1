// quarlo.memory.debug: opt-in tracing of named pipeline stages. A DebugContext with tracing on hands
// each stage's body a trace that writes its inputs, outputs and errors to a structured Logger as
// they are recorded, and a completion event with the stage's latency when the stage ends; with
// tracing off the trace does nothing.

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/memory/pipeline/steps.hpp"

namespace qo::mod::memory::debug {

namespace py = pybind11;

// Times a named stage of work and gathers what its body reports about it. DebugContext.stage makes
// a Stage; entering it picks a recording or a do-nothing trace, and leaving it adds any error and
// the latency to the trace before the completion event is logged. A StageTrace gathers everything
// in one dict, which the recording methods write and Finalize reads. A missing logger silences the
// events but not the recording.
struct DebugContext {
  bool enabled = false;
  py::object logger;
};

struct StageTrace {
  // `data` refers to a shared Python dict: local py::dict handles made from it write to the same
  // dict, so changes through them show up in the trace.
  py::object name, logger, data;
};

// One stage's scope: entered once, left once.
struct Stage {
  // `context` keeps the DebugContext alive for the scope; `trace` is unset until Enter.
  py::object name, context, trace;
  // Taken from the context on entry, so Exit follows the same choice as the trace that was handed
  // out.
  bool enabled = false;
  double start = 0.0;  // monotonic seconds
};

namespace {

// Stage "rank" with suffix "_input" gives the event name "rank_input".
py::object Event(const StageTrace& t, const char* suffix) { return t.name + py::str(suffix); }

// Serves both input and output. A second call with the same key replaces the stored fields, though
// each call is logged. The fields are stored before logging, so they remain recorded if the logger
// raises.
void Record(py::object self, const char* key, const char* suffix, py::kwargs fields) {
  StageTrace& t = qo::py::Self<StageTrace>(self);
  py::dict values(fields);
  t.data[key] = values;
  if (!t.logger.is_none()) qo::py::LogDebug(t.logger, Event(t, suffix), **values);
}

// Creates the metrics dict on first use; a repeated key overwrites its value. Metrics are not
// logged one by one, and Finalize reports only latency_ms.
void Metric(py::object self, py::object key, py::object value) {
  StageTrace& t = qo::py::Self<StageTrace>(self);
  py::dict data = t.data;
  if (!data.contains("metrics")) data["metrics"] = py::dict();
  py::object metrics = data["metrics"];
  metrics[key] = value;
}

// ValueError("bad k") is stored as type "ValueError" and message "bad k", replacing any earlier
// error. The logger receives the exception object itself.
void Error(py::object self, py::object error) {
  StageTrace& t = qo::py::Self<StageTrace>(self);
  py::dict entry;
  entry["type"] = py::type::handle_of(error).attr("__name__");
  entry["message"] = py::str(error);
  t.data["error"] = entry;
  if (!t.logger.is_none()) qo::py::LogError(t.logger, Event(t, "_error"), py::arg("error") = error);
}

void Finalize(py::object self) {
  StageTrace& t = qo::py::Self<StageTrace>(self);
  if (t.logger.is_none()) return;
  py::dict data = t.data;
  py::object metrics = data.contains("metrics") ? py::object(data["metrics"]) : py::object(py::dict());
  // Uses get, so a trace finalized without a recorded latency logs None instead of raising
  // KeyError.
  py::object latency = metrics.attr("get")("latency_ms");
  // The flags test for the key, not its content: input() called with no fields still makes
  // has_input true.
  qo::py::LogDebug(t.logger, Event(t, "_completed"), py::arg("latency_ms") = latency,
                         py::arg("has_input") = data.contains("input"), py::arg("has_output") = data.contains("output"));
}

// Only ties the name to the context; the clock starts on entry, so a scope may be made ahead of
// its use.
py::object MakeStage(py::object self, py::object name) {
  Stage s;
  s.name = std::move(name);
  s.context = std::move(self);
  return py::cast(std::move(s));
}

// `trace_cls` and `noop_cls`: the module's _StageTrace and _NoOpTrace.
py::object Enter(py::object self, py::handle trace_cls, py::handle noop_cls) {
  Stage& s = qo::py::Self<Stage>(self);
  DebugContext& ctx = qo::py::Self<DebugContext>(s.context);
  s.enabled = ctx.enabled;
  // A disabled stage reads no clock and builds no data dict.
  if (!s.enabled) {
    s.trace = noop_cls();
    return s.trace;
  }
  // Turns an unset logger into None, the one value the trace methods test for.
  s.trace = trace_cls(s.name, ctx.logger ? ctx.logger : py::none());
  // Read after the trace is built, so its construction is not counted in the latency.
  s.start = ::qo::telemetry::MonotonicSeconds();
  return s.trace;
}

// Runs on success and failure alike. For an enabled stage the order is error, latency, completion
// event, since _finalize reads what the earlier calls stored.
bool Exit(py::object self, py::object /*type*/, py::object exc, py::object /*tb*/) {
  Stage& s = qo::py::Self<Stage>(self);
  if (!s.enabled) return false;
  py::object trace = s.trace;
  std::exception_ptr replacement;
  // Exceptions outside Exception, such as KeyboardInterrupt, are not recorded as errors, but the
  // stage is still timed and completed.
  if (!exc.is_none() && qo::py::IsInstance(exc, PyExc_Exception)) {
    try {
      qo::py::Attr(trace, "error")(exc);  // the trace records the failure of its stage
    } catch (...) {
      // Held back so that a failure while recording the error does not cost the stage its latency
      // and completion event.
      replacement = ::qo::py::CurrentError();
    }
  }
  double elapsed_ms = ::qo::telemetry::ElapsedMs(s.start);
  // Two decimal places: 12.3456 ms is recorded as 12.35.
  py::object rounded = qo::py::Imported(qo::py::ImportName::kBuiltinsRound)(elapsed_ms, 2);
  trace.attr("metric")("latency_ms", rounded);
  trace.attr("_finalize")();
  // Raised only now, in place of the exception that ended the stage.
  if (replacement) std::rethrow_exception(replacement);
  return false;  // a pending error or stop continues unchanged
}

void Bind(py::module_& m) {
  m.doc() = "Opt-in tracing of named pipeline stages through the structured logger.";

  py::class_<StageTrace> trace(
      m, "_StageTrace", "The trace of one enabled stage.",
      qo::py::GcMembers<StageTrace, &StageTrace::name, &StageTrace::logger, &StageTrace::data>());
  trace.def(py::init([](py::object name, py::object logger) {
              StageTrace t;
              py::dict data;
              // Seeds the dict with the stage name; the other keys appear only when something is
              // recorded, which is what has_input and has_output rely on.
              data["stage"] = name;
              t.name = std::move(name);
              t.logger = std::move(logger);
              t.data = data;
              return t;
            }),
            py::arg("name"), py::arg("logger"));
  pipeline::steps::WrapInit(trace, "self, name, logger");
  trace.def_property_readonly("_name", [](const StageTrace& t) { return t.name; });
  trace.def_property_readonly("_logger", [](const StageTrace& t) { return t.logger; });
  trace.def_property_readonly("_data", [](const StageTrace& t) { return t.data; });
  qo::py::DefEagerFunction(trace, "input", py::cpp_function([](py::object self, py::kwargs kw) {
                         Record(self, "input", "_input", kw);
                       }),
                       "self, **kwargs", "Records the stage's input fields and logs them as <stage>_input.");
  qo::py::DefEagerFunction(trace, "output", py::cpp_function([](py::object self, py::kwargs kw) {
                         Record(self, "output", "_output", kw);
                       }),
                       "self, **kwargs", "Records the stage's output fields and logs them as <stage>_output.");
  qo::py::DefEagerFunction(trace, "metric", py::cpp_function(&Metric), "self, key, value", "Records one metric.");
  qo::py::DefEagerFunction(trace, "error", py::cpp_function(&Error), "self, error",
                       "Records the error's class name and text and logs <stage>_error at error level.");
  qo::py::DefEagerFunction(trace, "_finalize", py::cpp_function(&Finalize), "self",
                       "Logs <stage>_completed with latency_ms, has_input and has_output.");

  py::dict noop_ns;
  // Empty slots on a direct subclass of object leave instances without a dict of their own.
  noop_ns["__slots__"] = py::tuple();
  py::object noop = qo::py::MakePlainClass(
      m, "_NoOpTrace", py::make_tuple(py::reinterpret_borrow<py::object>((PyObject*)&PyBaseObject_Type)), noop_ns,
      "The trace of a disabled stage: every operation does nothing.");
  // Takes any arguments, so one function serves all four methods. No _finalize is needed, because
  // Exit returns early for a disabled stage.
  py::cpp_function nothing([](py::args, py::kwargs) {});
  qo::py::DefEagerFunction(noop, "input", nothing, "self, **kwargs", "Does nothing.");
  qo::py::DefEagerFunction(noop, "output", nothing, "self, **kwargs", "Does nothing.");
  qo::py::DefEagerFunction(noop, "metric", nothing, "self, key, value", "Does nothing.");
  qo::py::DefEagerFunction(noop, "error", nothing, "self, error", "Does nothing.");

  py::class_<Stage> stage(m, "_Stage", "The scope of one stage (a context manager).",
                          qo::py::GcMembers<Stage, &Stage::name, &Stage::context, &Stage::trace>());
  py::object trace_cls = trace;
  // The lambda holds its own references to both classes, so rebinding the module's names does not
  // change which traces are made.
  stage.def("__enter__", [trace_cls, noop](py::object self) { return Enter(std::move(self), trace_cls, noop); });
  stage.def("__exit__", &Exit);

  py::class_<DebugContext> cls(
      m, "DebugContext",
      "Opt-in stage tracing: `with ctx.stage(name) as trace:` hands the body a trace that records input, output, "
      "metrics and errors (logged through `logger` as <name>_input, _output, _error) and logs <name>_completed "
      "with the stage's latency in milliseconds when it ends. Disabled (the default), traces do nothing.",
      qo::py::GcMembers<DebugContext, &DebugContext::logger>());
  cls.def(py::init([](bool enabled, py::object logger) {
            DebugContext c;
            c.enabled = enabled;
            c.logger = std::move(logger);
            return c;
          }),
          py::arg("enabled"), py::arg("logger"));
  // Keeps the bound constructor before the next statement replaces `__init__`. The reference is
  // released on purpose: the lambda stores a bare pointer, which stays valid only because this
  // reference is never given back.
  PyObject* init = py::object(cls.attr("__init__")).release().ptr();
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function([init](py::object self, py::object enabled, py::object logger) {
                         py::handle fn(init);
                         // Reduces `enabled` to a real bool first, so the bound constructor, which
                         // takes a C++ bool, accepts other Python values too.
                         fn(self, py::bool_(qo::py::Truthy(enabled)), logger);
                       }),
                       "self, enabled=False, logger=None", nullptr);
  cls.def_property_readonly("_enabled", [](const DebugContext& c) { return c.enabled; });
  cls.def_property_readonly("_logger", [](const DebugContext& c) { return c.logger ? c.logger : py::none(); });
  qo::py::DefEagerFunction(cls, "stage", py::cpp_function(&MakeStage), "self, name",
                       "A new scope for the stage `name`; entering it gives the stage's trace.");
  m.attr("__all__") = py::list(py::make_tuple("DebugContext"));
}

}  // namespace

}  // namespace qo::mod::memory::debug

namespace qo::modules {
void BindMemoryDebug(pybind11::module_& m) { qo::mod::memory::debug::Bind(m); }
}  // namespace qo::modules
