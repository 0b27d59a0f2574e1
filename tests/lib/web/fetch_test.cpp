/*
 * Drives FetchPage, the stepwise PageFetch and the helpers beside them against an in-memory
 * transport, so the tests need no network. A test fills a table with canned answers, runs the
 * fetch, then checks both the resulting page and the list of requests that reached the transport.
 * The fixed resolver lives in the guard and not in the fixture, so it is installed before each
 * test and cleared after it.
 */
#include "lib/web/fetch.hpp"

#include <gtest/gtest.h>

#include <map>

#include "lib/web/ssrf.hpp"

namespace qo::web {
namespace {

// Answers from a table keyed by URL and records every request.
class TableTransport : public PageTransport {
 public:
  std::map<std::string, PageResponse> pages;
  std::vector<PageRequest> requests;

  // The request is recorded before the lookup, so a refused connection still counts in requests. A
  // URL missing from the table raises a connect error, and a stored answer stays in the table and
  // can be served again.
  PageResponse Get(const PageRequest& request) override {
    requests.push_back(request);
    auto it = pages.find(request.url);
    if (it == pages.end()) throw qo::http::Error(qo::http::ErrorKind::kConnect, "connection refused: " + request.url, request.url);
    return it->second;
  }
};

// An empty location still produces a Location header with an empty value, which the tests use as a
// redirect without a target.
PageResponse Redirect(int status, const std::string& location) {
  PageResponse r;
  r.status = status;
  r.headers = {{"Location", location}};
  return r;
}

PageResponse Page(const std::string& body, HeaderList headers = {}) {
  PageResponse r;
  r.status = 200;
  r.body = body;
  r.headers = std::move(headers);
  return r;
}

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuardTestResolver([](const std::string& host) -> std::optional<std::vector<IpAddress>> {
      if (host == "a.test" || host == "b.test") return std::vector<IpAddress>{*ParseIpLiteral("93.184.216.34")};
      // The name itself looks ordinary, so a refusal of it has to come from the private address it
      // resolves to.
      if (host == "evil.test") return std::vector<IpAddress>{*ParseIpLiteral("10.0.0.5")};
      return std::nullopt;
    });
    options.user_agent = "UA";
  }
  void TearDown() override { ClearGuardTestSeam(); }
  TableTransport t;
  FetchOptions options;
};

TEST_F(FetchTest, FollowsRedirectsByHand) {
  // Each hop uses another form of target: an absolute path, a relative path with dot segments
  // (two/../three against /one gives /three), a query alone that keeps the path /three, and a full
  // URL that changes scheme, host and port.
  t.pages["http://a.test/start"] = Redirect(301, "/one");
  t.pages["http://a.test/one"] = Redirect(302, "two/../three?x=1");
  t.pages["http://a.test/three?x=1"] = Redirect(307, "?y=2");
  t.pages["http://a.test/three?y=2"] = Redirect(308, "https://b.test:8443/final");
  t.pages["https://b.test:8443/final"] = Page("<title>T</title><nav>n</nav><p>Body</p>");
  FetchedPage page = FetchPage(t, "http://a.test/start", options);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.url, "https://b.test:8443/final");
  // The title comes first on its own line and the nav text is gone, while html keeps the body as
  // received.
  EXPECT_EQ(page.text, "T\nBody");
  EXPECT_EQ(page.html, "<title>T</title><nav>n</nav><p>Body</p>");
  ASSERT_EQ(t.requests.size(), 5u);
  EXPECT_EQ(t.requests[0].headers, (HeaderList{{"User-Agent", "UA"}}));
  // A pin reads host:port:address. Port 80 follows from the scheme, and the second entry covers
  // the same name written with a trailing dot.
  EXPECT_EQ(t.requests[0].resolve, (std::vector<std::string>{"a.test:80:93.184.216.34", "a.test.:80:93.184.216.34"}));
  EXPECT_EQ(t.requests[4].resolve, (std::vector<std::string>{"b.test:8443:93.184.216.34", "b.test.:8443:93.184.216.34"}));
  EXPECT_EQ(t.requests[0].max_body_bytes, 5000000);
}

TEST_F(FetchTest, RedirectLimit) {
  for (int i = 0; i < 7; ++i) {
    t.pages["http://a.test/" + std::to_string(i)] = Redirect(302, "/" + std::to_string(i + 1));
  }
  // Replaces the redirect at /5, so the chain from /0 uses five redirects and six requests and
  // still succeeds. Once /5 redirects again, the sixth redirect exceeds the default limit and /6
  // is not requested.
  t.pages["http://a.test/5"] = Page("five");
  EXPECT_EQ(FetchPage(t, "http://a.test/0", options).text, "five");
  t.pages["http://a.test/5"] = Redirect(302, "/6");
  t.requests.clear();
  try {
    FetchPage(t, "http://a.test/0", options);
    // Reached only if the fetch returns; without it a missing exception would let the test pass.
    FAIL();
  } catch (const TooManyRedirects& e) {
    EXPECT_STREQ(e.what(), "too many redirects fetching http://a.test/0");
  }
  EXPECT_EQ(t.requests.size(), 6u);
  // A limit of zero still sends the first request and fails only on the redirect it answers with.
  options.max_redirects = 0;
  t.requests.clear();
  EXPECT_THROW(FetchPage(t, "http://a.test/0", options), TooManyRedirects);
  EXPECT_EQ(t.requests.size(), 1u);
}

TEST_F(FetchTest, RefusedHopIsNeverRequested) {
  // a.test resolves to a public address, so the gopher target is refused for its scheme alone,
  // although ValidateUrl by itself accepts that scheme. The last target is a link-local IPv4
  // address in IPv4-mapped IPv6 form.
  for (const char* target : {"http://127.0.0.1/admin", "http://evil.test/", "http://localhost/", "file:///etc/passwd",
                             "gopher://a.test/", "http://[::ffff:169.254.169.254]/"}) {
    t.requests.clear();
    t.pages["http://a.test/r"] = Redirect(302, target);
    EXPECT_THROW(FetchPage(t, "http://a.test/r", options), InvalidUrl) << target;
    // The one request is for /r itself; a second would mean the target was contacted before it was
    // judged.
    EXPECT_EQ(t.requests.size(), 1u) << target;
  }
}

// The steps a coroutine drives: each hop is guarded only when its request is built, after the
// previous answer moved the fetch on; the final answer is read by Finish alone.
TEST_F(FetchTest, StepsGuardEachHopWhenItIsBuilt) {
  options.cookies = {{"a", "1"}};
  PageFetch fetch("http://a.test/start", options);
  PageRequest first = fetch.Hop();
  EXPECT_EQ(first.url, "http://a.test/start");
  EXPECT_EQ(first.cookies, (HeaderList{{"a", "1"}}));
  EXPECT_TRUE(fetch.Follow(Redirect(303, "http://evil.test/x")));  // moving on does not judge yet
  EXPECT_EQ(fetch.url(), "http://evil.test/x");
  EXPECT_THROW(fetch.Hop(), InvalidUrl);

  PageFetch ok("http://a.test/start", options);
  // Follow returns false for a final answer and leaves the fetch usable, so further answers can be
  // fed to the same object without calling Hop.
  EXPECT_FALSE(ok.Follow(Page("<p>x</p>")));
  EXPECT_FALSE(ok.Follow(Redirect(302, "")));  // a 3xx without a target is final
  // Being final does not make an answer a success: Finish still checks the status.
  EXPECT_THROW(ok.Finish(Redirect(302, "")), qo::http::Error);
  EXPECT_EQ(ok.Finish(Page("<p>x</p>")).text, "x");
}

TEST_F(FetchTest, StatusCheckAndSizeCap) {
  t.pages["http://a.test/nolocation"] = Redirect(302, "");
  t.pages["http://a.test/404"] = PageResponse{404, "Not Found", {}, "gone", false};
  try {
    FetchPage(t, "http://a.test/404", options);
    FAIL();
  } catch (const qo::http::Error& e) {
    EXPECT_EQ(e.kind(), qo::http::ErrorKind::kStatus);
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.reason(), "Not Found");
    EXPECT_EQ(e.url(), "http://a.test/404");
    EXPECT_EQ(e.body(), "gone");
    EXPECT_STREQ(e.what(), "Client error '404 Not Found' for url 'http://a.test/404'");
  }
  try {
    // With no target to follow, the 302 surfaces as a status error and not as TooManyRedirects.
    FetchPage(t, "http://a.test/nolocation", options);
    FAIL();
  } catch (const qo::http::Error& e) {
    EXPECT_EQ(e.kind(), qo::http::ErrorKind::kStatus);
    EXPECT_EQ(e.status(), 302);
  }

  // With a cap of 10, a declared length of 11 is too large even though the body has one byte, and
  // a declared 10 just fits. The text 1e9 is not an integer, reads as 0 and so triggers nothing.
  options.max_response_size = 10;
  t.pages["http://a.test/big"] = Page("x", {{"Content-Length", "11"}});
  EXPECT_TRUE(FetchPage(t, "http://a.test/big", options).too_large);
  t.pages["http://a.test/eq"] = Page("x", {{"Content-Length", " 10 "}});
  EXPECT_FALSE(FetchPage(t, "http://a.test/eq", options).too_large);
  t.pages["http://a.test/odd"] = Page("x", {{"content-length", "1e9"}});
  EXPECT_FALSE(FetchPage(t, "http://a.test/odd", options).too_large);
  // Ten bytes are exactly at the cap, so only the transport's flag can mark this page as too
  // large. The 12-byte page further down has neither flag nor header and is caught by its real
  // size.
  PageResponse over = Page("0123456789");
  over.body_over_limit = true;
  t.pages["http://a.test/undeclared"] = over;
  EXPECT_TRUE(FetchPage(t, "http://a.test/undeclared", options).too_large);
  t.pages["http://a.test/long"] = Page("0123456789AB");
  EXPECT_TRUE(FetchPage(t, "http://a.test/long", options).too_large);
}

TEST_F(FetchTest, DeclaredLengthReadsLikeInt) {
  // A missing or unreadable length reads as 0. A sign, surrounding spaces and single underscores
  // between digits are accepted, but a doubled underscore spoils the number.
  EXPECT_EQ(DeclaredLength(std::nullopt), 0);
  EXPECT_EQ(DeclaredLength(" +12 "), 12);
  EXPECT_EQ(DeclaredLength("-5"), -5);
  EXPECT_EQ(DeclaredLength("1_000"), 1000);
  EXPECT_EQ(DeclaredLength("12.5"), 0);
  EXPECT_EQ(DeclaredLength("abc"), 0);
  EXPECT_EQ(DeclaredLength("1__0"), 0);
}

TEST_F(FetchTest, BodyDecoding) {
  // With no charset declared the body is read as UTF-8, and each malformed byte becomes U+FFFD.
  // Under the declared ISO-8859-1 the same byte E9 is a valid letter and becomes C3 A9.
  t.pages["http://a.test/bad"] = Page("<p>caf\xE9 \xFF ok</p>");
  EXPECT_EQ(FetchPage(t, "http://a.test/bad", options).text, "caf\xEF\xBF\xBD \xEF\xBF\xBD ok");
  t.pages["http://a.test/latin"] = Page("<p>caf\xE9</p>", {{"Content-Type", "text/html; charset=ISO-8859-1"}});
  EXPECT_EQ(FetchPage(t, "http://a.test/latin", options).text, "caf\xC3\xA9");
}

TEST_F(FetchTest, ProxyUrl) {
  // Unless both a user and a non-empty password are given, the proxy URL comes back unchanged.
  EXPECT_EQ(ResolveProxyUrl("http://p.test:3128", std::nullopt, "pw"), "http://p.test:3128");
  EXPECT_EQ(ResolveProxyUrl("http://p.test:3128", "u", ""), "http://p.test:3128");
  // Given credentials, the URL is rebuilt: they replace the old ones, the host is lower-cased, and
  // path and query stay. A port of 0 is dropped.
  EXPECT_EQ(ResolveProxyUrl("http://old:x@P.test:3128/path?q", "u", "p"), "http://u:p@p.test:3128/path?q");
  EXPECT_EQ(ResolveProxyUrl("socks5://p.test", "u", "p"), "socks5://u:p@p.test");
  EXPECT_EQ(ResolveProxyUrl("http://p.test:0", "u", "p"), "http://u:p@p.test");
  // Rebuilding needs a numeric port and an explicit scheme, so these two are refused.
  EXPECT_THROW(ResolveProxyUrl("http://p.test:port", "u", "p"), InvalidUrl);
  EXPECT_THROW(ResolveProxyUrl("p.test:3128", "u", "p"), InvalidUrl);
}

}  // namespace
}  // namespace qo::web
