// The driver of a bridge coroutine frame and the Python objects that own one. A Driver steps its
// frame with the protocol of a native coroutine, delegating to the Python awaitable the frame waits
// on exactly as `yield from` does; the coroutine type and the async generator type both hold one in
// the same object layout, and share the slots that do not depend on the kind. Only the files of the
// async machinery include this; the rest of the package sees Task, AsyncGenerator and PyAwaiter.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include <coroutine>
#include <cstddef>
#include <utility>

#include "bridge/async.hpp"

namespace qo::py {
namespace py = pybind11;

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

namespace internal {

// The layout of every object of the driver types (coroutines and async generators).
struct CoroutineObject {
  PyObject_HEAD
  Driver* driver;  // points into storage while the frame's driver lives
  alignas(Driver) unsigned char storage[sizeof(Driver)];
  const char* name;
  PyObject* roots;  // tuple or null
  PyObject* weakrefs;
};

// Makes an object of driver type `type` owning `frame` (destroyed, and `roots` released, when that
// fails). `roots` is a tuple the object owns and traverses, or null.
PyObject* NewDriverObject(PyTypeObject* type, std::coroutine_handle<> frame, PromiseBase* promise, TakeFn take,
                          Driver::Kind kind, const char* name, PyObject* roots);

inline Driver* DriverOf(PyObject* op) { return reinterpret_cast<CoroutineObject*>(op)->driver; }

// Converts a step's outcome to the result of send()/throw()/__next__: the yielded object, or
// StopIteration(value) raised explicitly (a tuple value must not be unpacked).
PyObject* StepResult(PySendResult status, PyObject* out);

// throw(exc) or the old throw(type, value, traceback) form.
PyObject* BuildThrown(PyObject* args);

// Slots of both driver types.
int CoroutineTraverse(PyObject* op, visitproc visit, void* arg);
int CoroutineClear(PyObject* op);
void CoroutineDealloc(PyObject* op);
PyObject* CoroutineAwait(PyObject* op);
PyObject* CoroutineGetAwait(PyObject* op, void*);
PyObject* CoroutineGetRunning(PyObject* op, void*);
PyObject* CoroutineGetName(PyObject* op, void*);
PyObject* CoroutineRepr(PyObject* op);
extern PyMemberDef kCoroutineMembers[];

// A heap type of the bridge's own objects: collected, not instantiable from Python.
PyTypeObject* MakeType(const char* name, std::size_t basic_size, PyType_Slot* slots);

}  // namespace internal
}  // namespace qo::py
