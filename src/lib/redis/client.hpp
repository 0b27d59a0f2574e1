// A blocking Redis client over hiredis. Every value travels as its own command argument (binary
// safe); nothing is ever spliced into a command text.
//
// Concurrency: a Client may be shared by any number of threads. Each call borrows one connection
// from the client's pool (opening one when none is idle) for the call's duration; a connection that
// failed is dropped, not returned. Calls block: run them off the event loop.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"

namespace qo::redis {

// An error reply of the server, or a protocol failure.
class Error : public qo::Error {
 public:
  explicit Error(const std::string& message) : qo::Error(qo::ErrorKind::kIOError, message) {}
};

// The server could not be reached, or the connection broke during a call.
class ConnectionError : public Error {
 public:
  using Error::Error;
};

struct Reply {
  enum class Kind { kNil, kString, kStatus, kInteger, kArray, kError };
  Kind kind = Kind::kNil;
  std::string str;  // kString, kStatus, kError
  long long integer = 0;
  std::vector<Reply> elements;
};

// Where the server is: redis://[[user]:password@]host[:port][/db] or unix:///path[?db=N].
struct Endpoint {
  std::string host = "127.0.0.1";
  int port = 6379;
  std::string socket_path;
  std::string username;
  std::string password;
  int db = 0;
  double timeout_seconds = 10.0;

  // std::invalid_argument for a URL of another form.
  static Endpoint Parse(const std::string& url);
};

using Command = std::vector<std::string>;
using Hash = std::vector<std::pair<std::string, std::string>>;

class Connection;

class Client {
 public:
  explicit Client(Endpoint endpoint, std::size_t max_idle = 8);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One command; an error reply is returned as a Reply of kind kError.
  Reply Run(const Command& command);
  // Several commands sent together, replies in order (no transaction).
  std::vector<Reply> Pipeline(const std::vector<Command>& commands);
  // MULTI, the commands, EXEC as one exchange: applied as one step. Error when the transaction failed.
  std::vector<Reply> Transaction(const std::vector<Command>& commands);
  // Every key matching `pattern` (SCAN to the end). A key may come more than once.
  std::vector<std::string> Scan(const std::string& pattern);
  // HGETALL of several keys in one exchange; an empty hash for a missing key.
  std::vector<Hash> HashesOf(const std::vector<std::string>& keys);

  const Endpoint& endpoint() const { return endpoint_; }

 private:
  std::unique_ptr<Connection> Borrow();
  void Return(std::unique_ptr<Connection> c);

  Endpoint endpoint_;
  std::size_t max_idle_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// Throws Error with the server's text when `reply` is an error reply.
const Reply& Checked(const Reply& reply);

// The pairs of an HGETALL reply.
Hash ToHash(const Reply& reply);

// `text` with each of * ? [ ] \ preceded by a backslash, so that a SCAN pattern matches it literally.
std::string EscapeGlob(const std::string& text);

}  // namespace qo::redis
