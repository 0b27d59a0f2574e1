// quarlo.providers.anthropic: the adapter for the Anthropic Messages API.
//
// Request bodies are built on the event loop from the caller's Python values (a dict, exactly what
// `_build_payload` returns) and written once per call as JSON text (Python's default text form,
// ASCII only). The exchanges run on the HTTP client's I/O thread and their retries (429, 500, 502,
// 503, 504 and 529, waits of 1, 2, 4... seconds) wait as asyncio sleeps, so no thread waits for the
// network (vendor_http.hpp); answers and event streams are read by the Python-free wire readers of
// src/lib/llm.
//
// Concurrency: event-loop thread; the I/O thread touches no Python object. A provider's settings
// never change after construction; calls on one provider share only its HTTP client.
#include "lib/llm/vendor_wire.hpp"
#include "quarlo/providers/contracts.hpp"
#include "quarlo/providers/call_options.hpp"
#include "quarlo/providers/step_results.hpp"
#include "quarlo/providers/vendor_adapter.hpp"
#include "quarlo/providers/vendor_http.hpp"
#include "bridge/numbers.hpp"
#include "bridge/copies.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::providers::anthropic {
namespace py = pybind11;
namespace call_options = ::qo::mod::providers::call_options;
namespace vendor = ::qo::mod::providers::vendor;
namespace providers = ::qo::mod::providers;
namespace {

using qo::py::AsyncGenerator;
using qo::py::MaybeAwait;
using qo::py::Task;

// Used twice: Policy logs its retry warnings under this name, and kVendor hands it to the shared
// vendor code.
constexpr const char* kLogger = "quarlo.providers.anthropic";
constexpr const char* kContentError =
    "AnthropicProvider supports str content only; multi-part ContentPart lists are out of scope.";
constexpr const char* kImageError = "images must be dicts with 'data' (base64 str) and 'media_type' keys";
constexpr const char* kEmbedError = "Anthropic has no embeddings API; use quarlo.embedding.EmbeddingProvider for embed().";

// Left is the caller's option name, right the request member it becomes. Two spellings may share a
// member: `max_output_tokens` and `max_tokens` both become `max_tokens`, and `stop` becomes
// `stop_sequences`.
const char* const kGenerationOptions[][2] = {
    {"temperature", "temperature"}, {"top_p", "top_p"}, {"top_k", "top_k"}, {"max_tokens", "max_tokens"},
    {"max_output_tokens", "max_tokens"}, {"stop", "stop_sequences"}, {"stop_sequences", "stop_sequences"},
};
// Only these exact strings are treated as modes by ToolChoice; "required" is the one whose name
// changes, to "any".
const char* const kToolChoiceTypes[][2] = {{"auto", "auto"}, {"none", "none"}, {"required", "any"}};
// Feeds only the `_STOP_REASONS` module attribute here. kVendor does not carry it, so editing a
// row does not by itself change how ReadAnswer reads a stop reason.
const char* const kStopReasons[][2] = {
    {"end_turn", "stop"}, {"stop_sequence", "stop"}, {"max_tokens", "length"}, {"tool_use", "tool_calls"},
    {"refusal", "content_filter"},
};

// The seven settings, as the constructor was given them (nothing is converted or checked there: a
// bad value fails the first exchange), and the HTTP client the provider's calls share.
struct AnthropicState {
  py::object api_key, model, base_url, timeout, max_retries, max_tokens, api_version;
  // The constructor leaves this empty, and ClientOf is the one place that reaches it. It is no
  // setting, so the list of copied settings at the end leaves it out.
  std::shared_ptr<qo::http::Client> client;
};

AnthropicState& StateOf(py::handle self) { return qo::py::State<AnthropicState>(self); }

PyTypeObject* ProviderType() {
  return reinterpret_cast<PyTypeObject*>(qo::py::Imported(qo::py::ImportName::kAnthropicProvider).ptr());
}

// The steps the operations are made of, as a subclass may replace them (vendor::ReplacedSteps).
enum Step : unsigned {
  // Each bit stands for the name at the same position in the list of ReplacedSteps, so the two
  // must change together. `_request` is at index 3 and has the value 8; a subclass replacing it
  // and `_parse_chat_response` (32) gives 40.
  kBuildPayload = 1u << 0,
  kSplitMessages = 1u << 1,
  kAttachImages = 1u << 2,
  kRequest = 1u << 3,
  kHeaders = 1u << 4,
  kParseChatResponse = 1u << 5,
  kParseText = 1u << 6,
  kStreamRequest = 1u << 7,
};

// Compares the instance's class with the built-in one. The operations ask once at their start and
// pass the mask down, so one call follows one set of choices throughout.
unsigned ReplacedSteps(py::handle self) {
  return vendor::ReplacedSteps(self, ProviderType(),
                               {"_build_payload", "_split_messages", "_attach_images", "_request", "_headers",
                                "_parse_chat_response", "_parse_text", "_stream_request"});
}

// The pointer to member lets one function read any of the seven settings. The caller gets a
// py::object that owns its reference, so the value stays alive while it is in use.
py::object Setting(py::object AnthropicState::*member, py::handle self) {
  return vendor::Held(StateOf(self).*member, "AnthropicProvider setting");
}

using qo::py::MappingItemOr;

using qo::py::Name;
using vendor::Set;

// Gives back a dict in every case that does not raise, which MetadataOrAttr relies on for its raw
// dict lookup. Truth is tested before type: an empty list counts as no metadata, while a non-empty
// list raises TypeError.
py::object MetadataOf(py::handle message) {
  py::object metadata = qo::py::AttrOr(message, Name("metadata"), py::none());
  if (metadata.is_none() || !qo::py::Truthy(metadata)) return py::dict();
  if (!PyDict_Check(metadata.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "message metadata must be a dict, got " + qo::py::TypeName(metadata));
  }
  return metadata;
}

// metadata[key] when present and non-empty, else the message's attribute `key` (None when absent).
py::object MetadataOrAttr(py::handle metadata, py::handle message, const char* key) {
  // A null result means either that the key is absent or that the lookup failed, and only
  // PyErr_Occurred tells them apart. The pointer is borrowed, so the value is given its own
  // reference before it is returned.
  PyObject* v = PyDict_GetItemWithError(metadata.ptr(), Name(key));
  if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
  if (v != nullptr && qo::py::Truthy(v)) return py::reinterpret_borrow<py::object>(v);
  return qo::py::AttrOr(message, Name(key), py::none());
}

// Keeps None out of a turn's content. The static is filled on the first call and shared from then
// on.
py::object TextOrEmpty(py::handle content) {
  static PyObject* empty = Name("");
  if (content.is_none() || !qo::py::Truthy(content)) return py::reinterpret_borrow<py::object>(empty);
  return py::reinterpret_borrow<py::object>(content);
}

py::dict TextBlock(py::handle text) {
  py::dict block;
  Set(block, Name("type"), Name("text"));
  Set(block, Name("text"), text);
  return block;
}

py::dict GenerationOptions(py::handle options) { return vendor::MapOptions(options, vendor::Pairs(kGenerationOptions)); }

// Matches the mode names exactly, case included; whatever else arrives is taken as a tool's name.
// "required" gives {"type": "any"}, and "search" gives {"type": "tool", "name": "search"}. A tool
// that is itself called "auto" therefore cannot be picked by name.
py::dict ToolChoice(py::handle choice) {
  py::dict out;
  if (PyUnicode_Check(choice.ptr())) {
    std::string text = qo::py::Utf8(choice);
    for (const auto& row : kToolChoiceTypes) {
      if (text == row[0]) {
        out["type"] = row[1];
        return out;
      }
    }
  }
  out["type"] = "tool";
  out["name"] = choice;
  return out;
}

py::list AnthropicTools(py::handle tools) {
  py::list out;
  for (py::handle tool : tools) {
    py::dict entry;
    // A definition without a name raises KeyError here, whereas the description and the parameters
    // may be left out.
    entry["name"] = tool[py::str("name")];
    entry["description"] = tool.attr("get")("description", "");
    py::object parameters = tool.attr("get")("parameters");
    if (qo::py::Truthy(parameters)) {
      entry["input_schema"] = parameters;
    } else {
      // Absent and empty parameters both end here, so each tool carries an input_schema: an object
      // type with no properties.
      py::dict schema;
      schema["type"] = "object";
      schema["properties"] = py::dict();
      entry["input_schema"] = schema;
    }
    out.append(entry);
  }
  return out;
}

// The JSON schema of a structured-output request: a dict as it is, or what a model class with
// model_json_schema() produces.
py::object SchemaOf(py::handle format) {
  if (PyDict_Check(format.ptr())) return py::reinterpret_borrow<py::object>(format);
  // Only a class gets through. An instance of a model has the method too, but fails the type check
  // and ends in the TypeError below.
  if (PyType_Check(format.ptr()) && qo::py::HasAttr(format, "model_json_schema")) return format.attr("model_json_schema")();
  qo::py::RaiseBuiltin(PyExc_TypeError, "response_format must be a JSON-schema dict or a pydantic BaseModel subclass, got " +
                       qo::py::TypeName(format));
}

py::dict ResponseFormat(py::handle format) {
  py::dict out;
  out["type"] = "json_schema";
  out["schema"] = SchemaOf(format);
  return out;
}

// Turns {"data": "AAAA"} into an image block whose source has type "base64", media_type
// "image/png" and data "AAAA". Only the presence of `data` is checked; the text is not decoded or
// tested here.
py::list ImageBlocks(py::handle images) {
  py::list out;
  for (py::handle image : images) {
    if (!PyDict_Check(image.ptr()) || PyDict_GetItemString(image.ptr(), "data") == nullptr) {
      qo::py::RaiseBuiltin(PyExc_TypeError, kImageError);
    }
    py::dict source;
    source["type"] = "base64";
    source["media_type"] = MappingItemOr(image, "media_type", py::str("image/png"));
    source["data"] = MappingItemOr(image, "data", py::none());
    py::dict block;
    block["type"] = "image";
    block["source"] = source;
    out.append(block);
  }
  return out;
}

// Lets a tool call be a plain dict or an object with attributes. SplitMessages uses it for `id`
// and `name`, which have no default.
py::object CallField(py::handle call, const char* key) {
  if (PyDict_Check(call.ptr())) return call[py::str(key)];  // KeyError when missing
  return call.attr(key);                                    // AttributeError when missing
}

// Makes one pass over the messages, taking the system texts out and turning each other message
// into one turn. System "A", user "Hi", system "B" gives ("A\nB", [{"role": "user", "content":
// "Hi"}]), so a system text loses its place among the turns. The first element is None when there
// is no system text.
py::tuple SplitMessages(py::handle messages) {
  PyObject* const k_role = Name("role");
  PyObject* const k_content = Name("content");
  PyObject* const k_type = Name("type");
  std::vector<py::object> system;
  py::list turns;
  // Runs before the loop, so the argument as a whole is checked before it is iterated.
  vendor::CheckMessages(messages);
  std::size_t index = 0;
  for (py::handle message : messages) {
    // The index also advances for system messages, which add no turn, so it is the position in the
    // caller's list and not in `turns`.
    vendor::CheckMessage(message, index++);
    py::object role = vendor::RoleOf(message);
    py::object content = qo::py::AttrOr(message, k_content, py::none());
    py::object metadata = MetadataOf(message);
    // Tested before the role is looked at, so the rule holds for system and tool messages too.
    // None passes and is handled in each branch.
    if (!content.is_none() && !PyUnicode_Check(content.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, kContentError);
    py::dict turn;
    if (vendor::Is(role, "system")) {
      // An empty system text is dropped, since joining it would leave a blank line in the result.
      if (qo::py::Truthy(content)) system.push_back(content);
      continue;
    }
    if (vendor::Is(role, "tool")) {
      // A tool result travels as a user turn holding a single tool_result block. Two tool messages
      // in a row give two user turns; they are not merged. The id comes from the metadata first,
      // then from the message's own attribute, and is turned into text if it is not a str.
      py::object id = MetadataOrAttr(metadata, message, "tool_call_id");
      py::dict result;
      Set(result, k_type, Name("tool_result"));
      Set(result, Name("tool_use_id"), id.is_none() ? py::str("") : py::str(id));
      Set(result, k_content, TextOrEmpty(content));
      py::list blocks;
      blocks.append(result);
      Set(turn, k_role, Name("user"));
      Set(turn, k_content, blocks);
      turns.append(turn);
      continue;
    }
    // Tool calls count only on an assistant message.
    py::object calls = vendor::Is(role, "assistant") ? MetadataOrAttr(metadata, message, "tool_calls") : py::none();
    // An assistant message with calls needs a list of blocks as its content. Text "Checking" with
    // one call gives a text block followed by a tool_use block; with no text the list starts at
    // the tool_use. An empty list of calls goes to the plain branch.
    if (qo::py::Truthy(calls)) {
      py::list blocks;
      if (qo::py::Truthy(content)) blocks.append(TextBlock(content));
      for (py::handle call : calls) {
        py::dict block;
        Set(block, k_type, Name("tool_use"));
        Set(block, Name("id"), CallField(call, "id"));
        Set(block, Name("name"), CallField(call, "name"));
        if (PyDict_Check(call.ptr())) {
          // A dict call without `arguments` gets an empty dict as its input, but an explicit None
          // is passed on as it is. A call given as an object must have the attribute.
          PyObject* args = PyDict_GetItemWithError(call.ptr(), Name("arguments"));
          if (args == nullptr && PyErr_Occurred()) throw py::error_already_set();
          Set(block, Name("input"), args != nullptr ? py::reinterpret_borrow<py::object>(args) : py::object(py::dict()));
        } else {
          Set(block, Name("input"), call.attr("arguments"));
        }
        blocks.append(block);
      }
      Set(turn, k_role, Name("assistant"));
      Set(turn, k_content, blocks);
    } else {
      // The role is passed on as RoleOf gave it; only system and tool messages, and assistant
      // messages with calls, are reshaped.
      Set(turn, k_role, role);
      Set(turn, k_content, TextOrEmpty(content));
    }
    turns.append(turn);
  }
  py::object system_text = py::none();
  // Leaving None in place when nothing was collected is what lets BuildPayload omit the `system`
  // member.
  if (!system.empty()) {
    py::list parts;
    for (auto& s : system) parts.append(s);
    system_text = py::str("\n").attr("join")(parts);
  }
  return py::make_tuple(system_text, turns);
}

// Changes the caller's list in place and returns nothing: the py::list parameter is a new
// reference to the same list. A last user turn {"content": "Look"} becomes a text block "Look"
// followed by the image blocks.
void AttachImages(py::list turns, py::handle images) {
  auto role_of = [](py::handle turn) { return py::cast<std::string>(py::str(turn[py::str("role")])); };
  // Images may only join a user turn. With no turns, or with an assistant turn last, a new user
  // turn is added for them; a tool result is a user turn, so images then follow its tool_result
  // block.
  if (turns.empty() || role_of(turns[turns.size() - 1]) != "user") {
    py::dict turn;
    turn["role"] = "user";
    turn["content"] = py::list();
    turns.append(turn);
  }
  py::object last = turns[turns.size() - 1];
  py::object content = last[py::str("content")];
  if (PyUnicode_Check(content.ptr())) {
    py::list blocks;
    if (qo::py::Truthy(content)) blocks.append(TextBlock(content));
    // The new list has to be stored in the turn as well as in `content`, or the extend below would
    // fill a list that the request never sees.
    last[py::str("content")] = blocks;
    content = blocks;
  }
  // ImageBlocks finishes its list before `extend` starts, so a bad image raises without any of the
  // blocks being added. Content that is not text must have an `extend` method, as a list does.
  content.attr("extend")(ImageBlocks(images));
}

// Builds the body in stages: split the messages, attach images to the turns, map the options, then
// add the optional members. `steps` decides whether the first two run here or in the subclass.
// Members the call does not use are left out of the body instead of being sent as null.
py::dict BuildPayload(py::handle self, py::handle messages, py::handle tools, py::handle tool_choice,
                      py::handle response_format, py::handle images, py::handle options, unsigned steps) {
  py::object opts = (options.is_none() || !qo::py::Truthy(options)) ? py::object(py::dict())
                                                                      : py::reinterpret_borrow<py::object>(options);
  // (system text, turns), from the subclass's own _split_messages when it has one.
  py::object system_text, turns;
  if (steps & kSplitMessages) {
    py::object pair = self.attr("_split_messages")(messages);
    // The conversion accepts any iterable, so a subclass may return a list of two as well as a
    // tuple. The size is checked before the parts are read.
    py::tuple parts(pair);
    if (parts.size() != 2) {
      qo::py::RaiseBuiltin(PyExc_ValueError, "_split_messages must return (system text, turns), got " +
                                                 std::to_string(parts.size()) + " values");
    }
    system_text = parts[0];
    turns = parts[1];
  } else {
    py::tuple split = SplitMessages(messages);
    system_text = split[0];
    turns = split[1];
  }
  if (!images.is_none() && qo::py::Truthy(images)) {
    if (steps & kAttachImages) {
      self.attr("_attach_images")(turns, images);
    } else {
      // The reinterpret_borrow below checks nothing, and a replaced `_split_messages` may return
      // turns of any type, so the type is tested here.
      if (!PyList_Check(turns.ptr())) {
        qo::py::RaiseBuiltin(PyExc_TypeError, "the turns of _split_messages must be a list, got " + qo::py::TypeName(turns));
      }
      AttachImages(py::reinterpret_borrow<py::list>(turns), images);
    }
  }
  py::dict generation = GenerationOptions(opts);
  // Tests the mapped name, so a call that gave `max_output_tokens` also counts as having set the
  // limit. The provider's own setting fills in only when neither spelling was used.
  if (!generation.contains("max_tokens")) generation["max_tokens"] = Setting(&AnthropicState::max_tokens, self);
  py::object own_model = Setting(&AnthropicState::model, self);
  py::dict body;
  // ModelFor takes a dict. Options of another type can come in through the `_build_payload`
  // method, and the provider's own model is used for them.
  body["model"] = PyDict_Check(opts.ptr()) ? call_options::ModelFor(own_model, py::reinterpret_borrow<py::dict>(opts))
                                            : own_model;
  body["messages"] = turns;
  // The mapped members are those in the right column of kGenerationOptions, so none of them can
  // overwrite `model` or `messages`.
  for (auto item : generation) body[item.first] = item.second;
  if (qo::py::Truthy(system_text)) body["system"] = system_text;
  if (!tools.is_none() && qo::py::Truthy(tools)) body["tools"] = AnthropicTools(tools);
  // Compared with None only, and independent of `tools`: a choice given without tools is still
  // written to the body.
  if (!tool_choice.is_none()) body["tool_choice"] = ToolChoice(tool_choice);
  if (!response_format.is_none()) {
    py::dict config;
    config["format"] = ResponseFormat(response_format);
    body["output_config"] = config;
  }
  return body;
}

// ---------------------------------------------------------------------------------------------
// The exchange.

py::dict Headers(py::handle self) {
  py::dict h;
  h["content-type"] = "application/json";
  h["x-api-key"] = Setting(&AnthropicState::api_key, self);
  h["anthropic-version"] = Setting(&AnthropicState::api_version, self);
  return h;
}

// Made afresh from the settings for each exchange, and shared by the awaited, blocking and
// streaming paths, so all three retry alike.
vendor::RetryPolicy Policy(py::handle self) {
  vendor::RetryPolicy p;
  // Counts requests, not repeats: the default of 3 allows the first request and two more, with
  // waits of 1 and 2 seconds between them.
  p.attempts = qo::py::ReadCount(Setting(&AnthropicState::max_retries, self), "max_retries", qo::py::kNoFloor);  // past 64 bits: the largest
  p.retry_529 = true;
  p.whole_seconds = true;
  p.logger = kLogger;
  // The four slots are the status, the attempt, the attempt limit and the wait; the last is an
  // integer, in keeping with whole_seconds.
  p.warning = "Anthropic HTTP %d on attempt %d/%d, retrying in %ds";
  return p;
}

// The request for `body`; its headers from the subclass's own _headers when it has one.
std::shared_ptr<const qo::http::Request> MakeRequest(py::handle self, py::handle body, unsigned steps) {
  // Turns every Python value into plain C++ data here, on the calling thread, because the I/O
  // thread that later reads the request may touch no Python object. It is returned as pointer to
  // const, so callers cannot alter it afterwards.
  auto request = std::make_shared<qo::http::Request>();
  request->method = "POST";
  // The constructor has removed trailing slashes, so the join gives exactly one.
  request->url = py::cast<std::string>(Setting(&AnthropicState::base_url, self)) + "/messages";
  py::dict headers = (steps & kHeaders) ? qo::py::DictCopy(self.attr("_headers")()) : Headers(self);
  for (auto item : qo::py::DictPairs(headers)) {
    // Names and values go through str(), so a subclass's `_headers` may hold an int: 5 is sent as
    // "5".
    request->headers.emplace_back(py::cast<std::string>(py::str(item.first)), py::cast<std::string>(py::str(item.second)));
  }
  call_options::WriteBody(request->body, body, "");
  // Kept as given by the constructor, read here: 0 or less, or inf, sets no limit; NaN, text or a bool is refused.
  request->timeout_seconds =
      *qo::py::ReadTime(Setting(&AnthropicState::timeout, self), "AnthropicProvider timeout", {.negative_ok = true});
  return request;
}

// Declared ahead because of a circle: Chat and Conversation use the table, and the table holds the
// addresses of those functions.
extern const vendor::VendorTable kVendor;

std::shared_ptr<qo::http::Client> ClientOf(py::handle self) { return vendor::SharedClient(StateOf(self).client); }

// The request body: the subclass's own _build_payload when it has one.
py::object Payload(py::handle self, py::handle messages, py::handle tools, py::handle tool_choice,
                   py::handle response_format, py::handle images, py::handle options, unsigned steps) {
  // The override gets `messages` by position and the rest by keyword, so it must accept these
  // keyword names. BuildPayload then runs only if the override calls the inherited method.
  if (steps & kBuildPayload) {
    return self.attr("_build_payload")(messages, py::arg("tools") = tools, py::arg("tool_choice") = tool_choice,
                                       py::arg("response_format") = response_format, py::arg("images") = images,
                                       py::arg("options") = options);
  }
  return BuildPayload(self, messages, tools, tool_choice, response_format, images, options, steps);
}

// Sends `body` with retries; the decoded answer. A subclass's own _request runs on a worker thread.
Task<> Exchange(py::object self, py::object body, unsigned steps) {
  // A replaced `_request` takes over the whole exchange: the client, MakeRequest and the retry
  // policy are not used on this path unless the override calls the inherited method.
  if (steps & kRequest) return vendor::CallStep(self.attr("_request"), py::make_tuple(body));
  return vendor::ExchangeJson(ClientOf(self), MakeRequest(self, body, steps), Policy(self));
}

// Runs in three steps: build the body, exchange it, read the answer. Each step uses the subclass's
// method when `steps` has its bit.
Task<> Chat(py::object self, py::object messages, py::object tools, py::object tool_choice, py::object response_format,
            py::object images, py::dict options) {
  const unsigned steps = ReplacedSteps(self);
  py::object body = Payload(self, messages, tools, tool_choice, response_format, images, options, steps);
  // Exchange is a plain function and not a coroutine, so the request is complete, or its error
  // raised, before the co_await below can suspend.
  Task<> exchange = Exchange(self, body, steps);
  py::object answer = co_await std::move(exchange);
  // A replaced parser comes first and gets the answer whoever fetched it. If only `_request` is
  // replaced, the built-in reader runs through ReadStepAnswer, as the answer then comes from user
  // code and may have any shape.
  if (steps & kParseChatResponse) {
    co_return vendor::ResponseFrom(self, "_parse_chat_response", self.attr("_parse_chat_response")(answer));
  }
  if (steps & kRequest) {
    co_return vendor::ReadStepAnswer(self, "_request", answer, [](py::object a) { return vendor::ReadResponse(kVendor, a); });
  }
  co_return vendor::ReadResponse(kVendor, answer);
}

// Follows the same path as Chat but with None for tools, tool choice, response format and images,
// and ends in text instead of a response record.
Task<> Conversation(py::object self, py::object messages, py::dict options) {
  const unsigned steps = ReplacedSteps(self);
  py::none none;
  py::object body = Payload(self, messages, none, none, none, none, options, steps);
  Task<> exchange = Exchange(self, body, steps);
  py::object answer = co_await std::move(exchange);
  if (steps & kParseText) co_return vendor::TextFrom(self, "_parse_text", self.attr("_parse_text")(answer));
  if (steps & kRequest) {
    co_return vendor::ReadStepAnswer(self, "_request", answer, [](py::object a) { return vendor::ReadText(kVendor, a); });
  }
  co_return vendor::ReadText(kVendor, answer);
}

Task<> Complete(py::object self, py::object prompt, py::dict options) {
  // Looks `conversation` up on the instance, so a subclass that overrides it changes completion as
  // well.
  co_return co_await MaybeAwait(self.attr("conversation")(vendor::OneUserMessage(prompt), **options));
}

// The streaming request's body: every member of `payload`, then "stream": true.
py::dict StreamingBody(py::handle payload) {
  // Works on a copy, so the caller's payload does not gain the `stream` member. A `stream` value
  // already present is overwritten in the copy.
  py::dict streaming = PyDict_Check(payload.ptr())
                          ? py::reinterpret_borrow<py::dict>(qo::py::Steal(PyDict_Copy(payload.ptr())))
                          : qo::py::DictCopy(payload);
  streaming["stream"] = true;
  return streaming;
}

// An ordinary function that returns a generator made by one of two helpers. Its closures capture
// by value because they may run after this call has returned, and their copies keep the Python
// objects alive until then.
AsyncGenerator<> Stream(py::object self, py::object prompt, py::dict options) {
  const unsigned steps = ReplacedSteps(self);
  auto payload = [self, prompt, options, steps]() {
    py::none none;
    return Payload(self, vendor::OneUserMessage(prompt), none, none, none, none, options, steps);
  };
  // The replaced method gets the payload without `stream`, since StreamingBody belongs to the
  // built-in path only; the override marks the request as streaming itself.
  if (steps & kStreamRequest) {
    auto opening = [self, payload]() {
      return vendor::StreamOpening{self.attr("_stream_request"), py::make_tuple(payload()), py::dict()};
    };
    return vendor::PulledStream(opening,
                                py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kAnthropicStreamEnd)));
  }
  auto setup = [self, payload, steps]() {
    // The built-in path still honours a replaced `_headers`, as `steps` goes on to MakeRequest.
    return vendor::StreamSetup{ClientOf(self), MakeRequest(self, StreamingBody(payload()), steps), Policy(self)};
  };
  return vendor::StreamText(setup, qo::llm::VendorStreamFormat::kAnthropic);
}

// This function and ReadAnswerText use the shared wire readers with PyAccess, which lets them walk
// decoded Python values. ReadResponse and ReadText receive them through kVendor.
vendor::PyReply ReadAnswer(vendor::PyAccess::Value body) { return qo::llm::ReadAnthropicReplyOf<vendor::PyAccess>(body); }
vendor::PyAccess::Text ReadAnswerText(vendor::PyAccess::Value body) {
  return qo::llm::ReadAnthropicTextOf<vendor::PyAccess>(body);
}

// The entries are matched to VendorTable's members by position, so their order matters. BindModule
// and DefOperations both take this table, which is how the shared code reaches the four
// operations.
const vendor::VendorTable kVendor = {
    kLogger,
    "The Anthropic Messages API adapter: chat with tools, images and structured output, completion and "
    "server-sent-event streaming.",
    vendor::Pairs(kGenerationOptions),
    kEmbedError,
    "Always raises NotImplementedError: Anthropic has no embeddings API.",
    &ReadAnswer,
    &ReadAnswerText,
    &Chat,
    &Complete,
    &Conversation,
    &Stream,
};

}  // namespace
}  // namespace qo::mod::providers::anthropic

namespace qo::modules {

// Binds the module-level helpers first, then creates the class, adds its constants, constructor,
// properties and steps, and finally the shared operations and the copy support.
void BindProvidersAnthropic(py::module_& m) {
  using namespace ::qo::mod::providers::anthropic;
  ::qo::mod::providers::vendor::BindModule(m, kVendor);
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLLMProvider));
  m.def("_generation_options", [](py::object kwargs) { return GenerationOptions(kwargs); }, py::arg("kwargs"),
        "The request members of the generation options among `kwargs`.");
  m.attr("_TOOL_CHOICE_TYPES") = ::qo::mod::providers::vendor::PairsDict(::qo::mod::providers::vendor::Pairs(kToolChoiceTypes));
  m.def("_tool_choice", [](py::object choice) { return ToolChoice(choice); }, py::arg("tool_choice"),
        "The tool_choice object: auto, none, any (for \"required\"), or the named tool.");
  m.def("_anthropic_tools", [](py::object tools) { return AnthropicTools(tools); }, py::arg("tools"),
        "Tool objects (name, description, input_schema) for tool definitions.");
  m.def("_response_format", [](py::object format) { return ResponseFormat(format); }, py::arg("response_format"),
        "The output format object for a JSON-schema dict or a model class with model_json_schema().");
  m.def("_image_blocks", [](py::object images) { return ImageBlocks(images); }, py::arg("images"),
        "Base64 image blocks for image dicts with 'data' and optional 'media_type'.");
  m.attr("_STOP_REASONS") = ::qo::mod::providers::vendor::PairsDict(::qo::mod::providers::vendor::Pairs(kStopReasons));

  // Lists the seven Python-valued members and leaves out the client. A new setting has to be added
  // in several places: the struct, this list, `__init__`, a property, and the pairs given to
  // DefCopies, without which a copy would not carry it.
  py::object cls =
      qo::py::MakeStateClass<AnthropicState, &AnthropicState::api_key, &AnthropicState::model,
                             &AnthropicState::base_url, &AnthropicState::timeout, &AnthropicState::max_retries,
                             &AnthropicState::max_tokens, &AnthropicState::api_version>(
          m, "AnthropicProvider",
          "LLM provider for the Anthropic Messages API: chat with tools, tool choice, images and structured output, "
          "completion and streaming. Requests are retried on 429, 500, 502, 503, 504 and 529 with waits of 1, 2, 4... "
          "seconds; other failures raise quarlo.http errors whose reason carries the server's error body. A non-empty "
          "`model` option names the model of that call; without one `model` applies. "
          "`max_retries` other than an int of at least 1 is refused when the provider is built. `timeout` is the "
          "seconds allowed for connecting and for each wait for data of one attempt: 0 or less, or inf, sets no "
          "limit; NaN, text or a bool is refused. "
          "A blocking step a subclass replaces runs off "
          "the event loop on a thread for user code, and a result the next step cannot use is refused with "
          "ProviderError. copy, deepcopy and pickle give a working provider with the same settings.",
          py::make_tuple(base));
  // The constructor reads only BASE_URL from the class. Its other defaults are written again as
  // literals in the argument list below, so a change to one of these three constants must be made
  // there too.
  cls.attr("BASE_URL") = "https://api.anthropic.com/v1";
  cls.attr("DEFAULT_MODEL") = "claude-opus-4-8";
  cls.attr("DEFAULT_MAX_TOKENS") = 4096;
  cls.attr("API_VERSION") = "2023-06-01";
  qo::py::DefMethod(
      cls, "__init__",
      [](py::object self, py::object api_key, py::object model, py::object base_url, py::object timeout,
         py::object max_retries, py::object max_tokens, py::object api_version) {
        // BASE_URL is read through the instance, so a subclass may give its own.
        py::object url = (PyUnicode_Check(base_url.ptr()) && qo::py::Truthy(base_url)) ? base_url
                                                                                       : py::object(self.attr("BASE_URL"));
        // Called only for its refusal, and the result is dropped. MakeRequest reads the stored
        // value again for each request.
        qo::py::ReadTime(timeout, "AnthropicProvider timeout", qo::py::kKeptAsGiven);  // kept as given; 0 or less: no limit
        ::qo::mod::providers::vendor::CheckAttemptCount(max_retries, "max_retries");
        qo::py::CheckCount(max_tokens, "AnthropicProvider max_tokens", qo::py::kNoFloor, qo::py::kKeptAsGiven);  // kept as given: the body carries it
        // The state is filled as a local and handed over in the last step, so a refused argument
        // or a failing `rstrip` raises before InitState is reached.
        AnthropicState state;
        state.api_key = std::move(api_key);
        state.model = std::move(model);
        // Removes every trailing slash: a root ending in "/v1//" is kept as "/v1", and MakeRequest
        // then makes "/v1/messages" of it.
        state.base_url = url.attr("rstrip")("/");
        state.timeout = std::move(timeout);
        state.max_retries = std::move(max_retries);
        state.max_tokens = std::move(max_tokens);
        state.api_version = std::move(api_version);
        qo::py::InitState(self, std::move(state));
      },
      py::arg("api_key"), py::arg("model") = "claude-opus-4-8", py::arg("base_url") = py::none(),
      py::arg("timeout") = 60.0, py::arg("max_retries") = 3, py::arg("max_tokens") = 4096,
      py::arg("api_version") = "2023-06-01");
  // The properties also serve the copy support, which finds each setting by the property name
  // paired with it below.
  qo::py::DefStateProperty(cls, "_api_key", &AnthropicState::api_key, "The API key, sent in the x-api-key header.");
  qo::py::DefStateProperty(cls, "_model", &AnthropicState::model, "The model of calls that name none.");
  qo::py::DefStateProperty(cls, "_base_url", &AnthropicState::base_url,
                           "The API root (the constructor's base_url or BASE_URL, trailing slashes removed).");
  qo::py::DefStateProperty(cls, "_timeout", &AnthropicState::timeout,
                           "Seconds allowed for connecting and for each read of one attempt (0 or less, or inf: no limit; NaN is refused).");
  qo::py::DefStateProperty(cls, "_max_retries", &AnthropicState::max_retries,
                           "Requests of one exchange at most, counting the first.");
  qo::py::DefStateProperty(cls, "_max_tokens", &AnthropicState::max_tokens,
                           "The request's max_tokens when the call gives none.");
  qo::py::DefStateProperty(cls, "_api_version", &AnthropicState::api_version,
                           "The API version, sent in the anthropic-version header.");
  qo::py::DefMethod(cls, "_headers", [](py::object self) { return Headers(self); },
                     "The request headers: content type, API key and API version (a new dict each call).");
  // The blocking twin of Exchange, with the same client, request and policy. A subclass's
  // `_request` can call it as the inherited method from its worker thread.
  qo::py::DefMethod(
      cls, "_request",
      [](py::object self, py::dict payload) {
        // The mask is computed here because the method may be called directly; a replaced
        // `_headers` is thus used on this path too.
        auto request = MakeRequest(self, payload, ReplacedSteps(self));
        ::qo::mod::providers::vendor::Outcome outcome = ::qo::mod::providers::vendor::PostJsonBlocking(ClientOf(self), *request, Policy(self));
        // The error has to be handled first, since the reply is dereferenced without a further
        // check.
        if (outcome.error) ::qo::mod::providers::vendor::RaiseFailure(*outcome.error);
        return ::qo::mod::providers::vendor::DecodedValue(*outcome.reply);
      },
      py::arg("payload"),
      "Sends a request body to the Messages endpoint with retries, blocking the calling thread; returns the "
      "decoded answer.");
  // The request is built during this call, so a payload that cannot be written raises here and not
  // at the first next().
  qo::py::DefMethod(
      cls, "_stream_request",
      [](py::object self, py::dict payload) {
        ::qo::mod::providers::vendor::StreamSetup setup{ClientOf(self),
                                                        MakeRequest(self, StreamingBody(payload), ReplacedSteps(self)),
                                                        Policy(self)};
        // The setup is moved in, so the iterator does not depend on anything local to this call.
        return ::qo::mod::providers::vendor::BlockingStreamText(std::move(setup), qo::llm::VendorStreamFormat::kAnthropic);
      },
      py::arg("payload"),
      "The text pieces of the streamed answer to a request body, as a blocking iterator; nothing is sent before "
      "the first next().");
  qo::py::DefMethod(
      cls, "_split_messages", [](py::object, py::object messages) { return SplitMessages(messages); },
      py::arg("messages"), "(system text or None, turns) for a list of messages.");
  // Returns None; the result is the change made to the list passed in. The py::list parameter
  // means that a tuple of turns is refused.
  qo::py::DefMethod(
      cls, "_attach_images", [](py::object, py::list turns, py::object images) { AttachImages(turns, images); },
      py::arg("messages"), py::arg("images"), "Appends image blocks to the last user turn (adding one if needed).");
  qo::py::DefMethod(
      cls, "_build_payload",
      [](py::object self, py::object messages, py::object tools, py::object tool_choice, py::object response_format,
         py::object images, py::object options) {
        // Calls BuildPayload and not Payload. Payload would call `self._build_payload` again, so
        // an override that uses the inherited method would recurse without end.
        return BuildPayload(self, messages, tools, tool_choice, response_format, images, options, ReplacedSteps(self));
      },
      py::arg("messages"), py::kw_only(), py::arg("tools") = py::none(), py::arg("tool_choice") = py::none(),
      py::arg("response_format") = py::none(), py::arg("images") = py::none(), py::arg("options") = py::none(),
      "The Messages request body for a conversation and the chat options.");
  // Reads an answer already decoded, with the same reader Conversation uses when no step is
  // replaced.
  qo::py::DefMethod(
      cls, "_parse_text", [](py::object, py::object raw) { return ::qo::mod::providers::vendor::ReadText(kVendor, raw); }, py::arg("raw"),
      "The concatenated text blocks of a Messages answer.");
  ::qo::mod::providers::vendor::DefOperations(cls, kVendor);
  // Each pair gives an `__init__` parameter and the property that holds its value, so the names
  // must match both the constructor's arguments and the properties defined above.
  qo::py::DefCopies(
      m, cls, {{"api_key", "_api_key"}, {"model", "_model"}, {"base_url", "_base_url"}, {"timeout", "_timeout"},
               {"max_retries", "_max_retries"}, {"max_tokens", "_max_tokens"}, {"api_version", "_api_version"}});
  // Comes last, once the steps and the operations are on the class; a new method belongs above it.
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
