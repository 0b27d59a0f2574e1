#include "lib/config/readers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace qo::config {
namespace {

TEST(YamlTest, CoreSchemaScalars) {
  Json doc = ParseYaml(
      "a: 1\nb: -0x1\nc: 0x1F\nd: 0o17\ne: 1.5\nf: .inf\ng: -.INF\nh: .nan\ni: true\nj: False\n"
      "k: yes\nl: ~\nm:\nn: '1'\no: \"true\"\np: 1e3\nq: 2024-01-01\nr: 12345678901234567890123\n"
      "s: !!str 5\nt: !!float 3\nu: 0.0.0.0\n");
  EXPECT_EQ(doc["a"], 1);
  EXPECT_EQ(doc["b"], "-0x1");  // the core schema's hexadecimal form has no sign
  EXPECT_EQ(doc["c"], 31);
  EXPECT_EQ(doc["d"], 15);
  EXPECT_EQ(doc["e"], 1.5);
  EXPECT_TRUE(std::isinf(doc["f"].get<double>()) && doc["f"].get<double>() > 0);
  EXPECT_TRUE(doc["g"].get<double>() < 0 && std::isinf(doc["g"].get<double>()));
  EXPECT_TRUE(std::isnan(doc["h"].get<double>()));
  EXPECT_EQ(doc["i"], true);
  EXPECT_EQ(doc["j"], false);
  EXPECT_EQ(doc["k"], "yes");
  EXPECT_TRUE(doc["l"].is_null());
  EXPECT_TRUE(doc["m"].is_null());
  EXPECT_EQ(doc["n"], "1");
  EXPECT_EQ(doc["o"], "true");
  EXPECT_EQ(doc["p"], 1000.0);
  EXPECT_EQ(doc["q"], "2024-01-01");
  EXPECT_EQ(qo::json::BigIntegerDigits(doc["r"]), "12345678901234567890123");
  EXPECT_EQ(doc["s"], "5");
  EXPECT_TRUE(doc["t"].is_number_float());
  EXPECT_EQ(doc["u"], "0.0.0.0");
}

TEST(YamlTest, DecimalIntegersPast64BitsKeepTheirDigits) {
  Json doc = ParseYaml(
      "a: -000123456789012345678901234567890\nb: 18446744073709551615\nc: -9223372036854775809\n"
      "d: +99999999999999999999\ne: !!float 123456789012345678901234567890\nf: !!int 36893488147419103232\n"
      "g: 0x1FFFFFFFFFFFFFFFFF\n");
  EXPECT_EQ(qo::json::BigIntegerDigits(doc["a"]), "-123456789012345678901234567890");
  EXPECT_TRUE(doc["b"].is_number_unsigned());
  EXPECT_EQ(qo::json::BigIntegerDigits(doc["c"]), "-9223372036854775809");
  EXPECT_EQ(qo::json::BigIntegerDigits(doc["d"]), "99999999999999999999");
  EXPECT_EQ(doc["e"].get<double>(), 123456789012345678901234567890.0);
  EXPECT_EQ(qo::json::BigIntegerDigits(doc["f"]), "36893488147419103232");
  EXPECT_TRUE(doc["g"].is_number_float());  // octal and hexadecimal past 64 bits: the nearest float
  const std::string digits(5000, '7');
  EXPECT_EQ(qo::json::BigIntegerDigits(ParseYaml("n: " + digits + "\n")["n"]), digits);
}

TEST(YamlTest, KeepsKeyOrderAndNesting) {
  Json doc = ParseYaml("z: 1\na:\n  y: [1, two, {k: v}]\n  b: x\nm: 3\n");
  std::vector<std::string> keys;
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(doc["a"]["y"][2]["k"], "v");
}

// Where each reader refuses a key set twice: the key, the mapping's place and both lines.
struct Duplicate {
  bool json;
  const char* text;
  const char* key;
  const char* location;
  int64_t first_line, line;
};

class DuplicateKeyTest : public ::testing::TestWithParam<Duplicate> {};

TEST_P(DuplicateKeyTest, IsRefusedNamingBothLines) {
  const Duplicate& d = GetParam();
  try {
    if (d.json) {
      RefuseDuplicateJsonNames(d.text);
    } else {
      ParseYaml(d.text);
    }
    FAIL() << d.text;
  } catch (const DuplicateKeyError& e) {
    EXPECT_EQ(e.key(), d.key);
    EXPECT_EQ(e.location(), d.location);
    EXPECT_EQ(e.first_line(), d.first_line);
    EXPECT_EQ(e.line(), d.line);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, DuplicateKeyTest,
    ::testing::Values(Duplicate{false, "z: 1\na: 2\nz: 9\n", "z", "", 1, 3},
                      Duplicate{false, "logging:\n  level: INFO\n  format: json\n  level: DEBUG\n", "level", "logging", 2,
                                4},
                      Duplicate{false, "s:\n  - {a: 1, b: 2, a: 3}\n", "a", "s[0]", 2, 2},
                      Duplicate{false, "a: 1\n'a': 2\n", "a", "", 1, 2},          // quoting does not change a key
                      Duplicate{false, "b: &b {x: 1}\nc:\n  <<: *b\n  <<: *b\n", "<<", "c", 3, 4},
                      Duplicate{true, "{\"a\": 1,\n \"b\": {\"c\": [1, {\"d\": 1,\n \"d\": 2}]},\n \"e\": 0}", "d",
                                "b.c[1]", 2, 3},
                      Duplicate{true, "{\"port\": 1,\n\"\\u0070ort\": 2}", "port", "", 1, 2},  // escapes read first
                      Duplicate{true, "[{\"a\": {}}, {\"a\": 1, \"a\": 2}]", "a", "[1]", 1, 1},
                      Duplicate{true, "{\"x\": NaN, \"y\": -Infinity, \"x\": 1e400}", "x", "", 1, 1}));

TEST(ReadersTest, MergedKeysAndNamesInOtherObjectsAreNoDuplicates) {
  EXPECT_EQ(ParseYaml("b: &b {x: 1}\nc:\n  <<: *b\n  x: 2\n")["c"]["x"], 2);
  EXPECT_NO_THROW(RefuseDuplicateJsonNames(R"({"a": {"a": 1}, "b": [{"a": 1}, {"a": 2}], "s": "\"a\": 1, \"a\""})"));
  // Two lone surrogates, escaped, are two names.
  EXPECT_NO_THROW(RefuseDuplicateJsonNames(R"({"\ud800": 1, "\udc00": 2})"));
}

// 400 levels of mappings, the last value a plain scalar whose continuation line starts with "- ":
// the parser reads "b - c", a scalar, so the document nests 400 levels and is read.
TEST(YamlTest, NestingIsCountedAsTheParserReadsTheText) {
  std::string text;
  for (int i = 0; i < kMaxYamlDepth; ++i) text += std::string(2 * i, ' ') + "k" + std::to_string(i) + ":\n";
  text.pop_back();
  text += " b\n" + std::string(2 * kMaxYamlDepth, ' ') + "- c\n";
  Json doc = ParseYaml(text);
  const Json* at = &doc;
  for (int i = 0; i < kMaxYamlDepth; ++i) at = &(*at)["k" + std::to_string(i)];
  EXPECT_EQ(*at, "b - c");
  // One level more is refused where it opens, and a hostile depth far past the parser's own guard
  // is refused the same way, without the parser going past the limit.
  EXPECT_THROW(ParseYaml("x: " + std::string(kMaxYamlDepth, '[') + std::string(kMaxYamlDepth, ']') + "\n"),
               NestingError);
  try {
    ParseYaml(std::string(100000, '['));  // the parser reads entries that never close as pairs too
    FAIL();
  } catch (const NestingError& e) {
    EXPECT_EQ(e.line(), 1);
  }
}

TEST(YamlTest, ALineIndentedWithATabIsToldAsSuch) {
  for (const char* text : {"a:\n\tb: 1\n", "a:\n  b: 1\n\tc: 2\n", "a:\n  - x\n \t- y\n"}) {
    try {
      ParseYaml(text);
      FAIL() << text;
    } catch (const ParseError& e) {
      EXPECT_NE(e.problem().find("indented with a tab, and YAML indents with spaces only"), std::string::npos) << text;
      EXPECT_GE(e.line(), 2);
    }
  }
  // A tab between a key and its value is no indentation.
  EXPECT_EQ(ParseYaml("a:\t1\n")["a"], 1);
}

TEST(YamlTest, EmptyDocumentsAreNull) {
  EXPECT_TRUE(ParseYaml("").is_null());
  EXPECT_TRUE(ParseYaml("# only a comment\n").is_null());
  EXPECT_TRUE(ParseYaml("null").is_null());
  EXPECT_TRUE(ParseYaml("---\n").is_null());
}

TEST(YamlTest, UnclosedQuotedScalarsAreRefused) {
  for (const char* text : {"key: 'open\n", "key: \"open\n", "a: 1\nb: &x !!str 'open\n\n", "- 'it''s\n",
                           "? 'k\n", "a: \"esc \\\" more\n"}) {
    EXPECT_THROW(ParseYaml(text), ParseError) << text;
  }
  EXPECT_EQ(ParseYaml("a: 'it''s'\nb: 'x' # 'c\n")["a"], "it's");
  EXPECT_EQ(ParseYaml("a: \"q \\\" q\"\nb: |\n  don't\n")["b"], "don't\n");
  EXPECT_EQ(ParseYaml("a: 'multi\n  line'\n")["a"], "multi line");
  EXPECT_EQ(ParseYaml("\xEF\xBB\xBF" "a: 'x'\nb: y\n")["a"], "x");
}

TEST(YamlTest, ErrorsCarryLineAndColumn) {
  try {
    ParseYaml("a: 1\nb: [1, 2\n");
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_GE(e.line(), 2);
    EXPECT_GE(e.column(), 1);
  }
  try {
    ParseYaml("a: 1\nb: !!python/object:os.system echo\n");
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find("unsupported tag"), std::string::npos);
    EXPECT_EQ(e.line(), 2);
  }
  EXPECT_THROW(ParseYaml("a: 1\n---\nb: 2\n"), ParseError);
  EXPECT_THROW(ParseYaml("? [a, b]\n: 1\n"), ParseError);
  EXPECT_THROW(ParseYaml("a: !!int x\n"), ParseError);
}

TEST(YamlTest, ANulByteIsRefusedAtItsPosition) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    int64_t line, column;
  };
  // In a key (where the reader would fold it and the next letter into an escape), in a quoted value,
  // after a multi-byte character, after a byte order mark, and alone.
  for (const Case& c : {Case{"logging:\n  \0format: json\n"s, 2, 3}, Case{"app_name: \"a\0b\"\n"s, 1, 13},
                        Case{"app_name: \xC3\xA9\0\n"s, 1, 12}, Case{"\xEF\xBB\xBF" "a: 1\0"s, 1, 5}, Case{"\0"s, 1, 1}}) {
    try {
      ParseYaml(c.text);
      ADD_FAILURE() << "no error for a NUL at " << c.line << ":" << c.column;
    } catch (const ParseError& e) {
      EXPECT_EQ(e.problem().rfind("invalid character U+0000 (NUL)", 0), 0u) << e.problem();
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.column(), c.column);
      EXPECT_EQ(e.offset(), static_cast<int64_t>(c.text.find('\0')));
    }
  }
}

TEST(YamlTest, AliasExpansionIsCapped) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'j'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + prev;
    bomb += "]\n";
    prev = c;
  }
  EXPECT_THROW(ParseYaml(bomb), ParseError);
  Json ok = ParseYaml("base: &b {level: DEBUG}\nother: *b\n");
  EXPECT_EQ(ok["other"]["level"], "DEBUG");
}

// Where an integer too long to convert stands: keys, indices and digits, past strings and numbers
// that hold no such integer.
TEST(JsonTest, ALongIntegerIsFoundWhereItStands) {
  const std::string digits(5000, '7');
  std::optional<LongJsonInteger> found = FindLongJsonInteger(
      "{\"s\": \"" + digits + "\", \"swarm\": {\"x\": 1e999, \"limits\": [-Infinity, -" + digits + "]}}", 4300);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, (std::vector<std::string>{"swarm", "limits", "[1]"}));
  EXPECT_EQ(found->digits, 5000u);
  found = FindLongJsonInteger(digits, 4300);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->path.empty());
  EXPECT_FALSE(FindLongJsonInteger("{\"a\": [1234, 1.5e300, -12.5e-30, NaN]}", 4).has_value());
  EXPECT_FALSE(FindLongJsonInteger("{\"a\": " + digits + "}", 5000).has_value());
}

TEST(JsonTest, EmptyValues) {
  for (const char* text : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) {
    EXPECT_TRUE(IsEmptyValue(qo::json::ParseQuiet(text))) << text;
  }
  for (const char* text : {"true", "1", "-0.5", "\"x\"", "[0]", "{\"a\": null}"}) {
    EXPECT_FALSE(IsEmptyValue(qo::json::ParseQuiet(text))) << text;
  }
}

}  // namespace
}  // namespace qo::config

namespace qo::config {
namespace {

TEST(YamlTest, MergeKeysFoldInEarlierSourcesFirst) {
  Json doc = ParseYaml(
      "a: &a {x: 1, y: 1}\n"
      "b: &b {y: 2, z: 2}\n"
      "one:\n  <<: *a\n  x: 9\n"
      "many:\n  w: 0\n  <<: [*a, *b]\n"
      "quoted: {'<<': 5}\n");
  EXPECT_EQ(doc["one"], Json::parse(R"({"x": 9, "y": 1})"));
  EXPECT_EQ(doc["many"]["y"], 1);  // the first source wins over later ones
  EXPECT_EQ(doc["many"]["z"], 2);
  EXPECT_EQ(doc["many"]["w"], 0);
  EXPECT_EQ(doc["quoted"]["<<"], 5);  // a quoted key is an ordinary key
  EXPECT_THROW(ParseYaml("a:\n  <<: 5\n"), ParseError);
}

}  // namespace
}  // namespace qo::config
