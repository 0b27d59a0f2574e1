#include "lib/pii/pii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using qo::pii::Category;


TEST(Pii, OffsetsAreCodePoints) {
  std::u32string text = U"\U0001F600 é mail: ana@contoh.co.id.";
  auto found = qo::pii::Detect({Category::kEmail}, text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].start, 10u);
  EXPECT_EQ(found[0].end, 10u + 16u);
  EXPECT_DOUBLE_EQ(found[0].confidence, 0.7 + 0.15 + 0.1);
}

TEST(Pii, LongestAtOneStartWinsAndTableOrderBreaksTies) {
  std::u32string text = U"id 3201011234567890 end";
  auto found = qo::pii::Detect({Category::kEmail, Category::kPhone, Category::kNik, Category::kCreditCard}, text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].category, Category::kNik);
  EXPECT_DOUBLE_EQ(found[0].confidence, 0.7);
}

TEST(Pii, UnicodeBoundariesAndSpaces) {
  EXPECT_FALSE(qo::pii::Occurs(Category::kNik, U"é3201011234567890"));
  EXPECT_TRUE(qo::pii::Occurs(Category::kCreditCard, U"4111\u00A01111\u00A01111\u00A01111"));
  EXPECT_FALSE(qo::pii::Occurs(Category::kNik, U"32010112345678901"));
}

TEST(Pii, LoneSurrogatesNeverMatch) {
  std::u32string text = U"a@b.cd ";
  text.push_back(static_cast<char32_t>(0xD800));
  text += U" x@y.org";
  auto found = qo::pii::FindAll(Category::kEmail, text);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].start, 9u);
}

TEST(Pii, Confidences) {
  EXPECT_DOUBLE_EQ(qo::pii::Confidence(Category::kPhone, U"+6281234567890"), 0.8 + 0.1 + 0.05);
  EXPECT_DOUBLE_EQ(qo::pii::Confidence(Category::kNik, U"1201011234567890"), 0.4);
  EXPECT_DOUBLE_EQ(qo::pii::Confidence(Category::kNik, U"3201131234567890"), 0.4);
  EXPECT_DOUBLE_EQ(qo::pii::Confidence(Category::kApiKey, U"api_key=abc"), 0.9);
}

}  // namespace
