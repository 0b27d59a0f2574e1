#include "lib/http/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <thread>

namespace qo::http {
namespace {

// curl's largest single hand-over to a write callback (CURL_MAX_WRITE_SIZE).
constexpr size_t CURL_MAX_WRITE_SIZE_FOR_TEST = 16384;

// A loopback server: each request gets the raw bytes that `respond` returns; it may sleep or ask to
// close the connection by returning with close_after set.
struct Reply {
  std::vector<std::pair<std::string, int>> parts;  // bytes and a pause in ms before them
  bool close_after = false;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<Reply(const std::string& request)> respond) : respond_(std::move(respond)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int connections() const { return connections_; }

 private:
  void Run() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      Serve(c);
      close(c);
    }
  }
  void Serve(int c) {
    std::string buf;
    char tmp[4096];
    while (true) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return;
        buf.append(tmp, n);
      }
      size_t length = 0;
      size_t cl = buf.find("Content-Length: ");
      if (cl != std::string::npos && cl < end) length = std::stoul(buf.substr(cl + 16));
      while (buf.size() < end + 4 + length) {
        ssize_t n = recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return;
        buf.append(tmp, n);
      }
      std::string request = buf.substr(0, end + 4 + length);
      buf.erase(0, end + 4 + length);
      Reply reply = respond_(request);
      for (const auto& [bytes, pause] : reply.parts) {
        if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        if (send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return;
      }
      if (reply.close_after) return;
    }
  }
  std::function<Reply(const std::string&)> respond_;
  int fd_;
  int port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

std::string Ok(const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(Client, SendsBodyAndHeadersAndReusesTheConnection) {
  std::string seen;
  LoopbackServer server([&](const std::string& req) {
    seen = req;
    return Reply{{{Ok("{\"ok\": true}"), 0}}};
  });
  Client client;
  Request r;
  r.method = "POST";
  r.url = server.url("/v1/chat");
  r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}};
  r.body = "{\"a\": 1}";
  for (int i = 0; i < 3; ++i) {
    Response resp = client.Send(r);
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(resp.reason, "OK");
    EXPECT_EQ(resp.body, "{\"ok\": true}");
    EXPECT_EQ(resp.Header("content-type"), "application/json");
  }
  EXPECT_EQ(server.connections(), 1);
  EXPECT_NE(seen.find("POST /v1/chat HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(seen.find("Authorization: Bearer k\r\n"), std::string::npos);
  EXPECT_EQ(seen.find("Expect:"), std::string::npos);
  EXPECT_NE(seen.find("\r\n\r\n{\"a\": 1}"), std::string::npos);
}

TEST(Client, StatusErrorCarriesReasonBodyAndRedactedUrl) {
  LoopbackServer server([](const std::string&) {
    std::string body = "{\"error\": {\"message\": \"bad key\"}}";
    return Reply{{{"HTTP/1.1 401 Unauthorized\r\nX-Request-Id: r1\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body,
                   0}}};
  });
  Client client;
  Request r;
  r.url = server.url("/x?key=SECRET&alt=sse");
  try {
    client.Send(r);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kStatus);
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.reason(), "Unauthorized");
    EXPECT_EQ(e.body(), "{\"error\": {\"message\": \"bad key\"}}");
    EXPECT_EQ(e.url(), server.url("/x?key=***&alt=sse"));
    EXPECT_STREQ(e.what(), "HTTP Error 401: Unauthorized");
    ASSERT_FALSE(e.headers().empty());
  }
}

TEST(Client, CredentialsEchoedInAnErrorBodyAreMasked) {
  LoopbackServer server([](const std::string& request) {
    // Echoes the request's head back, credentials and all.
    std::string body = request.substr(0, request.find("\r\n\r\n"));
    return Reply{{{"HTTP/1.1 401 Unauthorized\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, 0}}};
  });
  Client client;
  Request r;
  r.url = server.url("/v1?key=query-secret-123&page=2");
  r.headers = {{"Authorization", "Bearer sk-live-0123456789"}, {"x-api-key", "anthropic-secret-9"}, {"X-Short", "abc"}};
  try {
    client.Send(r);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.status(), 401);
    const std::string& body = e.body();
    for (const char* secret : {"sk-live-0123456789", "anthropic-secret-9", "query-secret-123"}) {
      EXPECT_EQ(body.find(secret), std::string::npos) << secret << " in " << body;
    }
    EXPECT_NE(body.find("Authorization: Bearer ***"), std::string::npos) << body;
    EXPECT_NE(body.find("x-api-key: ***"), std::string::npos) << body;
    EXPECT_NE(body.find("X-Short: abc"), std::string::npos) << body;  // not a credential
  }
}

TEST(Client, TimeoutWhileWaitingForData) {
  LoopbackServer server([](const std::string&) {
    return Reply{{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0}, {"defghij", 800}}};
  });
  Client client;
  Request r;
  r.url = server.url("/slow");
  r.timeout_seconds = 0.2;
  try {
    client.Send(r);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kTimeout);
  }
}

TEST(Client, ConnectionRefused) {
  int port;
  {
    LoopbackServer server([](const std::string&) { return Reply{}; });
    port = std::stoi(server.url("").substr(17));
  }
  Client client;
  Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  r.timeout_seconds = 2;
  try {
    client.Send(r);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kConnect);
  }
}

TEST(AsyncStream, ReadsPiecesAsTheyComeAndReportsADroppedConnection) {
  LoopbackServer server([](const std::string&) {
    return Reply{{{"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n", 0},
                  {"5\r\nhello\r\n", 0},
                  {"6\r\n world\r\n", 50}},
                 /*close_after=*/true};
  });
  Client client;
  Request r;
  r.method = "POST";
  r.url = server.url("/stream");
  auto stream = client.OpenAsync(r);
  stream->WaitForHeaders();
  EXPECT_EQ(stream->status(), 200);
  std::string got;
  try {
    while (stream->Read(got)) {
    }
    FAIL() << "no error for the dropped connection";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kReceive);
  }
  EXPECT_EQ(got, "hello world");
}

TEST(AsyncStream, StatusErrorAtOpen) {
  LoopbackServer server([](const std::string&) {
    // Closed after the answer: the I/O thread's connection cache would keep it open otherwise.
    return Reply{{{"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy", 0}}, true};
  });
  Client client;
  Request r;
  r.url = server.url("/stream");
  auto stream = client.OpenAsync(r);
  try {
    stream->WaitForHeaders();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.status(), 503);
    EXPECT_EQ(e.body(), "busy");
  }
}

TEST(RedactUrl, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example.com/v1/x", "https://api.example.com/v1/x"},
      {"https://u:pw@h/p", "https://u:***@h/p"},
      {"https://h/p?key=abc&x=1#f", "https://h/p?key=***&x=1#f"},
      {"https://h/p?API_KEY=abc&token=t&alt=sse", "https://h/p?API_KEY=***&token=***&alt=sse"},
      {"https://h/p?monkey=1", "https://h/p?monkey=1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RedactUrl(in), out);
}



TEST(Abort, StopsATransferWaitingOnASilentServer) {
  std::atomic<int> requests{0};
  LoopbackServer server([&requests](const std::string&) {
    ++requests;
    return Reply{{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 1500}}, true};
  });
  Client client;
  Request r;
  r.url = server.url("/silent");
  r.timeout_seconds = 30;
  r.abort = std::make_shared<AbortSignal>();
  std::string outcome;
  std::thread worker([&] {
    try {
      client.Send(r);
      outcome = "answered";
    } catch (const Error& e) {
      outcome = e.what();
    }
  });
  while (requests.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  r.abort->Abort();
  worker.join();
  // Without the abort the server's answer would have arrived and been read.
  EXPECT_EQ(outcome, "the HTTP transfer was cancelled");

  // A signal aborted beforehand stops the next transfer before it connects; an aborted Sleep ends.
  const int before = server.connections();
  EXPECT_THROW(client.Send(r), Error);
  EXPECT_EQ(server.connections(), before);
  EXPECT_FALSE(r.abort->Sleep(60));
  EXPECT_TRUE(AbortSignal().Sleep(0.001));
}

TEST(Abort, ASleepPastAnyClockLastsUntilItsSignalIsAborted) {
  for (double seconds : {std::numeric_limits<double>::infinity(), 1e300, std::ldexp(1.0, 64)}) {
    AbortSignal signal;
    std::thread aborter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      signal.Abort();
    });
    EXPECT_FALSE(signal.Sleep(seconds)) << seconds;  // ended by the abort, not at once
    aborter.join();
  }
  EXPECT_TRUE(AbortSignal().Sleep(std::nan("")));  // no wait
}

TEST(Abort, AbortOnExitStopsAStreamWhenItsOwnerLeaves) {
  std::atomic<int> requests{0};
  LoopbackServer server([&requests](const std::string&) {
    ++requests;
    return Reply{{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0}, {"defghij", 1500}}, true};
  });
  Client client;
  Request r;
  r.url = server.url("/stream");
  auto signal = std::make_shared<AbortSignal>();
  r.abort = signal;
  auto stream = client.OpenAsync(r);
  stream->WaitForHeaders();
  std::string got;
  ASSERT_TRUE(stream->Read(got));
  std::string outcome;
  std::thread reader([&] {
    std::string more;
    try {
      while (stream->Read(more)) {
      }
      outcome = "ended";
    } catch (const Error& e) {
      outcome = e.what();
    }
  });
  { AbortOnExit guard(signal); }  // the awaiting scope ends
  reader.join();
  EXPECT_EQ(outcome, "the HTTP transfer was cancelled");
  AbortOnExit released(std::make_shared<AbortSignal>());
  released.Release();  // nothing to abort on exit
}

TEST(Headers, CrLfAndBadNamesAreRefusedBeforeConnecting) {
  LoopbackServer server([](const std::string&) { return Reply{{{Ok("{}"), 0}}}; });
  Client client;
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"X-A", "v\r\nX-Injected: 1"}, {"X-A", "v\nw"}, {"X-A\r\nX-B", "v"}, {"X A", "v"}, {"X:A", "v"}, {"", "v"},
      {"X-A", std::string("v\0w", 3)}};
  for (const auto& [name, value] : bad) {
    Request r;
    r.url = server.url("/");
    r.headers = {{name, value}};
    try {
      client.Send(r);
      ADD_FAILURE() << "accepted header " << name;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kBadUrl);
      EXPECT_NE(std::string(e.what()).find("header"), std::string::npos);
    }
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(Pinning, ConnectsOnlyToThePinnedAddresses) {
  LoopbackServer canary([](const std::string&) { return Reply{{{Ok("{}"), 0}}}; });
  Client client;
  Request r;
  const std::string port = canary.url("").substr(17);
  // The URL names the canary's address; the pin names another: nothing connects.
  r.url = canary.url("/");
  r.resolve = {"pinned.test:" + port + ":127.0.0.9"};
  r.timeout_seconds = 2;
  try {
    client.Send(r);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kConnect);
    EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
  }
  EXPECT_EQ(canary.connections(), 0);
  // Pinned to the canary's own address, the same request goes through.
  r.resolve = {"pinned.test:" + port + ":127.0.0.1"};
  EXPECT_EQ(client.Send(r).body, "{}");
}


// Waits for the outcomes of SendAsync calls.
struct Outcomes {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<AsyncOutcome> got;
  AsyncDone Callback() {
    return [this](AsyncOutcome o) {
      std::lock_guard<std::mutex> lock(mu);
      got.push_back(std::move(o));
      cv.notify_all();
    };
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return got.size() >= n; });
  }
};

TEST(SendAsync, ManyTransfersOnOneThreadWithStatusErrors) {
  LoopbackServer server([](const std::string& request) {
    if (request.find("/missing") != std::string::npos) {
      return Reply{{{"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone", 0}}, true};
    }
    return Reply{{{Ok("{\"ok\":1}", "Connection: close\r\n"), 0}}, true};  // one connection at a time
  });
  Client client;
  Outcomes outcomes;
  for (int i = 0; i < 200; ++i) {
    Request r;
    r.method = "POST";
    r.url = server.url(i == 7 ? "/missing" : "/chat");
    r.body = "{}";
    client.SendAsync(r, outcomes.Callback());
  }
  ASSERT_TRUE(outcomes.WaitFor(200));
  int ok = 0;
  for (const auto& o : outcomes.got) {
    if (o.response) {
      EXPECT_EQ(o.response->body, "{\"ok\":1}");
      ++ok;
    } else {
      ASSERT_TRUE(o.error);
      EXPECT_EQ(o.error->kind(), ErrorKind::kStatus);
      EXPECT_EQ(o.error->status(), 404);
      EXPECT_EQ(o.error->body(), "gone");
    }
  }
  EXPECT_EQ(ok, 199);
}

TEST(SendAsync, AbortTimeoutAndRefusedRequests) {
  std::atomic<int> requests{0};
  LoopbackServer server([&requests](const std::string&) {
    ++requests;
    return Reply{{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 1500}}, true};
  });
  Client client;
  Outcomes outcomes;
  Request r;
  r.url = server.url("/silent");
  r.abort = std::make_shared<AbortSignal>();
  client.SendAsync(r, outcomes.Callback());
  while (requests.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  r.abort->Abort();
  ASSERT_TRUE(outcomes.WaitFor(1));
  ASSERT_TRUE(outcomes.got[0].error);
  EXPECT_STREQ(outcomes.got[0].error->what(), "the HTTP transfer was cancelled");

  Request slow;
  slow.url = server.url("/silent");
  slow.timeout_seconds = 0.1;
  client.SendAsync(slow, outcomes.Callback());
  ASSERT_TRUE(outcomes.WaitFor(2));
  ASSERT_TRUE(outcomes.got[1].error);
  EXPECT_EQ(outcomes.got[1].error->kind(), ErrorKind::kTimeout);

  Request bad;
  bad.url = server.url("/");
  bad.headers = {{"X-A", "1\r\nX-B: 2"}};
  client.SendAsync(bad, outcomes.Callback());  // refused at once, on this thread
  ASSERT_EQ(outcomes.got.size(), 3u);
  EXPECT_EQ(outcomes.got[2].error->kind(), ErrorKind::kBadUrl);
}

TEST(AsyncStream, ALaggingReaderPausesTheTransferAndLosesNothing) {
  const size_t total = 8 * 1024 * 1024;
  std::string body(total, 'x');
  for (size_t i = 0; i < total; i += 4096) body[i] = static_cast<char>('a' + (i / 4096) % 26);
  LoopbackServer server([&body](const std::string&) {
    return Reply{{{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, 0}}, true};
  });
  Client client;
  Request r;
  r.url = server.url("/big");
  const size_t limit = 64 * 1024;
  auto stream = client.OpenAsync(r, limit);
  stream->WaitForHeaders();
  std::string got;
  while (got.empty()) stream->Read(got);
  // The reader lags: the buffer holds at most its bound and one network read more.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string held;
  ASSERT_EQ(stream->TryRead(held), AsyncStream::Poll::kData);
  EXPECT_LE(held.size(), limit + CURL_MAX_WRITE_SIZE_FOR_TEST);
  got += held;
  while (stream->Read(got)) {
  }
  EXPECT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body);
}

TEST(AsyncStream, ArmWakesTheReaderAndAStatusErrorComesWhole) {
  LoopbackServer server([](const std::string& request) {
    if (request.find("/busy") != std::string::npos) {
      return Reply{{{"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\n", 0}, {"busy", 100}}, true};
    }
    return Reply{{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 0}, {"3\r\nabc\r\n", 100}, {"0\r\n\r\n", 0}},
                 true};
  });
  Client client;
  std::mutex mu;
  std::condition_variable cv;
  int wakes = 0;
  auto wake = [&] {
    std::lock_guard<std::mutex> lock(mu);
    ++wakes;
    cv.notify_all();
  };
  auto await_news = [&](AsyncStream& s) {
    std::unique_lock<std::mutex> lock(mu);
    const int before = wakes;
    lock.unlock();
    if (!s.Arm(wake)) return;
    lock.lock();
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return wakes > before; }));
  };
  Request r;
  r.url = server.url("/events");
  auto stream = client.OpenAsync(r);
  while (!stream->HeadersReady()) await_news(*stream);
  EXPECT_EQ(stream->status(), 200);
  std::string got;
  for (;;) {
    AsyncStream::Poll p = stream->TryRead(got);
    if (p == AsyncStream::Poll::kEnd) break;
    if (p == AsyncStream::Poll::kPending) await_news(*stream);
  }
  EXPECT_EQ(got, "abc");
  EXPECT_GE(wakes, 1);

  r.url = server.url("/busy");
  auto busy = client.OpenAsync(r);
  try {
    while (!busy->HeadersReady()) await_news(*busy);
    FAIL() << "no status error";
  } catch (const Error& e) {
    EXPECT_EQ(e.status(), 503);
    EXPECT_EQ(e.body(), "busy");
  }
}

}  // namespace
}  // namespace qo::http
