// quarlo.runtime.knowledge.selection: the selectors that shape a search's final candidate list:
// per-source caps, deduplication by chunk id and the overall chunk limit. They choose and order the
// records they are given and never change one.
//
// Concurrency: event loop thread, GIL held; stateless apart from their constructor value.
#include "bridge/owned_items.hpp"
#include <vector>

#include "quarlo/runtime/knowledge/retrieval.hpp"

namespace qo::mod::runtime::knowledge::selection {

namespace py = pybind11;
namespace kn = qo::mod::runtime::knowledge::retrieval;

namespace {

// Ranks and trims lists of search candidates for three small Python classes. Both select functions
// pair each candidate with its score, sort the pairs stably from highest to lowest and copy
// references into a new list until the cap is reached. The per-source variant first splits
// candidates into groups by source id, while deduplication looks only at chunk ids and ignores
// scores. The caps are set in the constructors and read through `self` on each call, so calls
// share no other state.
struct SourceCap {
  int64_t max_per_source = 5;
};
struct ChunkCap {
  int64_t max_chunks = 10;
};

// Works in two passes: the first fills one group per source, the second sorts and cuts each group.
// Scores are compared only within a source, so the result as a whole is not in score order.
py::list SelectBySource(py::handle self, py::object candidates, py::object max_per_source) {
  // Past 64 bits a cap is the largest there is.
  int64_t cap = max_per_source.is_none() ? qo::py::Self<SourceCap>(self).max_per_source
                                         : qo::py::ReadCount(max_per_source, "max_per_source", qo::py::kNoFloor);
  // Maps a source id to its index in `groups`. For sources A, B, A it becomes {A: 0, B: 1}, and
  // `groups[0]` holds two candidates.
  py::dict slot;
  std::vector<std::vector<std::pair<double, py::object>>> groups;
  for (py::handle c : candidates) {
    py::object sid = qo::py::Attr(kn::CandidateGet(c, kn::CandidateField::kSource), "id");
    PyObject* found = PyDict_GetItemWithError(slot.ptr(), sid.ptr());
    // A null result means either an absent key or a failed lookup, such as an unhashable id; only
    // the error indicator tells them apart.
    if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
    size_t g;
    if (found == nullptr) {
      g = groups.size();
      slot[sid] = py::int_(g);
      groups.emplace_back();
    } else {
      // own number: a position this table holds
      g = py::cast<size_t>(py::handle(found));
    }
    // The owned reference keeps the candidate alive when `candidates` is a generator that drops
    // each item after yielding it.
    groups[g].emplace_back(kn::CandidateScore(c), py::reinterpret_borrow<py::object>(c));
  }
  py::list out;
  for (auto& group : groups) {
    kn::StableSortByScoreDesc(group);
    // With a cap of 2, scores 0.4, 0.9, 0.7 yield the 0.9 and 0.7 candidates. A cap of zero or
    // below yields none.
    for (size_t i = 0; cap > 0 && i < group.size() && static_cast<int64_t>(i) < cap; ++i) out.append(group[i].second);
  }
  return out;
}

py::list SelectChunks(py::handle self, py::object candidates) {
  int64_t cap = qo::py::Self<ChunkCap>(self).max_chunks;
  std::vector<std::pair<double, py::object>> all;
  for (py::handle c : candidates) all.emplace_back(kn::CandidateScore(c), py::reinterpret_borrow<py::object>(c));
  kn::StableSortByScoreDesc(all);
  py::list out;
  for (size_t i = 0; cap > 0 && i < all.size() && static_cast<int64_t>(i) < cap; ++i) out.append(all[i].second);
  return out;
}

// Ids c1, c2, c1 keep the first two candidates, even if the third scores higher. Ids must be
// hashable.
py::list Deduplicate(py::handle, py::object candidates) {
  py::set seen;
  py::list out;
  for (py::handle c : candidates) {
    py::object id = kn::CandidateChunkId(c);
    if (seen.contains(id)) continue;
    qo::py::SetAdd(seen, id);
    out.append(c);
  }
  return out;
}

void Bind(py::module_& m) {
  m.doc() = "Candidate selection: SourceSelector, ChunkDeduplicator and ChunkSelector.";
  qo::py::ImportModule("quarlo.runtime.knowledge.contracts.models");
  py::class_<SourceCap> source(m, "SourceSelector",
                               "Keeps at most a number of the best candidates of each source, sources in order of "
                               "first appearance.");
  source.def(py::init([](py::object cap) { return SourceCap{qo::py::ReadCount(cap, "max_per_source", qo::py::kNoFloor)}; }),
             py::arg("max_per_source") = 5);
  source.def_property_readonly("_max_per_source", [](SourceCap& s) { return s.max_per_source; });
  // None selects the stored cap, whereas an explicit 0 is a cap of its own and gives an empty
  // list.
  source.def("select", &SelectBySource, py::arg("candidates"), py::arg("max_per_source") = py::none(),
             "Per source (in order of first appearance) its best candidates by score (stable), at most\n"
             "`max_per_source` (the stored cap when None).");
  py::class_<ChunkCap> chunks(m, "ChunkSelector", "Keeps the best-scored candidates up to a chunk limit.");
  chunks.def(py::init([](py::object cap) { return ChunkCap{qo::py::ReadCount(cap, "max_chunks", qo::py::kNoFloor)}; }),
             py::arg("max_chunks") = 10);
  chunks.def_property_readonly("_max_chunks", [](ChunkCap& s) { return s.max_chunks; });
  chunks.def("select", &SelectChunks, py::arg("candidates"),
             "The candidates by score, highest first (stable), cut to the chunk limit.");
  struct Dedup {};
  py::class_<Dedup> dedup(m, "ChunkDeduplicator", "Drops candidates whose chunk id occurred earlier in the list.");
  dedup.def(py::init<>());
  dedup.def("deduplicate", &Deduplicate, py::arg("candidates"),
            "The first candidate of each chunk id, in input order.");
  m.attr("__all__") = py::list(py::make_tuple("ChunkDeduplicator", "ChunkSelector", "SourceSelector"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::selection

namespace qo::modules {
void BindRuntimeKnowledgeSelection(pybind11::module_& m) { qo::mod::runtime::knowledge::selection::Bind(m); }
}  // namespace qo::modules
