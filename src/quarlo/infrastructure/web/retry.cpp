// quarlo.infrastructure.web.retry: running an asynchronous operation again after retryable errors,
// with exponential back-off.
#include <algorithm>

#include "bridge/bridge.hpp"
#include "bridge/retry.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::infrastructure::web::retry {
namespace py = pybind11;
namespace {

using qo::py::Task;

// One attempt's outcome: its result, or the retryable error it raised.
struct Attempt {
  py::object result;
  py::object error;
};

Task<py::object> WithRetry(py::object coro_factory, py::object max_retries_obj, py::object backoff_obj,
                           py::object retryable) {
  long long max_retries = qo::py::ReadCount(max_retries_obj, "max_retries", qo::py::kNoFloor);
  // Seconds: 0 pauses for no time (the loop still gets its turn), inf waits for ever; a negative
  // pause has no length, and is refused naming it.
  double backoff = qo::py::ReadTime(backoff_obj, "backoff_factor");
  // No attempt leaves no error to raise again: the type error says which value asked for none.
  if (max_retries < 0) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "with_retry max_retries must be 0 or more to make an attempt, got " +
                                              std::to_string(max_retries));
  }
  qo::py::retry::Policy policy;
  policy.attempts = static_cast<long>(std::min<long long>(max_retries, 1000000000) + 1);
  policy.backoff = qo::py::retry::Backoff::Doubling(backoff);
  std::function<Task<Attempt>(long)> attempt = [coro_factory, retryable](long) -> Task<Attempt> {
    // Coroutine try-blocks hold no locals of their own: g++ 12 destroys such locals twice when an
    // exception leaves the block.
    Attempt out;
    py::object operation;
    try {
      operation = coro_factory();
      out.result = co_await qo::py::Await(operation);
    } catch (py::error_already_set& e) {
      // Cancellation and requests to stop are never retried, whatever the kinds given.
      if (!qo::py::IsOrdinary(e) || !e.matches(retryable)) throw;
      out.error = e.value();
    }
    co_return out;
  };
  qo::py::retry::Classifier<Attempt> classify = [](const Attempt& a, long) {
    return a.error ? qo::py::retry::Verdict::kRetry : qo::py::retry::Verdict::kDone;
  };
  auto run = qo::py::retry::Run<Attempt>(std::move(policy), std::move(attempt), std::move(classify));
  std::optional<Attempt> last = co_await std::move(run);
  if (last->error) qo::py::ThrowException(last->error);
  co_return last->result;
}

}  // namespace
}  // namespace qo::mod::infrastructure::web::retry

namespace qo::modules {

void BindWebRetry(py::module_& m) {
  using namespace ::qo::mod::infrastructure::web::retry;
  m.doc() = "Retry with exponential back-off for the web package.";
  py::object retryable_default = py::make_tuple(py::handle(PyExc_Exception));
  qo::py::DefAsync(m, "with_retry", &WithRetry,
                   "coro_factory, max_retries=3, backoff_factor=0.5, retryable_exceptions=(Exception,)",
                   "Awaits coro_factory() until it completes, at most max_retries + 1 times. After a failed attempt k\n"
                   "whose error is one of retryable_exceptions it sleeps backoff_factor * 2**k seconds (not after the\n"
                   "last attempt); any other error is raised at once. When every attempt fails, the last attempt's\n"
                   "error is raised unchanged.");
}

}  // namespace qo::modules
