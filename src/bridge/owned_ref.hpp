// OwnedRefNoGil: an owned reference to a Python object that may be dropped on any thread, for the
// Python objects a worker-thread job captures or fills in (pyarrow's OwnedRefNoGIL). Whichever
// thread drops the holder last lets go of the object with the GIL held, taking the GIL when it does
// not hold it; while the interpreter finalizes, the reference is leaked instead of touching it.
//
// Concurrency: construct, assign and read with the GIL held; destroy on any thread. Not copyable:
// share one holder (a shared_ptr of a struct of holders) between a coroutine and its job.
#pragma once

#include <utility>

#include "bridge/async.hpp"
#include "bridge/gil.hpp"

namespace qo::py {
namespace py = pybind11;

class OwnedRefNoGil {
 public:
  OwnedRefNoGil() = default;
  explicit OwnedRefNoGil(py::object obj) : obj_(std::move(obj)) {}
  OwnedRefNoGil(const OwnedRefNoGil&) = delete;
  OwnedRefNoGil& operator=(const OwnedRefNoGil&) = delete;
  ~OwnedRefNoGil() {
    if (!obj_) return;
    if (!Py_IsInitialized() || IsFinalizing()) {  // leak rather than touch a dying interpreter
      obj_.release();
      return;
    }
    HeldGil gil;
    obj_ = py::object();
  }

  // REQUIRES: the GIL.
  OwnedRefNoGil& operator=(py::object obj) {
    obj_ = std::move(obj);
    return *this;
  }
  // REQUIRES: the GIL.
  const py::object& get() const { return obj_; }
  // Lets go of the object now. REQUIRES: the GIL.
  void reset() { obj_ = py::object(); }

 private:
  py::object obj_;
};

}  // namespace qo::py
