// The request window, the timed store, the user-agent pools and the text helpers.
#include <gtest/gtest.h>

#include <set>

#include "lib/text/unicode.hpp"
#include "lib/text/utf8.hpp"
#include "lib/web/rate_window.hpp"
#include "lib/web/text.hpp"
#include "lib/web/timed_store.hpp"
#include "lib/web/user_agents.hpp"

namespace qo::web {
namespace {

TEST(RequestWindowTest, FiveThenWait) {
  RequestWindow w(5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(w.Prune("h", 10.0 + i * 0.1), 0.0);
    w.Record("h", 10.0 + i * 0.1);
  }
  EXPECT_NEAR(w.Prune("h", 10.5), 0.5, 1e-9);
  EXPECT_EQ(w.Prune("other", 10.5), 0.0);
  EXPECT_EQ(w.Prune("", 10.5), 0.0);
  // A reading exactly 1.0 second old no longer counts.
  EXPECT_EQ(w.Prune("h", 11.0), 0.0);
  EXPECT_EQ(w.Readings("h").size(), 4u);
}

TEST(TimedStoreTest, ExpiryAndEviction) {
  TimedStore<int> s(10, 2);
  s.Set("a", 1, 0.0);
  EXPECT_EQ(*s.Get("a", 9.99), 1);
  EXPECT_EQ(s.Get("a", 10.0), nullptr);  // the boundary belongs to expiry
  EXPECT_EQ(s.size(), 0u);

  TimedStore<int> t(100, 2);
  t.Set("A", 1, 1.0);
  t.Set("B", 2, 2.0);
  t.Get("A", 3.0);
  t.Set("C", 3, 4.0);  // reads do not protect A
  EXPECT_EQ(t.Get("A", 5.0), nullptr);
  EXPECT_NE(t.Get("B", 5.0), nullptr);

  TimedStore<int> u(100, 2);
  u.Set("A", 1, 1.0);
  u.Set("B", 2, 2.0);
  u.Set("B", 3, 3.0);  // evicts A, then replaces B
  EXPECT_EQ(u.size(), 1u);
  EXPECT_EQ(*u.Get("B", 3.0), 3);

  TimedStore<int> v(100, 2);
  v.Set("A", 1, 1.0);
  v.Set("B", 2, 2.0);
  v.Set("A", 3, 3.0);  // evicts A itself; A goes to the end
  std::vector<std::string> keys;
  v.ForEach([&](const std::string& k, double, int) { keys.push_back(k); });
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "A"}));

  TimedStore<int> tie(100, 2);
  tie.Set("X", 1, 1.0);
  tie.Set("Y", 2, 1.0);
  tie.Set("Z", 3, 1.0);
  EXPECT_EQ(tie.Get("X", 1.0), nullptr);

  TimedStore<int> none(100, 0);
  EXPECT_THROW(none.Set("a", 1, 0.0), std::invalid_argument);
  EXPECT_EQ(none.size(), 0u);
}

TEST(UserAgentTest, Pools) {
  EXPECT_EQ(ChromeUserAgents().size(), 5u);
  EXPECT_EQ(FirefoxUserAgents().size(), 3u);
  EXPECT_EQ(AllUserAgents().size(), 8u);
  std::set<std::string> distinct(AllUserAgents().begin(), AllUserAgents().end());
  EXPECT_EQ(distinct.size(), 8u);
}

TEST(TextTest, StripAndDecode) {
  EXPECT_EQ(qo::text::StripSpace(" \t\xC2\xA0x y\xE2\x80\xA8\r\n"), "x y");
  EXPECT_EQ(qo::text::StripSpace("\xFF x \xFF"), "\xFF x \xFF");
  EXPECT_EQ(qo::text::StripSpace("   "), "");
  // Overlong forms of a space are malformed bytes, not white space.
  EXPECT_EQ(qo::text::StripSpace("\xC0\xA0x\xE0\x80\xA0"), "\xC0\xA0x\xE0\x80\xA0");
  EXPECT_EQ(qo::text::ToValidUtf8("a\xFF" "b\xC3\xA9\xE2\x82"), "a\xEF\xBF\xBD" "b\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(Latin1ToUtf8("caf\xE9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace qo::web
