// A minimal blocking WebSocket client (RFC 6455) over plain TCP, for the browser's DevTools endpoint
// on the loopback interface. Text messages only; pings are answered; fragmented messages are joined.
// One object per connection, used by one thread at a time.
#ifndef QO_WEB_WEBSOCKET_HPP_
#define QO_WEB_WEBSOCKET_HPP_

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace qo::web {

class WebSocketError : public qo::Error {
 public:
  explicit WebSocketError(const std::string& message) : qo::Error(qo::ErrorKind::kIOError, message) {}
};

using Deadline = std::chrono::steady_clock::time_point;

class WebSocketClient {
 public:
  // Connects to a "ws://127.0.0.1:<port>/<path>" URL. Only loopback hosts are accepted.
  // Throws WebSocketError on failure or when the deadline passes.
  WebSocketClient(std::string_view url, Deadline deadline);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  void SendText(std::string_view message);
  // The next text message, or nullopt when the deadline passes first. Throws WebSocketError when
  // the connection closes or breaks.
  std::optional<std::string> Receive(Deadline deadline);

 private:
  void WriteAll(std::string_view data);
  bool ReadSome(Deadline deadline);  // false on time-out
  bool Fill(size_t n, Deadline deadline);
  void SendFrame(int opcode, std::string_view payload);

  int fd_ = -1;
  std::string buffer_;  // received bytes not yet consumed
  std::string partial_;  // payload of a fragmented message so far
  uint64_t mask_state_ = 1;
};

}  // namespace qo::web

#endif  // QO_WEB_WEBSOCKET_HPP_
