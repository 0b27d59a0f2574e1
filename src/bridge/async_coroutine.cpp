// The Python face of a Task: the Driver that steps a coroutine frame, PyAwaiter's delegation to a
// Python awaitable (`yield from`), and the coroutine type (send, throw, close, __await__, am_send),
// registered as a collections.abc.Coroutine. The Driver and the shared slots also serve the async
// generator type.
//
// Concurrency: event loop thread, GIL held.
#include "bridge/async_driver.hpp"

#include <structmember.h>

#include <new>

#include "bridge/async_parts.hpp"
#include "bridge/entry_marks.hpp"
#include "bridge/error.hpp"
#include "bridge/gil.hpp"
#include "bridge/imports.hpp"

namespace qo::py {

namespace {

// `obj.name` when it exists: 1 with *result set, 0 when missing, -1 with an error set.
int LookupAttr(PyObject* obj, PyObject* name, PyObject** result) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyObject_GetOptionalAttr(obj, name, result);
#else
  // The private function before 3.13 has the same three-way result, so callers need no version
  // check of their own.
  return _PyObject_LookupAttr(obj, name, result);
#endif
}

// Both names are null until InitCoroutineType interns them, and they are kept from then on.
// ThrowIntoDelegate and Close look them up on the delegate.
PyObject* g_str_throw = nullptr;
PyObject* g_str_close = nullptr;

// Holds the flag true for one scope, so each return out of Run, and an exception too, clears it
// again. It keeps a reference, so the Driver has to outlive it.
struct RunningFlag {
  bool& flag;
  explicit RunningFlag(bool& f) : flag(f) { flag = true; }
  ~RunningFlag() { flag = false; }
};

}  // namespace

// Takes one step of the frame. `arg` and `exc` stay the caller's references; on NEXT or RETURN
// `*out` is a new reference, and on ERROR it is null with a Python error set. With a delegate the
// step goes to that awaitable, otherwise the frame itself is started or resumed.
PySendResult Driver::Step(PyObject* arg, PyObject* exc, PyObject** out) {
  *out = nullptr;
  // Code run by the frame can reach its own object and call send() on it. Resuming a coroutine
  // handle that is not suspended is undefined behaviour, so the call is refused before anything
  // changes.
  if (running_) {
    PyErr_SetString(PyExc_ValueError, kind_ == Kind::kCoroutine ? "coroutine already executing"
                                                                 : "asynchronous generator already running");
    return PYGEN_ERROR;
  }
  // The frame has ended. A thrown exception comes straight back to its thrower, an exhausted
  // generator keeps reporting its end, and a coroutine refuses a second await.
  if (!frame_) {
    if (exc != nullptr) {
      RestoreException(exc);
    } else if (kind_ == Kind::kGenerator) {
      PyErr_SetNone(PyExc_StopAsyncIteration);
    } else {
      PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
    }
    return PYGEN_ERROR;
  }
  if (delegate_ == nullptr) {
    if (kind_ == Kind::kGenerator && started_) {
      // A generator between items stops at a co_yield: the exception or the sent value is what
      // that co_yield produces when the frame resumes.
      auto* gen = static_cast<internal::GeneratorPromiseBase*>(promise_);
      // An exception takes precedence over a sent value. None is not stored, since
      // YieldAwaiter::await_resume gives None for an empty slot anyway.
      if (exc != nullptr) {
        gen->thrown = py::reinterpret_borrow<py::object>(exc);
      } else if (arg != Py_None) {
        gen->sent = py::reinterpret_borrow<py::object>(arg);
      }
      return Run(frame_, Py_None, nullptr, out);
    }
    if (exc != nullptr) {
      // Thrown into before the frame started: like a native coroutine or generator, the exception
      // comes straight back and the frame is finished by it.
      Destroy();
      // Set only after the frame is gone: destructors run by Destroy may execute Python code,
      // which must not meet or replace this error.
      RestoreException(exc);
      return PYGEN_ERROR;
    }
    if (!started_ && arg != Py_None) {
      PyErr_SetString(PyExc_TypeError, kind_ == Kind::kCoroutine
                                           ? "can't send non-None value to a just-started coroutine"
                                           : "can't send non-None value to a just-started async generator");
      // The frame is left untouched, so a later send(None) can still start it.
      return PYGEN_ERROR;
    }
    started_ = true;
    return Run(frame_, Py_None, nullptr, out);
  }
  // The empty handle tells Run to step the delegate first and to resume the frame only when the
  // delegate has finished.
  return Run({}, arg, exc, out);
}

// Maps the outcome of a Python throw() call onto the statuses of PyIter_Send, so Run treats both
// the same: a returned object means the delegate yielded again, StopIteration means it finished,
// and another exception means it failed.
PySendResult Driver::ThrowIntoDelegate(PyObject* exc, PyObject** result) {
  PyObject* method = nullptr;
  if (LookupAttr(delegate_, g_str_throw, &method) < 0) return PYGEN_ERROR;
  if (method == nullptr) {
    // An iterator without throw(): the exception is raised at the suspension point.
    RestoreException(exc);
    // Run moves this error into the waiter, so the exception comes out of the frame's co_await.
    return PYGEN_ERROR;
  }
  PyObject* r = PyObject_CallOneArg(method, exc);
  Py_DECREF(method);
  if (r != nullptr) {
    *result = r;
    return PYGEN_NEXT;
  }
  // A delegate that ends with `return 3` while handling the exception raises StopIteration(3). The
  // error is taken down, 3 is read from its `value`, and PYGEN_RETURN makes 3 the result of the
  // co_await.
  if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
    py::object stop = FetchException();
    *result = PyObject_GetAttrString(stop.ptr(), "value");
    return *result != nullptr ? PYGEN_RETURN : PYGEN_ERROR;
  }
  return PYGEN_ERROR;
}

// Alternates between delegate and frame until there is something to report. If the delegate
// finishes with 5, the frame resumes with 5; if it then awaits another object whose first step
// yields a future, the loop returns that future as NEXT. An awaitable that finishes at its first
// step never gets here, as Begin does not register it.
PySendResult Driver::Run(std::coroutine_handle<> resume, PyObject* arg, PyObject* exc, PyObject** out) {
  StopAtInterpreterEnd();
  RunningFlag running(running_);
  for (;;) {
    if (resume) {
      resume.resume();  // C++ runs until it awaits a Python awaitable, yields or ends
      resume = {};
      // A delegate here was registered by PyAwaiter::Begin during the resume. Without one the
      // frame has ended, stands at a co_yield, or has suspended on something this driver cannot
      // step.
      if (delegate_ == nullptr) {
        if (frame_.done()) return Finish(out);
        // The flag is reset so that the next suspension is judged afresh. An item is reported as
        // RETURN because it completes the await for that item; NEXT would hand it up to the event
        // loop as something to wait for.
        if (promise_->yielded) {
          promise_->yielded = false;
          *out = take_(promise_);
          return *out != nullptr ? PYGEN_RETURN : PYGEN_ERROR;
        }
        // Nothing here could ever resume such a frame, so it is ended rather than left suspended.
        Destroy();
        PyErr_SetString(PyExc_SystemError, "quarlo: coroutine suspended on something other than a Python awaitable");
        return PYGEN_ERROR;
      }
      // The awaiter took the awaitable's first step, which yielded: that goes up as this step's.
      *out = std::exchange(yielded_, nullptr);
      return PYGEN_NEXT;
    }
    PyObject* r = nullptr;
    PySendResult status = exc != nullptr ? ThrowIntoDelegate(exc, &r) : PyIter_Send(delegate_, arg, &r);
    if (status == PYGEN_NEXT) {
      *out = r;  // for asyncio: a future with _asyncio_future_blocking set, or None
      return PYGEN_NEXT;
    }
    // The waiter, the handle and the delegate are taken out before the frame resumes. The frame
    // may await again at once and fill the same fields, and a stale delegate would make the check
    // after the resume believe it had.
    PyAwaiter* waiter = std::exchange(waiter_, nullptr);
    resume = std::exchange(waiting_, {});
    Py_CLEAR(delegate_);
    if (status == PYGEN_RETURN) {
      waiter->value_ = py::reinterpret_steal<py::object>(r);
    } else {
      // A failed delegate does not end the step: the error is thrown inside the frame, which may
      // catch it and go on.
      waiter->error_ = FetchException();
    }
    exc = nullptr;
  }
}

// Turns a frame that has run to its end into a status. The error or the value is taken out before
// Destroy, because the promise holding it lives inside the frame.
PySendResult Driver::Finish(PyObject** out) {
  if (promise_->error) {
    std::exception_ptr error = std::move(promise_->error);
    promise_->error = nullptr;
    Destroy();
    // Set after Destroy, so that Python code run by the frame's destructors cannot disturb it.
    SetPythonError(error);
    return PYGEN_ERROR;
  }
  if (kind_ == Kind::kGenerator) {
    Destroy();
    PyErr_SetNone(PyExc_StopAsyncIteration);
    return PYGEN_ERROR;
  }
  PyObject* value = take_(promise_);
  Destroy();
  if (value == nullptr) return PYGEN_ERROR;
  *out = value;
  return PYGEN_RETURN;
}

// Returns 0 when closed and -1 with an error set. A frame waiting on a delegate has the delegate
// closed first, then is resumed with an exception at its co_await so that it unwinds through its
// own handlers.
int Driver::Close() {
  if (running_) {
    PyErr_SetString(PyExc_ValueError, "coroutine already executing");
    return -1;
  }
  // Closing a finished object does nothing, so close() may be repeated.
  if (!frame_) return 0;
  if (delegate_ == nullptr) {  // not started, or a generator between items: unwind by RAII
    Destroy();
    return 0;
  }
  py::object pending;
  PyObject* close = nullptr;
  // An error from looking up or calling the delegate's close() is thrown into the frame in place
  // of GeneratorExit. A delegate without close() is simply dropped.
  if (LookupAttr(delegate_, g_str_close, &close) < 0) {
    pending = FetchException();
  } else if (close != nullptr) {
    PyObject* r = PyObject_CallNoArgs(close);
    Py_DECREF(close);
    if (r == nullptr) pending = FetchException();
    Py_XDECREF(r);
  }
  Py_CLEAR(delegate_);
  if (!pending) {
    pending = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(PyExc_GeneratorExit));
    if (!pending) return -1;
  }
  PyAwaiter* waiter = std::exchange(waiter_, nullptr);
  std::coroutine_handle<> resume = std::exchange(waiting_, {});
  waiter->error_ = std::move(pending);
  PyObject* out = nullptr;
  PySendResult status = Run(resume, Py_None, nullptr, &out);
  // The frame caught the exception and awaited something that yielded. The yielded object is
  // released and the frame destroyed, before the error is set.
  if (status == PYGEN_NEXT) {
    Py_DECREF(out);
    Destroy();
    PyErr_SetString(PyExc_RuntimeError, "coroutine ignored GeneratorExit");
    return -1;
  }
  if (status == PYGEN_RETURN) {
    Py_XDECREF(out);
    return 0;
  }
  // GeneratorExit passing through the frame is the expected end, and StopAsyncIteration is what
  // Finish sets for a generator that ran to its end. Both count as closed; other errors go to the
  // caller.
  if (PyErr_ExceptionMatches(PyExc_GeneratorExit) || PyErr_ExceptionMatches(PyExc_StopIteration) ||
      PyErr_ExceptionMatches(PyExc_StopAsyncIteration)) {
    PyErr_Clear();
    return 0;
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// PyAwaiter

bool PyAwaiter::Begin(Driver* driver, std::coroutine_handle<> h) {
  // Takes the awaitable's first step before the frame is committed to waiting. True means it
  // yielded and the driver now holds it; false means value_ or error_ is already filled and
  // await_resume can run at once. An object that cannot be awaited throws instead.
  PyObject* obj = awaitable_.ptr();
  PyObject* iter = nullptr;
  if (PyCoro_CheckExact(obj)) {
    // A native coroutine can be stepped directly by PyIter_Send, which saves making its __await__
    // wrapper.
    iter = Py_NewRef(obj);
  } else {
    PyAsyncMethods* am = Py_TYPE(obj)->tp_as_async;
    if (am == nullptr || am->am_await == nullptr) {
      PyErr_Format(PyExc_TypeError, "object %.100s can't be used in 'await' expression", Py_TYPE(obj)->tp_name);
      throw py::error_already_set();
    }
    iter = am->am_await(obj);
    if (iter == nullptr) throw py::error_already_set();
    if (PyCoro_CheckExact(iter) || !PyIter_Check(iter)) {
      PyErr_Format(PyExc_TypeError, "__await__() returned %s", PyCoro_CheckExact(iter) ? "a coroutine" : "non-iterator");
      Py_DECREF(iter);
      throw py::error_already_set();
    }
  }
  PyObject* r = nullptr;
  const PySendResult status = PyIter_Send(iter, Py_None, &r);
  if (status == PYGEN_NEXT) {
    handle_ = h;
    // The iterator and the yielded object pass to the driver: Run later hands the object up as
    // this step's result and clears the iterator when it finishes.
    driver->BeginAwait(this, iter, h, r);
    return true;
  }
  Py_DECREF(iter);
  if (status == PYGEN_RETURN) {
    value_ = py::reinterpret_steal<py::object>(r);
  } else {
    error_ = FetchException();
  }
  return false;
}

// Moves the outcome out, so it can be read only once and the awaiter keeps no reference to the
// result or the exception.
py::object PyAwaiter::await_resume() {
  if (error_) {
    py::object e = std::move(error_);
    ThrowException(e);
  }
  return std::move(value_);
}

py::object internal::YieldAwaiter::await_resume() const {
  // The slot is emptied before throwing; otherwise the next co_yield would raise the same
  // exception again.
  if (promise->thrown) {
    py::object exc = std::move(promise->thrown);
    ThrowException(exc);
  }
  py::object sent = std::move(promise->sent);
  return sent ? sent : py::none();
}

// Applies the same type test as Begin without calling __await__, so a true answer does not promise
// that Begin will accept what __await__ returns.
bool IsAwaitable(py::handle obj) {
  if (PyCoro_CheckExact(obj.ptr())) return true;
  PyAsyncMethods* am = Py_TYPE(obj.ptr())->tp_as_async;
  return am != nullptr && am->am_await != nullptr;
}

// ---------------------------------------------------------------------------------------------
// The coroutine type.

namespace {

using internal::CoroutineObject;

PyTypeObject* g_coroutine_type = nullptr;

// Coroutine objects are made and dropped at the rate of awaits, so a few dropped ones are kept for
// reuse (untracked, their driver gone) rather than returned to the allocator. Only touched with the
// GIL held; every kept object belongs to one of the driver types, which all share its layout.
constexpr int kSpareObjects = 64;
CoroutineObject* g_spare_objects[kSpareObjects];
int g_spare_count = 0;

// Both ways return an untracked object with one reference and its other fields not yet set, so
// NewDriverObject must fill them before the collector sees it.
CoroutineObject* AllocDriverObject(PyTypeObject* type) {
  if (g_spare_count > 0) {
    CoroutineObject* self = g_spare_objects[--g_spare_count];
    PyObject_Init(reinterpret_cast<PyObject*>(self), type);  // takes a new reference to the type
    return self;
  }
  return PyObject_GC_New(CoroutineObject, type);
}

}  // namespace

namespace internal {

// Takes over the frame and the reference to `roots`, on failure too. `name` is stored as a bare
// pointer and must outlive the object.
PyObject* NewDriverObject(PyTypeObject* type, std::coroutine_handle<> frame, internal::PromiseBase* promise,
                          internal::TakeFn take, Driver::Kind kind, const char* name, PyObject* roots) {
  auto* self = AllocDriverObject(type);
  if (self == nullptr) {
    frame.destroy();
    Py_XDECREF(roots);
    throw py::error_already_set();
  }
  // The Driver is built inside the object's own storage, sparing an allocation; CoroutineDealloc
  // therefore calls its destructor by hand.
  self->driver = new (self->storage) Driver(frame, promise, take, kind);
  self->name = name;
  self->roots = roots;
  self->weakrefs = nullptr;
  // Tracked last, because a collection may call CoroutineTraverse from here on and it reads these
  // fields.
  PyObject_GC_Track(self);
  return reinterpret_cast<PyObject*>(self);
}

int CoroutineTraverse(PyObject* op, visitproc visit, void* arg) {
  auto* self = reinterpret_cast<CoroutineObject*>(op);
  // Instances of a heap type own a reference to it, which the collector has to see to free a cycle
  // through the type.
  Py_VISIT(Py_TYPE(op));
  Py_VISIT(self->roots);
  if (self->driver != nullptr) return self->driver->Traverse(visit, arg);
  return 0;
}

int CoroutineClear(PyObject* op) {
  auto* self = reinterpret_cast<CoroutineObject*>(op);
  // A frame that is executing must not be destroyed under its own feet.
  if (self->driver != nullptr && !self->driver->running()) {
    self->driver->Destroy();  // the frame goes first: it borrows the roots
  }
  Py_CLEAR(self->roots);
  return 0;
}

void CoroutineDealloc(PyObject* op) {
  auto* self = reinterpret_cast<CoroutineObject*>(op);
  // Read first, since the reference to the type is dropped only after the object has been freed or
  // kept.
  PyTypeObject* type = Py_TYPE(op);
  // Untracked before any teardown: the code run below may start a collection, which must not
  // traverse a half-destroyed object.
  PyObject_GC_UnTrack(op);
  if (self->weakrefs != nullptr) PyObject_ClearWeakRefs(op);
  // Destroying an unfinished frame may run Python code (destructors of its objects); keep any
  // pending error across it.
  if (!self->driver->finished()) {
    PyObject *et, *ev, *etb;
    PyErr_Fetch(&et, &ev, &etb);
    self->driver->~Driver();
    PyErr_Restore(et, ev, etb);
  } else {
    self->driver->~Driver();
  }
  self->driver = nullptr;
  // The roots go after the driver, whose frame borrows them.
  Py_CLEAR(self->roots);
  if (g_spare_count < kSpareObjects) {
    g_spare_objects[g_spare_count++] = self;
  } else {
    PyObject_GC_Del(op);
  }
  Py_DECREF(type);
}

// Converts a step's outcome to the result of send()/throw()/__next__: the yielded object, or
// StopIteration(value) raised explicitly (a tuple value must not be unpacked).
PyObject* StepResult(PySendResult status, PyObject* out) {
  if (status == PYGEN_NEXT) return out;
  if (status == PYGEN_RETURN) {
    if (out == Py_None) {
      Py_DECREF(out);
      PyErr_SetNone(PyExc_StopIteration);
      return nullptr;
    }
    // For the value (1, 2) this builds StopIteration((1, 2)), whose `value` is the whole tuple.
    // Passing the tuple straight to PyErr_SetObject would make StopIteration(1, 2), whose `value`
    // is 1.
    PyObject* stop = PyObject_CallOneArg(PyExc_StopIteration, out);
    Py_DECREF(out);
    if (stop != nullptr) {
      PyErr_SetObject(PyExc_StopIteration, stop);
      Py_DECREF(stop);
    }
  }
  return nullptr;
}

// throw(exc) or the old throw(type, value, traceback) form.
PyObject* BuildThrown(PyObject* args) {
  // Returns a new reference to an exception instance, or null with an error set.
  PyObject *typ, *val = nullptr, *tb = nullptr;
  if (!PyArg_UnpackTuple(args, "throw", 1, 3, &typ, &val, &tb)) return nullptr;
  if (PyExceptionInstance_Check(typ)) {
    if (val != nullptr && val != Py_None) {
      PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
      return nullptr;
    }
    return Py_NewRef(typ);
  }
  if (PyExceptionClass_Check(typ)) {
    // throw(ValueError) makes ValueError(), and throw(ValueError, "x") makes ValueError("x"). A
    // value that is already an exception instance is used as it is.
    PyObject* exc = (val == nullptr || val == Py_None) ? PyObject_CallNoArgs(typ)
                    : PyExceptionInstance_Check(val)  ? Py_NewRef(val)
                                                      : PyObject_CallOneArg(typ, val);
    if (exc != nullptr && tb != nullptr && tb != Py_None) PyException_SetTraceback(exc, tb);
    return exc;
  }
  PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
               Py_TYPE(typ)->tp_name);
  return nullptr;
}

// The object is its own iterator, since its type has both __next__ and am_send.
PyObject* CoroutineAwait(PyObject* op) { return Py_NewRef(op); }

PyObject* CoroutineGetAwait(PyObject* op, void*) {
  PyObject* d = DriverOf(op)->delegate();
  return Py_NewRef(d != nullptr ? d : Py_None);
}

PyObject* CoroutineGetRunning(PyObject* op, void*) { return PyBool_FromLong(DriverOf(op)->running()); }

PyObject* CoroutineGetName(PyObject* op, void*) {
  const char* name = reinterpret_cast<CoroutineObject*>(op)->name;
  return PyUnicode_FromString(name != nullptr ? name : "coroutine");
}

PyObject* CoroutineRepr(PyObject* op) {
  const char* name = reinterpret_cast<CoroutineObject*>(op)->name;
  return PyUnicode_FromFormat("<%s %s at %p>", Py_TYPE(op)->tp_name, name != nullptr ? name : "?", op);
}

PyMemberDef kCoroutineMembers[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(CoroutineObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Python code may not instantiate the type: only NewDriverObject fills in the driver, which the
// methods use without checking for null.
PyTypeObject* MakeType(const char* name, std::size_t basic_size, PyType_Slot* slots) {
  PyType_Spec spec{name, static_cast<int>(basic_size), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  PyObject* type = PyType_FromSpec(&spec);
  if (type == nullptr) throw py::error_already_set();
  MarkType(reinterpret_cast<PyTypeObject*>(type));  // a coroutine dropped unawaited drops its frame's references
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace internal

namespace {

using internal::BuildThrown;
using internal::CoroutineGetAwait;
using internal::CoroutineGetName;
using internal::CoroutineGetRunning;
using internal::DriverOf;
using internal::StepResult;

// The fast path of `await`: a result is handed back directly, with no StopIteration raised and
// caught.
PySendResult CoroutineAmSend(PyObject* op, PyObject* arg, PyObject** out) {
  return DriverOf(op)->Step(arg, nullptr, out);
}

PyObject* CoroutineIterNext(PyObject* op) {
  PyObject* out = nullptr;
  PySendResult status = DriverOf(op)->Step(Py_None, nullptr, &out);
  return StepResult(status, out);
}

PyObject* CoroutineSend(PyObject* op, PyObject* arg) {
  PyObject* out = nullptr;
  PySendResult status = DriverOf(op)->Step(arg, nullptr, &out);
  return StepResult(status, out);
}

PyObject* CoroutineThrow(PyObject* op, PyObject* args) {
  PyObject* exc = BuildThrown(args);
  if (exc == nullptr) return nullptr;
  PyObject* out = nullptr;
  PySendResult status = DriverOf(op)->Step(Py_None, exc, &out);
  // Released only after the step, as Step works on a borrowed reference.
  Py_DECREF(exc);
  return StepResult(status, out);
}

PyObject* CoroutineClose(PyObject* op, PyObject*) {
  if (DriverOf(op)->Close() < 0) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef kCoroutineMethods[] = {
    {"send", CoroutineSend, METH_O, "send(value) -> next yielded value or raise StopIteration."},
    {"throw", CoroutineThrow, METH_VARARGS, "throw(exc) -> raise exception in coroutine."},
    {"close", CoroutineClose, METH_NOARGS, "close() -> raise GeneratorExit inside coroutine."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kCoroutineGetSet[] = {
    {"cr_await", CoroutineGetAwait, nullptr, "object being awaited on, or None", nullptr},
    {"cr_running", CoroutineGetRunning, nullptr, nullptr, nullptr},
    {"__name__", CoroutineGetName, nullptr, nullptr, nullptr},
    {"__qualname__", CoroutineGetName, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

py::object internal::MakeCoroutine(std::coroutine_handle<> frame, PromiseBase* promise, TakeFn take,
                                   const char* name, py::tuple roots) {
  // No tuple and an empty tuple are both stored as null, so the object holds nothing it has no use
  // for.
  PyObject* r = roots && PyTuple_GET_SIZE(roots.ptr()) > 0 ? roots.release().ptr() : nullptr;
  return py::reinterpret_steal<py::object>(
      NewDriverObject(g_coroutine_type, frame, promise, take, Driver::Kind::kCoroutine, name, r));
}

// Has to run before the first MakeCoroutine, which uses g_coroutine_type as it stands.
void internal::InitCoroutineType() {
  g_str_throw = PyUnicode_InternFromString("throw");
  g_str_close = PyUnicode_InternFromString("close");

  static PyType_Slot coroutine_slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(CoroutineDealloc)},
      {Py_tp_traverse, reinterpret_cast<void*>(CoroutineTraverse)},
      {Py_tp_clear, reinterpret_cast<void*>(CoroutineClear)},
      {Py_tp_iternext, reinterpret_cast<void*>(CoroutineIterNext)},
      {Py_tp_methods, kCoroutineMethods},
      {Py_tp_getset, kCoroutineGetSet},
      {Py_tp_members, kCoroutineMembers},
      {Py_tp_repr, reinterpret_cast<void*>(CoroutineRepr)},
      {Py_am_await, reinterpret_cast<void*>(CoroutineAwait)},
      {Py_am_send, reinterpret_cast<void*>(CoroutineAmSend)},
      {0, nullptr},
  };
  g_coroutine_type = MakeType("quarlo.coroutine", sizeof(CoroutineObject), coroutine_slots);

  // The ABCs' defining module, loaded with the interpreter (collections.abc re-exports its classes, and
  // importing it loads the collections package).
  py::handle abc = ImportModule("_collections_abc");
  // Registration makes isinstance(obj, collections.abc.Coroutine) true, which asyncio relies on to
  // accept an object that is not a native coroutine.
  abc.attr("Coroutine").attr("register")(py::handle(reinterpret_cast<PyObject*>(g_coroutine_type)));
}

}  // namespace qo::py
