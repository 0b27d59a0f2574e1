#include "bridge/eager_step.hpp"

#include <memory>

#include "bridge/imports.hpp"
#include "bridge/names.hpp"
#include "bridge/values.hpp"

namespace qo::py {

namespace {

// ContinueAsTask, with `thrown` (when set) thrown into the coroutine before anything is waited for,
// and `started` (when given) set once the body runs.
Task<py::object> Continue(py::object coro, py::object yielded, py::object thrown, std::shared_ptr<bool> started) {
  py::handle wait = Imported(ImportName::kAsyncioWait);
  py::handle sleep = Imported(ImportName::kAsyncioSleep);
  if (started) *started = true;
  for (;;) {
    py::object cancel = std::move(thrown);
    thrown = py::object();
    if (!cancel) {
      try {
        if (yielded.is_none()) {
          py::object pass = sleep(0);
          co_await Await(std::move(pass));
        } else {
          py::list futures;
          futures.append(yielded);
          py::object done = wait(futures);
          co_await Await(std::move(done));
        }
      } catch (py::error_already_set& e) {
        if (!e.matches(CancelledError().ptr())) throw;
        cancel = e.value();
      }
    }
    PyObject* produced = nullptr;
    if (cancel) {
      produced = PyObject_CallMethodOneArg(coro.ptr(), Name("throw"), cancel.ptr());
      if (produced == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_StopIteration)) throw py::error_already_set();
        py::error_already_set stop;
        co_return Attr(stop.value(), "value");
      }
      yielded = Steal(produced);
      continue;
    }
    const PySendResult step = PyIter_Send(coro.ptr(), Py_None, &produced);
    if (step == PYGEN_RETURN) co_return Steal(produced);
    if (step == PYGEN_ERROR) throw py::error_already_set();
    yielded = Steal(produced);
  }
}

py::object CreateTask(py::object coro, py::handle context) {
  py::handle get_loop = Imported(ImportName::kAsyncioGetRunningLoop);
  return Steal(PyObject_Call(get_loop().attr("create_task").ptr(), py::make_tuple(coro).ptr(),
                             py::dict(py::arg("context") = context).ptr()));
}

// The tasks that carry a coroutine on past a cancellation that came before its task began, until they
// end (the loop keeps only weak references to tasks). Leaked at exit with the interpreter.
PyObject* Carried() {
  return Once([] { return Steal(PySet_New(nullptr)); }).ptr();
}

}  // namespace

Task<py::object> ContinueAsTask(py::object coro, py::object yielded) {
  return Continue(std::move(coro), std::move(yielded), py::object(), nullptr);
}

py::object ContinueInTask(py::object coro, py::object yielded, py::object context, const char* name) {
  auto started = std::make_shared<bool>(false);
  py::object task = CreateTask(Continue(coro, std::move(yielded), py::object(), started).ToPython(name), context);
  task.attr("add_done_callback")(py::cpp_function([coro, context, started, name](py::object done) {
    if (*started || !Truthy(Attr(done, "cancelled")())) return;
    // Cancelled before its first step: the coroutine, waiting where its first step left it, has not
    // been told. It is, now, and goes on in a task of its own.
    py::object cancel = Steal(PyObject_CallNoArgs(CancelledError().ptr()));
    py::object carried = CreateTask(Continue(coro, py::none(), cancel, nullptr).ToPython(name), context);
    if (PySet_Add(Carried(), carried.ptr()) < 0) throw py::error_already_set();
    carried.attr("add_done_callback")(py::cpp_function([](py::object ended) {
      if (PySet_Discard(Carried(), ended.ptr()) < 0) throw py::error_already_set();
      if (!Truthy(Attr(ended, "cancelled")())) Attr(ended, "exception")();  // its outcome is no one's
    }));
  }));
  return task;
}

}  // namespace qo::py
