// Completion of asynchronous HTTP exchanges on the event loop (see http_async.hpp), through the
// bridge's one completion path.
#include "quarlo/http_async.hpp"

namespace qo::mod::http {
namespace py = pybind11;

qo::py::PyAwaiter StartSend(const std::shared_ptr<qo::http::Client>& client, const qo::http::Request& request,
                            std::shared_ptr<qo::http::AsyncOutcome> outcome) {
  py::object future;
  const qo::py::LoopCompletion done = qo::py::PrepareCompletion(&future);
  client->SendAsync(request, [outcome, done](qo::http::AsyncOutcome result) {
    *outcome = std::move(result);
    qo::py::PostCompletion(done);
  });
  return qo::py::Await(std::move(future));
}

qo::py::PyAwaiter WaitStream(qo::http::AsyncStream& stream) {
  py::object future;
  const qo::py::LoopCompletion done = qo::py::PrepareCompletion(&future);
  if (!stream.Arm([done] { qo::py::PostCompletion(done); })) {
    qo::py::DropCompletion(done);
    return qo::py::PyAwaiter::Ready(py::none());
  }
  return qo::py::Await(std::move(future));
}

}  // namespace qo::mod::http
