// Fusion, reranking, post-processing and selection for the knowledge search pipeline.
//
// Concurrency: event loop thread, GIL held.
#include "bridge/numbers.hpp"
#include "quarlo/runtime/knowledge/pipeline/search_ranking.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "quarlo/runtime/knowledge/pipeline/search_policy.hpp"
#include "quarlo/runtime/knowledge/processing/post.hpp"

namespace qo::mod::runtime::knowledge::pipeline::search {

// ---- Fusion ------------------------------------------------------------------------------------

namespace {

// The lists come out in the map's own order, which is also the order in which FuseWeighted walks
// the labels, so list i here belongs to weight i there.
py::list Lists(py::handle results) {
  py::list lists;
  for (py::handle value : qo::py::Attr(results, "values")()) lists.append(value);
  return lists;
}

// Scales one list's scores to 0..1 so that lists scored on different scales can be compared: 0.2,
// 0.6 and 1.0 become 0, 0.5 and 1. An empty list returns early, before values[0] is read.
std::vector<double> NormalizeMinMax(const std::vector<double>& values) {
  std::vector<double> out;
  if (values.empty()) return out;
  double lo = values[0], hi = values[0];
  for (double v : values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Equal scores, or a single one, leave no range to divide by, so each gets the midpoint 0.5.
  for (double v : values) out.push_back(hi == lo ? 0.5 : (v - lo) / (hi - lo));
  return out;
}

}  // namespace

py::object FuseRrf(py::handle results, py::handle fusion) {
  py::object k = qo::py::AttrOr(fusion, "rrf_k", py::none());
  // A setting of 0 is falsy, so it becomes 60 just as a missing one does.
  if (k.is_none() || !qo::py::Truthy(k)) k = py::int_(60);
  py::object fuser = Imported(ImportName::kRRFFusion)(k);
  return qo::py::Attr(fuser, "fuse")(Lists(results), k);
}

// Builds one weight per list for the fuser's constructor, in label order. A label the setting does
// not name weighs 1.0: {"keyword": 0.5} over the labels vector and keyword gives [1.0, 0.5].
py::object FuseWeighted(py::handle results, py::handle fusion) {
  py::object weights = qo::py::AttrOr(fusion, "weights", py::none());
  if (weights.is_none() || !qo::py::Truthy(weights)) weights = py::dict();
  py::object get = qo::py::Attr(weights, "get");
  py::list per_list;
  for (py::handle label : results) {
    py::object w = get(label, py::none());
    // Only None counts as missing, so a weight of 0 stays 0.
    if (w.is_none()) {
      per_list.append(py::float_(1.0));
    } else {
      per_list.append(py::float_(*qo::py::ReadNumber(w, "weight", qo::py::kAsFloat)));  // float() of it
    }
  }
  py::object fuser = Imported(ImportName::kWeightedFusion)(per_list);
  return qo::py::Attr(fuser, "fuse")(Lists(results));
}

py::object MergeMax(py::handle results) {
  // A lone list goes back as the same object, its scores neither normalised nor rewritten.
  if (py::len(results) == 1) return py::list(qo::py::Attr(results, "values")())[0];
  py::dict slot;  // chunk id -> position in `kept`
  std::vector<py::object> kept;
  for (py::handle list : qo::py::Attr(results, "values")()) {
    py::list candidates(py::reinterpret_borrow<py::object>(list));
    std::vector<double> scores;
    // The whole list is read before the loop below writes normalised scores back onto the same
    // candidates, since the minimum and maximum need the values as they came.
    for (py::handle c : candidates) scores.push_back(kn::CandidateScore(c));
    std::vector<double> normalized = NormalizeMinMax(scores);
    for (std::size_t i = 0; i < normalized.size(); ++i) {
      py::handle c = candidates[i];
      py::object id = kn::CandidateChunkId(c);
      // Null means either an absent key or a failed lookup, such as an unhashable id; the error
      // check tells them apart.
      PyObject* found = PyDict_GetItemWithError(slot.ptr(), id.ptr());
      if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
      if (found == nullptr) {
        kn::CandidateSet(c, kn::CandidateField::kScore, py::float_(normalized[i]));
        // kept.size() is the index that the push_back after it fills, so the slot has to be
        // written first.
        slot[id] = py::int_(kept.size());
        kept.push_back(py::reinterpret_borrow<py::object>(c));
        continue;
      }
      // own number: a position this table holds
      py::handle retained = kept[py::cast<std::size_t>(py::handle(found))];
      // The retained score was normalised when it was stored, so both sides of the comparison are
      // on the 0..1 scale. A chunk at 0.5 in the first list and 1.0 in the second ends at 1.0, but
      // keeps the place and the candidate object of its first appearance.
      double current = kn::CandidateScore(retained);
      if (normalized[i] > current) kn::CandidateSet(retained, kn::CandidateField::kScore, py::float_(normalized[i]));
      // The merge goes into a copy, so the dict the retained candidate held is not changed in
      // place. For a label found in both, the later list's value wins.
      py::dict merged = qo::py::DictCopy(kn::CandidateGet(retained, kn::CandidateField::kBreakdown));
      if (PyDict_Update(merged.ptr(), kn::CandidateGet(c, kn::CandidateField::kBreakdown).ptr()) != 0) {
        throw py::error_already_set();
      }
      kn::CandidateSet(retained, kn::CandidateField::kBreakdown, merged);
      // A breakdown that still has one entry, as when both lists report the same label, keeps its
      // strategy name; one entry for vector merged with one for keyword makes two, and the
      // strategy becomes "max".
      if (py::len(merged) > 1) kn::CandidateSet(retained, kn::CandidateField::kStrategy, py::str("max"));
    }
  }
  py::list out;
  for (py::object& c : kept) out.append(c);
  return out;
}

py::object MergeFusion(py::handle results, py::handle fusion) {
  if (py::len(results) == 0) return py::list();
  py::object name = fusion.is_none() ? py::none() : qo::py::AttrOr(fusion, "strategy", py::none());
  // A None, non-text or unknown name falls through to MergeMax. A None fusion leaves the name
  // None, so the two fusers are not reached with it from here.
  if (py::len(results) > 1 && PyUnicode_Check(name.ptr())) {
    if (PyUnicode_CompareWithASCIIString(name.ptr(), "rrf") == 0) return FuseRrf(results, fusion);
    if (PyUnicode_CompareWithASCIIString(name.ptr(), "weighted") == 0) return FuseWeighted(results, fusion);
  }
  return MergeMax(results);
}

// ---- Reranking and post-processing -------------------------------------------------------------

Task<py::object> Rerank(py::object self, py::object request, py::object candidates, py::object reranker) {
  Search& s = State(self);
  if (reranker.is_none() || py::len(candidates) == 0) co_return candidates;
  py::object found = qo::py::Attr(s.reranker_registry, "get")(reranker);
  // A name the registry does not know is no error here: the candidates keep the order they had.
  if (found.is_none()) co_return candidates;
  Request r = Read(request);
  // With max_chunks 10 the reranker is asked for 20, more than the 10 that ChunkSelection keeps
  // for the same count.
  py::object call = qo::py::Attr(found, "rerank")(r.query, candidates, Mul(r.max_chunks, 2));
  py::object out = co_await qo::py::Await(std::move(call));
  co_return out;
}

namespace {

// Post-processors number citations and fill metadata in place. The candidates' chunks are the
// stores' own records, so each candidate is first given a copy of its chunk (and of the chunk's
// citation): a search never rewrites what a store holds.
void DetachChunks(py::handle candidates) {
  py::handle copy = qo::py::Imported(qo::py::ImportName::kCopyCopy);
  for (py::handle c : candidates) {
    if (qo::py::AsExactly<RetrievalCandidate>(c) == nullptr) continue;
    RetrievalCandidate& candidate = qo::py::Self<RetrievalCandidate>(c);
    const auto* chunk = qo::py::AsExactly<KnowledgeChunk>(candidate.chunk);
    if (chunk == nullptr) continue;
    KnowledgeChunk detached = *chunk;
    if (!detached.citation.is_none()) detached.citation = copy(detached.citation);
    candidate.chunk = qo::py::NewInstance(std::move(detached));
  }
}

}  // namespace

Task<py::object> PostProcess(py::object self, py::object candidates) {
  py::object processor = State(self).post_processor;
  if (processor.is_none()) co_return candidates;
  // Has to come before Process, which edits chunks in place. Without a processor the early return
  // above skips the copying too.
  DetachChunks(candidates);
  Task<py::object> task = qo::mod::runtime::knowledge::processing::post::Process(processor, candidates);
  py::object out = co_await task;
  co_return out;
}

// ---- Source and chunk selection ----------------------------------------------------------------

namespace {

// Runs the executor's steps in turn, each on the output of the one before, so the sort sees what
// filtering and weighting left. What a step writes through a view lands on the candidate itself
// and survives the unwrapping.
py::list ExecutorSelection(Search& s, py::handle candidates) {
  py::list views;
  for (py::handle c : candidates) views.append(qo::py::NewInstance(CandidateView{py::reinterpret_borrow<py::object>(c)}));
  py::object filtered = qo::py::Attr(s.source_executor, "filter_sources")(views);
  py::object weighted = qo::py::Attr(s.source_executor, "apply_weights")(filtered);
  py::object ordered = qo::py::Attr(s.source_executor, "sort_by_priority")(weighted);
  py::list out;
  for (py::handle v : ordered) {
    const CandidateView* view = qo::py::AsExactly<CandidateView>(v);
    // An item that is not exactly a CandidateView, such as an object the executor put in its
    // place, is passed on as it is.
    out.append(view != nullptr ? view->candidate : py::reinterpret_borrow<py::object>(v));
  }
  return out;
}

}  // namespace

py::object SourceSelection(Search& s, py::handle candidates) {
  if (!s.source_executor.is_none()) return ExecutorSelection(s, candidates);
  py::dict kw;
  kw["max_per_source"] = EffectiveMaxPerSource(s);
  return qo::py::Attr(s.source_selector, "select")(candidates, **kw);
}

// Deduplicates before it cuts, so repeats take up no places: with a 0.9, a 0.8, b 0.7 and a count
// of 2 the result is a, b, where cutting first would leave only a.
py::list ChunkSelection(Search& s, py::handle candidates, py::handle max_chunks_obj) {
  py::object deduped = qo::py::Attr(s.deduplicator, "deduplicate")(candidates);
  int64_t cap = qo::py::ReadCount(max_chunks_obj, "max_chunks", qo::py::kNoFloor);
  std::vector<std::pair<double, py::object>> all;
  for (py::handle c : deduped) all.emplace_back(kn::CandidateScore(c), py::reinterpret_borrow<py::object>(c));
  kn::StableSortByScoreDesc(all);
  py::list out;
  // The count is read without a floor, so zero or a negative one gives an empty list; a count
  // above the list's size gives the whole list.
  for (std::size_t i = 0; cap > 0 && i < all.size() && static_cast<int64_t>(i) < cap; ++i) out.append(all[i].second);
  return out;
}

}  // namespace qo::mod::runtime::knowledge::pipeline::search
