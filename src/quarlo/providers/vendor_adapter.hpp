// The core the vendor adapters (Anthropic, Gemini) share (not a Python module of its own): each
// adapter describes itself with a VendorTable (its logger, its option and reason tables, its wire
// readers and its operations), and this core binds the module-level names and the provider
// operations from it, maps generation options, reads answers into ProviderResponse records, and
// runs the one JSON exchange both speak (vendor_http.hpp).
//
// Concurrency: event-loop thread with the GIL.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "bridge/bridge.hpp"
#include "lib/llm/vendor_wire.hpp"
#include "quarlo/providers/vendor_http.hpp"

namespace qo::modules::vendor {
namespace py = pybind11;

// A table of name pairs: (what callers say, what the vendor's wire says).
struct NamePairs {
  const char* const (*rows)[2];
  size_t size;
};

template <size_t N>
constexpr NamePairs Pairs(const char* const (&rows)[N][2]) {
  return {rows, N};
}

struct VendorTable {
  const char* logger;           // the module's logger name
  const char* module_doc;
  NamePairs generation_options;  // option name -> request member
  const char* embed_error;       // why embed() is refused
  const char* embed_doc;
  // The readers of a decoded answer (they throw qo::llm::WireError).
  qo::llm::WireReply (*read_reply)(const qo::Json& body);
  std::string (*read_text)(const qo::Json& body);
  // The operations.
  qo::py::Task<> (*chat)(py::object self, py::object messages, py::object tools, py::object tool_choice,
                         py::object response_format, py::object images, py::dict options);
  qo::py::Task<> (*complete)(py::object self, py::object prompt, py::dict options);
  qo::py::Task<> (*conversation)(py::object self, py::object messages, py::dict options);
  qo::py::AsyncGenerator<> (*stream)(py::object self, py::object prompt, py::dict options);
};

// A dict of the pairs.
py::dict PairsDict(NamePairs pairs);

// The request members of the generation options among `options` (a mapping or None), renamed by
// the table; a later name of one member wins.
py::dict MapOptions(py::handle options, NamePairs pairs);

// The ProviderResponse of a read answer; `raw` is the decoded answer as given.
py::object ResponseOf(const qo::llm::WireReply& reply, py::object raw);

// The ProviderResponse / the text of a decoded answer, wire errors raised as TypeError or ValueError.
py::object ReadResponse(const VendorTable& vendor, const qo::Json& body, py::object raw);
py::str ReadText(const VendorTable& vendor, const qo::Json& body);

// The decoded answer of an exchange's outcome, as a Python value and as JSON; a failure raised.
std::pair<py::object, qo::Json> Decoded(const Outcome& outcome);

// One JSON exchange with the status retries of `policy`.
qo::py::Task<std::pair<py::object, qo::Json>> ExchangeJson(std::shared_ptr<qo::http::Client> client,
                                                             std::shared_ptr<const qo::http::Request> request,
                                                             RetryPolicy policy);

// A one-element list holding the user Message `prompt`.
py::list OneUserMessage(py::object prompt);

// The module-level names: logger, _STREAM_END, _GENERATION_OPTIONS.
void BindModule(py::module_& m, const VendorTable& vendor);

// The provider operations of the interface: chat, complete, conversation, stream, embed (refused),
// and _parse_chat_response.
void DefOperations(py::handle cls, const VendorTable& vendor);

}  // namespace qo::modules::vendor
