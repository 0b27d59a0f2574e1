// quarlo.providers.openai_compat: the adapter for OpenAI-compatible chat-completions and embeddings
// APIs, with the presets OllamaProvider (a local Ollama server) and OpenRouterProvider.
//
// Request bodies are built in C++ from the caller's Python values and written once per call as
// JSON text (Python's default text form, ASCII only). Every exchange runs on the HTTP client's I/O
// thread (one libcurl multi handle for the process), through one HTTP client per provider, so its
// connections are reused; no thread waits for the network on a call's behalf. A reply's body is
// read by the JSON reader's fast branch, a long one a piece at a time between passes of the loop
// (reply_body.hpp); the blocking _request waits on the calling thread with the GIL released. The
// streams are in openai_compat_stream.cpp, the embeddings in openai_compat_embeddings.cpp.
//
// A subclass is called through the steps its class's operations are made of (_messages_to_dicts,
// _map_tool_choice, _map_response_format, _request, _headers, _parse_chat_response,
// _stream_request). Those steps, the rule that says which of them an object replaces, and the
// operations that run a call natively or through the object's steps are in openai_compat_steps.cpp;
// this file holds the native path they call down to (openai_compat_steps.hpp: what the files share).
//
// Concurrency: event-loop thread; the I/O thread touches no Python object. A provider's settings
// never change after construction.
#include "bridge/copies.hpp"
#include "bridge/gil.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/retry.hpp"
#include "bridge/typed_state.hpp"
#include "bridge/owned_items.hpp"
#include "lib/http/http.hpp"
#include "lib/llm/chat_stream.hpp"
#include "quarlo/errors/provider.hpp"
#include "quarlo/http.hpp"
#include "quarlo/http_async.hpp"
#include "quarlo/providers/call_options.hpp"
#include "quarlo/providers/contracts.hpp"
#include "quarlo/providers/openai_compat_steps.hpp"
#include "quarlo/providers/reply_body.hpp"
#include "quarlo/providers/step_results.hpp"
#include "quarlo/providers/vendor_adapter.hpp"
#include "quarlo/providers/vendor_http.hpp"

namespace qo::mod::providers::openai_compat {
namespace py = pybind11;
namespace call_options = ::qo::mod::providers::call_options;
namespace providers = ::qo::mod::providers;
namespace http = ::qo::mod::http;
namespace vendor = ::qo::mod::providers::vendor;
namespace {

using qo::py::AsyncGenerator;
using qo::py::MaybeAwait;
using qo::py::Task;


OpenAIState& StateOf(py::handle self) { return qo::py::State<OpenAIState>(self); }

}  // namespace

py::object Setting(py::object OpenAIState::*member, py::handle self) {
  return vendor::Held(StateOf(self).*member, "OpenAICompatibleProvider setting");
}

namespace {

// A setting sent to the server (the URL, the key): a str that UTF-8 encodes, refused naming `what`.
std::string TextOf(const py::object& v, const char* what) {
  if (v.is_none()) return std::string();
  return qo::py::Utf8Strict(v, what);
}

}  // namespace

Settings ReadSettings(py::handle self) {
  Settings s;
  s.base_url = TextOf(Setting(&OpenAIState::base_url, self), "base_url");
  s.api_key = TextOf(Setting(&OpenAIState::api_key, self), "api_key");
  // own number: the float the constructor made of the timeout it read
  s.timeout = py::cast<double>(Setting(&OpenAIState::timeout, self));
  s.max_retries = qo::py::ReadCount(Setting(&OpenAIState::max_retries, self), "max_retries", qo::py::kNoFloor);  // past 64 bits: the largest
  s.client = vendor::SharedClient(StateOf(self).client);  // looked up again: the casts may run Python code
  return s;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Mapping of messages and options.

const char* const kGenerationOptions[][2] = {
    {"temperature", "temperature"}, {"top_p", "top_p"},
    {"max_tokens", "max_tokens"},   {"max_output_tokens", "max_tokens"},
    {"stop", "stop"},               {"stop_sequences", "stop"},
    {"frequency_penalty", "frequency_penalty"}, {"presence_penalty", "presence_penalty"},
    {"seed", "seed"},
};

}  // namespace

py::dict GenerationOptions(const py::dict& given) {
  py::dict out;
  for (const auto& row : kGenerationOptions) {
    py::str name(row[0]);
    if (!given.contains(name)) continue;
    py::object value = given[name];
    call_options::CheckGenerationOption(row[0], value);
    out[py::str(row[1])] = value;
  }
  return out;
}

namespace {

py::object MetadataOf(py::handle message) {
  py::object metadata = qo::py::AttrOr(message, "metadata", py::none());
  if (metadata.is_none() || !qo::py::Truthy(metadata)) return py::dict();
  if (!PyDict_Check(metadata.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "message metadata must be a dict, got " + qo::py::TypeName(metadata));
  }
  return metadata;
}

// metadata[key] when present and not empty, else the message's attribute `key` (None when absent).
py::object MetadataOrAttr(py::handle metadata, py::handle message, const char* key) {
  PyObject* v = PyDict_GetItemString(metadata.ptr(), key);
  if (v != nullptr && qo::py::Truthy(v)) return py::reinterpret_borrow<py::object>(v);
  return qo::py::AttrOr(message, py::str(key), py::none());
}

py::object CallField(py::handle call, const char* key) {
  if (PyDict_Check(call.ptr())) return call[py::str(key)];  // KeyError when missing
  return call.attr(key);                                    // AttributeError when missing
}

// ---------------------------------------------------------------------------------------------
// The exchange.

// A 2xx answer; its body is read as JSON once the exchange is over (reply_body.hpp).
struct Exchange {
  qo::http::Response response;
};

// One attempt of the blocking form, on the calling thread.
Exchange Attempt(const std::shared_ptr<qo::http::Client>& client, const qo::http::Request& request) {
  return Exchange{client->Send(request)};
}

bool Retryable(long status) { return status == 429 || status == 500 || status == 502 || status == 503 || status == 504; }

[[noreturn]] void RaiseStatus(const qo::http::Error& e) {
  ::qo::mod::http::RaiseHttpError(e, e.reason() + "\nResponse: " + e.body());
}

}  // namespace

qo::http::Request MakeRequest(const Settings& s, const std::string& path, std::string body) {
  qo::http::Request r;
  r.method = "POST";
  r.url = s.base_url + path;
  r.headers = s.Headers();
  r.body = std::move(body);
  r.timeout_seconds = s.timeout;
  return r;
}

namespace {

void CheckAttempts(const Settings& s) {
  if (s.max_retries < 1) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "max_retries must be at least 1 for a request to be sent, got " + std::to_string(s.max_retries));
  }
}

// The outcome of one attempt: errors are carried as values, so no exception crosses a co_await.
struct Outcome {
  std::optional<Exchange> exchange;
  std::optional<qo::http::Error> error;
};

// The retry schedule of every exchange: `max_retries` attempts in all, waits of 1, 2, 4... seconds.
qo::py::retry::Policy DriverPolicy(const Settings& s, std::shared_ptr<qo::http::AbortSignal> abort) {
  qo::py::retry::Policy p;
  p.attempts = s.max_retries;
  p.backoff = qo::py::retry::Backoff::Doubling(1.0);
  p.abort = std::move(abort);
  return p;
}

// 429 and the 5xx gateway statuses are retried; any other failure ends the run.
qo::py::retry::Verdict Classify(const Outcome& outcome, long) {
  const bool retry = outcome.error && outcome.error->kind() == qo::http::ErrorKind::kStatus &&
                     Retryable(outcome.error->status());
  return retry ? qo::py::retry::Verdict::kRetry : qo::py::retry::Verdict::kDone;
}

void LogRetry(const Outcome& outcome, long attempt, double wait, long attempts) {
  qo::py::LogWarning(kLogger, "OpenAI-compatible HTTP %d on attempt %d/%d, retrying in %ds", outcome.error->status(),
                     attempt + 1, attempts, vendor::WholeSeconds(wait));
}

// Raises the failure of a run that ended without an answer: a status error with its body appended,
// any other failure as the HTTP client's error.
void RaiseUnlessAnswered(const Outcome& outcome) {
  if (outcome.exchange) return;
  const qo::http::Error& failure = *outcome.error;
  if (failure.kind() != qo::http::ErrorKind::kStatus) ::qo::mod::http::RaiseHttpError(failure);
  RaiseStatus(failure);
}

}  // namespace

// POSTs the JSON text `body` to base URL + path, retrying 429 and 5xx gateway statuses with waits
// of 1, 2, 4... seconds (asyncio sleeps); returns the decoded answer. The exchange runs on the HTTP
// client's I/O thread, holding no worker thread while it waits for the network.
Task<> RequestJson(py::object self, const char* path, std::shared_ptr<const std::string> body) {
  Settings s = ReadSettings(self);
  CheckAttempts(s);
  qo::http::Request made = MakeRequest(s, path, *body);
  made.abort = std::make_shared<qo::http::AbortSignal>();
  // Cancelling this call (or its time-out) aborts the transfer at once.
  qo::http::AbortOnExit abort_on_exit(made.abort);
  auto request = std::make_shared<const qo::http::Request>(std::move(made));
  auto sent = std::make_shared<qo::http::AsyncOutcome>();
  auto client = s.client;
  std::function<Task<Outcome>(long)> attempt = [client, request, sent](long) -> Task<Outcome> {
    co_await ::qo::mod::http::StartSend(client, *request, sent);
    Outcome outcome;
    if (sent->response) {
      outcome.exchange = Exchange{std::move(*sent->response)};
    } else {
      outcome.error = std::move(sent->error);
    }
    co_return outcome;
  };
  const long attempts = s.max_retries;
  qo::py::retry::OnRetry<Outcome> on_retry = [attempts](const Outcome& o, long n, double wait) {
    LogRetry(o, n, wait, attempts);
  };
  auto run = qo::py::retry::Run<Outcome>(DriverPolicy(s, request->abort), std::move(attempt), &Classify,
                                         std::move(on_retry));
  std::optional<Outcome> outcome = co_await std::move(run);
  RaiseUnlessAnswered(*outcome);
  std::string& reply = outcome->exchange->response.body;
  if (providers::ReadsInOneStep(reply.size())) co_return providers::ReadReplyBodyNow(reply, request->url);
  Task<> read = providers::ReadReplyBody(std::move(reply), request->url);
  py::object value = co_await std::move(read);
  co_return value;
}

namespace {

// The same exchange, blocking the calling thread (the GIL released while waiting).
py::object RequestJsonBlocking(py::object self, const std::string& path, std::string body) {
  Settings s = ReadSettings(self);
  CheckAttempts(s);
  qo::http::Request request = MakeRequest(s, path, std::move(body));
  const bool own_headers = !Keeps(self, {"_headers"});
  std::function<Outcome(long)> attempt = [&](long) {
    if (own_headers) request.headers = HeadersFor(self, s, true);  // a fresh map for every attempt
    Outcome outcome;
    qo::py::ReleasedGil release;
    try {
      outcome.exchange = Attempt(s.client, request);
    } catch (const qo::http::Error& e) {
      outcome.error = e;
    }
    return outcome;
  };
  const long attempts = s.max_retries;
  qo::py::retry::OnRetry<Outcome> on_retry = [attempts](const Outcome& o, long n, double wait) {
    LogRetry(o, n, wait, attempts);
  };
  std::optional<Outcome> outcome =
      qo::py::retry::RunBlocking<Outcome>(DriverPolicy(s, request.abort), attempt, &Classify, on_retry);
  RaiseUnlessAnswered(*outcome);
  return providers::ReadReplyBodyNow(outcome->exchange->response.body, request.url);
}

// ---------------------------------------------------------------------------------------------
// Answers.

}  // namespace

// REQUIRES: key is a literal (names are interned once).
py::object GetOr(py::handle mapping, const char* key, py::handle fallback, const char* what) {
  if (!PyDict_Check(mapping.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be a JSON object, got " + qo::py::TypeName(mapping));
  }
  return qo::py::DictItemOr(mapping, key, fallback);
}

namespace {

py::object FirstChoice(py::handle raw) {
  PyObject* choices = PyDict_Check(raw.ptr()) ? PyDict_GetItemString(raw.ptr(), "choices") : nullptr;
  if (!PyDict_Check(raw.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "chat answer must be a JSON object, got " + qo::py::TypeName(raw));
  if (choices == nullptr) return py::dict();
  return qo::py::Steal(PySequence_GetItem(choices, 0));  // IndexError for [], TypeError for null
}

// "tool call 'id' ('name')", each part "<unknown>" when the call does not carry it.
std::string CallNamed(py::handle call, py::handle fn) {
  py::object call_id = PyDict_Check(call.ptr()) ? GetOr(call, "id", py::str("<unknown>"), "tool call") : py::str("<unknown>");
  py::object call_name = PyDict_Check(fn.ptr()) ? GetOr(fn, "name", py::str("<unknown>"), "tool call function") : py::str("<unknown>");
  return "tool call " + qo::py::Repr(call_id) + " (" + qo::py::Repr(call_name) + ")";
}

// The arguments of a tool call, decoded as json.loads decodes them; `provider` is the adapter that
// received them, named where the arguments nest too deep to read.
py::object DecodeArguments(py::handle provider, py::handle call, py::handle fn, py::object raw_arguments) {
  if (!qo::py::Truthy(raw_arguments)) raw_arguments = py::str("{}");
  try {
    return qo::py::LoadsJson(raw_arguments);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_RecursionError)) {
      py::object cause = e.value();
      std::string message = "arguments of " + CallNamed(call, fn) + " from " + qo::py::TypeName(provider) + ": " +
                            qo::py::Str(cause);
      py::object error = py::handle(PyExc_RecursionError)(message);
      PyException_SetCause(error.ptr(), cause.inc_ref().ptr());
      qo::py::ThrowException(error);
    }
    if (!e.matches(qo::py::Imported(qo::py::ImportName::kJsonJSONDecodeError))) throw;
    py::object cause = e.value();
    std::string message = CallNamed(call, fn) + " returned malformed JSON arguments: " + qo::py::Repr(raw_arguments);
    py::object error = py::handle(PyExc_ValueError)(message);
    PyException_SetCause(error.ptr(), cause.inc_ref().ptr());
    qo::py::ThrowException(error);
  }
}

}  // namespace

py::object ParseChatResponse(py::handle provider, py::object raw) {
  py::object choice = FirstChoice(raw);
  py::object message = GetOr(choice, "message", py::dict(), "chat choice");
  py::object tool_calls = py::none();
  py::object raw_calls = GetOr(message, "tool_calls", py::none(), "chat message");
  if (qo::py::Truthy(raw_calls)) {
    py::list calls;
    for (py::handle call : raw_calls) {
      py::object fn = call[py::str("function")];
      py::object raw_arguments = GetOr(fn, "arguments", py::none(), "tool call function");
      py::object arguments = DecodeArguments(provider, call, fn, raw_arguments);
      py::object id = GetOr(call, "id", py::none(), "tool call");
      py::object id_text = id.is_none() ? py::str("") : py::str(id);
      calls.append(providers::MakeToolCall(id_text, fn[py::str("name")], arguments));
    }
    tool_calls = calls;
  }
  py::object usage_raw = GetOr(raw, "usage", py::none(), "chat answer");
  if (!qo::py::Truthy(usage_raw)) usage_raw = py::dict();
  py::int_ zero(0);
  py::object usage = providers::MakeUsage(GetOr(usage_raw, "prompt_tokens", zero, "usage"),
                                          GetOr(usage_raw, "completion_tokens", zero, "usage"),
                                          GetOr(usage_raw, "total_tokens", zero, "usage"));
  py::object finish = GetOr(choice, "finish_reason", py::none(), "chat choice");
  if (!qo::py::Truthy(finish)) finish = py::str("stop");
  if (!tool_calls.is_none() && py::len(tool_calls) > 0 && PyUnicode_Check(finish.ptr()) &&
      py::cast<std::string>(finish) == "stop") {
    finish = py::str("tool_calls");
  }
  return providers::MakeResponse(GetOr(message, "content", py::none(), "chat message"), tool_calls, usage, finish, raw);
}

// A message's content: text as it is; any other value a part of the body, named by its place.
void WriteContent(std::string& out, py::handle content, std::size_t index) {
  if (PyUnicode_Check(content.ptr()) || content.is_none()) return qo::py::WriteJson(out, content);
  const std::string part = "messages[" + std::to_string(index) + "]['content']";
  call_options::WriteBody(out, content, part.c_str());
}

// Appends the "messages" array of a conversation as JSON text: a tool message with its call id, an
// assistant message with the tool calls its metadata (or attributes) carry, content null beside them
// when empty.
void WriteMessages(std::string& out, py::handle messages) {
  out.push_back('[');
  bool first = true;
  vendor::CheckMessages(messages);
  std::size_t index = 0;
  for (py::handle message : messages) {
    vendor::CheckMessage(message, index++);
    if (!first) out += ", ";
    first = false;
    py::object role_obj = qo::py::AttrOr(message, "role", py::str("user"));
    py::str role_text = PyUnicode_CheckExact(role_obj.ptr()) ? py::reinterpret_borrow<py::str>(role_obj) : py::str(role_obj);
    const std::string role = py::cast<std::string>(role_text);
    py::object content = qo::py::AttrOr(message, "content", py::none());
    py::object metadata = MetadataOf(message);
    if (role == "tool") {
      py::object id = MetadataOrAttr(metadata, message, "tool_call_id");
      out += "{\"role\": \"tool\", \"tool_call_id\": ";
      if (qo::py::Truthy(id)) {
        qo::py::WriteJsonString(out, PyUnicode_Check(id.ptr()) ? py::object(id) : py::object(py::str(id)));
      } else {
        out += "\"\"";
      }
      out += ", \"content\": ";
      WriteContent(out, content, index - 1);
      out.push_back('}');
      continue;
    }
    out += "{\"role\": ";
    qo::py::WriteJsonString(out, role_text);
    out += ", \"content\": ";
    py::object raw_calls = role == "assistant" ? MetadataOrAttr(metadata, message, "tool_calls") : py::object(py::none());
    const bool with_calls = role == "assistant" && qo::py::Truthy(raw_calls);
    if (with_calls && !qo::py::Truthy(content)) {
      out += "null";
    } else {
      WriteContent(out, content, index - 1);
    }
    if (with_calls) {
      out += ", \"tool_calls\": [";
      bool first_call = true;
      for (py::handle call : raw_calls) {
        if (!first_call) out += ", ";
        first_call = false;
        out += "{\"id\": ";
        qo::py::WriteJson(out, CallField(call, "id"));
        out += ", \"type\": \"function\", \"function\": {\"name\": ";
        qo::py::WriteJson(out, CallField(call, "name"));
        out += ", \"arguments\": ";
        std::string arguments;
        call_options::WriteBody(arguments, CallField(call, "arguments"), "tool call arguments");
        qo::json::AppendQuoted(out, arguments);
        out += "}}";
      }
      out.push_back(']');
    }
    out.push_back('}');
  }
  out.push_back(']');
}

// Appends the generation options as members (", \"name\": value"), each field once, in table order
// of its first name, with the value of its last name given.
void WriteGenerationOptions(std::string& out, const py::dict& given) {
  if (PyDict_GET_SIZE(given.ptr()) == 0) return;
  std::vector<std::pair<const char*, PyObject*>> fields;
  for (const auto& row : kGenerationOptions) {
    PyObject* value = PyDict_GetItem(given.ptr(), qo::py::Name(row[0]));  // names of a static table
    if (value == nullptr) continue;
    call_options::CheckGenerationOption(row[0], value);
    auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return std::string_view(f.first) == row[1]; });
    if (it == fields.end()) {
      fields.emplace_back(row[1], value);
    } else {
      it->second = value;
    }
  }
  for (const auto& [name, value] : fields) {
    out += ", \"";
    out += name;
    out += "\": ";
    call_options::WriteBody(out, value, name);
  }
}

// The whole chat request body as JSON text: model, messages, generation options, tools, tool
// choice and response format.
std::string ChatBody(py::handle self, py::handle messages, py::handle tools, py::handle tool_choice,
                     py::handle response_format, py::handle images, const py::dict& options) {
  if (qo::py::Truthy(images)) {
    qo::py::RaiseBuiltin(PyExc_NotImplementedError, "image input is out of scope for OpenAICompatibleProvider");
  }
  std::string out;
  out.reserve(4096);
  out += "{\"model\": ";
  qo::py::WriteJson(out, call_options::ModelFor(Setting(&OpenAIState::model, self), options));
  out += ", \"messages\": ";
  WriteMessages(out, messages);
  WriteGenerationOptions(out, options);
  if (qo::py::Truthy(tools)) {
    out += ", \"tools\": [";
    bool first = true;
    std::size_t index = 0;
    for (py::handle tool : tools) {
      if (!first) out += ", ";
      first = false;
      out += "{\"type\": \"function\", \"function\": ";
      const std::string part = "tools[" + std::to_string(index++) + "]";
      call_options::WriteBody(out, tool, part.c_str());
      out.push_back('}');
    }
    out.push_back(']');
  }
  if (!tool_choice.is_none()) {
    out += ", \"tool_choice\": ";
    call_options::WriteBody(out, MapToolChoice(py::reinterpret_borrow<py::object>(tool_choice)), "tool_choice");
  }
  if (!response_format.is_none()) {
    out += ", \"response_format\": ";
    call_options::WriteBody(out, MapResponseFormat(py::reinterpret_borrow<py::object>(response_format)), "response_format");
  }
  out.push_back('}');
  return out;
}

py::object ReplyText(py::handle raw) {
  py::object choice = FirstChoice(raw);
  py::object message = GetOr(choice, "message", py::dict(), "chat choice");
  py::object content = GetOr(message, "content", py::none(), "chat message");
  if (!qo::py::Truthy(content)) return py::str("");
  if (PyUnicode_Check(content.ptr())) return content;
  return py::str(content);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Construction.

py::object CheckText(const char* param, py::object value, bool allow_none) {
  if ((allow_none && value.is_none()) || PyUnicode_Check(value.ptr())) return value;
  qo::py::RaiseBuiltin(PyExc_TypeError, std::string("OpenAICompatibleProvider() argument '") + param + "' must be str" +
                       (allow_none ? " or None" : "") + ", not " + qo::py::TypeName(value) + " (" + qo::py::ShownRepr(value) + ")");
}

void Init(py::object self, py::object api_key, py::object model, py::object base_url, py::object timeout,
          py::object max_retries, py::object embedding_model) {
  CheckText("api_key", api_key, true);
  CheckText("model", model, false);
  CheckText("base_url", base_url, true);
  CheckText("embedding_model", embedding_model, true);
  if (PyBool_Check(timeout.ptr()) || !(PyLong_Check(timeout.ptr()) || PyFloat_Check(timeout.ptr()))) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "OpenAICompatibleProvider() argument 'timeout' must be a number of seconds (int or float), not " +
                         qo::py::TypeName(timeout) + " (" + qo::py::ShownRepr(timeout) + ")");
  }
  qo::py::ReadTime(timeout, "OpenAICompatibleProvider() argument 'timeout'", qo::py::kKeptAsGiven);
  if (PyBool_Check(max_retries.ptr()) || !PyLong_Check(max_retries.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "OpenAICompatibleProvider() argument 'max_retries' must be an int (the number of attempts), not " +
                         qo::py::TypeName(max_retries) + " (" + qo::py::ShownRepr(max_retries) + ")");
  }
  vendor::CheckAttemptCount(max_retries, "max_retries");
  py::object url = qo::py::Truthy(base_url) ? base_url : py::object(py::type::handle_of(self).attr("DEFAULT_BASE_URL"));
  OpenAIState state;
  state.api_key = std::move(api_key);
  state.model = std::move(model);
  state.base_url = url.attr("rstrip")("/");
  state.timeout = py::float_(timeout);
  state.max_retries = std::move(max_retries);
  state.embedding_model = std::move(embedding_model);
  qo::py::InitState(self, std::move(state));
}

}  // namespace
}  // namespace qo::mod::providers::openai_compat

namespace qo::modules {

void BindProvidersOpenAICompat(py::module_& m) {
  using namespace ::qo::mod::providers::openai_compat;
  m.doc() = "The adapter for OpenAI-compatible chat-completions and embeddings APIs, with the Ollama and OpenRouter presets.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLLMProvider));
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  m.attr("_STREAM_END") = qo::py::Imported(qo::py::ImportName::kBuiltinsObject)();
  py::dict table;
  for (const auto& row : kGenerationOptions) table[py::str(row[0])] = py::str(row[1]);
  m.attr("_GENERATION_OPTIONS") = table;
  m.def("_generation_options", [](py::dict kwargs) { return GenerationOptions(kwargs); }, py::arg("kwargs"),
        "The generation options among `kwargs`, renamed to their request fields.");

  py::object cls =
      qo::py::MakeStateClass<OpenAIState, &OpenAIState::api_key, &OpenAIState::model, &OpenAIState::base_url,
                             &OpenAIState::timeout, &OpenAIState::max_retries, &OpenAIState::embedding_model>(
          m, "OpenAICompatibleProvider",
          "An LLM provider for OpenAI-compatible APIs: chat with tools and structured output, completion, "
          "server-sent-event streaming and embeddings. Requests are retried on 429, 500, 502, 503 and 504 with "
          "waits of 1, 2, 4... seconds; other failures raise quarlo.http errors. A non-empty `model` option names the "
          "model of that call (the model runtime passes the selected model so); without one `model` applies. "
          "`max_retries` below 1 is refused when the provider is built. `timeout` is the seconds allowed for "
          "connecting and for each wait for data of one attempt: 0 or less, or inf, sets no limit; NaN is refused. "
          "A blocking step a subclass replaces runs off "
          "the event loop on a thread for user code, and a result the next step cannot use is refused with "
          "ProviderError. copy, deepcopy and pickle give a working provider with the same settings.",
          py::make_tuple(base));
  cls.attr("DEFAULT_BASE_URL") = "https://api.openai.com/v1";
  qo::py::DefMethod(cls, "__init__", &Init, py::arg("api_key"), py::arg("model") = "gpt-4o-mini",
                     py::arg("base_url") = py::none(), py::arg("timeout") = 60.0, py::arg("max_retries") = 3,
                     py::arg("embedding_model") = py::none());
  qo::py::DefStateProperty(cls, "_api_key", &OpenAIState::api_key,
                           "The API key (None or empty: no Authorization header).");
  qo::py::DefStateProperty(cls, "_model", &OpenAIState::model, "The model of calls that name none.");
  qo::py::DefStateProperty(cls, "_base_url", &OpenAIState::base_url,
                           "The API root (base_url or DEFAULT_BASE_URL, trailing slashes removed).");
  qo::py::DefStateProperty(cls, "_timeout", &OpenAIState::timeout, "Seconds allowed for each attempt (0 or less, or inf: no limit; NaN is refused).");
  qo::py::DefStateProperty(cls, "_max_retries", &OpenAIState::max_retries,
                           "Requests of one exchange at most, counting the first.");
  qo::py::DefStateProperty(cls, "_embedding_model", &OpenAIState::embedding_model,
                           "The model embed() and embed_many() use (None: they are refused).");
  qo::py::DefMethod(
      cls, "_headers",
      [](py::object self) {
        py::dict h;
        h["Content-Type"] = "application/json";
        py::object key = Setting(&OpenAIState::api_key, self);
        if (qo::py::Truthy(key)) h["Authorization"] = py::str("Bearer ") + py::str(key);
        return h;
      },
      "The request headers: the JSON content type, and the bearer authorization when a key is set.");
  qo::py::DefMethod(
      cls, "_request",
      [](py::object self, std::string path, py::object payload) {
        return RequestJsonBlocking(self, path, call_options::BodyText(payload));
      },
      py::arg("path"), py::arg("payload"), "Sends `payload` to base URL + `path` with retries; blocks; returns the answer.");
  qo::py::DefMethod(
      cls, "_messages_to_dicts",
      [](py::object, py::object messages) { return MessagesToDicts(messages); },
      py::arg("messages"), "The request's \"messages\" entries for a list of messages.");
  qo::py::DefAsync(cls, "complete", py::cpp_function([](py::args args, py::kwargs kwargs) {
                            auto f = ::qo::mod::providers::call_options::SplitForwarded(args, kwargs, 2);
                            return Complete(f.args[0], f.args[1], f.options);
                          }),
                          "self, prompt, **kwargs", "One user prompt answered with text.");
  qo::py::DefAsync(cls, "conversation", py::cpp_function([](py::args args, py::kwargs kwargs) {
                            auto f = ::qo::mod::providers::call_options::SplitForwarded(args, kwargs, 2);
                            return Conversation(f.args[0], f.args[1], f.options);
                          }),
                          "self, messages, **kwargs", "A conversation answered with text.");
  qo::py::DefMethod(
      cls, "_chat_body",
      [](py::object self, py::object messages, py::object tools, py::object tool_choice, py::object response_format,
         py::object images, py::kwargs options) {
        return py::bytes(ChatBody(self, messages, tools, tool_choice, response_format, images, py::dict(options)));
      },
      py::arg("messages"), py::kw_only(), py::arg("tools") = py::none(), py::arg("tool_choice") = py::none(),
      py::arg("response_format") = py::none(), py::arg("images") = py::none(),
      "The bytes chat() sends for these arguments, without sending them.");
  ::qo::mod::providers::call_options::DefStatic(cls, "_map_tool_choice", py::cpp_function(&MapToolChoice, py::arg("tool_choice")));
  ::qo::mod::providers::call_options::DefStatic(cls, "_map_response_format", py::cpp_function(&MapResponseFormat, py::arg("response_format")));
  qo::py::DefMethod(
      cls, "_parse_chat_response", [](py::object self, py::object raw) { return ParseChatResponse(self, raw); }, py::arg("raw"),
      "The ProviderResponse of a decoded chat-completions answer.");
  qo::py::DefAsync(cls, "chat", py::cpp_function([](py::args args, py::kwargs kwargs) {
                            auto f = ::qo::mod::providers::call_options::SplitForwarded(args, kwargs, 6);
                            return Chat(f.args[0], f.args[1], f.args[2], f.args[3], f.args[4], f.args[5], f.options);
                          }),
                          "self, messages, *, tools=None, tool_choice=None, response_format=None, images=None, **kwargs",
                          "One model turn with native tool calling and structured output.");
  BindBlockingStream(m);
  qo::py::DefMethod(
      cls, "_stream_request", [](py::object self, py::object payload) { return BlockingStreamFor(self, payload); },
      py::arg("payload"),
      "The text pieces of a streamed answer to `payload`, read lazily and blocking; nothing is sent before the first next().");
  qo::py::DefMethod(
      cls, "stream",
      [](py::object self, py::object prompt, py::kwargs kwargs) {
        if (!Keeps(self, {"_stream_request", "_headers"})) {
          return StreamThroughSteps(self, prompt, py::dict(kwargs)).ToPython("stream");
        }
        return Stream(self, prompt, py::dict(kwargs)).ToPython("stream");
      },
      py::arg("prompt"), "The answer to `prompt` as an async iterator of text pieces; nothing is sent until iterated.");
  qo::py::DefAsync(cls, "embed", [](py::object self, py::object text) { return Embed(self, text); },
                          "self, text", "The embedding vector of one text.");
  qo::py::DefAsync(cls, "embed_many",
                          [](py::object self, py::object texts) { return EmbedMany(self, texts); },
                          "self, texts", "The embedding vectors of several texts, in one request.");
  qo::py::DefCopies(m, cls, {{"api_key", "_api_key"}, {"model", "_model"}, {"base_url", "_base_url"}, {"timeout", "_timeout"},
                            {"max_retries", "_max_retries"}, {"embedding_model", "_embedding_model"}});
  qo::py::FinishAbstractClass(cls);

  py::object ollama = qo::py::MakeClass(m, "OllamaProvider",
                                         "OpenAICompatibleProvider preset for a local Ollama server (no API key needed).", py::make_tuple(cls));
  ollama.attr("DEFAULT_BASE_URL") = "http://localhost:11434/v1";
  qo::py::DefMethod(
      ollama, "__init__",
      [cls](py::object self, py::object api_key, py::object model, py::object base_url, py::object timeout,
            py::object max_retries, py::object embedding_model) {
        cls.attr("__init__")(self, py::arg("api_key") = api_key, py::arg("model") = model, py::arg("base_url") = base_url,
                             py::arg("timeout") = timeout, py::arg("max_retries") = max_retries,
                             py::arg("embedding_model") = embedding_model);
      },
      py::arg("api_key") = "", py::arg("model") = "llama3.1", py::arg("base_url") = py::none(), py::arg("timeout") = 60.0,
      py::arg("max_retries") = 3, py::arg("embedding_model") = py::none());
  qo::py::FinishAbstractClass(ollama);

  py::object openrouter = qo::py::MakeClass(m, "OpenRouterProvider",
                                             "OpenAICompatibleProvider preset for the OpenRouter API.", py::make_tuple(cls));
  openrouter.attr("DEFAULT_BASE_URL") = "https://openrouter.ai/api/v1";
  qo::py::FinishAbstractClass(openrouter);
}

}  // namespace qo::modules
