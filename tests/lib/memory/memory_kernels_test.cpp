/*
 * Checks tokenizing, token weights and the vector kernels that score a query against rows. The
 * batch and float32 forms are compared with the simple double form by exact equality, so a change
 * in summation order or precision can fail a test even if the result is close.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lib/memory/text.hpp"
#include "lib/memory/vector.hpp"

namespace {

TEST(Tokenize, SplitsOnNonWordAndLowers) {
  // Apostrophe and hyphen split words, while underscore and digits belong to them.
  EXPECT_EQ(qo::memory::Tokenize("Don't stop-me NOW a_1"),
            (std::vector<std::string>{"don", "t", "stop", "me", "now", "a_1"}));
  EXPECT_TRUE(qo::memory::Tokenize("!?  ...").empty());
  // Decomposed e + combining acute: the mark ends the token; precomposed stays inside.
  EXPECT_EQ(qo::memory::Tokenize("Cafe\xCC\x81 caf\xC3\xA9"), (std::vector<std::string>{"cafe", "caf\xC3\xA9"}));
}

TEST(Normalize, CollapsesToSingleSpaces) {
  EXPECT_EQ(qo::memory::Normalize("  Hello,   WORLD!\tfoo_bar "), "hello world foo_bar");
  EXPECT_EQ(qo::memory::Normalize(""), "");
}

TEST(Idf, MatchesClosedForms) {
  auto w = qo::memory::IdfWeights({{"a"}, {"a", "b"}});
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].first, "a");
  // With two documents, "a" is in both: ln(1 + 0.5/2.5) = ln 1.2. "b" is in one: ln(1 + 1.5/1.5) =
  // ln 2.
  EXPECT_DOUBLE_EQ(w[0].second, std::log(1.2));
  EXPECT_DOUBLE_EQ(w[1].second, std::log(2.0));
  auto floor = qo::memory::IdfFromCollections({{"a", "a", "a"}});
  // The weight is exactly zero here, whereas IdfWeights above stays positive for a token found in
  // every document.
  EXPECT_EQ(floor[0].second, 0.0);
}

TEST(Vector, CosineAndRowsAgree) {
  std::vector<double> q{1, 2}, c{3, 4};
  EXPECT_DOUBLE_EQ(qo::memory::Cosine(q, c), 11.0 / (std::sqrt(5.0) * 5.0));
  std::vector<double> m;
  // 37 rows leave a remainder for a loop that works in batches of two or four.
  const int rows = 37, dim = 5;
  for (int i = 0; i < rows * dim; ++i) m.push_back(std::sin(i * 0.7) * 3.0);
  std::vector<double> query{0.5, -1, 2, 0.25, 3};
  std::vector<double> out(rows);
  qo::memory::ScoreRows(query, qo::memory::Norm(query), m.data(), rows, {}, out.data());
  for (int r = 0; r < rows; ++r) {
    std::vector<double> row(m.begin() + r * dim, m.begin() + (r + 1) * dim);
    EXPECT_EQ(out[r], qo::memory::Cosine(query, row)) << r;
  }
}

// Listed rows (in any order, repeated, a zero row, a tail of fewer than four) score to the bit
// what ScoreWithNorm gives row by row, with badly conditioned rows where compensation matters.
TEST(Vector, ListedRowsScoreToTheBitLikeOneByOne) {
  const std::size_t dim = 37, n = 11;
  std::vector<double> query(dim), matrix(n * dim), norms(n);
  // Every third component is larger by 1e8, so small products are easily lost beside big ones.
  for (std::size_t i = 0; i < dim; ++i) query[i] = std::sin(1.7 * static_cast<double>(i)) * (i % 3 == 0 ? 1e8 : 1.0);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t i = 0; i < dim; ++i) {
      matrix[r * dim + i] = r == 4 ? 0.0 : std::cos(0.3 * static_cast<double>(r * dim + i)) * (i % 2 ? 1e-7 : 1.0);
    }
    // Norms are stored by matrix row, while the output below follows the position in the list.
    norms[r] = qo::memory::Norm(std::span<const double>(matrix.data() + r * dim, dim));
  }
  const double qn = qo::memory::Norm(query);
  // Nine entries are two groups of four and one left over; row 4 is the zero row and comes twice.
  std::vector<std::size_t> rows = {9, 0, 4, 4, 10, 3, 7, 1, 2};
  std::vector<double> out(rows.size());
  qo::memory::ScoreListedRows(query, qn, matrix.data(), norms.data(), rows, out.data());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    double one = qo::memory::ScoreWithNorm(query, qn, std::span<const double>(matrix.data() + rows[k] * dim, dim),
                                           norms[rows[k]]);
    EXPECT_EQ(out[k], one) << "row " << rows[k];
  }
  // A zero row scores 0, not the NaN that dividing by its norm would give.
  EXPECT_EQ(out[2], 0.0);
}

TEST(Vector, CompensationRecoversLostBits) {
  qo::memory::CompensatedSum s;
  // Doubles near 1e16 are 2 apart, so a plain sum drops the 1.0 and ends at 0.
  for (double x : {1e16, 1.0, -1e16}) s.Add(x);
  EXPECT_EQ(s.Result(), 1.0);
}


// Float32 values kept for storage give the sums of their float64 widenings, compensation included.
TEST(Vector, Float32OperandsGiveTheFloat64Results) {
  // Squares of 3e38 overflow float and those of 1e-30 vanish in it, so the values must be widened
  // before multiplying.
  const std::vector<float> stored = {3e38f, 1.0f, -3e38f, 1e-30f, -0.0f, 0.5f, 1.17549435e-38f, 7.0f};
  const std::vector<double> widened(stored.begin(), stored.end());
  const std::vector<double> query = {1.0, 1e-3, 1.0, 1e30, 2.0, -0.25, 1e38, 1.0 / 3};
  EXPECT_EQ(qo::memory::Dot(query, std::span<const float>(stored)), qo::memory::Dot(query, widened));
  EXPECT_EQ(qo::memory::Norm(std::span<const float>(stored)), qo::memory::Norm(widened));
  const std::vector<float> small = {1e-20f, 3.0f, -2.5f};
  const std::vector<double> small_wide(small.begin(), small.end());
  EXPECT_EQ(qo::memory::Norm(std::span<const float>(small)), qo::memory::Norm(small_wide));
  EXPECT_EQ(qo::memory::Norm(std::span<const float>()), 0.0);
}

}  // namespace
