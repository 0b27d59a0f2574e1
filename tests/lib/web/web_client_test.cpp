/*
 * Tests the two callers built on the page transport: the robots check and the DuckDuckGo search.
 * One canned answer serves every request, so a test changes its status, body or failure flag
 * between calls and watches how the result changes. As both callers pass the address guard, the
 * fixture gives it a resolver that knows only the hosts used here.
 */
#include "lib/web/web_client.hpp"

#include <gtest/gtest.h>

#include "lib/web/ssrf.hpp"

namespace qo::web {
namespace {

class OnePage : public PageTransport {
 public:
  PageResponse response;
  std::vector<PageRequest> requests;
  bool fail = false;
  // Recording comes before the failure, so a refused attempt is counted as well. The URL plays no
  // part in the answer.
  PageResponse Get(const PageRequest& request) override {
    requests.push_back(request);
    if (fail) throw qo::http::Error(qo::http::ErrorKind::kConnect, "connection refused", request.url);
    return response;
  }
};

class WebClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuardTestResolver([](const std::string& host) -> std::optional<std::vector<IpAddress>> {
      if (host == "site.test" || host == "html.duckduckgo.com") return std::vector<IpAddress>{*ParseIpLiteral("93.184.216.34")};
      return std::nullopt;
    });
  }
  void TearDown() override { ClearGuardTestSeam(); }
  OnePage transport;
};

TEST_F(WebClientTest, RobotsRequestAndOutcomes) {
  transport.response = PageResponse{200, "OK", {}, "User-agent: *\nDisallow: /private\n", false};
  // The port 8443 is not carried over to the robots address, so the pins below name 443, the
  // default for https.
  EXPECT_FALSE(RobotsAllow(transport, "https://site.test:8443/private/x?q#f", "*"));
  ASSERT_EQ(transport.requests.size(), 1u);
  EXPECT_EQ(transport.requests[0].url, "https://site.test/robots.txt");
  EXPECT_EQ(transport.requests[0].timeout_seconds, 5.0);
  EXPECT_EQ(transport.requests[0].resolve, (std::vector<std::string>{"site.test:443:93.184.216.34", "site.test.:443:93.184.216.34"}));
  EXPECT_TRUE(RobotsAllow(transport, "https://site.test/public", "*"));
  // The body still forbids /private, so the permission comes from the status alone.
  transport.response.status = 404;
  EXPECT_TRUE(RobotsAllow(transport, "https://site.test/private", "*"));
  transport.fail = true;
  EXPECT_TRUE(RobotsAllow(transport, "https://site.test/private", "*"));
  EXPECT_TRUE(RobotsAllow(transport, "https://unknown.test/private", "*"));  // refused by the guard: allowed
  // Other failures mean allowed, but a URL that cannot be parsed yields no robots address to ask
  // for, so the error reaches the caller.
  EXPECT_THROW(RobotsAllow(transport, "http://[::1/x", "*"), InvalidUrl);
}

TEST_F(WebClientTest, SearchQueryAndResults) {
  transport.response.status = 200;
  // The first block is marked as an ad and must be skipped. The second wraps its target in a
  // redirect link, whose uddg parameter holds the real address in percent-encoded form. The third
  // has no snippet and gives an empty body.
  transport.response.body =
      "<div class='result results_links result--ad'><a class='result__a' href='https://ad'>Ad</a></div>"
      "<div class='result results_links'><h2><a class='result__a' "
      "href='//duckduckgo.com/l/?uddg=https%3A%2F%2Fa.test%2Fx%3Fy%3D1&amp;rut=z'>First <b>hit</b></a></h2>"
      "<a class='result__snippet' href='x'>Snippet &amp; <b>more</b></a></div>"
      "<div class='result'><a class='result__a' href='https://b.test/'>Second</a></div>";
  SearchQuery q;
  q.query = "caf\xC3\xA9 & more";
  q.region = "de-de";
  q.safesearch = "moderate";
  q.timelimit = "w";
  q.max_results = 5;
  auto hits = SearchDuckDuckGo(transport, q);
  ASSERT_EQ(hits.size(), 2u);
  // Inline markup is joined without a break, unlike page text, where each text node gets its own
  // line.
  EXPECT_EQ(hits[0].title, "First hit");
  EXPECT_EQ(hits[0].href, "https://a.test/x?y=1");
  EXPECT_EQ(hits[0].body, "Snippet & more");
  EXPECT_EQ(hits[1].href, "https://b.test/");
  EXPECT_EQ(hits[1].body, "");
  // In the query a space becomes a plus and the ampersand %26, so it cannot be taken for a
  // separator. The moderate setting is sent as kp=-1.
  EXPECT_EQ(transport.requests[0].url,
            "https://html.duckduckgo.com/html/?q=caf%C3%A9+%26+more&kl=de-de&kp=-1&df=w");
  q.max_results = 1;
  EXPECT_EQ(SearchDuckDuckGo(transport, q).size(), 1u);
  q.safesearch = "strict";
  // The word strict is not an accepted setting and is rejected even though the transport would
  // answer 200.
  EXPECT_THROW(SearchDuckDuckGo(transport, q), InvalidUrl);
  transport.response.status = 503;
  // The setting must be acceptable again, or the call would fail on it before the 503 counts.
  q.safesearch = "";
  EXPECT_THROW(SearchDuckDuckGo(transport, q), qo::http::Error);
}

}  // namespace
}  // namespace qo::web
