// The setup of the async machinery at import: the coroutine and async generator types, the way
// back to the loop and the worker pool.
//
// Concurrency: once, at import, with the GIL.
#include "bridge/async.hpp"

#include "bridge/async_parts.hpp"

namespace qo::py {

void InitAsync(py::module_& top) {
  internal::InitCoroutineType();
  internal::InitGeneratorTypes();
  internal::InitCompletions();
  internal::InitWorkers();
  (void)top;
}

}  // namespace qo::py
