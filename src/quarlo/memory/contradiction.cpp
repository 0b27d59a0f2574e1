// quarlo.memory.contradiction: whether two memory texts (optionally with embeddings) contradict each
// other, as a graded ContradictionSignal or None, under a negation vocabulary the host application
// teaches (none ships) and an optional inference scorer.
#include "quarlo/memory/contradiction.hpp"

#include <cmath>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::memory::contradiction {

// Grades how far two texts oppose each other, from taught negation words, shared words and
// embeddings. Signal is the centre: it takes two Sides, tests each for negation, then tries the
// installed scorer, the embedding comparison and the lexical comparison in that order, and the
// first to give a result wins. The vocabulary, the scorer and the warning flag live in the Python
// module's dict, where Bind puts their first values; Get reads them afresh on each call, so a
// change through a setter applies from the next comparison. Bind must therefore have run before
// anything calls Get.
struct SignalRec {
  py::object confidence, reason, method, shared_words, opposition;
};

namespace {

// Inclusive: a cosine of exactly 0.75 counts as similar. Bind publishes copies of both constants,
// so assigning to the module attributes does not change what Signal uses.
constexpr double kSemSimThreshold = 0.75;
// Compared with a strict greater-than in Signal, so two shared words are not enough and three are.
constexpr Py_ssize_t kLexicalMinShared = 2;

// This module, whose dict holds the live values; imported on first use, as Signal is called from the
// memory stores.
PyObject* Module() {
  PyObject* module = qo::py::Once([&] { return qo::py::ImportModule("quarlo.memory.contradiction"); }).ptr();
  return module;
}

// Returns an owned reference, so a value stays alive for its user even if a setter replaces it
// meanwhile, for example from within a scorer. A name deleted from the module dict raises
// RuntimeError.
py::object Get(const char* name) {
  PyObject* dict = PyModule_GetDict(Module());
  PyObject* v = PyDict_GetItemString(dict, name);
  if (v == nullptr) qo::py::RaiseBuiltin(PyExc_RuntimeError, std::string("quarlo.memory.contradiction lost ") + name);
  return py::reinterpret_borrow<py::object>(v);
}

// Replaces any existing value. The module takes its own reference, so the caller's handle keeps
// its own.
void Set(const char* name, py::handle value) {
  if (PyModule_AddObjectRef(Module(), name, value.ptr()) < 0) throw py::error_already_set();
}

constexpr char kLogger[] = "quarlo.memory.contradiction";

// Needs `tokens` to be a set, for isdisjoint. Matching is by whole token: {"do", "not", "go"}
// against {"not"} is negated, while the token "not," with its comma is a different word.
bool HasNegation(const py::object& tokens, const py::object& negations) {
  // not tokens.isdisjoint(negations)
  py::object disjoint = tokens.attr("isdisjoint")(negations);
  return disjoint.ptr() == Py_False;
}

// The components of a vector as doubles.
std::vector<double> Components(py::handle v) {
  py::tuple fast = qo::py::FastCopy(v.ptr(), "an embedding must be a sequence of numbers");
  Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
  PyObject** items = PySequence_Fast_ITEMS(fast.ptr());
  std::vector<double> out(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // own number: a component of a vector the record holds
    double d = PyFloat_AsDouble(items[i]);
    // -1.0 is both a legal component and the error return, so only a pending Python error tells
    // them apart.
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    out[static_cast<size_t>(i)] = d;
  }
  return out;
}

// Dot product over the product of the norms: (3, 4) and (4, 3) give 24 / (5 * 5) = 0.96. Both
// vectors are converted first, so a non-numeric component raises even when the lengths differ.
double Cosine(py::handle a, py::handle b) {
  std::vector<double> x = Components(a);
  std::vector<double> y = Components(b);
  // 0.0 lies below the similarity threshold, so vectors that cannot be compared send Signal on to
  // its lexical arm instead of failing.
  if (x.size() != y.size() || x.empty()) return 0.0;
  double dot = 0.0, na = 0.0, nb = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    dot += x[i] * y[i];
    na += x[i] * x[i];
    nb += y[i] * y[i];
  }
  // A zero norm would make the division 0/0.
  if (na == 0.0 || nb == 0.0) return 0.0;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

// Ignores case and outer white space only; inner spacing still counts, unlike in the token sets.
py::object Stripped(const py::object& s) { return s.attr("strip")().attr("lower")(); }

py::object MakeSignal(double confidence, const char* reason, const char* method, py::handle shared, bool opposition) {
  return qo::py::Imported(qo::py::ImportName::kContradictionSignal)(py::float_(confidence), py::str(reason),
                                                                    py::str(method), shared, py::bool_(opposition));
}

}  // namespace

// The set is built once per Side and then reused; the returned reference is valid as long as the
// Side. "Not now, not ever" gives {"not", "now,", "ever"}: punctuation stays attached and repeats
// collapse. Content that is not a str raises TypeError here, on first need, not when the Side is
// made.
const py::object& Side::Tokens() {
  if (!tokens_) {
    if (!PyUnicode_Check(content_.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "memory content must be str, got " + qo::py::TypeName(content_));
    }
    tokens_ = qo::py::Steal(PySet_New(content_.attr("lower")().attr("split")().ptr()));
    if (!tokens_) throw py::error_already_set();
  }
  return tokens_;
}

// Returns the first verdict reached, or None. The Sides are changed only by having their tokens
// cached, so one Side can be compared with many others.
py::object Signal(Side& a, Side& b) {
  py::object negations = Get("_NEGATIONS");
  bool taught = py::len(negations) > 0;
  // Without a vocabulary no side is negated, and the token sets are needed only by the embedding arm.
  bool neg_a = taught && HasNegation(a.Tokens(), negations);
  bool neg_b = taught && HasNegation(b.Tokens(), negations);
  // Opposition needs exactly one negated side; two negated texts agree in that respect, as do two
  // plain ones.
  bool neg_xor = neg_a != neg_b;
  // Run only where a result needs it. Sorting gives the shared words a stable order, which set
  // iteration does not promise.
  auto shared = [&]() {
    py::object common = a.Tokens().attr("intersection")(b.Tokens());
    py::list sorted = qo::py::Steal<py::list>(PySequence_List(common.ptr()));
    if (PyList_Sort(sorted.ptr()) < 0) throw py::error_already_set();
    return py::tuple(sorted);
  };
  if (!a.embedding().is_none() && !b.embedding().is_none()) {
    py::object scorer = Get("_NLI_SCORER");
    if (!scorer.is_none()) {
      py::object verdict = scorer(a.content(), b.content(), a.embedding(), b.embedding());
      // The scorer's answer is returned as it stands; None means no opinion and lets the cosine
      // decide.
      if (!verdict.is_none()) return verdict;
    }
    double cos = Cosine(a.embedding(), b.embedding());
    if (cos >= kSemSimThreshold) {
      if (neg_xor) {
        // Confidence follows the cosine up to a cap: 0.82 stays 0.82, 0.99 becomes 0.95.
        return MakeSignal(std::min(0.95, std::max(0.7, cos)), "embedding similarity + negation", "embedding",
                          shared(), true);
      }
      py::object ta = a.Tokens(), tb = b.Tokens();
      // Each side must have a word the other lacks. "ship on friday" and "ship on monday" qualify;
      // "ship" and "ship friday" do not, as one merely extends the other.
      bool distinctive = py::len(ta.attr("difference")(tb)) > 0 && py::len(tb.attr("difference")(ta)) > 0;
      bool same_text = Stripped(a.content()).equal(Stripped(b.content()));
      if (distinctive && !same_text) {
        // Half the cosine, to three places: 0.9 gives 0.45. The range is 0.375 to 0.5, below the
        // 0.7 of the weakest opposition. The min also holds the cap when floating-point error
        // lifts a cosine slightly above 1.
        py::object rounded = qo::py::Imported(qo::py::ImportName::kBuiltinsRound)(std::min(0.5, cos * 0.5), 3);
        // own number: round()'s result
        return MakeSignal(rounded.cast<double>(),
                          "similar topic \xE2\x80\x94 possible restatement, not a verified contradiction",
                          "embedding_topical", shared(), false);
      }
    }
  }
  // Reached without embeddings, or when they gave no verdict, so dissimilar vectors do not rule
  // out an opposition found in the words.
  if (neg_xor) {
    py::tuple common = shared();
    // "we should not deploy friday" and "we should deploy friday" share four words and pass. A
    // negation word is never among the shared ones, since one side holds none.
    if (py::len(common) > static_cast<size_t>(kLexicalMinShared)) {
      return MakeSignal(0.7, "negation detected", "lexical", common, true);
    }
  }
  return py::none();
}

namespace {

py::object ContradictionSignal(py::object content_a, py::object content_b, py::object embedding_a,
                               py::object embedding_b) {
  Side a(std::move(content_a), std::move(embedding_a));
  Side b(std::move(content_b), std::move(embedding_b));
  return Signal(a, b);
}

// Every word is checked before the vocabulary is stored, so a bad entry raises and leaves the
// previous vocabulary in force.
void SetNegationVocabulary(py::object words) {
  // A str is itself iterable, so without this test "no" would be accepted as the two words "n" and
  // "o".
  if (PyUnicode_Check(words.ptr())) {
    py::object letters = qo::py::Imported(qo::py::ImportName::kBuiltinsSorted)(py::set(words.attr("lower")()));
    std::string quoted = qo::py::Repr(words);
    qo::py::RaiseBuiltin(PyExc_ValueError,
                         "negation vocabulary must be a sequence of WORDS, not a single string: " + quoted +
                             " would be read letter by letter as " + qo::py::Repr(letters) + ". Write [" + quoted +
                             "] instead.");
  }
  py::set lowered;
  if (!words.is_none()) {
    for (py::handle w : words) {
      if (!PyUnicode_Check(w.ptr())) {
        qo::py::RaiseBuiltin(PyExc_TypeError, "negation words must be str, got " + qo::py::Repr(w));
      }
      // Lower-cased to match Side's tokens. Entries are not split: "no longer" stays one entry,
      // which no white-space separated token can equal.
      qo::py::SetAdd(lowered, w.attr("lower")());
    }
  }
  // Frozen because negation_vocabulary hands out this very object; a caller cannot alter it in
  // place.
  py::object frozen = qo::py::Steal(PyFrozenSet_New(lowered.ptr()));
  if (!frozen) throw py::error_already_set();
  Set("_NEGATIONS", frozen);
  // Only a non-empty vocabulary re-arms the warning; clearing one that was already empty does not
  // cause a second report.
  if (py::len(lowered) > 0) Set("_INERT_REPORTED", py::bool_(false));
}

void ReportIfInert() {
  if (py::len(Get("_NEGATIONS")) > 0 || Get("_INERT_REPORTED").ptr() == Py_True) return;
  // Set before logging, so a log call that raises still counts as the one report.
  Set("_INERT_REPORTED", py::bool_(true));
  qo::py::LogWarning(kLogger,
      "contradiction detection is enabled but no negation vocabulary has been taught, so the lexical arm cannot "
      "fire and only same-topic (advisory, non-destructive) signals are possible. The engine ships no word list "
      "for any language \xE2\x80\x94 teach one for yours with sdk.memory.teach(Language(negations=[...])). Reported "
      "once per process.");
}

void Bind(py::module_& m) {
  m.doc() =
      "Contradiction signals between two memory texts: an opposition when exactly one side holds a taught negation "
      "word (with similar embeddings, or three shared words), an advisory same-topic signal for similar embeddings.";
  qo::py::Record<SignalRec> rec(m, "ContradictionSignal",
                                "The graded verdict on two memory texts: confidence, reason, method "
                                "(\"embedding\", \"embedding_topical\", \"lexical\"), shared words and "
                                "whether it asserts an opposition.");
  rec.field("confidence", &SignalRec::confidence)
      .field("reason", &SignalRec::reason)
      .field("method", &SignalRec::method)
      .field("shared_words", &SignalRec::shared_words)
      .field("opposition", &SignalRec::opposition)
      .frozen();
  qo::py::SetRecordSignature(m.attr("ContradictionSignal"), 5);

  m.attr("SEM_SIM_THRESHOLD") = kSemSimThreshold;
  m.attr("_LEXICAL_MIN_SHARED") = kLexicalMinShared;
  // Stays an empty tuple: teaching words replaces `_NEGATIONS`, not this name.
  m.attr("NEGATIONS") = py::tuple();
  // These three private names are the live state that Get expects to find; an empty frozenset
  // means nothing has been taught.
  m.attr("_NEGATIONS") = qo::py::Steal(PyFrozenSet_New(nullptr));
  m.attr("_NLI_SCORER") = py::none();
  m.attr("_INERT_REPORTED") = py::bool_(false);
  m.attr("NLIScorer") = qo::py::Imported(qo::py::ImportName::kTypingCallable);

  qo::py::DefEagerFunction(m, "set_nli_scorer", py::cpp_function([](py::object scorer) { Set("_NLI_SCORER", scorer); }),
                       "scorer",
                       "Installs the inference hook (content_a, content_b, embedding_a, embedding_b) -> "
                       "ContradictionSignal | None, consulted first when both embeddings are given; None removes it.");
  qo::py::DefEagerFunction(m, "nli_scorer", py::cpp_function([]() { return Get("_NLI_SCORER"); }), "",
                       "The installed inference hook, or None.");
  qo::py::DefEagerFunction(m, "set_negation_vocabulary", py::cpp_function(&SetNegationVocabulary), "words",
                       "Replaces the negation vocabulary with the lower-cased `words` (a sequence of str; None or "
                       "empty clears it). A single string is refused with ValueError.");
  qo::py::DefEagerFunction(m, "negation_vocabulary", py::cpp_function([]() { return Get("_NEGATIONS"); }), "",
                       "The current negation vocabulary (a frozenset).");
  qo::py::DefEagerFunction(m, "report_if_inert", py::cpp_function(&ReportIfInert), "",
                       "Warns once (again after a vocabulary was taught and cleared) that no negation vocabulary "
                       "is taught.");
  qo::py::DefEagerFunction(m, "cosine_similarity", py::cpp_function([](py::object a, py::object b) { return Cosine(a, b); }),
                       "a, b", "Cosine of two vectors; 0.0 for different lengths, empty or all-zero vectors.");
  qo::py::DefEagerFunction(m, "contradiction_signal", py::cpp_function(&ContradictionSignal),
                       "content_a, content_b, embedding_a=None, embedding_b=None",
                       "The ContradictionSignal between two texts, or None.");
  qo::py::DefEagerFunction(m, "_tokens", py::cpp_function([](py::object content) {
                         // Goes through Side so that the result is exactly the token set Signal
                         // compares.
                         Side s(std::move(content), py::none());
                         return s.Tokens();
                       }),
                       "content", "The distinct lower-cased white-space separated tokens of `content`.");
  // Converts to a set first, so any iterable of tokens will do.
  qo::py::DefEagerFunction(m, "_has_negation",
                       py::cpp_function([](py::object tokens) { return HasNegation(py::set(tokens), Get("_NEGATIONS")); }),
                       "tokens", "Whether any token is in the negation vocabulary.");
  m.attr("__all__") = py::list(py::make_tuple("SEM_SIM_THRESHOLD", "ContradictionSignal", "NEGATIONS", "NLIScorer",
                                     "contradiction_signal", "cosine_similarity", "negation_vocabulary", "nli_scorer",
                                     "report_if_inert", "set_negation_vocabulary", "set_nli_scorer"));
}

}  // namespace

}  // namespace qo::mod::memory::contradiction

namespace qo::modules {
void BindMemoryContradiction(pybind11::module_& m) { qo::mod::memory::contradiction::Bind(m); }
}  // namespace qo::modules
