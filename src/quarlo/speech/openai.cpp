// quarlo.speech.openai: the OpenAI speech adapters. OpenAISpeechToText uploads audio as a multipart
// form to /audio/transcriptions and reads JSON back; OpenAITextToSpeech posts JSON to /audio/speech
// and takes the audio bytes back. Both share _OpenAISpeechBase: the credential, the endpoint root,
// the time-out and a bounded retry on 429/500/502/503/504 with waits of 1, 2, 4, 8, 8, ... seconds.
// The asynchronous calls hold no thread while they wait: each attempt runs on the HTTP client's I/O
// thread and the back-off waits are asyncio sleeps, so cancelling the awaiting task aborts the
// transfer, or ends the wait with no further attempt, at once. The blocking _post waits on the
// calling thread with the GIL released.
#include <climits>
#include <atomic>
#include <memory>
#include <mutex>

#include "bridge/numbers.hpp"
#include "bridge/gil.hpp"
#include "bridge/abc.hpp"
#include "bridge/json_tape.hpp"
#include "bridge/retry.hpp"
#include "lib/speech/speech.hpp"
#include "lib/telemetry/wait.hpp"
#include "quarlo/http.hpp"
#include "quarlo/http_async.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::speech::openai {

namespace py = pybind11;

// Has no trailing slash, because the request paths begin with one.
constexpr const char* kDefaultBaseUrl = "https://api.openai.com/v1";

// The settings both adapters share, filled by Configure. The client is a shared_ptr, so a copy of
// this struct uses the same client, and a job that took a reference keeps it alive even if the
// adapter goes away first.
struct SpeechBase {
  std::string api_key;
  std::string base_url;
  double timeout = 60.0;
  int max_retries = 3;
  std::shared_ptr<qo::http::Client> client = std::make_shared<qo::http::Client>();
};

struct SpeechToText : SpeechBase {
  std::string model;
};

// `voice` is the fallback for calls that name none; `response_format` is both sent in the request
// and used to look up the media type of the result.
struct TextToSpeech : SpeechBase {
  std::string model, voice, response_format;
};

namespace {

// Back-off sleeps; tests switch to recording them instead of sleeping.
std::atomic<bool> g_record_sleeps{false};
// Guards g_sleeps. The GIL cannot do so, because the blocking path records its waits while the GIL
// is released.
std::mutex g_sleeps_mu;
std::vector<double> g_sleeps;

// True when the wait was recorded in place of being waited.
bool RecordSleep(double seconds) {
  if (!g_record_sleeps.load()) return false;
  std::lock_guard<std::mutex> lock(g_sleeps_mu);
  g_sleeps.push_back(seconds);
  return true;
}

// The wait used by the blocking path, where the calling thread really sleeps unless recording is
// on.
void BackoffSleep(double seconds) {
  if (!RecordSleep(seconds)) qo::telemetry::SleepSeconds(seconds);
}

std::string Text(py::handle v, const char* what) {
  if (!PyUnicode_Check(v.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be str, got " + qo::py::TypeName(v));
  }
  return qo::py::Utf8Strict(v, what);  // sent to the service: a lone surrogate is refused naming `what`
}

double Seconds(py::handle v) {
  const double seconds = *qo::py::ReadTime(v, "timeout", {.negative_ok = true});  // its kind is checked below
  // bool is refused by name because Python's bool is a subclass of int, so True would otherwise
  // pass as one second.
  if (PyBool_Check(v.ptr()) || !(PyFloat_Check(v.ptr()) || PyLong_Check(v.ptr()))) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "timeout must be a number of seconds, got " + qo::py::TypeName(v));
  }
  return seconds;
}

// Gives the number of attempts after the first, so 0 means a single attempt. For example, 3 stays
// 3, -1 raises ValueError and 5000000 becomes 1000000.
int Retries(py::handle v) {
  qo::py::CheckCount(v, "max_retries", LLONG_MIN);  // an int (not a bool): its range is checked below
  if (PyBool_Check(v.ptr()) || !PyLong_Check(v.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "max_retries must be int, got " + qo::py::TypeName(v));
  }
  int overflow = 0;
  // own number: max_retries, checked an int above
  long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  // A value too large for long long sets `overflow`, and it gets the same ValueError as a negative
  // one.
  if (overflow != 0 || n < 0) {
    qo::py::RaiseBuiltin(PyExc_ValueError,
                         "max_retries must be 0 or more (the number of attempts after the first), got " +
                             qo::py::Str(v));
  }
  // The cap keeps the value, and the one RetryPolicy adds to it, well within int.
  return n > 1000000 ? 1000000 : static_cast<int>(n);
}

// All arguments are checked into locals before the first field is written, so a bad one raises
// with `s` unchanged. The checks run in the order api_key, timeout, max_retries, base_url, which
// decides the error shown when several are wrong.
void Configure(SpeechBase& s, py::handle api_key_obj, py::object base_url, py::handle timeout_obj,
               py::handle max_retries_obj) {
  std::string api_key = Text(api_key_obj, "api_key");
  double timeout = Seconds(timeout_obj);
  int max_retries = Retries(max_retries_obj);
  std::string url = kDefaultBaseUrl;
  if (!base_url.is_none()) {
    std::string given = Text(base_url, "base_url");
    // An empty base_url counts as not given and keeps the default. Trailing slashes are then
    // removed, so "host/v1//" becomes "host/v1" and joins cleanly with "/audio/speech".
    if (!given.empty()) url = given;
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  s.api_key = api_key;
  s.base_url = url;
  s.timeout = timeout;
  s.max_retries = max_retries;
}

// A null from SelfPtr is taken to mean that a Python error is already set, and error_already_set
// carries that error on.
SpeechBase& Base(py::handle self) {
  SpeechBase* s = qo::py::SelfPtr<SpeechBase>(self.ptr());
  if (s == nullptr) throw py::error_already_set();
  return *s;
}

// One POST with its retries: owns copies of everything it uses.
struct PostJob {
  std::shared_ptr<qo::http::Client> client;
  qo::speech::PostTarget target;
  std::string body;
  std::string content_type;
};

// max_retries + 1 attempts, waits of 1, 2, 4, 8, 8, ... seconds.
qo::py::retry::Policy RetryPolicy(const PostJob& job) {
  qo::py::retry::Policy policy;
  // With max_retries 3 this allows 4 attempts, with waits of 1, 2 and 4 seconds between them.
  // Retries refuses negative numbers, so there is at least one attempt.
  policy.attempts = job.target.max_retries + 1;
  // The first wait and the upper limit, in seconds.
  policy.backoff = qo::py::retry::Backoff::Doubling(1.0, 8.0);
  return policy;
}

// A transient status is retried; any other failure ends the run.
template <class R>
qo::py::retry::Verdict Classify(const R& outcome, long) {
  const std::optional<qo::http::Error>& e = outcome.error;
  // The kind is tested before the status is read. A 503 is retried, while a 404, or a failure that
  // brought no status such as a lost connection, ends the run at once.
  const bool retry = e && e->kind() == qo::http::ErrorKind::kStatus && qo::speech::IsRetryStatus(e->status());
  return retry ? qo::py::retry::Verdict::kRetry : qo::py::retry::Verdict::kDone;
}

// The outcome of one attempt. An empty `error` means success; the error is kept as a value so that
// Classify can inspect it without catching anything.
struct Reply {
  std::string body;
  std::optional<qo::http::Error> error;
};

// The blocking exchange, on the calling thread (which holds no GIL): the reply body, or the HTTP
// error of the last attempt thrown.
std::string PostBlocking(const PostJob& job) {
  // Built once and sent unchanged by each attempt.
  const qo::http::Request request = qo::speech::PostRequest(job.target, job.body, job.content_type);
  qo::py::retry::Policy policy = RetryPolicy(job);
  policy.block_sleep = [](double seconds) {
    BackoffSleep(seconds);
    return true;
  };
  // Capturing by reference is fine here because RunBlocking finishes before this function returns.
  std::function<Reply(long)> attempt = [&](long) {
    Reply reply;
    // Only HTTP errors become part of the reply and can lead to a retry; any other exception
    // leaves the loop and reaches the catch in Post.
    try {
      reply.body = job.client->Send(request).body;
    } catch (const qo::http::Error& e) {
      reply.error = e;
    }
    return reply;
  };
  std::optional<Reply> reply = qo::py::retry::RunBlocking<Reply>(policy, attempt, &Classify<Reply>);
  // Has to come before the next line, which dereferences the reply.
  if (!reply) throw qo::speech::NoAttempt();
  if (reply->error) throw *reply->error;
  return std::move(reply->body);
}

// Copies the adapter's settings into the job, so the exchange does not read the adapter again once
// it has started. `path` must begin with a slash, since Configure strips the one at the end of the
// root.
PostJob MakeJob(const SpeechBase& s, const std::string& path, std::string body, std::string content_type) {
  PostJob job;
  job.client = s.client;
  job.target.url = s.base_url + path;
  job.target.api_key = s.api_key;
  job.target.timeout_seconds = s.timeout;
  job.target.max_retries = s.max_retries;
  job.body = std::move(body);
  job.content_type = std::move(content_type);
  return job;
}

// The exchange of an asynchronous call: the same attempts and back-off, with each attempt on the
// HTTP I/O thread and each wait an asyncio sleep. Cancelling the awaiting task aborts the transfer
// in flight, or ends the wait with no further attempt. Failures raise the HTTP error family.
qo::py::Task<std::string> Exchange(PostJob job) {
  qo::http::Request made = qo::speech::PostRequest(job.target, job.body, job.content_type);
  // Attached before the request becomes const and shared. The retry policy below takes the same
  // signal, so one abort covers both a transfer in flight and a back-off wait.
  made.abort = std::make_shared<qo::http::AbortSignal>();
  qo::http::AbortOnExit abort_on_exit(made.abort);
  const auto request = std::make_shared<const qo::http::Request>(std::move(made));
  // One outcome object serves all attempts, which works because they run one after another.
  auto sent = std::make_shared<qo::http::AsyncOutcome>();
  auto client = job.client;
  qo::py::retry::Policy policy = RetryPolicy(job);
  policy.abort = request->abort;
  // Unless recorded, the waits are the bridge's sleeps, on the package clock a test clock replaces.
  if (g_record_sleeps.load()) {
    policy.sleep = [](double seconds) -> py::object {
      RecordSleep(seconds);
      return py::none();
    };
  }
  // The captures are shared_ptr copies and not references. A coroutine lambda keeps its captures
  // in the closure and not in the coroutine frame, so the closure has to outlive the tasks it
  // starts; it is moved into the retry run below for that reason too.
  std::function<qo::py::Task<Reply>(long)> attempt = [client, request, sent](long) -> qo::py::Task<Reply> {
    co_await qo::mod::http::StartSend(client, *request, sent);
    Reply reply;
    // Relies on a finished send leaving either a response or an error, since `error` is
    // dereferenced without a test when there is no response.
    if (sent->response) {
      reply.body = std::move(sent->response->body);
    } else {
      reply.error = *sent->error;
    }
    co_return reply;
  };
  auto run = qo::py::retry::Run<Reply>(std::move(policy), std::move(attempt), &Classify<Reply>);
  std::optional<Reply> reply = co_await std::move(run);
  // Mirrors NoAttempt in the blocking path, so both report a run without a single attempt as
  // AssertionError.
  if (!reply) qo::py::RaiseBuiltin(PyExc_AssertionError, "unreachable");
  if (reply->error) qo::mod::http::RaiseHttpError(*reply->error);
  co_return std::move(reply->body);
}

// Translates a failure of the exchange into the HTTP error family (or AssertionError).
[[noreturn]] void RaiseExchangeError(std::exception_ptr ep) {
  // Rethrows so that the catch clauses can sort the failure by type; an exception of another type
  // passes through unchanged. It raises Python errors, so the caller must hold the GIL.
  try {
    std::rethrow_exception(ep);
  } catch (const qo::http::Error& e) {
    qo::mod::http::RaiseHttpError(e);
  } catch (const qo::speech::NoAttempt& e) {
    qo::py::RaiseBuiltin(PyExc_AssertionError, e.what());
  }
}

// Copies the data out, so the result does not depend on the Python object afterwards. For buffers
// other than bytes the length is items times item size: 3 items of 4 bytes give 12 bytes.
std::string Bytes(py::handle data) {
  if (PyBytes_Check(data.ptr())) return std::string(PyBytes_AS_STRING(data.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(data.ptr())));
  py::buffer_info info = py::reinterpret_borrow<py::buffer>(data).request();
  return std::string(static_cast<const char*>(info.ptr), static_cast<size_t>(info.size * info.itemsize));
}

// Turns the fields and one file into a request body and its matching content type. All text goes
// through one check, which names the offending part, before anything is encoded.
py::tuple EncodeMultipart(py::object fields, py::object file_field) {
  std::vector<std::pair<std::string, std::string>> parts;
  auto text = [](py::handle value, const char* what) {
    if (!PyUnicode_Check(value.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be str, not " + qo::py::TypeName(value));
    }
    return qo::py::Utf8Strict(value, what);
  };
  for (py::handle key : fields) parts.emplace_back(text(key, "a form field name"), text(py::object(fields[key]), "a form field value"));
  if (!PyTuple_Check(file_field.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "file_field must be a tuple (field name, file name, media type, data), not " +
                                              qo::py::TypeName(file_field));
  }
  // Checked before the four items are read by index below.
  if (PyTuple_GET_SIZE(file_field.ptr()) != 4) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "file_field must hold field name, file name, media type and data");
  }
  py::tuple file = py::reinterpret_borrow<py::tuple>(file_field);
  // A braced list is evaluated from left to right, so when several items are wrong the leftmost
  // one is reported.
  qo::speech::FilePart part{text(file[0], "the file field name"), text(file[1], "the file name"),
                            text(file[2], "the media type"), Bytes(file[3])};
  // A fresh random boundary for each body: 32 hexadecimal digits, which are very unlikely to occur
  // inside the audio.
  std::string boundary = qo::py::Str(qo::py::Imported(qo::py::ImportName::kUuidUuid4)().attr("hex"));
  std::string body;
  try {
    body = qo::speech::EncodeMultipart(parts, part, boundary);
  } catch (const qo::speech::HeaderInjection& e) {
    qo::py::RaiseBuiltin(PyExc_ValueError, e.what());
  }
  // The content type repeats the boundary used in the body, because the receiver needs it to split
  // the parts.
  return py::make_tuple(py::bytes(body), py::str("multipart/form-data; boundary=" + boundary));
}

// Compares the whole string and its case, so "audio/mpeg" gives "mp3", while
// "audio/webm;codecs=opus" matches no row and falls back to "wav".
const char* Extension(const std::string& media_type) {
  static const std::pair<const char*, const char*> kTable[] = {
      {"audio/wav", "wav"},  {"audio/x-wav", "wav"},  {"audio/mpeg", "mp3"}, {"audio/mp3", "mp3"},
      {"audio/mp4", "m4a"},  {"audio/webm", "webm"},  {"audio/ogg", "ogg"},  {"audio/flac", "flac"}};
  for (const auto& [type, ext] : kTable) {
    if (media_type == type) return ext;
  }
  return "wav";
}

// The format and the type need not look alike: "opus" gives "audio/ogg". An unlisted format gets
// the generic binary type instead of an error.
const char* TtsMediaType(const std::string& format) {
  static const std::pair<const char*, const char*> kTable[] = {{"mp3", "audio/mpeg"}, {"wav", "audio/wav"},
                                                               {"opus", "audio/ogg"}, {"aac", "audio/aac"},
                                                               {"flac", "audio/flac"}, {"pcm", "audio/pcm"}};
  for (const auto& [f, type] : kTable) {
    if (format == f) return type;
  }
  return "application/octet-stream";
}

qo::py::Task<py::object> Transcribe(py::object self, py::object audio, py::object media_type, py::object language,
                                    py::dict options) {
  // `s` points into the object behind `self`. The coroutine holds `self` by value, which keeps
  // that pointer valid across the waits.
  auto* s = qo::py::SelfPtr<SpeechToText>(self.ptr());
  if (s == nullptr) throw py::error_already_set();
  py::dict fields;
  fields["model"] = py::str(s->model);
  if (!language.is_none()) fields["language"] = py::str(language);
  // Written last, so an option named "model" replaces the adapter's model for this call. Form
  // fields are text, so each value goes through str(): 0.2 becomes "0.2" and True becomes "True".
  for (auto [key, value] : qo::py::DictPairs(options)) fields[key] = py::str(value);
  std::string type = Text(media_type, "media_type");
  // Accepts any object with the buffer interface, such as bytearray or memoryview. Testing here
  // makes the error speak of `audio` and not of a part of the form.
  if (!PyObject_CheckBuffer(audio.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "audio must be bytes, got " + qo::py::TypeName(audio));
  }
  // The upload is named after its type: "audio/mpeg" is sent as "audio.mp3".
  py::tuple file = py::make_tuple("file", std::string("audio.") + Extension(type), type, audio);
  py::tuple encoded = EncodeMultipart(fields, file);
  PostJob job = MakeJob(*s, "/audio/transcriptions", encoded[0].cast<std::string>(), encoded[1].cast<std::string>());
  auto exchange = Exchange(std::move(job));
  std::string reply = co_await std::move(exchange);
  // A long reply (the segments and words of a long recording) is read a piece at a time between
  // passes of the loop; one the reader leaves is decoded and read as before, which names its fault.
  auto text = std::make_shared<const std::string>(std::move(reply));
  std::optional<py::object> read = co_await qo::py::ReadJsonSliced(text);
  py::object data;
  if (read) {
    data = std::move(*read);
  } else {
    data = qo::py::LoadsJson(py::bytes(*text).attr("decode")("utf-8"));  // a reply not UTF-8 raises
  }
  // Expects a JSON object; a reply that is a list, for instance, has no `get` and raises
  // AttributeError.
  py::object get = data.attr("get");
  // A missing "text" becomes an empty string, while a missing language or duration becomes None.
  // The whole decoded reply goes along as `raw`, so segments and words stay available.
  py::object result = qo::py::Imported(qo::py::ImportName::kTranscriptionResult)(get("text", ""), get("language"),
                                                                                 get("duration"), data);
  co_return result;
}

qo::py::Task<py::object> Synthesize(py::object self, py::object text, py::object voice, py::dict options) {
  auto* s = qo::py::SelfPtr<TextToSpeech>(self.ptr());
  if (s == nullptr) throw py::error_already_set();
  // Only a non-empty string overrides the adapter's voice; None, "" and values of other types fall
  // back to it.
  py::object chosen = (PyUnicode_Check(voice.ptr()) && PyUnicode_GET_LENGTH(voice.ptr()) > 0) ? voice
                                                                                             : py::object(py::str(s->voice));
  py::dict request;
  request["model"] = py::str(s->model);
  request["input"] = text;
  request["voice"] = chosen;
  request["response_format"] = py::str(s->response_format);
  // Merged last, so an option such as speed=1.5 is added, and one that repeats a key above
  // replaces its value. Unlike form fields, the values keep their JSON types.
  for (auto [key, value] : options) request[key] = value;
  std::string body = qo::py::DumpJson(request);
  PostJob job = MakeJob(*s, "/audio/speech", std::move(body), "application/json");
  auto exchange = Exchange(std::move(job));
  std::string reply = co_await std::move(exchange);
  // Records the voice really used, so a caller who passed None can see which one was chosen.
  py::object audio = qo::py::Imported(qo::py::ImportName::kSpeechAudio)(
      py::bytes(reply), py::str(TtsMediaType(s->response_format)), chosen);
  co_return audio;
}

// The blocking counterpart of Exchange. Everything taken from Python is copied into the job first,
// because no Python object may be touched while the GIL is released.
py::bytes Post(py::object self, std::string path, py::bytes body, std::string content_type) {
  PostJob job = MakeJob(Base(self), path, body.cast<std::string>(), content_type);
  std::string reply;
  std::exception_ptr failure;
  {
    qo::py::ReleasedGil unlocked;
    try {
      reply = PostBlocking(job);
    } catch (...) {
      // Kept instead of being thrown on, because translating it creates Python exceptions, and
      // that has to wait until the scope has closed and the GIL is held again.
      failure = ::qo::py::CurrentError();
    }
  }
  if (failure) RaiseExchangeError(failure);
  return py::bytes(reply);
}

// Replaces pybind11's __init__ by a function with the real signature that calls it.
void RealSignature(py::handle cls, const char* params, const char* doc) {
  // Fetched before the replacement is defined, or the new __init__ would end up calling itself.
  // The released reference is not given back, which keeps the raw pointer captured below valid for
  // as long as the new function can be called.
  PyObject* original = py::object(cls.attr("__init__")).release().ptr();
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function([original](py::args args) {
                         // Passes the arguments by position and without keywords, so the names in
                         // `params` must stand in the same order as the parameters of the py::init
                         // lambda.
                         py::object done = qo::py::Steal(PyObject_Call(original, args.ptr(), nullptr));
                       }),
                       params, doc);
}

void Bind(py::module_& m) {
  m.doc() = "OpenAI speech adapters: transcription (multipart upload) and speech synthesis (JSON request).";
  m.attr("_DEFAULT_BASE_URL") = kDefaultBaseUrl;
  // A copy for Python readers: the retry decision is made by IsRetryStatus, so changing this
  // attribute has no effect on it.
  m.attr("_RETRY_STATUS") = qo::py::Steal(PyFrozenSet_New(py::make_tuple(429, 500, 502, 503, 504).ptr()));
  py::dict extensions;
  // Lists the keys of the table in Extension again, so a type added there must be added here to
  // show up in _EXTENSIONS.
  for (const char* type : {"audio/wav", "audio/x-wav", "audio/mpeg", "audio/mp3", "audio/mp4", "audio/webm", "audio/ogg",
                           "audio/flac"}) {
    extensions[type] = Extension(type);
  }
  m.attr("_EXTENSIONS") = extensions;
  py::dict media;
  // Likewise repeats the formats known to TtsMediaType.
  for (const char* f : {"mp3", "wav", "opus", "aac", "flac", "pcm"}) media[f] = TtsMediaType(f);
  m.attr("_TTS_MEDIA_TYPES") = media;
  qo::py::DefEagerFunction(m, "_encode_multipart", py::cpp_function(&EncodeMultipart), "fields, file_field",
                       "The multipart/form-data body of `fields` (name to text) and the file (field name, file name, "
                       "media type, data), with its content type. ValueError when a name, file name or media type "
                       "holds CR or LF.");

  // Bound before the two adapters, since pybind11 requires a base class to be registered before a
  // class that names it as its base.
  py::class_<SpeechBase> base(m, "_OpenAISpeechBase", "Credential, endpoint root, time-out and retries of the adapters.");
  base.def(py::init([](py::object api_key, py::object base_url, py::object timeout, py::object max_retries) {
    SpeechBase s;
    Configure(s, api_key, base_url, timeout, max_retries);
    return s;
  }));
  RealSignature(base, "self, api_key, base_url, timeout, max_retries", nullptr);
  base.def_property_readonly("_api_key", [](const SpeechBase& s) { return s.api_key; });
  base.def_property_readonly("_base_url", [](const SpeechBase& s) { return s.base_url; });
  base.def_property_readonly("_timeout", [](const SpeechBase& s) { return s.timeout; });
  base.def_property_readonly("_max_retries", [](const SpeechBase& s) { return s.max_retries; });
  // Shows the class name and the endpoint root and leaves the credential out, so printing or
  // logging an adapter does not reveal it.
  base.def("__repr__", [](py::object self) {
    return "<" + qo::py::TypeName(self) + " base_url=" + qo::py::Repr(py::str(Base(self).base_url)) + ">";
  });
  qo::py::DefEagerFunction(base, "_post", py::cpp_function(&Post), "self, path, body, content_type",
                       "POSTs `body` to base_url + `path` with retries; blocks the calling thread (the GIL released).");

  py::class_<SpeechToText, SpeechBase> stt(m, "OpenAISpeechToText",
                                           "Speech to text through OpenAI's transcription endpoint.");
  stt.def(py::init([](py::object api_key, py::object model, py::object base_url, py::object timeout,
                      py::object max_retries) {
    SpeechToText s;
    // The shared settings are checked first, so a bad api_key is reported before a bad model.
    Configure(s, api_key, base_url, timeout, max_retries);
    s.model = Text(model, "model");
    return s;
  }));
  // The defaults live in this text; the py::init lambda declares none and expects all five values.
  RealSignature(stt,
                "self, api_key: str, model: str = 'whisper-1', base_url: str | None = None, timeout: float = 60.0, "
                "max_retries: int = 3",
                nullptr);
  stt.def_property_readonly("_model", [](const SpeechToText& s) { return s.model; });
  qo::py::DefAsync(stt, "transcribe",
                   py::cpp_function([](py::object self, py::object audio, py::object media_type, py::object language,
                                       py::kwargs options) {
                     // The references are moved into the coroutine's own parameters, which keeps
                     // the arguments alive after this lambda has returned.
                     return Transcribe(std::move(self), std::move(audio), std::move(media_type), std::move(language),
                                       py::dict(std::move(options)));
                   }),
                   "self, audio: bytes, *, media_type: str = 'audio/wav', language: str | None = None, **kwargs",
                   "Uploads `audio` for transcription; further named options become form fields.");

  py::class_<TextToSpeech, SpeechBase> tts(m, "OpenAITextToSpeech", "Text to speech through OpenAI's speech endpoint.");
  tts.def(py::init([](py::object api_key, py::object model, py::object voice, py::object response_format,
                      py::object base_url, py::object timeout, py::object max_retries) {
    TextToSpeech s;
    Configure(s, api_key, base_url, timeout, max_retries);
    s.model = Text(model, "model");
    s.voice = Text(voice, "voice");
    s.response_format = Text(response_format, "response_format");
    return s;
  }));
  // The order here, with voice and response_format ahead of base_url, must match the py::init
  // lambda above. Several of these are strings, so a swap would pass the type checks and set the
  // wrong fields.
  RealSignature(tts,
                "self, api_key: str, model: str = 'tts-1', voice: str = 'alloy', response_format: str = 'mp3', "
                "base_url: str | None = None, timeout: float = 60.0, max_retries: int = 3",
                nullptr);
  tts.def_property_readonly("_model", [](const TextToSpeech& s) { return s.model; });
  tts.def_property_readonly("_voice", [](const TextToSpeech& s) { return s.voice; });
  tts.def_property_readonly("_response_format", [](const TextToSpeech& s) { return s.response_format; });
  qo::py::DefAsync(tts, "synthesize",
                   py::cpp_function([](py::object self, py::object text, py::object voice, py::kwargs options) {
                     return Synthesize(std::move(self), std::move(text), std::move(voice), py::dict(std::move(options)));
                   }),
                   "self, text: str, *, voice: str | None = None, **kwargs",
                   "Synthesizes `text`; further named options are merged into the JSON request.");

  // Links each adapter to its abstract interface by registration, because the C++ bindings name
  // _OpenAISpeechBase as their only base.
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kSpeechToTextProvider), stt);
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kTextToSpeechProvider), tts);

  qo::py::DefEagerFunction(m, "_record_sleeps", py::cpp_function([](bool on) {
                         g_record_sleeps.store(on);
                         std::lock_guard<std::mutex> lock(g_sleeps_mu);
                         // Cleared on switching either way, so a test starts without waits left
                         // over from an earlier one.
                         g_sleeps.clear();
                       }),
                       "on", "Testing aid: record back-off waits instead of sleeping (True), or sleep again.");
  qo::py::DefEagerFunction(m, "_recorded_sleeps", py::cpp_function([] {
                         std::lock_guard<std::mutex> lock(g_sleeps_mu);
                         std::vector<double> out;
                         // The swap hands the list over and empties it in one step under the lock,
                         // so no wait is reported twice.
                         out.swap(g_sleeps);
                         return out;
                       }),
                       "", "Testing aid: the back-off waits recorded since the last call, in seconds.");
  // The base class, the tables and the testing aids are left out, so a star import brings in the
  // two adapters alone.
  m.attr("__all__") = py::list(py::make_tuple("OpenAISpeechToText", "OpenAITextToSpeech"));
}

}  // namespace

}  // namespace qo::mod::speech::openai

namespace qo::modules {
void BindSpeechOpenai(pybind11::module_& m) { qo::mod::speech::openai::Bind(m); }
}  // namespace qo::modules
