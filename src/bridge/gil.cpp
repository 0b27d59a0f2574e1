#include "bridge/gil.hpp"

#include <exception>

#include "bridge/error.hpp"

#include <unistd.h>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace qo::py::internal {

// The thread is being ended by the finalising interpreter: it stays here, holding nothing, until
// the process exits. Leaving would finish the forced unwind (destructors dropping Python references
// with no GIL) or, swallowed, abort the process.
[[noreturn]] void StopHere() {
  for (;;) pause();
}

void RestoreThreadOrStop(PyThreadState* state) noexcept {
#if defined(__GLIBCXX__)
  try {
    PyEval_RestoreThread(state);
  } catch (const abi::__forced_unwind&) {
    StopHere();
  }
#else
  PyEval_RestoreThread(state);
#endif
}

PyGILState_STATE EnsureGilOrStop() noexcept {
#if defined(__GLIBCXX__)
  try {
    return PyGILState_Ensure();
  } catch (const abi::__forced_unwind&) {
    StopHere();
  }
#else
  return PyGILState_Ensure();
#endif
}

}  // namespace qo::py::internal

namespace qo::py {

void StopIfThreadEnded() noexcept {
#if defined(__GLIBCXX__)
  try {
    throw;
  } catch (const abi::__forced_unwind&) {
    internal::StopHere();
  } catch (...) {
  }
#endif
}

std::exception_ptr CurrentError() {
  std::exception_ptr caught = std::current_exception();
  if (!caught) StopIfThreadEnded();  // none held: a foreign exception, such as a forced unwind
  return caught;
}

}  // namespace qo::py
