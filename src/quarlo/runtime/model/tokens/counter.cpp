// quarlo.runtime.model.tokens.counter: the TokenCounter interface.
#include "quarlo/runtime/model/tokens/counter.hpp"

#include "lib/prompt/text.hpp"

namespace qo::mod::runtime::model::tokens {

// Measures text for token counting and declares the abstract interface of the counters. Chars
// refuses anything but a str and returns its length in code points, not bytes; PieceEstimate turns
// that length into an estimate, so it depends on how long the text is and not on what it says.
size_t Chars(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "expected a str to count, got " + qo::py::TypeName(text));
  return static_cast<size_t>(PyUnicode_GetLength(text.ptr()));
}

size_t PieceEstimate(py::handle text) {
  // A non-str raises TypeError in Chars, before any estimate is made.
  return static_cast<size_t>(qo::prompt::EstimateTokens(static_cast<int64_t>(Chars(text))));
}

}  // namespace qo::mod::runtime::model::tokens

namespace qo::modules {

void BindRuntimeModelTokensCounter(py::module_& m) {
  m.doc() = "The token counter interface.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "TokenCounter",
      "Counts tokens for one provider: count_tokens, count_tokens_batch and the provider_name property, all "
      "synchronous and abstract.");
  qo::py::AbstractMethod(cls, "count_tokens", "self, text, model", "The token count of a text or a list of messages.");
  qo::py::AbstractMethod(cls, "count_tokens_batch", "self, texts, model", "The token count of each text.");
  qo::py::AbstractProperty(cls, "provider_name", "The provider whose tokens this counter counts.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
