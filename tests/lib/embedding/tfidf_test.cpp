/*
 * Checks TF-IDF embedding from text to saved model. Tokenize lowers and splits text, Fit counts a
 * corpus into Tables holding a capped vocabulary and the idf of each word, and TfidfModel uses
 * those tables to turn texts into vectors of a fixed size. Serialize and Parse carry the tables
 * through JSON, with Save and Load doing so through a file. A model gets its tables from Fit or
 * Load before it embeds, and a failed Load must leave it as it was.
 */
#include "lib/embedding/tfidf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace qo::embedding {
namespace {

std::vector<std::string> Tokens(std::string_view text) {
  std::vector<std::string> out;
  Tokenize(text, out);
  return out;
}

TEST(TokenizeTest, SplitsOnUnicodeWhitespaceAndDropsSingleCodePoints) {
  EXPECT_EQ(Tokens("  Pie, apple\u00a0a b  CAT\u3000dog\u2028x "),
            (std::vector<std::string>{"pie,", "apple", "cat", "dog"}));
  // The literal is split because a hex escape takes all hex digits that follow, and a and b are
  // hex digits. U+001C, U+001F and U+0085 separate words here, while the zero-width space U+200B
  // does not.
  EXPECT_EQ(Tokens("\x1c" "ab\x1f" "cd\u0085ef\u200bgh"), (std::vector<std::string>{"ab", "cd", "ef\u200bgh"}));
  EXPECT_TRUE(Tokens("").empty());
  EXPECT_TRUE(Tokens("a b c").empty());
}

TEST(TokenizeTest, FullUnicodeLowerCase) {
  // Lowering needs context and may lengthen text: a sigma at the end of a word takes its final
  // form, and U+0130 becomes i plus a combining dot.
  EXPECT_EQ(Tokens("ÉCOLE ΟΔΟΣ \u0130stanbul"),
            (std::vector<std::string>{"école", "οδος", "i\u0307stanbul"}));
  EXPECT_EQ(Tokens("é"), std::vector<std::string>{});  // one code point, two bytes
  EXPECT_EQ(Tokens("éé"), std::vector<std::string>{"éé"});
}

TEST(FitTest, VocabularyAndIdf) {
  Tables t = Fit({"apple", "apple pie"}, 128);
  ASSERT_EQ(t.vocab.size(), 2u);
  EXPECT_EQ(t.vocab[0].word, "apple");
  EXPECT_EQ(t.vocab[1].word, "pie");
  // The idf is ln(n / (1 + df)) + 1. With two texts, apple (df 2) gets ln(2/3) + 1 = 0.5945 and
  // pie (df 1) gets ln(2/2) + 1 = 1.
  EXPECT_DOUBLE_EQ(t.idf[0].idf, 0.5945348918918356);
  EXPECT_DOUBLE_EQ(t.idf[1].idf, 1.0);
  Tables four = Fit({"a1 b1", "a1 c1", "a1 c1", "a1 c1"}, 1);
  ASSERT_EQ(four.vocab.size(), 1u);
  EXPECT_EQ(four.vocab[0].word, "a1");
  // The cap of 1 limits the vocabulary only; the idf table still holds all three words. With n =
  // 4, df 4, 1 and 3 give ln(4/5) + 1, ln(4/2) + 1 and ln(4/4) + 1.
  EXPECT_EQ(four.idf.size(), 3u);
  EXPECT_DOUBLE_EQ(four.idf[0].idf, 0.7768564486857903);
  EXPECT_DOUBLE_EQ(four.idf[1].idf, 1.6931471805599454);
  EXPECT_DOUBLE_EQ(four.idf[2].idf, 1.0);
  EXPECT_TRUE(Fit({"x1 y1"}, 0).vocab.empty());
}

TEST(FitTest, ParallelCountingKeepsFirstCountOrder) {
  std::vector<std::string> corpus;
  // w0 to w4999 occur in two texts, w5000 to w6999 and every u word in one, and common in all
  // 12,000. Ties are therefore plentiful, and counting in parallel must still order them by first
  // appearance.
  for (int i = 0; i < 12000; ++i) corpus.push_back("w" + std::to_string(i % 7000) + " common" + " u" + std::to_string(i));
  Tables t = Fit(corpus, 5);
  EXPECT_EQ(t.idf[0].word, "w0");
  EXPECT_EQ(t.idf[1].word, "common");
  EXPECT_EQ(t.idf[2].word, "u0");
  EXPECT_EQ(t.idf.size(), 7000u + 1u + 12000u);
  EXPECT_EQ(t.vocab[0].word, "common");
  EXPECT_EQ(t.vocab[1].word, "w0");  // df 2, first counted
  EXPECT_EQ(t.vocab[4].word, "w3");
}

TEST(ModelTest, ParallelEmbeddingEqualsOneByOne) {
  std::vector<std::string> texts;
  for (int i = 0; i < 9000; ++i) texts.push_back("w" + std::to_string(i % 13) + " Common x" + std::to_string(i % 29));
  TfidfModel m(16);
  m.Fit(texts);
  auto all = m.EmbedAll(texts, false);  // large enough to be cut into slices
  ASSERT_EQ(all.size(), texts.size());
  // Equality is exact, not approximate: slicing the batch must not change a single bit of a
  // vector.
  for (size_t i = 0; i < texts.size(); i += 97) EXPECT_EQ(all[i], m.EmbedAll({texts[i]}, false)[0]) << i;
}

TEST(ModelTest, VectorsAndNorms) {
  TfidfModel m(128);
  m.Fit({"apple", "apple pie"});
  auto v = m.EmbedAll({"apple pie pie", "Pie, apple", "", "zzz qqq"}, false);
  // The weights are in the ratio 0.5945 to 2 × 1.0, and their norm is about 2.0865, which gives
  // 0.2849 and 0.9585.
  EXPECT_NEAR(v[0][0], 0.2849, 1e-4);
  EXPECT_NEAR(v[0][1], 0.9585, 1e-4);
  EXPECT_EQ(v[0].size(), 128u);
  // "pie," keeps its comma and is not in the vocabulary, so apple alone remains and normalises to
  // 1.
  EXPECT_DOUBLE_EQ(v[1][0], 1.0);
  // With no known word the norm is 0, and the vector stays zero instead of turning into NaN by
  // division.
  for (double x : v[2]) EXPECT_EQ(x, 0.0);
  for (double x : v[3]) EXPECT_EQ(x, 0.0);
}

TEST(ModelFileTest, SerializeParseRoundTripAndChecks) {
  // The x after the emoji makes that token two code points long; alone it would be dropped as a
  // single one.
  Tables t = Fit({"apple", "apple pie", "café \U0001F600x"}, 128);
  std::string text = Serialize(Fit({"apple", "apple pie"}, 128));
  EXPECT_EQ(text, "{\"vocab\": {\"apple\": 0, \"pie\": 1}, \"idf\": {\"apple\": 0.5945348918918356, \"pie\": 1.0}}");
  EXPECT_EQ(text.size(), 83u);
  EXPECT_EQ(Serialize(Tables{}), "{\"vocab\": {}, \"idf\": {}}");
  std::string full = Serialize(t);
  EXPECT_NE(full.find("caf\\u00e9"), std::string::npos);
  // JSON escapes hold 16 bits, so a character above U+FFFF is written as a surrogate pair.
  EXPECT_NE(full.find("\\ud83d\\ude00x"), std::string::npos);
  Tables back = Parse(full, 128);
  EXPECT_EQ(back.vocab.size(), t.vocab.size());
  EXPECT_EQ(Serialize(back), full);
  // Four words cannot fit two dimensions. The cases further down are refused for a repeated index,
  // a top level that is no object, a missing idf and broken JSON.
  EXPECT_THROW(Parse(full, 2), ModelFileError);
  try {
    Parse(full, 2);
  } catch (const ModelFileError& e) {
    EXPECT_EQ(e.kind(), ModelFileError::Kind::kBadValue);
    EXPECT_NE(std::string(e.what()).find("dimensions="), std::string::npos);
  }
  EXPECT_THROW(Parse("{\"vocab\": {\"a\": 0, \"b\": 0}, \"idf\": {}}", 4), ModelFileError);
  EXPECT_THROW(Parse("[1]", 4), ModelFileError);
  EXPECT_THROW(Parse("{\"vocab\": {}}", 4), ModelFileError);
  EXPECT_THROW(Parse("{nope", 4), ModelFileError);
}

TEST(ModelFileTest, SaveIsAtomicAndLoadKeepsModelOnFailure) {
  std::string path = ::testing::TempDir() + "/qo_tfidf_model.json";
  TfidfModel m(8);
  m.Fit({"apple", "apple pie"});
  m.Save(path);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str().size(), 83u);
  TfidfModel small(1);
  // The file holds two words and this model has one dimension, so loading fails and the model must
  // remain unfitted.
  EXPECT_THROW(small.Load(path), ModelFileError);
  EXPECT_FALSE(small.fitted());
  TfidfModel same(8);
  same.Load(path);
  EXPECT_EQ(same.EmbedAll({"apple pie pie"}, false), m.EmbedAll({"apple pie pie"}, false));
  EXPECT_THROW(m.Save("/nonexistent-dir/x.json"), FileError);
  EXPECT_THROW(same.Load("/nonexistent-dir/x.json"), FileError);
  std::remove(path.c_str());
}

TEST(ModelFileTest, DeepNestingIsRefusedWhereItStarts) {
  // A deep value followed by more members overflowed the stack while the parser built it.
  std::string deep = "{\"vocab\": ";
  // The brackets balance, so the text is well-formed JSON and depth is the reason for the refusal.
  for (int i = 0; i < 100000; ++i) deep += '[';
  for (int i = 0; i < 100000; ++i) deep += ']';
  deep += ", \"idf\": {}}";
  try {
    Parse(deep, 4);
    ADD_FAILURE() << "no error";
  } catch (const ModelFileError& e) {
    EXPECT_EQ(e.kind(), ModelFileError::Kind::kJson);
    EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace qo::embedding
