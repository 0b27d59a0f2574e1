// quarlo.runtime.knowledge.parent_document: parent-document retrieval. `split_into_children` cuts
// parent chunks into small overlapping children at ingest; ParentDocumentRetriever puts each matched
// child's parent in its place at query time, scored with its best child's score. Chunks and
// candidates are never changed in place: copies take the changed values.
//
// Concurrency: event loop thread, GIL held; the parent fetches are awaited one at a time.
#include <string>
#include <utility>

#include "quarlo/runtime/knowledge/retrieval.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::knowledge::parent_document {

namespace py = pybind11;
namespace kn = qo::mod::runtime::knowledge::retrieval;

namespace {

// Links small searchable chunks to their larger parents through one metadata key.
// SplitIntoChildren writes the parent's id under that key at ingest; Retrieve reads it from each
// candidate the base retriever returns and awaits the fetcher for the parent. Both sides therefore
// have to use the same parent_id_key, or the children pass through without being replaced.
// Retrieve builds its result in the base's order, with a table from parent id to position that
// merges siblings, and cuts it to length at the end.
struct Retriever {
  py::object base, fetch_parent, parent_id_key, name;
};

// Error messages show the caller's own object through this, not the 64-bit number read from it, so
// a value out of range appears as it was passed.
std::string Show(py::handle v) { return qo::py::Repr(v); }

py::list SplitIntoChildren(py::object parents, py::object child_size_obj, py::object overlap_obj,
                           py::object parent_id_key) {
  // Past 64 bits a size or an overlap is the largest there is: one child per parent, or windows
  // back to back.
  int64_t child_size = qo::py::ReadCount(child_size_obj, "child_size", qo::py::kNoFloor);
  int64_t overlap = qo::py::ReadCount(overlap_obj, "overlap", qo::py::kNoFloor);
  // A window needs a positive size, and a negative overlap would leave the text between two windows
  // out of every child. An overlap at or above the size steps by the whole size: the windows then
  // lie back to back.
  if (child_size <= 0) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "child_size must be at least 1, got " + Show(child_size_obj) +
                                               " (overlap " + Show(overlap_obj) + ")");
  }
  if (overlap < 0) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "overlap must be at least 0, got overlap " + Show(overlap_obj) +
                                               " with child_size " + Show(child_size_obj));
  }
  // With size 100 and overlap 20 the step is 80, so windows start at 0, 80, 160. With overlap 100
  // the difference is 0 and the step becomes 100. The step is at least 1 in both cases, without
  // which the loop below would not advance.
  int64_t step = child_size - overlap > 0 ? child_size - overlap : child_size;
  py::handle chunk_cls =
      qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);
  py::list children;
  for (py::handle parent : parents) {
    py::object content = qo::py::Attr(parent, "content");
    // The PyUnicode calls below require a str, so other content is refused here with a TypeError
    // naming its type.
    if (!PyUnicode_Check(content.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError,
                           "chunk content must be str, not " + qo::py::TypeName(content));
    }
    // Counted in code points, as are the substring bounds, so a window does not cut a character's
    // encoding in two.
    Py_ssize_t length = PyUnicode_GetLength(content.ptr());
    py::object parent_id = qo::py::Attr(parent, "id");
    py::str id_text(parent_id);
    py::object metadata = qo::py::PeekAttr(parent, "metadata");  // copied for each child: the parent keeps none made
    int64_t index = 0;
    // For 250 characters, size 100 and step 80 the starts are 0, 80, 160 and 240, giving the
    // windows 0-100, 80-180, 160-250 and 240-250.
    for (Py_ssize_t start = 0; start < std::max<Py_ssize_t>(length, 1); start += static_cast<Py_ssize_t>(step)) {
      Py_ssize_t end = std::min<Py_ssize_t>(length, start + static_cast<Py_ssize_t>(child_size));
      // Met for empty content: the loop is entered once with start and end both 0 and leaves at
      // once, so an empty parent has no children.
      if (end <= start) break;
      py::object window = qo::py::Steal(PyUnicode_Substring(content.ptr(), start, end));
      // A fresh dictionary per child, so the key set on the next line reaches neither the parent's
      // metadata nor that of the siblings.
      py::dict child_meta = qo::py::DictCopy(metadata);
      // Overwrites an entry the parent already has under this key: when a child is split again,
      // its pieces point to that child and not to the first parent. The id object itself is
      // stored, not its text form, and is what the fetcher later receives.
      child_meta[parent_id_key] = parent_id;
      // A parent with id d7 gives d7:child:0, d7:child:1 and so on. The numbering restarts for
      // each parent, so child ids are distinct as long as the parents' ids are.
      children.append(chunk_cls(id_text + py::str(":child:") + py::str(py::int_(index)), window,
                                qo::py::Attr(parent, "source_id"), qo::py::Attr(parent, "source_title"),
                                py::int_(index), py::float_(0.0), py::none(), child_meta));
      ++index;
    }
  }
  return children;
}

// Translates Python's None into the null handle by which RescoredCopy is told that no breakdown
// was given.
py::object Rescore(py::object candidate, py::object score, py::object breakdown) {
  return kn::RescoredCopy(candidate, score, breakdown.is_none() ? py::handle() : py::handle(breakdown));
}

qo::py::Task<py::object> Retrieve(py::object self, py::object query, py::object embedding, py::object sources,
                                  py::object max_chunks, py::object similarity_threshold, py::object filters,
                                  py::object tenant) {
  Retriever& r = qo::py::Self<Retriever>(self);
  // Owned references, taken before the first await; from here on the coroutine does not go back to
  // the Retriever struct.
  py::object base = r.base;
  py::object fetch = r.fetch_parent;
  py::object key = r.parent_id_key;
  py::object name = r.name;
  // Here max_chunks limits children, not parents: five children belonging to two parents end as
  // two results.
  py::object pending = base.attr("retrieve")(query, embedding, sources, max_chunks, similarity_threshold, filters,
                                             py::arg("tenant") = tenant);
  py::object children = co_await qo::py::Await(std::move(pending));
  py::list result;
  py::dict position;  // parent id -> index in result
  for (py::handle child_handle : children) {
    py::object child = py::reinterpret_borrow<py::object>(child_handle);
    py::object chunk = kn::CandidateGet(child, kn::CandidateField::kChunk);
    py::object metadata = qo::py::PeekAttr(chunk, "metadata");  // read for one key: the chunk keeps none made
    py::object parent_id = metadata.attr("get")(key);
    // A missing, empty or otherwise false id marks a chunk without a parent, and its candidate is
    // kept unchanged in its place.
    if (!qo::py::Truthy(parent_id)) {
      result.append(child);
      continue;
    }
    PyObject* at = PyDict_GetItemWithError(position.ptr(), parent_id.ptr());
    if (at == nullptr && PyErr_Occurred()) throw py::error_already_set();
    // A sibling has already brought this parent in, so no second fetch is made; at most the score
    // changes.
    if (at != nullptr) {
      // own number: a position this table holds
      size_t i = py::cast<size_t>(py::handle(at));
      py::object entry = result[i];
      // Strictly greater, so a tie leaves the entry alone. If siblings score 0.6, 0.8 and 0.7, the
      // parent enters with 0.6, is replaced by a copy with 0.8, and the last changes nothing.
      // Score and breakdown come from the better child; the parent keeps its place, as the result
      // is not sorted again.
      if (kn::CandidateScore(child) > kn::CandidateScore(entry)) {
        result[i] = kn::RescoredCopy(entry, kn::CandidateGet(child, kn::CandidateField::kScore),
                                     kn::CandidateGet(child, kn::CandidateField::kBreakdown));
      }
      continue;
    }
    py::object fetched = fetch(parent_id, py::arg("tenant") = tenant);
    py::object parent = co_await qo::py::Await(std::move(fetched));
    // The fetcher found no parent, so the child stands in for it. No position is recorded, hence a
    // later child with the same id asks the fetcher again.
    if (parent.is_none()) {
      result.append(child);
      continue;
    }
    // Recorded before the append, when the length of result is exactly the index the parent is
    // about to take.
    position[parent_id] = py::int_(py::len(result));
    py::object score = kn::CandidateGet(child, kn::CandidateField::kScore);
    // The parent goes in as a copy carrying the child's score, so the fetched chunk stays as the
    // fetcher returned it. Source and breakdown are the child's, and the candidate bears this
    // retriever's name.
    result.append(kn::NewCandidate(kn::ChunkWithScore(parent, score), score,
                                   kn::CandidateGet(child, kn::CandidateField::kSource), name,
                                   kn::CandidateGet(child, kn::CandidateField::kBreakdown)));
  }
  // The cut comes after the whole walk, as a later child can still raise the score of a parent
  // placed early. Parents beyond the limit have been fetched by then too.
  int64_t limit = qo::py::ReadCount(max_chunks, "max_chunks", qo::py::kNoFloor);
  py::list out;
  for (py::handle c : result) {
    // Tested before appending, so a limit of zero or less gives an empty list.
    if (static_cast<int64_t>(py::len(out)) >= limit) break;
    out.append(c);
  }
  co_return out;
}

void Bind(py::module_& m) {
  m.doc() = "Parent-document retrieval: split_into_children and ParentDocumentRetriever.";
  py::object interface = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kKnowledgeRetriever));
  m.attr("PARENT_MARKER") = qo::py::Imported(qo::py::ImportName::kKnowledgeParentMarker);
  py::object callable = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTypingCallable));
  py::object awaitable = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTypingAwaitable));
  py::object optional = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTypingOptional));
  py::object optional_chunk = optional[qo::py::Imported(qo::py::ImportName::kKnowledgeChunk)];
  // The ellipsis leaves the fetcher's parameters open in the type; Retrieve calls it with the
  // parent id and a tenant keyword, so it has to accept both. Its awaited result may be None.
  m.attr("ParentFetcher") = callable[py::make_tuple(py::ellipsis(), awaitable[optional_chunk])];

  // The lambda has no default arguments; the defaults for overlap and parent_id_key stand in the
  // signature text below.
  qo::py::DefFunction(
      m, "split_into_children",
      [](py::object parents, py::object child_size, py::object overlap, py::object key) {
        return SplitIntoChildren(std::move(parents), std::move(child_size), std::move(overlap), std::move(key));
      },
      "parents: list[KnowledgeChunk], child_size: int, *, overlap: int = 0, parent_id_key: str = 'parent_id'",
      "Cuts each parent's content into windows of `child_size` characters starting every child_size - overlap\n"
      "characters; each becomes a child chunk \"<parent id>:child:<n>\" whose metadata is the parent's plus\n"
      "`parent_id_key` -> the parent's id. An overlap at or above child_size gives back-to-back windows.\n"
      "ValueError unless child_size >= 1 and overlap >= 0.");
  qo::py::DefFunction(
      m, "_rescore",
      [](py::object candidate, py::object score, py::object breakdown) {
        return Rescore(std::move(candidate), std::move(score), std::move(breakdown));
      },
      "candidate: RetrievalCandidate, score: float, breakdown: dict[str, float] | None = None",
      "A copy of the candidate with `score` (and `breakdown` when given), whose chunk is a copy scored `score`.");

  py::class_<Retriever> cls(m, "ParentDocumentRetriever",
                            "Wraps a retriever of child chunks: each matched child's parent takes its place, scored "
                            "with its best child's score; chunks naming no parent pass through.",
                            qo::py::GcMembers<Retriever, &Retriever::base, &Retriever::fetch_parent,
                                              &Retriever::parent_id_key, &Retriever::name>());
  // The collaborators are stored without checks, so an unsuitable base or fetcher shows up at the
  // first retrieve. The default key equals that of split_into_children, which lets the two work
  // together when neither is told otherwise.
  cls.def(py::init([](py::object base, py::object fetch_parent, py::object key, py::object name) {
            return Retriever{base, fetch_parent, key, name};
          }),
          py::arg("base"), py::arg("fetch_parent"), py::kw_only(), py::arg("parent_id_key") = "parent_id",
          py::arg("name") = "parent_document");
  cls.def_property_readonly("name", [](Retriever& r) { return r.name; }, "The retriever's name.");
  cls.def_property_readonly("_base", [](Retriever& r) { return r.base; });
  cls.def_property_readonly("_fetch_parent", [](Retriever& r) { return r.fetch_parent; });
  cls.def_property_readonly("_parent_id_key", [](Retriever& r) { return r.parent_id_key; });
  cls.def_property_readonly("_name", [](Retriever& r) { return r.name; });
  qo::py::DefAsync(cls, "retrieve", qo::py::MakeFast("retrieve", &Retrieve),
                   "self, query: str, embedding: list[float] | None, sources: list[KnowledgeSource], max_chunks: int, "
                   "similarity_threshold: float, filters: dict[str, Any] | None = None, *, tenant: str | None",
                   "The base retriever's candidates with each child replaced by its parent (fetched once per parent,\n"
                   "in place of its first child, scored with its best child's score), cut to `max_chunks`.");
  // Makes isinstance checks against the interface succeed without inheriting from it.
  interface.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("PARENT_MARKER", "ParentDocumentRetriever", "split_into_children"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::parent_document

namespace qo::modules {
void BindRuntimeKnowledgeParentDocument(pybind11::module_& m) {
  qo::mod::runtime::knowledge::parent_document::Bind(m);
}
}  // namespace qo::modules
