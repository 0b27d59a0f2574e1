// The async generator type of AsyncGenerator<T> (__aiter__, __anext__, asend, athrow, aclose), its
// __anext__ awaitable, and aclose(): GeneratorExit thrown at the co_yield where the generator
// stopped, the frame's cleanup awaited, then the closes of the async iterators it was iterating.
// Registered as a collections.abc.AsyncGenerator.
//
// Concurrency: event loop thread, GIL held.
#include "bridge/async_driver.hpp"

#include <exception>
#include <vector>

#include "bridge/async_close.hpp"
#include "bridge/async_parts.hpp"
#include "bridge/error.hpp"
#include "bridge/imports.hpp"

namespace qo::py {

namespace {

PyTypeObject* g_asyncgen_type = nullptr;
PyTypeObject* g_anext_type = nullptr;

// -- async generator: __aiter__ returns itself; __anext__, asend(value) and athrow(exc) return an
// awaitable that resumes the frame at its co_yield (with None, the value or the exception) and runs
// it up to its next co_yield. The closing step of aclose() throws GeneratorExit there and runs the
// frame to its end, awaits of its cleanup included.

enum class AnextMode { kSend, kThrow, kClose };

struct AnextObject {
  PyObject_HEAD
  PyObject* gen;    // the AsyncGenerator object
  PyObject* value;  // what the first step delivers: the sent value or the exception (owned, or null)
  PyObject* closes;  // kClose: list of the async iterators the unwinding frame left to close, or null
  AnextMode mode;
  int state;  // 0 fresh, 1 started, 2 done
};

PyObject* NewAnext(PyObject* gen, PyObject* value, AnextMode mode) {
  auto* a = PyObject_GC_New(AnextObject, g_anext_type);
  if (a == nullptr) {
    Py_XDECREF(value);
    return nullptr;
  }
  a->gen = Py_NewRef(gen);
  a->value = value;
  a->closes = nullptr;
  a->mode = mode;
  a->state = 0;
  PyObject_GC_Track(a);
  return reinterpret_cast<PyObject*>(a);
}

PyObject* AsyncGenAiter(PyObject* op) { return Py_NewRef(op); }

PyObject* AsyncGenAnext(PyObject* op) { return NewAnext(op, nullptr, AnextMode::kSend); }

PyObject* AsyncGenAsend(PyObject* op, PyObject* value) {
  return NewAnext(op, value == Py_None ? nullptr : Py_NewRef(value), AnextMode::kSend);
}

PyObject* AsyncGenAthrow(PyObject* op, PyObject* args) {
  PyObject* exc = internal::BuildThrown(args);
  if (exc == nullptr) return nullptr;
  return NewAnext(op, exc, AnextMode::kThrow);
}

PyObject* AsyncGenAclose(PyObject* op, PyObject*);

PyMethodDef kAsyncGenMethods[] = {
    {"asend", AsyncGenAsend, METH_O, "asend(v) -> awaitable that sends v into the generator and produces its next item."},
    {"athrow", AsyncGenAthrow, METH_VARARGS,
     "athrow(exc) -> awaitable that raises exc where the generator yielded and produces its next item."},
    {"aclose", AsyncGenAclose, METH_NOARGS, "aclose() -> awaitable that closes the generator."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kAsyncGenGetSet[] = {
    {"ag_await", internal::CoroutineGetAwait, nullptr, "object being awaited on, or None", nullptr},
    {"ag_running", internal::CoroutineGetRunning, nullptr, nullptr, nullptr},
    {"__name__", internal::CoroutineGetName, nullptr, nullptr, nullptr},
    {"__qualname__", internal::CoroutineGetName, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Keeps the async iterators that destructors of the generator's frame asked to close during one
// closing step, for aclose() to await once the frame has finished. 0, or -1 with an error set.
int KeepCloses(AnextObject* a, std::vector<py::object> iterators) {
  if (iterators.empty()) return 0;
  if (a->closes == nullptr && (a->closes = PyList_New(0)) == nullptr) return -1;
  for (py::object& it : iterators) {
    if (PyList_Append(a->closes, it.ptr()) < 0) return -1;
  }
  return 0;
}

// One step of aclose()'s closing awaitable: the first throws GeneratorExit at the co_yield where the
// generator stopped (a generator never started, or finished, just ends); later ones forward the
// loop's sends and throws to what the frame's cleanup awaits. Ends with None once the frame ended
// by GeneratorExit or by returning.
PySendResult CloseStep(AnextObject* a, Driver* d, PyObject* arg, PyObject* exc, PyObject** out) {
  py::object exit;
  if (a->state == 0) {
    a->state = 1;
    if (d->finished()) {
      a->state = 2;
      *out = Py_NewRef(Py_None);
      return PYGEN_RETURN;
    }
    if (d->delegate() != nullptr || d->running()) {
      a->state = 2;
      PyErr_SetString(PyExc_RuntimeError, "aclose(): asynchronous generator is already running");
      return PYGEN_ERROR;
    }
    if (exc == nullptr) {
      exit = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(PyExc_GeneratorExit));
      if (!exit) {
        a->state = 2;
        return PYGEN_ERROR;
      }
      exc = exit.ptr();
    }
    arg = Py_None;
  }
  PySendResult status;
  {
    internal::PendingCloses pending;
    status = d->Step(arg, exc, out);
    if (status == PYGEN_RETURN) {
      // An item: the generator went on after GeneratorExit. Unwind it by RAII instead.
      Py_CLEAR(*out);
      d->Destroy();
      PyErr_SetString(PyExc_RuntimeError, "async generator ignored GeneratorExit");
      status = PYGEN_ERROR;
    }
    if (KeepCloses(a, pending.Take()) < 0) status = PYGEN_ERROR;
  }
  if (status == PYGEN_NEXT) return status;
  a->state = 2;
  if (status == PYGEN_ERROR &&
      (PyErr_ExceptionMatches(PyExc_GeneratorExit) || PyErr_ExceptionMatches(PyExc_StopAsyncIteration))) {
    PyErr_Clear();
    *out = Py_NewRef(Py_None);
    return PYGEN_RETURN;
  }
  return status;
}

PySendResult AnextStep(PyObject* op, PyObject* arg, PyObject* exc, PyObject** out) {
  auto* a = reinterpret_cast<AnextObject*>(op);
  *out = nullptr;
  if (a->state == 2 && a->mode == AnextMode::kClose) {
    PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited aclose()/athrow()");
    return PYGEN_ERROR;
  }
  if (a->mode == AnextMode::kClose) return CloseStep(a, internal::DriverOf(a->gen), arg, exc, out);
  if (a->state == 2) {
    PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited __anext__()/asend()");
    return PYGEN_ERROR;
  }
  Driver* d = internal::DriverOf(a->gen);
  py::object first;  // the sent value or the exception of the first step
  if (a->state == 0) {
    a->state = 1;
    first = py::reinterpret_steal<py::object>(std::exchange(a->value, nullptr));
    if (a->mode == AnextMode::kThrow && d->finished() && exc == nullptr) {
      // As for a native async generator: athrow() on a finished generator produces None.
      a->state = 2;
      *out = Py_NewRef(Py_None);
      return PYGEN_RETURN;
    }
    if (d->delegate() != nullptr || d->running()) {
      a->state = 2;
      PyErr_SetString(PyExc_RuntimeError, a->mode == AnextMode::kThrow
                                              ? "athrow(): asynchronous generator is already running"
                                              : "anext(): asynchronous generator is already running");
      return PYGEN_ERROR;
    }
    if (first && exc == nullptr) {
      if (a->mode == AnextMode::kThrow) {
        exc = first.ptr();
      } else {
        arg = first.ptr();
      }
    }
  }
  PySendResult status = d->Step(arg, exc, out);
  if (status != PYGEN_NEXT) a->state = 2;
  return status;
}

PySendResult AnextAmSend(PyObject* op, PyObject* arg, PyObject** out) { return AnextStep(op, arg, nullptr, out); }

PyObject* AnextIterNext(PyObject* op) {
  PyObject* out = nullptr;
  PySendResult status = AnextStep(op, Py_None, nullptr, &out);
  return internal::StepResult(status, out);
}

PyObject* AnextSend(PyObject* op, PyObject* arg) {
  PyObject* out = nullptr;
  PySendResult status = AnextStep(op, arg, nullptr, &out);
  return internal::StepResult(status, out);
}

PyObject* AnextThrow(PyObject* op, PyObject* args) {
  PyObject* exc = internal::BuildThrown(args);
  if (exc == nullptr) return nullptr;
  PyObject* out = nullptr;
  PySendResult status = AnextStep(op, Py_None, exc, &out);
  Py_DECREF(exc);
  return internal::StepResult(status, out);
}

PyObject* AnextClose(PyObject* op, PyObject*) {
  auto* a = reinterpret_cast<AnextObject*>(op);
  if (a->state == 1) {
    a->state = 2;
    if (internal::DriverOf(a->gen)->Close() < 0) return nullptr;
  }
  a->state = 2;
  Py_RETURN_NONE;
}

int AnextTraverse(PyObject* op, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(op));
  Py_VISIT(reinterpret_cast<AnextObject*>(op)->gen);
  Py_VISIT(reinterpret_cast<AnextObject*>(op)->value);
  Py_VISIT(reinterpret_cast<AnextObject*>(op)->closes);
  return 0;
}

int AnextClear(PyObject* op) {
  Py_CLEAR(reinterpret_cast<AnextObject*>(op)->gen);
  Py_CLEAR(reinterpret_cast<AnextObject*>(op)->value);
  Py_CLEAR(reinterpret_cast<AnextObject*>(op)->closes);
  return 0;
}

void AnextDealloc(PyObject* op) {
  PyTypeObject* type = Py_TYPE(op);
  PyObject_GC_UnTrack(op);
  AnextClear(op);
  PyObject_GC_Del(op);
  Py_DECREF(type);
}

PyMethodDef kAnextMethods[] = {
    {"send", AnextSend, METH_O, nullptr},
    {"throw", AnextThrow, METH_VARARGS, nullptr},
    {"close", AnextClose, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
}  // namespace

py::object internal::MakeAsyncGenerator(std::coroutine_handle<> frame, PromiseBase* promise, TakeFn take_item,
                                        const char* name, py::tuple roots) {
  PyObject* r = roots && PyTuple_GET_SIZE(roots.ptr()) > 0 ? roots.release().ptr() : nullptr;
  return py::reinterpret_steal<py::object>(
      internal::NewDriverObject(g_asyncgen_type, frame, promise, take_item, Driver::Kind::kGenerator, name, r));
}

namespace {

// aclose(): runs the frame's closing step (GeneratorExit at its co_yield, its cleanup awaited), then
// awaits the closes of the Python async iterators that the unwinding frame was iterating. After a
// cancellation those closes run as tasks instead, so the cancellation is not held up.
Task<void> ACloseTask(Rooted gen) {
  PyObject* raw = NewAnext(gen.get().ptr(), nullptr, AnextMode::kClose);
  if (raw == nullptr) throw py::error_already_set();
  py::object step = py::reinterpret_steal<py::object>(raw);
  std::exception_ptr failure;
  bool ordinary = true;
  try {
    py::object awaitable = step;
    co_await Await(std::move(awaitable));
  } catch (py::error_already_set& e) {
    failure = ::qo::py::CurrentError();
    ordinary = IsOrdinary(e);
  } catch (...) {
    failure = ::qo::py::CurrentError();
  }
  std::vector<py::object> iterators;
  if (PyObject* closes = reinterpret_cast<AnextObject*>(raw)->closes) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(closes); ++i) {
      iterators.push_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(closes, i)));
    }
    Py_CLEAR(reinterpret_cast<AnextObject*>(raw)->closes);
  }
  if (!ordinary) {
    for (py::object& it : iterators) CloseAsyncIteratorSoon(it);
  } else if (!iterators.empty()) {
    co_await internal::CloseAll(std::move(iterators));
  }
  if (failure) std::rethrow_exception(failure);
}

PyObject* AsyncGenAclose(PyObject* op, PyObject*) {
  try {
    // The generator stays alive while the aclose coroutine is pending.
    return ACloseTask(Rooted(op)).ToPython("aclose", py::make_tuple(py::reinterpret_borrow<py::object>(op))).release().ptr();
  } catch (...) {
    SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
}

}  // namespace

void internal::InitGeneratorTypes() {
  static PyType_Slot asyncgen_slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(internal::CoroutineDealloc)},
      {Py_tp_traverse, reinterpret_cast<void*>(internal::CoroutineTraverse)},
      {Py_tp_clear, reinterpret_cast<void*>(internal::CoroutineClear)},
      {Py_tp_methods, kAsyncGenMethods},
      {Py_tp_getset, kAsyncGenGetSet},
      {Py_tp_members, internal::kCoroutineMembers},
      {Py_tp_repr, reinterpret_cast<void*>(internal::CoroutineRepr)},
      {Py_am_aiter, reinterpret_cast<void*>(AsyncGenAiter)},
      {Py_am_anext, reinterpret_cast<void*>(AsyncGenAnext)},
      {0, nullptr},
  };
  static PyType_Slot anext_slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(AnextDealloc)},
      {Py_tp_traverse, reinterpret_cast<void*>(AnextTraverse)},
      {Py_tp_clear, reinterpret_cast<void*>(AnextClear)},
      {Py_tp_iternext, reinterpret_cast<void*>(AnextIterNext)},
      {Py_tp_methods, kAnextMethods},
      {Py_am_await, reinterpret_cast<void*>(internal::CoroutineAwait)},
      {Py_am_send, reinterpret_cast<void*>(AnextAmSend)},
      {0, nullptr},
  };
  g_asyncgen_type = internal::MakeType("quarlo.async_generator", sizeof(internal::CoroutineObject), asyncgen_slots);
  g_anext_type = internal::MakeType("quarlo.anext_awaitable", sizeof(AnextObject), anext_slots);

  py::handle abc = ImportModule("_collections_abc");  // as the coroutine type's registration
  abc.attr("AsyncGenerator").attr("register")(py::handle(reinterpret_cast<PyObject*>(g_asyncgen_type)));
}

}  // namespace qo::py
