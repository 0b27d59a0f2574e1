/*
 * Scores stored vectors against queries by cosine similarity, in two ways. ScoreAll computes the
 * exact score of each candidate in a flat list, while SearchBlocks hands precomputed codes to a
 * screen and supplies a callback that scores the rows it lists exactly. ScreenBlock::Set prepares
 * what the screen reads, so a row's codes, ratio and kind must change together with its vector.
 * Both ways share ExactScore.
 */
#include "lib/knowledge/vector_search.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "lib/memory/vector.hpp"
#include "lib/parallel/pool.hpp"
#include "lib/vector/packed.hpp"
#include "lib/vector/screen.hpp"

namespace qo::knowledge {

// A block's kinds are the screen's row kinds.
static_assert(int{ScreenBlock::kNone} == int{qo::vector::kSkip} &&
              int{ScreenBlock::kScreened} == int{qo::vector::kScreened} &&
              int{ScreenBlock::kExact} == int{qo::vector::kExact});

// True when each value survives a round trip through float: 0.5 does, 0.1 does not. NaN compares
// unequal to itself, so a vector holding one stays in doubles.
bool AllFloat32(std::span<const double> v) {
  for (double d : v) {
    if (static_cast<double>(static_cast<float>(d)) != d) return false;
  }
  return true;
}

// The norm and size are taken in the initialisers because the body may move v away. Values end up
// either in narrow_ or in wide_; an empty vector takes the wide branch, so narrow() is null for
// it.
StoredVector::StoredVector(std::vector<double> v) : norm(qo::memory::Norm(v)), size_(v.size()) {
  if (!v.empty() && AllFloat32(v)) {
    std::shared_ptr<float[]> packed = qo::vector::NewPacked(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) packed[i] = static_cast<float>(v[i]);
    narrow_ = std::move(packed);
  } else {
    wide_ = std::move(v);
  }
}

// Shares the caller's floats without copying, so values must hold at least size of them. The norm
// is read through narrow_ because values has already been moved from.
StoredVector::StoredVector(std::shared_ptr<const float[]> values, std::size_t size)
    : narrow_(std::move(values)), size_(size) {
  norm = qo::memory::Norm(std::span<const float>(narrow_.get(), size_));
}

// The caller provides room for size() doubles. Float to double is exact, so a narrowed vector
// gives back its original values.
void StoredVector::Widen(double* out) const {
  if (!narrow_) {
    std::copy(wide_.begin(), wide_.end(), out);
    return;
  }
  for (std::size_t i = 0; i < size_; ++i) out[i] = narrow_[i];
}

namespace {

// With unequal lengths the dot product covers the shared prefix but the norms cover the whole
// vectors: query (3, 4) against (3, 4, 12) gives 25 / (5 * 13), about 0.385. Neither norm is
// checked here; callers leave out rows whose norm is zero.
double ExactScore(std::span<const double> query, double query_norm, const StoredVector& v) {
  std::size_t n = std::min(query.size(), v.size());
  double dot = v.narrow() ? qo::memory::Dot(query.first(n), std::span<const float>(v.narrow().get(), n))
                          : qo::memory::Dot(query.first(n), v.wide().first(n));
  return dot / (query_norm * v.norm);
}

// Brings the listed rows' vectors into the caches before they are scored. Each is a few dependent
// loads away (its block, the block's vector list, the vector, its values), every one likely a cache
// miss after a screen has streamed the codes through: taken a level at a time for all the rows, the
// misses of a level overlap instead of following one another.
void FetchListed(const std::vector<std::shared_ptr<const ScreenBlock>>& blocks,
                 std::span<const std::size_t> positions) {
  // A position counts rows across all blocks, so p / rows picks the block and p % rows the row
  // inside it.
  constexpr std::size_t rows = ScreenBlock::kRows;
  for (std::size_t p : positions) __builtin_prefetch(blocks[p / rows].get());
  for (std::size_t p : positions) __builtin_prefetch(&blocks[p / rows]->vectors[p % rows]);
  for (std::size_t p : positions) __builtin_prefetch(blocks[p / rows]->vectors[p % rows].get());
  for (std::size_t p : positions) {
    const StoredVector& v = *blocks[p / rows]->vectors[p % rows];
    const char* values = v.narrow() ? reinterpret_cast<const char*>(v.narrow().get())
                                    : reinterpret_cast<const char*>(v.wide().data());
    const std::size_t bytes = v.size() * (v.narrow() ? sizeof(float) : sizeof(double));
    // One request per 64 bytes: 100 floats are 400 bytes and take 7 requests.
    for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(values + b);
  }
}

}  // namespace

// Hits keep candidate order and carry the candidate's index; sorting and cutting are left to
// OrderHits. Candidates must not be null.
std::vector<VectorHit> ScoreAll(std::span<const double> query, double query_norm,
                                const std::vector<std::shared_ptr<const StoredVector>>& candidates) {
  const std::size_t rows = candidates.size();
  std::vector<double> scores(rows);
  // Bytes rather than vector<bool>, whose packed bits would make threads working on neighbouring
  // rows write the same memory.
  std::vector<uint8_t> scored(rows, 0);
  std::size_t work = rows * std::max<std::size_t>(query.size(), 1);
  qo::parallel::ForRanges(rows, work, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const StoredVector& v = *candidates[i];
      if (v.norm == 0.0) continue;
      scores[i] = ExactScore(query, query_norm, v);
      scored[i] = 1;
    }
  });
  std::vector<VectorHit> hits;
  hits.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    if (scored[i]) hits.push_back({i, scores[i]});
  }
  return hits;
}

void OrderHits(std::vector<VectorHit>& hits, std::size_t limit) {
  std::vector<qo::vector::Scored> scored(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) scored[i] = {hits[i].position, hits[i].score};
  qo::vector::OrderHits(scored, limit);
  hits.resize(scored.size());
  for (std::size_t i = 0; i < scored.size(); ++i) hits[i] = {scored[i].position, scored[i].score};
}

// The end of a slice [:top_k] over n items, where a negative top_k drops items from the back: n =
// 10 and top_k = -3 give 7, and -12 gives 0. Adding 1 before negating keeps the smallest int64_t
// from overflowing.
std::size_t SliceEnd(std::size_t n, int64_t top_k) {
  if (top_k >= 0) return std::min<std::size_t>(n, static_cast<std::size_t>(top_k));
  auto drop = static_cast<std::size_t>(-(top_k + 1)) + 1;
  return drop >= n ? 0 : n - drop;
}

// ---- Screened search over blocks ---------------------------------------------------------------

ScreenBlock::ScreenBlock(std::size_t d)
    : dim(d), codes(kRows * d), ratios(kRows, 0.0), kind(kRows, kNone), keys(kRows), vectors(kRows) {}

// A null or zero-norm vector leaves the row as kNone. One of another dimension, or with a
// component that cannot be screened, becomes kExact and gets no codes, yet remains a candidate.
void ScreenBlock::Set(std::size_t row, std::string key, std::shared_ptr<const StoredVector> vector) {
  keys[row] = std::move(key);
  Kind k = kNone;
  if (vector && vector->norm != 0.0) {  // as the exact scan: NaN norms are candidates (scored NaN)
    bool screenable = vector->size() == dim && dim > 0;
    for (std::size_t i = 0; screenable && i < dim; ++i) screenable = qo::vector::Screenable((*vector)[i]);
    if (screenable) {
      // EncodeRow is given doubles, so a narrow vector is widened into a temporary that must live
      // until the call; a wide one is viewed in place.
      std::span<const double> values = vector->wide();
      std::vector<double> widened;
      if (vector->narrow()) {
        widened.resize(dim);
        vector->Widen(widened.data());
        values = widened;
      }
      ratios[row] = qo::vector::EncodeRow(values, vector->norm, codes.data() + row * dim);
    }
    k = screenable ? kScreened : kExact;
  }
  // Codes and ratios of a previous vector are not erased when the new one is not encoded; the kind
  // tells whether they apply.
  kind[row] = k;
  vectors[row] = std::move(vector);
}

// Resetting the kind takes the row out of the candidates; its old codes stay until Set encodes
// over them.
void ScreenBlock::Clear(std::size_t row) {
  kind[row] = kNone;
  keys[row].clear();
  vectors[row].reset();
}

// Counts screened and exact rows alike.
std::size_t CandidateRows(const std::vector<std::shared_ptr<const ScreenBlock>>& blocks) {
  std::size_t n = 0;
  for (const auto& b : blocks) {
    for (std::uint8_t k : b->kind) n += k != ScreenBlock::kNone;
  }
  return n;
}

std::vector<std::vector<BlockHit>> SearchBlocks(std::span<const BlockQuery> queries,
                                                const std::vector<std::shared_ptr<const ScreenBlock>>& blocks) {
  const std::size_t rows = ScreenBlock::kRows;
  // The first block's dimension is applied to every segment, so all blocks must share it.
  const std::size_t dim = blocks.empty() ? 0 : blocks.front()->dim;
  // The pool's helpers that the screen takes start waking now, while the search is set up.
  qo::vector::ReadySearch(queries.size(), blocks.size() * rows, dim);
  std::vector<qo::vector::Segment> segments(blocks.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const ScreenBlock& block = *blocks[b];
    segments[b] = {{block.codes.data(), block.ratios.data(), rows, dim}, block.kind.data()};
  }
  // A query the codes cannot bound scores every row exactly (no code).
  std::vector<std::optional<qo::vector::QueryCode>> codes(queries.size());
  // These entries point into codes, which is sized beforehand and never grows, so the pointers
  // hold during the search.
  std::vector<qo::vector::ScreenQuery> screen(queries.size());
  for (std::size_t j = 0; j < queries.size(); ++j) {
    const BlockQuery& q = queries[j];
    const std::size_t n = std::min(q.values.size(), dim);
    // The code covers only the dimensions shared with the blocks, but the norm is still that of
    // the full query, matching ExactScore.
    if (n > 0 && qo::vector::QueryScreenable(q.values, q.norm)) codes[j].emplace(q.values.first(n), q.norm);
    screen[j] = {codes[j] ? &*codes[j] : nullptr, q.limit};
  }
  // Scores come from the stored vectors rather than their codes, with the same formula as
  // ScoreAll.
  auto exact = [&](std::size_t j, std::span<const std::size_t> positions, double* out) {
    const BlockQuery& q = queries[j];
    FetchListed(blocks, positions);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const std::size_t p = positions[i];
      out[i] = ExactScore(q.values, q.norm, *blocks[p / rows]->vectors[p % rows]);
    }
  };
  std::vector<qo::vector::Screened> found = qo::vector::Search(screen, segments, exact);
  std::vector<std::vector<BlockHit>> out(queries.size());
  for (std::size_t j = 0; j < queries.size(); ++j) {
    qo::vector::OrderHits(found[j].hits, queries[j].limit);
    out[j].reserve(found[j].hits.size());
    for (const qo::vector::Scored& h : found[j].hits) out[j].push_back({h.position, h.score});
  }
  return out;
}

std::vector<BlockHit> SearchBlocks(std::span<const double> query, double query_norm,
                                   const std::vector<std::shared_ptr<const ScreenBlock>>& blocks, std::size_t limit) {
  const BlockQuery q{query, query_norm, limit};
  // One query yields exactly one list, so front() exists even when there are no hits.
  return std::move(SearchBlocks(std::span<const BlockQuery>(&q, 1), blocks).front());
}

}  // namespace qo::knowledge
