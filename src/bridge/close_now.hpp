// Closing a Python async iterator from C++ cleanup code (a destructor, a frame being unwound by an
// aclose() of a bridge AsyncGenerator), where nothing can be awaited.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <pybind11/pybind11.h>

namespace qo::py {
namespace py = pybind11;

// Runs `iterator.aclose()` one step at once: an async generator whose cleanup (its `finally`) does not
// await is closed completely before this returns, with no task left on the loop. A cleanup that
// awaits is cut short at its first await (that step is closed). Objects without aclose are left
// alone. Errors of the close are swallowed; a Python error pending on entry is kept.
void CloseAsyncIteratorNow(py::handle iterator) noexcept;

// Closes an async iterator when the scope ends, unless Release() was called (the iterator ended or
// failed on its own).
class AsyncIteratorCloser {
 public:
  explicit AsyncIteratorCloser(py::handle iterator) : iterator_(iterator) {}
  AsyncIteratorCloser(const AsyncIteratorCloser&) = delete;
  AsyncIteratorCloser& operator=(const AsyncIteratorCloser&) = delete;
  ~AsyncIteratorCloser() {
    if (!released_) CloseAsyncIteratorNow(iterator_);
  }
  void Release() { released_ = true; }

 private:
  py::handle iterator_;
  bool released_ = false;
};

}  // namespace qo::py
