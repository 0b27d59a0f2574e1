// quarlo.runtime.evaluation.harness: the retrieval benchmark harness. A golden dataset read from JSON
// Lines, the ranking and answer metrics of one example (their arithmetic in lib/evaluation), and the
// benchmark run that awaits an application's RAG pipeline once per example and aggregates the scores.
#include <cmath>
#include <exception>
#include "bridge/await_method.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/gil_turns.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/owned_items.hpp"
#include "bridge/record_fields.hpp"
#include "bridge/record_untrack.hpp"
#include "lib/evaluation/answer.hpp"
#include "lib/evaluation/ranking.hpp"
#include "lib/evaluation/sum.hpp"
#include "lib/text/utf8.hpp"
#include "quarlo/rag/grounding.hpp"

namespace qo::mod::runtime::evaluation::harness {
namespace py = pybind11;
using qo::py::ImportName;
using qo::py::Imported;

// A dataset is many thousands of these: the lists and dicts a loaded one holds are kept as their
// items until first read, so an example of texts and numbers stays out of the cyclic collector.
struct GoldenExample {
  py::object question, expected_answer;
  qo::py::LazyList expected_source_ids;
  py::object unanswerable;
  qo::py::LazyDict metadata;
  qo::py::LazyDict expected_relevance;  // None unless given
};
// A run makes one per example: a report of texts and numbers stays out of the cyclic collector, its
// list of ids kept as its items until first read.
struct ExampleReport {
  py::object question, answer;
  qo::py::LazyList source_ids;
  py::object hit_rate, faithfulness, context_relevance, mrr, average_precision, ndcg, precision_at_k, recall_at_k,
      exact_match, f1, sas, refused;
};
struct BenchmarkReport {
  py::object examples, aggregates;
};


py::object Optional(const std::optional<double>& v) { return v ? py::object(py::float_(*v)) : py::object(py::none()); }

// str(value) with text unchanged: the display text the golden file and the pipeline output use.
py::object Text(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  return py::str(value);
}

py::list TextList(py::handle values) {
  py::list out;
  for (py::handle v : py::iter(values)) out.append(Text(v));
  return out;
}

// A score as float() reads a number (a bool 0 or 1, NaN kept); text and None refused, naming `what`.
double AsDouble(py::handle value, const char* what) {
  if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
  return *qo::py::ReadNumber(value, what, qo::py::kAsReal);
}

// ---- ranking metrics -------------------------------------------------------------------------

// The ids interned by Python's hashing and equality: each retrieved id becomes the index of the
// distinct expected id it equals, or -1. Threads waiting for the GIL are let in as it goes (the two
// are read through their iterators, as another thread leaves them); `went_out` says whether the GIL
// went out.
qo::evaluation::RankedList InternSlow(py::handle retrieved, py::handle expected, bool* went_out = nullptr) {
  qo::evaluation::RankedList r;
  py::dict index;
  qo::py::GilTurns turns;
  bool out = false;
  for (py::handle id : py::iter(expected)) {
    out |= turns.Step();
    ++r.expected_length;
    int has = PyDict_Contains(index.ptr(), id.ptr());
    if (has < 0) throw py::error_already_set();
    if (has == 0) {
      py::int_ position(static_cast<Py_ssize_t>(r.distinct_expected++));
      if (PyDict_SetItem(index.ptr(), id.ptr(), position.ptr()) < 0) throw py::error_already_set();
    }
  }
  for (py::handle id : py::iter(retrieved)) {
    out |= turns.Step();
    PyObject* found = PyDict_GetItemWithError(index.ptr(), id.ptr());
    if (found == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      // An unhashable retrieved id fails as a set lookup would, even when `expected` is empty.
      if (PyObject_Hash(id.ptr()) == -1) throw py::error_already_set();
      r.hits.push_back(-1);
    } else {
      r.hits.push_back(static_cast<int>(PyLong_AsLong(found)));  // own number: a position in `expected`
    }
  }
  if (went_out != nullptr) *went_out = out;
  return r;
}

// The last interning of two lists or tuples of exact str, kept with strong references to their
// items: the metric functions are called one after another on the same two lists, and str values
// never change, so the same items in the same order intern the same way.
struct InternCache {
  std::vector<PyObject*> retrieved, expected;
  qo::evaluation::RankedList ranked;
  bool valid = false;
};

InternCache& Cache() {
  static InternCache* cache = new InternCache();  // for the process; touched with the GIL held
  return *cache;
}

// The items of a list or tuple when every one is an exact str; false otherwise.
bool StrItems(py::handle seq, PyObject*** items, Py_ssize_t* n) {
  if (PyList_CheckExact(seq.ptr())) {
    *items = reinterpret_cast<PyListObject*>(seq.ptr())->ob_item;
    *n = PyList_GET_SIZE(seq.ptr());
  } else if (PyTuple_CheckExact(seq.ptr())) {
    *items = reinterpret_cast<PyTupleObject*>(seq.ptr())->ob_item;
    *n = PyTuple_GET_SIZE(seq.ptr());
  } else {
    return false;
  }
  for (Py_ssize_t i = 0; i < *n; ++i) {
    if (!PyUnicode_CheckExact((*items)[i])) return false;
  }
  return true;
}

bool Same(const std::vector<PyObject*>& kept, PyObject** items, Py_ssize_t n) {
  if (static_cast<Py_ssize_t>(kept.size()) != n) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (kept[static_cast<std::size_t>(i)] != items[i]) return false;
  }
  return true;
}

void Keep(std::vector<PyObject*>& kept, PyObject** items, Py_ssize_t n) {
  std::vector<PyObject*> old;
  old.swap(kept);
  kept.assign(items, items + n);
  for (PyObject* o : kept) Py_INCREF(o);
  for (PyObject* o : old) Py_DECREF(o);
}

// Item i of an exact list or tuple as it stands, or null past its end: a list is read as its
// iterator reads it, whatever another thread did to it while the GIL was out.
PyObject* ItemAt(PyObject* seq, Py_ssize_t i) {
  if (PyList_CheckExact(seq)) return i < PyList_GET_SIZE(seq) ? PyList_GET_ITEM(seq, i) : nullptr;
  return i < PyTuple_GET_SIZE(seq) ? PyTuple_GET_ITEM(seq, i) : nullptr;
}

// Two ids of equal hashes compared as a set compares them: by value for two exact str (which cannot
// fail), else by ==.
bool SameId(PyObject* a, PyObject* b) {
  if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) return PyUnicode_Compare(a, b) == 0;
  int eq = PyObject_RichCompareBool(a, b, Py_EQ);
  if (eq < 0) throw py::error_already_set();
  return eq == 1;
}

// Interning of the ids of two lists or tuples of exact str against a few expected ids: a scan by
// cached hash, then by value, in place of a dictionary (str equality is value equality, as a set's).
// Threads waiting for the GIL are let in as it goes, each id held while it is read; `went_out` says
// whether the GIL went out.
qo::evaluation::RankedList InternStr(py::handle retrieved, py::handle expected, bool* went_out) {
  qo::evaluation::RankedList r;
  qo::py::GilTurns turns;
  bool out = false;
  std::vector<std::pair<Py_hash_t, py::object>> distinct;
  for (Py_ssize_t i = 0;; ++i) {
    out |= turns.Step();
    PyObject* item = ItemAt(expected.ptr(), i);
    if (item == nullptr) break;
    py::object id = py::reinterpret_borrow<py::object>(item);
    Py_hash_t h = PyObject_Hash(id.ptr());
    if (h == -1) throw py::error_already_set();
    ++r.expected_length;
    bool seen = false;
    for (const auto& [dh, d] : distinct) {
      if (d.ptr() == id.ptr() || (dh == h && SameId(d.ptr(), id.ptr()))) {
        seen = true;
        break;
      }
    }
    if (!seen) distinct.emplace_back(h, std::move(id));
  }
  r.distinct_expected = distinct.size();
  r.hits.reserve(static_cast<std::size_t>(PyObject_Length(retrieved.ptr())));
  for (Py_ssize_t i = 0;; ++i) {
    out |= turns.Step();
    PyObject* item = ItemAt(retrieved.ptr(), i);
    if (item == nullptr) break;
    py::object id = py::reinterpret_borrow<py::object>(item);
    Py_hash_t h = PyObject_Hash(id.ptr());
    if (h == -1) throw py::error_already_set();
    int hit = -1;
    for (std::size_t j = 0; j < distinct.size(); ++j) {
      if (distinct[j].second.ptr() == id.ptr() || (distinct[j].first == h && SameId(distinct[j].second.ptr(), id.ptr()))) {
        hit = static_cast<int>(j);
        break;
      }
    }
    r.hits.push_back(hit);
  }
  *went_out = out;
  return r;
}

constexpr Py_ssize_t kScanLimit = 32;  // expected ids up to which a scan beats a dictionary
// Ids (both lists together) past which the work is large enough to leave the GIL to others while it
// runs (4,096 take some 100 microseconds).
constexpr std::size_t kLongLists = 4096;

qo::evaluation::RankedList Intern(py::handle retrieved, py::handle expected) {
  PyObject** r_items = nullptr;
  PyObject** e_items = nullptr;
  Py_ssize_t r_n = 0, e_n = 0;
  if (!StrItems(retrieved, &r_items, &r_n) || !StrItems(expected, &e_items, &e_n)) {
    return InternSlow(retrieved, expected);
  }
  InternCache& cache = Cache();
  if (cache.valid && Same(cache.retrieved, r_items, r_n) && Same(cache.expected, e_items, e_n)) return cache.ranked;
  bool went_out = false;
  qo::evaluation::RankedList ranked =
      e_n <= kScanLimit ? InternStr(retrieved, expected, &went_out) : InternSlow(retrieved, expected, &went_out);
  // Only str hashing and comparison ran, which change neither sequence: unless the GIL went out
  // (another thread may have changed them meanwhile), the item arrays read above are still the ones
  // interned, and the cache keeps them.
  if (went_out) return ranked;
  StrItems(retrieved, &r_items, &r_n);
  StrItems(expected, &e_items, &e_n);
  cache.valid = false;
  Keep(cache.retrieved, r_items, r_n);
  Keep(cache.expected, e_items, e_n);
  cache.ranked = ranked;
  cache.valid = true;
  return ranked;
}

// k as a slice bound: None, or anything with __index__ (TypeError otherwise), clipped to the range.
std::optional<long long> CutOff(py::handle k) {
  // As a slice takes it: a bool as 0 or 1, an int past 64 bits the largest (or smallest) there is.
  return qo::py::ReadCount(k, "k", qo::py::kNoFloor, {.none_ok = true, .bool_ok = true});
}

// A grade as a double for the gain; +inf for an integer too large for a double.
double Grade(py::handle grade) {
  if (PyLong_Check(grade.ptr())) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(grade.ptr(), &overflow);  // own number: an int grade read by int()
    if (overflow != 0) return overflow > 0 ? HUGE_VAL : -HUGE_VAL;
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return static_cast<double>(v);
  }
  return AsDouble(grade, "expected_relevance grade");
}

double GradedNdcg(py::handle retrieved, py::handle graded) {
  static PyObject* const kGet = qo::py::Name("get");
  static py::handle zero = py::int_(0).release();
  std::vector<double> retrieved_grades;
  std::vector<double> all;
  // Long lists of ids and grades let threads waiting for the GIL in as they are read.
  qo::py::GilTurns turns;
  if (PyDict_CheckExact(graded.ptr())) {
    for (py::handle id : py::iter(retrieved)) {
      turns.Step();
      PyObject* g = PyDict_GetItemWithError(graded.ptr(), id.ptr());
      if (g == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        if (PyObject_Hash(id.ptr()) == -1) throw py::error_already_set();
        retrieved_grades.push_back(0.0);
      } else {
        retrieved_grades.push_back(Grade(g));
      }
    }
    // The grades as they stand now, read from a list of them (the dictionary may change while the
    // GIL is out).
    py::object values = qo::py::Steal(PyDict_Values(graded.ptr()));
    if (!values) throw py::error_already_set();
    all.reserve(static_cast<std::size_t>(PyList_GET_SIZE(values.ptr())));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.ptr()); ++i) {
      turns.Step();
      all.push_back(Grade(PyList_GET_ITEM(values.ptr(), i)));
    }
  } else {
    py::object get = qo::py::Attr(graded, kGet);
    for (py::handle id : py::iter(retrieved)) {
      turns.Step();
      retrieved_grades.push_back(Grade(get(id, zero)));
    }
    for (py::handle g : py::iter(qo::py::Attr(graded, "values")())) {
      turns.Step();
      all.push_back(Grade(g));
    }
  }
  try {
    // Sorting many grades needs no Python: it runs without the GIL.
    if (all.size() + retrieved_grades.size() <= kLongLists) {
      return qo::evaluation::GradedNdcg(retrieved_grades, std::move(all));
    }
    double score = 0.0;
    std::exception_ptr failed;
    {
      qo::py::ReleasedGil released;
      try {
        score = qo::evaluation::GradedNdcg(retrieved_grades, std::move(all));
      } catch (...) {
        failed = std::current_exception();
      }
    }
    if (failed) std::rethrow_exception(failed);
    return score;
  } catch (const qo::evaluation::GradeTooLarge& e) {
    std::string shown = std::isinf(e.grade) ? std::string("an integer beyond the float range")
                                            : qo::py::Repr(py::int_(py::float_(e.grade)));
    qo::py::RaiseBuiltin(PyExc_ValueError, "nDCG grade " + shown +
                                               " is too large: grades must be below 1024, so that the gain "
                                               "2**grade - 1 is a finite float");
  }
}

py::object Ndcg(py::handle retrieved, py::handle expected, py::handle graded) {
  if (!graded.is_none() && qo::py::Truthy(graded)) return py::float_(GradedNdcg(retrieved, graded));
  return Optional(qo::evaluation::BinaryNdcg(Intern(retrieved, expected)));
}

// ---- answer metrics --------------------------------------------------------------------------

void RequireText(py::handle value, const char* what) {
  if (!PyUnicode_Check(value.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be a str, not " +
                                              std::string(Py_TYPE(value.ptr())->tp_name));
  }
}

// Python's \w on str: alphanumeric in any script (str.isalnum()), or "_".
bool IsWordChar(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || c == U'_';
  return Py_UNICODE_ISALNUM(static_cast<Py_UCS4>(c));
}

// The lower-cased code points of a str (the host's full lower-casing).
std::u32string Lowered(py::handle text) {
  RequireText(text, "text");
  py::object lowered = qo::py::Attr(text, "lower")();
  Py_ssize_t n = PyUnicode_GET_LENGTH(lowered.ptr());
  std::u32string out(static_cast<std::size_t>(n), U'\0');
  if (n > 0 && PyUnicode_AsUCS4(lowered.ptr(), reinterpret_cast<Py_UCS4*>(out.data()), n, 0) == nullptr) {
    throw py::error_already_set();
  }
  return out;
}

std::vector<std::u32string> Tokens(py::handle text) {
  std::u32string lowered = Lowered(text);
  return qo::evaluation::NormalizeForF1(lowered, &IsWordChar);
}

py::list NormalizeForF1(py::handle text) {
  py::list out;
  for (const std::u32string& t : Tokens(text)) {
    py::object token = qo::py::Steal(
        PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, t.data(), static_cast<Py_ssize_t>(t.size())));
    out.append(token);
  }
  return out;
}

bool EmptyText(py::handle text, const char* what) {
  RequireText(text, what);
  return PyUnicode_GET_LENGTH(text.ptr()) == 0;
}

py::object ExactMatch(py::handle answer, py::handle expected) {
  if (EmptyText(expected, "expected_answer")) return py::none();
  RequireText(answer, "answer");
  py::object a = qo::py::Attr(qo::py::Attr(answer, "strip")(), "lower")();
  py::object b = qo::py::Attr(qo::py::Attr(expected, "strip")(), "lower")();
  return py::float_(qo::py::Equal(a, b) ? 1.0 : 0.0);
}

py::object TokenF1(py::handle answer, py::handle expected) {
  if (EmptyText(expected, "expected_answer")) return py::none();
  std::u32string answer_text = Lowered(answer);
  std::u32string expected_text = Lowered(expected);
  std::vector<std::u32string_view> predicted = qo::evaluation::TokenViews(answer_text, &IsWordChar);
  std::vector<std::u32string_view> gold = qo::evaluation::TokenViews(expected_text, &IsWordChar);
  return py::float_(qo::evaluation::TokenF1(predicted, gold));
}

std::vector<double> Vector(py::handle values) {
  std::vector<double> out;
  for (py::handle v : py::iter(values)) out.push_back(AsDouble(v, "embedding component"));
  return out;
}

double Cosine(py::handle a, py::handle b) {
  std::vector<double> va = Vector(a);
  std::vector<double> vb = Vector(b);
  return qo::evaluation::Cosine(va, vb);
}

// ---- golden dataset --------------------------------------------------------------------------

py::object Lookup(py::handle row, const char* key) {
  PyObject* found = PyDict_GetItemString(row.ptr(), key);
  return py::reinterpret_borrow<py::object>(found);
}

py::object ExampleFromRow(py::object row) {
  static py::handle question_key = py::str("question").release();
  // Python's row["question"]: KeyError for an object without it, TypeError for a non-object.
  py::object question = qo::py::Steal(PyObject_GetItem(row.ptr(), question_key.ptr()));
  if (!question) throw py::error_already_set();
  py::object expected_answer = Lookup(row, "expected_answer");
  expected_answer = expected_answer ? Text(expected_answer) : py::object(py::str(""));
  py::object ids = Lookup(row, "expected_source_ids");
  py::list expected_source_ids = ids ? TextList(ids) : py::list();
  py::object trap = Lookup(row, "unanswerable");
  bool unanswerable = trap && qo::py::Truthy(trap);
  py::object metadata = Lookup(row, "metadata");
  py::object metadata_map;
  if (metadata) {
    // dict(value): a copy of an object, a mapping of the pairs of an array of pairs.
    metadata_map = qo::py::Steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), metadata.ptr()));
    if (!metadata_map) throw py::error_already_set();
  } else {
    metadata_map = py::dict();
  }
  py::object relevance = Lookup(row, "expected_relevance");
  py::object graded = py::none();
  if (relevance) {
    py::dict grades;
    for (auto item : py::iter(qo::py::Attr(relevance, "items")())) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
      // int() of the grade: a whole-number text, a bool and a real truncated are taken.
      grades[Text(pair[0])] = py::int_(*qo::py::ReadCount(pair[1], "expected_relevance grade", qo::py::kNoFloor,
                                                          qo::py::kAsInt));
    }
    graded = grades;
  }
  // The row and its values die here: the containers copied out of it are then this example's alone.
  row = py::object();
  ids = py::object();
  metadata = py::object();
  relevance = py::object();
  py::handle cls = qo::py::Imported(qo::py::ImportName::kEvaluationGoldenExample);
  if (!qo::py::Record<GoldenExample>::ConstructsDirectly(cls)) {
    // A class or constructor put in the module's place (a test's patch) is called as before.
    return py::reinterpret_borrow<py::object>(cls)(question, expected_answer, expected_source_ids,
                                                   py::bool_(unanswerable), metadata_map, graded);
  }
  // The lists and dicts were made here for this example alone: adopted, so that an example of
  // texts and numbers stays out of the collector, as the constructor's values are kept otherwise.
  GoldenExample ex;
  ex.question = std::move(question);
  ex.expected_answer = std::move(expected_answer);
  ex.expected_source_ids.Adopt(expected_source_ids);
  ex.unanswerable = py::bool_(unanswerable);
  ex.metadata.Adopt(metadata_map);
  if (graded.is_none()) {
    ex.expected_relevance.Set(graded);
  } else {
    ex.expected_relevance.Adopt(graded);
  }
  expected_source_ids = py::list();
  metadata_map = py::object();
  graded = py::object();
  py::object made = qo::py::NewInstance(std::move(ex));
  qo::py::UntrackIfOwnedAtomic(made, /*decoded=*/true);
  return made;
}

struct LineSpan {
  std::size_t start, length;
};

// The lines of UTF-8 text where str.splitlines() splits the decoded text (at \n, \r, \r\n, \v, \f,
// \x1c-\x1e, U+0085, U+2028 and U+2029; a last line without an end kept), each without its end;
// nullopt for bytes that are not valid UTF-8 (strict: no overlong form, surrogate or value past
// U+10FFFF). Valid UTF-8 has these ends only as whole characters. Needs no Python.
std::optional<std::vector<LineSpan>> SplitUtf8Lines(std::string_view text) {
  if (qo::text::ToValidUtf8(text) != text) return std::nullopt;
  std::vector<LineSpan> spans;
  const std::size_t n = text.size();
  std::size_t begin = 0, i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < n) {
    const unsigned char c = at(i);
    std::size_t end = 0;  // the line end's length in bytes, 0 for none here
    if (c == '\n' || c == '\v' || c == '\f' || c == 0x1c || c == 0x1d || c == 0x1e) {
      end = 1;
    } else if (c == '\r') {
      end = i + 1 < n && at(i + 1) == '\n' ? 2 : 1;
    } else if (c == 0xC2 && i + 1 < n && at(i + 1) == 0x85) {
      end = 2;
    } else if (c == 0xE2 && i + 2 < n && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) {
      end = 3;
    }
    if (end == 0) {
      ++i;
      continue;
    }
    spans.push_back(LineSpan{begin, i - begin});
    i += end;
    begin = i;
  }
  if (begin < n) spans.push_back(LineSpan{begin, n - begin});
  return spans;
}

// Bytes below which a dataset's text is split with the GIL held (64 KiB take some 50 microseconds).
constexpr std::size_t kSplitWithGil = 64 * 1024;

py::list LoadGoldenDataset(py::object path) {
  py::handle open = qo::py::Imported(qo::py::ImportName::kBuiltinsOpen);
  py::bytes data;
  {
    py::object file = open(path, "rb");
    py::object closer = qo::py::Attr(file, "close");
    try {
      data = qo::py::Attr(file, "read")();
    } catch (...) {
      closer();
      throw;
    }
    closer();
  }
  // A dataset may be many thousands of lines. The file's bytes (this call's own, and immutable) are
  // checked and split into lines without the GIL, and the lines are read with threads waiting for
  // the GIL let in as they go. Text that is not UTF-8 is decoded whole, for the codec's own error.
  std::string_view bytes(PyBytes_AS_STRING(data.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr())));
  std::optional<std::vector<LineSpan>> lines;
  if (bytes.size() < kSplitWithGil) {
    lines = SplitUtf8Lines(bytes);
  } else {
    qo::py::ReleasedGil released;
    lines = SplitUtf8Lines(bytes);
  }
  py::list examples;
  qo::py::GilTurns turns;
  auto read = [&examples, &turns](py::handle line) {
    turns.Step();
    py::object trimmed = qo::py::Attr(line, "strip")();
    if (PyUnicode_GET_LENGTH(trimmed.ptr()) == 0) return;
    examples.append(ExampleFromRow(qo::py::LoadsJson(trimmed)));
  };
  if (!lines) {
    // The codec raises here; should it find the text valid after all, its lines are read as decoded.
    py::object text = qo::py::Attr(data, "decode")("utf-8", "strict");
    for (py::handle line : py::iter(qo::py::Attr(text, "splitlines")())) read(line);
  } else {
    for (const LineSpan& span : *lines) {
      py::object line = qo::py::Steal(PyUnicode_DecodeUTF8(bytes.data() + span.start,
                                                           static_cast<Py_ssize_t>(span.length), "strict"));
      if (!line) throw py::error_already_set();
      read(line);
    }
  }
  if (PyList_GET_SIZE(examples.ptr()) == 0) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "golden dataset is empty: " + qo::py::Str(path));
  }
  return examples;
}

// ---- benchmark run ---------------------------------------------------------------------------

// Whether an answer is a refusal: is_refusal of the RAG grounding rules with its default marker,
// REFUSAL_MARKER ("INSUFFICIENT_EVIDENCE").
bool IsRefusal(py::handle answer) {
  static PyObject* const kMarker = qo::py::Name("INSUFFICIENT_EVIDENCE");
  return ::qo::mod::rag::grounding::IsRefusal(answer, kMarker);
}

qo::py::Task<py::object> FirstScore(py::object judge, py::object context) {
  static PyObject* const kEvaluate = qo::py::Name("evaluate");
  py::object scores = co_await qo::py::AwaitMethod(judge, kEvaluate, context);
  for (py::handle record : py::iter(scores)) co_return qo::py::Attr(record, "score");
  co_return py::none();
}

// The reports' tallies read every report of the run, a stretch of them a loop pass (a unit is a
// field read: a few tens of them cost a microsecond).
constexpr unsigned kTallyStretch = 32;

qo::py::Task<void> AddMean(py::dict aggregates, py::list reports, const char* field, qo::py::LoopSlicer& slicer) {
  qo::evaluation::CompensatedSum sum;
  Py_ssize_t count = 0;
  unsigned units = 0;
  for (py::handle report : qo::py::ItemsCopy(reports)) {
    if (++units % kTallyStretch == 0) co_await slicer.Pass();
    py::object value = qo::py::Attr(report, py::str(field));
    if (value.is_none()) continue;
    sum.Add(AsDouble(value, field));
    ++count;
  }
  if (count > 0) aggregates[py::str(std::string("mean_") + field)] = py::float_(sum.Result() / static_cast<double>(count));
  co_return;
}

// One example's report. `source_ids` is a list made for this report alone (the run drops its own
// reference with the call's): adopted, so that a report of texts and numbers stays out of the
// collector. A class or constructor put in the module's place (a test's patch) is called as before.
py::object NewReport(py::object question, py::object answer, py::list source_ids, py::object hit_rate,
                     py::object faithfulness, py::object relevance, py::object mrr, py::object average_precision,
                     py::object ndcg, py::object precision, py::object recall, py::object exact, py::object f1,
                     py::object sas, py::object refused) {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kEvaluationExampleReport);
  if (!qo::py::Record<ExampleReport>::ConstructsDirectly(cls)) {
    using namespace pybind11::literals;
    return py::reinterpret_borrow<py::object>(cls)(
        "question"_a = question, "answer"_a = answer, "source_ids"_a = source_ids, "hit_rate"_a = hit_rate,
        "faithfulness"_a = faithfulness, "context_relevance"_a = relevance, "mrr"_a = mrr,
        "average_precision"_a = average_precision, "ndcg"_a = ndcg, "precision_at_k"_a = precision,
        "recall_at_k"_a = recall, "exact_match"_a = exact, "f1"_a = f1, "sas"_a = sas, "refused"_a = refused);
  }
  ExampleReport r;
  r.question = std::move(question);
  r.answer = std::move(answer);
  r.source_ids.Adopt(source_ids);
  source_ids = py::list();
  r.hit_rate = std::move(hit_rate);
  r.faithfulness = std::move(faithfulness);
  r.context_relevance = std::move(relevance);
  r.mrr = std::move(mrr);
  r.average_precision = std::move(average_precision);
  r.ndcg = std::move(ndcg);
  r.precision_at_k = std::move(precision);
  r.recall_at_k = std::move(recall);
  r.exact_match = std::move(exact);
  r.f1 = std::move(f1);
  r.sas = std::move(sas);
  r.refused = std::move(refused);
  py::object made = qo::py::NewInstance(std::move(r));
  qo::py::UntrackIfOwnedAtomic(made, /*decoded=*/true);
  return made;
}

qo::py::Task<py::object> Run(py::object dataset, py::object pipeline, py::object provider, py::object embedder,
                             py::object k) {
  static const char* const kMetrics[] = {"hit_rate",       "faithfulness", "context_relevance", "mrr",
                                         "average_precision", "ndcg",     "precision_at_k",    "recall_at_k",
                                         "exact_match",    "f1",           "sas"};
  py::object faithfulness_judge, relevance_judge;
  if (!provider.is_none() && qo::py::Truthy(provider)) {
    faithfulness_judge = Imported(ImportName::kEvaluationFaithfulnessEvaluator)(provider);
    relevance_judge = Imported(ImportName::kEvaluationContextRelevanceEvaluator)(provider);
  }
  py::list reports;
  // A pipeline that answers without suspending leaves the whole run to this loop: the examples give
  // the event loop a pass (and waiting threads the GIL) once its slice is spent.
  qo::py::LoopSlicer slicer;
  for (py::handle item : py::iter(dataset)) {
    co_await slicer.Pass();
    py::object example = py::reinterpret_borrow<py::object>(item);
    py::object question = qo::py::Attr(example, "question");
    py::object call = pipeline(question);
    py::object output = co_await qo::py::Await(std::move(call));
    py::object get = qo::py::Attr(output, "get");
    py::object answer = Text(get("answer", py::str("")));
    py::list source_ids = TextList(get("source_ids", py::list()));
    py::list contexts = TextList(get("contexts", py::list()));

    py::object faithfulness = py::none();
    py::object relevance = py::none();
    if (faithfulness_judge && relevance_judge) {
      py::object response = Imported(ImportName::kEvaluationResponseContext)();
      response.attr("response_content") = answer;
      py::list results;
      for (py::handle c : contexts) {
        py::dict entry;
        entry["content"] = c;
        results.append(entry);
      }
      py::object knowledge = Imported(ImportName::kEvaluationKnowledgeContext)();
      knowledge.attr("knowledge_results") = results;
      py::object context = Imported(ImportName::kEvaluationContext)();
      context.attr("response_context") = response;
      context.attr("knowledge_context") = knowledge;
      py::dict metadata;
      metadata["question"] = question;
      context.attr("metadata") = metadata;
      qo::py::Task<py::object> first = FirstScore(faithfulness_judge, context);
      faithfulness = co_await first;
      qo::py::Task<py::object> second = FirstScore(relevance_judge, context);
      relevance = co_await second;
    }

    py::object expected_answer = qo::py::Attr(example, "expected_answer");
    py::object sas = py::none();
    if (!embedder.is_none() && qo::py::Truthy(expected_answer)) {
      py::object embed = qo::py::Attr(embedder, "embed");
      py::object first_call = embed(answer);
      py::object va = co_await qo::py::Await(std::move(first_call));
      py::object second_call = embed(expected_answer);
      py::object vb = co_await qo::py::Await(std::move(second_call));
      sas = py::float_(Cosine(va, vb));
    }

    // Read for the scores alone: a loaded example keeps no list or dict made for them.
    py::object expected_ids = qo::py::PeekAttr(example, "expected_source_ids");
    py::object graded = qo::py::PeekAttr(example, "expected_relevance");
    qo::evaluation::RankedList ranked = Intern(source_ids, expected_ids);
    std::optional<long long> cut = CutOff(k);
    py::object hit_rate = Optional(qo::evaluation::HitRate(ranked));
    py::object mrr = Optional(qo::evaluation::ReciprocalRank(ranked));
    py::object average_precision = Optional(qo::evaluation::AveragePrecision(ranked));
    py::object ndcg = (!graded.is_none() && qo::py::Truthy(graded))
                          ? py::object(py::float_(GradedNdcg(source_ids, graded)))
                          : Optional(qo::evaluation::BinaryNdcg(ranked));
    py::object precision = Optional(qo::evaluation::PrecisionAtK(ranked, cut));
    py::object recall = Optional(qo::evaluation::RecallAtK(ranked, cut));
    py::object exact = ExactMatch(answer, expected_answer);
    py::object f1 = TokenF1(answer, expected_answer);
    py::object refused = py::bool_(IsRefusal(answer));

    reports.append(NewReport(std::move(question), std::move(answer), std::move(source_ids), std::move(hit_rate),
                             std::move(faithfulness), std::move(relevance), std::move(mrr),
                             std::move(average_precision), std::move(ndcg), std::move(precision), std::move(recall),
                             std::move(exact), std::move(f1), std::move(sas), std::move(refused)));
  }

  Py_ssize_t n = PyList_GET_SIZE(reports.ptr());
  py::dict aggregates;
  aggregates["example_count"] = py::float_(static_cast<double>(n));
  for (const char* field : kMetrics) {
    qo::py::Task<void> mean = AddMean(aggregates, reports, field, slicer);
    co_await mean;
  }
  if (n == 0) qo::py::RaiseBuiltin(PyExc_ZeroDivisionError, "division by zero");
  Py_ssize_t refused = 0, traps = 0, traps_answered = 0, answerable = 0, answerable_refused = 0;
  Py_ssize_t position = 0;
  unsigned units = 0;
  // `reports` is this run's own list, not yet handed to anyone: a pass cannot change it.
  for (py::handle report : reports) {
    if (++units % kTallyStretch == 0) co_await slicer.Pass();
    if (qo::py::Truthy(qo::py::Attr(report, "refused"))) ++refused;
  }
  for (py::handle example : py::iter(dataset)) {
    if (position >= n) break;
    if (++units % kTallyStretch == 0) co_await slicer.Pass();
    bool trap = qo::py::Truthy(qo::py::Attr(example, "unanswerable"));
    bool was_refused = qo::py::Truthy(qo::py::Attr(PyList_GET_ITEM(reports.ptr(), position), "refused"));
    if (trap) {
      ++traps;
      if (!was_refused) ++traps_answered;
    } else {
      ++answerable;
      if (was_refused) ++answerable_refused;
    }
    ++position;
  }
  aggregates["refusal_rate"] = py::float_(static_cast<double>(refused) / static_cast<double>(n));
  if (traps > 0) {
    aggregates["unanswerable_answered_rate"] =
        py::float_(static_cast<double>(traps_answered) / static_cast<double>(traps));
  }
  if (answerable > 0) {
    aggregates["answerable_refusal_rate"] =
        py::float_(static_cast<double>(answerable_refused) / static_cast<double>(answerable));
  }
  co_return py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kEvaluationBenchmarkReport))(
      reports, aggregates);
}

}  // namespace qo::mod::runtime::evaluation::harness

namespace qo::modules {

void BindRuntimeEvaluationHarness(py::module_& m) {
  namespace harness = qo::mod::runtime::evaluation::harness;
  m.doc() =
      "The retrieval benchmark harness: score a RAG pipeline offline against a golden dataset.\n\n"
      "    examples = load_golden_dataset(\"golden.jsonl\")\n"
      "    report = await run(examples, pipeline, provider=judge_provider, embedder=embedder, k=5)\n"
      "    print(report.aggregates[\"mean_hit_rate\"])\n\n"
      "`pipeline` is an async callable taking the question and returning a mapping with \"answer\",\n"
      "\"source_ids\" (ranked) and \"contexts\". Metrics that have nothing to measure against are None, never 0.";
  qo::py::Record<harness::GoldenExample>(m, "GoldenExample", "One question of a golden dataset.")
      .field("question", &harness::GoldenExample::question)
      .field("expected_answer", &harness::GoldenExample::expected_answer, py::str(""))
      .field("expected_source_ids", &harness::GoldenExample::expected_source_ids, qo::py::kNewList)
      .field("unanswerable", &harness::GoldenExample::unanswerable, py::bool_(false))
      .field("metadata", &harness::GoldenExample::metadata, qo::py::kNewDict)
      .field("expected_relevance", &harness::GoldenExample::expected_relevance, qo::py::Same(py::none()))
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("GoldenExample"), 1);
  py::none none;
  qo::py::Record<harness::ExampleReport>(m, "ExampleReport", "The scores of one example of a benchmark run.")
      .field("question", &harness::ExampleReport::question)
      .field("answer", &harness::ExampleReport::answer)
      .field("source_ids", &harness::ExampleReport::source_ids)
      .field("hit_rate", &harness::ExampleReport::hit_rate)
      .field("faithfulness", &harness::ExampleReport::faithfulness)
      .field("context_relevance", &harness::ExampleReport::context_relevance)
      .field("mrr", &harness::ExampleReport::mrr, qo::py::kNone)
      .field("average_precision", &harness::ExampleReport::average_precision, qo::py::kNone)
      .field("ndcg", &harness::ExampleReport::ndcg, qo::py::kNone)
      .field("precision_at_k", &harness::ExampleReport::precision_at_k, qo::py::kNone)
      .field("recall_at_k", &harness::ExampleReport::recall_at_k, qo::py::kNone)
      .field("exact_match", &harness::ExampleReport::exact_match, qo::py::kNone)
      .field("f1", &harness::ExampleReport::f1, qo::py::kNone)
      .field("sas", &harness::ExampleReport::sas, qo::py::kNone)
      .field("refused", &harness::ExampleReport::refused, py::bool_(false))
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr("ExampleReport"), 6);
  qo::py::Record<harness::BenchmarkReport>(m, "BenchmarkReport", "The result of a benchmark run: per-example reports and aggregates.")
      .field("examples", &harness::BenchmarkReport::examples)
      .field("aggregates", &harness::BenchmarkReport::aggregates);
  qo::py::SetRecordSignature(m.attr("BenchmarkReport"), 2);

  py::object typing = py::module_::import("typing");
  py::object collections_abc = py::module_::import("collections.abc");
  m.attr("PipelineCallable") = collections_abc.attr("Callable")[py::make_tuple(
      py::make_tuple(qo::py::Imported(qo::py::ImportName::kBuiltinsStr)),
      collections_abc.attr("Awaitable")[collections_abc.attr("Mapping")[py::make_tuple(
          qo::py::Imported(qo::py::ImportName::kBuiltinsStr), typing.attr("Any"))]])];
  py::object punctuation = qo::py::Imported(qo::py::ImportName::kBuiltinsFrozenset)(
      py::str("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"));
  m.attr("_PUNCTUATION") = punctuation;
  // Compiled on its first lookup (re compiles in Python).
  qo::py::BindHostNamesOnFirstLookup(m, {{"_ARTICLES_RE", nullptr, nullptr, [](py::module_&) -> py::object {
                                           return qo::py::Imported(qo::py::ImportName::kReCompile)(
                                               py::str("\\b(a|an|the)\\b"));
                                         }}});

  qo::py::DefFunction(m, "load_golden_dataset", qo::py::MakeFast("load_golden_dataset", &harness::LoadGoldenDataset),
                      "path",
                      "The GoldenExample records of a UTF-8 JSON Lines file, one per non-blank line, in file order.\n"
                      "Lines split as str.splitlines() does and are parsed by json.loads; the first bad line ends the\n"
                      "load with the host's error. ValueError for a file without examples.");
  qo::py::DefFunction(
      m, "_hit_rate",
      qo::py::MakeFast("_hit_rate", [](py::handle r, py::handle e) { return harness::Optional(qo::evaluation::HitRate(harness::Intern(r, e))); }),
      "retrieved, expected",
      "The fraction of the distinct expected ids found in `retrieved`; None without expected ids. "
      "Long lists let other threads run every few ids, as a Python loop would: the ids are read as "
      "iterating them reads them.");
  qo::py::DefFunction(
      m, "_reciprocal_rank",
      qo::py::MakeFast("_reciprocal_rank",
                       [](py::handle r, py::handle e) { return harness::Optional(qo::evaluation::ReciprocalRank(harness::Intern(r, e))); }),
      "retrieved, expected",
      "1 / the rank of the first expected id (0.0 when none); None without expected ids. "
      "Long lists let other threads run every few ids, as a Python loop would: the ids are read as "
      "iterating them reads them.");
  qo::py::DefFunction(
      m, "_average_precision",
      qo::py::MakeFast("_average_precision",
                       [](py::handle r, py::handle e) { return harness::Optional(qo::evaluation::AveragePrecision(harness::Intern(r, e))); }),
      "retrieved, expected",
      "Average precision over the distinct expected ids; None without expected ids. "
      "Long lists let other threads run every few ids, as a Python loop would: the ids are read as "
      "iterating them reads them.");
  qo::py::DefFunction(m, "_ndcg", qo::py::MakeFast("_ndcg", &harness::Ndcg), "retrieved, expected, graded=None",
                      "nDCG: graded (gain 2**grade - 1) when `graded` is a non-empty mapping, else binary (None\n"
                      "without expected ids). ValueError for a grade of 1024 or more that enters a sum. Long lists "
                      "let other threads run every few ids, as a Python loop would: the ids are read as iterating "
                      "them reads them, and the grades as they stand when\n"
                      "they are read.");
  qo::py::DefFunction(m, "_precision_at_k",
                      qo::py::MakeFast("_precision_at_k",
                                       [](py::handle r, py::handle e, py::handle k) {
                                         return harness::Optional(qo::evaluation::PrecisionAtK(harness::Intern(r, e), harness::CutOff(k)));
                                       }),
                      "retrieved, expected, k=None",
                      "Distinct expected ids in retrieved[:k] over that prefix's length; None when there is nothing to "
                      "measure. Long lists let other threads run every few ids, as a Python loop would: the ids are "
                      "read as iterating them reads them.");
  qo::py::DefFunction(m, "_recall_at_k",
                      qo::py::MakeFast("_recall_at_k",
                                       [](py::handle r, py::handle e, py::handle k) {
                                         return harness::Optional(qo::evaluation::RecallAtK(harness::Intern(r, e), harness::CutOff(k)));
                                       }),
                      "retrieved, expected, k=None",
                      "Distinct expected ids in retrieved[:k] over len(expected); None without expected ids. Long "
                      "lists let other threads run every few ids, as a Python loop would: the ids are read as "
                      "iterating them reads them.");
  qo::py::DefFunction(m, "_exact_match", qo::py::MakeFast("_exact_match", &harness::ExactMatch), "answer, expected_answer",
                      "1.0 when the trimmed, lower-cased texts are equal, else 0.0; None for an empty expected answer.");
  qo::py::DefFunction(m, "_normalize_for_f1", qo::py::MakeFast("_normalize_for_f1", &harness::NormalizeForF1), "text",
                      "The tokens token F1 compares: lower-cased, ASCII punctuation dropped, articles removed, split at "
                      "whitespace.");
  qo::py::DefFunction(m, "_token_f1", qo::py::MakeFast("_token_f1", &harness::TokenF1), "answer, expected_answer",
                      "Token F1 of the answer against the expected answer; None for an empty expected answer.");
  qo::py::DefFunction(m, "_cosine",
                      qo::py::MakeFast("_cosine", [](py::handle a, py::handle b) { return py::float_(harness::Cosine(a, b)); }),
                      "a, b", "The cosine similarity of two vectors (0.0 for an empty or zero vector).");
  qo::py::DefAsync(m, "run", &harness::Run, "dataset, pipeline, provider=None, embedder=None, k=None",
                   "Awaits `pipeline` once per example, in order, scores each example (ranking and answer metrics,\n"
                   "LLM-judge scores with a provider, semantic answer similarity with an embedder, refusal) and\n"
                   "returns a BenchmarkReport with the per-example reports and the aggregates. The first error ends\n"
                   "the run.");
  m.attr("__all__") = py::list(py::make_tuple("BenchmarkReport", "ExampleReport", "GoldenExample", "PipelineCallable",
                                              "load_golden_dataset", "run"));
}

}  // namespace qo::modules
