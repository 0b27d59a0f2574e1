// Completion of asynchronous HTTP exchanges on the event loop (see http_async.hpp).
#include "quarlo/http_async.hpp"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qo::mod::http_async {
namespace py = pybind11;

// One waiting exchange: the loop and future (owned references, released with the GIL held).
struct Pending {
  PyObject* loop = nullptr;
  PyObject* future = nullptr;
};

// Sets the future's result to None unless it is done (its waiter was cancelled).
PyObject* Resolve(PyObject*, PyObject* fut) {
  PyObject* done = PyObject_CallMethod(fut, "done", nullptr);
  if (done == nullptr) return nullptr;
  int is_done = PyObject_IsTrue(done);
  Py_DECREF(done);
  if (is_done < 0) return nullptr;
  if (!is_done) {
    PyObject* r = PyObject_CallMethod(fut, "set_result", "O", Py_None);
    if (r == nullptr) return nullptr;
    Py_DECREF(r);
  }
  Py_RETURN_NONE;
}

PyMethodDef kResolveDef = {"_resolve_http_future", Resolve, METH_O, nullptr};

// Hands finished exchanges to their loops: the I/O thread only queues them; this thread takes the
// GIL once per batch and schedules every future's resolution with call_soon_threadsafe.
class Completer {
 public:
  // Lives as long as the process (its thread is detached); a child made by fork() gets its own.
  static Completer& Get() {
    static std::mutex mu;
    static Completer* c = nullptr;
    static pid_t owner = 0;
    std::lock_guard<std::mutex> lock(mu);
    if (c == nullptr || owner != getpid()) {
      c = new Completer();
      owner = getpid();
    }
    return *c;
  }

  // Called with the GIL held, once, before the first exchange.
  void EnsureResolver() {
    if (resolver_ == nullptr) resolver_ = PyCFunction_New(&kResolveDef, nullptr);
    if (resolver_ == nullptr) throw py::error_already_set();
  }

  void Post(Pending p) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(p);
    }
    cv_.notify_one();
  }

 private:
  Completer() {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::vector<Pending> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        batch.assign(queue_.begin(), queue_.end());
        queue_.clear();
      }
      if (!Py_IsInitialized() || qo::py::IsFinalizing()) {
        batch.clear();  // the references leak: nobody waits any more, and touching Python now is unsafe
        continue;
      }
      PyGILState_STATE gil = PyGILState_Ensure();
      for (Pending& p : batch) {
        PyObject* r = PyObject_CallMethod(p.loop, "call_soon_threadsafe", "OO", resolver_, p.future);
        if (r == nullptr) PyErr_Clear();  // the loop is closed
        Py_XDECREF(r);
        Py_DECREF(p.future);
        Py_DECREF(p.loop);
      }
      PyGILState_Release(gil);
      batch.clear();
    }
  }

  PyObject* resolver_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Pending> queue_;
};

// A fresh future on the running loop and the completion that resolves it; the completion owns a
// reference to each (released by the completer, or by the caller when it is never posted).
struct Prepared {
  py::object future;
  Pending pending;
};

Prepared Prepare() {
  Completer::Get().EnsureResolver();
  py::object loop = qo::py::internal::RunningLoop();
  py::object future = loop.attr("create_future")();
  Pending pending{loop.inc_ref().ptr(), future.inc_ref().ptr()};
  return {std::move(future), pending};
}

}  // namespace qo::mod::http_async

namespace qo::modules::http {

qo::py::PyAwaiter StartSend(const std::shared_ptr<qo::http::Client>& client, const qo::http::Request& request,
                            std::shared_ptr<qo::http::AsyncOutcome> outcome) {
  using ::qo::mod::http_async::Completer;
  ::qo::mod::http_async::Prepared prepared = ::qo::mod::http_async::Prepare();
  client->SendAsync(request, [outcome, pending = prepared.pending](qo::http::AsyncOutcome result) {
    *outcome = std::move(result);
    Completer::Get().Post(pending);
  });
  return qo::py::Await(std::move(prepared.future));
}

qo::py::PyAwaiter WaitStream(qo::http::AsyncStream& stream) {
  using ::qo::mod::http_async::Completer;
  ::qo::mod::http_async::Prepared prepared = ::qo::mod::http_async::Prepare();
  const ::qo::mod::http_async::Pending pending = prepared.pending;
  if (!stream.Arm([pending] { Completer::Get().Post(pending); })) {
    Py_DECREF(pending.future);
    Py_DECREF(pending.loop);
    return qo::py::PyAwaiter::Ready(py::none());
  }
  return qo::py::Await(std::move(prepared.future));
}

}  // namespace qo::modules::http
