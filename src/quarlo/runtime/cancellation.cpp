// quarlo.runtime.cancellation: CancellationToken, a request's cooperative cancellation signal.
#include <vector>

#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "quarlo/runtime/state.hpp"

namespace qo::mod::runtime::cancellation {
namespace py = pybind11;
using qo::mod::runtime::Token;

// Tasks started for coroutine callbacks. The event loop keeps only weak references to its tasks,
// so a task nobody holds may be collected before it finishes; this set holds each until it is done.
py::handle PendingTasks() {
  py::handle tasks = qo::py::Once([&] { return py::set(); });
  return tasks;
}

// Calls a callback; a coroutine result becomes a task on the running loop, any other result is
// ignored.
void RunCallback(py::handle callback) {
  py::object result = callback();
  py::handle iscoroutine = qo::py::Imported(qo::py::ImportName::kAsyncioIscoroutine);
  if (!qo::py::Truthy(iscoroutine(result))) return;
  py::handle get_running_loop = qo::py::Imported(qo::py::ImportName::kAsyncioPrivateGetRunningLoop);
  py::object loop = get_running_loop();
  if (loop.is_none()) {
    // Nothing could ever run the coroutine: close it (no "never awaited" warning) and say so.
    result.attr("close")();
    qo::py::LogWarning("quarlo.runtime.cancellation",
                       "cancellation callback %r returned a coroutine while no event loop runs; it was not run",
                         callback);
    return;
  }
  py::object task = loop.attr("create_task")(result);
  PendingTasks().attr("add")(task);
  task.attr("add_done_callback")(PendingTasks().attr("discard"));
}

// Cancels the token. Every callback runs even when an earlier one raises: the flag is set once,
// so a callback skipped here could never run later. The first ordinary error is raised after the
// walk; interrupts and task cancellation stop the walk at once.
void Cancel(Token& token) {
  if (token.cancelled) return;
  token.cancelled = true;
  // Pipeline runs waiting on this token are cancelled where they wait. A run that cancels its own
  // token is running, not waiting: it stops at its next check instead.
  if (!token.listeners.empty()) {
    py::handle current_task = qo::py::Imported(qo::py::ImportName::kAsyncioCurrentTask);
    py::handle get_running_loop = qo::py::Imported(qo::py::ImportName::kAsyncioPrivateGetRunningLoop);
    static py::handle kCancel = qo::py::Name("cancel");
    py::object running = get_running_loop().is_none() ? py::none() : current_task();
    std::vector<qo::mod::runtime::CancelListener*> listeners(token.listeners.begin(), token.listeners.end());
    for (qo::mod::runtime::CancelListener* listener : listeners) {
      if (listener->task.ptr() == running.ptr()) continue;
      listener->fired = true;
      qo::mod::runtime::CallMethod(listener->task, kCancel);
    }
  }
  py::object first_error;
  py::list callbacks = token.callbacks;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(callbacks.ptr()); ++i) {
    py::object callback = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(callbacks.ptr(), i));
    try {
      RunCallback(callback);
    } catch (py::error_already_set& e) {
      if (!qo::py::IsOrdinary(e)) throw;
      if (!first_error) first_error = e.value();
    }
  }
  if (first_error) qo::py::ThrowException(first_error);
}

void RegisterCallback(Token& token, py::object callback) {
  if (!PyCallable_Check(callback.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "register_callback() needs a callable taking no arguments, got " +
                                              qo::py::TypeName(callback) + " " + qo::py::Repr(callback));
  }
  if (token.cancelled) {
    RunCallback(callback);
    return;
  }
  token.callbacks.append(callback);
}

}  // namespace qo::mod::runtime::cancellation

namespace qo::mod::runtime {

py::object NewToken() { return qo::py::NewInstance(Token()); }

bool ListenForCancel(py::handle token, CancelListener* listener) {
  Token* t = InstanceOrNull<Token>(token);
  if (t == nullptr) return false;
  t->listeners.push_back(listener);
  return true;
}

void StopListening(py::handle token, CancelListener* listener) {
  if (Token* t = InstanceOrNull<Token>(token)) t->listeners.remove(listener);
}

bool TokenCancelled(py::handle token) {
  // The flag itself only while `is_cancelled` is still the package's own for the token (a user's
  // property, on a subclass or patched onto the class, is what answers otherwise).
  if (qo::py::KeepsOperations<Token>(token, {"is_cancelled"})) {
    if (Token* t = InstanceOrNull<Token>(token)) return t->cancelled;
  }
  return qo::py::Truthy(token.attr("is_cancelled"));
}

}  // namespace qo::mod::runtime

namespace qo::modules {

void BindRuntimeCancellation(py::module_& m) {
  namespace runtime_cancellation = qo::mod::runtime::cancellation;
  using qo::mod::runtime::Token;
  m.doc() = "CancellationToken: a request's set-once cancellation flag with callbacks.";
  py::class_<Token> cls(m, "CancellationToken", qo::py::GcMembers<Token, &Token::callbacks>(),
                        "A request's cooperative cancellation signal: a flag set once by `cancel`, plus callbacks\n"
                        "that run when it is set. Setting the flag interrupts nothing; running work stops at its\n"
                        "next check of `is_cancelled`.");
  cls.def(py::init([]() { return Token(); }));
  cls.def_property_readonly(
      "is_cancelled", [](const Token& t) { return t.cancelled; }, "True once `cancel` was called.");
  cls.def_property_readonly(
      "_cancelled", [](const Token& t) { return t.cancelled; }, "The flag.");
  cls.def_property_readonly(
      "_callbacks", [](const Token& t) { return t.callbacks; }, "The callbacks waiting for cancellation.");
  cls.def("cancel", &runtime_cancellation::Cancel,
          "Sets the flag (once), stops the pipeline runs of this token where they wait, and calls every\n"
          "registered callback in registration order; a coroutine a\n"
          "callback returns is scheduled as a task, not awaited. When callbacks raise, all of them still run\n"
          "and the first error is raised afterwards.");
  cls.def("register_callback", &runtime_cancellation::RegisterCallback, py::arg("callback"),
          "Adds a callback for the first `cancel`; on a cancelled token it is called at once instead.");
  cls.def("__repr__", [](const Token& t) {
    return std::string("CancellationToken(_cancelled=") + (t.cancelled ? "True" : "False") + ")";
  });
  cls.def("__eq__", [](const Token& a, py::object other) -> py::object {
    if (!py::isinstance<Token>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    const Token& b = other.cast<const Token&>();
    return py::bool_(a.cancelled == b.cancelled && a.callbacks.equal(b.callbacks));
  });
  cls.attr("__hash__") = py::none();
  qo::py::DefPositionalSignature(cls, "__init__", "self");
  qo::py::DefPositionalSignature(cls, "cancel", "self");
  qo::py::DefPositionalSignature(cls, "register_callback", "self, callback");
  m.attr("__all__") = py::list(py::make_tuple("CancellationToken"));
}

}  // namespace qo::modules
