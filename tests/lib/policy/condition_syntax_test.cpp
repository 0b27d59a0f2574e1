#include "lib/policy/condition_syntax.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qo::policy {
namespace {

TEST(ConditionSyntax, WhiteSpaceSetIsTheLanguagesTwentyNine) {
  int count = 0;
  for (char32_t c = 0; c < 0x3100; ++c) count += IsWhiteSpace(c) ? 1 : 0;
  EXPECT_EQ(count, 29);
  EXPECT_FALSE(IsWhiteSpace(0x200B));
  EXPECT_TRUE(IsWhiteSpace(0x3000));
  EXPECT_TRUE(IsWhiteSpace(0x1F));
}

TEST(ConditionSyntax, SplitKeepsTheRestWhole) {
  ConditionPieces p = SplitCondition("\u3000 name  ==\tJohn  Smith \u2028");
  ASSERT_EQ(p.count, 3);
  EXPECT_EQ(p.field, "name");
  EXPECT_EQ(p.op, "==");
  EXPECT_EQ(p.rhs, "John  Smith");
  EXPECT_EQ(SplitCondition(" \t ").count, 0);
  EXPECT_EQ(SplitCondition("a==b").count, 1);
  EXPECT_EQ(SplitCondition("a == ").count, 2);
  EXPECT_EQ(SplitCondition("a\u200b== b").field, "a\u200b==");
}

TEST(ConditionSyntax, Operators) {
  EXPECT_EQ(ParseOperator("not_in"), Operator::kNotIn);
  EXPECT_FALSE(ParseOperator("IN").has_value());
  EXPECT_FALSE(ParseOperator("=").has_value());
  EXPECT_TRUE(IsMembership(Operator::kContains));
  EXPECT_FALSE(IsMembership(Operator::kLe));
}

TEST(ConditionSyntax, NumberForms) {
  struct Case {
    const char* text;
    NumberForm form;
  };
  const Case cases[] = {{"1_000", NumberForm::kInteger}, {"007", NumberForm::kInteger}, {"-5", NumberForm::kInteger},
                        {"1__0", NumberForm::kNone},     {"_1", NumberForm::kNone},       {"1_", NumberForm::kNone},
                        {"0x10", NumberForm::kNone},     {"1e3", NumberForm::kReal},      {".5", NumberForm::kReal},
                        {"5.", NumberForm::kReal},       {"1._5", NumberForm::kNone},     {"1e1_0", NumberForm::kReal},
                        {"-Infinity", NumberForm::kReal}, {"nan", NumberForm::kReal},     {"infinit", NumberForm::kNone},
                        {" 12 ", NumberForm::kInteger},  {".", NumberForm::kNone},        {"", NumberForm::kNone},
                        {"\xd9\xa1", NumberForm::kNonAscii}};
  for (const Case& c : cases) EXPECT_EQ(ClassifyNumber(c.text), c.form) << c.text;
}

TEST(ConditionSyntax, Literals) {
  EXPECT_EQ(ClassifyLiteral(" 'a b' ").text, "a b");
  EXPECT_EQ(ClassifyLiteral("''").kind, LiteralKind::kText);
  EXPECT_EQ(ClassifyLiteral("''").text, "");
  EXPECT_EQ(ClassifyLiteral("'a\"").text, "'a\"");
  EXPECT_EQ(ClassifyLiteral("TrUe").kind, LiteralKind::kTrue);
  EXPECT_EQ(ClassifyLiteral("'true'").kind, LiteralKind::kText);
  EXPECT_EQ(ClassifyLiteral("null").kind, LiteralKind::kText);
}

TEST(ConditionSyntax, ListsAndPaths) {
  EXPECT_EQ(SplitLiteralList("[admin,, ops]"), (std::vector<std::string_view>{"admin", " ops"}));
  EXPECT_TRUE(SplitLiteralList("[ , ]").empty());
  EXPECT_EQ(SplitLiteralList("[admin, ops"), (std::vector<std::string_view>{"[admin", " ops"}));
  EXPECT_EQ(SplitLiteralList("['a,b']"), (std::vector<std::string_view>{"'a", "b'"}));
  EXPECT_EQ(SplitPath("a..b"), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(SplitPath("a"), (std::vector<std::string_view>{"a"}));
}

TEST(ConditionSyntax, MalformedUtf8DoesNotCrash) {
  std::string bad = "a \xff\xfe b";
  ConditionPieces p = SplitCondition(bad);
  EXPECT_EQ(p.count, 3);
  EXPECT_EQ(Trim("\xe3\x80"), "\xe3\x80");
}

}  // namespace
}  // namespace qo::policy
