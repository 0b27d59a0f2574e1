// The egress guard for browsers: a small HTTP proxy on loopback that every connection of a browser
// passes (page loads, sub-resources, frames, workers, WebSockets). Each request (absolute-form
// http:// requests and CONNECT tunnels alike) has its target judged by the outbound-address guard
// (ValidateUrl), and the proxy connects only to an address the guard judged; a refused target gets
// "403 Forbidden" with the guard's reason. Run the browser with BrowserArgs(): every request goes to
// this proxy (loopback included) and the browser resolves no names of its own.
//
// Concurrency: the proxy runs one accepting thread and one thread per connection; Stop() (or the
// destructor) closes the listener and every open connection and joins the threads.
#ifndef QO_WEB_EGRESS_HPP_
#define QO_WEB_EGRESS_HPP_

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qo::web {

class EgressProxy {
 public:
  // Starts listening on 127.0.0.1 at a free port. Throws std::runtime_error when it cannot.
  EgressProxy();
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
