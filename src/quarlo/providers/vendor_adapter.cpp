#include "quarlo/providers/vendor_adapter.hpp"

#include "quarlo/providers/contracts.hpp"
#include "quarlo/providers/call_options.hpp"
#include "bridge/names.hpp"

namespace qo::mod::providers::vendor {
namespace {

using qo::py::Task;

template <class F>
auto Reading(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const qo::llm::WireError& e) {
    RaiseWireError(e);
  }
}

Task<> Refuse(const char* why) {
  qo::py::RaiseBuiltin(PyExc_NotImplementedError, why);
  co_return py::none();
}

}  // namespace

py::dict PairsDict(NamePairs pairs) {
  py::dict out;
  for (size_t i = 0; i < pairs.size; ++i) out[py::str(pairs.rows[i][0])] = py::str(pairs.rows[i][1]);
  return out;
}

py::dict MapOptions(py::handle options, NamePairs pairs) {
  py::dict out;
  if (options.is_none()) return out;
  for (size_t i = 0; i < pairs.size; ++i) {
    py::str name(pairs.rows[i][0]);
    if (options.contains(name)) out[py::str(pairs.rows[i][1])] = options[name];
  }
  return out;
}

py::object ResponseOf(const qo::llm::WireReply& reply, py::object raw) {
  py::object tool_calls = py::none();
  if (!reply.tool_calls.empty()) {
    py::list calls;
    for (const auto& call : reply.tool_calls) {
      py::object extras = py::none();
      if (!call.thought_signature.is_null()) {
        py::dict e;
        e["thoughtSignature"] = qo::py::FromJson(call.thought_signature);
        extras = e;
      }
      calls.append(qo::py::NewInstance(providers::ProviderToolCall{
          qo::py::FromUtf8(call.id), qo::py::FromUtf8(call.name), qo::py::FromJson(call.arguments), extras}));
    }
    tool_calls = calls;
  }
  // Texts keep lone surrogates a reply may carry (their three-byte form read back as such).
  return providers::MakeResponse(reply.text.empty() ? py::object(py::none()) : py::object(qo::py::FromUtf8(reply.text)),
                                 tool_calls,
                                 providers::MakeUsage(py::int_(reply.input_tokens), py::int_(reply.output_tokens),
                                                      py::int_(reply.total_tokens)),
                                 py::str(reply.finish_reason), std::move(raw));
}

py::object ReadResponse(const VendorTable& vendor, const qo::Json& body, py::object raw) {
  return Reading([&] { return ResponseOf(vendor.read_reply(body), std::move(raw)); });
}

py::str ReadText(const VendorTable& vendor, const qo::Json& body) {
  return Reading([&] { return qo::py::FromUtf8(vendor.read_text(body)); });
}

std::pair<py::object, qo::Json> Decoded(const Outcome& outcome) {
  if (!outcome.reply) RaiseFailure(*outcome.error);
  py::object value = DecodedValue(*outcome.reply);
  return {value, DecodedJson(*outcome.reply, value)};
}

Task<std::pair<py::object, qo::Json>> ExchangeJson(std::shared_ptr<qo::http::Client> client,
                                                   std::shared_ptr<const qo::http::Request> request, RetryPolicy policy) {
  Task<Outcome> post = PostJson(std::move(client), std::move(request), std::move(policy));
  Outcome outcome = co_await std::move(post);
  co_return Decoded(outcome);
}

py::list OneUserMessage(py::object prompt) {
  py::object message_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kCoreMessage));
  py::list messages;
  messages.append(message_cls(py::arg("role") = "user", py::arg("content") = prompt));
  return messages;
}

void BindModule(py::module_& m, const VendorTable& vendor) {
  m.doc() = vendor.module_doc;
  py::module_::import("quarlo.providers.contracts");
  m.attr("logger") = qo::py::HostLogger(vendor.logger);
  m.attr("_STREAM_END") = qo::py::Imported(qo::py::ImportName::kBuiltinsObject)();
  m.attr("_GENERATION_OPTIONS") = PairsDict(vendor.generation_options);
}

void DefOperations(py::handle cls, const VendorTable& vendor) {
  const VendorTable* v = &vendor;
  qo::py::DefAsync(cls, "chat", py::cpp_function([v](py::args args, py::kwargs kwargs) {
                     auto f = call_options::SplitForwarded(args, kwargs, 6);
                     return v->chat(f.args[0], f.args[1], f.args[2], f.args[3], f.args[4], f.args[5], f.options);
                   }),
                   "self, messages, *, tools=None, tool_choice=None, response_format=None, images=None, **kwargs",
                   "One model turn with tools, tool choice, images and structured output.");
  qo::py::DefAsync(cls, "complete", py::cpp_function([v](py::args args, py::kwargs kwargs) {
                     auto f = call_options::SplitForwarded(args, kwargs, 2);
                     return v->complete(f.args[0], f.args[1], f.options);
                   }),
                   "self, prompt, **kwargs", "One user prompt answered with text.");
  qo::py::DefAsync(cls, "conversation", py::cpp_function([v](py::args args, py::kwargs kwargs) {
                     auto f = call_options::SplitForwarded(args, kwargs, 2);
                     return v->conversation(f.args[0], f.args[1], f.options);
                   }),
                   "self, messages, **kwargs", "A conversation answered with text.");
  qo::py::DefMethod(
      cls, "stream",
      [v](py::object self, py::object prompt, py::kwargs kwargs) {
        return v->stream(self, prompt, py::dict(kwargs)).ToPython("stream");
      },
      py::arg("prompt"), "The answer to `prompt` as an async iterator of text pieces; nothing is sent until iterated.");
  qo::py::DefAsync(cls, "embed", [v](py::object, py::object) { return Refuse(v->embed_error); },
                   "self, text", vendor.embed_doc);
  qo::py::DefMethod(
      cls, "_parse_chat_response",
      [v](py::object, py::object raw) { return ReadResponse(*v, qo::py::ToJson(raw), raw); }, py::arg("raw"),
      "The ProviderResponse of a decoded answer.");
}

}  // namespace qo::mod::providers::vendor
