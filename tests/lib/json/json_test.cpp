#include "lib/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qo::json {
namespace {

TEST(PythonFloat, MatchesRepr) {
  // Expected texts are what CPython's repr() gives.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},        {-0.0, "-0.0"},          {1.0, "1.0"},          {0.7, "0.7"},
      {0.1 + 0.2, "0.30000000000000004"},           {1e16, "1e+16"},       {1e15, "1000000000000000.0"},
      {123456789012345678.0, "1.2345678901234568e+17"},                    {1.5e-5, "1.5e-05"},
      {0.0001, "0.0001"},  {0.00012, "0.00012"},    {-2.5, "-2.5"},        {1e100, "1e+100"},
      {5e-324, "5e-324"},  {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [value, expected] : cases) {
    std::string out;
    AppendPythonFloat(out, value);
    EXPECT_EQ(out, expected) << value;
  }
}

TEST(Dumps, MatchesPythonDefaults) {
  Json v = Json::parse(R"({"b": [1, 2.0, true, null], "a": {"z": "x", "y": -3}})");
  EXPECT_EQ(Dumps(v), R"({"b": [1, 2.0, true, null], "a": {"z": "x", "y": -3}})");
  EXPECT_EQ(Dumps(v, {.sort_keys = true}), R"({"a": {"y": -3, "z": "x"}, "b": [1, 2.0, true, null]})");
  EXPECT_EQ(Dumps(Json::object()), "{}");
  EXPECT_EQ(Dumps(Json::array()), "[]");
}

TEST(Dumps, IndentsLikePython) {
  // json.dumps(v, indent=n): items on lines of their own, "," ending each but the last; empty
  // containers stay on one line.
  Json v = Json::parse(R"({"b": [1, [], {}], "a": {"z": [2]}})");
  EXPECT_EQ(Dumps(v, {.indent = 2}),
            "{\n  \"b\": [\n    1,\n    [],\n    {}\n  ],\n  \"a\": {\n    \"z\": [\n      2\n    ]\n  }\n}");
  EXPECT_EQ(Dumps(v, {.sort_keys = true, .indent = 0}), "{\n\"a\": {\n\"z\": [\n2\n]\n},\n\"b\": [\n1,\n[],\n{}\n]\n}");
  EXPECT_EQ(Dumps(Json::array(), {.indent = 2}), "[]");
  EXPECT_EQ(Dumps(Json(3), {.indent = 2}), "3");
}

TEST(Dumps, EscapesLikePython) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
      {"caf\xC3\xA9", R"("caf\u00e9")"},
      {"\xE2\x82\xAC", R"("\u20ac")"},
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
      {"\xED\xA0\x80", R"("\ud800")"},  // a lone surrogate as surrogatepass writes it
      {"\xFF", R"("\ufffd")"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Dumps(Json(text)), expected) << text;
  }
  EXPECT_EQ(Dumps(Json("caf\xC3\xA9"), {.ensure_ascii = false}), "\"caf\xC3\xA9\"");
}

TEST(Dumps, SortsKeysByCodePoint) {
  Json v = Json::object();
  v["\xC3\xA9"] = 1;
  v["z"] = 2;
  v["A"] = 3;
  v["\xF0\x9F\x98\x80"] = 4;
  EXPECT_EQ(Dumps(v, {.sort_keys = true}), R"({"A": 3, "z": 2, "\u00e9": 1, "\ud83d\ude00": 4})");
}

TEST(StringEnd, SkipsEscapesToTheClosingQuote) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {R"("abc" x)", 4}, {R"("a\"b" x)", 5}, {R"("a\\" x)", 4}, {R"("")", 1}, {R"("open)", 5}, {R"("ends\)", 6},
  };
  for (const auto& [text, end] : cases) EXPECT_EQ(StringEnd(text, 0), end) << text;
  EXPECT_EQ(StringEnd(R"(x: "y" z)", 3), 5u);
}

}  // namespace
}  // namespace qo::json
