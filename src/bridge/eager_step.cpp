#include "bridge/eager_step.hpp"

#include "bridge/imports.hpp"
#include "bridge/names.hpp"
#include "bridge/values.hpp"

namespace qo::py {

Task<py::object> ContinueAsTask(py::object coro, py::object yielded) {
  static py::handle wait = Imported(ImportName::kAsyncioWait);
  static py::handle sleep = Imported(ImportName::kAsyncioSleep);
  for (;;) {
    py::object cancel;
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

}  // namespace qo::py
