// quarlo.runtime.model.tokens.default: DefaultTokenCounter, a character estimate (a quarter of the
// code points, at least 1 per counted piece) that needs no tokenizer.
#include "quarlo/runtime/model/tokens/counter.hpp"
#include "bridge/names.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::runtime::model::tokens::default_ {
namespace py = pybind11;
namespace tokens = ::qo::mod::runtime::model::tokens;
namespace {

// Estimates the tokens of a text or a conversation from its length alone. count_tokens sends a str
// straight to PieceEstimate and treats any other value as messages, which are summed here;
// count_tokens_batch estimates its texts one by one. No state is kept between calls, and the model
// argument is accepted but not read.
size_t CountMessages(py::handle messages) {
  size_t total = 0;
  for (py::handle message : messages) {
    py::object content = message.attr("content");
    // PieceEstimate gives at least 1, so an empty content has to be skipped here to count as 0.
    if (content.is_none() || !qo::py::Truthy(content)) continue;
    if (PyUnicode_Check(content.ptr())) {
      total += ::qo::mod::runtime::model::tokens::PieceEstimate(content);
    } else if (PyList_Check(content.ptr())) {
      for (py::handle part : content) {
        py::object text = qo::py::AttrOr(part, "text", py::none());
        // Parts without a str text add nothing. Texts of 3 and 10 code points add 1 and 2.
        if (PyUnicode_Check(text.ptr()) && PyUnicode_GetLength(text.ptr()) > 0) total += ::qo::mod::runtime::model::tokens::PieceEstimate(text);
      }
    }
  }
  return total;
}

}  // namespace
}  // namespace qo::mod::runtime::model::tokens::default_

namespace qo::modules {

void BindRuntimeModelTokensDefault(py::module_& m) {
  using namespace ::qo::mod::runtime::model::tokens::default_;
  m.doc() = "The built-in token counter.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTokenCounter));
  py::object cls = qo::py::MakeClass(m, "DefaultTokenCounter", "Estimates tokens as a quarter of the characters, at least 1 per counted piece.", py::make_tuple(base));
  qo::py::DefMethod(
      cls, "count_tokens",
      [](py::object, py::object text, py::object) -> size_t {
        if (PyUnicode_Check(text.ptr())) return ::qo::mod::runtime::model::tokens::PieceEstimate(text);
        // A value that is not a str must be iterable, and its items need a `content` attribute.
        return CountMessages(text);
      },
      py::arg("text"), py::arg("model"), "Tokens of a text, or of the contents of a list of messages.");
  qo::py::DefMethod(
      cls, "count_tokens_batch",
      [](py::object, py::object texts, py::object) {
        py::list out;
        // An empty text counts 1 here, unlike an empty message content in CountMessages.
        for (py::handle text : texts) out.append(::qo::mod::runtime::model::tokens::PieceEstimate(text));
        return out;
      },
      py::arg("texts"), py::arg("model"), "Tokens of each text, in input order.");
  qo::py::DefPlainProperty(cls, "provider_name", [](py::handle) { return py::str("default"); }, "Always \"default\".");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
