// The steps of quarlo.providers.openai_compat's operations, as a subclass may replace them, and the
// rule that decides whether a call takes the native path or the object's own steps (not a module of
// its own; its sibling openai_compat.cpp holds the native path and binds the module).
//
// A subclass is called through the steps its class's operations are made of (_messages_to_dicts,
// _map_tool_choice, _map_response_format, _request, _headers, _parse_chat_response,
// _stream_request): an operation takes the native path only while the object keeps every step
// that path stands for; otherwise it runs the steps through the object, each step it keeps still
// native, and a replaced blocking step on a worker thread. The operations below (chat,
// conversation, complete, and the replaced forms of the exchange and the stream) make that choice,
// then call down into openai_compat.cpp for each step the object keeps.
//
// Concurrency: event-loop thread with the GIL; a replaced blocking step runs on a worker thread.
#include "quarlo/providers/openai_compat_steps.hpp"

#include <cstring>

#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/providers/call_options.hpp"
#include "quarlo/providers/contracts.hpp"
#include "quarlo/providers/step_results.hpp"
#include "quarlo/providers/vendor_adapter.hpp"

namespace qo::mod::providers::openai_compat {
namespace py = pybind11;
namespace call_options = ::qo::mod::providers::call_options;
namespace vendor = ::qo::mod::providers::vendor;
namespace {

using qo::py::AsyncGenerator;
using qo::py::MaybeAwait;
using qo::py::Task;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The steps an object keeps.

// Whether self's class (or its own __dict__) still has the built-in `steps`. REQUIRES: literals.
bool Keeps(py::handle self, std::initializer_list<const char*> steps) {
  PyTypeObject* const provider_type =
      reinterpret_cast<PyTypeObject*>(qo::py::Imported(qo::py::ImportName::kOpenAICompatibleProvider).ptr());
  return qo::py::KeepsOperations(self, provider_type, steps);
}

// The request headers: the built-in ones, or what a replaced _headers() returns (a mapping of str
// to str), called afresh for each request.
qo::http::Headers HeadersFor(py::handle self, const Settings& s, bool own_headers) {
  if (!own_headers) return s.Headers();
  py::object given = self.attr("_headers")();
  if (!qo::py::IsMapping(given)) {
    qo::py::RaiseBuiltin(PyExc_TypeError, qo::py::TypeName(self) + "._headers() must return a dict of str to str, got " +
                                              qo::py::TypeName(given));
  }
  py::dict entries = PyDict_Check(given.ptr()) ? py::reinterpret_borrow<py::dict>(given) : py::dict(given);
  qo::http::Headers out;
  // Owned pairs: a header's __repr__ (in the error below) may change the dict.
  for (const auto& [key_ref, value_ref] : qo::py::DictPairs(entries)) {
    PyObject* key = key_ref.ptr();
    PyObject* value = value_ref.ptr();
    for (PyObject* part : {key, value}) {
      if (!PyUnicode_Check(part)) {
        qo::py::RaiseBuiltin(PyExc_TypeError, qo::py::TypeName(self) + "._headers() must return a dict of str to str, got the " +
                                                  qo::py::TypeName(part) + " " + qo::py::Repr(part));
      }
    }
    out.emplace_back(qo::py::Utf8Strict(key, "header name"), qo::py::Utf8Strict(value, "header value"));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The built-in steps of the request body.

py::object MapToolChoice(py::object choice) {
  if (!PyUnicode_Check(choice.ptr())) return choice;
  std::string text = qo::py::Utf8(choice);
  if (text == "auto" || text == "none" || text == "required") return choice;
  py::dict fn;
  fn["name"] = choice;
  py::dict out;
  out["type"] = "function";
  out["function"] = fn;
  return out;
}

py::object MapResponseFormat(py::object format) {
  auto json_object = [] {
    py::dict d;
    d["type"] = "json_object";
    return d;
  };
  if (PyUnicode_Check(format.ptr()) || !PyDict_Check(format.ptr())) return json_object();
  PyObject* type = PyDict_GetItemString(format.ptr(), "type");
  if (type != nullptr && PyUnicode_Check(type)) {
    std::string t = py::cast<std::string>(py::handle(type));
    if (t == "json_schema" || t == "json_object" || t == "text") return qo::py::Steal(PyDict_Copy(format.ptr()));
  }
  py::dict schema;
  schema["name"] = "response";
  schema["schema"] = format;
  schema["strict"] = true;
  py::dict out;
  out["type"] = "json_schema";
  out["json_schema"] = schema;
  return out;
}

// The built-in _messages_to_dicts: read back from the very text chat() sends, so the two can never
// disagree.
py::object MessagesToDicts(py::handle messages) {
  std::string out;
  WriteMessages(out, messages);
  return qo::py::LoadsJson(out, "messages");
}

// ---------------------------------------------------------------------------------------------
// The operations, natively or through the object's steps.

namespace {

// The chat request body as the map _request receives, built through the object's own steps where
// it replaces them: model, messages, generation options, tools, tool choice, response format.
// `tools` and `tool_choice`/`response_format` are None for conversation().
py::dict ChatPayload(py::handle self, py::handle messages, py::handle tools, py::handle tool_choice,
                     py::handle response_format, const py::dict& options) {
  py::dict payload;
  payload["model"] = call_options::ModelFor(Setting(&OpenAIState::model, self), options);
  payload["messages"] = Keeps(self, {"_messages_to_dicts"}) ? MessagesToDicts(messages)
                                                              : py::object(self.attr("_messages_to_dicts")(messages));
  py::dict generation = GenerationOptions(options);
  for (auto item : generation) payload[item.first] = item.second;
  if (qo::py::Truthy(tools)) {
    py::list wrapped;
    for (py::handle tool : tools) {
      py::dict entry;
      entry["type"] = "function";
      entry["function"] = tool;  // the caller's map itself
      wrapped.append(entry);
    }
    payload["tools"] = wrapped;
  }
  if (!tool_choice.is_none()) {
    py::object choice = py::reinterpret_borrow<py::object>(tool_choice);
    payload["tool_choice"] = Keeps(self, {"_map_tool_choice"}) ? MapToolChoice(choice)
                                                               : py::object(self.attr("_map_tool_choice")(choice));
  }
  if (!response_format.is_none()) {
    py::object format = py::reinterpret_borrow<py::object>(response_format);
    payload["response_format"] = Keeps(self, {"_map_response_format"})
                                     ? MapResponseFormat(format)
                                     : py::object(self.attr("_map_response_format")(format));
  }
  return payload;
}

}  // namespace

// The decoded answer to `payload` at `path`: the native exchange while the object keeps _request
// and _headers, else its own _request(path, payload) on a worker thread, its answer checked for
// the built-in reader unless the object reads it itself (`own_reader`).
Task<> RequestThroughSteps(py::object self, const char* path, py::dict payload, bool own_reader) {
  if (Keeps(self, {QO_OPENAI_EXCHANGE_STEPS})) {
    Task<> exchange = RequestJson(self, path, std::make_shared<const std::string>(call_options::BodyText(payload)));
    py::object raw = co_await std::move(exchange);
    co_return raw;
  }
  Task<py::object> call = qo::py::CallOnWorker(self.attr("_request"), py::make_tuple(py::str(path), payload));
  py::object raw = co_await std::move(call);
  if (!own_reader) vendor::CheckOpenAIAnswer(self, raw, std::strcmp(path, "/chat/completions") == 0);
  co_return raw;
}

namespace {

// chat() for an object that replaces some of its steps: each kept step native, the replaced ones
// called on the object, in the order chat() takes them.
Task<> ChatThroughSteps(py::object self, py::object messages, py::object tools, py::object tool_choice,
                        py::object response_format, py::object images, py::dict options) {
  if (qo::py::Truthy(images)) {
    qo::py::RaiseBuiltin(PyExc_NotImplementedError, "image input is out of scope for OpenAICompatibleProvider");
  }
  py::object raw;
  if (Keeps(self, {QO_OPENAI_BODY_STEPS, QO_OPENAI_EXCHANGE_STEPS})) {
    auto body = std::make_shared<const std::string>(ChatBody(self, messages, tools, tool_choice, response_format, images, options));
    Task<> exchange = RequestJson(self, "/chat/completions", std::move(body));
    raw = co_await std::move(exchange);
  } else {
    const bool own_reader = !Keeps(self, {"_parse_chat_response"});
    Task<> exchange = RequestThroughSteps(self, "/chat/completions",
                                          ChatPayload(self, messages, tools, tool_choice, response_format, options), own_reader);
    raw = co_await std::move(exchange);
  }
  if (Keeps(self, {"_parse_chat_response"})) co_return ParseChatResponse(self, raw);
  co_return vendor::ResponseFrom(self, "_parse_chat_response", self.attr("_parse_chat_response")(raw));
}

}  // namespace

Task<> Chat(py::object self, py::object messages, py::object tools, py::object tool_choice, py::object response_format,
            py::object images, py::dict options) {
  if (!Keeps(self, {QO_OPENAI_BODY_STEPS, QO_OPENAI_EXCHANGE_STEPS, "_parse_chat_response"})) {
    co_return co_await ChatThroughSteps(self, messages, tools, tool_choice, response_format, images, options);
  }
  auto body = std::make_shared<const std::string>(ChatBody(self, messages, tools, tool_choice, response_format, images, options));
  Task<> exchange = RequestJson(self, "/chat/completions", std::move(body));
  py::object raw = co_await std::move(exchange);
  co_return ParseChatResponse(self, raw);
}

Task<> Conversation(py::object self, py::object messages, py::dict options) {
  py::object none = py::none();
  if (!Keeps(self, {"_messages_to_dicts", QO_OPENAI_EXCHANGE_STEPS})) {
    Task<> exchange = RequestThroughSteps(self, "/chat/completions", ChatPayload(self, messages, none, none, none, options));
    py::object raw = co_await std::move(exchange);
    co_return ReplyText(raw);
  }
  auto body = std::make_shared<const std::string>(ChatBody(self, messages, none, none, none, none, options));
  Task<> exchange = RequestJson(self, "/chat/completions", std::move(body));
  py::object raw = co_await std::move(exchange);
  co_return ReplyText(raw);
}

Task<> Complete(py::object self, py::object prompt, py::dict options) {
  py::object message_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kCoreMessage));
  py::list messages;
  messages.append(message_cls(py::arg("role") = "user", py::arg("content") = prompt));
  co_return co_await MaybeAwait(self.attr("conversation")(messages, **options));
}

// ---------------------------------------------------------------------------------------------
// Streaming through the object's steps.

namespace {

// The streamed request's body as the map _stream_request receives.
py::dict StreamPayload(py::handle self, py::handle prompt, const py::dict& options) {
  py::dict message;
  message["role"] = "user";
  message["content"] = prompt;
  py::list messages;
  messages.append(message);
  py::dict payload;
  payload["model"] = call_options::ModelFor(Setting(&OpenAIState::model, self), options);
  payload["messages"] = messages;
  payload["stream"] = true;
  py::dict generation = GenerationOptions(options);
  for (auto item : generation) payload[item.first] = item.second;
  return payload;
}

}  // namespace

// stream() for an object that replaces _stream_request or _headers: its _stream_request(payload),
// made and stepped on worker threads, one next() at a time, each piece yielded as it comes.
AsyncGenerator<> StreamThroughSteps(py::object self, py::object prompt, py::dict options) {
  auto opening = [self, prompt, options]() {
    return vendor::StreamOpening{self.attr("_stream_request"), py::make_tuple(StreamPayload(self, prompt, options)),
                                 py::dict()};
  };
  return vendor::PulledStream(
      opening, py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kOpenAICompatStreamEnd)));
}

}  // namespace qo::mod::providers::openai_compat
