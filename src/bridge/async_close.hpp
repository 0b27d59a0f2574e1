// Iterating a Python async iterator from a C++ coroutine, and closing it when the iteration stops
// before its end, so that an async generator's `finally` blocks and `async with` exits run (a
// stream holding an HTTP connection or a file releases it).
//
//   qo::py::AsyncIteration stream(provider.attr("stream")(prompt));
//   while (std::optional<py::object> item = co_await stream.Next()) {
//     if (enough) break;
//   }
//   co_await stream.Close();  // awaits aclose(); nothing to do after the end or an error
//
// When the iteration stops where nothing can be awaited (the frame unwound by an exception or a
// cancellation, or destroyed because the consumer closed or dropped the C++ stream), the
// destructor closes the iterator instead:
//   - inside the aclose() of a bridge AsyncGenerator (the consumer closing it), that aclose()
//     awaits the close before it completes;
//   - otherwise the close runs as a task on the running loop (it has begun by the loop's next pass);
//   - with no running loop, aclose() is stepped once at once (a cleanup that awaits is cut short).
// An iterator whose __anext__ raised is finished already and is not closed again.
//
// Errors of a close: an ordinary error raised by the iterator's cleanup is logged as a warning on
// the "quarlo.bridge" logger and not raised: by then the iteration's outcome is settled (the
// consumer stopped, or another error is on its way). Cancellation, KeyboardInterrupt and SystemExit
// raised while an awaited close runs propagate.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <vector>

#include "bridge/async.hpp"

namespace qo::py {
namespace py = pybind11;

// Awaits `iterator.aclose()` (nothing for an object without aclose), logging its ordinary errors.
Task<void> CloseAsyncIterator(py::object iterator);

// Closes `iterator` from code that cannot await (a destructor), as described above. Keeps a Python
// error pending on entry.
void CloseAsyncIteratorSoon(py::handle iterator) noexcept;

// The iteration of one async iterator by one C++ coroutine; lives in that coroutine's frame.
class AsyncIteration {
 public:
  // aiter(iterable); TypeError for an object that is not asynchronously iterable.
  explicit AsyncIteration(py::handle iterable);
  AsyncIteration(const AsyncIteration&) = delete;
  AsyncIteration& operator=(const AsyncIteration&) = delete;
  ~AsyncIteration() {
    if (open_) CloseAsyncIteratorSoon(iterator_);
  }

  // The next item, or nullopt at the end. Errors, cancellation included, propagate (the iterator
  // is then finished).
  Task<std::optional<py::object>> Next();

  // Stops the iteration: awaits the iterator's aclose() unless it ended or failed already.
  Task<void> Close();

  const py::object& iterator() const { return iterator_; }

 private:
  py::object iterator_;
  bool open_ = true;
};

namespace internal {

// Collects the iterators closed by destructors while it is installed, so that the aclose() of a
// bridge AsyncGenerator can await their closes after destroying the generator's frame. Installed
// only around a synchronous frame destruction (no await in between), so one per thread suffices.
class PendingCloses {
 public:
  PendingCloses();
  ~PendingCloses();
  PendingCloses(const PendingCloses&) = delete;
  PendingCloses& operator=(const PendingCloses&) = delete;

  // Takes the collected iterators (call after the frame is destroyed).
  std::vector<py::object> Take() { return std::move(iterators_); }

  // The collector installed on this thread, or null.
  static PendingCloses* Current();
  void Add(py::handle iterator) { iterators_.push_back(py::reinterpret_borrow<py::object>(iterator)); }

 private:
  std::vector<py::object> iterators_;
  PendingCloses* saved_;
};

// Awaits the closes of `iterators` in order; when one is cancelled, the rest are closed as tasks.
Task<void> CloseAll(std::vector<py::object> iterators);

}  // namespace internal

}  // namespace qo::py
