// Where connections really go: real transfers through the package's HTTP transport against loopback
// servers. "Judged" servers listen on 127.0.0.2 (on the guard's test allow-list, standing for a public
// host); the canary listens on 127.0.0.1, where the system resolver sends the host name "vm" of
// /etc/hosts. A connection to the canary is a connection the guard did not judge.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "lib/web/devtools.hpp"
#include "lib/web/egress.hpp"
#include "lib/web/fetch.hpp"
#include "lib/web/ssrf.hpp"
#include "lib/web/web_client.hpp"

namespace qo::web {
namespace {

// Answers every request with 200 "ok" (or `location` as a 302) and counts connections.
class CountingServer {
 public:
  CountingServer(const char* address, int port, std::string location = {}, std::string body = "ok")
      : location_(std::move(location)), body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, address, &addr.sin_addr);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] { Run(); });
  }
  ~CountingServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  int connections() const { return connections_; }
  std::string last_host() {
    std::lock_guard<std::mutex> lock(mu_);
    return host_;
  }

 private:
  void Run() {
    while (true) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      size_t h = request.find("\r\nHost: ");
      if (h != std::string::npos) {
        std::lock_guard<std::mutex> lock(mu_);
        host_ = request.substr(h + 8, request.find("\r\n", h + 8) - h - 8);
      }
      std::string reply = location_.empty()
                              ? "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body_.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body_
                              : "HTTP/1.1 302 Found\r\nLocation: " + location_ + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  int port_ = 0;
  std::string location_;
  std::string body_;
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::string host_;
  std::thread thread_;
};

class EgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The judged server takes a free port; the canary takes the same port on 127.0.0.1.
    judged_ = std::make_unique<CountingServer>("127.0.0.2", 0);
    canary_ = std::make_unique<CountingServer>("127.0.0.1", judged_->port());
    if (!judged_->ok() || !canary_->ok()) GTEST_SKIP() << "cannot bind 127.0.0.2 and 127.0.0.1 on one port";
    SetGuardTestAllowList({*ParseIpLiteral("127.0.0.2")});
    // The guard's resolver answers with the judged address, also for names a client would map
    // differently (a resolver that answers for raw Unicode names).
    SetGuardTestResolver([](const std::string&) -> std::optional<std::vector<IpAddress>> {
      return std::vector<IpAddress>{*ParseIpLiteral("127.0.0.2")};
    });
    options_.user_agent = "UA";
    options_.timeout_seconds = 5;
  }
  void TearDown() override { ClearGuardTestSeam(); }

  std::string Url(const std::string& host, const std::string& path = "/") {
    return "http://" + host + ":" + std::to_string(judged_->port()) + path;
  }

  std::unique_ptr<CountingServer> judged_;
  std::unique_ptr<CountingServer> canary_;
  FetchOptions options_;
};

TEST_F(EgressTest, TrailingDotNamesGoToTheJudgedAddress) {
  auto transport = DefaultTransport();
  FetchedPage page = FetchPage(*transport, Url("vm."), options_);
  EXPECT_EQ(page.html, "ok");
  EXPECT_EQ(judged_->connections(), 1);
  EXPECT_EQ(judged_->last_host().substr(0, 3), "vm:");  // the name as judged, dot removed
  // Robots rules are read the same way.
  RobotsAllow(*transport, Url("vm..", "/page"), "UA");
  EXPECT_EQ(canary_->connections(), 0);
}

TEST_F(EgressTest, RedirectsToTrailingDotNamesArePinnedToo) {
  for (int code : {301, 302, 303, 307, 308}) {
    (void)code;
    CountingServer hop("127.0.0.2", 0, Url("vm.", "/next"));
    FetchedPage page = FetchPage(*DefaultTransport(), "http://127.0.0.2:" + std::to_string(hop.port()) + "/", options_);
    EXPECT_EQ(page.html, "ok");
  }
  EXPECT_EQ(canary_->connections(), 0);
  EXPECT_EQ(judged_->connections(), 5);
}

TEST_F(EgressTest, InternationalNamesAreJudgedAsTheClientResolvesThem) {
  auto transport = DefaultTransport();
  // Fullwidth, circled and soft-hyphenated spellings of "vm": judged as "vm", requested as "vm".
  for (const char* host : {"\xEF\xBD\x96\xEF\xBD\x8D", "\xE2\x93\xA5\xE2\x93\x9C", "v\xC2\xADm"}) {
    FetchedPage page = FetchPage(*transport, Url(host), options_);
    EXPECT_EQ(page.html, "ok") << host;
  }
  EXPECT_EQ(judged_->connections(), 3);
  // Address literals written with ideographic full stops or fullwidth digits are loopback literals.
  for (const char* host : {"127\xE3\x80\x82" "0\xE3\x80\x82" "0\xE3\x80\x82" "1",
                           "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.\xEF\xBC\x90.\xEF\xBC\x90.\xEF\xBC\x91",
                           "loc\xC2\xAD" "alhost"}) {
    EXPECT_THROW(FetchPage(*transport, Url(host), options_), UrlRefused) << host;
  }
  // Names IDNA cannot map are refused, not passed on.
  EXPECT_THROW(ValidateUrl("http://a\xE2\x80\x8D" "b.test/"), UrlRefused);  // a lone zero-width joiner
  EXPECT_THROW(ValidateUrl("http://\xFF\xFE.test/"), UrlRefused);          // not UTF-8
  EXPECT_EQ(canary_->connections(), 0);
}

TEST_F(EgressTest, GuardedUrlCarriesTheJudgedHost) {
  EXPECT_EQ(ValidateUrl("http://user@VM.:8080/a?b#c").url, "http://user@vm:8080/a?b#c");
  EXPECT_EQ(ValidateUrl("http://0x7f000002/x").url, "http://127.0.0.2/x");
  EXPECT_EQ(ValidateUrl("http://b\xC3\xBC" "cher.test/").url, "http://xn--bcher-kva.test/");
  GuardedUrl g = ValidateUrl("http://vm/");
  auto pins = PinEntries(g, 80);
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins[0], "vm:80:127.0.0.2");
  EXPECT_EQ(pins[1], "vm.:80:127.0.0.2");
}


// Sends `request` to the proxy and returns everything it answers until it closes.
std::string ThroughProxy(int proxy_port, const std::string& request, const std::string& then = {}) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(proxy_port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "connect failed";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  if (!then.empty()) {
    // A tunnel: wait for its "200 Connection established", then speak through it.
    while (out.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    if (out.rfind("HTTP/1.1 200", 0) == 0) send(fd, then.data(), then.size(), MSG_NOSIGNAL);
  }
  while (true) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

TEST_F(EgressTest, ProxyConnectsOnlyToJudgedAddresses) {
  EgressProxy proxy;
  const std::string port = std::to_string(judged_->port());
  // Refused: internal literals and names, in every spelling, tunnelled or not.
  for (const std::string& target : {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port, std::string("169.254.169.254:80"),
                                    "0x7f.1:" + port, "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1:" + port}) {
    std::string reply = ThroughProxy(proxy.port(), "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 403 Forbidden", 0), 0u) << target << ": " << reply;
    reply = ThroughProxy(proxy.port(), "GET http://" + target + "/ HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 403 Forbidden", 0), 0u) << target << ": " << reply;
  }
  EXPECT_EQ(ThroughProxy(proxy.port(), "GET /relative HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 403", 0), 0u);
  EXPECT_EQ(canary_->connections(), 0);
  EXPECT_FALSE(proxy.refused().empty());

  // A name the guard judges goes to the judged address, also with a trailing dot.
  std::string reply = ThroughProxy(proxy.port(), "GET http://vm.:" + port + "/x HTTP/1.1\r\nHost: vm.:" + port +
                                                     "\r\nProxy-Connection: keep-alive\r\n\r\n");
  EXPECT_NE(reply.find("\r\n\r\nok"), std::string::npos) << reply;
  reply = ThroughProxy(proxy.port(), "CONNECT vm:" + port + " HTTP/1.1\r\nHost: vm:" + port + "\r\n\r\n",
                       "GET / HTTP/1.1\r\nHost: vm\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK", 0), 0u) << reply;
  EXPECT_EQ(judged_->connections(), 2);
  EXPECT_EQ(canary_->connections(), 0);
}

// A caller's HTTP proxy stand-in: records each request head it is sent and answers it without
// going anywhere (a CONNECT with `connect_status`, then one "via upstream" page inside the tunnel).
class RecordingProxy {
 public:
  explicit RecordingProxy(std::string connect_status = "200 Connection established")
      : connect_status_(std::move(connect_status)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.3", &addr.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] { Run(); });
  }
  ~RecordingProxy() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
  }

 private:
  static std::string ReadHead(int c) {
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && recv(c, &ch, 1, 0) == 1) head += ch;
    return head;
  }
  void Run() {
    while (true) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head = ReadHead(c);
      {
        std::lock_guard<std::mutex> lock(mu_);
        heads_.push_back(head);
      }
      static const std::string kPage =
          "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\nvia upstream";
      if (head.rfind("CONNECT ", 0) == 0) {
        std::string answer = "HTTP/1.1 " + connect_status_ + "\r\n\r\n";
        send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        if (connect_status_[0] == '2') {
          ReadHead(c);
          send(c, kPage.data(), kPage.size(), MSG_NOSIGNAL);
        }
      } else {
        send(c, kPage.data(), kPage.size(), MSG_NOSIGNAL);
      }
      close(c);
    }
  }
  std::string connect_status_;
  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

TEST(UpstreamProxyTest, OnlyHttpProxiesAreChained) {
  UpstreamProxy p = ParseUpstreamProxy("http://proxy.example:3128/", "u", "p", "a.test, *.b.test;<local>");
  EXPECT_EQ(p.host, "proxy.example");
  EXPECT_EQ(p.port, 3128);
  EXPECT_EQ(p.username, "u");
  EXPECT_EQ(p.bypass, (std::vector<std::string>{"a.test", "*.b.test", "<local>"}));
  EXPECT_TRUE(BypassesProxy(p.bypass, "a.test"));
  EXPECT_TRUE(BypassesProxy(p.bypass, "x.b.test"));
  EXPECT_TRUE(BypassesProxy(p.bypass, "intranet"));
  EXPECT_FALSE(BypassesProxy(p.bypass, "xa.test"));
  EXPECT_FALSE(BypassesProxy(p.bypass, "c.test"));
  p = ParseUpstreamProxy("10.0.0.5:8080");
  EXPECT_EQ(p.host, "10.0.0.5");
  EXPECT_EQ(p.port, 8080);
  p = ParseUpstreamProxy("http://us%40er:pa%3Ass@[::1]");
  EXPECT_EQ(p.host, "::1");
  EXPECT_EQ(p.port, 80);
  EXPECT_EQ(p.username, "us@er");
  EXPECT_EQ(p.password, "pa:ss");
  for (const char* server : {"socks5://user:hunter22@h:1080", "socks4://h:1080", "https://user:hunter22@h:443", "ftp://h"}) {
    try {
      ParseUpstreamProxy(server);
      ADD_FAILURE() << server;
    } catch (const InvalidUrl& e) {
      std::string message = e.what();
      EXPECT_NE(message.find("accepted: http://"), std::string::npos) << message;
      EXPECT_EQ(message.find("hunter22"), std::string::npos) << message;
    }
  }
  EXPECT_THROW(ParseUpstreamProxy("http://h:99999"), InvalidUrl);
  EXPECT_THROW(ParseUpstreamProxy("http://h:1/path"), InvalidUrl);
}

TEST_F(EgressTest, ChainedProxyJudgesEveryTargetBeforeTheCallersProxy) {
  RecordingProxy upstream;
  EgressProxy proxy(ParseUpstreamProxy("http://127.0.0.3:" + std::to_string(upstream.port()), "user", "hunter22"));
  const std::string port = std::to_string(judged_->port());
  for (const std::string& target : {"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port, std::string("169.254.169.254:80")}) {
    std::string reply = ThroughProxy(proxy.port(), "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 403 Forbidden", 0), 0u) << target << ": " << reply;
    reply = ThroughProxy(proxy.port(), "GET http://" + target + "/ HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 403 Forbidden", 0), 0u) << target << ": " << reply;
  }
  EXPECT_TRUE(upstream.heads().empty());  // nothing refused was forwarded
  EXPECT_EQ(canary_->connections(), 0);

  // Judged targets go through the caller's proxy, with its credentials and not the browser's.
  std::string reply = ThroughProxy(proxy.port(), "GET http://vm:" + port + "/x?q HTTP/1.1\r\nHost: vm:" + port +
                                                     "\r\nProxy-Authorization: Basic YnJvd3Nlcjpibg==\r\n\r\n");
  EXPECT_NE(reply.find("\r\n\r\nvia upstream"), std::string::npos) << reply;
  reply = ThroughProxy(proxy.port(), "CONNECT vm:" + port + " HTTP/1.1\r\nHost: vm:" + port + "\r\n\r\n",
                       "GET / HTTP/1.1\r\nHost: vm\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK", 0), 0u) << reply;
  auto heads = upstream.heads();
  ASSERT_EQ(heads.size(), 2u);
  const std::string auth = "Proxy-Authorization: Basic dXNlcjpodW50ZXIyMg==\r\n";  // user:hunter22
  EXPECT_EQ(heads[0].rfind("GET http://vm:" + port + "/x?q HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_NE(heads[0].find(auth), std::string::npos) << heads[0];
  EXPECT_EQ(heads[0].find("YnJvd3Nlcjpibg=="), std::string::npos) << heads[0];
  EXPECT_EQ(heads[1].rfind("CONNECT vm:" + port + " HTTP/1.1\r\n", 0), 0u) << heads[1];
  EXPECT_NE(heads[1].find(auth), std::string::npos) << heads[1];
  EXPECT_EQ(judged_->connections(), 0);
  EXPECT_EQ(canary_->connections(), 0);
  for (const std::string& entry : proxy.refused()) EXPECT_EQ(entry.find("hunter22"), std::string::npos) << entry;
}

TEST_F(EgressTest, ChainedProxyRefusalAndBypass) {
  RecordingProxy refusing("407 Proxy Authentication Required");
  const std::string port = std::to_string(judged_->port());
  {
    EgressProxy proxy(ParseUpstreamProxy("127.0.0.3:" + std::to_string(refusing.port())));
    std::string reply = ThroughProxy(proxy.port(), "CONNECT vm:" + port + " HTTP/1.1\r\nHost: vm:" + port + "\r\n\r\n",
                                     "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 502 Bad Gateway", 0), 0u) << reply;
    EXPECT_NE(reply.find("407"), std::string::npos) << reply;
  }
  // A bypassed host is judged, then reached directly at its judged address.
  EgressProxy proxy(ParseUpstreamProxy("127.0.0.3:" + std::to_string(refusing.port()), "", "", "vm, localhost"));
  std::string reply = ThroughProxy(proxy.port(), "GET http://vm:" + port + "/ HTTP/1.1\r\nHost: vm\r\n\r\n");
  EXPECT_NE(reply.find("\r\n\r\nok"), std::string::npos) << reply;
  reply = ThroughProxy(proxy.port(), "GET http://localhost:" + port + "/ HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 403 Forbidden", 0), 0u) << reply;
  EXPECT_EQ(refusing.heads().size(), 1u);
  EXPECT_EQ(judged_->connections(), 1);
  EXPECT_EQ(canary_->connections(), 0);
}

TEST_F(EgressTest, BrowserBehindTheProxyReachesNoInternalAddress) {
  if (FindChromium().empty()) GTEST_SKIP() << "Chromium is not installed";
  const std::string port = std::to_string(judged_->port());
  // Sub-resources, frames, a fetch, a form post, a WebSocket and a worker aimed at the canary.
  const std::string page =
      "<html><body><p>page</p>"
      "<img src='http://127.0.0.1:" + port + "/img'>"
      "<img src='http://localhost:" + port + "/img2'>"
      "<iframe src='http://[::1]:" + port + "/frame'></iframe>"
      "<iframe src='http://127.1:" + port + "/frame2'></iframe>"
      "<form id=f method=post action='http://127.0.0.1:" + port + "/form' target=sink></form><iframe name=sink></iframe>"
      "<script>"
      "try { new WebSocket('ws://127.0.0.1:" + port + "/ws'); } catch (e) {}"
      "fetch('http://127.0.0.1:" + port + "/fetch').catch(() => {});"
      "fetch('http://vm.:" + port + "/judged').catch(() => {});"
      "document.getElementById('f').submit();"
      "</script></body></html>";
  CountingServer site("127.0.0.2", 0, {}, page);
  EgressProxy proxy;
  BrowserLaunch launch;
  launch.extra_args = proxy.BrowserArgs();
  std::unique_ptr<ChromiumProcess> browser;
  try {
    browser = std::make_unique<ChromiumProcess>(launch);
  } catch (const BrowserError& e) {
    GTEST_SKIP() << "Chromium cannot start here: " << e.what();
  }
  DevToolsSession session(browser->websocket_url(), std::chrono::steady_clock::now() + std::chrono::seconds(15));
  PageLoad load;
  load.url = "http://vm:" + std::to_string(site.port()) + "/";
  load.navigation_timeout = load.idle_timeout = load.content_timeout = 15;
  std::string html = LoadPageHtml(session, load);
  EXPECT_NE(html.find("<p>page</p>"), std::string::npos);
  CloseBrowser(session, 5);
  browser->WaitExit(5);
  EXPECT_EQ(canary_->connections(), 0);
  EXPECT_GE(site.connections(), 1);
  EXPECT_GE(proxy.refused().size(), 3u);
}

}  // namespace
}  // namespace qo::web
