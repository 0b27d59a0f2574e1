// quarlo.providers.gemini: the adapter for the Gemini generateContent API.
//
// The pieces of a request (contents, generation config, function declarations, tool config) are
// built on the event loop from the caller's Python values; the body is written once per call as
// JSON text (Python's default text form, ASCII only). The API key travels only in the
// x-goog-api-key header, never in a URL, so it cannot reach an error message, a traceback or a log
// line; the model id is percent-escaped where it sits in the URL path. Exchanges run on the HTTP
// client's I/O thread, holding no thread while they wait (vendor_http.hpp): status retries (429,
// 500, 502, 503, 504) with the configured back-off, and around them the socket time-out retries.
// Answers and event streams are read by the Python-free wire readers of src/lib/llm.
//
// Concurrency: event-loop thread; the I/O thread touches no Python object. A provider's settings
// never change after construction; each call uses its own HTTP client, so no connection is kept
// between calls.
#include "bridge/numbers.hpp"
#include "bridge/copies.hpp"
#include "bridge/retry.hpp"
#include "lib/llm/vendor_wire.hpp"
#include "quarlo/providers/contracts.hpp"
#include "quarlo/providers/call_options.hpp"
#include "quarlo/providers/reply_body.hpp"
#include "quarlo/providers/step_results.hpp"
#include "quarlo/providers/vendor_adapter.hpp"
#include "quarlo/providers/vendor_http.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"

namespace qo::mod::providers::gemini {
namespace py = pybind11;
namespace call_options = ::qo::mod::providers::call_options;
namespace vendor = ::qo::mod::providers::vendor;
namespace providers = ::qo::mod::providers;
namespace {

using qo::py::AsyncGenerator;
using qo::py::Task;

constexpr const char* kLogger = "quarlo.providers.gemini";

// The six settings, as the constructor stored them after its checks (the counts and waits compared
// with their bounds, the waits copied into a tuple or None; nothing converted).
struct GeminiState {
  // api_key and model are stored unchecked and turned into text when a request is made.
  // retry_waits is None or a tuple with at least one entry, which the `_backoff` method relies on.
  py::object api_key, model, timeout, timeout_retries, max_retries, retry_waits;
};

// Reads the C++ state directly, not the Python properties, so a subclass that redefines `_model`
// or `_timeout` does not change what a request uses.
py::object Setting(py::object GeminiState::*member, py::handle self) {
  return vendor::Held(qo::py::State<GeminiState>(self).*member, "GeminiProvider setting");
}

// The pointer is borrowed from the import table; no reference is taken, so the caller must not
// release it.
PyTypeObject* ProviderType() {
  return reinterpret_cast<PyTypeObject*>(qo::py::Imported(qo::py::ImportName::kGeminiProvider).ptr());
}

// The steps the operations are made of, as a subclass may replace them (vendor::ReplacedSteps).
enum Step : unsigned {
  // Bit i stands for the i-th name in the list of ReplacedSteps below, from _chat_contents at bit
  // 0 to _backoff at bit 6. A new step must be added at the same place in both.
  kChatContents = 1u << 0,
  kMessagesToContents = 1u << 1,
  kRequest = 1u << 2,
  kParseChatResponse = 1u << 3,
  kParseResponse = 1u << 4,
  kStreamRequest = 1u << 5,
  kBackoff = 1u << 6,
};

// Each operation asks once at its start and passes the mask on, so a single call sees one
// consistent set of replaced steps.
unsigned ReplacedSteps(py::handle self) {
  return vendor::ReplacedSteps(self, ProviderType(),
                               {"_chat_contents", "_messages_to_contents", "_request", "_parse_chat_response",
                                "_parse_response", "_stream_request", "_backoff"});
}
constexpr const char* kContentError =
    "GeminiProvider.chat supports str content only; multi-part ContentPart lists are out of scope.";
constexpr const char* kToolNameError =
    "tool message requires the tool name in metadata['tool_name'] (core Message) or .name (ChatMessage)";
constexpr const char* kImageError = "images must be dicts with 'data' (base64 str) and 'media_type' keys";
constexpr const char* kEmbedError =
    "Use quarlo.embedding.EmbeddingProvider for embeddings. GeminiProvider only handles chat completion.";

// Left is the keyword a caller uses, right the member of generationConfig. Two spellings may lead
// to one member, as max_tokens and max_output_tokens both become maxOutputTokens.
const char* const kGenerationOptions[][2] = {
    {"temperature", "temperature"},
    {"top_p", "topP"},
    {"top_k", "topK"},
    {"max_tokens", "maxOutputTokens"},
    {"max_output_tokens", "maxOutputTokens"},
    {"stop", "stopSequences"},
    {"stop_sequences", "stopSequences"},
    {"seed", "seed"},
    {"frequency_penalty", "frequencyPenalty"},
    {"presence_penalty", "presencePenalty"},
};
// A string outside the left column is not an error: ToolConfig takes it as the name of a tool.
const char* const kToolChoiceModes[][2] = {{"auto", "AUTO"}, {"none", "NONE"}, {"required", "ANY"}};
// Published to Python as _FINISH_REASONS. ReadAnswer hands no table to the wire reader, so an edit
// here alone does not change the finish reason of a chat.
const char* const kFinishReasons[][2] = {
    {"STOP", "stop"},
    {"MAX_TOKENS", "length"},
    {"SAFETY", "safety"},
    {"RECITATION", "content_filter"},
    {"BLOCKLIST", "content_filter"},
    {"PROHIBITED_CONTENT", "content_filter"},
    {"SPII", "content_filter"},
    {"MALFORMED_FUNCTION_CALL", "error"},
};

using qo::py::Name;
using vendor::Set;

using qo::py::MappingItemOr;

// Missing, None and empty metadata all become a new empty dict, so callers can look keys up
// without testing for None first.
py::object MetadataOf(py::handle message) {
  py::object metadata = qo::py::AttrOr(message, Name("metadata"), py::none());
  if (metadata.is_none() || !qo::py::Truthy(metadata)) return py::dict();
  return metadata;
}

// The schema goes to JSON text, through the wire library and back, so the result is a new object
// and the caller's dict stays as it was. A schema holding values JSON cannot express fails in the
// conversion.
py::object Sanitized(const py::handle schema) {
  if (!PyDict_Check(schema.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "a JSON schema must be a dict, got " + qo::py::TypeName(schema));
  }
  try {
    return qo::py::FromJson(qo::llm::SanitizeGeminiSchema(qo::py::ToJson(schema)));
  } catch (const qo::llm::WireError& e) {
    // The wire library knows nothing of Python; its error is turned into a Python exception here.
    vendor::RaiseWireError(e);
  }
}

// A model has to be given as a class: an instance fails PyType_Check and is refused, even though
// it also has model_json_schema.
py::object ResponseSchema(py::handle format) {
  if (PyDict_Check(format.ptr())) return Sanitized(format);
  if (PyType_Check(format.ptr()) && qo::py::HasAttr(format, "model_json_schema")) {
    return Sanitized(format.attr("model_json_schema")());
  }
  qo::py::RaiseBuiltin(PyExc_TypeError, "response_format must be a JSON-schema dict or a pydantic BaseModel subclass, got " +
                       qo::py::TypeName(format));
}

py::dict GenerationConfig(py::handle options) { return vendor::MapOptions(options, vendor::Pairs(kGenerationOptions)); }

// All tools share one functionDeclarations entry: two tools give a list of length 1 whose entry
// holds two declarations. A tool without a name raises KeyError. Parameters go out as given,
// without the clean-up a response schema gets.
py::list FunctionDeclarations(py::handle tools) {
  py::list declarations;
  for (py::handle tool : tools) {
    py::dict d;
    d["name"] = tool[py::str("name")];
    d["description"] = MappingItemOr(tool, "description", py::str(""));
    // A tool that states no parameters is declared as taking an object with no properties.
    py::dict fallback;
    fallback["type"] = "object";
    fallback["properties"] = py::dict();
    d["parameters"] = MappingItemOr(tool, "parameters", fallback);
    declarations.append(d);
  }
  py::dict holder;
  holder["functionDeclarations"] = declarations;
  py::list out;
  out.append(holder);
  return out;
}

// "auto" gives {"functionCallingConfig": {"mode": "AUTO"}}, while "search" gives mode "ANY" with
// allowedFunctionNames ["search"], which obliges the model to call that one tool. None gives None,
// and RequestBody then leaves the member out.
py::object ToolConfig(py::handle choice) {
  if (choice.is_none()) return py::none();
  py::dict config;
  std::string mode;
  if (PyUnicode_Check(choice.ptr())) {
    std::string text = qo::py::Utf8(choice);
    for (const auto& row : kToolChoiceModes) {
      if (text == row[0]) mode = row[1];
    }
  }
  // An empty mode means that no row of the table matched.
  if (!mode.empty()) {
    config["mode"] = mode;
  } else {
    config["mode"] = "ANY";
    py::list names;
    names.append(choice);
    config["allowedFunctionNames"] = names;
  }
  py::dict out;
  out["functionCallingConfig"] = config;
  return out;
}

py::list ImageParts(py::handle images) {
  py::list out;
  for (py::handle image : images) {
    // Only `data` is required; a missing media_type falls back to image/png below. The data is
    // passed on as it is, with no look at whether it is base64.
    if (!PyDict_Check(image.ptr()) || PyDict_GetItemString(image.ptr(), "data") == nullptr) {
      qo::py::RaiseBuiltin(PyExc_TypeError, kImageError);
    }
    py::dict inline_data;
    inline_data["mimeType"] = MappingItemOr(image, "media_type", py::str("image/png"));
    inline_data["data"] = image[py::str("data")];
    py::dict part;
    part["inlineData"] = inline_data;
    out.append(part);
  }
  return out;
}

// The "response" of a function response for a tool result given as text (or None).
py::object FunctionResponse(py::handle content) {
  // Content crosses to the wire library as JSON, so None arrives there as null and a str as a
  // quoted string.
  return qo::py::FromJson(qo::llm::GeminiFunctionResponse(qo::py::ToJson(content)));
}

py::dict TextPart(py::handle text) {
  py::dict part;
  Set(part, Name("text"), text);
  return part;
}

// Accepts a tool call either as a dict or as an object with attributes, such as ProviderToolCall,
// so calls from an earlier answer can be sent back unchanged. A dict may leave out its arguments,
// which then become {}.
py::dict FunctionCallPart(py::handle call) {
  py::object name, arguments, extras;
  if (PyDict_Check(call.ptr())) {
    name = call[py::handle(Name("name"))];
    arguments = MappingItemOr(call, "arguments", py::dict());
    extras = MappingItemOr(call, "extras", py::none());
  } else {
    name = qo::py::Steal(PyObject_GetAttr(call.ptr(), Name("name")));
    arguments = qo::py::Steal(PyObject_GetAttr(call.ptr(), Name("arguments")));
    if (!arguments) throw py::error_already_set();
    extras = qo::py::AttrOr(call, Name("extras"), py::none());
  }
  py::dict fn;
  Set(fn, Name("name"), name);
  Set(fn, Name("args"), arguments);
  py::dict part;
  Set(part, Name("functionCall"), fn);
  if (qo::py::Truthy(extras)) {
    py::object signature = MappingItemOr(extras, "thoughtSignature", py::none());
    // The signature sits beside functionCall in the same part, not inside it: {"functionCall":
    // {...}, "thoughtSignature": "s"}. Extras without a signature add nothing.
    if (qo::py::Truthy(signature)) Set(part, Name("thoughtSignature"), signature);
  }
  return part;
}

// Builds the contents for chat(). A tool message becomes a functionResponse entry; any other
// message becomes one entry holding its text, if any, followed by its tool calls. Assistant
// messages get the role "model" and the remaining ones, system included, the role "user".
py::list ChatContents(py::handle messages) {
  PyObject* const k_role = Name("role");
  PyObject* const k_parts = Name("parts");
  py::list contents;
  vendor::CheckMessages(messages);
  std::size_t index = 0;
  for (py::handle message : messages) {
    vendor::CheckMessage(message, index++);
    py::object role = vendor::RoleOf(message);
    py::object metadata = MetadataOf(message);
    py::object content = qo::py::AttrOr(message, Name("content"), py::none());
    // None is let through because an assistant message that only calls tools may have no text.
    if (!content.is_none() && !PyUnicode_Check(content.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, kContentError);
    if (vendor::Is(role, "tool")) {
      py::object name = MappingItemOr(metadata, "tool_name", py::none());
      // The name in the metadata wins; an empty one counts as missing and falls back to the
      // message's own name.
      if (!qo::py::Truthy(name)) name = qo::py::AttrOr(message, Name("name"), py::none());
      if (!qo::py::Truthy(name)) qo::py::RaiseBuiltin(PyExc_ValueError, kToolNameError);
      py::dict response;
      Set(response, Name("name"), name);
      Set(response, Name("response"), FunctionResponse(content));
      py::dict part;
      Set(part, Name("functionResponse"), response);
      py::list parts;
      parts.append(part);
      py::dict entry;
      // Tool results travel under the role "user", and each tool message makes an entry of its
      // own, even when several follow one another.
      Set(entry, k_role, Name("user"));
      Set(entry, k_parts, parts);
      contents.append(entry);
      // A tool message is complete at this point; going on would add its content a second time as
      // plain text.
      continue;
    }
    py::list parts;
    if (qo::py::Truthy(content)) parts.append(TextPart(content));
    py::object calls = MappingItemOr(metadata, "tool_calls", py::none());
    // As with the tool name, the metadata is asked first and the attribute of the message second.
    if (!qo::py::Truthy(calls)) calls = qo::py::AttrOr(message, Name("tool_calls"), py::none());
    if (qo::py::Truthy(calls)) {
      for (py::handle call : calls) parts.append(FunctionCallPart(call));
    }
    // A message with neither text nor calls adds no entry, so the result can be shorter than the
    // messages and even empty. Chat provides for the empty case when there are images.
    if (!parts.empty()) {
      py::dict entry;
      Set(entry, k_role, vendor::Is(role, "assistant") ? Name("model") : Name("user"));
      Set(entry, k_parts, parts);
      contents.append(entry);
    }
  }
  return contents;
}

// The simpler builder for conversation(): one entry for each message, empty content included, with
// no tool calls or results. The role test runs the other way round from ChatContents: user and
// system become "user", and any other role, "tool" too, becomes "model".
py::list MessagesToContents(py::handle messages) {
  py::list contents;
  py::str user("user"), system("system");
  vendor::CheckMessages(messages);
  std::size_t index = 0;
  for (py::handle message : messages) {
    vendor::CheckMessage(message, index++);
    py::object role = message.attr("role");
    py::object content = message.attr("content");
    py::dict entry;
    entry["role"] = (role.equal(user) || role.equal(system)) ? "user" : "model";
    py::list parts;
    parts.append(TextPart(content));
    entry["parts"] = parts;
    contents.append(entry);
  }
  return contents;
}

// Wraps a prompt as a conversation of one user entry: "hi" gives [{"role": "user", "parts":
// [{"text": "hi"}]}].
py::list PromptContents(py::handle prompt) {
  py::list parts;
  parts.append(TextPart(prompt));
  py::dict entry;
  entry["role"] = "user";
  entry["parts"] = parts;
  py::list contents;
  contents.append(entry);
  return contents;
}

// ---------------------------------------------------------------------------------------------
// The exchange.

// The model id as one URL path segment: everything but unreserved characters percent-escaped.
std::string EscapeSegment(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte, so a UTF-8 character of two bytes gives two escapes. The unsigned type
  // matters: a negative char would index before the start of `hex`. For "/" (0x2F) the halves are
  // 2 and 15, giving "%2F", so a slash in a model id cannot add a path segment.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// The status retries; the waits from the subclass's own _backoff when it has one.
vendor::RetryPolicy Policy(py::handle self, unsigned steps, py::handle max_retries = py::none()) {
  // An explicit max_retries, as _request and _stream_request accept, replaces the stored setting
  // for this policy alone.
  vendor::RetryPolicy p;
  // Past 64 bits a count is the largest there is.
  p.attempts = qo::py::ReadCount(max_retries.is_none() ? Setting(&GeminiState::max_retries, self)
                                                    : py::reinterpret_borrow<py::object>(max_retries),
                              "max_retries", qo::py::kNoFloor);
  // With no waits stored the list stays empty, and the policy falls back to its doubling schedule
  // of 1, 2, 4... seconds.
  py::object waits = Setting(&GeminiState::retry_waits, self);
  if (!waits.is_none()) {
    // own number: the waits the constructor read
    for (py::handle w : waits) p.waits.push_back(py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(w))));
  }
  // The bound method is captured by value, which keeps the provider alive as long as the policy.
  // Calling it runs Python code, so it must happen with the GIL held.
  if (steps & kBackoff) {
    py::object backoff = self.attr("_backoff");
    // A subclass's own schedule is read as any time the package takes in: a number, never NaN.
    p.wait_of = [backoff](long attempt) { return *qo::py::ReadTime(backoff(attempt), "GeminiProvider._backoff() result", {.negative_ok = true}); };
  }
  p.logger = kLogger;
  p.warning = "Gemini HTTP %d on attempt %d/%d, retrying in %.1fs";
  return p;
}

// The request to `method` of the model the options ask for (see call_options::ModelFor), else the
// adapter's own.
std::shared_ptr<const qo::http::Request> MakeRequest(py::handle self, const char* method, const py::dict& body,
                                                     const py::dict& options = py::dict()) {
  // Holds plain C++ data once built, so repeated attempts can share it and the I/O thread can read
  // it without touching Python.
  auto request = std::make_shared<qo::http::Request>();
  request->method = "POST";
  // BASE_URL is looked up on the instance, so a subclass can name another endpoint. `method`
  // starts with a colon and is appended after the escaping, which would otherwise turn that colon
  // into %3A.
  request->url = py::cast<std::string>(py::str(self.attr("BASE_URL"))) + "/models/" +
                 EscapeSegment(py::cast<std::string>(py::str(call_options::ModelFor(Setting(&GeminiState::model, self), options)))) +
                 method;
  request->headers.emplace_back("Content-Type", "application/json");
  request->headers.emplace_back("x-goog-api-key", py::cast<std::string>(py::str(Setting(&GeminiState::api_key, self))));
  // Written once here, so each retry sends exactly the same bytes. A NaN or infinity in the body
  // raises before any connection is opened.
  call_options::WriteBody(request->body, body, "");
  // Kept as given by the constructor, read here: 0 or less, or inf, sets no limit; NaN, text or a bool is refused.
  request->timeout_seconds =
      *qo::py::ReadTime(Setting(&GeminiState::timeout, self), "GeminiProvider timeout", {.negative_ok = true});
  return request;
}

// Optional pieces are left out when empty as well as when None, so {} for the generation config
// gives a body without that member. Contents are always written, even if empty.
py::dict RequestBody(py::handle contents, py::handle generation_config, py::handle tools, py::handle tool_config) {
  py::dict body;
  body["contents"] = contents;
  if (qo::py::Truthy(generation_config)) body["generationConfig"] = generation_config;
  if (qo::py::Truthy(tools)) body["tools"] = tools;
  if (qo::py::Truthy(tool_config)) body["toolConfig"] = tool_config;
  return body;
}

// The socket time-out retries around the status retries: `timeout_retries` runs of the exchange in
// all, one after the other with no wait (the retry driver gives the loop a pass between runs); a
// failure other than a time-out ends them.
qo::py::retry::Policy TimeoutPolicy(py::handle self) {
  // The two retry counts multiply: with timeout_retries = 2 and max_retries = 3, one call may send
  // up to 2 * 3 = 6 requests.
  qo::py::retry::Policy p;
  p.attempts = qo::py::ReadCount(Setting(&GeminiState::timeout_retries, self), "timeout_retries", qo::py::kNoFloor);
  p.backoff = qo::py::retry::Backoff::Listed({0.0});
  return p;
}

qo::py::retry::Verdict ClassifyTimeout(const vendor::Outcome& outcome, long) {
  // The error is read only when there is no reply. Failures of other kinds count as done, so the
  // driver stops and ReplyOf raises them.
  const bool timeout = !outcome.reply && outcome.error->kind() == qo::http::ErrorKind::kTimeout;
  return timeout ? qo::py::retry::Verdict::kRetry : qo::py::retry::Verdict::kDone;
}

qo::py::retry::OnRetry<vendor::Outcome> LogTimeout(long attempts) {
  return [attempts](const vendor::Outcome&, long attempt, double) {
    // Attempts are counted from 0 by the driver and from 1 in the log, so the first time-out of
    // three runs reads "attempt 1/3".
    qo::py::LogWarning(kLogger, "Gemini socket timeout on attempt %d/%d, retrying", attempt + 1, attempts);
  };
}

// The reply of the last run, or its failure raised.
const vendor::Reply& ReplyOf(const std::optional<vendor::Outcome>& outcome) {
  // No outcome at all means that the driver made no run.
  if (!outcome) qo::py::RaiseBuiltin(PyExc_ValueError, "timeout_retries must be at least 1 for a request to be sent");
  if (!outcome->reply) vendor::RaiseFailure(*outcome->error);
  // The reference points into the caller's `outcome`, which must therefore outlive it.
  return *outcome->reply;
}

// One generateContent exchange: status retries inside, socket time-out retries around them; the
// decoded answer.
Task<> Exchange(py::object self, py::dict body, py::dict options, unsigned steps) {
  // The request and both policies are built before the first suspension, so bad settings or an
  // unwritable body raise before anything is sent.
  auto request = MakeRequest(self, ":generateContent", body, options);
  const vendor::RetryPolicy policy = Policy(self, steps);
  const qo::py::retry::Policy timeouts = TimeoutPolicy(self);
  // One client serves all runs of this exchange. The attempt closure shares ownership of it and of
  // the request, so both stay alive while a run is pending.
  auto client = std::make_shared<qo::http::Client>();
  std::function<Task<vendor::Outcome>(long)> attempt = [client, request, policy](long) {
    return vendor::PostJson(client, request, policy);
  };
  auto run = qo::py::retry::Run<vendor::Outcome>(timeouts, std::move(attempt), &ClassifyTimeout,
                                                 LogTimeout(timeouts.attempts));
  std::optional<vendor::Outcome> outcome = co_await std::move(run);
  const vendor::Reply& reply = ReplyOf(outcome);
  // A body small enough to read in one step is decoded right here; a larger one goes through the
  // awaitable decoder.
  if (::qo::mod::providers::ReadsInOneStep(reply.body.size())) co_return vendor::DecodedValue(reply);
  // The reply is moved out of `outcome`, so `reply` must not be read after this line.
  Task<> read = vendor::DecodeReply(std::move(*outcome->reply));
  py::object value = co_await std::move(read);
  co_return value;
}

// The blocking form of Exchange, for _request.
py::object ExchangeBlocking(py::object self, py::dict body, py::object max_retries) {
  auto request = MakeRequest(self, ":generateContent", body);
  const vendor::RetryPolicy policy = Policy(self, ReplacedSteps(self), max_retries);
  const qo::py::retry::Policy timeouts = TimeoutPolicy(self);
  auto client = std::make_shared<qo::http::Client>();
  // Capturing by reference is sound because RunBlocking has finished with the closure before these
  // locals go out of scope.
  std::function<vendor::Outcome(long)> attempt = [&](long) { return vendor::PostJsonBlocking(client, *request, policy); };
  std::optional<vendor::Outcome> outcome = qo::py::retry::RunBlocking<vendor::Outcome>(
      timeouts, attempt, &ClassifyTimeout, LogTimeout(timeouts.attempts));
  return vendor::DecodedValue(ReplyOf(outcome));
}

// Declared ahead of its definition because the two depend on each other: Chat and TextExchange
// read answers through the table, and the table holds the addresses of the operations.
extern const vendor::VendorTable kVendor;

// One generateContent exchange for the body pieces; a subclass's own _request runs on a worker
// thread, given the pieces by name (chat's three, or the generation config alone).
Task<> Exchange(py::object self, py::object contents, py::object generation_config, py::object tools,
                py::object tool_config, bool with_tools, py::dict options, unsigned steps) {
  if (steps & kRequest) {
    py::dict kwargs;
    kwargs["generation_config"] = generation_config;
    // A text call passes only generation_config, so a subclass whose _request has no tool
    // parameters still works for complete() and conversation().
    if (with_tools) {
      kwargs["tools"] = tools;
      kwargs["tool_config"] = tool_config;
    }
    return vendor::CallStep(self.attr("_request"), py::make_tuple(contents), kwargs);
  }
  return Exchange(self, RequestBody(contents, generation_config, tools, tool_config), options, steps);
}

// Builds all pieces of the request first, sends them in one exchange, then reads the answer. Each
// stage uses the native code unless `steps` says that the subclass replaced it.
Task<> Chat(py::object self, py::object messages, py::object tools, py::object tool_choice, py::object response_format,
            py::object images, py::dict options) {
  const unsigned steps = ReplacedSteps(self);
  py::object chat_contents = (steps & kChatContents) ? py::object(self.attr("_chat_contents")(messages))
                                                     : py::object(ChatContents(messages));
  py::dict config = GenerationConfig(options);
  // Compared with None, not tested for truth, so an empty dict still asks for JSON output.
  if (!response_format.is_none()) {
    config["responseMimeType"] = "application/json";
    config["responseSchema"] = ResponseSchema(response_format);
  }
  if (qo::py::Truthy(images)) {
    py::object image_parts = ImageParts(images);
    // Images are added to the last entry, so there must be one. An empty list, as when all
    // messages were blank, gets a user entry with no text; any other empty result can only come
    // from a replaced _chat_contents and is refused.
    if (PyList_Check(chat_contents.ptr()) && PyList_GET_SIZE(chat_contents.ptr()) == 0) {
      py::dict entry;
      entry["role"] = "user";
      entry["parts"] = py::list();
      chat_contents.attr("append")(entry);
    } else if (!qo::py::Truthy(chat_contents)) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "_chat_contents must return a list of contents, got " +
                                                qo::py::TypeName(chat_contents));
    }
    py::object last = chat_contents[py::int_(-1)];
    // Extends the parts in place, after any text already there and whatever the role of that
    // entry. The native builder makes new lists, so the caller's messages do not change; a list
    // returned by a replaced step does.
    last[py::str("parts")].attr("extend")(image_parts);
  }
  py::object declarations = py::none(), tool_config = py::none();
  // tool_choice counts only together with tools; given alone it is ignored.
  if (qo::py::Truthy(tools)) {
    declarations = FunctionDeclarations(tools);
    tool_config = ToolConfig(tool_choice);
  }
  // An empty config is passed as None, which is also what a replaced _request then receives.
  py::object generation_config = qo::py::Truthy(config) ? py::object(config) : py::object(py::none());
  Task<> exchange = Exchange(self, chat_contents, generation_config, declarations, tool_config, true, options, steps);
  py::object answer = co_await std::move(exchange);
  // A replaced parser has the first say, even over an answer from a replaced _request. Without
  // one, an answer from a replaced _request goes through ReadStepAnswer, which knows the name of
  // the step it came from; a native answer is read directly.
  if (steps & kParseChatResponse) {
    co_return vendor::ResponseFrom(self, "_parse_chat_response", self.attr("_parse_chat_response")(answer));
  }
  if (steps & kRequest) {
    co_return vendor::ReadStepAnswer(self, "_request", answer, [](py::object a) { return vendor::ReadResponse(kVendor, a); });
  }
  co_return vendor::ReadResponse(kVendor, answer);
}

// The common second half of Complete and Conversation: one exchange without tools, then the
// answer's text, chosen among the same three ways of reading as in Chat.
Task<> TextExchange(py::object self, py::object contents, py::dict options, unsigned steps) {
  py::none none;
  Task<> exchange = Exchange(self, contents, GenerationConfig(options), none, none, false, options, steps);
  py::object answer = co_await std::move(exchange);
  if (steps & kParseResponse) co_return vendor::TextFrom(self, "_parse_response", self.attr("_parse_response")(answer));
  if (steps & kRequest) {
    co_return vendor::ReadStepAnswer(self, "_request", answer, [](py::object a) { return vendor::ReadText(kVendor, a); });
  }
  co_return vendor::ReadText(kVendor, answer);
}

// Not a coroutine itself: it picks a source and returns the generator. Contents and request are
// built inside a callable handed to that generator, which captures its values by copy because it
// outlives this call.
AsyncGenerator<> Stream(py::object self, py::object prompt, py::dict options) {
  const unsigned steps = ReplacedSteps(self);
  if (steps & kStreamRequest) {
    auto opening = [self, prompt, options]() {
      py::dict kwargs;
      kwargs["generation_config"] = GenerationConfig(options);
      return vendor::StreamOpening{self.attr("_stream_request"), py::make_tuple(PromptContents(prompt)), kwargs};
    };
    return vendor::PulledStream(opening, py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kGeminiStreamEnd)));
  }
  auto setup = [self, prompt, options, steps]() {
    py::none none;
    py::dict body = RequestBody(PromptContents(prompt), GenerationConfig(options), none, none);
    // alt=sse asks for the answer as server-sent events, the form the stream reader expects. The
    // setup carries the status-retry policy but not the time-out one.
    return vendor::StreamSetup{std::make_shared<qo::http::Client>(),
                               MakeRequest(self, ":streamGenerateContent?alt=sse", body, options), Policy(self, steps)};
  };
  return vendor::StreamText(setup, qo::llm::VendorStreamFormat::kGemini);
}

// Compares as Python does, so an int too large for a C long needs no conversion. A result of -1
// means that the comparison raised, and that error is passed on.
bool Less(py::handle a, long b) {
  int r = PyObject_RichCompareBool(a.ptr(), py::int_(b).ptr(), Py_LT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// All checks come before InitState, so a refused argument leaves no state behind. Numbers are
// checked but stored as the caller gave them, and are converted only when a request is built.
void Init(py::object self, py::object api_key, py::object model, py::object timeout, py::object timeout_retries,
          py::object max_retries, py::object retry_waits) {
  qo::py::ReadTime(timeout, "GeminiProvider timeout", qo::py::kKeptAsGiven);  // kept as given; 0 or less: no limit
  // The kind of value is checked first, so that the comparison below meets a count and not, say, a
  // str.
  vendor::CheckAttemptCount(timeout_retries, "timeout_retries");
  if (Less(timeout_retries, 1)) qo::py::RaiseBuiltin(PyExc_ValueError, "timeout_retries must be at least 1");
  vendor::CheckAttemptCount(max_retries, "max_retries");
  if (Less(max_retries, 1)) qo::py::RaiseBuiltin(PyExc_ValueError, "max_retries must be at least 1");
  py::object waits = py::none();
  if (!retry_waits.is_none()) {
    // Takes any iterable, reading a one-shot iterator only once; a list changed by the caller
    // later has no effect on the provider.
    py::tuple copy(retry_waits);
    for (py::handle w : copy) {
      (void)qo::py::ReadTime(w, "retry_waits entry", {.negative_ok = true});  // a negative one refused below
      if (Less(w, 0)) qo::py::RaiseBuiltin(PyExc_ValueError, "retry_waits must not contain a negative wait");
    }
    // An empty schedule is stored as None and so means the default one. This keeps an empty tuple
    // out of the state, where `_backoff` would have no last entry to repeat.
    if (!copy.empty()) waits = copy;
  }
  qo::py::InitState(self, GeminiState{std::move(api_key), std::move(model), std::move(timeout), std::move(timeout_retries),
                                       std::move(max_retries), std::move(waits)});
}

Task<> Complete(py::object self, py::object prompt, py::dict options) {
  // Read in a statement of its own: within the call below, `self` could already have been moved
  // from, since C++ leaves the order of evaluating arguments open.
  const unsigned steps = ReplacedSteps(self);
  return TextExchange(std::move(self), PromptContents(prompt), std::move(options), steps);
}

// Unlike the base class, which joins the contents into one prompt, this keeps each message as an
// entry with its role.
Task<> Conversation(py::object self, py::object messages, py::dict options) {
  const unsigned steps = ReplacedSteps(self);
  py::object contents = (steps & kMessagesToContents) ? py::object(self.attr("_messages_to_contents")(messages))
                                                      : py::object(MessagesToContents(messages));
  return TextExchange(std::move(self), std::move(contents), std::move(options), steps);
}

// The reader runs over the decoded Python value through PyAccess, so a value returned by a
// subclass's step can be read in the same way as a native answer.
vendor::PyReply ReadAnswer(vendor::PyAccess::Value body) { return qo::llm::ReadGeminiReplyOf<vendor::PyAccess>(body); }
vendor::PyAccess::Text ReadAnswerText(vendor::PyAccess::Value body) {
  return qo::llm::ReadGeminiTextOf<vendor::PyAccess>(body);
}

// Filled by position, so the entries must keep the order of the fields of VendorTable.
const vendor::VendorTable kVendor = {
    kLogger,
    "The Gemini generateContent adapter: chat with tools, images and structured output, completion and "
    "server-sent-event streaming.",
    vendor::Pairs(kGenerationOptions),
    kEmbedError,
    "Always raises NotImplementedError: use quarlo.embedding for embeddings.",
    &ReadAnswer,
    &ReadAnswerText,
    &Chat,
    &Complete,
    &Conversation,
    &Stream,
};

}  // namespace
}  // namespace qo::mod::providers::gemini

namespace qo::modules {

void BindProvidersGemini(py::module_& m) {
  using namespace ::qo::mod::providers::gemini;
  ::qo::mod::providers::vendor::BindModule(m, kVendor);
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLLMProvider));
  m.def("_generation_config", [](py::object kwargs) { return GenerationConfig(kwargs); }, py::arg("kwargs"),
        "The generationConfig members of the generation options among `kwargs`.");
  m.attr("_TOOL_CHOICE_MODES") = ::qo::mod::providers::vendor::PairsDict(::qo::mod::providers::vendor::Pairs(kToolChoiceModes));
  m.def("_function_declarations", [](py::object tools) { return FunctionDeclarations(tools); }, py::arg("tools"),
        "The request's tools list (one functionDeclarations entry) for tool definitions.");
  m.def("_tool_config", [](py::object choice) { return ToolConfig(choice); }, py::arg("tool_choice"),
        "The toolConfig for a tool choice (None for None).");
  // For Python readers only: Sanitized does not consult this set, so changing it does not change
  // which keys are removed.
  m.attr("_UNSUPPORTED_SCHEMA_KEYS") =
      qo::py::Imported(qo::py::ImportName::kBuiltinsFrozenset)(py::make_tuple("default", "additionalProperties", "title", "$schema"));
  m.def("_sanitize_schema", [](py::object schema) { return Sanitized(schema); }, py::arg("schema"),
        "A copy of a JSON schema without the keys Gemini refuses; raises ValueError for $ref/$defs.");
  m.def("_response_schema", [](py::object format) { return ResponseSchema(format); }, py::arg("response_format"),
        "The cleaned response schema of a JSON-schema dict or a model class with model_json_schema().");
  m.def("_image_parts", [](py::object images) { return ImageParts(images); }, py::arg("images"),
        "inlineData parts for image dicts with 'data' and optional 'media_type'.");
  m.attr("_FINISH_REASONS") = ::qo::mod::providers::vendor::PairsDict(::qo::mod::providers::vendor::Pairs(kFinishReasons));

  // The member pointers name all six fields of GeminiState. A new setting has to be added here, in
  // Init and its argument list, and in the pairs given to DefCopies.
  py::object cls =
      qo::py::MakeStateClass<GeminiState, &GeminiState::api_key, &GeminiState::model, &GeminiState::timeout,
                             &GeminiState::timeout_retries, &GeminiState::max_retries, &GeminiState::retry_waits>(
          m, "GeminiProvider",
          "LLM provider for the Google Gemini generateContent API: chat with tools, tool choice, images and structured "
          "output, completion and streaming. Statuses 429, 500, 502, 503 and 504 are retried with the back-off of "
          "`retry_waits` (default 1, 2, 4... seconds); socket time-outs are retried `timeout_retries` times in all. "
          "The API key is sent in the x-goog-api-key header. A non-empty `model` option names the model of that call; "
          "without one `model` applies. "
          "`max_retries` other than an int of at least 1 is refused when the provider is built. `timeout` is the "
          "seconds allowed for connecting and for each wait for data of one attempt: 0 or less, or inf, sets no "
          "limit; NaN, text or a bool is refused. "
          "A blocking step a subclass replaces runs off "
          "the event loop on a thread for user code, and a result the next step cannot use is refused with "
          "ProviderError. copy, deepcopy and pickle give a working provider with the same settings.",
          py::make_tuple(base));
  // A plain class attribute, read again for each request, so a change applies from the next call
  // on.
  cls.attr("BASE_URL") = "https://generativelanguage.googleapis.com/v1beta";
  // By default an exchange sends up to three requests on retryable statuses, while timeout_retries
  // = 1 means a single run, so a socket time-out is not retried.
  qo::py::DefMethod(cls, "__init__", &Init, py::arg("api_key"), py::arg("model") = "gemini-2.0-flash",
                     py::arg("timeout") = 60.0, py::arg("timeout_retries") = 1, py::arg("max_retries") = 3,
                     py::arg("retry_waits") = py::none());
  qo::py::DefStateProperty(cls, "_api_key", &GeminiState::api_key, "The API key, sent in the x-goog-api-key header.");
  qo::py::DefStateProperty(cls, "_model", &GeminiState::model, "The model of calls that name none.");
  qo::py::DefStateProperty(cls, "_timeout", &GeminiState::timeout,
                           "Seconds allowed for connecting and for each read of one attempt (0 or less, or inf: no limit; NaN is refused).");
  qo::py::DefStateProperty(cls, "_timeout_retries", &GeminiState::timeout_retries,
                           "Runs of an exchange at most when a socket time-out ends them.");
  qo::py::DefStateProperty(cls, "_max_retries", &GeminiState::max_retries,
                           "Requests of one exchange at most, counting the first.");
  qo::py::DefStateProperty(cls, "_retry_waits", &GeminiState::retry_waits,
                           "The back-off schedule (a tuple, the last wait repeating), or None for 1, 2, 4... seconds.");
  qo::py::DefMethod(
      cls, "_backoff",
      [](py::object self, long attempt) {
        ::qo::mod::providers::vendor::RetryPolicy p = Policy(self, 0);
        // The policy above is built with no replaced steps on purpose: with the kBackoff bit set,
        // a subclass whose _backoff calls the inherited one would come back here without end.
        py::object waits = Setting(&GeminiState::retry_waits, self);
        if (!waits.is_none()) {
          py::tuple t = waits;
          // The index is held between 0 and the last entry. With waits (1, 5), attempt -3 gives 1,
          // attempt 1 gives 5 and attempt 4 gives 5 again. The entry is returned as stored, not
          // converted to float.
          return py::object(t[std::min<size_t>(static_cast<size_t>(std::max(attempt, 0L)), t.size() - 1)]);
        }
        return py::object(py::float_(p.Wait(attempt)));
      },
      py::arg("attempt"), "The wait in seconds after the failed attempt `attempt` (from 0).");
  // The native operations do not pass through this method; they run the asynchronous Exchange and
  // look `_request` up only when a subclass has replaced it. It serves direct callers and
  // overrides that call the inherited version.
  qo::py::DefMethod(
      cls, "_request",
      [](py::object self, py::object contents, py::object max_retries, py::object generation_config, py::object tools,
         py::object tool_config) {
        return ExchangeBlocking(self, RequestBody(contents, generation_config, tools, tool_config), max_retries);
      },
      py::arg("contents"), py::arg("max_retries") = py::none(), py::arg("generation_config") = py::none(),
      py::arg("tools") = py::none(), py::arg("tool_config") = py::none(),
      "One generateContent exchange with status and time-out retries, blocking the calling thread; returns the "
      "decoded answer.");
  qo::py::DefMethod(
      cls, "_stream_request",
      [](py::object self, py::object contents, py::object generation_config, py::object max_retries) {
        // Streaming through this method carries no tools, so both tool pieces are None and drop
        // out of the body.
        py::none none;
        ::qo::mod::providers::vendor::StreamSetup setup{std::make_shared<qo::http::Client>(),
                                  MakeRequest(self, ":streamGenerateContent?alt=sse",
                                              RequestBody(contents, generation_config, none, none)),
                                  Policy(self, ReplacedSteps(self), max_retries)};
        return ::qo::mod::providers::vendor::BlockingStreamText(std::move(setup), qo::llm::VendorStreamFormat::kGemini);
      },
      py::arg("contents"), py::arg("generation_config") = py::none(), py::arg("max_retries") = py::none(),
      "The text pieces of a streamed answer, as a blocking iterator; nothing is sent before the first next().");
  // The instance is ignored, as reading an answer depends on no setting.
  qo::py::DefMethod(
      cls, "_parse_response", [](py::object, py::object raw) { return ::qo::mod::providers::vendor::ReadText(kVendor, raw); },
      py::arg("raw"), "The text of the first non-thought part of the first candidate (\"\" when none).");
  qo::py::DefMethod(
      cls, "_messages_to_contents", [](py::object, py::object messages) { return MessagesToContents(messages); },
      py::arg("messages"), "Contents for a conversation of Message records (text only).");
  qo::py::DefMethod(
      cls, "_chat_contents", [](py::object, py::object messages) { return ChatContents(messages); }, py::arg("messages"),
      "Contents for chat messages, with tool calls and tool results.");
  ::qo::mod::providers::vendor::DefOperations(cls, kVendor);
  // Each pair links a constructor argument to the attribute that holds its value, so names on both
  // sides must match Init and the properties defined above.
  qo::py::DefCopies(
      m, cls, {{"api_key", "_api_key"}, {"model", "_model"}, {"timeout", "_timeout"}, {"timeout_retries", "_timeout_retries"},
               {"max_retries", "_max_retries"}, {"retry_waits", "_retry_waits"}});
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
