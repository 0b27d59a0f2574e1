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

#include "lib/web/fetch.hpp"
#include "lib/web/ssrf.hpp"
#include "lib/web/web_client.hpp"

namespace qo::web {
namespace {

// Answers every request with 200 "ok" (or `location` as a 302) and counts connections.
class CountingServer {
 public:
  CountingServer(const char* address, int port, std::string location = {}) : location_(std::move(location)) {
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
                              ? "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"
                              : "HTTP/1.1 302 Found\r\nLocation: " + location_ + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  int port_ = 0;
  std::string location_;
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::string host_;
  std::thread thread_;
};

class EgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveHttpClient()) GTEST_SKIP() << "built without the HTTP client";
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

}  // namespace
}  // namespace qo::web
