// quarlo.infrastructure.web.retry: running an asynchronous operation again after retryable errors,
// with exponential back-off.
#include <cmath>

#include "bridge/bridge.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::infrastructure::web::retry {
namespace py = pybind11;
namespace {

using qo::py::Task;

Task<py::object> WithRetry(py::object coro_factory, py::object max_retries_obj, py::object backoff_obj,
                           py::object retryable) {
  long long max_retries = py::cast<long long>(max_retries_obj);
  double backoff = py::cast<double>(backoff_obj);
  py::object last_error;
  // Coroutine try-blocks hold no locals of their own: g++ 12 destroys such locals twice when an
  // exception leaves the block.
  py::object operation;
  py::object result;
  py::object error;
  bool done = false;
  for (long long attempt = 0; attempt <= max_retries; ++attempt) {
    error = py::object();
    try {
      operation = coro_factory();
      result = co_await qo::py::Await(operation);
      done = true;
    } catch (py::error_already_set& e) {
      // Cancellation and requests to stop are never retried, whatever the kinds given.
      if (!qo::py::IsOrdinary(e) || !e.matches(retryable)) throw;
      error = e.value();
    }
    operation = py::object();
    if (done) co_return result;
    last_error = error;
    if (attempt < max_retries) co_await qo::py::Sleep(backoff * std::ldexp(1.0, static_cast<int>(std::min<long long>(attempt, 1000))));
  }
  if (!last_error) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "exceptions must derive from BaseException");
  }
  qo::py::ThrowException(last_error);
}

}  // namespace
}  // namespace qo::mod::infrastructure::web::retry

namespace qo::modules {

void BindWebRetry(py::module_& m) {
  using namespace ::qo::mod::infrastructure::web::retry;
  m.doc() = "Retry with exponential back-off for the web package.";
  py::object exception = py::module_::import("builtins").attr("Exception");
  py::object retryable_default = py::make_tuple(exception);
  qo::py::DefAsync(m, "with_retry", py::cpp_function(&WithRetry),
                   "coro_factory, max_retries=3, backoff_factor=0.5, retryable_exceptions=(Exception,)",
                   "Awaits coro_factory() until it completes, at most max_retries + 1 times. After a failed attempt k\n"
                   "whose error is one of retryable_exceptions it sleeps backoff_factor * 2**k seconds (not after the\n"
                   "last attempt); any other error is raised at once. When every attempt fails, the last attempt's\n"
                   "error is raised unchanged.");
}

}  // namespace qo::modules
