#include "lib/knowledge/vector_search.hpp"

#include <algorithm>
#include <thread>

#include "lib/memory/vector.hpp"

namespace qo::knowledge {

StoredVector::StoredVector(std::vector<double> v) : values(std::move(v)), norm(qo::memory::Norm(values)) {}

namespace {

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
  std::size_t threads =
      work >= (1u << 21) ? std::min<std::size_t>(8, std::max(1u, std::thread::hardware_concurrency())) : 1;
  if (threads <= 1) {
    ScoreRange(query, query_norm, candidates, 0, rows, scores.data());
  } else {
    std::vector<std::thread> pool;
    std::size_t chunk = (rows + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t) {
      std::size_t begin = t * chunk;
      std::size_t end = std::min(rows, begin + chunk);
      if (begin >= end) break;
      pool.emplace_back([&, begin, end] { ScoreRange(query, query_norm, candidates, begin, end, scores.data()); });
    }
    ScoreRange(query, query_norm, candidates, 0, std::min(rows, chunk), scores.data());
    for (auto& th : pool) th.join();
  }
  std::vector<VectorHit> hits;
  hits.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    if (scores[i] != -2.0) hits.push_back({i, scores[i]});
  }
  return hits;
}

void OrderHits(std::vector<VectorHit>& hits, std::size_t limit) {
  auto better = [](const VectorHit& a, const VectorHit& b) {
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

std::size_t SliceEnd(std::size_t n, int64_t top_k) {
  if (top_k >= 0) return std::min<std::size_t>(n, static_cast<std::size_t>(top_k));
  auto drop = static_cast<std::size_t>(-(top_k + 1)) + 1;
  return drop >= n ? 0 : n - drop;
}

}  // namespace qo::knowledge
