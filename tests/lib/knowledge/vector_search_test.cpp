/*
 * Compares the screened vector search with a plain exact search and checks the storage beneath
 * both. Exact scores every usable row of the blocks through ScoreAll and OrderHits, and
 * SearchBlocks must return the same positions, order and scores to the last bit. Further tests
 * cover how ScreenBlock sorts rows into kinds and how StoredVector keeps float32 values. The
 * random inputs come from fixed seeds, and rows that are hard for a coarse screen are planted
 * among them.
 */
#include "lib/knowledge/vector_search.hpp"

#include <gtest/gtest.h>

#include "lib/memory/vector.hpp"
#include "lib/vector/packed.hpp"
#include "lib/vector/screen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
      // Rows of this kind are empty or hold a zero vector, so they have nothing to score. Skipping
      // them makes candidate indexes drift from row numbers, which is why the block position is
      // saved beside each candidate.
      if (blocks[b]->kind[r] == ScreenBlock::kNone) continue;
      candidates.push_back(blocks[b]->vectors[r]);
      position.push_back(b * ScreenBlock::kRows + r);
    }
  }
  std::vector<VectorHit> hits = ScoreAll(query, StoredVector(query).norm, candidates);
  OrderHits(hits, limit);
  std::vector<BlockHit> out;
  // A hit's position indexes the candidates; the saved table turns it back into block number times
  // kRows plus row.
  for (const VectorHit& h : hits) out.push_back({position[h.position], h.score});
  return out;
}

void ExpectSame(const std::vector<BlockHit>& got, const std::vector<BlockHit>& want) {
  // A failed size check returns from this helper only, which keeps the loop from reading past the
  // shorter list.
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
        // Jitter of about 1e-4 puts a fifth of the rows so close to the anchor that coarse codes
        // can hardly rank them, so the exact scores have to decide.
        for (std::size_t k = 0; k < dim; ++k) v[k] = anchor[k] + 1e-4 * gauss(rng);  // near-ties
      } else if (i % 7 == 0) {
        v = anchor;  // exact ties, broken by position
      } else {
        for (double& x : v) x = gauss(rng);
      }
      // The order of these overrides matters where they meet. The shortened row still has an
      // element 1 for the next line to set, and assign restores the full length. Row 0 satisfies
      // every condition and ends up empty.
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
    // A query of 11 values has the length of no stored row, as those hold 16 or 9.
    std::vector<double> shorter(anchor.begin(), anchor.begin() + 11);
    ExpectSame(SearchBlocks(shorter, StoredVector(shorter).norm, blocks, limit), Exact(shorter, blocks, limit));
  }
  // Every row when the limit is not small beside them (no screen), and a query the screen cannot bound.
  std::size_t all = CandidateRows(blocks);
  ExpectSame(SearchBlocks(anchor, StoredVector(anchor).norm, blocks, all), Exact(anchor, blocks, all));
  std::vector<double> huge = anchor;
  // The square of 1e300 lies far beyond the range of a double.
  huge[0] = 1e300;
  ExpectSame(SearchBlocks(huge, StoredVector(huge).norm, blocks, 10), Exact(huge, blocks, 10));
}

TEST(ScreenBlock, ClassifiesRows) {
  ScreenBlock block(3);
  block.Set(0, "a", std::make_shared<const StoredVector>(std::vector<double>{1, 2, 3}));
  block.Set(1, "b", std::make_shared<const StoredVector>(std::vector<double>{1, 2}));
  block.Set(2, "c", std::make_shared<const StoredVector>(std::vector<double>{0, 0, 0}));
  // 1e-50 is below the smallest positive float32, about 1.4e-45, so the row is left to exact
  // scoring, as are the NaN row and the row of the wrong length.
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
  // Clearing also drops the key and the block's reference to the vector.
  EXPECT_TRUE(block.keys[0].empty() && !block.vectors[0]);
}


// Vectors whose values are all float32 are kept as float32, shared or not; their norms and scores
// are those of the float64 values, to the bit, and the screen codes them alike.
TEST(StoredVector, Float32ValuesScoreAsTheirFloat64Values) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> gauss;
  const std::size_t dim = 384;
  std::vector<double> query(dim);
  for (double& x : query) x = gauss(rng);
  const double query_norm = qo::memory::Norm(query);
  std::vector<std::shared_ptr<const StoredVector>> narrow, shared;
  std::vector<std::vector<double>> values;
  for (int i = 0; i < 50; ++i) {
    std::vector<double> v(dim);
    // The cast makes each value exactly a float32 held in a double. Every third row is scaled to
    // about 1e-20, whose squares near 1e-40 fall below float32's normal range, so sums kept in
    // float32 would lose digits.
    for (double& x : v) x = static_cast<float>(gauss(rng) * (i % 3 == 0 ? 1e-20 : 1.0));
    // Negative zero equals zero under ==, which is why the loop below compares sign bits as well
    // as values.
    if (i == 7) v[3] = -0.0;
    std::shared_ptr<float[]> packed = qo::vector::NewPacked(dim);
    for (std::size_t k = 0; k < dim; ++k) packed[k] = static_cast<float>(v[k]);
    narrow.push_back(std::make_shared<const StoredVector>(v));
    // This form takes a ready float32 buffer and its length, whereas the line above starts from
    // doubles and has to find out that they all fit.
    shared.push_back(std::make_shared<const StoredVector>(std::shared_ptr<const float[]>(packed), dim));
    values.push_back(v);
  }
  std::vector<VectorHit> a = ScoreAll(query, query_norm, narrow);
  std::vector<VectorHit> b = ScoreAll(query, query_norm, shared);
  ASSERT_EQ(a.size(), values.size());
  ASSERT_EQ(b.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_NE(narrow[i]->narrow(), nullptr);
    const double norm = qo::memory::Norm(values[i]);
    EXPECT_EQ(narrow[i]->norm, norm);
    EXPECT_EQ(shared[i]->norm, norm);
    // The expression must keep this order of operations: multiplying the norms first and dividing
    // once can round differently from two divisions, and the scores are compared for equality.
    const double want = qo::memory::Dot(query, values[i]) / (query_norm * norm);
    EXPECT_EQ(a[i].score, want) << i;
    EXPECT_EQ(b[i].score, want) << i;
    for (std::size_t k = 0; k < dim; ++k) {
      ASSERT_EQ(std::signbit((*narrow[i])[k]), std::signbit(values[i][k]));
      ASSERT_EQ((*narrow[i])[k], values[i][k]);
    }
  }
  // Values that are not all float32 stay float64.
  std::vector<double> wide = values[0];
  // 0.1 has no exact float32 form, and one such value is enough to keep the whole row as doubles.
  wide[0] = 0.1;
  StoredVector kept(wide);
  EXPECT_EQ(kept.narrow(), nullptr);
  EXPECT_EQ(kept.wide()[0], 0.1);
  // The screen codes a float32 row as the float64 row.
  ScreenBlock block(dim);
  block.Set(0, "a", narrow[1]);
  std::vector<std::int8_t> codes(dim);
  const double ratio = qo::vector::EncodeRow(values[1], qo::memory::Norm(values[1]), codes.data());
  EXPECT_EQ(block.kind[0], ScreenBlock::kScreened);
  EXPECT_EQ(block.ratios[0], ratio);
  // Row 0 occupies the first dim codes of the block, so the comparison starts at the beginning and
  // covers just that row.
  EXPECT_TRUE(std::equal(codes.begin(), codes.end(), block.codes.begin()));
}

}  // namespace
}  // namespace qo::knowledge
