#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lib/memory/text.hpp"
#include "lib/memory/vector.hpp"

namespace {

TEST(Tokenize, SplitsOnNonWordAndLowers) {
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
  EXPECT_DOUBLE_EQ(w[0].second, std::log(1.2));
  EXPECT_DOUBLE_EQ(w[1].second, std::log(2.0));
  auto floor = qo::memory::IdfFromCollections({{"a", "a", "a"}});
  EXPECT_EQ(floor[0].second, 0.0);
}

TEST(Vector, CosineAndRowsAgree) {
  std::vector<double> q{1, 2}, c{3, 4};
  EXPECT_DOUBLE_EQ(qo::memory::Cosine(q, c), 11.0 / (std::sqrt(5.0) * 5.0));
  std::vector<double> m;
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

TEST(Vector, CompensationRecoversLostBits) {
  qo::memory::CompensatedSum s;
  for (double x : {1e16, 1.0, -1e16}) s.Add(x);
  EXPECT_EQ(s.Result(), 1.0);
}

}  // namespace
