#include "bridge/async.hpp"
#include "bridge/await_method.hpp"

#include <unordered_map>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <structmember.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "bridge/async_close.hpp"
#include "bridge/convert.hpp"
#include "bridge/imports.hpp"
#include "bridge/shim.hpp"
#include "bridge/values.hpp"
#include "lib/base/per_process.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::py {

// ---------------------------------------------------------------------------------------------
// Frame pool: per-thread free lists by size class. Frames are only created on the loop thread, but
// a frame freed on another thread simply lands in that thread's lists.

namespace {

constexpr std::size_t kGranule = 64;
// Frames up to about 4 KiB are pooled: a run loop with many locals across its awaits (the workflow
// engine's) is one frame per call, made at the rate of the calls.
constexpr std::size_t kClasses = 64;
// Each class keeps at most 64 frames and at most 64 KiB of them, so the large classes hold no
// more memory than the 1 KiB class.
constexpr int kMaxPerClass = 64;
constexpr std::size_t kMaxBytesPerClass = 64 * 1024;

constexpr int MaxKept(std::size_t cls) {
  const std::size_t by_bytes = kMaxBytesPerClass / ((cls == 0 ? 1 : cls) * kGranule);
  return by_bytes < static_cast<std::size_t>(kMaxPerClass) ? static_cast<int>(by_bytes) : kMaxPerClass;
}

struct FreeNode {
  FreeNode* next;
};

struct FramePool {
  FreeNode* heads[kClasses] = {};
  int counts[kClasses] = {};
  ~FramePool() {
    for (auto& head : heads) {
      while (head != nullptr) {
        FreeNode* n = head;
        head = n->next;
        std::free(n);
      }
    }
  }
};

thread_local FramePool t_pool __attribute__((tls_model("initial-exec")));

}  // namespace

void* internal::PromiseBase::operator new(std::size_t size) {
  std::size_t cls = (size + kGranule - 1) / kGranule;
  if (cls < kClasses) {
    FreeNode*& head = t_pool.heads[cls];
    if (head != nullptr) {
      FreeNode* n = head;
      head = n->next;
      --t_pool.counts[cls];
      return n;
    }
    void* p = std::malloc(cls * kGranule);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  void* p = std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void internal::PromiseBase::operator delete(void* p, std::size_t size) noexcept {
  std::size_t cls = (size + kGranule - 1) / kGranule;
  if (cls < kClasses && t_pool.counts[cls] < MaxKept(cls)) {
    auto* n = static_cast<FreeNode*>(p);
    n->next = t_pool.heads[cls];
    t_pool.heads[cls] = n;
    ++t_pool.counts[cls];
    return;
  }
  std::free(p);
}

// ---------------------------------------------------------------------------------------------
// Driver: steps one coroutine frame with the protocol of a native coroutine, delegating to the
// Python awaitable the frame waits on exactly as `yield from` does.

class Driver {
 public:
  enum class Kind { kCoroutine, kGenerator };

  Driver(std::coroutine_handle<> frame, internal::PromiseBase* promise, internal::TakeFn take, Kind kind)
      : frame_(frame), promise_(promise), take_(take), kind_(kind) {
    promise_->driver = this;
  }
  Driver(const Driver&) = delete;
  ~Driver() { Destroy(); }

  // One step: send `arg`, or throw `exc` when not null. Returns PYGEN_NEXT with a yielded object,
  // PYGEN_RETURN with the result (a coroutine's value, or a generator's next item), or PYGEN_ERROR
  // with a Python error set (StopAsyncIteration when a generator ends).
  PySendResult Step(PyObject* arg, PyObject* exc, PyObject** out);

  // close(): closes the awaited delegate, then raises GeneratorExit into the frame. 0, or -1 with
  // an error set.
  int Close();

  // Called by PyAwaiter::Begin from inside the frame, once the awaitable's first step yielded
  // `yielded` (owned), which this step hands to the caller as soon as the frame has suspended.
  void BeginAwait(PyAwaiter* waiter, PyObject* iter, std::coroutine_handle<> h, PyObject* yielded) {
    waiter_ = waiter;
    delegate_ = iter;
    waiting_ = h;
    yielded_ = yielded;
  }

  void Destroy() noexcept {
    waiter_ = nullptr;
    waiting_ = {};
    Py_CLEAR(delegate_);
    Py_CLEAR(yielded_);
    if (frame_) {
      std::coroutine_handle<> f = std::exchange(frame_, {});
      f.destroy();
    }
  }

  bool finished() const { return !frame_; }
  bool running() const { return running_; }
  bool started() const { return started_; }
  PyObject* delegate() const { return delegate_; }
  int Traverse(visitproc visit, void* arg) {
    Py_VISIT(delegate_);
    return 0;
  }

 private:
  PySendResult Run(std::coroutine_handle<> resume, PyObject* arg, PyObject* exc, PyObject** out);
  PySendResult Finish(PyObject** out);
  PySendResult ThrowIntoDelegate(PyObject* exc, PyObject** result);

  std::coroutine_handle<> frame_;
  internal::PromiseBase* promise_;
  internal::TakeFn take_;
  Kind kind_;
  PyObject* delegate_ = nullptr;  // iterator of the awaited Python awaitable (owned)
  PyObject* yielded_ = nullptr;   // what its first step yielded, until Run hands it up (owned)
  PyAwaiter* waiter_ = nullptr;
  std::coroutine_handle<> waiting_;
  bool started_ = false;
  bool running_ = false;
};

namespace {

// `obj.name` when it exists: 1 with *result set, 0 when missing, -1 with an error set.
int LookupAttr(PyObject* obj, PyObject* name, PyObject** result) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyObject_GetOptionalAttr(obj, name, result);
#else
  return _PyObject_LookupAttr(obj, name, result);
#endif
}

PyObject* g_str_throw = nullptr;
PyObject* g_str_close = nullptr;

struct RunningFlag {
  bool& flag;
  explicit RunningFlag(bool& f) : flag(f) { flag = true; }
  ~RunningFlag() { flag = false; }
};

}  // namespace

PySendResult Driver::Step(PyObject* arg, PyObject* exc, PyObject** out) {
  *out = nullptr;
  if (running_) {
    PyErr_SetString(PyExc_ValueError, kind_ == Kind::kCoroutine ? "coroutine already executing"
                                                                 : "asynchronous generator already running");
    return PYGEN_ERROR;
  }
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
      RestoreException(exc);
      return PYGEN_ERROR;
    }
    if (!started_ && arg != Py_None) {
      PyErr_SetString(PyExc_TypeError, kind_ == Kind::kCoroutine
                                           ? "can't send non-None value to a just-started coroutine"
                                           : "can't send non-None value to a just-started async generator");
      return PYGEN_ERROR;
    }
    started_ = true;
    return Run(frame_, Py_None, nullptr, out);
  }
  return Run({}, arg, exc, out);
}

PySendResult Driver::ThrowIntoDelegate(PyObject* exc, PyObject** result) {
  PyObject* method = nullptr;
  if (LookupAttr(delegate_, g_str_throw, &method) < 0) return PYGEN_ERROR;
  if (method == nullptr) {
    // An iterator without throw(): the exception is raised at the suspension point.
    RestoreException(exc);
    return PYGEN_ERROR;
  }
  PyObject* r = PyObject_CallOneArg(method, exc);
  Py_DECREF(method);
  if (r != nullptr) {
    *result = r;
    return PYGEN_NEXT;
  }
  if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
    py::object stop = FetchException();
    *result = PyObject_GetAttrString(stop.ptr(), "value");
    return *result != nullptr ? PYGEN_RETURN : PYGEN_ERROR;
  }
  return PYGEN_ERROR;
}

PySendResult Driver::Run(std::coroutine_handle<> resume, PyObject* arg, PyObject* exc, PyObject** out) {
  RunningFlag running(running_);
  for (;;) {
    if (resume) {
      resume.resume();  // C++ runs until it awaits a Python awaitable, yields or ends
      resume = {};
      if (delegate_ == nullptr) {
        if (frame_.done()) return Finish(out);
        if (promise_->yielded) {
          promise_->yielded = false;
          *out = take_(promise_);
          return *out != nullptr ? PYGEN_RETURN : PYGEN_ERROR;
        }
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
    PyAwaiter* waiter = std::exchange(waiter_, nullptr);
    resume = std::exchange(waiting_, {});
    Py_CLEAR(delegate_);
    if (status == PYGEN_RETURN) {
      waiter->value_ = py::reinterpret_steal<py::object>(r);
    } else {
      waiter->error_ = FetchException();
    }
    exc = nullptr;
  }
}

PySendResult Driver::Finish(PyObject** out) {
  if (promise_->error) {
    std::exception_ptr error = std::move(promise_->error);
    promise_->error = nullptr;
    Destroy();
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

int Driver::Close() {
  if (running_) {
    PyErr_SetString(PyExc_ValueError, "coroutine already executing");
    return -1;
  }
  if (!frame_) return 0;
  if (delegate_ == nullptr) {  // not started, or a generator between items: unwind by RAII
    Destroy();
    return 0;
  }
  py::object pending;
  PyObject* close = nullptr;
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
  PyObject* obj = awaitable_.ptr();
  PyObject* iter = nullptr;
  if (PyCoro_CheckExact(obj)) {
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

py::object PyAwaiter::await_resume() {
  if (error_) {
    py::object e = std::move(error_);
    ThrowException(e);
  }
  return std::move(value_);
}

py::object internal::YieldAwaiter::await_resume() const {
  if (promise->thrown) {
    py::object exc = std::move(promise->thrown);
    ThrowException(exc);
  }
  py::object sent = std::move(promise->sent);
  return sent ? sent : py::none();
}

bool IsAwaitable(py::handle obj) {
  if (PyCoro_CheckExact(obj.ptr())) return true;
  PyAsyncMethods* am = Py_TYPE(obj.ptr())->tp_as_async;
  return am != nullptr && am->am_await != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Python types: the coroutine object, the async generator and its __anext__ awaitable.

namespace {

struct CoroutineObject {
  PyObject_HEAD
  Driver* driver;  // points into storage while the frame's driver lives
  alignas(Driver) unsigned char storage[sizeof(Driver)];
  const char* name;
  PyObject* roots;  // tuple or null
  PyObject* weakrefs;
};

PyTypeObject* g_coroutine_type = nullptr;
PyTypeObject* g_asyncgen_type = nullptr;
PyTypeObject* g_anext_type = nullptr;

// Coroutine objects are made and dropped at the rate of awaits, so a few dropped ones are kept for
// reuse (untracked, their driver gone) rather than returned to the allocator. Only touched with the
// GIL held; every kept object belongs to one of the driver types, which all share its layout.
constexpr int kSpareObjects = 64;
CoroutineObject* g_spare_objects[kSpareObjects];
int g_spare_count = 0;

CoroutineObject* AllocDriverObject(PyTypeObject* type) {
  if (g_spare_count > 0) {
    CoroutineObject* self = g_spare_objects[--g_spare_count];
    PyObject_Init(reinterpret_cast<PyObject*>(self), type);  // takes a new reference to the type
    return self;
  }
  return PyObject_GC_New(CoroutineObject, type);
}

PyObject* NewDriverObject(PyTypeObject* type, std::coroutine_handle<> frame, internal::PromiseBase* promise,
                          internal::TakeFn take, Driver::Kind kind, const char* name, PyObject* roots) {
  auto* self = AllocDriverObject(type);
  if (self == nullptr) {
    frame.destroy();
    Py_XDECREF(roots);
    throw py::error_already_set();
  }
  self->driver = new (self->storage) Driver(frame, promise, take, kind);
  self->name = name;
  self->roots = roots;
  self->weakrefs = nullptr;
  PyObject_GC_Track(self);
  return reinterpret_cast<PyObject*>(self);
}

int CoroutineTraverse(PyObject* op, visitproc visit, void* arg) {
  auto* self = reinterpret_cast<CoroutineObject*>(op);
  Py_VISIT(Py_TYPE(op));
  Py_VISIT(self->roots);
  if (self->driver != nullptr) return self->driver->Traverse(visit, arg);
  return 0;
}

int CoroutineClear(PyObject* op) {
  auto* self = reinterpret_cast<CoroutineObject*>(op);
  if (self->driver != nullptr && !self->driver->running()) {
    self->driver->Destroy();  // the frame goes first: it borrows the roots
  }
  Py_CLEAR(self->roots);
  return 0;
}

void CoroutineDealloc(PyObject* op) {
  auto* self = reinterpret_cast<CoroutineObject*>(op);
  PyTypeObject* type = Py_TYPE(op);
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
  Py_CLEAR(self->roots);
  if (g_spare_count < kSpareObjects) {
    g_spare_objects[g_spare_count++] = self;
  } else {
    PyObject_GC_Del(op);
  }
  Py_DECREF(type);
}

Driver* DriverOf(PyObject* op) { return reinterpret_cast<CoroutineObject*>(op)->driver; }

PySendResult CoroutineAmSend(PyObject* op, PyObject* arg, PyObject** out) {
  return DriverOf(op)->Step(arg, nullptr, out);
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
    PyObject* stop = PyObject_CallOneArg(PyExc_StopIteration, out);
    Py_DECREF(out);
    if (stop != nullptr) {
      PyErr_SetObject(PyExc_StopIteration, stop);
      Py_DECREF(stop);
    }
  }
  return nullptr;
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

// throw(exc) or the old throw(type, value, traceback) form.
PyObject* BuildThrown(PyObject* args) {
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

PyObject* CoroutineThrow(PyObject* op, PyObject* args) {
  PyObject* exc = BuildThrown(args);
  if (exc == nullptr) return nullptr;
  PyObject* out = nullptr;
  PySendResult status = DriverOf(op)->Step(Py_None, exc, &out);
  Py_DECREF(exc);
  return StepResult(status, out);
}

PyObject* CoroutineClose(PyObject* op, PyObject*) {
  if (DriverOf(op)->Close() < 0) return nullptr;
  Py_RETURN_NONE;
}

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

PyMemberDef kCoroutineMembers[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(CoroutineObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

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
  PyObject* exc = BuildThrown(args);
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
    {"ag_await", CoroutineGetAwait, nullptr, "object being awaited on, or None", nullptr},
    {"ag_running", CoroutineGetRunning, nullptr, nullptr, nullptr},
    {"__name__", CoroutineGetName, nullptr, nullptr, nullptr},
    {"__qualname__", CoroutineGetName, nullptr, nullptr, nullptr},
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
  if (a->mode == AnextMode::kClose) return CloseStep(a, DriverOf(a->gen), arg, exc, out);
  if (a->state == 2) {
    PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited __anext__()/asend()");
    return PYGEN_ERROR;
  }
  Driver* d = DriverOf(a->gen);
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
  return StepResult(status, out);
}

PyObject* AnextSend(PyObject* op, PyObject* arg) {
  PyObject* out = nullptr;
  PySendResult status = AnextStep(op, arg, nullptr, &out);
  return StepResult(status, out);
}

PyObject* AnextThrow(PyObject* op, PyObject* args) {
  PyObject* exc = BuildThrown(args);
  if (exc == nullptr) return nullptr;
  PyObject* out = nullptr;
  PySendResult status = AnextStep(op, Py_None, exc, &out);
  Py_DECREF(exc);
  return StepResult(status, out);
}

PyObject* AnextClose(PyObject* op, PyObject*) {
  auto* a = reinterpret_cast<AnextObject*>(op);
  if (a->state == 1) {
    a->state = 2;
    if (DriverOf(a->gen)->Close() < 0) return nullptr;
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

PyTypeObject* MakeType(const char* name, std::size_t basic_size, PyType_Slot* slots) {
  PyType_Spec spec{name, static_cast<int>(basic_size), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  PyObject* type = PyType_FromSpec(&spec);
  if (type == nullptr) throw py::error_already_set();
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

py::object internal::MakeCoroutine(std::coroutine_handle<> frame, PromiseBase* promise, TakeFn take,
                                   const char* name, py::tuple roots) {
  PyObject* r = roots && PyTuple_GET_SIZE(roots.ptr()) > 0 ? roots.release().ptr() : nullptr;
  return py::reinterpret_steal<py::object>(
      NewDriverObject(g_coroutine_type, frame, promise, take, Driver::Kind::kCoroutine, name, r));
}

py::object internal::MakeAsyncGenerator(std::coroutine_handle<> frame, PromiseBase* promise, TakeFn take_item,
                                        const char* name, py::tuple roots) {
  PyObject* r = roots && PyTuple_GET_SIZE(roots.ptr()) > 0 ? roots.release().ptr() : nullptr;
  return py::reinterpret_steal<py::object>(
      NewDriverObject(g_asyncgen_type, frame, promise, take_item, Driver::Kind::kGenerator, name, r));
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
    failure = std::current_exception();
    ordinary = IsOrdinary(e);
  } catch (...) {
    failure = std::current_exception();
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
    SetPythonError(std::current_exception());
    return nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Worker pool for ToThread.

bool IsFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing();
#else
  return _Py_IsFinalizing();
#endif
}

namespace {

// The one path from other threads back to the loop: finished worker jobs and HTTP exchanges post
// their completion here, and whoever drains the queue takes the GIL once per batch and schedules each
// future's resolution with call_soon_threadsafe. A worker of the pool that finishes a job drains the
// queue itself when nobody else is draining it (one thread wake-up fewer per job than a hand-off to
// the completion thread, which matters for point reads and writes of a few tens of microseconds);
// other posters (the HTTP client's I/O thread, which must never wait for the GIL) wake the
// completion thread. At most one thread drains at a time, so at most one worker waits for the GIL.
class Completer {
 public:
  // Lives as long as the process (its thread is detached); a child made by fork() gets its own.
  static Completer& Get() { return qo::PerProcess<Completer>(); }

  void Post(LoopCompletion c) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(c);
    }
    cv_.notify_one();
  }

  // Posts from a worker of the pool, which drains the queue itself unless another thread is at it.
  void PostAndDrain(LoopCompletion c) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(c);
      if (draining_) return;  // the drainer takes it with its next batch
      draining_ = true;
    }
    Drain();
  }

  static PyObject* g_resolve;

 private:
  friend Completer& qo::PerProcess<Completer>();
  Completer() {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty() && !draining_; });
        draining_ = true;
      }
      Drain();
    }
  }

  // REQUIRES: draining_ set by this thread. Resolves batches until the queue is empty, then clears
  // draining_ (under the lock, so that a post after that point finds nobody draining).
  void Drain() {
    std::vector<LoopCompletion> batch;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (queue_.empty()) {
          draining_ = false;
          return;
        }
        batch.assign(queue_.begin(), queue_.end());
        queue_.clear();
      }
      Resolve(batch);
      batch.clear();
    }
  }

  static void Resolve(std::vector<LoopCompletion>& batch) {
    if (!Py_IsInitialized() || IsFinalizing()) return;  // the references leak: nobody waits any more, and touching Python now is unsafe
    // A thread state for this batch only: one kept on the thread from use to use would outlive the
    // interpreter's finalization, which frees every other thread's state and leaves a later
    // PyGILState_Ensure on this thread reading freed memory.
    PyGILState_STATE gil = PyGILState_Ensure();
    for (LoopCompletion& c : batch) {
      PyObject* r = PyObject_CallMethod(c.loop, "call_soon_threadsafe", "OO", g_resolve, c.future);
      if (r == nullptr) PyErr_Clear();  // the loop is closed: nobody waits any more
      Py_XDECREF(r);
      Py_DECREF(c.future);
      Py_DECREF(c.loop);
    }
    PyGILState_Release(gil);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<LoopCompletion> queue_;
  bool draining_ = false;  // a thread is resolving batches
};

PyObject* Completer::g_resolve = nullptr;

// Wake channels: the cheap way back to a loop that can watch a file descriptor. Each such loop gets
// one eventfd, watched with loop.add_reader, and a queue of finished completions. A poster (any
// thread, no GIL) appends to the queue and signals the eventfd only when the queue was empty, so one
// loop wake resolves every completion that finished meanwhile, and the poster never waits for the
// GIL: the loop thread resolves the futures itself when it next polls. A loop that cannot watch a
// descriptor (add_reader missing or refused) is marked as having no channel and keeps the
// completion thread's path, as does a completion posted after its loop's channel was closed.
//
// A channel holds no reference to its loop; a weak reference closes it when the loop is freed, and
// a channel whose loop is closed (no longer polled) is closed when the next channel is made, its
// pending completions released. A child made by fork() starts with no channels.
struct LoopChannel {
  int fd = -1;
  std::mutex mu;
  std::vector<LoopCompletion> pending;  // guarded by mu
  bool signalled = false;               // guarded by mu: the eventfd holds an unread signal
  bool closed = false;                  // guarded by mu
  PyObject* watcher = nullptr;          // the weak reference to the loop; GIL
};

PyObject* CompleteFuture(PyObject*, PyObject* fut);

// Loop -> its channel; a loop without one has a channel closed from the start.
using ChannelMap = std::unordered_map<PyObject*, std::shared_ptr<LoopChannel>>;
std::mutex* g_channels_mu = new std::mutex;  // leaked, as every process-wide singleton here
ChannelMap* g_channels = new ChannelMap;
PyObject* g_known_loop = nullptr;  // GIL: the loop of the last PrepareCompletion, known to the map
uint64_t g_known_epoch = 0, g_channel_epoch = 0;  // GIL: g_known_loop is valid while they agree

void ForgetChannelsAfterFork() {
  // The parent's channels belong to its loops and its eventfds: the child leaves them alone.
  g_channels_mu = new std::mutex;
  g_channels = new ChannelMap;
  g_known_loop = nullptr;
}

// REQUIRES: the GIL. Closes the channel and releases the completions it still holds; later posts
// take the completion thread's path.
void CloseChannel(LoopChannel& ch) {
  std::vector<LoopCompletion> left;
  {
    std::lock_guard<std::mutex> lock(ch.mu);
    ch.closed = true;
    left.swap(ch.pending);
    if (ch.fd >= 0) close(ch.fd);
    ch.fd = -1;
  }
  for (LoopCompletion& c : left) DropCompletion(c);
}

// Any thread, no GIL. False when the completion's loop has no open channel.
bool PostToChannel(LoopCompletion c) {
  std::shared_ptr<LoopChannel> ch;
  {
    std::lock_guard<std::mutex> lock(*g_channels_mu);
    auto it = g_channels->find(c.loop);
    if (it == g_channels->end()) return false;
    ch = it->second;
  }
  std::lock_guard<std::mutex> lock(ch->mu);
  if (ch->closed) return false;
  ch->pending.push_back(c);
  if (!ch->signalled) {
    ch->signalled = true;
    const uint64_t one = 1;
    ssize_t n = write(ch->fd, &one, sizeof one);
    (void)n;  // an eventfd counter cannot overflow from single signals
  }
  return true;
}

// The loop's reader: on the loop thread, with the GIL. Resolves every completion queued so far.
PyObject* DrainChannel(PyObject* capsule, PyObject*) {
  auto* ch = static_cast<std::shared_ptr<LoopChannel>*>(PyCapsule_GetPointer(capsule, nullptr))->get();
  std::vector<LoopCompletion> batch;
  {
    std::lock_guard<std::mutex> lock(ch->mu);
    if (ch->fd >= 0) {
      uint64_t count = 0;
      ssize_t n = read(ch->fd, &count, sizeof count);  // clears the signal (EAGAIN when there is none)
      (void)n;
    }
    batch.swap(ch->pending);
    ch->signalled = false;
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    PyObject* r = CompleteFuture(nullptr, batch[i].future);
    if (r == nullptr) PyErr_WriteUnraisable(batch[i].future);
    Py_XDECREF(r);
    DropCompletion(batch[i]);
  }
  Py_RETURN_NONE;
}

// The weak reference's callback: the loop is being freed (nothing can be pending: each completion
// holds its loop). The entry goes, and with it the weak reference (as a WeakValueDictionary's
// entries go from their own callbacks).
PyObject* LoopFreed(PyObject* key, PyObject*) {
  std::shared_ptr<LoopChannel> ch;
  {
    std::lock_guard<std::mutex> lock(*g_channels_mu);
    auto it = g_channels->find(static_cast<PyObject*>(PyLong_AsVoidPtr(key)));
    if (it != g_channels->end()) {
      ch = std::move(it->second);
      g_channels->erase(it);
    }
  }
  ++g_channel_epoch;
  if (ch) {
    CloseChannel(*ch);
    Py_CLEAR(ch->watcher);
  }
  Py_RETURN_NONE;
}

PyMethodDef kDrainDef = {"_drain_completions", DrainChannel, METH_NOARGS, nullptr};
PyMethodDef kLoopFreedDef = {"_loop_freed", LoopFreed, METH_O, nullptr};

void DeleteChannelCapsule(PyObject* capsule) {
  delete static_cast<std::shared_ptr<LoopChannel>*>(PyCapsule_GetPointer(capsule, nullptr));
}

// REQUIRES: the GIL. Closes the channels of closed loops: nothing polls them any more. Every loop in
// the map is alive (its weak reference removes it when it is freed); each is held while it is asked,
// since a loop's own is_closed may run any code.
void SweepClosedLoops() {
  std::vector<std::pair<py::object, std::shared_ptr<LoopChannel>>> open;
  {
    std::lock_guard<std::mutex> lock(*g_channels_mu);
    for (auto& [loop, ch] : *g_channels) {
      if (!ch->closed) open.emplace_back(py::reinterpret_borrow<py::object>(loop), ch);
    }
  }
  for (auto& [loop, ch] : open) {
    PyObject* is_closed = PyObject_CallMethod(loop.ptr(), "is_closed", nullptr);
    int closed = is_closed == nullptr ? -1 : PyObject_IsTrue(is_closed);
    Py_XDECREF(is_closed);
    if (closed < 0) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
      PyErr_Clear();
    }
    if (closed != 1) continue;
    {
      std::lock_guard<std::mutex> lock(*g_channels_mu);
      auto it = g_channels->find(loop.ptr());
      if (it == g_channels->end() || it->second != ch) continue;
      g_channels->erase(it);
    }
    ++g_channel_epoch;
    CloseChannel(*ch);
    Py_CLEAR(ch->watcher);
  }
}

// REQUIRES: the GIL; `loop` not in the map. Gives the loop a channel, or an entry marking it as
// having none (closed from the start). A loop that takes no weak reference gets no entry: its
// completions take the completion thread's path.
void OpenChannel(PyObject* loop) {
  SweepClosedLoops();
  auto ch = std::make_shared<LoopChannel>();
  PyObject* key = PyLong_FromVoidPtr(loop);
  if (key == nullptr) throw py::error_already_set();
  PyObject* on_freed = PyCFunction_New(&kLoopFreedDef, key);
  Py_DECREF(key);
  if (on_freed == nullptr) throw py::error_already_set();
  ch->watcher = PyWeakref_NewRef(loop, on_freed);
  Py_DECREF(on_freed);
  if (ch->watcher == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return;
  }
  bool ok = false;
  ch->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ch->fd >= 0) {
    PyObject* capsule = PyCapsule_New(new std::shared_ptr<LoopChannel>(ch), nullptr, DeleteChannelCapsule);
    PyObject* reader = capsule == nullptr ? nullptr : PyCFunction_New(&kDrainDef, capsule);
    Py_XDECREF(capsule);
    PyObject* fd = reader == nullptr ? nullptr : PyLong_FromLong(ch->fd);
    PyObject* r = fd == nullptr ? nullptr : PyObject_CallMethod(loop, "add_reader", "OO", fd, reader);
    Py_XDECREF(fd);
    Py_XDECREF(reader);
    ok = r != nullptr;
    Py_XDECREF(r);
  }
  if (!ok) {
    // Not a reason to fail the caller: the completion thread serves this loop instead. An
    // interrupt still passes.
    if (PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        Py_CLEAR(ch->watcher);
        CloseChannel(*ch);
        throw py::error_already_set();
      }
      PyErr_Clear();
    }
    CloseChannel(*ch);
  }
  std::lock_guard<std::mutex> lock(*g_channels_mu);
  (*g_channels)[loop] = std::move(ch);
}

// REQUIRES: the GIL. Makes sure the running loop `loop` is known to the map.
void EnsureChannel(PyObject* loop) {
  if (loop == g_known_loop && g_known_epoch == g_channel_epoch) return;
  bool known;
  {
    std::lock_guard<std::mutex> lock(*g_channels_mu);
    known = g_channels->count(loop) != 0;
  }
  if (!known) OpenChannel(loop);
  g_known_loop = loop;
  g_known_epoch = g_channel_epoch;
}

struct PoolJob {
  std::function<void()> work;
  LoopCompletion done;
};

// The pool wakes the worker that went idle last (a stack of idle workers, each with its own
// condition variable): a stream of short jobs (point reads and writes) keeps landing on one warm
// thread, rather than rotating over every worker with each wake-up (cold caches, and a file system
// that sees syncs from many threads and waits to batch them).
class WorkerPool {
 public:
  void Submit(PoolJob job) {
    Idle* wake = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (threads_.empty()) Start();
      queue_.push_back(std::move(job));
      if (!idle_.empty()) {
        wake = idle_.back();
        idle_.pop_back();
        wake->woken = true;
      }
    }
    if (wake != nullptr) wake->cv.notify_one();
  }

  // Joins the workers. Called at exit with the GIL released.
  void Shutdown() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      threads.swap(threads_);
      for (Idle* w : idle_) {
        w->woken = true;
        w->cv.notify_one();
      }
      idle_.clear();
    }
    for (auto& t : threads) t.join();
  }

 private:
  struct Idle {
    std::condition_variable cv;
    bool woken = false;
  };

  void Start() {
    unsigned n = std::thread::hardware_concurrency();
    if (n < 4) n = 4;
    if (n > 32) n = 32;
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
  }

  void Work() {
    Idle self;
    for (;;) {
      PoolJob job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        while (queue_.empty() && !stopping_) {
          self.woken = false;
          idle_.push_back(&self);
          self.cv.wait(lock, [&] { return self.woken; });
        }
        if (queue_.empty()) return;  // stopping
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job.work();  // no GIL, no lock held
      job.work = nullptr;
      if (!PostToChannel(job.done)) Completer::Get().PostAndDrain(job.done);
    }
  }

  std::mutex mu_;
  std::deque<PoolJob> queue_;
  std::vector<Idle*> idle_;  // idle workers, the last to go idle on top
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

WorkerPool* g_pool = nullptr;

// A child made by fork() has none of the parent's workers (nor, perhaps, a free pool lock, if a
// worker held it at the fork): it starts a pool of its own on its first job. The parent's pool is
// left unreleased: its thread handles were never joined, and destroying them ends the process.
void RenewPoolAfterFork() { g_pool = new WorkerPool(); }

// Sets the future's result on the loop thread, unless it is done already (the caller was cancelled).
PyObject* CompleteFuture(PyObject*, PyObject* fut) {
  static PyObject* const kDone = Name("done");
  static PyObject* const kSetResult = Name("set_result");
  PyObject* done = PyObject_CallMethodNoArgs(fut, kDone);
  if (done == nullptr) return nullptr;
  int is_done = PyObject_IsTrue(done);
  Py_DECREF(done);
  if (is_done < 0) return nullptr;
  if (!is_done) {
    PyObject* r = PyObject_CallMethodOneArg(fut, kSetResult, Py_None);
    if (r == nullptr) return nullptr;
    Py_DECREF(r);
  }
  Py_RETURN_NONE;
}

PyMethodDef kCompleteDef = {"_complete_future", CompleteFuture, METH_O, nullptr};

}  // namespace

LoopCompletion PrepareCompletion(py::object* future) {
  py::object loop = internal::RunningLoop();
  EnsureChannel(loop.ptr());
  static PyObject* const kCreateFuture = Name("create_future");
  *future = py::reinterpret_steal<py::object>(PyObject_CallMethodNoArgs(loop.ptr(), kCreateFuture));
  if (!*future) throw py::error_already_set();
  return LoopCompletion{loop.release().ptr(), py::object(*future).release().ptr()};
}

void PostCompletion(LoopCompletion completion) {
  if (!PostToChannel(completion)) Completer::Get().Post(completion);
}

void DropCompletion(LoopCompletion completion) {
  Py_DECREF(completion.future);
  Py_DECREF(completion.loop);
}

py::object internal::RunningLoop() {
  static PyObject* get_running_loop = ImportAttr("asyncio", "get_running_loop").ptr();
  PyObject* loop = PyObject_CallNoArgs(get_running_loop);
  if (loop == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(loop);
}

const std::atomic<bool>*& internal::CurrentJobFlag() {
  static thread_local const std::atomic<bool>* flag = nullptr;
  return flag;
}

void internal::SubmitJob(std::function<void()> job, LoopCompletion done) {
  g_pool->Submit(PoolJob{std::move(job), done});
}

// ---------------------------------------------------------------------------------------------
// asyncio helpers

namespace {

// A Python call made on a worker thread: owned references, released with the GIL held.
class WorkerCall {
 public:
  WorkerCall(py::object fn, py::tuple args) {
    static py::handle copy_context = ImportAttr("contextvars", "copy_context");
    py::object context = copy_context();
    py::tuple call_args(args.size() + 1);
    call_args[0] = std::move(fn);
    for (std::size_t i = 0; i < args.size(); ++i) call_args[i + 1] = args[i];
    run_ = py::object(context.attr("run")).release().ptr();
    args_ = call_args.release().ptr();
  }
  WorkerCall(const WorkerCall&) = delete;
  WorkerCall& operator=(const WorkerCall&) = delete;

  ~WorkerCall() {
    if (run_ == nullptr && args_ == nullptr && result_ == nullptr && error_ == nullptr) return;
    if (!Py_IsInitialized() || IsFinalizing()) return;  // leak: touching Python now is unsafe
    PyGILState_STATE gil = PyGILState_Ensure();
    Py_CLEAR(run_);
    Py_CLEAR(args_);
    Py_CLEAR(result_);
    Py_CLEAR(error_);
    PyGILState_Release(gil);
  }

  // On the worker thread, without the GIL.
  void Run() {
    if (!Py_IsInitialized() || IsFinalizing()) return;
    PyGILState_STATE gil = PyGILState_Ensure();
    result_ = PyObject_Call(run_, args_, nullptr);
    if (result_ == nullptr) error_ = FetchException().release().ptr();
    Py_CLEAR(run_);
    Py_CLEAR(args_);
    PyGILState_Release(gil);
  }

  // On the loop thread, with the GIL.
  py::object Take() {
    if (error_ != nullptr) {
      py::object error = py::reinterpret_steal<py::object>(std::exchange(error_, nullptr));
      ThrowException(error);
    }
    if (result_ == nullptr) RaiseBuiltin(PyExc_RuntimeError, "the worker call did not run");
    return py::reinterpret_steal<py::object>(std::exchange(result_, nullptr));
  }

 private:
  PyObject* run_ = nullptr;
  PyObject* args_ = nullptr;
  PyObject* result_ = nullptr;
  PyObject* error_ = nullptr;
};

// The test clock's sleepers: a deadline on the manual clock and the future that ends the sleep.
struct Sleeper {
  double deadline;
  PyObject* future;  // owned
};
std::vector<Sleeper>* g_sleepers = nullptr;  // leaked; GIL-protected
bool g_auto_advance = false;

// Ends the sleeps due on the manual clock (all of them with `all`), soonest first.
void WakeSleepers(bool all) {
  if (g_sleepers == nullptr) return;
  double now = telemetry::MonotonicSeconds();
  std::vector<Sleeper> due, waiting;
  for (const Sleeper& s : *g_sleepers) (all || s.deadline <= now + 1e-9 ? due : waiting).push_back(s);
  g_sleepers->swap(waiting);
  std::stable_sort(due.begin(), due.end(), [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; });
  for (const Sleeper& s : due) {
    PyObject* r = CompleteFuture(nullptr, s.future);
    if (r == nullptr) PyErr_Clear();  // its loop is closed: nobody waits any more
    Py_XDECREF(r);
    Py_DECREF(s.future);
  }
}

}  // namespace

Task<py::object> CallOnWorker(py::object fn, py::tuple args) {
  auto call = std::make_shared<WorkerCall>(std::move(fn), std::move(args));
  auto job = [call] { call->Run(); };
  co_await ToThread(job);
  co_return call->Take();
}

PyAwaiter Sleep(double seconds) {
  static py::handle sleep = ImportAttr("asyncio", "sleep");
  if (g_sleepers != nullptr && telemetry::ManualClockInstalled() && seconds > 0) {
    if (g_auto_advance) {
      AdvanceTestClock(seconds);
      return PyAwaiter(sleep(0));
    }
    py::object future = internal::RunningLoop().attr("create_future")();
    g_sleepers->push_back(Sleeper{telemetry::MonotonicSeconds() + seconds, py::object(future).release().ptr()});
    return PyAwaiter(std::move(future));
  }
  return PyAwaiter(sleep(seconds));
}

namespace {
void RestartThreadSlice();
}  // namespace

// A slice that began on the other clock means nothing on this one (the manual clock may stand
// ahead of real time or behind it): the thread's slice begins again at the new clock's reading.
void InstallTestClock(bool auto_advance) {
  if (g_sleepers == nullptr) g_sleepers = new std::vector<Sleeper>();
  g_auto_advance = auto_advance;
  telemetry::InstallManualClock();
  RestartThreadSlice();
}

void RemoveTestClock() {
  telemetry::RemoveManualClock();
  WakeSleepers(/*all=*/true);
  g_auto_advance = false;
  RestartThreadSlice();
}

void AdvanceTestClock(double seconds) {
  telemetry::AdvanceManualClock(seconds);
  WakeSleepers(/*all=*/false);
}

std::vector<double> PendingSleeps() {
  std::vector<double> left;
  if (g_sleepers == nullptr) return left;
  double now = telemetry::MonotonicSeconds();
  for (const Sleeper& s : *g_sleepers) {
    py::handle future(s.future);
    if (!future.attr("done")().cast<bool>()) left.push_back(std::max(0.0, s.deadline - now));
  }
  std::sort(left.begin(), left.end());
  return left;
}

namespace {

// The slice clock of the thread's event loop, shared by every LoopSlicer on the thread. `start` is
// when the current slice began; `spent` says the slice ran out and a pass is due: the callback
// posted to `loop` (owned) runs at the start of that pass and begins a new slice.
//
// Sliced loops that must step aside wait in `waiters`, first come first served, each on a future of
// its own loop: resuming every waiter at every pass only for all but the first to step aside again
// would make each pass of a burst hundreds of task steps of pure overhead. The spend that ends a
// slice lets the head of the queue on (its wakeup runs right after the callback that begins the next
// slice) and posts a turn, which runs after the waiters let on: when they left the slice unspent
// (finished, or went on to wait for something else) it lets the next ones on. A turn lets on
// `batch` waiters, a figure that follows how many the last turn could serve.
struct SliceWaiter {
  PyObject* future;  // owned
  PyObject* loop;    // the future's loop (kept alive by it)
};

struct SliceClock {
  double start = 0.0;
  bool spent = false;
  PyObject* loop = nullptr;
  std::deque<SliceWaiter> waiters;
  std::size_t requeue_at = 0;  // where a waiter let on into a spent slice goes back: ahead of the rest
  std::size_t let_on = 0;      // waiters let on that have not resumed yet
  std::size_t batch = 1;
  std::size_t released = 0, served = 0, late = 0;  // the last turn: let on, found work, found it spent
  bool turn_after_spend = false;  // a turn is posted since the slice was spent
};

constexpr std::size_t kMaxSliceBatch = 256;

SliceClock& ThreadSliceClock() {
  thread_local SliceClock clock;
  return clock;
}

void BeginSlice(SliceClock& clock) {
  clock.spent = false;
  clock.start = telemetry::MonotonicSeconds();
  Py_CLEAR(clock.loop);
}

// Completes a waiter's future (its task resumes at its loop's next pass). A future of a closed loop
// cannot be woken: nobody waits on it any more.
void Wake(const SliceWaiter& w) {
  PyObject* r = CompleteFuture(nullptr, w.future);
  if (r == nullptr) PyErr_Clear();
  Py_XDECREF(r);
  Py_DECREF(w.future);
}

// Lets the next batch of waiters of `loop` on, in order. Waiters of another loop (one that stopped
// while they waited) are woken as they come: they re-check the clock when their loop runs again.
void LetOn(SliceClock& clock, PyObject* loop) {
  if (clock.released > 0) {
    clock.batch = clock.late == 0 && clock.served >= clock.released ? std::min(clock.batch * 2, kMaxSliceBatch)
                                                                    : std::max<std::size_t>(1, clock.served);
  }
  clock.released = clock.served = clock.late = 0;
  clock.requeue_at = 0;
  std::size_t n = clock.batch;
  while (n > 0 && !clock.waiters.empty()) {
    SliceWaiter w = clock.waiters.front();
    clock.waiters.pop_front();
    if (w.loop == loop) {
      --n;
      ++clock.let_on;
      ++clock.released;
    }
    Wake(w);
  }
}

// A new slice for whichever loop runs here now, every waiter woken (each re-checks the clock when
// its loop runs): the manual clock came or went, or the loop the slice was spent on stopped before
// beginning the next one.
void RestartThreadSlice() {
  SliceClock& clock = ThreadSliceClock();
  BeginSlice(clock);
  std::deque<SliceWaiter> waiters;
  waiters.swap(clock.waiters);
  clock.requeue_at = clock.let_on = clock.released = clock.served = clock.late = 0;
  for (const SliceWaiter& w : waiters) Wake(w);
}

PyObject* BeginSliceCallback(PyObject*, PyObject*) {
  BeginSlice(ThreadSliceClock());
  Py_RETURN_NONE;
}

PyMethodDef kBeginSliceDef = {"_begin_slice", BeginSliceCallback, METH_NOARGS, nullptr};

// The running loop, or None (a coroutine stepped by hand, outside any loop).
py::object RunningLoopOrNone() {
  static PyObject* get = ImportAttr("asyncio", "_get_running_loop").ptr();
  PyObject* loop = PyObject_CallNoArgs(get);
  if (loop == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(loop);
}

PyObject* SliceTurnCallback(PyObject*, PyObject*);
PyMethodDef kSliceTurnDef = {"_slice_turn", SliceTurnCallback, METH_NOARGS, nullptr};

void PostTurn(SliceClock& clock, py::handle loop) {
  static PyObject* turn = PyCFunction_New(&kSliceTurnDef, nullptr);
  loop.attr("call_soon")(py::handle(turn));
  if (clock.spent) clock.turn_after_spend = true;
}

// Runs after the loops let on by the last spend or turn have had their step. A turn that finds the
// slice spent again leaves the queue to the turn that follows that spend (posting it when nobody
// has: a turn posted after the spend runs after the spending loop's own resumption).
PyObject* SliceTurnCallback(PyObject*, PyObject*) {
  try {
    SliceClock& clock = ThreadSliceClock();
    if (clock.waiters.empty()) Py_RETURN_NONE;
    py::object loop = RunningLoopOrNone();
    if (clock.spent) {
      if (clock.loop != loop.ptr()) {
        RestartThreadSlice();
      } else if (!clock.turn_after_spend) {
        PostTurn(clock, loop);
      }
      Py_RETURN_NONE;
    }
    LetOn(clock, loop.ptr());
    if (!clock.waiters.empty()) PostTurn(clock, loop);
    Py_RETURN_NONE;
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
}

// Waits in the queue until a spend or a turn lets this loop on, and again (ahead of those still
// waiting) while the slice is spent when it resumes: a waiter let on at a turn resumes a pass later,
// and something else may have spent the slice meanwhile. A loop that stepped aside thus does no unit
// of work before the loop has run its timers again.
//
// `future` is this loop's place in the queue when the caller took it already (None otherwise); let
// on before this coroutine could wait on it, the loop resumes with the next pass's first steps.
Task<py::object> WaitForSlice(py::object loop, py::object future) {
  SliceClock& clock = ThreadSliceClock();
  bool ahead = false;
  for (;;) {
    if (future.is_none()) {
      future = loop.attr("create_future")();
      SliceWaiter w{py::object(future).release().ptr(), loop.ptr()};
      if (ahead) {
        clock.requeue_at = std::min(clock.requeue_at, clock.waiters.size());
        clock.waiters.insert(clock.waiters.begin() + static_cast<std::ptrdiff_t>(clock.requeue_at++), w);
      } else {
        clock.waiters.push_back(w);
      }
      if (!clock.turn_after_spend) PostTurn(clock, loop);
    }
    try {
      if (future.attr("done")().cast<bool>()) {
        co_await Sleep(0.0);
      } else {
        co_await Await(future);
      }
    } catch (...) {
      // Cancelled. Still queued: it leaves the queue. Already let on: the turn that follows its step
      // finds the slice unspent and lets the next waiter on in its place.
      auto it = std::find_if(clock.waiters.begin(), clock.waiters.end(),
                             [&](const SliceWaiter& q) { return q.future == future.ptr(); });
      if (it != clock.waiters.end()) {
        if (static_cast<std::size_t>(it - clock.waiters.begin()) < clock.requeue_at) --clock.requeue_at;
        Py_DECREF(it->future);
        clock.waiters.erase(it);
      } else if (clock.let_on > 0) {
        --clock.let_on;
      }
      throw;
    }
    if (clock.let_on > 0) --clock.let_on;
    if (!(clock.spent && clock.loop == loop.ptr())) break;
    ++clock.late;
    ahead = true;
    future = py::none();
  }
  ++clock.served;
  co_return py::none();
}

}  // namespace

PyAwaiter LoopSlicer::Pass() {
  // A step of the loop should stay within about 2 ms: the slice ends a little before that, leaving
  // room for the unit in hand when it runs out and for the loop's own work around the step.
  constexpr double kSliceSeconds = 0.0015;
  SliceClock& clock = ThreadSliceClock();
  if (clock.spent) {
    // The callback that begins the next slice runs on the loop it was posted to; a loop that
    // stopped before running it leaves the clock to whichever loop runs here now.
    py::object running = RunningLoopOrNone();
    if (running.ptr() == clock.loop) return PyAwaiter(WaitForSlice(std::move(running), py::none()).ToPython());
    RestartThreadSlice();
    return PyAwaiter::Ready(py::none());
  }
  // Read at every unit (a vDSO clock read, a few tens of nanoseconds), so a unit after the slice ran
  // out always gives the pass, whichever loop it belongs to. A reading before the slice's start (the
  // manual clock installed on another thread's behalf) begins the slice anew.
  const double now = telemetry::MonotonicSeconds();
  if (now < clock.start) clock.start = now;
  if (now - clock.start < kSliceSeconds) return PyAwaiter::Ready(py::none());
  static PyObject* begin_slice = PyCFunction_New(&kBeginSliceDef, nullptr);
  py::object loop = RunningLoopOrNone();
  if (loop.is_none()) {
    clock.start = now;  // no loop to give a pass to: the bare yield is all a hand-stepped coroutine sees
    return Sleep(0.0);
  }
  loop.attr("call_soon")(py::handle(begin_slice));
  clock.spent = true;
  clock.turn_after_spend = false;
  clock.loop = py::object(loop).release().ptr();
  // Alone, this loop resumes right after the new slice begins; behind others it takes its place at
  // the end of the queue. The waiters let on here are woken after the callback that begins the next
  // slice was posted, so they resume in the new slice, first thing. A spend while earlier waiters
  // are let on but not yet resumed lets no more on: those resume into this spent slice and go back
  // ahead of the queue.
  if (clock.waiters.empty() && clock.let_on == 0) {
    // No burst in progress: the next one learns its own batch.
    clock.batch = 1;
    clock.released = clock.served = clock.late = 0;
    return Sleep(0.0);
  }
  py::object future = loop.attr("create_future")();
  clock.waiters.push_back(SliceWaiter{py::object(future).release().ptr(), loop.ptr()});
  if (clock.let_on == 0) LetOn(clock, loop.ptr());
  PostTurn(clock, loop);
  return PyAwaiter(WaitForSlice(std::move(loop), std::move(future)).ToPython());
}

PyAwaiter Gather(const std::vector<py::object>& awaitables, bool return_exceptions) {
  static py::handle gather = ImportAttr("asyncio", "gather");
  py::tuple args(awaitables.size());
  for (std::size_t i = 0; i < awaitables.size(); ++i) args[i] = awaitables[i];
  py::dict kwargs;
  kwargs["return_exceptions"] = return_exceptions;
  return PyAwaiter(gather(*args, **kwargs));
}

PyAwaiter WaitFor(py::object awaitable, std::optional<double> timeout_seconds) {
  static py::handle wait_for = ImportAttr("asyncio", "wait_for");
  return PyAwaiter(wait_for(std::move(awaitable), timeout_seconds ? py::cast(*timeout_seconds) : py::none()));
}

AsyncLock::AsyncLock() : obj_(ImportAttr("asyncio", "Lock")()) {}
AsyncLock::AsyncLock(int semaphore_value) : obj_(ImportAttr("asyncio", "Semaphore")(semaphore_value)) {}
PyAwaiter AsyncLock::Acquire() const { return PyAwaiter(obj_.attr("acquire")()); }
void AsyncLock::Release() const { obj_.attr("release")(); }

// ---------------------------------------------------------------------------------------------
// async def shims

py::object MakeAsyncShim(py::handle impl, const char* name, const char* qualname, const char* module,
                         const char* params, const char* doc, bool await_result) {
  ShimForm form;
  form.is_async = true;
  form.body = await_result ? ShimForm::Body::kAwait : ShimForm::Body::kCall;
  return MakeShim(impl, name, qualname, module, params,
                  doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()), form);
}

py::object DefFunction(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc) {
  return DefShim(scope, name, impl, params, doc, ShimForm());
}

void DefAsync(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc) {
  QualifiedName qn = NameIn(scope, name);
  py::object shim = MakeAsyncShim(impl, name, qn.qualname.c_str(), qn.module.c_str(), params, doc);
  py::setattr(scope, name, shim);
  if (PyType_Check(scope.ptr())) RegisterShim(shim, impl, false);
}

namespace {

struct ShimEntry {
  PyObject* impl;
  bool immediate;
  int arity;  // parameters self included, when all are plain positional ones; -1 otherwise
};

// Shim function -> implementation. Written at import, read on the loop thread; the GIL guards it.
std::unordered_map<PyObject*, ShimEntry>& Shims() {
  static auto* shims = new std::unordered_map<PyObject*, ShimEntry>();
  return *shims;
}

}  // namespace

void RegisterShim(py::handle shim, py::handle impl, bool immediate) {
  int arity = -1;
  PyObject* code = PyFunction_Check(shim.ptr()) ? PyFunction_GetCode(shim.ptr()) : nullptr;
  if (code != nullptr) {
    auto* c = reinterpret_cast<PyCodeObject*>(code);
    if (c->co_kwonlyargcount == 0 && (c->co_flags & (CO_VARARGS | CO_VARKEYWORDS)) == 0) arity = c->co_argcount;
  }
  Shims()[shim.inc_ref().ptr()] = ShimEntry{impl.inc_ref().ptr(), immediate, arity};
}

PyObject* ShimImpl(py::handle obj, PyObject* name, int nargs, bool* immediate) {
  PyTypeObject* type = Py_TYPE(obj.ptr());
  if (type->tp_dictoffset != 0) return nullptr;  // an instance dictionary could shadow the method
  PyObject* found = _PyType_Lookup(type, name);
  if (found == nullptr) return nullptr;
  auto& shims = Shims();
  auto it = shims.find(found);
  if (it == shims.end() || it->second.arity != nargs + 1) return nullptr;
  *immediate = it->second.immediate;
  return it->second.impl;
}

// ---------------------------------------------------------------------------------------------

void InitAsync(py::module_& top) {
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
  static PyType_Slot asyncgen_slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(CoroutineDealloc)},
      {Py_tp_traverse, reinterpret_cast<void*>(CoroutineTraverse)},
      {Py_tp_clear, reinterpret_cast<void*>(CoroutineClear)},
      {Py_tp_methods, kAsyncGenMethods},
      {Py_tp_getset, kAsyncGenGetSet},
      {Py_tp_members, kCoroutineMembers},
      {Py_tp_repr, reinterpret_cast<void*>(CoroutineRepr)},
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
      {Py_am_await, reinterpret_cast<void*>(CoroutineAwait)},
      {Py_am_send, reinterpret_cast<void*>(AnextAmSend)},
      {0, nullptr},
  };
  g_coroutine_type = MakeType("quarlo.coroutine", sizeof(CoroutineObject), coroutine_slots);
  g_asyncgen_type = MakeType("quarlo.async_generator", sizeof(CoroutineObject), asyncgen_slots);
  g_anext_type = MakeType("quarlo.anext_awaitable", sizeof(AnextObject), anext_slots);

  py::handle abc = ImportModule("collections.abc");
  abc.attr("Coroutine").attr("register")(py::handle(reinterpret_cast<PyObject*>(g_coroutine_type)));
  abc.attr("AsyncGenerator").attr("register")(py::handle(reinterpret_cast<PyObject*>(g_asyncgen_type)));

  Completer::g_resolve = PyCFunction_New(&kCompleteDef, nullptr);
  if (Completer::g_resolve == nullptr) throw py::error_already_set();
  g_pool = new WorkerPool();  // leaked: workers may still finish during exit
  pthread_atfork(nullptr, nullptr, ForgetChannelsAfterFork);
  pthread_atfork(nullptr, nullptr, RenewPoolAfterFork);
  ImportModule("atexit").attr("register")(py::cpp_function([] {
    py::gil_scoped_release release;
    g_pool->Shutdown();
  }));

  (void)top;
}

}  // namespace qo::py
