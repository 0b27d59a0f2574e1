// quarlo.providers.openai_compat, its streams: the native stream() and the blocking _stream_request.
// A streamed answer is one exchange on the HTTP client's I/O thread whose body is decoded (lines,
// JSON chunks) as it arrives: on the event loop a batch at a time, a long line (or many lines come
// together) on a worker thread; the blocking form decodes on the calling thread with the GIL
// released. An error found after some pieces is held back until those pieces have been handed out.
// What this file shares with the adapter's other files is in openai_compat_steps.hpp.
//
// Concurrency: event-loop thread with the GIL, but for StreamSteps, which any one thread at a time
// may poll without the GIL (it touches no Python object).
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/gil.hpp"
#include "lib/http/http.hpp"
#include "lib/llm/chat_stream.hpp"
#include "quarlo/http.hpp"
#include "quarlo/http_async.hpp"
#include "quarlo/providers/call_options.hpp"
#include "quarlo/providers/openai_compat_steps.hpp"
#include "quarlo/providers/reply_body.hpp"

namespace qo::mod::providers::openai_compat {
namespace py = pybind11;
namespace call_options = ::qo::mod::providers::call_options;
namespace providers = ::qo::mod::providers;
namespace {

using qo::py::AsyncGenerator;


struct StepOutcome {
  qo::llm::ChatStreamOutput out;
  std::optional<qo::http::Error> http_error;
  std::optional<qo::llm::ChatStreamError> wire_error;
  bool pending = false;  // nothing decoded and nothing to decode before the stream's next news
  bool long_feed = false;  // Poll(kOnLoop): what came is long to decode; Poll again on a worker
};

// Where a poll runs: on the event loop, where bytes that take long to decode are left for a worker
// thread, or on a thread that may take as long as it needs.
enum class PollOn { kLoop, kAnyThread };

// One streamed answer, decoded into text pieces as its body arrives. The transfer runs on the HTTP
// I/O thread: Poll() decodes what has come without blocking (the coroutine awaits the stream's
// next news when it says pending; on the loop it leaves a long line to a worker thread), Step()
// waits for it (the blocking iterator). An error found after some pieces is held back until those
// pieces have been handed out.
class StreamSteps {
 public:
  StreamSteps(std::shared_ptr<qo::http::Client> client, qo::http::Request request)
      : client_(std::move(client)), request_(std::move(request)) {}

  // Decodes what has come. Errors come back as values.
  StepOutcome Poll(PollOn on = PollOn::kAnyThread) {
    StepOutcome outcome;
    try {
      PollInto(outcome, on);
    } catch (const qo::http::Error& e) {
      outcome.http_error = e;
    } catch (const qo::llm::ChatStreamError& e) {
      outcome.wire_error = e;
    } catch (const std::exception& e) {
      outcome.http_error = qo::http::Error(qo::http::ErrorKind::kOther, e.what(), qo::http::RedactUrl(request_.url));
    }
    return outcome;
  }

  // Poll(), waiting (blocking this thread) until it has something to say.
  StepOutcome Step() {
    for (;;) {
      StepOutcome outcome = Poll();
      if (!outcome.pending) return outcome;
      stream_->WaitForNews();
    }
  }

  // The open stream; valid while the last Poll() was pending.
  qo::http::AsyncStream& stream() { return *stream_; }

  bool finished() const { return finished_ && !error_; }

 private:
  void PollInto(StepOutcome& outcome, PollOn on) {
    qo::llm::ChatStreamOutput& out = outcome.out;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    if (finished_) return;
    try {
      if (!stream_) stream_ = client_->OpenAsync(request_);
      if (!opened_) {
        if (!stream_->HeadersReady()) {
          outcome.pending = true;
          return;
        }
        opened_ = true;
      }
      while (out.pieces.empty() && out.malformed.empty()) {
        if (!unfed_) {
          buffer_.clear();
          const qo::http::AsyncStream::Poll got = stream_->TryRead(buffer_);
          if (got == qo::http::AsyncStream::Poll::kPending) {
            outcome.pending = true;
            break;
          }
          if (got == qo::http::AsyncStream::Poll::kEnd) {
            decoder_.Finish(out);
            Close();
            break;
          }
        }
        unfed_ = on == PollOn::kLoop && decoder_.FeedsLong(buffer_, providers::kStreamBytesOnLoop);
        if (unfed_) {
          outcome.long_feed = true;  // kept in buffer_ for the worker's poll
          break;
        }
        if (decoder_.Feed(buffer_, out)) {
          Close();
          break;
        }
      }
    } catch (...) {
      Close();
      if (out.pieces.empty() && out.malformed.empty()) throw;
      error_ = ::qo::py::CurrentError();
    }
  }

  void Close() {
    finished_ = true;
    stream_.reset();  // ends the transfer if it still runs
  }
  std::shared_ptr<qo::http::Client> client_;
  qo::http::Request request_;
  std::unique_ptr<qo::http::AsyncStream> stream_;
  std::string buffer_;
  bool unfed_ = false;  // buffer_ holds bytes read but not fed yet
  qo::llm::ChatStreamDecoder decoder_;
  std::exception_ptr error_;
  bool opened_ = false;
  bool finished_ = false;
};

[[noreturn]] void RaiseStreamError(const qo::llm::ChatStreamError& e) {
  using Kind = qo::llm::ChatStreamError::Kind;
  switch (e.kind()) {
    case Kind::kIndex:
      qo::py::RaiseBuiltin(PyExc_IndexError, e.what());
    case Kind::kType:
      qo::py::RaiseBuiltin(PyExc_TypeError, e.what());
    case Kind::kTooDeep:  // as the reader of a whole reply refuses such text
      qo::py::RaiseBuiltin(PyExc_RecursionError, e.what());
    case Kind::kUnicode:
      providers::RaiseNotUtf8(e.line(), e.offset());
  }
  qo::py::RaiseBuiltin(PyExc_RuntimeError, e.what());
}

// The blocking form of a stream: each next() reads on the calling thread with the GIL released.
class BlockingStream {
 public:
  explicit BlockingStream(std::shared_ptr<StreamSteps> steps) : steps_(std::move(steps)) {}

  py::object Next() {
    while (next_ >= pending_.size()) {
      if (done_) throw py::stop_iteration();
      StepOutcome step;
      {
        qo::py::ReleasedGil release;
        step = steps_->Step();
      }
      if (step.http_error) {
        done_ = true;
        ::qo::mod::http::RaiseHttpError(*step.http_error);
      }
      if (step.wire_error) {
        done_ = true;
        RaiseStreamError(*step.wire_error);
      }
      for (const std::string& line : step.out.malformed) {
        qo::py::LogWarning(kLogger, "Skipping malformed SSE data line: %r", qo::py::DecodeLenient(line));
      }
      pending_ = std::move(step.out.pieces);
      next_ = 0;
      if (steps_->finished()) done_ = true;
    }
    const std::string& piece = pending_[next_++];
    return qo::py::Steal(PyUnicode_DecodeUTF8(piece.data(), static_cast<Py_ssize_t>(piece.size()), "surrogatepass"));
  }

 private:
  std::shared_ptr<StreamSteps> steps_;
  std::vector<std::string> pending_;
  size_t next_ = 0;
  bool done_ = false;
};

// The streamed request's body: the prompt as the one user message, then "stream" and the generation
// options, written as chat() writes its body (integers of any size exactly, as json.dumps does).
std::string StreamBody(py::handle self, py::handle prompt, const py::dict& options) {
  std::string out;
  out += "{\"model\": ";
  qo::py::WriteJson(out, call_options::ModelFor(Setting(&OpenAIState::model, self), options));
  out += ", \"messages\": [{\"role\": \"user\", \"content\": ";
  qo::py::WriteJson(out, prompt);
  out += "}], \"stream\": true";
  WriteGenerationOptions(out, options);
  out.push_back('}');
  return out;
}

}  // namespace

qo::py::AsyncGenerator<> Stream(py::object self, py::object prompt, py::dict options) {
  Settings s = ReadSettings(self);
  qo::http::Request made = MakeRequest(s, "/chat/completions", StreamBody(self, prompt, options));
  made.abort = std::make_shared<qo::http::AbortSignal>();
  // Closing or abandoning the stream (or cancelling its reader) aborts its transfer.
  qo::http::AbortOnExit abort_on_exit(made.abort);
  auto steps = std::make_shared<StreamSteps>(s.client, std::move(made));
  // The body is decoded on the event loop as it arrives, and on a worker thread where what came
  // is long to decode; while nothing has come the coroutine awaits the stream's next news, holding
  // no thread.
  StepOutcome step;
  auto poll_on_worker = [steps] { return steps->Poll(); };
  while (true) {
    step = steps->Poll(PollOn::kLoop);
    if (step.long_feed) step = co_await qo::py::ToThreadCancellable(poll_on_worker);
    if (step.pending) {
      co_await ::qo::mod::http::WaitStream(steps->stream());
      continue;
    }
    qo::llm::ChatStreamOutput& out = step.out;
    std::optional<qo::http::Error>& http_error = step.http_error;
    std::optional<qo::llm::ChatStreamError>& wire_error = step.wire_error;
    if (http_error) ::qo::mod::http::RaiseHttpError(*http_error);
    if (wire_error) RaiseStreamError(*wire_error);
    for (const std::string& line : out.malformed) {
      qo::py::LogWarning(kLogger, "Skipping malformed SSE data line: %r", qo::py::DecodeLenient(line));
    }
    for (std::string& piece : out.pieces) {
      co_yield qo::py::Steal(PyUnicode_DecodeUTF8(piece.data(), static_cast<Py_ssize_t>(piece.size()), "surrogatepass"));
    }
    if (steps->finished()) co_return;
  }
}


py::object BlockingStreamFor(py::object self, py::object payload) {
  Settings s = ReadSettings(self);
  qo::http::Request request = MakeRequest(s, "/chat/completions", call_options::BodyText(payload));
  request.headers = HeadersFor(self, s, !Keeps(self, {"_headers"}));
  return py::cast(BlockingStream(std::make_shared<StreamSteps>(s.client, std::move(request))));
}

void BindBlockingStream(py::module_& m) {
  py::class_<BlockingStream>(m, "_BlockingStream")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &BlockingStream::Next);
}

}  // namespace qo::mod::providers::openai_compat
