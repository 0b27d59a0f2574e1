// quarlo.runtime.knowledge.retrieval: the three built-in knowledge retrievers (semantic, keyword,
// hybrid) and the chunk listing they share. The candidate and chunk helpers of retrieval.hpp (source
// resolution among them) are in retrieval_candidates.cpp.
//
// The keyword retriever ranks in C++ over the content store's own BM25 index when the store offers
// a BM25Index: the postings walk, the BM25 sums, the positive-score cut and the sort (score, then
// ordinal) run in the index's kernel, on a worker thread without the GIL when the postings to walk
// are many (under the index's read lock, so the ranking sees one state of the index). Any other
// index object (a subclass that overrides one of its reads among them) is read through its Python
// operations; a store without an index, or whose `all` or `search_text` is not the code that keeps
// its index, is scanned.
//
// A keyword leg that follows another (in the hybrid retriever, or as a later step of a search) may
// have its ranking begun while the earlier leg waits (KeywordAhead): only over the system's own
// stores, whose reads run no other code, and taken only while the index is unchanged.
//
// Concurrency: event loop thread, GIL held; every store call is awaited one after another, and each
// hit handled is a unit of the thread's slice (knowledge::SlicePass).
#include "quarlo/runtime/knowledge/retrieval.hpp"
#include "lib/base/stepped_map.hpp"

#include <cfloat>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/knowledge/bm25.hpp"
#include "bridge/gil.hpp"
#include "bridge/gil_turns.hpp"
#include "quarlo/runtime/knowledge/bm25_index.hpp"
#include "quarlo/runtime/knowledge/enrichment.hpp"
#include "quarlo/runtime/knowledge/filters.hpp"
#include "quarlo/runtime/knowledge/slices.hpp"
#include "quarlo/runtime/knowledge/storage_impl.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/overrides.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::runtime::knowledge::retrieval {

namespace py = pybind11;
namespace kn = qo::knowledge;
namespace rt = qo::mod::runtime::knowledge::retrieval;
using qo::py::Task;

struct KeywordAhead::Ranking {
  std::shared_ptr<kn::Bm25Index> index;
  std::vector<std::string> terms;
  int64_t limit = 0;
  bool started = false;  // the ranking task has run its first step
  bool done = false;     // `hits` holds the ranking of the index at `version`
  uint64_t version = 0;
  std::vector<kn::Bm25Hit> hits;
  // The sources (the caller's list, by identity and length) whose ids were found to cover the
  // index's corpus at `covers_version`: the leg asks again only when either changed.
  const PyObject* covered_sources = nullptr;
  Py_ssize_t covered_count = 0;
  uint64_t covers_version = 0;
};

namespace {

// Queries whose distinct terms' postings stay below this are ranked on the loop thread: the kernel
// walks each posting at most once (blocks that cannot add a candidate only test a bit), plus a
// rescoring that costs no more than that walk, so such a ranking takes well under 1 ms warm and
// stays under 1.6 ms of loop-thread time on a loaded machine with cold caches (a 100,000-chunk
// corpus of common words, caches flushed before each query), inside the loop's 2 ms step. Larger
// ones go to a worker; the cut is not lower because the hop there and back costs a loaded machine
// milliseconds of waiting for the threads to be scheduled.
constexpr size_t kInlinePostings = 40000;

struct Semantic {
  py::object storage;
};
struct Keyword {
  py::object storage;
};
struct Hybrid {
  py::object semantic, keyword;
};

bool IsKeyError(const py::error_already_set& e) { return e.matches(PyExc_KeyError); }

// storage.get(concern), or None when no provider is registered for it (KeyError).
py::object Concern(py::handle storage, const char* concern) {
  try {
    return storage.attr("get")(py::str(concern));
  } catch (py::error_already_set& e) {
    if (!IsKeyError(e)) throw;
    return py::none();
  }
}

// The metadata entry `key` of a chunk is set: present and truthy.
bool MetadataFlag(py::handle metadata, PyObject* key) {
  if (PyDict_Check(metadata.ptr())) {
    PyObject* v = PyDict_GetItemWithError(metadata.ptr(), key);
    if (v == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return false;
    }
    return qo::py::Truthy(v);
  }
  return qo::py::Truthy(metadata.attr("get")(py::handle(key)));
}

py::object ChunkField(py::handle chunk, const char* name) { return qo::py::Attr(chunk, py::str(name)); }

// A chunk's metadata for reading: a stored chunk's is read without being made or kept (a read by
// attribute would make the stored chunk a container the collector walks on every full pass again).
py::object ChunkMetadata(py::handle chunk) {
  if (const auto* builtin = enrichment::AsBuiltinChunk(chunk)) return builtin->metadata.Peek();
  return ChunkField(chunk, "metadata");
}

// The ids of a search's sources, asked `id in {source.id for source in sources}` per hit. Ids that
// are all exact strs with a UTF-8 form are kept as a C++ table of their texts, so a search waiting
// on its stores keeps no Python set alive (each one the collector would walk); any other id, or a
// probe that is not an exact str, takes Python's own set and its own comparison.
class SourceIdSet {
 public:
  explicit SourceIdSet(py::handle sources) {
    for (py::handle source : sources) ids_.push_back(qo::py::Attr(source, "id"));
    texts_.reserve(ids_.size());
    for (const py::object& id : ids_) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_CheckExact(id.ptr()) ? PyUnicode_AsUTF8AndSize(id.ptr(), &size) : nullptr;
      if (data == nullptr) {
        PyErr_Clear();  // not a str, or lone surrogates: no UTF-8 form
        python_ = true;
        texts_.clear();
        return;
      }
      texts_.emplace(data, static_cast<size_t>(size));  // `ids_` keeps the viewed texts alive
    }
  }

  bool empty() const { return ids_.empty(); }

  bool Contains(py::handle id) {
    if (!python_ && PyUnicode_CheckExact(id.ptr())) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(id.ptr(), &size);
      if (data != nullptr) return texts_.count(std::string_view(data, static_cast<size_t>(size))) != 0;
      PyErr_Clear();  // lone surrogates: equal to none of the ids, which all have a UTF-8 form
      return false;
    }
    int in = PySet_Contains(AsSet().ptr(), id.ptr());
    if (in < 0) throw py::error_already_set();
    return in == 1;
  }

  // The texts of the ids, or null when they are not all exact strs (ask the Python set).
  const qo::SteppedSet<std::string_view>* Texts() const { return python_ ? nullptr : &texts_; }

  // The ids as a Python set, made on first need.
  const py::set& AsSet() {
    if (!set_) {
      set_ = py::set();
      for (const py::object& id : ids_) set_->add(id);
    }
    return *set_;
  }

 private:
  std::vector<py::object> ids_;
  qo::SteppedSet<std::string_view> texts_;
  bool python_ = false;
  std::optional<py::set> set_;
};

// `index.covers_corpus({source.id for source in sources})`: for exactly the system's BM25Index,
// asked of its C++ index over the ids' texts without a Python set.
bool CoversCorpus(py::handle index, SourceIdSet& ids) {
  py::handle index_cls = qo::py::Imported(qo::py::ImportName::kBM25Index);
  auto* index_type = reinterpret_cast<PyTypeObject*>(index_cls.ptr());
  if (Py_TYPE(index.ptr()) == index_type && qo::py::HoldsOwnNamespace(index_type) && ids.Texts() != nullptr) {
    const kn::Bm25Index* native = qo::mod::runtime::knowledge::bm25_index::IndexOf(index);
    const qo::SteppedSet<std::string_view>& texts = *ids.Texts();
    return native->CoversCorpus([&](std::string_view source) { return texts.count(source) != 0; });
  }
  return qo::py::Truthy(index.attr("covers_corpus")(ids.AsSet()));
}

bool MatchesFilters(py::handle chunk, py::handle filters) {
  return qo::mod::runtime::knowledge::filters::Matches(ChunkMetadata(chunk), filters);
}

Task<py::object> ListChunks(py::object storage, py::object sources, py::object filters, py::object tenant) {
  py::list out;
  if (storage.is_none()) co_return out;
  py::object content = Concern(storage, "content");
  if (content.is_none()) co_return out;
  SourceIdSet allowed(sources);
  py::list items(co_await storage_impl::ContentValues(content, tenant));
  static PyObject* deleted = qo::py::Name("is_deleted");
  static PyObject* parent = qo::py::Name("is_parent");
  bool filtering = !filters.is_none();
  for (py::handle item : qo::py::ItemsCopy(items)) {
    co_await knowledge::SlicePass();
    if (!rt::IsKnowledgeChunk(item)) continue;
    py::object metadata = ChunkMetadata(item);
    if (MetadataFlag(metadata, deleted) || MetadataFlag(metadata, parent)) continue;
    if (!allowed.empty() && !allowed.Contains(ChunkField(item, "source_id"))) continue;
    if (filtering && !qo::mod::runtime::knowledge::filters::Matches(metadata, filters)) continue;
    out.append(item);
  }
  co_await knowledge::Release(std::move(items));
  co_return out;
}

// The strategy label of a retriever's candidates: its `name`, read from the object.
py::object NameOf(py::handle self) { return qo::py::Attr(self, "name"); }

// ---- Semantic ----

Task<py::object> SemanticRetrieve(py::object self, py::object query, py::object embedding, py::object sources,
                                  py::object max_chunks, py::object similarity_threshold, py::object filters,
                                  py::object tenant) {
  (void)query;
  qo::py::CheckCount(max_chunks, "max_chunks", LLONG_MIN, true);  // before an empty answer
  (void)qo::py::ReadScore(similarity_threshold, "similarity_threshold", true);
  py::list out;
  py::object storage = qo::py::Self<Semantic>(self).storage;
  if (storage.is_none() || embedding.is_none() || py::len(embedding) == 0) co_return out;
  py::object vector = Concern(storage, "vector");
  if (vector.is_none()) co_return out;
  py::object wanted = max_chunks * py::int_(4);
  py::object pending = vector.attr("search")(embedding, wanted, py::arg("filters") = filters,
                                             py::arg("tenant") = tenant);
  py::object hits = co_await qo::py::Await(std::move(pending));
  // The hits are read into the frame and the store's list let go: the search waits on every hit
  // that follows (its chunk, the loop's slice), and a list of pairs kept meanwhile is a tracked
  // tuple per hit for every full pass of the collector to walk. A hit other than an exact pair is
  // kept as it came and read (and refused when it is no pair) only when the loop reaches it.
  struct Hit {
    py::object key, similarity, other;
  };
  std::vector<Hit> pairs;
  for (py::handle hit : hits) {
    if (PyTuple_CheckExact(hit.ptr()) && PyTuple_GET_SIZE(hit.ptr()) == 2) {
      pairs.push_back(Hit{py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(hit.ptr(), 0)),
                          py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(hit.ptr(), 1)), py::object()});
    } else {
      pairs.push_back(Hit{py::object(), py::object(), py::reinterpret_borrow<py::object>(hit)});
    }
  }
  hits = py::object();
  SourceIdSet allowed(sources);
  for (Hit& hit : pairs) {
    // The store's answer may come back from a worker in the same loop pass as many others': each
    // hit is a unit of the thread's slice.
    co_await knowledge::SlicePass();
    py::object key = std::move(hit.key);
    py::object similarity = std::move(hit.similarity);
    if (hit.other) {
      py::tuple pair = py::tuple(std::move(hit.other));
      if (py::len(pair) != 2) qo::py::RaiseBuiltin(PyExc_ValueError, "a vector search hit must be a (key, similarity) pair");
      key = pair[0];
      similarity = pair[1];
    }
    if (similarity < similarity_threshold) continue;
    py::object got = vector.attr("get")(key, py::arg("tenant") = tenant);
    py::object value = co_await qo::py::Await(std::move(got));
    py::object chunk;
    if (rt::IsKnowledgeChunk(value)) {
      chunk = value;
    } else {
      bool missing = false;
      try {
        py::object content = storage.attr("get")(py::str("content"));
        py::object fetch = content.attr("get")(key, py::arg("tenant") = tenant);
        chunk = co_await qo::py::Await(std::move(fetch));
      } catch (py::error_already_set& e) {
        if (!IsKeyError(e)) throw;
        missing = true;
      }
      if (missing || !rt::IsKnowledgeChunk(chunk)) continue;
    }
    if (!allowed.empty() && !allowed.Contains(ChunkField(chunk, "source_id"))) continue;
    if (!MatchesFilters(chunk, filters)) continue;
    py::dict breakdown;
    breakdown["embedding"] = similarity;
    out.append(rt::NewCandidate(chunk, similarity, rt::ResolveSource(chunk, sources), NameOf(self), breakdown));
    if (py::int_(py::len(out)) >= max_chunks) break;
  }
  co_return out;
}

// ---- Keyword ----

struct Ranked {
  double score;
  py::object id;
};

// A count, a length or a mean an index object answers (a stand-in's or a subclass's operations): a
// finite number at least 0, refused by `what` otherwise (a NaN length would score every chunk NaN).
double IndexNumber(py::handle value, const char* what) { return qo::py::ReadRate(value, what, 0.0, DBL_MAX); }

// The index's ranking through its Python operations (an index object other than BM25Index).
std::vector<Ranked> RankThroughPython(py::handle index, const std::vector<std::string>& terms,
                                      const py::list& term_objs, py::object subset, double n_docs, double avgdl,
                                      py::object max_chunks) {
  py::dict df;
  py::dict candidates;  // id -> {term: tf}
  py::list unique;
  {
    py::set seen;
    for (py::handle t : qo::py::ItemsCopy(term_objs)) {
      if (seen.contains(t)) continue;
      qo::py::SetAdd(seen, t);
      unique.append(t);
    }
  }
  // Every posting and candidate runs the index's Python code: threads waiting for the GIL are let
  // have it as they go (the maps are this call's own).
  qo::py::GilTurns turns;
  for (py::handle t : unique) {
    py::object postings = index.attr("postings")(t);
    int64_t count = 0;
    for (py::handle item : postings.attr("items")()) {
      turns.Step();
      py::tuple kv(py::reinterpret_borrow<py::object>(item));
      py::object id = kv[0];
      if (!subset.is_none() && !py::reinterpret_borrow<py::set>(subset).contains(id)) continue;
      ++count;
      py::object entry = qo::py::AttrOr(candidates, "get", py::none())(id);
      if (entry.is_none()) {
        entry = py::dict();
        candidates[id] = entry;
      }
      entry[t] = kv[1];
    }
    df[t] = subset.is_none() ? index.attr("df")(t) : py::int_(count);
  }
  (void)terms;
  struct Item {
    double score;
    int64_t seq;
    py::object id;
  };
  std::vector<Item> scored;
  for (auto kv : candidates) {
    turns.Step();
    py::object id = py::reinterpret_borrow<py::object>(kv.first);
    py::dict tfs = py::reinterpret_borrow<py::dict>(kv.second);
    double dl = IndexNumber(index.attr("doc_len")(id), "BM25 index doc_len()");
    double score = 0.0;
    for (py::handle t : qo::py::ItemsCopy(term_objs)) {
      if (!tfs.contains(t)) continue;
      double tf = IndexNumber(tfs[t], "BM25 index term frequency");
      if (tf == 0) continue;
      score += kn::Bm25TermScore(tf, IndexNumber(df[t], "BM25 index df()"), n_docs, dl, avgdl);
    }
    if (score > 0) scored.push_back(Item{score, qo::py::ReadCount(index.attr("seq")(id), "BM25 index seq()", qo::py::kNoFloor), id});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Item& a, const Item& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.seq < b.seq;
  });
  const int64_t limit = qo::py::ReadCount(max_chunks, "max_chunks", qo::py::kNoFloor);  // past 64 bits, the largest cut there is
  std::vector<Ranked> out;
  for (Item& item : scored) {
    if (static_cast<int64_t>(out.size()) >= limit) break;
    out.push_back(Ranked{item.score, std::move(item.id)});
  }
  return out;
}

// The store whose methods a content concern's index stands for: the concern itself, or the store
// behind the registry's tenant gate (the gate reads the index from it).
py::object IndexOwner(py::handle content) {
  py::handle gate_cls = qo::py::Imported(qo::py::ImportName::kTenantGate);
  if (Py_TYPE(content.ptr()) == reinterpret_cast<PyTypeObject*>(gate_cls.ptr())) return qo::py::Attr(content, "_inner");
  return py::reinterpret_borrow<py::object>(content);
}

int64_t Limit(py::handle max_chunks) {
  const int64_t n = qo::py::ReadCount(max_chunks, "max_chunks", qo::py::kNoFloor);  // past 64 bits, the largest cut there is
  return n < 0 ? 0 : n;
}

// Scores past which a ranking sorts without the GIL (4,096 take some 200 microseconds).
constexpr std::size_t kSortWithGil = 4096;

Task<py::object> FullScan(py::object self, std::vector<std::string> terms, py::object sources,
                          py::object max_chunks, py::object filters, py::object tenant) {
  py::list out;
  py::object storage = qo::py::Self<Keyword>(self).storage;
  py::object listed = co_await ListChunks(storage, sources, filters, tenant);
  py::list chunks = py::reinterpret_borrow<py::list>(listed);
  size_t n = py::len(chunks);
  if (n == 0) co_return out;
  auto texts = std::make_shared<std::vector<std::string>>();
  texts->reserve(n);
  // Each chunk's text is read on the loop's slice clock (a store's chunks may be many).
  for (std::size_t i = 0; i < n; ++i) {
    co_await knowledge::SlicePass();
    texts->push_back(qo::py::Utf8(ChunkField(chunks[i], "content"), "chunk content"));
  }
  auto job = [texts, terms]() { return kn::ScoreTexts(*texts, terms); };
  std::vector<double> scores = co_await qo::py::ToThreadCancellable(job);
  if (n >= kSortWithGil) {
    // The texts (the worker is done with them) are many strings to free: freed without the GIL.
    std::vector<std::string> read = std::move(*texts);
    qo::py::ReleasedGil released;
    std::vector<std::string>().swap(read);
  }
  // The chunks that score, highest first and ties in listing order: their (score, position) pairs,
  // sorted without the GIL when there are many (a store's every chunk may match).
  std::vector<std::pair<double, std::size_t>> scored;
  for (size_t i = 0; i < n; ++i) {
    if (scores[i] > 0) scored.emplace_back(scores[i], i);
  }
  auto higher = [](const std::pair<double, std::size_t>& a, const std::pair<double, std::size_t>& b) {
    return a.first > b.first;
  };
  if (scored.size() < kSortWithGil) {
    std::stable_sort(scored.begin(), scored.end(), higher);
  } else {
    qo::py::ReleasedGil released;
    std::stable_sort(scored.begin(), scored.end(), higher);
  }
  int64_t limit = Limit(max_chunks);
  for (auto& [score, i] : scored) {
    if (static_cast<int64_t>(py::len(out)) >= limit) break;
    py::object chunk = chunks[i];
    py::float_ s(score);
    py::dict breakdown;
    breakdown["keyword"] = s;
    out.append(rt::NewCandidate(chunk, s, rt::ResolveSource(chunk, sources), NameOf(self), breakdown));
  }
  co_return out;
}

// Ranks on the index's kernel: inline when the postings to walk are few, else on a worker thread
// under the index's read lock (the index stays alive through the shared reference).
Task<std::vector<kn::Bm25Hit>> RankOnIndex(std::shared_ptr<kn::Bm25Index> index, std::vector<std::string> terms,
                                           std::shared_ptr<std::vector<std::string>> subset, size_t limit) {
  // The kernel walks each distinct term's postings once, however often the query repeats it.
  size_t work = 0;
  qo::SteppedSet<std::string_view> seen;
  for (const std::string& t : terms) {
    if (!seen.insert(t).second) continue;
    if (const auto* p = index->Postings(t)) work += p->size();
  }
  if (subset) work += subset->size();
  if (work <= kInlinePostings) co_return index->Search(terms, subset.get(), limit);
  auto job = [index, terms, subset, limit]() {
    auto lock = index->ReadLock();
    return index->Search(terms, subset.get(), limit);
  };
  std::vector<kn::Bm25Hit> hits = co_await qo::py::ToThreadCancellable(job);
  co_return hits;
}

// The keyword leg; with `ahead`, the ranking begun for it is taken when it still holds.
Task<py::object> KeywordRetrieveImpl(py::object self, py::object query, py::object embedding, py::object sources,
                                     py::object max_chunks, py::object similarity_threshold, py::object filters,
                                     py::object tenant, const KeywordAhead* ahead) {
  (void)embedding;
  // Not used by the keyword leg, read all the same: one value means one thing on every leg.
  (void)qo::py::ReadScore(similarity_threshold, "similarity_threshold", true);
  qo::py::CheckCount(max_chunks, "max_chunks", LLONG_MIN, true);  // before an empty answer
  py::list out;
  py::object storage = qo::py::Self<Keyword>(self).storage;
  if (storage.is_none()) co_return out;
  py::object content = Concern(storage, "content");
  if (content.is_none()) co_return out;
  std::vector<std::string> terms = kn::Tokenize(qo::py::Utf8(query, "query"));
  if (terms.empty()) co_return out;

  // The index: the tenant's own (bm25_index_for), else one the store keeps for everyone. An index
  // stands for the chunks the store's `all` lists, so it is read only where the class that keeps it
  // also defines `all` and `search_text`: a subclass that lists or searches its chunks its own way
  // is scanned through its methods instead.
  py::object index = py::none();
  py::object owner = IndexOwner(content);
  py::object index_for = qo::py::AttrOr(content, "bm25_index_for", py::none());
  bool per_tenant = !index_for.is_none() && PyCallable_Check(index_for.ptr());
  if (per_tenant) {
    if (qo::py::OptionalOperationFits(owner, "bm25_index_for", {"all", "search_text"})) index = index_for(tenant);
  } else if (qo::py::OptionalOperationFits(owner, "bm25_index", {"all", "search_text"})) {
    index = qo::py::AttrOr(content, "bm25_index", py::none());
    // One index for the whole store holds every tenant's chunks: a named tenant is scanned over its
    // own chunks instead, so another tenant's texts neither shape its scores nor take its places.
    if (!index.is_none() && !tenant.is_none()) index = py::none();
  }
  if (index.is_none()) {
    py::object result = co_await FullScan(self, std::move(terms), sources, max_chunks, filters, tenant);
    co_return result;
  }

  std::shared_ptr<kn::Bm25Index> native = qo::mod::runtime::knowledge::bm25_index::SharedIndexOf(index);
  bool whole = py::len(sources) == 0;
  if (!whole && ahead != nullptr && native) {
    // The ranking begun ahead was begun only for sources that cover the corpus.
    const KeywordAhead::Ranking& got = *ahead->ranking();
    whole = got.index == native && got.covered_sources == sources.ptr() &&
            got.covered_count == PyObject_Length(sources.ptr()) && got.covers_version == native->Version();
  }
  if (!whole) {
    py::object covers = qo::py::AttrOr(index, "covers_corpus", py::none());
    if (!covers.is_none() && PyCallable_Check(covers.ptr())) {
      SourceIdSet ids(sources);
      whole = CoversCorpus(index, ids);
    }
  }
  bool filtered = !filters.is_none() && qo::py::Truthy(filters);
  int64_t limit = Limit(max_chunks);

  std::vector<Ranked> ranked;
  if (whole && !filtered) {
    if (IndexNumber(index.attr("n_docs"), "BM25 index n_docs") == 0) co_return out;
    if (native) {
      std::vector<kn::Bm25Hit> hits;
      bool taken = false;
      if (ahead != nullptr) {
        const KeywordAhead::Ranking& got = *ahead->ranking();
        // One that has not begun (the earlier leg never suspended) is left to its owner to drop:
        // waiting for it would cost the loop a pass the leg does not otherwise take.
        if (got.started && !got.done) co_await qo::py::Await(ahead->task());
        taken = got.done && got.index == native && got.limit == limit && got.terms == terms &&
                got.version == native->Version();
        if (taken) hits = got.hits;
      }
      if (!taken) hits = co_await RankOnIndex(native, terms, nullptr, static_cast<size_t>(limit));
      for (auto& h : hits) ranked.push_back(Ranked{h.score, qo::py::FromUtf8(h.id)});
    } else {
      py::list term_objs;
      for (const auto& t : terms) term_objs.append(qo::py::FromUtf8(t));
      ranked = RankThroughPython(index, terms, term_objs, py::none(), IndexNumber(index.attr("n_docs"), "BM25 index n_docs"),
                                 IndexNumber(index.attr("avgdl"), "BM25 index avgdl"), max_chunks);
    }
  } else {
    py::object chunks = co_await ListChunks(storage, sources, filters, tenant);
    if (py::len(chunks) == 0) co_return out;
    // The listed chunks may be the whole store's: their ids are read on the loop's slice clock (the
    // list and the set are this call's own).
    py::set ids;
    for (py::handle c : chunks) {
      co_await knowledge::SlicePass();
      qo::py::SetAdd(ids, ChunkField(c, "id"));
    }
    if (native) {
      auto subset = std::make_shared<std::vector<std::string>>();
      subset->reserve(py::len(ids));
      for (py::handle id : ids) {
        co_await knowledge::SlicePass();
        subset->push_back(qo::py::Utf8(id, "chunk id"));
      }
      std::vector<kn::Bm25Hit> hits = co_await RankOnIndex(native, terms, subset, static_cast<size_t>(limit));
      for (auto& h : hits) ranked.push_back(Ranked{h.score, qo::py::FromUtf8(h.id)});
    } else {
      double n_docs = static_cast<double>(py::len(ids));
      double total = 0.0;
      for (py::handle id : ids) total += IndexNumber(index.attr("doc_len")(id), "BM25 index doc_len()");
      py::list term_objs;
      for (const auto& t : terms) term_objs.append(qo::py::FromUtf8(t));
      ranked = RankThroughPython(index, terms, term_objs, ids, n_docs, total / n_docs, max_chunks);
    }
  }

  for (Ranked& r : ranked) {
    co_await knowledge::SlicePass();
    py::object fetch = content.attr("get")(r.id, py::arg("tenant") = tenant);
    py::object chunk = co_await qo::py::Await(std::move(fetch));
    if (!rt::IsKnowledgeChunk(chunk)) continue;
    py::float_ s(r.score);
    py::dict breakdown;
    breakdown["keyword"] = s;
    out.append(rt::NewCandidate(chunk, s, rt::ResolveSource(chunk, sources), NameOf(self), breakdown));
  }
  co_return out;
}

Task<py::object> KeywordRetrieve(py::object self, py::object query, py::object embedding, py::object sources,
                                 py::object max_chunks, py::object similarity_threshold, py::object filters,
                                 py::object tenant) {
  Task<py::object> leg = KeywordRetrieveImpl(std::move(self), std::move(query), std::move(embedding), std::move(sources),
                                             std::move(max_chunks), std::move(similarity_threshold),
                                             std::move(filters), std::move(tenant), nullptr);
  py::object out = co_await leg;
  co_return out;
}

}  // namespace

KeywordAhead::KeywordAhead(py::object strategy, std::shared_ptr<Ranking> ranking, py::object task)
    : strategy_(std::move(strategy)), ranking_(std::move(ranking)), task_(std::move(task)) {}

KeywordAhead::~KeywordAhead() {
  // Work nobody will take: a ranking still queued or on a worker is dropped with its task.
  if (!task_) return;
  try {
    if (!qo::py::Truthy(task_.attr("done")())) task_.attr("cancel")();
  } catch (...) {
    qo::py::StopIfThreadEnded();
    PyErr_Clear();
  }
}

namespace {

// The ranking of `r`, kept only when the index did not change while it was made (a change while a
// worker waited for the index's lock).
Task<py::object> RankAhead(std::shared_ptr<KeywordAhead::Ranking> r) {
  r->started = true;
  const uint64_t version = r->index->Version();
  try {
    std::vector<kn::Bm25Hit> hits = co_await RankOnIndex(r->index, r->terms, nullptr, static_cast<size_t>(r->limit));
    if (r->index->Version() == version) {
      r->hits = std::move(hits);
      r->version = version;
      r->done = true;
    }
  } catch (...) {
    // The leg ranks again and meets the same failure in its own place.
    qo::py::RethrowUnlessOrdinary();
  }
  co_return py::none();
}

// Every source is exactly a KnowledgeSource record, whose id reads no other code.
bool PlainSources(py::handle sources) {
  py::handle source_cls = qo::py::Imported(qo::py::ImportName::kKnowledgeSource);
  if (!PyList_CheckExact(sources.ptr())) return false;
  for (py::handle s : sources) {
    if (Py_TYPE(s.ptr()) != reinterpret_cast<PyTypeObject*>(source_cls.ptr())) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<KeywordAhead> StartKeywordAhead(py::handle strategy, py::handle query, py::handle sources,
                                                py::handle max_chunks, py::handle filters, py::handle tenant) {
  py::handle registry_cls = qo::py::Imported(qo::py::ImportName::kStorageRegistry);
  py::handle ensure_future = qo::py::Imported(qo::py::ImportName::kAsyncioEnsureFuture);
  try {
    const Keyword* leg = qo::py::AsUnpatched<Keyword>(strategy);
    auto* registry_type = reinterpret_cast<PyTypeObject*>(registry_cls.ptr());
    if (leg == nullptr || Py_TYPE(leg->storage.ptr()) != registry_type || !qo::py::HoldsOwnNamespace(registry_type)) {
      return nullptr;
    }
    if ((!filters.is_none() && qo::py::Truthy(filters)) || !PlainSources(sources) || !PyUnicode_Check(query.ptr())) {
      return nullptr;
    }
    py::object content = Concern(leg->storage, "content");
    if (!storage_impl::IsExactContentStore(content)) return nullptr;
    std::vector<std::string> terms = kn::Tokenize(qo::py::Utf8(query, "query"));
    if (terms.empty()) return nullptr;
    py::object index = content.attr("bm25_index_for")(tenant);
    std::shared_ptr<kn::Bm25Index> native = qo::mod::runtime::knowledge::bm25_index::SharedIndexOf(index);
    if (!native || native->NDocs() == 0) return nullptr;
    auto ranking = std::make_shared<KeywordAhead::Ranking>();
    if (py::len(sources) != 0) {
      SourceIdSet ids(sources);
      if (!CoversCorpus(index, ids)) return nullptr;
      ranking->covered_sources = sources.ptr();
      ranking->covered_count = PyObject_Length(sources.ptr());
      ranking->covers_version = native->Version();
    }
    ranking->index = std::move(native);
    ranking->terms = std::move(terms);
    ranking->limit = Limit(max_chunks);
    py::object task = ensure_future(RankAhead(ranking).ToPython());
    return std::make_unique<KeywordAhead>(py::reinterpret_borrow<py::object>(strategy), std::move(ranking),
                                          std::move(task));
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    return nullptr;
  }
}

Task<py::object> RetrieveKeywordAhead(const KeywordAhead& ahead, py::object query, py::object embedding,
                                      py::object sources, py::object max_chunks, py::object similarity_threshold,
                                      py::object filters, py::object tenant) {
  Task<py::object> leg = KeywordRetrieveImpl(ahead.strategy(), std::move(query), std::move(embedding),
                                             std::move(sources), std::move(max_chunks),
                                             std::move(similarity_threshold), std::move(filters), std::move(tenant),
                                             &ahead);
  py::object out = co_await leg;
  co_return out;
}

namespace {

// ---- Hybrid ----

Task<py::object> HybridRetrieve(py::object self, py::object query, py::object embedding, py::object sources,
                                py::object max_chunks, py::object similarity_threshold, py::object filters,
                                py::object tenant) {
  (void)qo::py::ReadScore(similarity_threshold, "similarity_threshold", true);
  Hybrid& h = qo::py::Self<Hybrid>(self);
  py::object semantic = h.semantic;
  py::object keyword = h.keyword;
  // The system's semantic retriever runs as a C++ task: no Python coroutine and driver stay alive
  // for it while it waits on the vector store.
  Task<py::object> first_leg;
  py::object first;
  if (qo::py::AsUnpatched<Semantic>(semantic) != nullptr) {
    first_leg = SemanticRetrieve(semantic, query, embedding, sources, max_chunks, similarity_threshold, filters, tenant);
  } else {
    first = semantic.attr("retrieve")(query, embedding, sources, max_chunks, similarity_threshold, filters,
                                      py::arg("tenant") = tenant);
  }
  std::unique_ptr<KeywordAhead> ahead = StartKeywordAhead(keyword, query, sources, max_chunks, filters, tenant);
  py::object semantic_list;
  if (first_leg.valid()) {
    semantic_list = co_await first_leg;
  } else {
    semantic_list = co_await qo::py::Await(std::move(first));
  }
  co_await knowledge::SlicePass();
  py::object keyword_list;
  if (ahead) {
    Task<py::object> second = RetrieveKeywordAhead(*ahead, query, embedding, sources, max_chunks,
                                                   similarity_threshold, filters, tenant);
    keyword_list = co_await second;
  } else {
    py::object second = keyword.attr("retrieve")(query, embedding, sources, max_chunks, similarity_threshold,
                                                  filters, py::arg("tenant") = tenant);
    keyword_list = co_await qo::py::Await(std::move(second));
  }
  co_await knowledge::SlicePass();

  py::object rrf_k = qo::py::Attr(self, "RRF_K");
  py::dict fused;      // id -> score (float)
  py::dict kept;       // id -> first candidate
  py::dict merged;     // id -> merged breakdown
  py::list order;      // ids in first-seen order
  for (py::handle list : {semantic_list, keyword_list}) {
    int64_t rank = 0;
    for (py::handle c : list) {
      ++rank;
      py::object id = rt::CandidateChunkId(c);
      py::object term = py::float_(1.0) / (rrf_k + py::int_(rank));
      PyObject* found = PyDict_GetItemWithError(fused.ptr(), id.ptr());
      if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
      if (found == nullptr) {
        fused[id] = py::float_(0.0) + term;
        kept[id] = c;
        merged[id] = py::dict();
        order.append(id);
      } else {
        fused[id] = py::reinterpret_borrow<py::object>(found) + term;
      }
      py::dict into = merged[id];
      into.attr("update")(rt::CandidateGet(c, rt::CandidateField::kBreakdown));
    }
  }
  std::vector<std::pair<double, py::object>> items;
  // own number: a fused score this loop stored
  for (py::handle id : order) items.emplace_back(py::cast<double>(fused[id]), py::reinterpret_borrow<py::object>(id));
  rt::StableSortByScoreDesc(items);
  py::list out;
  int64_t limit = Limit(max_chunks);
  py::str rrf("rrf");
  for (auto& [score, id] : items) {
    py::object c = kept[id];
    py::dict breakdown = merged[id];
    rt::CandidateSet(c, rt::CandidateField::kScore, fused[id]);
    rt::CandidateSet(c, rt::CandidateField::kBreakdown, breakdown);
    if (py::len(breakdown) > 1) rt::CandidateSet(c, rt::CandidateField::kStrategy, rrf);
    if (static_cast<int64_t>(py::len(out)) < limit) out.append(c);
  }
  co_return out;
}

}  // namespace

bool IsBuiltinRetriever(py::handle strategy) {
  return qo::py::AsUnpatched<Semantic>(strategy) != nullptr || qo::py::AsUnpatched<Keyword>(strategy) != nullptr ||
         qo::py::AsUnpatched<Hybrid>(strategy) != nullptr;
}

Task<py::object> RetrieveBuiltin(py::handle strategy, py::object query, py::object embedding, py::object sources,
                                 py::object max_chunks, py::object similarity_threshold, py::object filters,
                                 py::object tenant) {
  py::object self = py::reinterpret_borrow<py::object>(strategy);
  if (qo::py::AsUnpatched<Semantic>(strategy) != nullptr) {
    return SemanticRetrieve(std::move(self), std::move(query), std::move(embedding), std::move(sources),
                            std::move(max_chunks), std::move(similarity_threshold), std::move(filters),
                            std::move(tenant));
  }
  if (qo::py::AsUnpatched<Keyword>(strategy) != nullptr) {
    return KeywordRetrieve(std::move(self), std::move(query), std::move(embedding), std::move(sources),
                           std::move(max_chunks), std::move(similarity_threshold), std::move(filters),
                           std::move(tenant));
  }
  return HybridRetrieve(std::move(self), std::move(query), std::move(embedding), std::move(sources),
                        std::move(max_chunks), std::move(similarity_threshold), std::move(filters), std::move(tenant));
}

namespace {

constexpr const char* kRetrieveParams =
    "self, query: str, embedding: list[float] | None, sources: list[KnowledgeSource], max_chunks: int, "
    "similarity_threshold: float, filters: dict[str, Any] | None = None, *, tenant: str | None";

template <class F>
void DefRetrieve(py::handle cls, F fn, const char* doc) {
  qo::py::DefAsync(cls, "retrieve", qo::py::MakeFast("retrieve", fn), kRetrieveParams, doc);
}

void Bind(py::module_& m) {
  m.doc() = "The knowledge retrievers: SemanticRetriever, KeywordRetriever, HybridRetriever, and resolve_source.";
  qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);  // the records' module, bound first
  py::object interface = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kKnowledgeRetriever));

  m.attr("_tokenize") = qo::py::Imported(qo::py::ImportName::kBM25Tokenize);
  py::object resolve = qo::py::DefFunction(
      m, "_resolve_source", [](py::object chunk, py::object sources) { return rt::ResolveSource(chunk, sources); },
      "chunk: KnowledgeChunk, sources: list[KnowledgeSource]",
      "The first of `sources` whose id is the chunk's source_id (the record itself), else a new placeholder\n"
      "source with the chunk's source id and title, provider \"unknown\" and the current UTC time.");
  m.attr("resolve_source") = resolve;
  qo::py::DefFunction(
      m, "_matches_filters", [](py::object chunk, py::object filters) { return MatchesFilters(chunk, filters); },
      "chunk: KnowledgeChunk, filters: dict[str, Any] | None",
      "Whether the chunk's metadata passes the metadata filter (None or {} passes everything).");
  qo::py::DefAsync(
      m, "_list_chunks",
      qo::py::MakeFast("_list_chunks",
                       [](py::object storage, py::object sources, py::object filters, py::object tenant) {
                         return ListChunks(std::move(storage), std::move(sources), std::move(filters),
                                           std::move(tenant));
                       }),
      "storage: StorageRegistry | None, sources: list[KnowledgeSource], filters: dict[str, Any] | None = None, *, "
      "tenant: str | None",
      "The tenant's live, non-parent chunks of the requested sources (every source when empty) that pass the\n"
      "filters, in the content store's order. [] without storage or a \"content\" concern.");

  py::class_<Semantic> semantic(m, "SemanticRetriever",
                                 "The retriever \"semantic\": the vector store's nearest chunks at or above the "
                                 "similarity threshold, in the store's order.",
                                 qo::py::GcMembers<Semantic, &Semantic::storage>());
  semantic.def(py::init([](py::object storage) { return Semantic{std::move(storage)}; }),
               py::arg("storage") = py::none());
  semantic.def_property_readonly("name", [](py::handle) { return py::str("semantic"); }, "Always \"semantic\".");
  semantic.def_property_readonly("_storage", [](Semantic& r) { return r.storage; });
  DefRetrieve(semantic, &SemanticRetrieve,
              "Asks the vector store for 4 x max_chunks hits for `embedding` and keeps, in its order, those at or\n"
              "above `similarity_threshold` whose chunk belongs to `sources` (any when empty) and passes `filters`,\n"
              "up to `max_chunks`. [] without storage, a \"vector\" concern or an embedding.");
  interface.attr("register")(semantic);

  py::class_<Keyword> keyword(m, "KeywordRetriever",
                                "The retriever \"keyword\": Okapi BM25 (k1 1.5, b 0.75) over the tenant's chunks, "
                                "from the content store's BM25 index when it has one, else by scanning the chunks.",
                                qo::py::GcMembers<Keyword, &Keyword::storage>());
  keyword.def(py::init([](py::object storage) { return Keyword{std::move(storage)}; }),
              py::arg("storage") = py::none());
  keyword.attr("K1") = qo::py::Imported(qo::py::ImportName::kBM25K1);
  keyword.attr("B") = qo::py::Imported(qo::py::ImportName::kBM25B);
  keyword.def_property_readonly("name", [](py::handle) { return py::str("keyword"); }, "Always \"keyword\".");
  keyword.def_property_readonly("_storage", [](Keyword& r) { return r.storage; });
  DefRetrieve(keyword, &KeywordRetrieve,
              "The `max_chunks` best chunks by BM25 (scores above 0; ties by indexing order on the index path, by\n"
              "listing order in a scan), each fetched from the content store. `embedding` and\n"
              "`similarity_threshold` are not used.");
  interface.attr("register")(keyword);

  py::class_<Hybrid> hybrid(m, "HybridRetriever",
                            "The retriever \"hybrid\": the semantic and then the keyword leg, merged by reciprocal "
                            "rank fusion (RRF_K 60) on chunk id.",
                            qo::py::GcMembers<Hybrid, &Hybrid::semantic, &Hybrid::keyword>());
  py::object semantic_cls = semantic;
  py::object keyword_cls = keyword;
  hybrid.def(py::init([semantic_cls, keyword_cls](py::object sem, py::object kw, py::object storage) {
               if (sem.is_none()) sem = semantic_cls(storage);
               if (kw.is_none()) kw = keyword_cls(storage);
               return Hybrid{std::move(sem), std::move(kw)};
             }),
             py::arg("semantic") = py::none(), py::arg("keyword") = py::none(), py::arg("storage") = py::none());
  hybrid.attr("RRF_K") = 60;
  hybrid.def_property_readonly("name", [](py::handle) { return py::str("hybrid"); }, "Always \"hybrid\".");
  hybrid.def_property_readonly("_semantic", [](Hybrid& h) { return h.semantic; });
  hybrid.def_property_readonly("_keyword", [](Hybrid& h) { return h.keyword; });
  DefRetrieve(hybrid, &HybridRetrieve,
              "Runs the semantic leg, then the keyword leg, and fuses them: each occurrence at rank r adds\n"
              "1 / (RRF_K + r) to its chunk; the first candidate seen per chunk is kept and rewritten in place with\n"
              "the fused score, the merged breakdown and, with more than one breakdown entry, strategy \"rrf\".\n"
              "Returns the first `max_chunks` by fused score.");
  interface.attr("register")(hybrid);

  m.attr("__all__") = py::list(py::make_tuple("HybridRetriever", "KeywordRetriever", "SemanticRetriever",
                                              "resolve_source"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::retrieval

namespace qo::modules {
void BindRuntimeKnowledgeRetrieval(pybind11::module_& m) { qo::mod::runtime::knowledge::retrieval::Bind(m); }
}  // namespace qo::modules
