// quarlo.providers.contracts: provider result records.
#include "quarlo/providers/contracts.hpp"

namespace qo::mod::providers {

// The braces fill the struct by position, so the order here must follow the declaration of
// ProviderToolCall. Extras start as None; an adapter that has some must set them on the record
// afterwards.
py::object MakeToolCall(py::object id, py::object name, py::object arguments) {
  return qo::py::NewInstance(ProviderToolCall{std::move(id), std::move(name), std::move(arguments), py::none()});
}

// All three counts have the same type, so the compiler would not notice two of them swapped:
// input, output, total is the order to keep.
py::object MakeUsage(py::object input_tokens, py::object output_tokens, py::object total_tokens) {
  return qo::py::NewInstance(ProviderUsage{std::move(input_tokens), std::move(output_tokens), std::move(total_tokens)});
}

// Takes each field explicitly, so the defaults given to Record below play no part in responses
// built from C++.
py::object MakeResponse(py::object text, py::object tool_calls, py::object usage, py::object finish_reason,
                        py::object raw) {
  return qo::py::NewInstance(ProviderResponse{std::move(text), std::move(tool_calls), std::move(usage),
                                              std::move(finish_reason), std::move(raw)});
}

}  // namespace qo::mod::providers

namespace qo::modules {

void BindProvidersContracts(py::module_& m) {
  using namespace ::qo::mod::providers;
  m.doc() = "Neutral result records of a chat call: ProviderResponse, ProviderToolCall and ProviderUsage.";
  // A field listed without a default has to be supplied when Python code builds the record; here
  // only extras may be left out.
  qo::py::Record<ProviderToolCall>(m, "ProviderToolCall",
                                   "A tool call the model asked for: id, name, decoded arguments and adapter extras.")
      .field("id", &ProviderToolCall::id)
      .field("name", &ProviderToolCall::name)
      .field("arguments", &ProviderToolCall::arguments)
      .field("extras", &ProviderToolCall::extras, qo::py::kNone);
  qo::py::Record<ProviderUsage>(m, "ProviderUsage", "Token counts of one call, as the vendor reported them.")
      .field("input_tokens", &ProviderUsage::input_tokens, py::int_(0))
      .field("output_tokens", &ProviderUsage::output_tokens, py::int_(0))
      .field("total_tokens", &ProviderUsage::total_tokens, py::int_(0));
  // The defaults describe a plain finished answer: finish reason "stop" and no raw body.
  qo::py::Record<ProviderResponse>(m, "ProviderResponse",
                                   "The result of one chat call: text, tool calls, usage, finish reason and the raw body.")
      .field("text", &ProviderResponse::text)
      .field("tool_calls", &ProviderResponse::tool_calls)
      .field("usage", &ProviderResponse::usage)
      .field("finish_reason", &ProviderResponse::finish_reason, py::str("stop"))
      .field("raw", &ProviderResponse::raw, qo::py::kNone);
}

}  // namespace qo::modules
