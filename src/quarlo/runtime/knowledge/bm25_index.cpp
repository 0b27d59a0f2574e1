// quarlo.runtime.knowledge.bm25_index: the keyword core of the knowledge base: tokenize,
// bm25_term_score with K1 and B, and BM25Index, whose `postings` hands out a live read-only view of
// the index's own posting list of a term.
#include "quarlo/runtime/knowledge/bm25_index.hpp"
#include "lib/base/stepped_map.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "bridge/owned_items.hpp"
#include "bridge/methods.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::runtime::knowledge::bm25_index {

namespace py = pybind11;
using qo::knowledge::Bm25Index;

Bm25Index* IndexOf(py::handle obj) {
  if (!py::isinstance<Bm25Index>(obj)) return nullptr;
  return obj.cast<Bm25Index*>();
}

std::shared_ptr<Bm25Index> SharedIndexOf(py::handle obj) {
  // A ranking over the C++ index stands for these reads; a subclass that overrides one of them is
  // read through its own methods.
  if (!qo::py::KeepsOperations<Bm25Index>(obj, {"n_docs", "avgdl", "df", "doc_len", "seq", "postings", "source_ids",
                                                 "covers_corpus", "stats"})) {
    return nullptr;
  }
  return obj.cast<std::shared_ptr<Bm25Index>>();
}

namespace {

// The UTF-8 form of a str argument without copying when it has one; a text holding lone
// surrogates is read with them kept in their three-byte form (they are never word characters).
class Text {
 public:
  Text(py::handle obj, const char* what) {
    if (!PyUnicode_Check(obj.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be str, not " +
                                                py::cast<std::string>(py::type::handle_of(obj).attr("__name__")));
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
    if (data != nullptr) {
      view_ = std::string_view(data, static_cast<size_t>(size));
    } else {
      PyErr_Clear();
      owned_ = qo::py::Utf8(obj);
      view_ = owned_;
    }
  }
  std::string_view view() const { return view_; }

 private:
  std::string owned_;
  std::string_view view_;
};

std::optional<std::string_view> OptionalView(py::handle obj, std::optional<Text>& holder, const char* what) {
  if (obj.is_none()) return std::nullopt;
  holder.emplace(obj, what);
  return holder->view();
}

py::str FromView(std::string_view s) { return qo::py::FromUtf8(s); }

// The UTF-8 texts of an exact set or frozenset whose members are all exact strs with a UTF-8 form
// (views into those strs, valid while the set is unchanged); empty for anything else, whose
// membership test is then Python's own.
std::optional<qo::SteppedSet<std::string_view>> Utf8Members(py::handle obj) {
  if (!PySet_CheckExact(obj.ptr()) && !PyFrozenSet_CheckExact(obj.ptr())) return std::nullopt;
  qo::SteppedSet<std::string_view> out;
  out.reserve(static_cast<size_t>(PySet_GET_SIZE(obj.ptr())));
  for (py::handle key : obj) {
    // The set keeps its members alive, and so the texts viewed.
    if (!PyUnicode_CheckExact(key.ptr())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
    if (data == nullptr) {
      PyErr_Clear();  // lone surrogates: no UTF-8 form
      return std::nullopt;
    }
    out.emplace(data, static_cast<size_t>(size));
  }
  return out;
}

// Matches the arguments of a fast method call to its parameters `names` (after self): the first
// `positional` may come by position or by name, the rest by name only, the first `required` must be
// given. `out[i]` is the argument of names[i], or null when left to its default. Raises Python's own
// TypeError texts.
void MatchArguments(const char* method, const char* const* names, Py_ssize_t count, Py_ssize_t positional,
                    Py_ssize_t required, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  const std::string prefix = std::string(method) + "() ";
  if (nargs > positional) {
    // Counted as Python counts them, self included.
    const std::string takes = positional == required ? std::to_string(positional + 1)
                                                     : "from " + std::to_string(required + 1) + " to " +
                                                           std::to_string(positional + 1);
    qo::py::RaiseBuiltin(PyExc_TypeError, prefix + "takes " + takes + " positional arguments but " +
                                              std::to_string(nargs + 1) + " were given");
  }
  for (Py_ssize_t i = 0; i < count; ++i) out[i] = i < nargs ? args[i] : nullptr;
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t i = 0;
    while (i < count && PyUnicode_CompareWithASCIIString(name, names[i]) != 0) ++i;
    if (i == count) {
      qo::py::RaiseBuiltin(PyExc_TypeError,
                           prefix + "got an unexpected keyword argument " + qo::py::Repr(py::handle(name)));
    }
    if (out[i] != nullptr) {
      qo::py::RaiseBuiltin(PyExc_TypeError, prefix + "got multiple values for argument '" + names[i] + "'");
    }
    out[i] = args[nargs + k];
  }
  for (Py_ssize_t i = 0; i < required; ++i) {
    if (out[i] == nullptr) {
      qo::py::RaiseBuiltin(PyExc_TypeError, prefix + "missing 1 required positional argument: '" + names[i] + "'");
    }
  }
}

// `set` and `remove` are called once per chunk while an index is built or kept current: plain
// method descriptors, without the general dispatcher's per-call work.
PyObject* SetMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const kNames[] = {"chunk_id", "text", "source_id"};
  Bm25Index* index = qo::py::SelfPtr<Bm25Index>(self);
  if (index == nullptr) return nullptr;
  try {
    PyObject* given[3];
    MatchArguments("BM25Index.set", kNames, 3, 3, 2, args, nargs, kwnames, given);
    Text id(given[0], "chunk_id");
    Text body(given[1], "text");
    std::optional<Text> source;
    index->Set(id.view(), body.view(), OptionalView(given[2] != nullptr ? given[2] : Py_None, source, "source_id"));
  } catch (...) {
    qo::py::SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* RemoveMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const kNames[] = {"chunk_id", "forget_ordinal"};
  Bm25Index* index = qo::py::SelfPtr<Bm25Index>(self);
  if (index == nullptr) return nullptr;
  try {
    PyObject* given[2];
    MatchArguments("BM25Index.remove", kNames, 2, 1, 1, args, nargs, kwnames, given);
    const bool forget_ordinal = given[1] == nullptr || qo::py::Truthy(given[1]);
    Text id(given[0], "chunk_id");
    index->Remove(id.view(), forget_ordinal);
  } catch (...) {
    qo::py::SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
  Py_RETURN_NONE;
}

py::list TokenList(std::string_view text) {
  py::list out;
  for (const std::string& token : qo::knowledge::Tokenize(text)) {
    PyObject* s = PyUnicode_DecodeUTF8(token.data(), static_cast<Py_ssize_t>(token.size()), nullptr);
    if (s == nullptr) throw py::error_already_set();
    if (PyList_Append(out.ptr(), s) != 0) {
      Py_DECREF(s);
      throw py::error_already_set();
    }
    Py_DECREF(s);
  }
  return out;
}

// A live, read-only mapping from chunk id to count over one term's posting list. It keeps the
// index object alive and looks the term up on every access, so it follows later changes.
struct PostingsView {
  py::object owner;
  Bm25Index* index = nullptr;
  std::string term;

  const std::vector<Bm25Index::Posting>* List() const { return index->Postings(term); }
  py::list Keys() const {
    py::list keys;
    if (const auto* list = List()) {
      for (const auto& p : *list) {
        if (p.Live()) keys.append(FromView(index->DocId(p.doc)));
      }
    }
    return keys;
  }
  py::dict ToDict() const {
    py::dict out;
    if (const auto* list = List()) {
      for (const auto& p : *list) {
        if (p.Live()) out[FromView(index->DocId(p.doc))] = py::int_(p.count);
      }
    }
    return out;
  }
  // The count under `key`, or 0 when the view has no such key.
  uint32_t Find(py::handle key) const {
    if (!PyUnicode_Check(key.ptr())) return 0;
    Text id(key, "chunk_id");
    return index->Count(term, id.view());
  }
};

void BindView(py::module_& m) {
  py::class_<PostingsView> view(m, "_PostingsView", qo::py::GcMembers<PostingsView, &PostingsView::owner>());
  view.doc() = "A live read-only mapping of chunk id to the term's count in that chunk, over the index's own postings.";
  view.def("__len__", [](const PostingsView& v) { return v.index->Df(v.term); });
  view.def("__getitem__", [](const PostingsView& v, py::object key) {
    uint32_t count = v.Find(key);
    if (count == 0) qo::py::Raise(PyExc_KeyError, key);
    return count;
  });
  view.def("__contains__", [](const PostingsView& v, py::object key) { return v.Find(key) != 0; });
  view.def(
      "get",
      [](const PostingsView& v, py::object key, py::object fallback) -> py::object {
        uint32_t count = v.Find(key);
        return count == 0 ? fallback : py::int_(count);
      },
      py::arg("key"), py::arg("default") = py::none());
  view.def("__iter__", [](const PostingsView& v) { return py::iter(v.Keys()); });
  view.def("keys", [](py::object self) { return qo::py::Imported(qo::py::ImportName::kCollectionsAbcKeysView)(self); });
  view.def("values",
           [](py::object self) { return qo::py::Imported(qo::py::ImportName::kCollectionsAbcValuesView)(self); });
  view.def("items",
           [](py::object self) { return qo::py::Imported(qo::py::ImportName::kCollectionsAbcItemsView)(self); });
  view.def("__eq__", [](const PostingsView& v, py::object other) -> py::object {
    py::handle mapping = qo::py::Imported(qo::py::ImportName::kCollectionsAbcMapping);
    if (!py::isinstance(other, mapping)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(qo::py::Equal(v.ToDict(), py::dict(other)));
  });
  view.def("__repr__", [](const PostingsView& v) { return qo::py::Repr(v.ToDict()); });
  view.attr("__hash__") = py::none();
  qo::py::Imported(qo::py::ImportName::kCollectionsAbcMapping).attr("register")(view);
}

void BindIndex(py::module_& m) {
  py::class_<Bm25Index, std::shared_ptr<Bm25Index>> cls(m, "BM25Index",
                            "An in-memory inverted index over chunk texts, keyed by chunk id, keeping document "
                            "count, document frequencies, lengths and per-source counts current on every change.");
  cls.def(py::init<>());
  static PyMethodDef set = {
      "set", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&SetMethod)), METH_FASTCALL | METH_KEYWORDS,
      "set($self, /, chunk_id, text, source_id=None)\n--\n\nIndexes `text` under `chunk_id`, replacing its earlier "
      "text (its ordinal is kept), and records its source."};
  qo::py::AddMethod(cls, &set);
  static PyMethodDef remove = {
      "remove", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&RemoveMethod)), METH_FASTCALL | METH_KEYWORDS,
      "remove($self, /, chunk_id, *, forget_ordinal=True)\n--\n\nTakes the chunk out of the index; with "
      "`forget_ordinal` also drops its ordinal. Unknown ids are no error."};
  qo::py::AddMethod(cls, &remove);
  cls.def(
      "_remove_postings",
      [](Bm25Index& index, py::object chunk_id) {
        Text id(chunk_id, "chunk_id");
        index.RemovePostings(id.view());
      },
      py::arg("chunk_id"), "Drops the chunk's postings and term list only.");
  cls.def(
      "_set_source",
      [](Bm25Index& index, py::object chunk_id, py::object source_id) {
        Text id(chunk_id, "chunk_id");
        std::optional<Text> source;
        index.SetSource(id.view(), OptionalView(source_id, source, "source_id"));
      },
      py::arg("chunk_id"), py::arg("source_id"), "Moves an indexed chunk to `source_id` (None: to no source).");
  cls.def_property_readonly("n_docs", &Bm25Index::NDocs, "The number of indexed chunks.");
  cls.def_property_readonly(
      "_slots", [](const Bm25Index& index) { return py::make_tuple(index.ChunkSlots(), index.TermSlots()); },
      "(chunk slots, term slots) the index keeps allocated, free ones included.");
  cls.def_property_readonly("avgdl", &Bm25Index::Avgdl, "The average token count of the indexed chunks (0.0 when empty).");
  cls.def(
      "df", [](const Bm25Index& index, py::object term) { return index.Df(Text(term, "term").view()); },
      py::arg("term"), "The number of indexed chunks that contain `term` (a token as tokenize gives it).");
  cls.def(
      "doc_len", [](const Bm25Index& index, py::object id) { return index.DocLen(Text(id, "chunk_id").view()); },
      py::arg("chunk_id"), "The chunk's token count; 0 when it is not indexed.");
  cls.def(
      "seq", [](const Bm25Index& index, py::object id) { return index.Seq(Text(id, "chunk_id").view()); },
      py::arg("chunk_id"), "The chunk's ordinal (order of first indexing); 0 when it has none.");
  cls.def(
      "postings",
      [](py::object self, py::object term) -> py::object {
        Bm25Index& index = self.cast<Bm25Index&>();
        Text t(term, "term");
        if (index.Postings(t.view()) == nullptr) return py::dict();
        return py::cast(PostingsView{self, &index, std::string(t.view())});
      },
      py::arg("term"),
      "The index's own map of chunk id to count for `term`: a live read-only view that follows later changes; a "
      "new empty dict when no chunk contains the term.");
  cls.def(
      "source_ids",
      [](const Bm25Index& index) {
        py::set out;
        for (const auto& [source, count] : index.SourceCounts()) qo::py::SetAdd(out, FromView(source));
        return out;
      },
      "A new set of every source id with at least one indexed chunk.");
  cls.def(
      "covers_corpus",
      [](const Bm25Index& index, py::object requested_ids) {
        // A search asks this with the set of its sources' ids: an exact set of exact strs is read
        // once into a table of their UTF-8 texts, rather than a new str made and hashed per source.
        if (std::optional<qo::SteppedSet<std::string_view>> ids = Utf8Members(requested_ids)) {
          return index.CoversCorpus([&](std::string_view source) { return ids->count(source) != 0; });
        }
        return index.CoversCorpus([&](std::string_view source) {
          int in = PySequence_Contains(requested_ids.ptr(), FromView(source).ptr());
          if (in < 0) throw py::error_already_set();
          return in == 1;
        });
      },
      py::arg("requested_ids"),
      "True when the index holds a chunk, every indexed chunk has a source, and all those sources are requested.");
  cls.def(
      "stats",
      [](const Bm25Index& index) {
        py::dict out;
        out["n_docs"] = index.NDocs();
        out["avgdl"] = index.Avgdl();
        out["total_len"] = index.TotalLen();
        return out;
      },
      "A new dict with \"n_docs\", \"avgdl\" and \"total_len\".");
}

void Bind(py::module_& m) {
  m.doc() = "The BM25 keyword index of the knowledge base: tokenize, bm25_term_score, K1, B and BM25Index.";
  m.attr("K1") = qo::knowledge::kBm25K1;
  m.attr("B") = qo::knowledge::kBm25B;
  qo::py::DefFunction(
      m, "tokenize", [](py::object text) { return TokenList(Text(text, "text").view()); }, "text: str",
      "The tokens of `text`: lower-cased (full Unicode mapping), then every maximal run of word characters.");
  qo::py::DefFunction(
      m, "bm25_term_score",
      [](double tf, double df, double n_docs, double doc_len, double avgdl, double k1, double b) {
        try {
          return qo::knowledge::Bm25TermScore(tf, df, n_docs, doc_len, avgdl, k1, b);
        } catch (const qo::knowledge::ZeroDivision& e) {
          qo::py::RaiseBuiltin(PyExc_ZeroDivisionError, e.what());
        }
      },
      "tf: int, df: int, n_docs: int, doc_len: int, avgdl: float, k1: float = 1.5, b: float = 0.75",
      "The Okapi BM25 contribution of one term to one document. ZeroDivisionError when `avgdl` is 0: callers\n"
      "score only when the index holds a token.");
  BindView(m);
  BindIndex(m);
  m.attr("__all__") = py::list(py::make_tuple("B", "BM25Index", "K1", "bm25_term_score", "tokenize"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::bm25_index

namespace qo::modules {
void BindRuntimeKnowledgeBm25Index(pybind11::module_& m) { qo::mod::runtime::knowledge::bm25_index::Bind(m); }
}  // namespace qo::modules
