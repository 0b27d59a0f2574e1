// quarlo.runtime.model.contracts.usage: TokenUsage and TokenDetails.
#include "bridge/bridge.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::contracts::usage {
namespace py = pybind11;
namespace {

// Defines the token counts of a call and their optional breakdown, and registers both with Python.
// A TokenUsage has one slot for prompt details and one for completion details; both are untyped
// Python handles, so the struct does not force a TokenDetails into them.
struct TokenDetails {
  py::object cached_tokens, audio_tokens, reasoning_tokens;
};
struct TokenUsage {
  py::object prompt_tokens, completion_tokens, total_tokens, prompt_tokens_details, completion_tokens_details;
};

}  // namespace
}  // namespace qo::mod::runtime::model::contracts::usage

namespace qo::modules {

void BindRuntimeModelContractsUsage(py::module_& m) {
  using namespace ::qo::mod::runtime::model::contracts::usage;
  m.doc() = "Token counts of one model call.";
  qo::py::Record<TokenDetails>(m, "TokenDetails", "A breakdown of token counts.")
      .field("cached_tokens", &TokenDetails::cached_tokens, py::int_(0))
      .field("audio_tokens", &TokenDetails::audio_tokens, py::int_(0))
      .field("reasoning_tokens", &TokenDetails::reasoning_tokens, py::int_(0));
  // With prompt_tokens 10 and completion_tokens 5 and no total given, total_tokens stays 0. The
  // detail slots start as None, so a call without a breakdown differs from one whose breakdown is
  // all zeros.
  qo::py::Record<TokenUsage>(m, "TokenUsage", "Token counts of one call; total_tokens is stored as given, never computed.")
      .field("prompt_tokens", &TokenUsage::prompt_tokens, py::int_(0))
      .field("completion_tokens", &TokenUsage::completion_tokens, py::int_(0))
      .field("total_tokens", &TokenUsage::total_tokens, py::int_(0))
      .field("prompt_tokens_details", &TokenUsage::prompt_tokens_details, qo::py::kNone)
      .field("completion_tokens_details", &TokenUsage::completion_tokens_details, qo::py::kNone);
}

}  // namespace qo::modules
