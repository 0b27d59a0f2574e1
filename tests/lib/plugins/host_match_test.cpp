#include "lib/plugins/host_match.hpp"

#include <gtest/gtest.h>

namespace {

using qo::plugins::GlobMatch;
using qo::plugins::MatchHost;
using qo::plugins::SplitHost;

TEST(Glob, FollowsFnmatchcase) {
  struct Case {
    const char32_t* pattern;
    const char32_t* text;
    bool match;
  };
  const Case cases[] = {
      {U"*", U"", true},           {U"a*b", U"a.x.b", true},    {U"a?c", U"abc", true},
      {U"a?c", U"ac", false},      {U"[abc]x", U"bx", true},     {U"[!abc]x", U"bx", false},
      {U"[a-c]", U"b", true},      {U"[c-a]", U"b", false},      {U"[]]", U"]", true},
      {U"[!]]", U"a", true},       {U"[a", U"[a", true},         {U"[!]", U"[!]", true},
      {U"[a-]", U"-", true},       {U"[!b-a]", U"q", true},      {U"\\x", U"\\x", true},
      {U"A", U"a", false},         {U"**.c", U"b.c", true},      {U"[a-c-e]", U"-", true},
  };
  for (const Case& c : cases) EXPECT_EQ(GlobMatch(c.pattern, c.text), c.match);
}

TEST(Host, NormalisesCasePortAndTrailingDot) {
  EXPECT_EQ(SplitHost(U"Example.COM.:8443").name, U"example.com");
  EXPECT_EQ(SplitHost(U"[::1]:80").name, U"[::1]");
  EXPECT_EQ(SplitHost(U"::1").name, U"::1");
  EXPECT_TRUE(MatchHost(U"example.com", U"EXAMPLE.com."));
  EXPECT_TRUE(MatchHost(U"*.example.com", U"a.b.example.com"));
  EXPECT_TRUE(MatchHost(U"*.example.com", U"example.com"));
  EXPECT_FALSE(MatchHost(U"*.example.com", U"evilexample.com"));
  EXPECT_TRUE(MatchHost(U"*", U""));
  EXPECT_TRUE(MatchHost(U"api[0-9].x", U"api[0-9].x"));
  EXPECT_FALSE(MatchHost(U"*.a*", U"x.ab"));
  EXPECT_TRUE(MatchHost(U"*.a*", U"x.a*"));
}

TEST(Host, APatternPortMustMatch) {
  EXPECT_EQ(qo::plugins::SplitHost(U"Example.COM.:08443").port, U"8443");
  EXPECT_EQ(qo::plugins::SplitHost(U"::1").port, U"");
  EXPECT_TRUE(MatchHost(U"api.example.com", U"api.example.com:80"));
  EXPECT_TRUE(MatchHost(U"api.example.com:443", U"api.example.com:443"));
  EXPECT_FALSE(MatchHost(U"api.example.com:443", U"api.example.com:80"));
  EXPECT_FALSE(MatchHost(U"api.example.com:443", U"api.example.com"));
  EXPECT_FALSE(MatchHost(U"*.example.com:443", U"example.com:80"));
  EXPECT_TRUE(MatchHost(U"*.example.com:443", U"example.com:443"));
}

}  // namespace
