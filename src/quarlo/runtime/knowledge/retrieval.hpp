// The knowledge retrievers' shared pieces for the other ranking modules of the package (fusion,
// reranking, selection, the cross-encoder, the wrapping retrievers): reading and writing candidate
// and chunk fields, copies with fields replaced, new candidates, the chunk test and source
// resolution (retrieval_candidates.cpp); the three built-in retrievers' entry points (retrieval.cpp).
//
// A candidate or chunk of exactly the record class is read and written through its C++ struct; any
// other object (a subclass, a caller's stand-in) through its attributes, so duck-typed records work.
//
// Concurrency: needs the GIL; stateless.
#pragma once

#include <memory>
#include <utility>
#include <vector>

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

// True when `strategy` is exactly one of the system's three retrievers (semantic, keyword, hybrid),
// whose `retrieve` RetrieveBuiltin runs without its Python coroutine.
bool IsBuiltinRetriever(py::handle strategy);

// `strategy.retrieve(query, embedding, sources, max_chunks, similarity_threshold, filters,
// tenant=tenant)` as a C++ task. REQUIRES: IsBuiltinRetriever(strategy).
qo::py::Task<py::object> RetrieveBuiltin(py::handle strategy, py::object query, py::object embedding,
                                         py::object sources, py::object max_chunks, py::object similarity_threshold,
                                         py::object filters, py::object tenant);

// A keyword leg's BM25 ranking begun while an earlier leg of the same search runs, so that its
// postings walk fills the loop's wait for the earlier leg's vector screen (or runs on a worker
// beside it). Begun only for exactly the system's KeywordRetriever over exactly the system's
// storage registry and in-memory content store, whose reads run no other code: taking them early
// is then unobservable. The leg uses the ranking only when its own inputs match and the index has
// not changed since; otherwise it ranks again, as it would have. Dropping it cancels the work.
class KeywordAhead {
 public:
  struct Ranking;
  KeywordAhead(py::object strategy, std::shared_ptr<Ranking> ranking, py::object task);
  ~KeywordAhead();
  KeywordAhead(const KeywordAhead&) = delete;
  KeywordAhead& operator=(const KeywordAhead&) = delete;

  // The retriever it was begun for.
  const py::object& strategy() const { return strategy_; }
  const std::shared_ptr<Ranking>& ranking() const { return ranking_; }
  const py::object& task() const { return task_; }

 private:
  py::object strategy_;
  std::shared_ptr<Ranking> ranking_;
  py::object task_;  // the asyncio task that ranks
};

// Begins the ranking of `strategy.retrieve(query, ..., sources, max_chunks, ..., filters,
// tenant=tenant)` when the conditions above hold; null otherwise (nothing is begun). Raises nothing
// ordinary.
std::unique_ptr<KeywordAhead> StartKeywordAhead(py::handle strategy, py::handle query, py::handle sources,
                                                py::handle max_chunks, py::handle filters, py::handle tenant);

// What `ahead.strategy().retrieve(...)` gives for these arguments, with the ranking begun ahead
// taken when it still holds. REQUIRES: `ahead` outlives the task.
qo::py::Task<py::object> RetrieveKeywordAhead(const KeywordAhead& ahead, py::object query, py::object embedding,
                                              py::object sources, py::object max_chunks,
                                              py::object similarity_threshold, py::object filters,
                                              py::object tenant);

}  // namespace qo::mod::runtime::knowledge::retrieval
