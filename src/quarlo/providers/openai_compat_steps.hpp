// What the files of quarlo.providers.openai_compat share (not a module of its own).
// openai_compat.cpp holds the native path: the settings, the request bodies written as JSON text,
// the exchange on the HTTP client's I/O thread, the readers of the answers, and the module's
// bindings; openai_compat_stream.cpp the native stream and the blocking _stream_request;
// openai_compat_embeddings.cpp embed() and embed_many(). openai_compat_steps.cpp holds the steps a
// subclass may replace, the rule that says which of them an object replaces, and the operations that
// choose between the native path and the object's own steps; for each step the object keeps, they
// call the native one here.
//
// Concurrency: event-loop thread with the GIL.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "bridge/bridge.hpp"
#include "lib/http/http.hpp"

namespace qo::mod::providers::openai_compat {
namespace py = pybind11;

// ---------------------------------------------------------------------------------------------
// The native path (openai_compat.cpp).

// The six settings, as the constructor checked and stored them (the key, models and URL as str or
// None, the time-out as a float, the attempts as an int), and the HTTP client of the provider,
// whose connections its calls reuse.
struct OpenAIState {
  py::object api_key, model, base_url, timeout, max_retries, embedding_model;
  std::shared_ptr<qo::http::Client> client;
};

// The settings of one call, read from the provider's state.
struct Settings {
  std::string base_url;
  std::string api_key;
  double timeout = 60.0;
  long max_retries = 3;
  std::shared_ptr<qo::http::Client> client;

  qo::http::Headers Headers() const {
    qo::http::Headers h{{"Content-Type", "application/json"}};
    if (!api_key.empty()) h.emplace_back("Authorization", "Bearer " + api_key);
    return h;
  }
};

// The module's logger.
inline constexpr const char* kLogger = "quarlo.providers.openai_compat";

// The stored setting `member` of the provider `self`.
py::object Setting(py::object OpenAIState::*member, py::handle self);
// The settings of a call, read from the provider's state (the URL and key checked as UTF-8 text).
Settings ReadSettings(py::handle self);
// A POST of the JSON text `body` to base URL + `path`, with the call's headers and time-out.
qo::http::Request MakeRequest(const Settings& s, const std::string& path, std::string body);
// Appends the generation options among `given` as members (", \"name\": value").
void WriteGenerationOptions(std::string& out, const py::dict& given);
// mapping[key], or `fallback` when absent; TypeError naming `what` when `mapping` is no dict.
// REQUIRES: key is a literal (names are interned once).
py::object GetOr(py::handle mapping, const char* key, py::handle fallback, const char* what);

// The generation options among `given`, renamed to their request fields.
py::dict GenerationOptions(const py::dict& given);

// The decoded answer to the JSON text `body` POSTed to base URL + `path`, with the status retries.
qo::py::Task<> RequestJson(py::object self, const char* path, std::shared_ptr<const std::string> body);

// The built-in reader of a chat answer (_parse_chat_response): its ProviderResponse.
py::object ParseChatResponse(py::handle provider, py::object raw);

// Appends the "messages" array of a conversation as JSON text.
void WriteMessages(std::string& out, py::handle messages);

// The whole chat request body as JSON text.
std::string ChatBody(py::handle self, py::handle messages, py::handle tools, py::handle tool_choice,
                     py::handle response_format, py::handle images, const py::dict& options);

// The text of a chat answer ("" when it has none).
py::object ReplyText(py::handle raw);

// The streams (openai_compat_stream.cpp): stream() natively, the blocking _stream_request's iterator
// of text pieces for `payload`, and the binding of that iterator's class.
qo::py::AsyncGenerator<> Stream(py::object self, py::object prompt, py::dict options);
py::object BlockingStreamFor(py::object self, py::object payload);
void BindBlockingStream(py::module_& m);

// The embeddings (openai_compat_embeddings.cpp): the vector of one text, the vectors of several.
qo::py::Task<> Embed(py::object self, py::object text);
qo::py::Task<> EmbedMany(py::object self, py::object texts);

// ---------------------------------------------------------------------------------------------
// The steps and the operations (openai_compat_steps.cpp).

// The steps chat() stands for, and the ones that build its body.
#define QO_OPENAI_BODY_STEPS "_messages_to_dicts", "_map_tool_choice", "_map_response_format"
#define QO_OPENAI_EXCHANGE_STEPS "_request", "_headers"

// Whether self's class (or its own __dict__) still has the built-in `steps`. REQUIRES: literals.
bool Keeps(py::handle self, std::initializer_list<const char*> steps);

// The request headers: the built-in ones, or what a replaced _headers() returns.
qo::http::Headers HeadersFor(py::handle self, const Settings& s, bool own_headers);

// The built-in _map_tool_choice and _map_response_format.
py::object MapToolChoice(py::object choice);
py::object MapResponseFormat(py::object format);

// The built-in _messages_to_dicts.
py::object MessagesToDicts(py::handle messages);

// The decoded answer to `payload` at `path`, natively or through the object's own _request.
qo::py::Task<> RequestThroughSteps(py::object self, const char* path, py::dict payload, bool own_reader = false);

// The operations.
qo::py::Task<> Chat(py::object self, py::object messages, py::object tools, py::object tool_choice,
                    py::object response_format, py::object images, py::dict options);
qo::py::Task<> Conversation(py::object self, py::object messages, py::dict options);
qo::py::Task<> Complete(py::object self, py::object prompt, py::dict options);

// stream() for an object that replaces _stream_request or _headers.
qo::py::AsyncGenerator<> StreamThroughSteps(py::object self, py::object prompt, py::dict options);

}  // namespace qo::mod::providers::openai_compat
