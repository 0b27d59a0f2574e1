// The knowledge retrievers' shared pieces for the other ranking modules of the package (fusion,
// reranking, selection, the cross-encoder, the wrapping retrievers): reading and writing candidate
// and chunk fields, copies with fields replaced, new candidates, the chunk test and source
// resolution.
//
// A candidate or chunk of exactly the record class is read and written through its C++ struct; any
// other object (a subclass, a caller's stand-in) through its attributes, so duck-typed records work.
//
// Concurrency: needs the GIL; stateless.
#pragma once

#include "bridge/bridge.hpp"
#include "quarlo/runtime/knowledge/contracts/models.hpp"

namespace qo::mod::runtime::knowledge::retrieval {
namespace py = pybind11;

// The fields of a candidate, in declaration order.
enum class CandidateField { kChunk = 0, kScore = 1, kSource = 2, kStrategy = 3, kBreakdown = 4 };

py::object CandidateGet(py::handle candidate, CandidateField field);
void CandidateSet(py::handle candidate, CandidateField field, py::handle value);

// candidate.chunk.id
py::object CandidateChunkId(py::handle candidate);
// float(candidate.score), for ordering.
double CandidateScore(py::handle candidate);

// A new RetrievalCandidate.
py::object NewCandidate(py::handle chunk, py::handle score, py::handle source, py::handle strategy,
                        py::handle breakdown);

// A copy of `candidate` with `score` (and `breakdown` when not null) replaced and its chunk replaced
// by a copy of the chunk whose score is `score`; every other value is shared with the original.
py::object RescoredCopy(py::handle candidate, py::handle score, py::handle breakdown = py::handle());

// A copy of `chunk` whose score is `score`.
py::object ChunkWithScore(py::handle chunk, py::handle score);

// True when `obj` is a KnowledgeChunk (or of a class derived from it).
bool IsKnowledgeChunk(py::handle obj);

// resolve_source: the first of `sources` whose id is the chunk's source_id, else a new placeholder.
py::object ResolveSource(py::handle chunk, py::handle sources);

// A stable sort of `items` by `key` (a float per item), highest first.
void StableSortByScoreDesc(std::vector<std::pair<double, py::object>>& items);

}  // namespace qo::mod::runtime::knowledge::retrieval
