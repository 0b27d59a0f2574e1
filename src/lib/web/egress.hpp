// The egress guard for browsers: a small HTTP proxy on loopback that every connection of a browser
// passes (page loads, sub-resources, frames, workers, WebSockets). Each request (absolute-form
// http:// requests and CONNECT tunnels alike) has its target judged by the outbound-address guard
// (ValidateUrl), and the proxy connects only to an address the guard judged; a refused target gets
// "403 Forbidden" with the guard's reason. Run the browser with BrowserArgs(): every request goes to
// this proxy (loopback included) and the browser resolves no names of its own.
//
// Chaining: given the caller's own HTTP proxy (UpstreamProxy), the egress proxy judges each target
// the same way and then, instead of connecting to it, forwards the request through that proxy:
// CONNECT tunnels as a CONNECT to the upstream proxy, plain requests in absolute form, each with the
// upstream proxy's credentials (a "Proxy-Authorization: Basic" header; never logged or kept in an
// error). The upstream proxy is the caller's chosen peer, so its own address is not judged (it may
// be on loopback or a private network); the targets it is asked for always are. Hosts of the
// caller's bypass list are judged and then connected to directly.
//
// Concurrency: the proxy runs one accepting thread and one thread per connection; Stop() (or the
// destructor) closes the listener and every open connection and joins the threads.
#ifndef QO_WEB_EGRESS_HPP_
#define QO_WEB_EGRESS_HPP_

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qo::web {

// The caller's HTTP proxy that the egress proxy forwards through.
struct UpstreamProxy {
  std::string host;  // a name or an address literal (IPv6 without brackets)
  int port = 0;
  std::string username;  // empty with password empty: no credentials
  std::string password;
  std::vector<std::string> bypass;  // host patterns reached directly: "example.com", "*.example.com",
                                    // ".example.com", "<local>" (names without a dot)
};

// The upstream proxy of a proxy server setting as browsers take it: "http://host[:port][/]" or
// "host:port" (http assumed); the port defaults to 80. User information in the URL (percent-decoded)
// serves when `username` and `password` are both empty. `bypass` is a list of host patterns
// separated by commas or semicolons. Throws InvalidUrl for any other scheme (socks4, socks5, https,
// ...: they cannot be chained behind the guard) naming the accepted ones, and for a URL without a
// host or with a bad port. The message never holds the credentials.
UpstreamProxy ParseUpstreamProxy(std::string_view server, std::string username = {}, std::string password = {},
                                 std::string_view bypass = {});

// Whether `host` (lower case, no trailing dot) matches a pattern of UpstreamProxy::bypass.
bool BypassesProxy(const std::vector<std::string>& bypass, std::string_view host);

class EgressProxy {
 public:
  // Starts listening on 127.0.0.1 at a free port. Throws std::runtime_error when it cannot. With an
  // upstream proxy, judged requests go through it (see above).
  EgressProxy();
  explicit EgressProxy(UpstreamProxy upstream);
  ~EgressProxy();
  EgressProxy(const EgressProxy&) = delete;
  EgressProxy& operator=(const EgressProxy&) = delete;

  int port() const { return port_; }
  // The Chromium switches that send every connection through this proxy.
  std::vector<std::string> BrowserArgs() const;
  // Targets refused so far ("host:port: reason"), for logs and tests.
  std::vector<std::string> refused() const;
  void Stop();

 private:
  void Accept();
  void Serve(int client);
  void Track(int fd, bool add);
  void Start();
  // Connects to the upstream proxy, -1 when it cannot be reached.
  int ConnectUpstream() const;

  bool chained_ = false;
  UpstreamProxy upstream_;
  std::string proxy_authorization_;  // the header line for the upstream proxy, or empty

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::set<int> open_;
  std::vector<std::string> refused_;
};

}  // namespace qo::web

#endif  // QO_WEB_EGRESS_HPP_
