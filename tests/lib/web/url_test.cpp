/*
 * Covers splitting URLs, resolving relative references, and the robots rules built on top of them.
 * For robots, CollectDisallowed reduces a file to the list of path prefixes that bind one agent,
 * and PathAllowed then tests a URL against that list, so most cases chain the two.
 */
#include "lib/web/url.hpp"

#include <gtest/gtest.h>

#include "lib/web/robots.hpp"

namespace qo::web {
namespace {

TEST(UrlTest, Split) {
  // Scheme and host are lower-cased while the user information keeps its case. The part after the
  // semicolon is split from the path into params.
  UrlParts p = SplitUrl("HTTP://User:Pw@Example.COM:8080/a/b;p?q=1#frag");
  EXPECT_EQ(p.scheme, "http");
  EXPECT_EQ(p.userinfo, "User:Pw");
  EXPECT_EQ(p.host, "example.com");
  EXPECT_EQ(PortNumber(p), 8080);
  EXPECT_EQ(p.path, "/a/b");
  EXPECT_EQ(p.params, "p");
  EXPECT_EQ(p.query, "q=1");
  EXPECT_EQ(p.fragment, "frag");
  UrlParts v6 = SplitUrl("http://[FE80::1%Zone]:1/");
  // The brackets are taken off the host and remembered in a flag. The address is lower-cased but
  // the zone is not.
  EXPECT_EQ(v6.host, "fe80::1%Zone");
  EXPECT_TRUE(v6.bracketed);
  EXPECT_THROW(SplitUrl("http://[::1"), InvalidUrl);
  EXPECT_THROW(SplitUrl("http://[x]/"), InvalidUrl);
  // 99999 lies above the highest port, 65535, and 8a is not a number.
  EXPECT_THROW(PortNumber(SplitUrl("http://h:99999/")), InvalidUrl);
  EXPECT_THROW(PortNumber(SplitUrl("http://h:8a/")), InvalidUrl);
}

TEST(UrlTest, ResolveReference) {
  // The base carries params and a query to show what each reference keeps: a path replaces
  // everything from d on, ?y keeps d;p and swaps the query, and #s keeps both. Surplus .. segments
  // stop at the root, so ../../../g gives /g.
  const char* base = "http://a/b/c/d;p?q";
  struct Case {
    const char* ref;
    const char* want;
  };
  // RFC 3986 section 5.4.
  const Case cases[] = {
      {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},     {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},          {"//g", "http://g"},           {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},   {"#s", "http://a/b/c/d;p?q#s"}, {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},        {"./", "http://a/b/c/"},       {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},      {"../..", "http://a/"},        {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},        {"g/../h", "http://a/b/c/h"},  {"https://other/x", "https://other/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveReference(base, c.ref), c.want) << c.ref;
}

TEST(RobotsTest, Url) {
  // Only scheme and host survive. Even the explicit port 8443 is dropped, so the rules are looked
  // up on the scheme's default port.
  EXPECT_EQ(RobotsUrl("https://u:p@Example.com:8443/a/b?c#d"), "https://example.com/robots.txt");
  // The split host has lost its brackets, so they must be put back around an IPv6 address.
  EXPECT_EQ(RobotsUrl("http://[::1]:81/"), "http://[::1]/robots.txt");
}

TEST(RobotsTest, GroupsAndPrefixes) {
  auto d = CollectDisallowed("User-agent: *\nDisallow: /private\n", "*");
  // A rule is a plain string prefix that need not end at a path segment, so /private also covers
  // /privateer. Case matters, which leaves /Private allowed.
  for (const char* path : {"/private", "/private/x", "/privateer"}) {
    EXPECT_FALSE(PathAllowed(std::string("http://h") + path, d)) << path;
  }
  EXPECT_TRUE(PathAllowed("http://h/public", d));
  EXPECT_TRUE(PathAllowed("http://h/Private", d));

  // Of consecutive user-agent lines only the last counts.
  auto body = "User-agent: *\nUser-agent: bot\nDisallow: /x\n";
  EXPECT_FALSE(PathAllowed("http://h/x", CollectDisallowed(body, "bot")));
  EXPECT_TRUE(PathAllowed("http://h/x", CollectDisallowed(body, "*")));
  EXPECT_TRUE(PathAllowed("http://h/x", CollectDisallowed(body, "other")));

  auto both = CollectDisallowed("user-AGENT: bot\ndisallow: /a\nUser-agent: *\nDisallow: /b\n", "bot");
  // An agent is bound by its own group and by the star group together, in file order; a named
  // group does not replace the general one.
  EXPECT_EQ(both, (std::vector<std::string>{"/a", "/b"}));
  // A disallow before any user-agent line applies to everyone; empty values are skipped;
  // allow lines change nothing; a space before the colon makes an ignored line.
  EXPECT_EQ(CollectDisallowed("Disallow: /z\nDisallow:\nAllow: /public\nDisallow : /q\n", "*"),
            std::vector<std::string>{"/z"});
  // Comments stay part of the value.
  auto commented = CollectDisallowed("User-agent: * # all\nDisallow: /c\nUser-agent: *\nDisallow: /d # no\n", "*");
  // The first agent line reads as the value "* # all", which is not the star, so /c is left out.
  // The kept rule contains its comment and therefore does not match the plain path /d.
  EXPECT_EQ(commented, std::vector<std::string>{"/d # no"});
  EXPECT_TRUE(PathAllowed("http://h/d", commented));
  // A malformed (overlong) space is not white space: it is kept in a value and spoils a line's key.
  EXPECT_EQ(CollectDisallowed("\xC0\xA0" "Disallow: /x\nDisallow: /y\xE0\x80\xA0\n", "*"),
            std::vector<std::string>{"/y\xE0\x80\xA0"});
  auto root = CollectDisallowed("Disallow: /\nDisallow: /?q\nDisallow: *", "*");
  EXPECT_FALSE(PathAllowed("http://h/anything", root));
  // A URL without a path has an empty one, and no rule in the list is a prefix of it, not even the
  // single slash. The star in the last rule is literal text, not a wildcard.
  EXPECT_TRUE(PathAllowed("http://h", root));
  EXPECT_TRUE(PathAllowed("http://h?q", CollectDisallowed("Disallow: /?q", "*")));
  // Browser-style agents match only their whole string.
  std::string ua = "Mozilla/5.0 (X11; Linux x86_64) Chrome/131.0.0.0";
  auto ua_rules = CollectDisallowed("User-agent: " + ua + "\nDisallow: /u\nUser-agent: Mozilla\nDisallow: /m\n", ua);
  EXPECT_EQ(ua_rules, std::vector<std::string>{"/u"});
}

TEST(RobotsTest, LineEndingsAndByteOrderMark) {
  const std::vector<std::string> want = {"/a"};
  // The same rules with LF, CRLF, lone CR, a leading byte order mark, and a mix with a blank line,
  // which does not end the group.
  for (const char* body : {"User-agent: bot\nDisallow: /a\nUser-agent: other\nDisallow: /b\n",
                           "User-agent: bot\r\nDisallow: /a\r\nUser-agent: other\r\nDisallow: /b\r\n",
                           "User-agent: bot\rDisallow: /a\rUser-agent: other\rDisallow: /b\r",
                           "\xEF\xBB\xBFUser-agent: bot\nDisallow: /a\nUser-agent: other\nDisallow: /b",
                           "\xEF\xBB\xBFUser-agent: bot\r\n\r\nDisallow: /a\r\nUser-agent: other\rDisallow: /b"}) {
    // An agent that no group names must get nothing. If the byte order mark stuck to the first
    // key, that line would be ignored, and /a would then apply to everyone.
    EXPECT_EQ(CollectDisallowed(body, "other2"), std::vector<std::string>{}) << body;
    EXPECT_EQ(CollectDisallowed(body, "bot"), want) << body;
  }
  // Undecodable bytes are compared as bytes and break nothing.
  EXPECT_EQ(CollectDisallowed("Disallow: /\xff\xfe\n", "*"), std::vector<std::string>{"/\xff\xfe"});
}

}  // namespace
}  // namespace qo::web
