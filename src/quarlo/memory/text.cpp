// quarlo.memory.text: the text and vector routines of keyword and vector scoring (normalise,
// tokenize, overlap, IDF, norms, cosine, the cosine scorer with cached norms) and embed_query. The
// loops run in src/lib/memory.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "quarlo/memory/text.hpp"

#include "quarlo/memory/record.hpp"

#include "lib/memory/text.hpp"
#include "lib/memory/vector.hpp"
#include "bridge/gil.hpp"
#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/memory/pipeline/steps.hpp"

namespace qo::mod::memory::text {

namespace py = pybind11;

namespace {

// The UTF-8 of `text`; a value that is not text fails as `text.lower()` would.
std::string TextArg(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) {
    // The lookup itself raises for a value such as 5. Bytes do have a `lower`, so they get past it
    // and reach the TypeError below.
    py::object lower = text.attr("lower");  // AttributeError for most non-text values
    qo::py::RaiseBuiltin(PyExc_TypeError, "expected str, got " + qo::py::TypeName(text));
  }
  return qo::py::Utf8Strict(text, "text");
}

py::list TokenList(const std::vector<std::string>& tokens) {
  py::list out(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) out[i] = py::str(tokens[i]);
  return out;
}

// The components of a vector as doubles (a list, tuple, any sequence or float64 buffer).
std::vector<double> Components(py::handle v) {
  // Reads from a tuple taken up front: converting an item can run Python code through `__float__`,
  // and a change to the caller's list during that must not invalidate `items`.
  py::tuple fast = qo::py::FastCopy(v.ptr(), "a vector must be a sequence of numbers");
  Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
  PyObject** items = PySequence_Fast_ITEMS(fast.ptr());
  std::vector<double> out(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* x = items[i];
    double d;
    // Exact floats are read directly, without a call. Ints, float subclasses and other number
    // types take the slower branch, where a bool passes too and True becomes 1.0.
    if (PyFloat_CheckExact(x)) {
      d = PyFloat_AS_DOUBLE(x);
    } else if (PyNumber_Check(x) && !PyUnicode_Check(x)) {
      // own number: a component of a vector, a number (never a text) checked above
      d = PyFloat_AsDouble(x);
      // -1.0 is also a legitimate component, so only a pending Python error marks a failed
      // conversion.
      if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    } else {
      qo::py::RaiseBuiltin(PyExc_TypeError, "vector components must be numbers, got " + qo::py::TypeName(x));
    }
    out[static_cast<size_t>(i)] = d;
  }
  return out;
}

Py_ssize_t Length(py::handle v) {
  Py_ssize_t n = PyObject_Length(v.ptr());
  if (n < 0) throw py::error_already_set();
  return n;
}

// Accepts any iterable of iterables, so lists and sets of tokens both work. Repeats are copied as
// they come, and a token that isn't text raises through TextArg.
std::vector<std::vector<std::string>> Collections(py::handle docs) {
  std::vector<std::vector<std::string>> out;
  for (py::handle doc : docs) {
    std::vector<std::string> tokens;
    for (py::handle t : doc) tokens.push_back(TextArg(t));
    out.push_back(std::move(tokens));
  }
  return out;
}

py::dict WeightDict(const std::vector<std::pair<std::string, double>>& weights) {
  py::dict out;
  for (const auto& [token, w] : weights) out[py::str(token)] = py::float_(w);
  return out;
}

double TokenOverlap(py::object query_tokens, py::object content) {
  Py_ssize_t n = Length(query_tokens);
  // Returns before `content` is looked at, so an empty query gives 0.0 even for content that isn't
  // text. It also keeps the division by n below away from zero.
  if (n == 0) return 0.0;
  std::vector<std::string> tokens;
  std::vector<bool> is_text;
  for (py::handle t : query_tokens) {
    bool text = PyUnicode_Check(t.ptr());
    is_text.push_back(text);
    // The empty string only keeps `tokens` aligned with `is_text`; it is filtered out before
    // scoring.
    tokens.push_back(text ? TextArg(t) : std::string());
  }
  // Entries that are not text never match; they are left out of the kernel but count in the total.
  std::vector<std::string> texts;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (is_text[i]) texts.push_back(tokens[i]);
  }
  // Converted before the test for an empty `texts`, so content that isn't text raises even when no
  // query token could match.
  std::string body = TextArg(content);
  if (texts.empty()) return 0.0;
  double share = qo::memory::TokenOverlapScore(texts, body);
  // Rescales the share from the text tokens to all tokens. For the query ["a", "b", 5] and the
  // content "a x", the kernel sees two tokens and finds one, 0.5, and 0.5 * 2 / 3 gives 1/3: one
  // match in three entries.
  return share * static_cast<double>(texts.size()) / static_cast<double>(n);
}

// --- CosineScorer -------------------------------------------------------------------------------

struct CosineScorer {
  py::object query;  // the list given, kept as `_query`
  // Copied out of `query` at construction. Scoring reads this copy, while `query` only serves the
  // `_query` property.
  std::vector<double> values;
  Py_ssize_t dim = 0;
  // A zero norm makes score and score_many answer 0.0 without computing a cosine.
  double norm = 0.0;
};

double Score(py::object self, py::object candidate, py::object norm) {
  CosineScorer& s = qo::py::Self<CosineScorer>(self);
  // A stored norm (None: computed here) is a number, as vector_norm gave it: NaN for a vector holding
  // NaN, as score_many reads its norms. Text or a bool is no norm.
  const bool given = !norm.is_none();
  // Read before the shortcut below, so an unsuitable norm raises even where the score would be 0.0
  // anyway.
  const double stored = given ? qo::py::ReadNumber(norm, "norm") : 0.0;
  // A candidate of another length is a 0.0, not an error, and its components are never read, so a
  // bad component in it goes unnoticed.
  if (Length(candidate) != s.dim || s.norm == 0.0) return 0.0;
  std::vector<double> c = Components(candidate);
  // A given norm is used as it is and not compared with the candidate. For the query [3, 4] and
  // the candidate [6, 8] the norms are 5 and 10 and the dot product is 50, so the cosine is 1.0.
  double n = given ? stored : qo::memory::Norm(c);
  return qo::memory::ScoreWithNorm(s.values, s.norm, c, n);
}

// Scores many stored vectors at once: a C-contiguous float64 buffer of shape (rows, dim), or a
// sequence of vectors; `norms` one stored norm per row (buffer or sequence) or None.
// Stored norms: a one-dimensional float64 buffer (a numpy array) is copied as it is, without a
// Python float per value; anything else is read as a vector.
std::vector<double> NormValues(py::handle norms) {
  if (PyObject_CheckBuffer(norms.ptr())) {
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(norms).request();
    // The direct copy needs doubles lying next to each other. The stride has no meaning for zero
    // or one value, so it is checked only for more. A float32 array or a stepped slice falls
    // through to Components.
    if (info.format == py::format_descriptor<double>::format() && info.ndim == 1 &&
        (info.shape[0] <= 1 || info.strides[0] == static_cast<py::ssize_t>(sizeof(double)))) {
      const double* data = static_cast<const double*>(info.ptr);
      // Copies the values while `info` still holds the buffer; the pointer must not outlive it.
      return std::vector<double>(data, data + info.shape[0]);
    }
  }
  return Components(norms);
}

// Returns one score per candidate in the order given. A buffer goes through the row kernel in a
// single call, while a sequence is scored vector by vector with the rules of Score.
py::list ScoreMany(py::object self, py::object candidates, py::object norms) {
  CosineScorer& s = qo::py::Self<CosineScorer>(self);
  std::vector<double> norm_values;
  bool have_norms = !norms.is_none();
  if (have_norms) norm_values = NormValues(norms);
  std::vector<double> out;
  // An object with the buffer interface is committed to this branch: one of the wrong type or
  // layout raises instead of being retried as a sequence.
  if (PyObject_CheckBuffer(candidates.ptr())) {
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(candidates).request();
    // Rows must be packed without gaps, because the kernel gets only a bare pointer and a row
    // count. For dim 3 the strides have to be 8 and 24 bytes; a transposed array or a slice of
    // columns fails this.
    if (info.format != py::format_descriptor<double>::format() || info.ndim != 2 ||
        info.strides[1] != static_cast<py::ssize_t>(sizeof(double)) ||
        info.strides[0] != info.shape[1] * static_cast<py::ssize_t>(sizeof(double))) {
      qo::py::RaiseBuiltin(PyExc_ValueError,
                           "candidates must be a C-contiguous float64 buffer of shape (rows, dim) or a sequence "
                           "of vectors");
    }
    size_t rows = static_cast<size_t>(info.shape[0]);
    // Must come before the GIL is released, since raising a Python error needs it.
    if (have_norms && norm_values.size() != rows) {
      qo::py::RaiseBuiltin(PyExc_ValueError, "norms must hold one value per candidate row: got " +
                                                 std::to_string(norm_values.size()) + " for " + std::to_string(rows));
    }
    // These zeros are the final answer when the dimension differs or the query's norm is zero, as
    // the kernel is then not called.
    out.assign(rows, 0.0);
    if (info.shape[1] == s.dim && s.norm != 0.0) {
      const double* data = static_cast<const double*>(info.ptr);
      // No Python object may be touched from here to the end of this block. `info` is declared
      // outside it, so the buffer is given back only after the GIL is held again.
      qo::py::ReleasedGil unlocked;
      qo::memory::ScoreRows(s.values, s.norm, data, rows, norm_values, out.data());
    }
  } else {
    // The tuple keeps each row alive while Components runs, which can execute Python code that
    // alters the caller's list.
    py::tuple fast = qo::py::FastCopy(candidates.ptr(), "candidates must be a sequence");
    if (!fast) throw py::error_already_set();
    Py_ssize_t rows = PySequence_Fast_GET_SIZE(fast.ptr());
    // The loop below indexes `norm_values` by row without a bounds check and depends on this test.
    if (have_norms && norm_values.size() != static_cast<size_t>(rows)) {
      qo::py::RaiseBuiltin(PyExc_ValueError, "norms must hold one value per candidate: got " +
                                                 std::to_string(norm_values.size()) + " for " + std::to_string(rows));
    }
    out.assign(static_cast<size_t>(rows), 0.0);
    for (Py_ssize_t r = 0; r < rows; ++r) {
      py::handle row(PySequence_Fast_GET_ITEM(fast.ptr(), r));
      // Leaves the row's initial 0.0 in place. The length is asked first, so a row without one
      // raises even when the query's norm is zero.
      if (Length(row) != s.dim || s.norm == 0.0) continue;
      std::vector<double> c = Components(row);
      double n = have_norms ? norm_values[static_cast<size_t>(r)] : qo::memory::Norm(c);
      out[static_cast<size_t>(r)] = qo::memory::ScoreWithNorm(s.values, s.norm, c, n);
    }
  }
  // The list starts with empty slots, and PyList_SET_ITEM takes over the reference to each new
  // float, so there is no decref here. The list must not reach other code before the loop has
  // filled it.
  py::list result(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    PyObject* f = PyFloat_FromDouble(out[i]);
    if (f == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), f);
  }
  return result;
}


void Bind(py::module_& m) {
  m.doc() = "Text and vector helpers of keyword and vector scoring.";
  // Compiled on its first lookup (re compiles in Python).
  qo::py::BindHostNamesOnFirstLookup(m, {{"_WORD", nullptr, nullptr, [](py::module_&) -> py::object {
                                           return qo::py::Imported(qo::py::ImportName::kReCompile)("\\w+");
                                         }}});
  qo::py::DefEagerFunction(m, "normalize", py::cpp_function([](py::object text) {
                         return py::str(qo::memory::Normalize(TextArg(text)));
                       }),
                       "text", "Lower-cased words separated by single spaces; punctuation and symbols dropped.");
  qo::py::DefEagerFunction(m, "tokenize", py::cpp_function([](py::object text) {
                         return TokenList(qo::memory::Tokenize(TextArg(text)));
                       }),
                       "text", "The runs of word characters (\\w+) of the lower-cased text, repeats included.");
  qo::py::DefEagerFunction(m, "token_overlap_score", py::cpp_function(&TokenOverlap), "query_tokens, content",
                       "Share of the query tokens (repeats counted, compared exactly) found among the tokens of "
                       "`content`; 0.0 for no query tokens.");
  qo::py::DefEagerFunction(m, "idf_weights", py::cpp_function([](py::object docs) {
                         return WeightDict(qo::memory::IdfWeights(Collections(docs)));
                       }),
                       "docs_tokens", "IDF weights over documents given as token lists (repeats within one count once).");
  // By the formula given below, with 3 documents a token found in one of them weighs ln(1 + 2.5 /
  // 1.5), about 0.98, and a token found in all three ln(1 + 0.5 / 3.5), about 0.13.
  qo::py::DefEagerFunction(m, "idf_from_token_sets", py::cpp_function([](py::object docs) {
                         return WeightDict(qo::memory::IdfFromCollections(Collections(docs)));
                       }),
                       "docs_token_sets", "IDF weights over documents given as token sets: ln(1 + (n - df + 0.5) / (df + 0.5)), at least 0.");
  qo::py::DefEagerFunction(m, "vector_norm", py::cpp_function([](py::object v) { return VectorNorm(v); }),
                       "v", "The Euclidean norm (compensated sum of squares); 0.0 for an empty vector.");
  qo::py::DefEagerFunction(m, "cosine_similarity", py::cpp_function([](py::object a, py::object b) { return CosineSimilarity(a, b); }),
                       "a, b", "Cosine similarity; 0.0 for different lengths or a zero vector.");

  // `query` is named as a garbage-collector member because the scorer owns a reference to it, and
  // a Python list can be part of a reference cycle.
  py::class_<CosineScorer> cls(m, "CosineScorer",
                               "Cosine similarity against one query vector whose length and norm are computed once. "
                               "Do not change the query list after construction.",
                               qo::py::GcMembers<CosineScorer, &CosineScorer::query>());
  cls.def(py::init([](py::object query) {
    CosineScorer s;
    // Has to precede the move of `query` on the next line, which leaves the parameter null. The
    // length and the norm are then taken from the copied values.
    s.values = Components(query);
    s.query = std::move(query);
    s.dim = static_cast<Py_ssize_t>(s.values.size());
    s.norm = qo::memory::Norm(s.values);
    return s;
  }));
  pipeline::steps::WrapInit(cls, "self, query");
  // A null reference is shown as None, since a null object can't be handed to Python.
  cls.def_property_readonly("_query", [](const CosineScorer& s) { return s.query ? s.query : py::object(py::none()); });
  cls.def_property_readonly("_dim", [](const CosineScorer& s) { return s.dim; });
  cls.def_property_readonly("_norm", [](const CosineScorer& s) { return s.norm; });
  cls.def_property_readonly("query_norm", [](const CosineScorer& s) { return s.norm; }, "The query's norm.");
  qo::py::DefEagerFunction(cls, "score", py::cpp_function(&Score), "self, candidate, norm=None",
                       "Cosine of the query and `candidate`; `norm` is the candidate's stored norm (computed when "
                       "None). 0.0 for a length mismatch or a zero norm.");
  qo::py::DefEagerFunction(cls, "score_many", py::cpp_function(&ScoreMany), "self, candidates, norms=None",
                       "score() of every candidate, as a list: `candidates` a C-contiguous float64 buffer of shape "
                       "(rows, dim) or a sequence of vectors, `norms` their stored norms or None. The scoring "
                       "runs with the GIL released.");
  qo::py::DefAsync(m, "embed_query", &EmbedQuery, "embedder, query",
                   "The embedder's vector for `query`, or a new empty list when the embedder still needs fitting "
                   "or no usable (non-empty, non-zero, finite-norm) vector comes back.");
  m.attr("__all__") = py::list(py::make_tuple("normalize", "tokenize", "token_overlap_score", "idf_weights",
                                     "idf_from_token_sets", "cosine_similarity", "vector_norm", "CosineScorer",
                                     "embed_query"));
}

}  // namespace

double VectorNorm(py::handle v) { return qo::memory::Norm(Components(v)); }

double CosineSimilarity(py::handle a, py::handle b) {
  // Compares lengths before reading components: vectors of different lengths give 0.0 even if one
  // of them holds something that isn't a number.
  if (Length(a) != Length(b)) return 0.0;
  return qo::memory::Cosine(Components(a), Components(b));
}

// The norm is computed from `values_`. C++ initialises members in the order the class declares
// them, not the order written here, so `values_` has to be declared before `norm_`.
QueryCosine::QueryCosine(py::handle query) : values_(Components(query)), norm_(qo::memory::Norm(values_)) {}

double QueryCosine::With(py::handle v) const {
  if (Length(v) != static_cast<Py_ssize_t>(values_.size())) return 0.0;
  std::vector<double> c = Components(v);
  return qo::memory::ScoreWithNorm(values_, norm_, c, qo::memory::Norm(c));
}

// The two empty-handed outcomes differ. nullopt says the record holds no packed values, and the
// semantic strategy then reads its `embedding` attribute; 0.0 says it holds a vector of another
// length, which counts as scored.
std::optional<double> QueryCosine::WithPackedOf(py::handle record) const {
  std::vector<double> c;
  if (!record::PackedEmbedding(record, c)) return std::nullopt;
  if (c.size() != values_.size()) return 0.0;
  return qo::memory::ScoreWithNorm(values_, norm_, c, qo::memory::Norm(c));
}

qo::py::Task<py::object> EmbedQuery(py::object embedder, py::object query) {
  // An embedder without these attributes counts as ready: a missing `needs_corpus_fit` reads as
  // false and a missing `is_fitted` as true. One that needs fitting and isn't fitted is never
  // asked to embed.
  bool needs_fit = qo::py::Truthy(qo::py::AttrOr(embedder, "needs_corpus_fit", py::bool_(false)));
  if (needs_fit && !qo::py::Truthy(qo::py::AttrOr(embedder, "is_fitted", py::bool_(true)))) co_return py::list();
  py::object pending = embedder.attr("embed")(query);
  py::object vector = co_await qo::py::Await(std::move(pending));
  // None is tested first, because taking its length would raise.
  if (vector.is_none() || Length(vector) == 0) co_return py::list();
  // A norm that is NaN or infinite (a NaN or infinite component, or components too large to square)
  // makes every cosine with the vector NaN or 0: no usable vector, like a zero one.
  double norm = qo::memory::Norm(Components(vector));
  // The comparison is false for zero and for NaN, and isfinite rejects infinity. [0, 0] fails the
  // first test, [3, 4] with norm 5 passes both. The embedder's own object is returned, not the
  // doubles read from it.
  if (norm > 0.0 && std::isfinite(norm)) co_return vector;
  // The same empty list as in the other unusable cases, so a caller needs only a length test to
  // know whether it can compare vectors.
  co_return py::list();
}

}  // namespace qo::mod::memory::text

namespace qo::modules {
void BindMemoryText(pybind11::module_& m) { qo::mod::memory::text::Bind(m); }
}  // namespace qo::modules
