// quarlo.runtime.evaluation.evaluators.llm_judge: reads the score of a judge model's free-text reply.
#include "quarlo/runtime/evaluation/evaluators/llm_judge.hpp"

#include <string>

#include "lib/evaluation/judge_score.hpp"

namespace qo::mod::runtime::evaluation::evaluators::llm_judge {

namespace {

// Both readers below call this before anything else, because the PyUnicode macros they use do not
// check for a str themselves. A subclass of str passes; None or bytes raises TypeError naming the
// type it got.
void RequireText(py::handle reply) {
  if (!PyUnicode_Check(reply.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "response must be str, not " + qo::py::TypeName(reply));
  }
}

}  // namespace

// Copies the text into a string of its own, so the result stays usable after the GIL is released
// or the Python object is gone. The copying itself still needs the GIL.
std::u32string CodePoints(py::handle reply) {
  RequireText(reply);
  PyObject* text = reply.ptr();
  Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  // A str stores 1, 2 or 4 bytes per code point; PyUnicode_READ needs the kind to step through the
  // data and widen each one.
  int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  std::u32string out(static_cast<std::size_t>(n), U'\0');
  for (Py_ssize_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = PyUnicode_READ(kind, data, i);
  return out;
}

std::optional<double> ParseReply(py::handle reply) {
  RequireText(reply);
  PyObject* text = reply.ptr();
  Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const void* data = PyUnicode_DATA(text);
  switch (PyUnicode_KIND(text)) {
    // Four-byte storage already has the layout the parser wants, so it is viewed in place without
    // a copy. The view is good only while the caller keeps `reply` alive, which it does for this
    // call.
    case PyUnicode_4BYTE_KIND:
      return qo::evaluation::ParseJudgeScore(
          std::u32string_view(reinterpret_cast<const char32_t*>(data), static_cast<std::size_t>(n)));
    default: {
      // Narrower text has to be widened first. The buffer keeps its capacity between calls on a
      // thread, which saves an allocation for most replies. The resize sets the exact length:
      // after a reply of 500 characters, one of 20 leaves a size of 20, so no old tail is parsed.
      thread_local std::u32string buffer;
      buffer.resize(static_cast<std::size_t>(n));
      int kind = PyUnicode_KIND(text);
      for (Py_ssize_t i = 0; i < n; ++i) buffer[static_cast<std::size_t>(i)] = PyUnicode_READ(kind, data, i);
      return qo::evaluation::ParseJudgeScore(buffer);
    }
  }
}

}  // namespace qo::mod::runtime::evaluation::evaluators::llm_judge

namespace qo::modules {

void BindRuntimeEvaluationEvaluatorsLlmJudge(py::module_& m) {
  namespace llm_judge = qo::mod::runtime::evaluation::evaluators::llm_judge;
  m.doc() = "Reads a score between 0.0 and 1.0 from the free-text reply of a judge model.";
  constexpr const char* kNumber = R"(-?(?:\d+(?:\.\d+)?|\.\d+))";
  constexpr const char* kDenominator = R"(\d+(?:\.\d+)?|\.\d+)";
  // Gives three capture groups: number, denominator and percent sign. "4/5" fills the first two
  // with 4 and 5; "85%" fills the first and third. The denominator's alternation has no group of
  // its own and relies on the parentheses added here. ParseReply hands the parser only the text,
  // so editing these strings does not alter what it is given.
  std::string value = std::string("(") + kNumber + R"()(?:\s*/\s*()" + kDenominator + "))?(%)?";
  m.attr("_NUMBER") = py::str(kNumber);
  m.attr("_DENOMINATOR") = py::str(kDenominator);
  m.attr("_VALUE") = py::str(value);
  qo::py::DefFunction(
      m, "parse_judge_score_or_none",
      [](py::handle response) -> py::object {
        std::optional<double> score = llm_judge::ParseReply(response);
        // Tests whether a score is present, not its value: a judged 0.0 comes back as 0.0 and not
        // as None.
        return score ? py::object(py::float_(*score)) : py::object(py::none());
      },
      "response: str",
      "The score read from a judge reply, in [0.0, 1.0], or None when the reply holds no usable value.\n\n"
      "The first \"score\", \"rating\", \"relevance\" or \"faithfulness\" keyword (any letter case) followed by\n"
      "\":\" or \"=\" and a value wins; otherwise the first value anywhere. A value is a number (optional minus,\n"
      "point as decimal mark, no exponent), optionally a fraction (\"4/5\"; a zero denominator is unusable) or\n"
      "a percentage (\"85%\"). The value is clamped into [0.0, 1.0]; a scale is never rescaled.");
  // Callers of this form cannot tell an unreadable reply from a real score of 0.0; the form above
  // keeps them apart.
  qo::py::DefFunction(
      m, "parse_judge_score",
      [](py::handle response) -> py::object { return py::float_(llm_judge::ParseReply(response).value_or(0.0)); },
      "response: str", "parse_judge_score_or_none(response), with 0.0 in place of None.");
}

}  // namespace qo::modules
