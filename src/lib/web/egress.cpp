#include "lib/web/egress.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "lib/strings/ascii.hpp"
#include "lib/web/ssrf.hpp"
#include "lib/text/unicode.hpp"
#include "lib/web/text.hpp"
#include "lib/web/url.hpp"

namespace qo::web {
namespace {

constexpr size_t kMaxHead = 64 * 1024;

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void Refuse(int fd, const std::string& status, const std::string& reason) {
  std::string body = reason + "\n";
  std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  SendAll(fd, reply.data(), reply.size());
}

// Connects to one of the judged addresses (in the guard's order) at `port`; -1 when none answers.
int ConnectJudged(const GuardedUrl& guarded, int port) {
  for (const IpAddress& ip : guarded.addresses) {
    sockaddr_storage addr{};
    socklen_t len;
    int family;
    if (ip.v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<uint16_t>(port));
      std::memcpy(&a->sin6_addr, ip.bytes.data(), 16);
      len = sizeof *a;
      family = AF_INET6;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<uint16_t>(port));
      std::memcpy(&a->sin_addr, ip.bytes.data(), 4);
      len = sizeof *a;
      family = AF_INET;
    }
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return fd;
    close(fd);
  }
  return -1;
}

// Copies bytes both ways until both directions have ended.
void Splice(int a, int b) {
  bool a_open = true, b_open = true;
  char buf[16384];
  while (a_open || b_open) {
    pollfd fds[2] = {{a, static_cast<short>(a_open ? POLLIN : 0), 0}, {b, static_cast<short>(b_open ? POLLIN : 0), 0}};
    if (poll(fds, 2, 1000) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (!(i == 0 ? a_open : b_open) || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int from = i == 0 ? a : b;
      int to = i == 0 ? b : a;
      ssize_t n = recv(from, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n == 0) {
        shutdown(to, SHUT_WR);  // that direction has ended
        (i == 0 ? a_open : b_open) = false;
        continue;
      }
      if (!SendAll(to, buf, static_cast<size_t>(n))) return;
    }
  }
}

std::string PercentDecode(std::string_view text) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Reads a response head (through the blank line) from `fd`; bytes read past it go to `rest`.
bool ReadHead(int fd, std::string& head, std::string& rest) {
  char buf[4096];
  size_t end;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() > kMaxHead) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    head.append(buf, static_cast<size_t>(n));
  }
  rest = head.substr(end + 4);
  head.resize(end);
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

}  // namespace

UpstreamProxy ParseUpstreamProxy(std::string_view server, std::string username, std::string password,
                                 std::string_view bypass) {
  std::string text(server);
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.find("://") == std::string::npos) text = "http://" + text;
  UrlParts parts = SplitUrl(text);
  if (parts.scheme != "http") {
    throw InvalidUrl("proxy scheme '" + parts.scheme +
                     "' cannot be chained behind the browser's egress guard; accepted: http:// proxies "
                     "(or host:port, taken as http)");
  }
  if (!parts.has_authority || parts.host.empty()) throw InvalidUrl("the proxy server setting has no host");
  if (!parts.path.empty() || parts.has_query || parts.has_fragment) {
    throw InvalidUrl("the proxy server setting is scheme://host[:port], without a path or query");
  }
  UpstreamProxy out;
  out.host = parts.host;
  out.port = parts.has_port ? PortNumber(parts) : 80;
  if (out.port <= 0 || out.port > 65535) throw InvalidUrl("the proxy server setting has a bad port");
  if (username.empty() && password.empty() && parts.has_userinfo) {
    size_t colon = parts.userinfo.find(':');
    username = PercentDecode(parts.userinfo.substr(0, colon));
    if (colon != std::string::npos) password = PercentDecode(parts.userinfo.substr(colon + 1));
  }
  if (username.find_first_of("\r\n") != std::string::npos || password.find_first_of("\r\n") != std::string::npos ||
      username.find(':') != std::string::npos) {
    throw InvalidUrl("the proxy user name may not hold ':', CR or LF, nor the password CR or LF");
  }
  out.username = std::move(username);
  out.password = std::move(password);
  size_t pos = 0;
  while (pos <= bypass.size()) {
    size_t next = bypass.find_first_of(",;", pos);
    if (next == std::string_view::npos) next = bypass.size();
    std::string item = Lower(std::string(qo::text::StripSpace(bypass.substr(pos, next - pos))));
    while (!item.empty() && item.back() == '.') item.pop_back();
    if (!item.empty()) out.bypass.push_back(std::move(item));
    pos = next + 1;
  }
  return out;
}

bool BypassesProxy(const std::vector<std::string>& bypass, std::string_view host) {
  for (const std::string& pattern : bypass) {
    if (pattern == "<local>") {
      if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos) return true;
      continue;
    }
    std::string_view p(pattern);
    if (p.rfind("*.", 0) == 0) p.remove_prefix(1);
    if (p.front() == '.') {
      if (host.size() > p.size() && host.substr(host.size() - p.size()) == p) return true;
      if (host == p.substr(1)) return true;
      continue;
    }
    if (host == p) return true;
  }
  return false;
}

EgressProxy::EgressProxy() { Start(); }

EgressProxy::EgressProxy(UpstreamProxy upstream) : chained_(true), upstream_(std::move(upstream)) {
  if (!upstream_.username.empty() || !upstream_.password.empty()) {
    proxy_authorization_ = "Proxy-Authorization: Basic " + qo::Base64Encode(upstream_.username + ":" + upstream_.password) + "\r\n";
  }
  Start();
}

int EgressProxy::ConnectUpstream() const {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(upstream_.port);
  if (getaddrinfo(upstream_.host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

void EgressProxy::Start() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(std::string("egress proxy: socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 128) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    close(listener_);
    throw std::runtime_error(std::string("egress proxy: cannot listen on loopback: ") + std::strerror(err));
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

EgressProxy::~EgressProxy() { Stop(); }

std::vector<std::string> EgressProxy::BrowserArgs() const {
  const std::string proxy = "127.0.0.1:" + std::to_string(port_);
  return {
      "--proxy-server=http://" + proxy,
      // Loopback is not exempt from the proxy either.
      "--proxy-bypass-list=<-loopback>",
      // The browser looks up no names itself: only the proxy, given by address, is reachable.
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      // No peer-to-peer connections past the proxy.
      "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
      "--webrtc-ip-handling-policy=disable_non_proxied_udp",
      "--disable-quic",
  };
}

std::vector<std::string> EgressProxy::refused() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refused_;
}

void EgressProxy::Stop() {
  if (stopping_.exchange(true)) return;
  shutdown(listener_, SHUT_RDWR);
  close(listener_);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

void EgressProxy::Track(int fd, bool add) {
  std::lock_guard<std::mutex> lock(mu_);
  if (add) {
    open_.insert(fd);
    if (stopping_) shutdown(fd, SHUT_RDWR);
  } else {
    open_.erase(fd);
  }
}

void EgressProxy::Accept() {
  while (!stopping_) {
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      close(client);
      return;
    }
    open_.insert(client);
    workers_.emplace_back([this, client] { Serve(client); });
  }
}

void EgressProxy::Serve(int client) {
  std::string head;
  char buf[8192];
  size_t end;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() > kMaxHead) {
      Refuse(client, "431 Request Header Fields Too Large", "request head too large");
      Track(client, false);
      close(client);
      return;
    }
    ssize_t n = recv(client, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Track(client, false);
      close(client);
      return;
    }
    head.append(buf, static_cast<size_t>(n));
  }
  std::string rest = head.substr(end + 4);
  head.resize(end + 2);  // keeps the last header line's CRLF

  const size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  std::string method = sp1 == std::string::npos ? "" : line.substr(0, sp1);
  std::string target = sp2 == std::string::npos ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string version = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);

  const bool tunnel = method == "CONNECT";
  std::string url = tunnel ? "https://" + target + "/" : target;
  int upstream = -1;
  bool via_proxy = false;
  try {
    if (method.empty() || target.empty() || version.rfind("HTTP/1.", 0) != 0) throw InvalidUrl("malformed request line");
    if (!tunnel && Lower(target).rfind("http://", 0) != 0) {
      throw UrlRefused("Unsupported request target: only absolute http:// URLs and CONNECT are proxied");
    }
    GuardedUrl guarded = ValidateUrl(url);
    UrlParts parts = SplitUrl(url);
    int port = PortNumber(parts);
    if (port < 0) port = DefaultPort(parts.scheme);
    if (tunnel && !parts.has_port) throw InvalidUrl("CONNECT needs host:port");
    via_proxy = chained_ && !BypassesProxy(upstream_.bypass, guarded.host);
    upstream = via_proxy ? ConnectUpstream() : ConnectJudged(guarded, port);
    if (upstream < 0) {
      Refuse(client, "502 Bad Gateway", via_proxy ? "cannot connect to the upstream proxy" : "cannot connect to " + target);
      Track(client, false);
      close(client);
      return;
    }
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      refused_.push_back(target + ": " + e.what());
    }
    Refuse(client, "403 Forbidden", e.what());
    Track(client, false);
    close(client);
    return;
  }
  Track(upstream, true);

  bool ok = true;
  if (tunnel && via_proxy) {
    // The tunnel is asked of the upstream proxy; only its success opens the browser's tunnel.
    std::string ask = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + proxy_authorization_ + "\r\n";
    std::string answer, early;
    ok = SendAll(upstream, ask.data(), ask.size()) && ReadHead(upstream, answer, early);
    std::string status = answer.substr(0, answer.find("\r\n"));
    const bool established = ok && status.size() >= 12 && status.rfind("HTTP/1.", 0) == 0 && status[9] == '2';
    if (!established) {
      Refuse(client, "502 Bad Gateway",
             ok ? "the upstream proxy refused the tunnel: " + status : "the upstream proxy did not answer the tunnel request");
      ok = false;
    } else {
      static const char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";
      ok = SendAll(client, kEstablished, sizeof kEstablished - 1) && (early.empty() || SendAll(client, early.data(), early.size())) &&
           (rest.empty() || SendAll(upstream, rest.data(), rest.size()));
    }
  } else if (tunnel) {
    static const char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    ok = SendAll(client, kEstablished, sizeof kEstablished - 1) && (rest.empty() || SendAll(upstream, rest.data(), rest.size()));
  } else {
    // Origin-form request line; hop-by-hop proxy headers dropped; one request per connection.
    UrlParts parts = SplitUrl(target);
    std::string path = parts.raw_path.empty() ? "/" : parts.raw_path;
    if (parts.has_query) path += "?" + parts.query;
    // Through the upstream proxy the request keeps its absolute form and carries its credentials.
    std::string out = method + " " + (via_proxy ? target : path) + " " + version + "\r\n" + (via_proxy ? proxy_authorization_ : "");
    size_t pos = line_end + 2;
    while (pos < head.size()) {
      size_t eol = head.find("\r\n", pos);
      std::string header = head.substr(pos, eol - pos);
      pos = eol + 2;
      std::string name = Lower(header.substr(0, header.find(':')));
      if (name == "proxy-connection" || name == "proxy-authorization" || name == "connection" || name == "keep-alive") {
        continue;
      }
      out += header + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    ok = SendAll(upstream, out.data(), out.size()) && (rest.empty() || SendAll(upstream, rest.data(), rest.size()));
  }
  if (ok) Splice(client, upstream);
  Track(upstream, false);
  Track(client, false);
  close(upstream);
  close(client);
}

}  // namespace qo::web
