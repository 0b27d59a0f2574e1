#include "bridge/async_close.hpp"

#include <utility>

#include "bridge/async_iter.hpp"
#include "bridge/error.hpp"
#include "bridge/gil.hpp"
#include "bridge/imports.hpp"
#include "bridge/values.hpp"

namespace qo::py {
namespace {

constexpr const char* kLogger = "quarlo.bridge";

thread_local internal::PendingCloses* g_pending = nullptr;

// The tasks closing iterators in the background: the loop keeps only weak references to tasks.
PyObject* g_close_tasks = nullptr;

// aclose() of `iterator`, or None when it has none.
py::object ACloseOf(py::handle iterator) {
  PyObject* aclose = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
  int found = PyObject_GetOptionalAttr(iterator.ptr(), Name("aclose"), &aclose);
#else
  int found = _PyObject_LookupAttr(iterator.ptr(), Name("aclose"), &aclose);
#endif
  if (found < 0) throw py::error_already_set();
  if (found == 0) return py::none();
  py::object method = py::reinterpret_steal<py::object>(aclose);
  return method();
}

// Runs the first step of `iterator.aclose()` at once: a cleanup that does not await completes; one
// that awaits is cut short at its first await. For when no loop runs.
void StepCloseNow(py::handle iterator) noexcept {
  try {
    py::object step = ACloseOf(iterator);
    if (step.is_none()) return;
    PyObject* yielded = nullptr;
    PySendResult r = PyIter_Send(step.ptr(), Py_None, &yielded);
    Py_XDECREF(yielded);
    if (r == PYGEN_ERROR) {
      if (PyErr_ExceptionMatches(PyExc_Exception)) {
        py::error_already_set e;
        LogWarning(kLogger, "closing async iterator %r failed: %r", py::reinterpret_borrow<py::object>(iterator),
                   e.value());
      }
    } else if (r == PYGEN_NEXT) {
      Steal(PyObject_CallMethod(step.ptr(), "close", nullptr));
    }
  } catch (...) {
    StopIfThreadEnded();
  }
  PyErr_Clear();
}

// Whether `iterator` is a Python async generator that has ended (its frame is gone).
bool Finished(py::handle iterator) {
  if (!PyAsyncGen_CheckExact(iterator.ptr())) return false;
  PyObject* frame = PyObject_GetAttrString(iterator.ptr(), "ag_frame");
  if (frame == nullptr) {
    PyErr_Clear();
    return false;
  }
  const bool gone = frame == Py_None;
  Py_DECREF(frame);
  return gone;
}

}  // namespace

Task<void> CloseAsyncIterator(py::object iterator) {
  try {
    py::object step = ACloseOf(iterator);
    if (step.is_none()) co_return;
    co_await Await(std::move(step));
  } catch (py::error_already_set& e) {
    if (!IsOrdinary(e)) throw;
    LogWarning(kLogger, "closing async iterator %r failed: %r", iterator, e.value());
  }
}

void CloseAsyncIteratorSoon(py::handle iterator) noexcept {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  try {
    if (Finished(iterator)) {
      // Nothing left to run.
    } else if (internal::PendingCloses* pending = internal::PendingCloses::Current()) {
      pending->Add(iterator);
    } else {
      PyObject* get_loop = qo::py::Once([&] { return ImportAttr("asyncio", "_get_running_loop"); }).ptr();
      py::object loop = Steal(PyObject_CallNoArgs(get_loop));
      if (loop.is_none() || IsFinalizing()) {
        StepCloseNow(iterator);
      } else {
        if (g_close_tasks == nullptr) g_close_tasks = Steal(PySet_New(nullptr)).release().ptr();  // kept for the process
        py::object coro = CloseAsyncIterator(py::reinterpret_borrow<py::object>(iterator)).ToPython("aclose");
        py::object task = loop.attr("create_task")(coro);
        py::handle tasks(g_close_tasks);
        if (PySet_Add(tasks.ptr(), task.ptr()) < 0) throw py::error_already_set();
        task.attr("add_done_callback")(tasks.attr("discard"));
      }
    }
  } catch (...) {
    // Nothing to report to: the close is lost, as is any object dropped during a failure.
    StopIfThreadEnded();
  }
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
}

AsyncIteration::AsyncIteration(py::handle iterable) : iterator_(AIter(iterable)) {}

Task<std::optional<py::object>> AsyncIteration::Next() {
  try {
    std::optional<py::object> item = co_await NextItem(iterator_);
    if (!item) open_ = false;
    co_return item;
  } catch (...) {
    open_ = false;  // an iterator whose step failed is finished
    throw;
  }
}

Task<void> AsyncIteration::Close() {
  if (!open_) co_return;
  open_ = false;
  co_await CloseAsyncIterator(iterator_);
}

namespace internal {

PendingCloses::PendingCloses() : saved_(g_pending) { g_pending = this; }

PendingCloses::~PendingCloses() {
  g_pending = saved_;
  for (py::object& it : iterators_) CloseAsyncIteratorSoon(it);  // not taken: close them anyway
}

PendingCloses* PendingCloses::Current() { return g_pending; }

Task<void> CloseAll(std::vector<py::object> iterators) {
  for (std::size_t i = 0; i < iterators.size(); ++i) {
    try {
      co_await CloseAsyncIterator(iterators[i]);
    } catch (...) {
      for (std::size_t j = i + 1; j < iterators.size(); ++j) CloseAsyncIteratorSoon(iterators[j]);
      throw;
    }
  }
}

}  // namespace internal
}  // namespace qo::py
