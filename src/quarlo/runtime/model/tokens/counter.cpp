// quarlo.runtime.model.tokens.counter: the TokenCounter interface.
#include "quarlo/runtime/model/tokens/counter.hpp"

#include "quarlo/providers/support.hpp"

namespace qo::modules {
namespace tokens {

size_t Chars(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) throw py::type_error("expected a str to count, got " + qo::py::TypeName(text));
  return static_cast<size_t>(PyUnicode_GetLength(text.ptr()));
}

size_t PieceEstimate(py::handle text) { return std::max<size_t>(1, Chars(text) / 4); }

}  // namespace tokens

void BindRuntimeModelTokensCounter(py::module_& m) {
  m.doc() = "The token counter interface.";
  support::MakeClass(m, "TokenCounter", py::make_tuple(py::module_::import("builtins").attr("object")),
                     "Counts tokens for one provider: count_tokens, count_tokens_batch and the provider_name property, "
                     "all synchronous and abstract.",
                     {"count_tokens", "count_tokens_batch", "provider_name"});
}

}  // namespace qo::modules
