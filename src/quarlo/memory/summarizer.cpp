// quarlo.memory.summarizer: ExtractiveSummarizer, the lead sentence of each memory content joined
// and cut to a character limit. No model call, no state between calls.
#include <string>

#include "quarlo/memory/state.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::memory::summarizer {

namespace py = pybind11;

// The summary of `contents` cut to `max_chars` code points (Python str semantics throughout).
py::object Summarize(py::handle contents, py::handle max_chars) {
  // A sentence ends at a full stop followed by a space. "Version 1.2 is out" therefore stays
  // whole, and a question mark or a line break ends nothing.
  py::str sep(". ");
  py::list leads;
  for (py::handle c : contents) {
    py::object text = py::reinterpret_borrow<py::object>(c);
    // At most one split, since only the first piece is used. Python's split with a separator
    // returns at least one item, even for an empty text, so index 0 exists. A content without the
    // separator is taken entire.
    py::object head = text.attr("split")(sep, 1)[py::int_(0)];
    py::object sentence = head.attr("strip")();
    // Without this skip a blank content would add a lone full stop to the summary.
    if (py::len(sentence) == 0) continue;
    // Stripping before adding gives one closing stop in either case: "Done" and "Done..." both
    // become "Done.".
    leads.append(sentence.attr("rstrip")(".") + py::str("."));
  }
  py::object joined = py::str(" ").attr("join")(leads);
  py::object limit = py::reinterpret_borrow<py::object>(max_chars);
  // The cut applies to the joined text and ignores word and sentence borders: "Alpha. Beta." with
  // a limit of 8 gives "Alpha. B". A limit past the end returns the full text.
  return joined[py::slice(py::none(), limit, py::none())];
}

// The longest summary, in characters, as given (an int).
struct SummarizerState {
  // Stays a Python int, so a value too large for a C integer is still usable: slicing clamps it to
  // the text's length.
  py::object max_chars;
};

// There is no await inside, so the whole list is summarised in one go without giving way to other
// tasks.
qo::py::Task<py::object> SummarizeAsync(py::object self, py::object contents) {
  co_return Summarize(contents, ::qo::mod::memory::state::Of<SummarizerState>(self).max_chars);
}

void Bind(py::module_& m) {
  m.doc() = "The extractive summarizer of memory consolidation.";
  py::object cls = qo::py::MakeStateClass<SummarizerState, &SummarizerState::max_chars>(
      m, "ExtractiveSummarizer",
      "Summarises memory contents by their lead sentences: the text of each content before its first \". \", "
      "stripped, with its trailing full stops replaced by one; empty leads are skipped; the leads are joined by "
      "one space and the result is cut to `max_chars` characters (nothing appended).");
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function([](py::object self, py::object max_chars) {
                     // Python's bool is a subclass of int and passes PyLong_Check, so True and
                     // False need their own test to be refused.
                     if (!PyLong_Check(max_chars.ptr()) || PyBool_Check(max_chars.ptr())) {
                       qo::py::RaiseBuiltin(PyExc_TypeError, "max_chars must be an int, got " +
                                                                 qo::py::ShownRepr(max_chars));
                     }
                     SummarizerState st;
                     st.max_chars = std::move(max_chars);
                     qo::py::InitState(self, std::move(st));
                   }),
                   "self, max_chars=1000", "`max_chars`: the longest summary, in characters.");
  ::qo::mod::memory::state::Field(cls, "_max_chars", &SummarizerState::max_chars,
                                  "The longest summary, in characters.");
  qo::py::DefAsync(cls, "summarize", &SummarizeAsync, "self, contents",
                   "One text of the lead sentences of `contents` (a list of texts), at most max_chars long.");
  m.attr("__all__") = py::make_tuple("ExtractiveSummarizer");
}

}  // namespace qo::mod::memory::summarizer

namespace qo::modules {
void BindMemorySummarizer(pybind11::module_& m) { qo::mod::memory::summarizer::Bind(m); }
}  // namespace qo::modules
