#include "lib/plugins/semver.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lib/plugins/load_order.hpp"

namespace {

using qo::plugins::CheckConstraint;
using qo::plugins::ParseDecimal;
using qo::plugins::ParseEngineVersion;
using qo::plugins::ParseSemver;
using qo::plugins::Version;
using qo::plugins::VersionError;

TEST(Decimal, FollowsPythonInt) {
  EXPECT_EQ(ParseDecimal("1_0"), 10);
  EXPECT_EQ(ParseDecimal(" -7\t"), -7);
  EXPECT_EQ(ParseDecimal("+007"), 7);
  EXPECT_EQ(ParseDecimal("\xe3\x80\x80" "3\xc2\xa0"), 3);  // U+3000 before, U+00A0 after
  EXPECT_EQ(ParseDecimal("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", " ", "_1", "1_", "1__0", "+", "- 1", "1 0", "1.0", "0x1", "1-beta", "v1"}) {
    EXPECT_EQ(ParseDecimal(bad), std::nullopt) << bad;
  }
  bool too_large = false;
  EXPECT_EQ(ParseDecimal("9223372036854775808", &too_large), std::nullopt);
  EXPECT_TRUE(too_large);
}

TEST(Semver, TwoRulesDiffer) {
  EXPECT_EQ(ParseSemver("1.2"), (Version{1, 2, 0}));
  EXPECT_EQ(ParseSemver(" 1 . 2 . 3 "), (Version{1, 2, 3}));
  EXPECT_EQ(ParseEngineVersion("1.2.3.4"), (Version{1, 2, 3}));
  try {
    ParseSemver("1.2.3.4");
    FAIL();
  } catch (const VersionError& e) {
    EXPECT_EQ(e.kind, VersionError::Kind::kInvalidSemver);
    EXPECT_EQ(e.text, "1.2.3.4");
  }
  try {
    ParseEngineVersion("1.2");
    FAIL();
  } catch (const VersionError& e) {
    EXPECT_EQ(e.kind, VersionError::Kind::kMissingPart);
  }
  // The first problem met decides: "x" is converted before the missing part is fetched.
  try {
    ParseEngineVersion("x");
    FAIL();
  } catch (const VersionError& e) {
    EXPECT_EQ(e.kind, VersionError::Kind::kNotInteger);
  }
}

TEST(Constraint, Forms) {
  EXPECT_TRUE(CheckConstraint("garbage", "*"));
  EXPECT_TRUE(CheckConstraint("1.0.0", "^1.2.3"));
  EXPECT_FALSE(CheckConstraint("2.0.0", "^1.2.3"));
  EXPECT_TRUE(CheckConstraint("1.2.0", "~1.2.9"));
  EXPECT_FALSE(CheckConstraint("1.3.0", "~1.2.3"));
  EXPECT_TRUE(CheckConstraint("1.0.0", ">= 1.0"));
  EXPECT_TRUE(CheckConstraint("1.0.0", ">=1.0.0 "));
  EXPECT_TRUE(CheckConstraint("1.0.0", ">=1.0.0\n"));
  EXPECT_FALSE(CheckConstraint("1.0.0", ">"));
  EXPECT_FALSE(CheckConstraint("1.0.0", ">\n"));
  EXPECT_FALSE(CheckConstraint("2.0.0", "<1.0.0, >=abc"));
  EXPECT_THROW(CheckConstraint("0.5.0", "<1.0.0, >=abc"), VersionError);
  EXPECT_FALSE(CheckConstraint("1.0.0", " ^1.0.0"));
  EXPECT_TRUE(CheckConstraint("1.0.0", " ^1.0.0, >=0.1.0"));
  EXPECT_TRUE(CheckConstraint("1.2.3", "1.2.3"));
  EXPECT_FALSE(CheckConstraint("01.2.3", "1.2.3"));
  EXPECT_TRUE(CheckConstraint("1.0.0", ","));
  try {
    CheckConstraint("1.0.0", ">=");
    FAIL();
  } catch (const VersionError& e) {
    EXPECT_EQ(e.text, "=");
  }
  EXPECT_TRUE(CheckConstraint("9223372036854775807.9223372036854775807.0", "~9223372036854775807.9223372036854775807"));
}

TEST(LoadOrder, PriorityAfterDependencies) {
  using qo::plugins::PluginNode;
  // alpha NORMAL, beta CRITICAL -> alpha, gamma HIGH: gamma, alpha, beta.
  std::vector<PluginNode> nodes = {{50, {}}, {0, {0}}, {10, {}}};
  EXPECT_EQ(qo::plugins::LoadOrder(nodes), (std::vector<int32_t>{2, 0, 1}));
  // xray NORMAL, yankee LOW, zulu CRITICAL -> xray: xray, zulu, yankee.
  nodes = {{50, {}}, {90, {}}, {0, {0}}};
  EXPECT_EQ(qo::plugins::LoadOrder(nodes), (std::vector<int32_t>{0, 2, 1}));
  // delta -> alpha, alpha -> bravo, bravo -> alpha: the cycle alpha, bravo, alpha.
  nodes = {{50, {1}}, {50, {2}}, {50, {1}}};
  EXPECT_EQ(qo::plugins::FindCycle(nodes), (std::vector<int32_t>{1, 2, 1}));
  nodes = {{50, {0}}};
  EXPECT_EQ(qo::plugins::FindCycle(nodes), (std::vector<int32_t>{0, 0}));
}

TEST(LoadOrder, LongChainNeedsNoDeepStack) {
  std::vector<qo::plugins::PluginNode> nodes(200000);
  for (size_t i = 1; i < nodes.size(); ++i) nodes[i].deps.push_back(static_cast<int32_t>(i - 1));
  EXPECT_EQ(qo::plugins::FindCycle(nodes), std::nullopt);
  EXPECT_EQ(qo::plugins::LoadOrder(nodes).back(), 199999);
}

}  // namespace
