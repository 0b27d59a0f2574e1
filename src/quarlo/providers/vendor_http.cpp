#include "quarlo/providers/vendor_http.hpp"

#include <climits>
#include <cmath>
#include <exception>
#include <limits>

#include "quarlo/errors/provider.hpp"
#include "quarlo/http.hpp"
#include "quarlo/http_async.hpp"
#include "quarlo/providers/call_options.hpp"
#include "quarlo/providers/reply_body.hpp"
#include "bridge/gil.hpp"
#include "bridge/names.hpp"
#include "bridge/retry.hpp"

namespace qo::mod::providers::vendor {
namespace {

using qo::py::AsyncGenerator;
using qo::py::Task;

// `request` with an abort signal of its own, and the guard that raises it when the awaiting
// coroutine ends early.
std::shared_ptr<const qo::http::Request> Abortable(const qo::http::Request& request) {
  auto copy = std::make_shared<qo::http::Request>(request);
  copy->abort = std::make_shared<qo::http::AbortSignal>();
  return copy;
}

struct AttemptResult {
  std::optional<Reply> reply;
  std::optional<qo::http::Error> error;
};

AttemptResult AttemptPost(const std::shared_ptr<qo::http::Client>& client, const qo::http::Request& request) {
  AttemptResult out;
  try {
    qo::http::Response response = client->Send(request);
    out.reply = Reply{std::move(response.body), request.url};
  } catch (const qo::http::Error& e) {
    out.error = e;
  } catch (const std::exception& e) {
    out.error = qo::http::Error(qo::http::ErrorKind::kOther, e.what(), qo::http::RedactUrl(request.url));
  }
  return out;
}

void LogRetry(const RetryPolicy& policy, long status, long attempt, double wait) {
  if (policy.whole_seconds) {
    qo::py::LogWarning(policy.logger, policy.warning, status, attempt + 1, policy.attempts, WholeSeconds(wait));
  } else {
    qo::py::LogWarning(policy.logger, policy.warning, status, attempt + 1, policy.attempts, wait);
  }
}

[[noreturn]] void RaiseNoAttempt(const RetryPolicy& policy) {
  qo::py::RaiseBuiltin(PyExc_ValueError, "max_retries must be at least 1 for a request to be sent, got " +
                                             std::to_string(policy.attempts));
}

// The driver's policy for a vendor policy: its attempts and back-off schedule.
qo::py::retry::Policy DriverPolicy(const RetryPolicy& policy, std::shared_ptr<qo::http::AbortSignal> abort) {
  qo::py::retry::Policy p;
  p.attempts = policy.attempts;
  p.backoff = policy.wait_of ? qo::py::retry::Backoff::Computed(policy.wait_of) : qo::py::retry::Backoff::Listed(policy.waits);
  p.abort = std::move(abort);
  return p;
}

// Retry a status error the policy lists; everything else ends the run.
bool Retryable(const RetryPolicy& policy, const std::optional<qo::http::Error>& failure) {
  return failure && failure->kind() == qo::http::ErrorKind::kStatus && policy.Retryable(failure->status());
}

qo::http::Error Cancelled(const qo::http::Request& request) {
  return qo::http::Error(qo::http::ErrorKind::kOther, "the HTTP transfer was cancelled", request.url);
}

qo::py::retry::Classifier<Outcome> OutcomeClassifier(const RetryPolicy& policy) {
  return [policy](const Outcome& outcome, long) {
    return Retryable(policy, outcome.error) ? qo::py::retry::Verdict::kRetry : qo::py::retry::Verdict::kDone;
  };
}

qo::py::retry::OnRetry<Outcome> OutcomeOnRetry(const RetryPolicy& policy) {
  return [policy](const Outcome& outcome, long attempt, double wait) {
    LogRetry(policy, outcome.error->status(), attempt, wait);
  };
}

// Where a poll runs: on the event loop, where bytes that take long to decode are left for a worker
// thread, or on a thread that may take as long as it needs.
enum class PollOn { kLoop, kAnyThread };

// One event stream, decoded into text pieces as its body arrives; the transfer runs on the HTTP I/O
// thread. Each attempt is started with Start() and its headers awaited with PollOpen(); Poll()
// then decodes what has come without blocking (on the loop it leaves a long line to a worker
// thread), and Next() waits for it (the blocking iterator). An error met after some pieces were
// decoded is held back until those pieces have been handed out.
class StreamSteps {
 public:
  StreamSteps(std::shared_ptr<qo::http::Client> client, std::shared_ptr<const qo::http::Request> request,
              qo::llm::VendorStreamFormat format)
      : client_(std::move(client)), request_(std::move(request)), decoder_(format) {}

  // Starts an attempt (never blocks).
  void Start() { stream_ = client_->OpenAsync(*request_); }

  enum class OpenState { kPending, kOpen, kFailed };
  // Whether the attempt's 2xx headers have come; kFailed sets `failure`.
  OpenState PollOpen(std::optional<qo::http::Error>& failure) {
    try {
      if (stream_->HeadersReady()) return OpenState::kOpen;
      return OpenState::kPending;
    } catch (const qo::http::Error& e) {
      failure = e;
    } catch (const std::exception& e) {
      failure = qo::http::Error(qo::http::ErrorKind::kOther, e.what(), qo::http::RedactUrl(request_->url));
    }
    stream_.reset();
    return OpenState::kFailed;
  }

  // Opens the response, blocking this thread; a failure comes back as a value.
  std::optional<qo::http::Error> OpenBlocking() {
    std::optional<qo::http::Error> failure;
    Start();
    while (PollOpen(failure) == OpenState::kPending) stream_->WaitForNews();
    return failure;
  }

  struct Step {
    qo::llm::ChatStreamOutput out;
    std::exception_ptr error;
    bool finished = false;
    bool pending = false;    // nothing decoded and nothing to decode before the stream's next news
    bool long_feed = false;  // Poll(kLoop): what came is long to decode; Poll again on a worker
  };

  // Decodes what has come, until at least one piece or malformed payload is decoded, nothing more
  // has come, or the body ends.
  Step Poll(PollOn on = PollOn::kAnyThread) {
    Step step;
    if (held_) {
      step.error = std::exchange(held_, nullptr);
      step.finished = true;
      return step;
    }
    if (!stream_) {
      step.finished = true;
      return step;
    }
    try {
      while (step.out.pieces.empty() && step.out.malformed.empty()) {
        if (!unfed_) {
          buffer_.clear();
          const qo::http::AsyncStream::Poll got = stream_->TryRead(buffer_);
          if (got == qo::http::AsyncStream::Poll::kPending) {
            step.pending = true;
            return step;
          }
          if (got == qo::http::AsyncStream::Poll::kEnd) {
            decoder_.Finish(step.out);
            stream_.reset();
            break;
          }
        }
        unfed_ = on == PollOn::kLoop && decoder_.FeedsLong(buffer_, ::qo::mod::providers::kStreamBytesOnLoop);
        if (unfed_) {
          step.long_feed = true;  // kept in buffer_ for the worker's poll
          return step;
        }
        decoder_.Feed(buffer_, step.out);
      }
    } catch (...) {
      stream_.reset();  // ends the transfer if it still runs
      if (step.out.pieces.empty() && step.out.malformed.empty()) {
        step.error = ::qo::py::CurrentError();
      } else {
        held_ = ::qo::py::CurrentError();
      }
    }
    step.finished = !stream_ && !held_;
    return step;
  }

  // Poll(), waiting (blocking this thread) until it has something to say.
  Step Next() {
    for (;;) {
      Step step = Poll();
      if (!step.pending) return step;
      stream_->WaitForNews();
    }
  }

  // The open stream; valid while the last poll was pending.
  qo::http::AsyncStream& stream() { return *stream_; }

 private:
  std::shared_ptr<qo::http::Client> client_;
  std::shared_ptr<const qo::http::Request> request_;
  std::unique_ptr<qo::http::AsyncStream> stream_;
  std::string buffer_;
  bool unfed_ = false;  // buffer_ holds bytes read but not fed yet
  qo::llm::VendorStreamDecoder decoder_;
  std::exception_ptr held_;
};

[[noreturn]] void RaiseStreamFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const qo::http::Error& e) {
    ::qo::mod::http::RaiseHttpError(e);
  } catch (const qo::llm::WireError& e) {
    RaiseWireError(e);
  } catch (const qo::llm::ChatStreamError& e) {
    // A payload nesting too deep, as the reader of a whole reply refuses such text.
    if (e.kind() == qo::llm::ChatStreamError::Kind::kTooDeep) qo::py::RaiseBuiltin(PyExc_RecursionError, e.what());
    if (e.kind() != qo::llm::ChatStreamError::Kind::kUnicode) qo::py::RaiseBuiltin(PyExc_TypeError, e.what());
    ::qo::mod::providers::RaiseNotUtf8(e.line(), e.offset());
  } catch (const std::exception& e) {
    qo::py::RaiseBuiltin(PyExc_RuntimeError, e.what());
  }
}

}  // namespace

bool RetryPolicy::Retryable(long status) const {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504 || (retry_529 && status == 529);
}

double RetryPolicy::Wait(long attempt) const {
  return wait_of ? wait_of(attempt) : qo::py::retry::Backoff::Listed(waits).Wait(attempt);
}

Task<Outcome> PostJson(std::shared_ptr<qo::http::Client> client, std::shared_ptr<const qo::http::Request> given,
                       RetryPolicy policy) {
  if (policy.attempts < 1) RaiseNoAttempt(policy);
  // Cancelling this call aborts its transfer, or ends its back-off wait with no further attempt.
  std::shared_ptr<const qo::http::Request> request = Abortable(*given);
  qo::http::AbortOnExit abort_on_exit(request->abort);
  auto sent = std::make_shared<qo::http::AsyncOutcome>();
  // The exchange runs on the HTTP client's I/O thread: no worker thread waits for the network.
  std::function<Task<Outcome>(long)> attempt = [client, request, sent](long) -> Task<Outcome> {
    co_await ::qo::mod::http::StartSend(client, *request, sent);
    Outcome outcome;
    if (sent->response) {
      outcome.reply = Reply{std::move(sent->response->body), request->url};
    } else {
      outcome.error = *sent->error;
    }
    co_return outcome;
  };
  auto run = qo::py::retry::Run<Outcome>(DriverPolicy(policy, request->abort), std::move(attempt),
                                         OutcomeClassifier(policy), OutcomeOnRetry(policy));
  std::optional<Outcome> outcome = co_await std::move(run);
  co_return std::move(*outcome);
}

Outcome PostJsonBlocking(const std::shared_ptr<qo::http::Client>& client, const qo::http::Request& request,
                         const RetryPolicy& policy) {
  if (policy.attempts < 1) RaiseNoAttempt(policy);
  std::function<Outcome(long)> attempt = [&](long) {
    AttemptResult result;
    {
      qo::py::ReleasedGil release;
      result = AttemptPost(client, request);
    }
    return Outcome{std::move(result.reply), std::move(result.error)};
  };
  std::optional<Outcome> outcome = qo::py::retry::RunBlocking<Outcome>(
      DriverPolicy(policy, request.abort), attempt, OutcomeClassifier(policy), OutcomeOnRetry(policy));
  if (!outcome->reply && request.abort && request.abort->aborted()) outcome->error = Cancelled(request);
  return std::move(*outcome);
}

py::object WholeSeconds(double wait) {
  // No schedule of the package's gives an infinite wait; should one come, the largest double stands for it.
  const double whole = std::isfinite(wait) ? std::floor(wait) : std::numeric_limits<double>::max();
  return qo::py::Steal(PyLong_FromDouble(whole));
}

void RaiseFailure(const qo::http::Error& error) {
  if (error.kind() != qo::http::ErrorKind::kStatus) ::qo::mod::http::RaiseHttpError(error);
  py::object received = ::qo::mod::http::HttpErrorObject(error);
  py::object rebuilt = ::qo::mod::http::HttpErrorObject(error, error.reason() + "\nResponse: " + error.body());
  PyException_SetCause(rebuilt.ptr(), received.release().ptr());
  qo::py::ThrowException(rebuilt);
}

Task<> DecodeReply(Reply reply) {
  if (::qo::mod::providers::ReadsInOneStep(reply.body.size())) co_return DecodedValue(reply);
  Task<> read = ::qo::mod::providers::ReadReplyBody(std::move(reply.body), std::move(reply.url));
  py::object value = co_await std::move(read);
  co_return value;
}

py::object DecodedValue(const Reply& reply) { return ::qo::mod::providers::ReadReplyBodyNow(reply.body, reply.url); }

AsyncGenerator<> StreamText(std::function<StreamSetup()> setup, qo::llm::VendorStreamFormat format) {
  StreamSetup s = setup();
  const RetryPolicy policy = s.policy;
  if (policy.attempts < 1) RaiseNoAttempt(policy);
  // Closing or abandoning the stream (or cancelling its reader) aborts its transfer.
  std::shared_ptr<const qo::http::Request> request = Abortable(*s.request);
  qo::http::AbortOnExit abort_on_exit(request->abort);
  auto steps = std::make_shared<StreamSteps>(s.client, request, format);
  // The transfer runs on the HTTP I/O thread and the body is decoded on the event loop as it
  // arrives (a long line on a worker thread); back-off waits are asyncio sleeps. No thread waits on
  // the stream's behalf.
  using Opened = std::optional<qo::http::Error>;  // the failure of an attempt to open, if any
  std::function<Task<Opened>(long)> attempt = [steps](long) -> Task<Opened> {
    Opened failure;
    steps->Start();
    while (steps->PollOpen(failure) == StreamSteps::OpenState::kPending) {
      co_await ::qo::mod::http::WaitStream(steps->stream());
    }
    co_return failure;
  };
  qo::py::retry::Classifier<Opened> classify = [policy](const Opened& failure, long) {
    return Retryable(policy, failure) ? qo::py::retry::Verdict::kRetry : qo::py::retry::Verdict::kDone;
  };
  qo::py::retry::OnRetry<Opened> on_retry = [policy](const Opened& failure, long attempt, double wait) {
    LogRetry(policy, failure->status(), attempt, wait);
  };
  auto run = qo::py::retry::Run<Opened>(DriverPolicy(policy, request->abort), std::move(attempt), std::move(classify),
                                        std::move(on_retry));
  std::optional<Opened> opened = co_await std::move(run);
  if (*opened) RaiseFailure(**opened);
  StreamSteps::Step step;
  auto poll_on_worker = [steps] { return steps->Poll(); };
  while (true) {
    step = steps->Poll(PollOn::kLoop);
    if (step.long_feed) step = co_await qo::py::ToThreadCancellable(poll_on_worker);
    if (step.pending) {
      co_await ::qo::mod::http::WaitStream(steps->stream());
      continue;
    }
    if (step.error) RaiseStreamFailure(step.error);
    for (const std::string& payload : step.out.malformed) {
      qo::py::LogWarning(policy.logger, "Skipping malformed SSE data line: %r", qo::py::DecodeLenient(payload));
    }
    for (std::string& piece : step.out.pieces) {
      co_yield qo::py::Steal(PyUnicode_DecodeUTF8(piece.data(), static_cast<Py_ssize_t>(piece.size()), "surrogatepass"));
    }
    if (step.finished) co_return;
  }
}

namespace {

// The state of one blocking stream, owned by the next() function of its iterator.
struct BlockingState {
  StreamSetup setup;
  std::shared_ptr<StreamSteps> steps;
  std::vector<std::string> pending;
  size_t next = 0;
  bool opened = false;
  bool done = false;

  // The next piece, or null at the end.
  py::object Next() {
    while (next >= pending.size()) {
      if (done) return py::object();
      if (!opened) Open();
      StreamSteps::Step step;
      {
        qo::py::ReleasedGil release;
        step = steps->Next();
      }
      for (const std::string& payload : step.out.malformed) {
        qo::py::LogWarning(setup.policy.logger, "Skipping malformed SSE data line: %r", qo::py::DecodeLenient(payload));
      }
      if (step.error) {
        done = true;
        RaiseStreamFailure(step.error);
      }
      pending = std::move(step.out.pieces);
      next = 0;
      if (step.finished) done = true;
    }
    const std::string& piece = pending[next++];
    return qo::py::Steal(PyUnicode_DecodeUTF8(piece.data(), static_cast<Py_ssize_t>(piece.size()), "surrogatepass"));
  }

  void Open() {
    opened = true;
    const RetryPolicy& policy = setup.policy;
    if (policy.attempts < 1) {
      done = true;
      RaiseNoAttempt(policy);
    }
    using Opened = std::optional<qo::http::Error>;
    std::function<Opened(long)> attempt = [this](long) {
      qo::py::ReleasedGil release;
      return steps->OpenBlocking();
    };
    qo::py::retry::Classifier<Opened> classify = [&policy](const Opened& failure, long) {
      return Retryable(policy, failure) ? qo::py::retry::Verdict::kRetry : qo::py::retry::Verdict::kDone;
    };
    qo::py::retry::OnRetry<Opened> on_retry = [&policy](const Opened& failure, long attempt, double wait) {
      LogRetry(policy, failure->status(), attempt, wait);
    };
    std::optional<Opened> opened =
        qo::py::retry::RunBlocking<Opened>(DriverPolicy(policy, setup.request->abort), attempt, classify, on_retry);
    if (*opened) {
      done = true;
      RaiseFailure(**opened);
    }
  }
};

}  // namespace

py::object BlockingStreamText(StreamSetup setup, qo::llm::VendorStreamFormat format) {
  auto state = std::make_shared<BlockingState>();
  state->steps = std::make_shared<StreamSteps>(setup.client, setup.request, format);
  state->setup = std::move(setup);
  // iter(next, end): next() returns `end` once the body is exhausted.
  py::object end = qo::py::Imported(qo::py::ImportName::kBuiltinsObject)();
  py::cpp_function next([state, end]() -> py::object {
    py::object piece = state->Next();
    return piece ? piece : end;
  });
  return qo::py::Steal(PyCallIter_New(next.ptr(), end.ptr()));
}

void CheckAttemptCount(py::handle value, const char* name) {
  // Its kind in the readers' words, a count below 1 in the words callers know.
  if (qo::py::ReadCount(value, name, LLONG_MIN) < 1) {
    qo::py::RaiseBuiltin(PyExc_ValueError, std::string(name) + " must be at least 1");
  }
}

void RaiseWireError(const qo::llm::WireError& error) {
  qo::py::RaiseBuiltin(error.kind() == qo::llm::WireError::Kind::kType ? PyExc_TypeError : PyExc_ValueError, error.what());
}

py::object RoleOf(py::handle message) {
  static PyObject* user = qo::py::Name("user");
  py::object role = qo::py::AttrOr(message, qo::py::Name("role"), user);
  if (PyUnicode_CheckExact(role.ptr())) return role;
  PyObject* enum_cls = qo::py::Imported(qo::py::ImportName::kEnumEnum).ptr();
  const int is_enum = PyObject_IsInstance(role.ptr(), enum_cls);
  if (is_enum < 0) throw py::error_already_set();
  if (is_enum == 1) role = role.attr("value");
  return py::str(role);
}

py::object Held(const py::object& setting, const char* what) {
  if (!setting) qo::py::RaiseBuiltin(PyExc_RuntimeError, std::string(what) + " is gone (its state was cleared)");
  return setting;
}

std::shared_ptr<qo::http::Client> SharedClient(std::shared_ptr<qo::http::Client>& slot) {
  if (!slot) slot = std::make_shared<qo::http::Client>();
  return slot;
}

void CheckMessages(py::handle messages) {
  if (PyUnicode_Check(messages.ptr()) || PyBytes_Check(messages.ptr()) || PyDict_Check(messages.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "messages must be a list of Message objects (role and content), not a " +
                                              qo::py::TypeName(messages) +
                                              ": for one prompt use [Message(role=\"user\", content=text)] or complete(text)");
  }
}

void CheckMessage(py::handle message, std::size_t index) {
  if (PyDict_Check(message.ptr()) || PyUnicode_Check(message.ptr()) || !qo::py::HasAttr(message, "content")) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "messages[" + std::to_string(index) + "] is a " + qo::py::TypeName(message) +
                                              "; each message must be a Message (quarlo.core.types.Message, or an object "
                                              "with role and content attributes), e.g. Message(role=\"user\", content=\"...\")");
  }
}

}  // namespace qo::mod::providers::vendor
