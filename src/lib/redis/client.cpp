/*
 * Talks to a Redis server through hiredis, over TCP or a Unix socket, with a pool of reusable
 * connections. Endpoint::Parse turns a URL into the settings from which Connection connects,
 * authenticates and selects the database. Client borrows a connection for each exchange, reads one
 * reply per command sent and then returns it; an exception in between destroys the connection, so
 * unread replies cannot reach the next borrower. The mutex guards only the idle list, since a
 * borrowed connection belongs to one caller. Error replies come back as values, and Checked turns
 * them into exceptions.
 */
#include "lib/redis/client.hpp"

#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <charconv>
#include <cstdlib>

namespace qo::redis {

namespace {

int ParseInt(const std::string& text, const std::string& url) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: an empty string, a trailing character as in 6379x, a sign
  // or an overflow is refused.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) {
    throw std::invalid_argument("Redis URL '" + url + "' has a malformed number '" + text + "'");
  }
  return value;
}

std::string PercentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must be present, so a%20b becomes "a b" while a final %4 is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Copies the hiredis reply deeply, nested arrays included, so that the caller can free the
// original at once. Strings are taken by length and may hold zero bytes.
Reply Convert(const redisReply* r) {
  Reply out;
  if (r == nullptr) return out;
  switch (r->type) {
    case REDIS_REPLY_STRING:
      out.kind = Reply::Kind::kString;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STATUS:
      out.kind = Reply::Kind::kStatus;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ERROR:
      out.kind = Reply::Kind::kError;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_INTEGER:
      out.kind = Reply::Kind::kInteger;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.kind = Reply::Kind::kArray;
      out.elements.reserve(r->elements);
      for (std::size_t i = 0; i < r->elements; ++i) out.elements.push_back(Convert(r->element[i]));
      break;
    default:
      // Takes in the nil reply and every type without a case above.
      out.kind = Reply::Kind::kNil;
  }
  return out;
}

}  // namespace

Endpoint Endpoint::Parse(const std::string& url) {
  Endpoint e;
  auto bad = [&](const char* why) {
    return std::invalid_argument("Redis URL '" + url + "' " + why +
                                 "; expected redis://[[user]:password@]host[:port][/db] or unix:///path[?db=N]");
  };
  if (url.rfind("unix://", 0) == 0) {
    std::string rest = url.substr(7);
    auto q = rest.find('?');
    e.socket_path = rest.substr(0, q);
    if (e.socket_path.empty()) throw bad("names no socket path");
    if (q != std::string::npos) {
      std::string query = rest.substr(q + 1);
      if (query.rfind("db=", 0) != 0) throw bad("has an unknown query");
      e.db = ParseInt(query.substr(3), url);
    }
    return e;
  }
  if (url.rfind("redis://", 0) != 0) throw bad("has an unsupported scheme");
  std::string rest = url.substr(8);
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) {
    std::string path = rest.substr(slash + 1);
    if (!path.empty()) e.db = ParseInt(path, url);
  }
  // The last @ ends the user info, so a password may hold a bare @. A slash in it must be
  // percent-encoded, because the first slash has already cut off the path.
  if (auto at = authority.rfind('@'); at != std::string::npos) {
    std::string userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    auto colon = userinfo.find(':');
    if (colon == std::string::npos) {
      // User info without a colon is a password, not a user name.
      e.password = PercentDecode(userinfo);
    } else {
      e.username = PercentDecode(userinfo.substr(0, colon));
      // Decoding comes after the split, so an encoded colon or @ does not act as a separator.
      e.password = PercentDecode(userinfo.substr(colon + 1));
    }
  }
  // Brackets set an IPv6 address apart, whose own colons would otherwise be taken for the port
  // separator.
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) throw bad("has an unclosed IPv6 address");
    e.host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') throw bad("has text after the IPv6 address");
      e.port = ParseInt(after.substr(1), url);
    }
  } else {
    auto colon = authority.rfind(':');
    if (colon != std::string::npos) {
      e.port = ParseInt(authority.substr(colon + 1), url);
      authority = authority.substr(0, colon);
    }
    if (!authority.empty()) e.host = authority;
  }
  return e;
}

class Connection {
 public:
  explicit Connection(const Endpoint& e) {
    timeval tv{};
    tv.tv_sec = static_cast<long>(e.timeout_seconds);
    // The fraction goes into microseconds: 1.5 seconds becomes 1 and 500000.
    tv.tv_usec = static_cast<long>((e.timeout_seconds - static_cast<double>(tv.tv_sec)) * 1e6);
    ctx_ = e.socket_path.empty() ? redisConnectWithTimeout(e.host.c_str(), e.port, tv)
                                 : redisConnectUnixWithTimeout(e.socket_path.c_str(), tv);
    if (ctx_ == nullptr) throw ConnectionError("Redis: cannot allocate a connection");
    if (ctx_->err != 0) {
      std::string where = e.socket_path.empty() ? e.host + ":" + std::to_string(e.port) : e.socket_path;
      // Built before redisFree because errstr lives inside the context.
      std::string msg = "Redis: cannot connect to " + where + ": " + ctx_->errstr;
      redisFree(ctx_);
      ctx_ = nullptr;
      throw ConnectionError(msg);
    }
    // The connect call bounds only the connecting; this applies the same limit to later reads and
    // writes.
    redisSetTimeout(ctx_, tv);
    // Authentication comes first, since a server that demands a password refuses SELECT until
    // then. Database 0 needs no command, being where a new connection starts.
    if (!e.password.empty()) {
      Command auth = e.username.empty() ? Command{"AUTH", e.password} : Command{"AUTH", e.username, e.password};
      Reply r = Run(auth);
      if (r.kind == Reply::Kind::kError) throw Error("Redis: authentication failed: " + r.str);
    }
    if (e.db != 0) Checked(Run({"SELECT", std::to_string(e.db)}));
  }
  ~Connection() {
    if (ctx_ != nullptr) redisFree(ctx_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Append(const Command& c) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    argv.reserve(c.size());
    lens.reserve(c.size());
    for (const std::string& a : c) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    // hiredis formats the command into its output buffer here, so argv and lens need not outlive
    // the call. Nothing is awaited until Next.
    if (redisAppendCommandArgv(ctx_, static_cast<int>(c.size()), argv.data(), lens.data()) != REDIS_OK) Fail();
  }
  Reply Next() {
    void* raw = nullptr;
    // Sends whatever Append has buffered before it reads, so the first Next after several Appends
    // writes them all. Replies arrive in the order of the commands.
    if (redisGetReply(ctx_, &raw) != REDIS_OK || raw == nullptr) Fail();
    Reply r = Convert(static_cast<redisReply*>(raw));
    freeReplyObject(raw);
    return r;
  }
  Reply Run(const Command& c) {
    Append(c);
    return Next();
  }

 private:
  [[noreturn]] void Fail() {
    throw ConnectionError(std::string("Redis: connection failed: ") + (ctx_->errstr[0] != 0 ? ctx_->errstr : "unknown error"));
  }
  redisContext* ctx_ = nullptr;
};

Client::Client(Endpoint endpoint, std::size_t max_idle) : endpoint_(std::move(endpoint)), max_idle_(max_idle) {}
// Defined here because destroying the idle connections needs the complete Connection type.
Client::~Client() = default;

std::unique_ptr<Connection> Client::Borrow() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
  }
  // Connecting happens outside the lock, so a slow server does not hold up callers that could use
  // an idle connection. The number of borrowed connections has no limit here.
  return std::make_unique<Connection>(endpoint_);
}

void Client::Return(std::unique_ptr<Connection> c) {
  std::lock_guard<std::mutex> lock(mu_);
  // When the list is full, c is destroyed on return, which closes the connection.
  if (idle_.size() < max_idle_) idle_.push_back(std::move(c));
}

Reply Client::Run(const Command& command) {
  auto c = Borrow();
  Reply r = c->Run(command);
  Return(std::move(c));
  return r;
}

std::vector<Reply> Client::Pipeline(const std::vector<Command>& commands) {
  std::vector<Reply> out;
  if (commands.empty()) return out;
  auto c = Borrow();
  for (const Command& cmd : commands) c->Append(cmd);
  out.reserve(commands.size());
  // Exactly one reply is read per command, which leaves the connection in step for its next user.
  // An error reply takes its place in the result and does not stop the rest.
  for (std::size_t i = 0; i < commands.size(); ++i) out.push_back(c->Next());
  Return(std::move(c));
  return out;
}

std::vector<Reply> Client::Transaction(const std::vector<Command>& commands) {
  std::vector<Command> all;
  all.reserve(commands.size() + 2);
  all.push_back({"MULTI"});
  for (const Command& cmd : commands) all.push_back(cmd);
  all.push_back({"EXEC"});
  std::vector<Reply> replies = Pipeline(all);
  // For two commands there are four replies: the first three are checked here and the last is
  // EXEC's.
  for (std::size_t i = 0; i + 1 < replies.size(); ++i) Checked(replies[i]);  // MULTI and QUEUED
  const Reply& exec = Checked(replies.back());
  // EXEC answers nil instead of an array when a watched key has changed.
  if (exec.kind != Reply::Kind::kArray) throw Error("Redis: transaction was aborted");
  // Redis does not roll back, so an error thrown here may follow commands of the same transaction
  // that took effect.
  for (const Reply& r : exec.elements) Checked(r);
  return exec.elements;
}

std::vector<std::string> Client::Scan(const std::string& pattern) {
  std::vector<std::string> keys;
  auto c = Borrow();
  std::string cursor = "0";
  do {
    Reply r = Checked(c->Run({"SCAN", cursor, "MATCH", pattern, "COUNT", "1000"}));
    if (r.kind != Reply::Kind::kArray || r.elements.size() != 2) throw Error("Redis: malformed SCAN reply");
    cursor = r.elements[0].str;
    for (const Reply& k : r.elements[1].elements) keys.push_back(k.str);
  } while (cursor != "0");
  Return(std::move(c));
  return keys;
}

std::vector<Hash> Client::HashesOf(const std::vector<std::string>& keys) {
  std::vector<Command> cmds;
  cmds.reserve(keys.size());
  for (const std::string& k : keys) cmds.push_back({"HGETALL", k});
  std::vector<Reply> replies = Pipeline(cmds);
  std::vector<Hash> out;
  out.reserve(replies.size());
  // Results line up with keys, and a missing key gives an empty Hash. One error reply, such as for
  // a key of another type, fails the whole call.
  for (const Reply& r : replies) out.push_back(ToHash(Checked(r)));
  return out;
}

// Returns its argument, so the result of checking a temporary must be copied within the same
// expression, as Scan does.
const Reply& Checked(const Reply& reply) {
  if (reply.kind == Reply::Kind::kError) throw Error(reply.str);
  return reply;
}

Hash ToHash(const Reply& reply) {
  Hash h;
  if (reply.kind != Reply::Kind::kArray) return h;
  // Fields and values alternate in a flat array; a last element without a partner is left out.
  for (std::size_t i = 0; i + 1 < reply.elements.size(); i += 2) {
    h.emplace_back(reply.elements[i].str, reply.elements[i + 1].str);
  }
  return h;
}

// Makes text match itself inside a Scan pattern: a*b becomes a\*b.
std::string EscapeGlob(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '*' || ch == '?' || ch == '[' || ch == ']' || ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

}  // namespace qo::redis
