/*
 * Pins the exact text the sorted JSON writer produces: floats one at a time through FloatText,
 * whole trees through DumpSortedJson. Trees are built by hand from JsonNode and compared as
 * strings, so spacing, key order and escape case all count.
 */
#include "lib/json/sorted_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace qo {
namespace {

std::string FloatText(double v) {
  std::string out;
  AppendJsonFloat(out, v);
  return out;
}

// Expected texts were taken from CPython's json.dumps.
TEST(SortedJsonTest, FloatsMatchPythonRepr) {
  // Fixed notation runs from 0.0001 to just below 1e16, with ".0" on whole values; beyond that the
  // exponent carries a sign and at least two digits, as in 1e-07.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {1.5e-5, "1.5e-05"},
      {0.0001, "0.0001"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {100.0, "100.0"},
      {1e22, "1e+22"},
      {12345.678, "12345.678"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e-7, "1e-07"},
      {9999999999999998.0, "9999999999999998.0"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::nan(""), "NaN"},
  };
  // Comparing text rather than numbers tells -0.0 from 0.0 and lets NaN be checked.
  for (const auto& [v, want] : cases) EXPECT_EQ(FloatText(v), want) << v;
}

TEST(SortedJsonTest, NestedValuesWithSortedKeysAndAsciiEscapes) {
  JsonNode list = JsonNode::Array();
  list.items = {JsonNode::Integer("1"), JsonNode::Float(2.5), JsonNode::Null(), JsonNode::Bool(true),
                JsonNode::Bool(false)};
  JsonNode obj = JsonNode::Object();
  obj.members.emplace_back("b", JsonNode::Integer("1"));
  obj.members.emplace_back("a", list);
  // The NUL is appended as a counted string because a literal would end at it.
  obj.members.emplace_back("\xC3\xA9", JsonNode::String("\xE2\x98\x83\xF0\x9F\x98\x80\x7F" + std::string(1, '\0') +
                                                         "\n\"\\"));
  obj.members.emplace_back("A", JsonNode::Object());
  EXPECT_EQ(DumpSortedJson(obj),
            R"({"A": {}, "a": [1, 2.5, null, true, false], "b": 1, "\u00e9": "\u2603\ud83d\ude00\u007f\u0000\n\"\\"})");
}

TEST(SortedJsonTest, LoneSurrogateIsEscaped) {
  // ED A0 80 carries the bits of U+D800, a high surrogate with no partner.
  EXPECT_EQ(DumpSortedJson(JsonNode::String("\xED\xA0\x80x")), R"("\ud800x")");
}

TEST(SortedJsonTest, KeysSortByCodePointNotByBytesOfOtherEncodings) {
  JsonNode obj = JsonNode::Object();
  obj.members.emplace_back("\xF0\x9F\x98\x80", JsonNode::Integer("1"));  // U+1F600
  obj.members.emplace_back("\xEF\xBD\x81", JsonNode::Integer("2"));      // U+FF41
  obj.members.emplace_back("z", JsonNode::Integer("3"));
  // UTF-16 order would put D83D before FF41; by code point, U+1F600 comes last.
  EXPECT_EQ(DumpSortedJson(obj), R"({"z": 3, "\uff41": 2, "\ud83d\ude00": 1})");
}

}  // namespace
}  // namespace qo
