#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/text/quoted.hpp"
#include "lib/text/unicode.hpp"

namespace qo {
namespace {

TEST(QuotedForm, ChoosesQuotesAndEscapes) {
  EXPECT_EQ(text::QuotedForm(""), "''");
  EXPECT_EQ(text::QuotedForm("Mars/Base"), "'Mars/Base'");
  EXPECT_EQ(text::QuotedForm("it's"), "\"it's\"");
  EXPECT_EQ(text::QuotedForm("it's \"x\""), "'it\\'s \"x\"'");
  EXPECT_EQ(text::QuotedForm("a\\b\t\n\r"), "'a\\\\b\\t\\n\\r'");
  EXPECT_EQ(text::QuotedForm("\x01\x7f"), "'\\x01\\x7f'");
  EXPECT_EQ(text::QuotedForm("\xC2\xA0"), "'\\xa0'");            // no-break space
  EXPECT_EQ(text::QuotedForm("\xE2\x80\x8B"), "'\\u200b'");      // zero-width space (format)
  EXPECT_EQ(text::QuotedForm("\xF3\xA0\x80\x81"), "'\\U000e0001'");  // language tag
  EXPECT_EQ(text::QuotedForm("\xC3\xA9t\xC3\xA9 \xE6\x97\xA5"), "'\xC3\xA9t\xC3\xA9 \xE6\x97\xA5'");
  EXPECT_EQ(text::QuotedBytes(std::string("a'\x00\xff", 4)), "b\"a'\\x00\\xff\"");
}

TEST(Lower, FullMappingAndFinalSigma) {
  EXPECT_EQ(text::Lower("HeLLo"), "hello");
  EXPECT_EQ(text::Lower("\xC4\xB0"), "i\xCC\x87");                 // İ -> i + combining dot
  EXPECT_EQ(text::Lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ -> σας
  EXPECT_EQ(text::Lower("\xC3\x84PFEL"), "\xC3\xA4pfel");
}

TEST(Lower, IntoOneBufferMatchesLowerTextAfterText) {
  // One buffer through longer, shorter, non-ASCII and ASCII texts: nothing of an earlier text stays,
  // and a Greek final sigma still reads the ASCII letters before it as its context.
  const char* texts[] = {"\xC3\x84PFEL UND BIRNEN", "OK", "AB\xCE\xA3", "A\xCE\xA3" "B", "", "A\xCE\xA3 b",
                         "Stra\xC3\x9F" "E \xC4\xB0", "plain words only"};
  std::string out = "stale content that is longer than most of the texts";
  for (const char* t : texts) {
    text::LowerInto(t, out);
    EXPECT_EQ(out, text::Lower(t)) << t;
  }
  EXPECT_EQ(text::Lower("AB\xCE\xA3"), "ab\xCF\x82");   // final sigma
  EXPECT_EQ(text::Lower("A\xCE\xA3" "B"), "a\xCF\x83" "b");  // medial sigma
  EXPECT_EQ(text::Lower("A\xCE\xA3 b"), "a\xCF\x82 b");
}

TEST(SplitWhitespace, UnicodeSpaces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(text::SplitWhitespace(" a\xE3\x80\x80" "b\x1f" "c\xC2\x85 "), (V{"a", "b", "c"}));
  EXPECT_EQ(text::SplitWhitespace("\xE2\x80\x8B"), V{"\xE2\x80\x8B"});  // zero-width space is no space
}

}  // namespace
}  // namespace qo
