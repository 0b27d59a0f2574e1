#include "lib/knowledge/vector_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace qo::knowledge {
namespace {

// The exact search over the same rows: ScoreAll and OrderHits, positions mapped to block positions.
std::vector<BlockHit> Exact(const std::vector<double>& query, const std::vector<std::shared_ptr<const ScreenBlock>>& blocks,
                            std::size_t limit) {
  std::vector<std::shared_ptr<const StoredVector>> candidates;
  std::vector<std::size_t> position;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (std::size_t r = 0; r < ScreenBlock::kRows; ++r) {
      if (blocks[b]->kind[r] == ScreenBlock::kNone) continue;
      candidates.push_back(blocks[b]->vectors[r]);
      position.push_back(b * ScreenBlock::kRows + r);
    }
  }
  std::vector<VectorHit> hits = ScoreAll(query, StoredVector(query).norm, candidates);
  OrderHits(hits, limit);
  std::vector<BlockHit> out;
  for (const VectorHit& h : hits) out.push_back({position[h.position], h.score});
  return out;
}

void ExpectSame(const std::vector<BlockHit>& got, const std::vector<BlockHit>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].position, want[i].position) << i;
    EXPECT_EQ(got[i].score, want[i].score) << i;  // to the bit
  }
}

TEST(SearchBlocks, ScreeningGivesTheExactHitsScoresAndOrder) {
  std::mt19937_64 rng(3);
  std::normal_distribution<double> gauss;
  const std::size_t dim = 16;
  std::vector<double> anchor(dim);
  for (double& x : anchor) x = gauss(rng);
  std::vector<std::shared_ptr<const ScreenBlock>> blocks;
  for (std::size_t b = 0; b < 12; ++b) {
    auto block = std::make_shared<ScreenBlock>(dim);
    for (std::size_t r = 0; r < ScreenBlock::kRows; ++r) {
      std::vector<double> v(dim);
      std::size_t i = b * ScreenBlock::kRows + r;
      if (i % 5 == 0) {
        for (std::size_t k = 0; k < dim; ++k) v[k] = anchor[k] + 1e-4 * gauss(rng);  // near-ties
      } else if (i % 7 == 0) {
        v = anchor;  // exact ties, broken by position
      } else {
        for (double& x : v) x = gauss(rng);
      }
      if (i % 301 == 0) v.resize(9);     // another length
      if (i % 499 == 0) v[1] = 1e60;     // beyond the screen's range
      if (i % 503 == 0) v.assign(dim, 0.0);  // never a hit
      if (i % 509 == 0) continue;        // an empty row
      block->Set(r, "k" + std::to_string(i), std::make_shared<const StoredVector>(v));
    }
    blocks.push_back(block);
  }
  for (std::size_t limit : {1u, 3u, 10u, 50u, 200u}) {
    ExpectSame(SearchBlocks(anchor, StoredVector(anchor).norm, blocks, limit), Exact(anchor, blocks, limit));
    std::vector<double> shorter(anchor.begin(), anchor.begin() + 11);
    ExpectSame(SearchBlocks(shorter, StoredVector(shorter).norm, blocks, limit), Exact(shorter, blocks, limit));
  }
  // Every row when the limit is not small beside them (no screen), and a query the screen cannot bound.
  std::size_t all = CandidateRows(blocks);
  ExpectSame(SearchBlocks(anchor, StoredVector(anchor).norm, blocks, all), Exact(anchor, blocks, all));
  std::vector<double> huge = anchor;
  huge[0] = 1e300;
  ExpectSame(SearchBlocks(huge, StoredVector(huge).norm, blocks, 10), Exact(huge, blocks, 10));
}

TEST(ScreenBlock, ClassifiesRows) {
  ScreenBlock block(3);
  block.Set(0, "a", std::make_shared<const StoredVector>(std::vector<double>{1, 2, 3}));
  block.Set(1, "b", std::make_shared<const StoredVector>(std::vector<double>{1, 2}));
  block.Set(2, "c", std::make_shared<const StoredVector>(std::vector<double>{0, 0, 0}));
  block.Set(3, "d", std::make_shared<const StoredVector>(std::vector<double>{1e-50, 1, 1}));
  block.Set(4, "e", std::make_shared<const StoredVector>(std::vector<double>{NAN, 1, 1}));
  EXPECT_EQ(block.kind[0], ScreenBlock::kScreened);
  EXPECT_EQ(block.codes[2], 127);  // the largest magnitude codes as 127
  EXPECT_EQ(block.codes[1], 85);   // 2 / (3 / 127), to the nearest step
  EXPECT_EQ(block.kind[1], ScreenBlock::kExact);
  EXPECT_EQ(block.kind[2], ScreenBlock::kNone);
  EXPECT_EQ(block.kind[3], ScreenBlock::kExact);
  EXPECT_EQ(block.kind[4], ScreenBlock::kExact);
  block.Clear(0);
  EXPECT_EQ(block.kind[0], ScreenBlock::kNone);
  EXPECT_TRUE(block.keys[0].empty() && !block.vectors[0]);
}

}  // namespace
}  // namespace qo::knowledge
