// quarlo.rag.relevance: do the passages retrieved so far suffice to answer the question? The grade
// record, the grader interface and the LLM grader, which fails open (an unusable reply or a failed
// call grades the passages sufficient).
//
// Concurrency: event loop thread, GIL held; suspends only on the provider's `complete`.
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "quarlo/rag/retrieval_flow.hpp"

namespace qo::mod::rag::relevance {

namespace py = pybind11;

namespace {

constexpr const char* kLogger = "quarlo.rag.relevance";
// Filled in by str.format, so a literal brace added to this text must be doubled. Braces inside
// the query or the passages are harmless, since inserted values are not scanned again.
constexpr const char* kGradePrompt =
    "You judge whether retrieved passages are sufficient to answer a question. Given the QUESTION and PASSAGES, reply "
    "with a single number between 0.0 and 1.0 (1.0 = fully sufficient, 0.0 = irrelevant), then '|', then ONE short "
    "sentence naming what is still missing. If nothing is missing, say so. Example: 0.4 | no passage states the "
    "warranty period.\n\nQUESTION: {query}\n\nPASSAGES:\n{passages}";
// Counted in characters, not bytes, because a Python slice applies it.
constexpr long kMaxReason = 200;
// _NUM_RE: the first number in a judge's reply, compiled on first use and kept.
py::handle NumberPattern() {
  // Matches "0.4", ".5" and "1". A sign is not part of the match, so "-0.5" reads as 0.5.
  py::handle pattern = qo::py::Once([&] {
    return py::object(qo::py::Imported(qo::py::ImportName::kReCompile)("\\d*\\.?\\d+"));
  });
  return pattern;
}

struct GradeResult {
  py::object score, sufficient, reason;
};

// `threshold` stays the Python object that was passed in; the constructor has already checked it,
// so grading compares against it directly.
struct Grader {
  py::object provider, threshold;
};

// For the fixed outcomes, where the score and the reason are known without a usable reply.
py::object Grade(double score, bool sufficient, const char* reason) {
  return qo::py::Imported(qo::py::ImportName::kRagGradeResult)(score, sufficient, reason);
}

qo::py::Task<py::object> GradeCandidates(py::object self, py::object query, py::object candidates) {
  if (candidates.is_none() || !qo::py::Truthy(candidates)) co_return Grade(0.0, false, "no_candidates");
  py::list entries;
  long position = 0;
  for (py::handle c : candidates) {
    ++position;
    // Numbering starts at 1, and blank lines separate the entries: "[1] first\n\n[2] second".
    entries.append(py::str("[{}] {}").attr("format")(position, retrieval_flow::TextForm(retrieval_flow::ContentOf(c))));
  }
  py::object passages = py::str("\n\n").attr("join")(entries);
  py::object prompt = py::str(kGradePrompt).attr("format")(py::arg("query") = query, py::arg("passages") = passages);
  const Grader& g = qo::py::Self<Grader>(self);
  // Copied before the await, so the suspended call does not depend on the grader object.
  py::object provider = g.provider, threshold = g.threshold;
  py::object reply =
      co_await retrieval_flow::CompleteOrNone(provider, prompt, kLogger, "relevance grader failed", /*judge=*/true);
  // None means the call failed and a warning has been logged. A reply that is not text arrives as
  // "" instead, holds no number, and ends in the same grade below without a warning.
  if (reply.is_none()) co_return Grade(1.0, true, "grader_unavailable");
  py::object match = NumberPattern().attr("search")(reply);
  if (match.is_none()) co_return Grade(1.0, true, "grader_unavailable");
  py::object number = py::float_(match.attr("group")());
  py::object one = py::float_(1.0), zero = py::float_(0.0);
  // Clamps from above and then from below: a reply of 85 becomes 1.0, and 0.4 stays 0.4.
  py::object score = number < one ? number : one;
  score = score > zero ? score : zero;
  // own number: where the pattern's match ends
  py::object rest = reply[py::slice(py::cast<Py_ssize_t>(match.attr("end")()), PY_SSIZE_T_MAX, 1)];
  // lstrip takes a set of characters, so any run of bars, colons and dashes goes, and the outer
  // strip removes the blanks behind it. " | no passage states the period." becomes "no passage
  // states the period."
  py::object note = retrieval_flow::Strip(retrieval_flow::Strip(rest).attr("lstrip")("|:-\u2014\u2013"));
  // A note that is not empty has been stripped, so its first line exists and holds text; later
  // lines are dropped.
  if (qo::py::Truthy(note)) {
    py::list lines = note.attr("splitlines")();
    note = retrieval_flow::Strip(lines[0])[py::slice(0, kMaxReason, 1)];
  }
  // Compares the clamped score, and equality suffices: 0.5 against a threshold of 0.5 is
  // sufficient.
  bool sufficient = score >= threshold;
  py::object reason = qo::py::Truthy(note) ? note : py::object(py::str("graded"));
  co_return qo::py::Imported(qo::py::ImportName::kRagGradeResult)(score, py::bool_(sufficient), reason);
}

void Bind(py::module_& m) {
  m.doc() = "RAG relevance grading: GradeResult, RelevanceGrader and LLMRelevanceGrader.";
  // This call already compiles the pattern while the module loads; Python sees the same object
  // that the grader searches with.
  m.attr("_NUM_RE") = NumberPattern();
  m.attr("_GRADE_PROMPT") = py::str(kGradePrompt);
  m.attr("_MAX_REASON") = py::int_(kMaxReason);
  // This value and the next repeat the literals that CompleteOrNone passes for a judging call.
  // Setting the attributes from Python does not change that call.
  m.attr("_JUDGE_TEMPERATURE") = py::float_(0.0);
  m.attr("_JUDGE_MAX_TOKENS") = py::int_(1024);
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  qo::py::Record<GradeResult> grade(m, "GradeResult",
                                    "A relevance grade: score 0.0..1.0, whether the passages suffice, and what is "
                                    "missing (or a reason code).");
  grade.field("score", &GradeResult::score).field("sufficient", &GradeResult::sufficient).field("reason", &GradeResult::reason);

  py::object interface = qo::py::MakeAbstractClass(m, "RelevanceGrader",
                                                   "Grades whether retrieved candidates suffice to answer a question.");
  qo::py::AbstractAsyncMethod(interface, "grade", "self, query: str, candidates: list[Any]",
                              "The GradeResult of the candidates for the query.");
  qo::py::FinishAbstractClass(interface);

  py::class_<Grader> cls(m, "LLMRelevanceGrader",
                         "Asks an LLM provider for a sufficiency score and a note on what is missing; fails open.",
                         qo::py::GcMembers<Grader, &Grader::provider, &Grader::threshold>());
  // ReadScore runs only for its check, so a bad threshold fails at construction and not at the
  // first grade.
  cls.def(py::init([](py::object provider, py::object threshold) {
    (void)qo::py::ReadScore(threshold, "threshold", false);
    return Grader{provider, threshold};
  }));
  qo::py::PythonInit(cls, "provider, *, threshold=0.5",
                     "`provider` is any object with an asynchronous `complete`; a score at or above `threshold` is "
                     "sufficient.");
  cls.def_property_readonly("_provider", [](Grader& g) { return g.provider; });
  cls.def_property_readonly("_threshold", [](Grader& g) { return g.threshold; });
  qo::py::DefAsync(cls, "grade", qo::py::MakeFast("grade", &GradeCandidates), "self, query: str, candidates: list[Any]",
                   "(0.0, False, 'no_candidates') for no candidates without a call; otherwise the first number of the\n"
                   "reply clamped to 0..1 and the note after it; (1.0, True, 'grader_unavailable') when the call fails\n"
                   "(logged) or the reply holds no number.");
  // Makes isinstance and issubclass accept the C++ class as a RelevanceGrader without inheritance.
  // Registration does not check for abstract methods, so `grade` has to be kept in step with the
  // interface by hand.
  interface.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("GradeResult", "RelevanceGrader", "LLMRelevanceGrader"));
}

}  // namespace

}  // namespace qo::mod::rag::relevance

namespace qo::modules {
void BindRagRelevance(pybind11::module_& m) { qo::mod::rag::relevance::Bind(m); }
}  // namespace qo::modules
