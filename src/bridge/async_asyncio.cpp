// Thin calls of asyncio for bridge coroutines: Gather, WaitFor, and the asyncio Lock and Semaphore
// that C++ objects hold.
//
// Concurrency: event loop thread, GIL held.
#include "bridge/async.hpp"

#include <optional>
#include <vector>

#include "bridge/imports.hpp"

namespace qo::py {

PyAwaiter Gather(const std::vector<py::object>& awaitables, bool return_exceptions) {
  py::handle gather = qo::py::Once([&] { return ImportAttr("asyncio", "gather"); });
  py::tuple args(awaitables.size());
  for (std::size_t i = 0; i < awaitables.size(); ++i) args[i] = awaitables[i];
  py::dict kwargs;
  kwargs["return_exceptions"] = return_exceptions;
  return PyAwaiter(gather(*args, **kwargs));
}

PyAwaiter WaitFor(py::object awaitable, std::optional<double> timeout_seconds) {
  py::handle wait_for = qo::py::Once([&] { return ImportAttr("asyncio", "wait_for"); });
  return PyAwaiter(wait_for(std::move(awaitable), timeout_seconds ? py::cast(*timeout_seconds) : py::none()));
}

AsyncLock::AsyncLock() : obj_(ImportAttr("asyncio", "Lock")()) {}
AsyncLock::AsyncLock(int semaphore_value) : obj_(ImportAttr("asyncio", "Semaphore")(semaphore_value)) {}
PyAwaiter AsyncLock::Acquire() const { return PyAwaiter(obj_.attr("acquire")()); }
void AsyncLock::Release() const { obj_.attr("release")(); }

}  // namespace qo::py
