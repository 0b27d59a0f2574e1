// quarlo.observability.tracing.context: `TraceContext` ties the spans of one unit of work into a
// tree: a stack of open spans gives each new span its parent, `end_span` stamps and exports.
//
// Concurrency: no lock; used from the one task that handles its request. Needs the GIL.
#include "bridge/instance.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/observability/tracing/span.hpp"
#include "quarlo/observability/utils/time_utils.hpp"

namespace qo::mod::observability::tracing::context {
using namespace ::qo::mod::observability;
namespace py = pybind11;
namespace {

// The stack holds the open spans with the innermost last. A span enters it in StartSpan and leaves
// it in EndSpan; RecordError changes the span alone.
class TraceContext {
 public:
  TraceContext(std::string trace_id, std::string request_id, std::optional<std::string> conversation_id,
               std::optional<std::string> session_id, py::object collector)
      : trace_id(std::move(trace_id)),
        request_id(std::move(request_id)),
        conversation_id(std::move(conversation_id)),
        session_id(std::move(session_id)),
        collector_(std::move(collector)) {}

  // Builds the record in C++, then turns it into one Python object that both the stack and the
  // caller hold, so what the caller sets on it is seen here too.
  py::object StartSpan(std::string name, SpanKind kind, py::kwargs attributes) {
    Span span;
    span.trace_id = trace_id;
    span.span_id = qo::telemetry::NewUuid4();
    const Py_ssize_t depth = PyList_GET_SIZE(stack_.ptr());
    // With an empty stack the parent stays unset, which makes the span a root. Otherwise the
    // parent is the last entry: with A and then B open, a new span gets B's id.
    if (depth > 0) {
      span.parent_span_id = py::cast<std::string>(py::handle(PyList_GET_ITEM(stack_.ptr(), depth - 1)).attr("span_id"));
    }
    span.name = std::move(name);
    span.kind = kind;
    span.start = NowUtc();
    // A default py::object is a null handle, not None, so the open end has to be set explicitly
    // before the record is handed to Python.
    span.end = py::none();
    span.status = SpanStatus::kUnset;
    span.attributes = attributes ? py::dict(attributes) : py::dict();
    span.events = py::list();
    py::object obj = py::cast(std::move(span));
    stack_.append(obj);
    return obj;
  }

  void EndSpan(py::object span) {
    // One reading serves both fields, so the duration agrees exactly with the stored end. Stamping
    // comes before the search, and a span that is not on the stack is still stamped and exported.
    py::object end = NowUtc();
    span.attr("end") = end;
    span.attr("duration") = DurationMs(span.attr("start"), end);
    // Spans may end out of order: with A and B open, ending A leaves B on the stack, and the next
    // span becomes B's child. The size is read again each round because the comparison can run
    // Python code.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stack_.ptr()); ++i) {
      // Holds a reference of its own, since the list could drop the entry while the comparison
      // runs.
      py::object open = qo::py::Borrow(PyList_GET_ITEM(stack_.ptr(), i));
      int eq = PyObject_RichCompareBool(open.ptr(), span.ptr(), Py_EQ);
      if (eq < 0) throw py::error_already_set();
      if (eq == 1) {
        if (PySequence_DelItem(stack_.ptr(), i) < 0) throw py::error_already_set();
        break;
      }
    }
    // Export comes last, so if the collector raises, the span already has its end and duration and
    // is off the stack. Without a collector the span is just closed.
    if (!collector_.is_none()) {
      py::list batch;
      batch.append(span);
      collector_.attr("export_spans")(batch);
    }
  }

  // Does not end the span: it stays on the stack, and EndSpan must still be called. The error's
  // text is made first, so if that conversion raises, the span is unchanged.
  void RecordError(py::object span, py::object error) {
    py::str message(error);
    span.attr("status") = qo::py::ToPython(SpanStatus::kError);
    span.attr("status_message") = message;
    py::dict attributes;
    // The bare class name without its module: ValueError("bad") gives "ValueError" here and "bad"
    // as the message.
    attributes["exception.type"] = py::type::handle_of(error).attr("__name__");
    attributes["exception.message"] = message;
    SpanEvent event{"exception", NowUtc(), attributes};
    span.attr("events").attr("append")(py::cast(std::move(event)));
  }

  // Copying a py::list copies the reference, so Python sees the live stack and not a snapshot.
  py::list stack() const { return stack_; }
  py::object collector() const { return collector_; }

  std::string trace_id;
  std::string request_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> session_id;

  // The collector's slots over the members that hold Python objects (a function of the class,
  // which may name its private members).
  static auto GcSlots() {
    // A collector that refers back to this context forms a reference cycle, which Python can free
    // only if it can see these members. A new member that holds a Python object belongs in this
    // list too.
    return qo::py::GcMembers<TraceContext, &TraceContext::stack_, &TraceContext::collector_>();
  }

 private:
  py::list stack_;
  py::object collector_;
};

}  // namespace
}  // namespace qo::mod::observability::tracing::context

namespace qo::modules {

void BindObservabilityTracingContext(py::module_& m) {
  using qo::mod::observability::SpanKind;
  using ::qo::mod::observability::tracing::context::TraceContext;
  m.doc() = "`TraceContext`: nested spans of one trace, handed one by one to the telemetry collector as they end.";
  // Must run before the class is defined: pybind11 converts the default of `kind` to a Python
  // object while `start_span` is being bound, and that needs the SpanKind enum.
  qo::py::ImportModule("quarlo.observability.tracing.span");
  py::class_<TraceContext>(
      m, "TraceContext", TraceContext::GcSlots(),
      "The spans of one traced unit of work. Each new span is a child of the innermost open one; "
      "`end_span` stamps end and duration, takes the span off the stack and passes it to the collector's "
      "`export_spans`; `record_error` marks a span failed with an \"exception\" event.")
      .def(py::init<std::string, std::string, std::optional<std::string>, std::optional<std::string>, py::object>(),
           py::arg("trace_id"), py::arg("request_id"), py::arg("conversation_id") = py::none(),
           py::arg("session_id") = py::none(), py::arg("collector") = py::none())
      .def_readwrite("trace_id", &TraceContext::trace_id)
      .def_readwrite("request_id", &TraceContext::request_id)
      .def_readwrite("conversation_id", &TraceContext::conversation_id)
      .def_readwrite("session_id", &TraceContext::session_id)
      .def_property_readonly("_span_stack", &TraceContext::stack)
      .def_property_readonly("_collector", &TraceContext::collector)
      .def("start_span", &TraceContext::StartSpan, py::arg("name"), py::arg("kind") = SpanKind::kInternal,
           "Opens a new span (child of the innermost open span) whose attributes are the named arguments.")
      .def("end_span", &TraceContext::EndSpan, py::arg("span"), "Ends `span` and hands it to the collector.")
      .def("record_error", &TraceContext::RecordError, py::arg("span"), py::arg("error"),
           "Marks `span` failed with `error`: status ERROR, its message, and an \"exception\" event.");
}

}  // namespace qo::modules
