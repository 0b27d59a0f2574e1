/*
 * Connects, performs the HTTP upgrade and then exchanges WebSocket frames over a non-blocking
 * socket, waiting with poll. The constructor does all of the setup, so later calls work on an
 * upgraded connection. Incoming bytes collect in buffer_, and Receive cuts whole frames off its
 * front and joins fragments in partial_. Outgoing text goes through SendFrame, which masks it, to
 * WriteAll; Receive uses the same path to answer pings, so reading can also write.
 */
#include "lib/web/websocket.hpp"

#include "lib/strings/ascii.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace qo::web {
namespace {

// A deadline already passed gives 0, so poll only checks what is ready; a negative number would
// make it wait forever. The cap of 1 << 30 ms (about 12 days) keeps the result within an int.
int MillisUntil(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

WebSocketClient::WebSocketClient(std::string_view url, Deadline deadline) {
  if (url.substr(0, 5) != "ws://") throw WebSocketError("not a ws:// URL: " + std::string(url));
  std::string_view rest = url.substr(5);
  size_t slash = rest.find('/');
  std::string_view hostport = rest.substr(0, slash);
  std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) throw WebSocketError("no port in " + std::string(url));
  std::string host(hostport.substr(0, colon));
  int port = std::atoi(std::string(hostport.substr(colon + 1)).c_str());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // No name is resolved here, so "localhost" is the one name accepted; any other host must be a
  // dotted IPv4 address.
  if (host == "localhost") host = "127.0.0.1";
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
    throw WebSocketError("the DevTools endpoint must be on loopback: " + std::string(url));
  }
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) throw WebSocketError(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // On a non-blocking socket EINPROGRESS means the connect is still under way; the poll below
  // waits for it.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    // Kept aside because close may overwrite errno before the message is built.
    int err = errno;
    close(fd_);
    fd_ = -1;
    throw WebSocketError(std::string("connect: ") + std::strerror(err));
  }
  pollfd p{fd_, POLLOUT, 0};
  if (poll(&p, 1, MillisUntil(deadline)) <= 0) {
    close(fd_);
    fd_ = -1;
    throw WebSocketError("connecting to the DevTools endpoint timed out");
  }
  // The socket also turns writable when the connect failed, so the real result has to be read from
  // SO_ERROR.
  int err = 0;
  socklen_t len = sizeof err;
  getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) {
    close(fd_);
    fd_ = -1;
    throw WebSocketError(std::string("connect: ") + std::strerror(err));
  }
  unsigned char key[16];
  std::random_device rd;
  // The low bit is forced on because the xorshift steps in SendFrame would turn a zero state into
  // zero forever.
  mask_state_ = (static_cast<uint64_t>(rd()) << 32) | rd() | 1;
  for (auto& b : key) b = static_cast<unsigned char>(rd());
  WriteAll("GET " + path + " HTTP/1.1\r\nHost: " + std::string(hostport) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + qo::Base64Encode(std::string_view(reinterpret_cast<const char*>(key), 16)) +
           "\r\nSec-WebSocket-Version: 13\r\n\r\n");
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (buffer_.size() > 65536) throw WebSocketError("oversized WebSocket handshake answer");
    if (!ReadSome(deadline)) throw WebSocketError("the WebSocket handshake timed out");
  }
  std::string head = buffer_.substr(0, end);
  // Only the head is dropped: the server's first frames may have arrived in the same read, and
  // Receive must find them at the front of buffer_.
  buffer_.erase(0, end + 4);
  if (head.compare(0, 12, "HTTP/1.1 101") != 0) {
    throw WebSocketError("the DevTools endpoint refused the WebSocket upgrade: " + head.substr(0, head.find('\r')));
  }
}

WebSocketClient::~WebSocketClient() {
  if (fd_ >= 0) close(fd_);
}

void WebSocketClient::WriteAll(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a broken connection into an error return instead of a SIGPIPE
    // that would end the process.
    ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The send buffer is full: wait up to a second for room, then try again whatever poll
        // said.
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 1000);
        continue;
      }
      throw WebSocketError(std::string("send: ") + std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Appends one chunk of at most 65536 bytes to buffer_. The deadline is absolute, so a retry after
// a signal does not lengthen the wait.
bool WebSocketClient::ReadSome(Deadline deadline) {
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, MillisUntil(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) throw WebSocketError("the DevTools connection closed");
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

// Here n is the total wanted in buffer_, not the number of bytes to add. Bytes read before a
// time-out stay there for the next call.
bool WebSocketClient::Fill(size_t n, Deadline deadline) {
  while (buffer_.size() < n) {
    if (!ReadSome(deadline)) return false;
  }
  return true;
}

// Sends the payload as one final frame (0x80 in the first byte). The 0x80 in the second byte marks
// it as masked, which RFC 6455 demands of a client.
void WebSocketClient::SendFrame(int opcode, std::string_view payload) {
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  size_t n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    // 126 announces a 16-bit big-endian length: 300 bytes are written as 126, 0x01, 0x2C.
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xff);
  }
  // Frame masks need no cryptographic strength; a small per-connection generator keeps the
  // extension's thread-local storage small.
  mask_state_ ^= mask_state_ << 13;
  mask_state_ ^= mask_state_ >> 7;
  mask_state_ ^= mask_state_ << 17;
  unsigned char mask[4];
  for (int i = 0; i < 4; ++i) mask[i] = static_cast<unsigned char>(mask_state_ >> (8 * i));
  frame.append(reinterpret_cast<char*>(mask), 4);
  size_t start = frame.size();
  frame.append(payload);
  // Masks the copy inside the frame, so the caller's payload is untouched.
  for (size_t i = 0; i < n; ++i) frame[start + i] = static_cast<char>(frame[start + i] ^ mask[i & 3]);
  WriteAll(frame);
}

void WebSocketClient::SendText(std::string_view message) { SendFrame(0x1, message); }

// Nothing of a frame is consumed until all of it has arrived, so after nullopt a later call
// resumes at the same frame, with earlier fragments still in partial_.
std::optional<std::string> WebSocketClient::Receive(Deadline deadline) {
  while (true) {
    if (!Fill(2, deadline)) return std::nullopt;
    auto b0 = static_cast<unsigned char>(buffer_[0]);
    auto b1 = static_cast<unsigned char>(buffer_[1]);
    bool fin = b0 & 0x80;
    int opcode = b0 & 0x0f;
    bool masked = b1 & 0x80;
    uint64_t len = b1 & 0x7f;
    size_t header = 2;
    if (len == 126) {
      if (!Fill(4, deadline)) return std::nullopt;
      len = (static_cast<unsigned char>(buffer_[2]) << 8) | static_cast<unsigned char>(buffer_[3]);
      header = 4;
    } else if (len == 127) {
      if (!Fill(10, deadline)) return std::nullopt;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(buffer_[2 + i]);
      header = 10;
    }
    // Checked before Fill, so that an announced length alone cannot make the client buffer without
    // limit; it also keeps header + len from wrapping.
    if (len > (1ull << 31)) throw WebSocketError("oversized DevTools message");
    size_t mask_at = header;
    if (masked) header += 4;
    if (!Fill(header + len, deadline)) return std::nullopt;
    std::string payload = buffer_.substr(header, len);
    if (masked) {
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ buffer_[mask_at + (i & 3)]);
    }
    buffer_.erase(0, header + len);
    switch (opcode) {
      // Continuation, text and binary frames are treated alike. Control frames may arrive between
      // fragments and leave partial_ as it is.
      case 0x0:
      case 0x1:
      case 0x2:
        partial_ += payload;
        if (fin) {
          std::string message;
          // The swap also empties partial_ for the next message.
          message.swap(partial_);
          return message;
        }
        break;
      case 0x8:
        throw WebSocketError("the DevTools endpoint closed the connection");
      case 0x9:
        // A pong carries the ping's payload back; the loop then goes on waiting for a message.
        SendFrame(0xA, payload);
        break;
      default:
        break;  // pong and reserved opcodes
    }
  }
}

}  // namespace qo::web
