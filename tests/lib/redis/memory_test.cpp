#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "lib/redis/client.hpp"
#include "lib/redis/memory.hpp"

namespace {

using qo::redis::Endpoint;
using qo::redis::memory::Layout;

TEST(RedisEndpoint, ParsesUrls) {
  Endpoint e = Endpoint::Parse("redis://127.0.0.1:6380/2");
  EXPECT_EQ(e.host, "127.0.0.1");
  EXPECT_EQ(e.port, 6380);
  EXPECT_EQ(e.db, 2);
  EXPECT_TRUE(e.password.empty());

  e = Endpoint::Parse("redis://user:p%40ss@cache.local");
  EXPECT_EQ(e.username, "user");
  EXPECT_EQ(e.password, "p@ss");
  EXPECT_EQ(e.host, "cache.local");
  EXPECT_EQ(e.port, 6379);

  e = Endpoint::Parse("redis://:secret@[::1]:7000/");
  EXPECT_EQ(e.host, "::1");
  EXPECT_EQ(e.port, 7000);
  EXPECT_EQ(e.password, "secret");
  EXPECT_TRUE(e.username.empty());

  e = Endpoint::Parse("unix:///run/redis.sock?db=3");
  EXPECT_EQ(e.socket_path, "/run/redis.sock");
  EXPECT_EQ(e.db, 3);
}

TEST(RedisEndpoint, RefusesOtherForms) {
  for (const char* bad : {"http://x", "redis://host:port", "redis://host/db", "unix://", "redis://[::1"}) {
    EXPECT_THROW(Endpoint::Parse(bad), std::invalid_argument) << bad;
  }
}

TEST(RedisLayout, KeysPatternsAndSplits) {
  Layout l{"memory:"};
  EXPECT_EQ(l.Key("a", "t"), std::string("memory:record:t\0a", 17));
  EXPECT_EQ(l.LegacyKey("a", "t"), "memory:record:t:a");
  EXPECT_EQ(l.TenantKey("t"), "memory:tenant:t");
  EXPECT_THROW(l.Key(std::string("a\0", 2), "t"), std::invalid_argument);
  try {
    l.Key(std::string("a\0", 2), std::string("t\0", 2));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).rfind("tenant may not", 0), 0u);
  }
  auto [current, legacy] = l.ScanPatterns("a*");
  EXPECT_EQ(current, std::string("memory:record:*\0a\\*", 19));
  EXPECT_EQ(legacy, "memory:record:*:a\\*");
  EXPECT_EQ(Layout{"p[1]:"}.RecordPattern(), "p\\[1\\]:record:*");
  EXPECT_EQ(Layout::SplitKey(std::string("t\0x:a", 5)), std::make_pair(std::string("t"), std::string("x:a")));
  EXPECT_EQ(Layout::SplitKey("t:x:a"), std::make_pair(std::string("t"), std::string("x:a")));
  EXPECT_EQ(Layout::SplitKey("plain"), std::make_pair(std::string("plain"), std::string()));
}

}  // namespace
