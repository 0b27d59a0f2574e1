// Chromium driven over DevTools against pages served on loopback. Skipped when Chromium cannot start.
#include "lib/web/devtools.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sstream>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "lib/web/html.hpp"
#include "lib/web/ssrf.hpp"

namespace qo::web {
namespace {

// A loopback HTTP server answering from a table of paths; it records the request heads it saw.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 64);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void Add(const std::string& path, std::string response) { pages_[path] = std::move(response); }
  std::vector<std::string> Heads() {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
  }

 private:
  void Serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, n);
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        heads_.push_back(head);
      }
      size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      std::string path = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
      auto it = pages_.find(path);
      std::string response = it != pages_.end() ? it->second
                                                : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send(c, response.data(), response.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  int fd_;
  int port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::map<std::string, std::string> pages_;
  std::mutex mu_;
  std::vector<std::string> heads_;
};

std::string Html(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class DevToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FindChromium().empty()) GTEST_SKIP() << "Chromium is not installed";
    SetGuardTestAllowList({*ParseIpLiteral("127.0.0.1")});
    try {
      browser_ = std::make_unique<ChromiumProcess>(BrowserLaunch{});
    } catch (const BrowserError& e) {
      GTEST_SKIP() << "Chromium cannot start here: " << e.what();
    }
    session_ = std::make_unique<DevToolsSession>(browser_->websocket_url(), std::chrono::steady_clock::now() + std::chrono::seconds(10));
  }
  void TearDown() override {
    if (session_) {
      try {
        CloseBrowser(*session_, 5);
      } catch (const std::exception&) {
      }
      browser_->WaitExit(5);
    }
    ClearGuardTestSeam();
  }
  LoopbackServer server_;
  std::unique_ptr<ChromiumProcess> browser_;
  std::unique_ptr<DevToolsSession> session_;
};

TEST_F(DevToolsTest, RendersScriptBuiltPageWithAgentAndCookies) {
  server_.Add("/page", Html("<html><head><title>Rendered</title></head><body><nav>menu</nav><article id=a></article>"
                            "<script>document.getElementById('a').textContent = 'built by ' + 'script';</script>"
                            "</body></html>"));
  PageLoad load;
  load.url = server_.Url("/page");
  load.user_agent = "QuarloTestAgent/1.0";
  load.cookies = qo::Json::array({{{"name", "session"}, {"value", "abc"}, {"url", server_.Url("/")}}});
  load.request_filter = GuardedRequest;
  load.navigation_timeout = load.idle_timeout = load.content_timeout = 15;
  std::string html = LoadPageHtml(*session_, load);
  MainContent content = ExtractMainContent(html);
  EXPECT_EQ(content.title, "Rendered");
  EXPECT_EQ(content.text, "built by script");
  auto heads = server_.Heads();
  ASSERT_FALSE(heads.empty());
  EXPECT_NE(heads[0].find("User-Agent: QuarloTestAgent/1.0"), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("Cookie: session=abc"), std::string::npos) << heads[0];
}

TEST_F(DevToolsTest, GuardJudgesRedirectsAndSubresources) {
  server_.Add("/hop", "HTTP/1.1 302 Found\r\nLocation: http://169.254.10.10/meta\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  PageLoad load;
  load.url = server_.Url("/hop");
  load.request_filter = GuardedRequest;
  load.navigation_timeout = load.idle_timeout = load.content_timeout = 15;
  try {
    LoadPageHtml(*session_, load);
    FAIL() << "the redirect to an internal address was followed";
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("ERR_BLOCKED_BY_CLIENT"), std::string::npos) << e.what();
  }
}

TEST_F(DevToolsTest, NetworkIdleTimeout) {
  // The page keeps one request open far longer than the idle wait.
  server_.Add("/busy", Html("<body><p>x</p><script>setInterval(() => fetch('/poll?' + Math.random()), 100);</script></body>"));
  PageLoad load;
  load.url = server_.Url("/busy");
  load.request_filter = GuardedRequest;
  load.navigation_timeout = 10;
  load.idle_timeout = 1.5;
  EXPECT_THROW(LoadPageHtml(*session_, load), BrowserTimeout);
}


// True when `pid` is gone or a zombie (a dead process its new parent has not reaped yet).
bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return true;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Live (not zombie) processes of session `sid` (the browser's helpers share its session).
int LiveInSession(pid_t sid) {
  int live = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) continue;
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    long ppid, pgrp, session;
    if (!(rest >> state >> ppid >> pgrp >> session)) continue;
    if (session == sid && state != 'Z') ++live;
  }
  return live;
}

TEST(ChromiumLifetime, BrowserDiesWithAKilledHost) {
  if (FindChromium().empty()) GTEST_SKIP() << "Chromium is not installed";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t host = fork();
  if (host == 0) {
    // The host: starts a browser, reports its pid, then waits to be killed.
    close(fds[0]);
    pid_t browser = -1;
    try {
      ChromiumProcess process{BrowserLaunch{}};
      browser = process.pid();
      (void)!write(fds[1], &browser, sizeof browser);
      for (;;) pause();
    } catch (...) {
      (void)!write(fds[1], &browser, sizeof browser);
    }
    _exit(0);
  }
  close(fds[1]);
  pid_t browser = -1;
  ASSERT_EQ(read(fds[0], &browser, sizeof browser), static_cast<ssize_t>(sizeof browser));
  close(fds[0]);
  if (browser <= 0) {
    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
    GTEST_SKIP() << "Chromium cannot start here";
  }
  EXPECT_FALSE(ProcessGone(browser));
  EXPECT_GE(LiveInSession(browser), 1);
  kill(host, SIGKILL);  // no clean-up code of the host runs
  waitpid(host, nullptr, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ProcessGone(browser);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the browser outlived its host";
  int helpers = LiveInSession(browser);
  for (int i = 0; i < 500 && helpers > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    helpers = LiveInSession(browser);
  }
  EXPECT_EQ(helpers, 0) << "browser helper processes outlived their host";
  if (!gone || helpers > 0) kill(-browser, SIGKILL);
}

}  // namespace
}  // namespace qo::web
