// quarlo.observability.context: the identifiers of the unit of work in progress, in a context
// variable that follows the running asyncio task (and thread), set and restored by a scoped guard.
//
// Concurrency: the slot is a contextvars.ContextVar: each task sees its own value; a task started
// inside a guarded block begins with the record current when it started. Needs the GIL.
#include "quarlo/observability/context.hpp"

#include "bridge/names.hpp"
#include "lib/telemetry/ids.hpp"

#include "bridge/bridge.hpp"

namespace qo::mod::observability::context {
namespace py = pybind11;
namespace {

// Keeps the ids of the current unit of work in one context variable and hands Python a guard to
// set them for a block. NewContextGuard checks the ids and wraps them in a guard; entering builds
// a record, stores it in the variable and keeps the token and the earlier value; leaving uses
// these to put the earlier value back. Guards nest, since each holds its own token. The bind
// function creates the variable and registers both classes, which has to happen before a guard is
// made or entered.
struct ObservabilityContext {
  std::string trace_id;
  std::string span_id;
  std::optional<std::string> request_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> session_id;
};

py::handle Slot() {
  py::handle slot = qo::py::Imported(qo::py::ImportName::kCurrentContext);
  return slot;
}

// The scoped guard made by observability_context(); single use.
class ContextGuard {
 public:
  ContextGuard(py::object trace_id, py::object request_id, py::object conversation_id, py::object session_id)
      : trace_id_(std::move(trace_id)),
        request_id_(std::move(request_id)),
        conversation_id_(std::move(conversation_id)),
        session_id_(std::move(session_id)) {}

  py::object Enter() {
    // The flag stays set after the block ends, so a guard that was left cannot be entered again
    // either.
    if (entered_) qo::py::RaiseBuiltin(PyExc_RuntimeError, "an observability_context guard can be entered once");
    ObservabilityContext record;
    // An empty trace id counts as not given: "" or None gets a new UUID, while "abc" is kept. The
    // other three ids have no such rule, so an empty request id stays an empty string and only
    // None becomes an absent value.
    const bool given = PyUnicode_Check(trace_id_.ptr()) && PyUnicode_GET_LENGTH(trace_id_.ptr()) > 0;
    record.trace_id = given ? trace_id_.cast<std::string>() : qo::telemetry::NewUuid4();
    record.span_id = qo::telemetry::NewUuid4();
    record.request_id = request_id_.cast<std::optional<std::string>>();
    record.conversation_id = conversation_id_.cast<std::optional<std::string>>();
    record.session_id = session_id_.cast<std::optional<std::string>>();
    // The same Python object goes into the variable and back to the caller, so `ctx` in the with
    // statement is the object get_current_context() returns inside the block.
    py::object obj = py::cast(std::move(record));
    py::handle slot = Slot();
    // Read before the set, which replaces it; Exit needs this value when the token cannot be used.
    previous_ = slot.attr("get")();
    token_ = slot.attr("set")(obj);
    // Set last: if a step above throws, there is no token, and Exit then has nothing to undo.
    entered_ = true;
    return obj;
  }

  bool Exit(py::object, py::object, py::object) {
    // Without a token the guard was never entered or has already been left, and the variable is
    // not touched.
    if (!token_) return false;
    // The token leaves the member before the reset, so a second Exit does not try it again, even
    // when the reset throws.
    py::object token = std::move(token_);
    token_ = py::object();
    try {
      Slot().attr("reset")(token);
    } catch (py::error_already_set& e) {
      // ContextVar.reset raises ValueError for a token made in another context and RuntimeError
      // for one already used. Other errors pass on to the caller.
      if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_RuntimeError)) throw;
      Slot().attr("set")(previous_);  // left in another context than it was entered in
    }
    // False tells Python not to suppress an exception raised in the block.
    return false;
  }

  // The collector's slots over the members that hold Python objects (a function of the class,
  // which may name its private members).
  static auto GcSlots() {
    // A new member that holds a Python object must be added to this list too, or the collector
    // cannot see a reference cycle through it.
    return qo::py::GcMembers<ContextGuard, &ContextGuard::trace_id_, &ContextGuard::request_id_,
                             &ContextGuard::conversation_id_, &ContextGuard::session_id_, &ContextGuard::previous_,
                             &ContextGuard::token_>();
  }

 private:
  py::object trace_id_, request_id_, conversation_id_, session_id_;
  py::object previous_;
  py::object token_;
  bool entered_ = false;
};

}  // namespace

py::object NewContextGuard(py::object trace_id, py::object request_id, py::object conversation_id,
                           py::object session_id) {
  // Checked when the guard is made, so a wrong type fails at the call and not at the with
  // statement, and the casts in Enter meet only text or None.
  for (py::handle v : {trace_id, request_id, conversation_id, session_id}) {
    if (!v.is_none() && !PyUnicode_Check(v.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError,
                           "observability_context() takes text or None for its ids, got " + qo::py::TypeName(v));
    }
  }
  return py::cast(ContextGuard(std::move(trace_id), std::move(request_id), std::move(conversation_id),
                               std::move(session_id)));
}

}  // namespace qo::mod::observability::context

namespace qo::modules {

void BindObservabilityContext(py::module_& m) {
  using ::qo::mod::observability::context::ContextGuard;
  using ::qo::mod::observability::context::ObservabilityContext;
  m.doc() =
      "The current trace, span, request, conversation and session ids, following the running task: "
      "`with observability_context(...) as ctx:` sets them for a block, `get_current_context()` reads them.";
  // With None as default, get() returns None outside a guard where it would otherwise raise
  // LookupError.
  m.attr("_current_context") = qo::py::Imported(qo::py::ImportName::kContextvarsContextVar)(
      "observability_context", py::arg("default") = py::none());
  qo::py::Record<ObservabilityContext>(m, "ObservabilityContext",
                                       "The identifiers of one guarded unit of work.")
      .field("trace_id", &ObservabilityContext::trace_id)
      .field("span_id", &ObservabilityContext::span_id)
      .field("request_id", &ObservabilityContext::request_id)
      .field("conversation_id", &ObservabilityContext::conversation_id)
      .field("session_id", &ObservabilityContext::session_id);
  py::class_<ContextGuard>(m, "_ObservabilityContextGuard", ContextGuard::GcSlots())
      .def("__enter__", &ContextGuard::Enter)
      .def("__exit__", &ContextGuard::Exit);
  m.def("observability_context",
        [](py::object trace_id, py::object request_id, py::object conversation_id, py::object session_id) {
          return ::qo::mod::observability::context::NewContextGuard(trace_id, request_id, conversation_id, session_id);
        },
        py::arg("trace_id") = py::none(), py::arg("request_id") = py::none(), py::arg("conversation_id") = py::none(),
        py::arg("session_id") = py::none(),
        "A context manager that sets the current `ObservabilityContext` for its block and restores the previous "
        "one on exit (also on an exception, which passes on unchanged). The trace id is `trace_id` when it is "
        "non-empty text, else a new one; the span id is always new.");
  m.def("get_current_context", [] { return py::object(::qo::mod::observability::context::Slot().attr("get")()); },
        "The current `ObservabilityContext` of this task, or None outside any guard.");
}

}  // namespace qo::modules
