#include "lib/knowledge/vector_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "lib/memory/vector.hpp"
#include "lib/memory/workers.hpp"

namespace qo::knowledge {

StoredVector::StoredVector(std::vector<double> v) : values(std::move(v)), norm(qo::memory::Norm(values)) {}

namespace {

// Hits by score, highest first, equal scores by position, cut to the first `limit`.
template <class Hit>
void OrderByScore(std::vector<Hit>& hits, std::size_t limit) {
  auto better = [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.position < b.position;
  };
  limit = std::min(limit, hits.size());
  if (limit < hits.size() / 4) {
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(limit), hits.end(), better);
  } else {
    std::sort(hits.begin(), hits.end(), better);
  }
  hits.resize(limit);
}

void ScoreRange(std::span<const double> query, double query_norm,
                const std::vector<std::shared_ptr<const StoredVector>>& candidates, std::size_t begin,
                std::size_t end, double* out) {
  for (std::size_t i = begin; i < end; ++i) {
    const StoredVector& v = *candidates[i];
    if (v.norm == 0.0) {
      out[i] = -2.0;  // never a cosine: marks "not scored"
      continue;
    }
    std::size_t n = std::min(query.size(), v.values.size());
    double dot = qo::memory::Dot(query.first(n), std::span<const double>(v.values).first(n));
    out[i] = dot / (query_norm * v.norm);
  }
}

}  // namespace

std::vector<VectorHit> ScoreAll(std::span<const double> query, double query_norm,
                                const std::vector<std::shared_ptr<const StoredVector>>& candidates) {
  const std::size_t rows = candidates.size();
  std::vector<double> scores(rows);
  std::size_t work = rows * std::max<std::size_t>(query.size(), 1);
  qo::memory::ForRanges(rows, work, [&](std::size_t begin, std::size_t end) {
    ScoreRange(query, query_norm, candidates, begin, end, scores.data());
  });
  std::vector<VectorHit> hits;
  hits.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    if (scores[i] != -2.0) hits.push_back({i, scores[i]});
  }
  return hits;
}

void OrderHits(std::vector<VectorHit>& hits, std::size_t limit) { OrderByScore(hits, limit); }

std::size_t SliceEnd(std::size_t n, int64_t top_k) {
  if (top_k >= 0) return std::min<std::size_t>(n, static_cast<std::size_t>(top_k));
  auto drop = static_cast<std::size_t>(-(top_k + 1)) + 1;
  return drop >= n ? 0 : n - drop;
}

// ---- Screened search over blocks ---------------------------------------------------------------

ScreenBlock::ScreenBlock(std::size_t d)
    : dim(d), values(kRows * d), inverse_norms(kRows, 0.0), kind(kRows, kNone), keys(kRows), vectors(kRows) {}

bool Screenable(double x) {
  double m = std::fabs(x);
  return m == 0.0 || (m >= 0x1p-40 && m <= 0x1p40);
}

void ScreenBlock::Set(std::size_t row, std::string key, std::shared_ptr<const StoredVector> vector) {
  keys[row] = std::move(key);
  Kind k = kNone;
  if (vector && vector->norm != 0.0) {  // as the exact scan: NaN norms are candidates (scored NaN)
    bool screenable = vector->values.size() == dim && std::isfinite(vector->norm);
    for (std::size_t i = 0; screenable && i < dim; ++i) screenable = Screenable(vector->values[i]);
    if (screenable) {
      float* out = values.data() + row * dim;
      for (std::size_t i = 0; i < dim; ++i) out[i] = static_cast<float>(vector->values[i]);
    }
    k = screenable ? kScreened : kExact;
    inverse_norms[row] = screenable ? 1.0 / vector->norm : 0.0;
  }
  kind[row] = k;
  vectors[row] = std::move(vector);
}

void ScreenBlock::Clear(std::size_t row) {
  kind[row] = kNone;
  keys[row].clear();
  vectors[row].reset();
}

std::size_t CandidateRows(const std::vector<std::shared_ptr<const ScreenBlock>>& blocks) {
  std::size_t n = 0;
  for (const auto& b : blocks) {
    for (std::uint8_t k : b->kind) n += k != ScreenBlock::kNone;
  }
  return n;
}

namespace {

// The float32 dot products of the first `n` values of every row of a block with the query, eight
// lanes at a time. Built twice: for AVX2 machines and for any x86-64 (the loader picks one when the
// library loads).
typedef float Lanes __attribute__((vector_size(32)));

// The sum of eight lanes in a fixed order, from their stored form (no vector crosses a call).
inline float Horizontal(const float* a) { return ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7])); }

// Four rows at a time (independent sums the processor overlaps), the leftover rows one by one.
__attribute__((target_clones("avx2", "default"))) void DotRowsF32(const float* q, const float* rows, std::size_t count,
                                                                  std::size_t stride, std::size_t n, float* out) {
  const std::size_t wide = n / 8 * 8;
  std::size_t r = 0;
  for (; r + 4 <= count; r += 4) {
    const float* r0 = rows + r * stride;
    const float* r1 = r0 + stride;
    const float* r2 = r1 + stride;
    const float* r3 = r2 + stride;
    Lanes a0 = {0, 0, 0, 0, 0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
    for (std::size_t i = 0; i < wide; i += 8) {
      Lanes x, y0, y1, y2, y3;
      std::memcpy(&x, q + i, sizeof x);
      std::memcpy(&y0, r0 + i, sizeof y0);
      std::memcpy(&y1, r1 + i, sizeof y1);
      std::memcpy(&y2, r2 + i, sizeof y2);
      std::memcpy(&y3, r3 + i, sizeof y3);
      a0 += x * y0;
      a1 += x * y1;
      a2 += x * y2;
      a3 += x * y3;
    }
    float lanes[4][8];
    std::memcpy(lanes[0], &a0, sizeof a0);
    std::memcpy(lanes[1], &a1, sizeof a1);
    std::memcpy(lanes[2], &a2, sizeof a2);
    std::memcpy(lanes[3], &a3, sizeof a3);
    float s0 = Horizontal(lanes[0]), s1 = Horizontal(lanes[1]), s2 = Horizontal(lanes[2]), s3 = Horizontal(lanes[3]);
    for (std::size_t i = wide; i < n; ++i) {
      s0 += q[i] * r0[i];
      s1 += q[i] * r1[i];
      s2 += q[i] * r2[i];
      s3 += q[i] * r3[i];
    }
    out[r] = s0;
    out[r + 1] = s1;
    out[r + 2] = s2;
    out[r + 3] = s3;
  }
  for (; r < count; ++r) {
    const float* row = rows + r * stride;
    Lanes a = {0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < wide; i += 8) {
      Lanes x, y;
      std::memcpy(&x, q + i, sizeof x);
      std::memcpy(&y, row + i, sizeof y);
      a += x * y;
    }
    float lanes[8];
    std::memcpy(lanes, &a, sizeof a);
    float sum = Horizontal(lanes);
    for (std::size_t i = wide; i < n; ++i) sum += q[i] * row[i];
    out[r] = sum;
  }
}

double ExactScore(std::span<const double> query, double query_norm, const StoredVector& v) {
  std::size_t n = std::min(query.size(), v.values.size());
  double dot = qo::memory::Dot(query.first(n), std::span<const double>(v.values).first(n));
  return dot / (query_norm * v.norm);
}

// Every candidate row scored exactly.
std::vector<BlockHit> ExactBlocks(std::span<const double> query, double query_norm,
                                  const std::vector<std::shared_ptr<const ScreenBlock>>& blocks, std::size_t limit) {
  const std::size_t rows = ScreenBlock::kRows;
  std::vector<double> scores(blocks.size() * rows, std::numeric_limits<double>::quiet_NaN());
  std::size_t work = blocks.size() * rows * std::max<std::size_t>(query.size(), 1);
  qo::memory::ForRanges(blocks.size(), work, [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      const ScreenBlock& block = *blocks[b];
      for (std::size_t r = 0; r < rows; ++r) {
        if (block.kind[r] != ScreenBlock::kNone) scores[b * rows + r] = ExactScore(query, query_norm, *block.vectors[r]);
      }
    }
  });
  std::vector<BlockHit> hits;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (std::size_t r = 0; r < rows; ++r) {
      if (blocks[b]->kind[r] != ScreenBlock::kNone) hits.push_back({b * rows + r, scores[b * rows + r]});
    }
  }
  OrderByScore(hits, limit);
  return hits;
}

}  // namespace

// The most threads one screening pass uses.
constexpr std::size_t kScreenThreads = 4;

std::vector<BlockHit> SearchBlocks(std::span<const double> query, double query_norm,
                                   const std::vector<std::shared_ptr<const ScreenBlock>>& blocks, std::size_t limit) {
  const std::size_t rows = ScreenBlock::kRows;
  const std::size_t dim = blocks.empty() ? 0 : blocks.front()->dim;
  const std::size_t n = std::min(query.size(), dim);
  bool screen = limit > 0 && n > 0 && std::isfinite(query_norm) && blocks.size() >= 8 &&
                limit * 16 <= blocks.size() * rows;
  for (double x : query) screen = screen && Screenable(x);
  if (!screen) return ExactBlocks(query, query_norm, blocks, limit);

  // The estimate of a row is within `margin` of its exact cosine: float32 rounding of both vectors
  // and of at most n products and sums, each bounded relative to sum |q_i v_i| <= |q| |v| (which the
  // cosine divides out), plus a generous allowance for the double arithmetic around it.
  const double u = 0x1p-24;
  const double margin = static_cast<double>(n + 3) * u * 1.001 + 1e-12;
  std::vector<float> q(n);
  for (std::size_t i = 0; i < n; ++i) q[i] = static_cast<float>(query[i]);
  const double inverse_query_norm = 1.0 / query_norm;

  std::vector<double> estimates(blocks.size() * rows, -std::numeric_limits<double>::infinity());
  std::vector<std::size_t> exact_rows;  // kExact rows, always scored exactly
  // Per block: the `limit` best estimates it holds (a min-heap) and its rows to score exactly. The
  // blocks are handed to the threads one at a time as they come free, so a thread the host is slow
  // to wake takes none and one it stops holds up at most one block.
  std::vector<std::vector<double>> bests(blocks.size());
  std::vector<std::vector<std::size_t>> exact_parts(blocks.size());
  const std::size_t work = blocks.size() * rows * n;
  // A few threads: the scan is bound by memory bandwidth, which a few threads already fill, and a
  // thread the host stops while it holds a block holds up the whole search.
  const std::size_t threads = std::min<std::size_t>({qo::memory::PoolThreads(), kScreenThreads,
                                                     std::max<std::size_t>(1, work >> 20)});
  qo::memory::ForEachIndex(blocks.size(), threads, [&](std::size_t b) {
    std::vector<double>& best = bests[b];
    std::vector<std::size_t>& exact = exact_parts[b];
    auto worse = std::greater<double>();
    float dots[ScreenBlock::kRows];
    const ScreenBlock& block = *blocks[b];
    DotRowsF32(q.data(), block.values.data(), rows, dim, n, dots);
    for (std::size_t r = 0; r < rows; ++r) {
      std::uint8_t kind = block.kind[r];
      if (kind == ScreenBlock::kNone) continue;
      if (kind == ScreenBlock::kExact) {
        exact.push_back(b * rows + r);
        continue;
      }
      double e = static_cast<double>(dots[r]) * inverse_query_norm * block.inverse_norms[r];
      estimates[b * rows + r] = e;
      if (best.size() < limit) {
        best.push_back(e);
        std::push_heap(best.begin(), best.end(), worse);
      } else if (e > best.front()) {
        std::pop_heap(best.begin(), best.end(), worse);
        best.back() = e;
        std::push_heap(best.begin(), best.end(), worse);
      }
    }
  });
  std::vector<double> all_best;
  for (auto& part : bests) all_best.insert(all_best.end(), part.begin(), part.end());
  for (auto& part : exact_parts) exact_rows.insert(exact_rows.end(), part.begin(), part.end());
  // The limit-th best estimate: at least `limit` rows score at least it - margin exactly, so every
  // row of the exact top `limit` (ties included) has an estimate of at least it - 2 * margin.
  double floor = -std::numeric_limits<double>::infinity();
  if (all_best.size() >= limit) {
    std::nth_element(all_best.begin(), all_best.begin() + static_cast<std::ptrdiff_t>(limit - 1), all_best.end(),
                     std::greater<double>());
    floor = all_best[limit - 1] - 2.0 * margin;
  }
  std::vector<BlockHit> hits;
  for (std::size_t p = 0; p < estimates.size(); ++p) {
    if (estimates[p] >= floor && estimates[p] != -std::numeric_limits<double>::infinity()) {
      hits.push_back({p, 0.0});
    }
  }
  for (std::size_t p : exact_rows) hits.push_back({p, 0.0});
  for (BlockHit& h : hits) {
    h.score = ExactScore(query, query_norm, *blocks[h.position / rows]->vectors[h.position % rows]);
  }
  for (const BlockHit& h : hits) {
    if (std::isnan(h.score)) return ExactBlocks(query, query_norm, blocks, limit);  // no order to keep
  }
  OrderByScore(hits, limit);
  return hits;
}

}  // namespace qo::knowledge
