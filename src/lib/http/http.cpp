#include "lib/http/http.hpp"
#include "lib/http/url_mask.hpp"

#include <arpa/inet.h>
#include "lib/strings/ascii.hpp"
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <thread>
#include <unordered_map>

namespace qo::http {
namespace {

using Clock = std::chrono::steady_clock;

struct GlobalInit {
  GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void EnsureGlobalInit() { static GlobalInit init; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool IsSecretParam(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(AsciiToLower(c));
  static const char* const kNames[] = {"key",       "api_key",      "apikey",       "api-key",  "token",
                                       "access_token", "refresh_token", "id_token",  "auth",     "authorization",
                                       "secret",    "client_secret", "password",    "passwd",   "pwd",
                                       "sig",       "signature",    "x-api-key",    "session",  "code"};
  for (const char* n : kNames) {
    if (lower == n) return true;
  }
  return false;
}

ErrorKind KindOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorKind::kResolve;
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::kTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return ErrorKind::kTls;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return ErrorKind::kReceive;
    case CURLE_SEND_ERROR:
      return ErrorKind::kSend;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::kBadUrl;
    case CURLE_FILESIZE_EXCEEDED:
      return ErrorKind::kTooLarge;
    default:
      return ErrorKind::kOther;
  }
}

// An address a pinned transfer may connect to: family and the address bytes.
struct PinnedAddress {
  int family = AF_UNSPEC;
  std::array<unsigned char, 16> bytes{};
  bool operator==(const PinnedAddress& o) const { return family == o.family && bytes == o.bytes; }
};

// The addresses named by "host:port:address[,address...]" entries ("+" and "-" prefixes of curl's
// syntax allowed; IPv6 in brackets).
std::vector<PinnedAddress> PinnedAddresses(const std::vector<std::string>& entries) {
  std::vector<PinnedAddress> out;
  for (const std::string& entry : entries) {
    std::string_view e(entry);
    if (!e.empty() && (e.front() == '+' || e.front() == '-')) e.remove_prefix(1);
    size_t first = e.find(':');
    size_t second = first == std::string_view::npos ? first : e.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    std::string_view list = e.substr(second + 1);
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string text(Trim(list.substr(0, comma)));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
      PinnedAddress a;
      if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET;
      } else if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1) {
        a.family = AF_INET6;
      } else {
        continue;
      }
      out.push_back(a);
    }
  }
  return out;
}

// The credentials a request carries: values of headers that hold them (the token after an
// authorization scheme) and values of credential query parameters. Short values are left out: masking
// them would garble ordinary text.
std::vector<std::string> SecretsOf(const Request& request) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view v) {
    v = Trim(v);
    if (v.size() >= 8 && std::find(out.begin(), out.end(), v) == out.end()) out.emplace_back(v);
  };
  for (const auto& [name, value] : request.headers) {
    std::string lower;
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "authorization" || lower == "proxy-authorization") {
      std::string_view v(value);
      size_t space = v.find(' ');
      if (space != std::string_view::npos) add(v.substr(space + 1));  // the token; the scheme may stay
      add(v);
    } else if (lower.find("key") != std::string::npos || lower.find("token") != std::string::npos ||
               lower.find("secret") != std::string::npos || lower == "cookie") {
      add(value);
    }
  }
  std::string_view url(request.url);
  size_t q = url.find('?');
  if (q != std::string_view::npos) {
    std::string_view query = url.substr(q + 1, url.find('#', q) == std::string_view::npos ? std::string_view::npos
                                                                                            : url.find('#', q) - q - 1);
    while (!query.empty()) {
      size_t amp = query.find('&');
      std::string_view param = query.substr(0, amp);
      size_t eq = param.find('=');
      if (eq != std::string_view::npos && IsSecretParam(param.substr(0, eq))) add(param.substr(eq + 1));
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return out;
}

// `text` with every occurrence of each secret replaced by "***".
void MaskSecrets(std::string& text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
}

bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cancellation.

void AbortSignal::Abort() {
  std::lock_guard<std::mutex> lock(mu_);
  aborted_.store(true, std::memory_order_release);
  for (void* m : multis_) curl_multi_wakeup(static_cast<CURLM*>(m));
  cv_.notify_all();
}

bool AbortSignal::Sleep(double seconds) {
  std::unique_lock<std::mutex> lock(mu_);
  if (seconds <= 0) return !aborted();
  return !cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return aborted(); });
}

void AbortSignal::Attach(void* multi) {
  std::lock_guard<std::mutex> lock(mu_);
  multis_.push_back(multi);
}

void AbortSignal::Detach(void* multi) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find(multis_.begin(), multis_.end(), multi);
  if (it != multis_.end()) multis_.erase(it);
}

void CheckHeader(std::string_view name, std::string_view value) {
  auto shown = [](std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 60)) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", u);
        out += buf;
      } else {
        out += c;
      }
    }
    if (text.size() > 60) out += "...";
    return out;
  };
  if (name.empty()) throw Error(ErrorKind::kBadUrl, "invalid HTTP header: empty name", "");
  for (char c : name) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) {
      throw Error(ErrorKind::kBadUrl,
                  "invalid HTTP header name '" + shown(name) +
                      "': names are letters, digits and !#$%&'*+-.^_`|~ only (no spaces, colons, CR or LF)",
                  "");
    }
  }
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') {
      throw Error(ErrorKind::kBadUrl, "invalid value for HTTP header '" + shown(name) + "': CR, LF and NUL are not allowed",
                  "");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Errors and helpers.

const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kStatus: return "status";
    case ErrorKind::kResolve: return "resolve";
    case ErrorKind::kConnect: return "connect";
    case ErrorKind::kTimeout: return "timeout";
    case ErrorKind::kTls: return "tls";
    case ErrorKind::kReceive: return "receive";
    case ErrorKind::kSend: return "send";
    case ErrorKind::kBadUrl: return "bad_url";
    case ErrorKind::kTooLarge: return "too_large";
    case ErrorKind::kOther: return "other";
  }
  return "other";
}

Error::Error(ErrorKind kind, std::string message, std::string url, long status, std::string reason, Headers headers,
             std::string body)
    : qo::Error(kind == ErrorKind::kBadUrl ? qo::ErrorKind::kInvalidArgument : qo::ErrorKind::kIOError, message),
      kind_(kind),
      url_(RedactUrl(url)),
      status_(status),
      reason_(std::move(reason)),
      headers_(std::move(headers)),
      body_(std::move(body)) {}

std::string RedactUrl(std::string_view url) { return MaskUrlCredentials(url, "***"); }

std::string MaskUrlCredentials(std::string_view url, std::string_view mask) {
  std::string out;
  out.reserve(url.size());
  size_t pos = 0;
  const size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) {
    out.append(url.substr(0, scheme_end + 3));
    pos = scheme_end + 3;
    const size_t authority_end = std::min(url.find_first_of("/?#", pos), url.size());
    std::string_view authority = url.substr(pos, authority_end - pos);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      const size_t colon = userinfo.find(':');
      if (colon != std::string_view::npos) {
        out.append(userinfo.substr(0, colon));
        out.push_back(':');
        out.append(mask);
      } else {
        out.append(userinfo);
      }
      out.push_back('@');
      out.append(authority.substr(at + 1));
    } else {
      out.append(authority);
    }
    pos = authority_end;
  }
  const size_t query = url.find('?', pos);
  if (query == std::string_view::npos) {
    out.append(url.substr(pos));
    return out;
  }
  out.append(url.substr(pos, query + 1 - pos));
  const size_t fragment = url.find('#', query);
  std::string_view q = url.substr(query + 1, (fragment == std::string_view::npos ? url.size() : fragment) - query - 1);
  bool first = true;
  while (true) {
    const size_t amp = q.find('&');
    std::string_view param = q.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    const size_t eq = param.find('=');
    if (eq != std::string_view::npos && IsSecretParam(param.substr(0, eq))) {
      out.append(param.substr(0, eq + 1));
      out.append(mask);
    } else {
      out.append(param);
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  if (fragment != std::string_view::npos) out.append(url.substr(fragment));
  return out;
}

const char* StandardReason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a Teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string_view Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Handle pool: an easy handle with the multi handle that drives it. The multi handle keeps the
// connection cache, so a pair taken again later reuses its connection.

struct HandlePair {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

class HandlePool {
 public:
  ~HandlePool() {
    for (auto& h : idle_) {
      curl_multi_cleanup(h.multi);
      curl_easy_cleanup(h.easy);
    }
  }

  HandlePair Acquire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        HandlePair h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    EnsureGlobalInit();
    HandlePair h{curl_easy_init(), curl_multi_init()};
    if (h.easy == nullptr || h.multi == nullptr) {
      if (h.easy) curl_easy_cleanup(h.easy);
      if (h.multi) curl_multi_cleanup(h.multi);
      throw Error(ErrorKind::kOther, "could not create an HTTP transfer handle", "");
    }
    return h;
  }

  // A handle whose transfer did not finish cleanly is dropped with its connections.
  void Release(HandlePair h, bool reusable) {
    if (reusable) {
      std::lock_guard<std::mutex> lock(mu_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(h);
        return;
      }
    }
    curl_multi_cleanup(h.multi);
    curl_easy_cleanup(h.easy);
  }

 private:
  static constexpr size_t kMaxIdle = 8;
  std::mutex mu_;
  std::vector<HandlePair> idle_;
};

// ---------------------------------------------------------------------------------------------
// The body of a streamed response between the I/O thread (which fills it) and its reader.

class StreamBuffer {
 public:
  StreamBuffer(size_t limit, CURLM* loop_multi)
      : limit_(limit == 0 ? 1 : limit), loop_multi_(loop_multi), abort_(std::make_shared<AbortSignal>()) {}

  const std::shared_ptr<AbortSignal>& abort() const { return abort_; }

  // I/O thread: the final answer is 2xx and its headers are complete.
  void PublishHeaders(long status, const std::string& reason, const Headers& headers) {
    std::unique_lock<std::mutex> lock(mu_);
    if (headers_ready_) return;
    status_ = status;
    reason_ = reason;
    headers_ = headers;
    headers_ready_ = true;
    Signal(lock);
  }

  // I/O thread: keeps `n` bytes unless the buffer is full; false asks the transfer to pause.
  bool Offer(const char* data, size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    if (buffer_.size() >= limit_) {
      resume_on_read_ = true;
      return false;
    }
    buffer_.append(data, n);
    Signal(lock);
    return true;
  }

  // I/O thread: whether a paused transfer may go on.
  bool HasRoom() {
    std::lock_guard<std::mutex> lock(mu_);
    return buffer_.size() < limit_;
  }

  // I/O thread: the transfer is over; `error` is its failure, if any.
  void End(const AsyncOutcome& outcome) {
    std::unique_lock<std::mutex> lock(mu_);
    if (ended_) return;
    ended_ = true;
    if (outcome.error) {
      error_ = outcome.error;
    } else if (!headers_ready_ && outcome.response) {
      status_ = outcome.response->status;
      reason_ = outcome.response->reason;
      headers_ = outcome.response->headers;
      headers_ready_ = true;
    }
    Signal(lock);
  }

  bool HeadersReady() {
    std::lock_guard<std::mutex> lock(mu_);
    if (headers_ready_) {
      headers_seen_ = true;
      return true;
    }
    if (ended_) throw Failure();
    return false;
  }

  AsyncStream::Poll TryRead(std::string& out) {
    bool wake_loop = false;
    AsyncStream::Poll poll = AsyncStream::Poll::kPending;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!buffer_.empty()) {
        if (out.empty()) {
          out.swap(buffer_);
        } else {
          out.append(buffer_);
          buffer_.clear();
        }
        if (buffer_.capacity() > limit_) std::string().swap(buffer_);
        wake_loop = std::exchange(resume_on_read_, false);
        poll = AsyncStream::Poll::kData;
      } else if (ended_) {
        if (error_) throw *error_;
        poll = AsyncStream::Poll::kEnd;
      }
    }
    if (wake_loop) curl_multi_wakeup(loop_multi_);
    return poll;
  }

  bool Arm(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mu_);
    if (HasNews()) return false;
    waker_ = std::move(wake);
    return true;
  }

  void WaitForNews() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return HasNews(); });
  }

  bool ended() {
    std::lock_guard<std::mutex> lock(mu_);
    return ended_;
  }

  long status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const Headers& headers() const { return headers_; }

 private:
  bool HasNews() const { return (headers_ready_ && !headers_seen_) || !buffer_.empty() || ended_; }

  Error Failure() const {
    if (error_) return *error_;
    return Error(ErrorKind::kReceive, "the HTTP exchange ended without an answer", "");
  }

  // Wakes the reader: the blocking one through the condition, the asynchronous one through its
  // waker (called after the lock is released).
  void Signal(std::unique_lock<std::mutex>& lock) {
    std::function<void()> wake = std::move(waker_);
    waker_ = nullptr;
    cv_.notify_all();
    lock.unlock();
    if (wake) wake();
  }

  const size_t limit_;
  CURLM* const loop_multi_;
  const std::shared_ptr<AbortSignal> abort_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string buffer_;
  bool resume_on_read_ = false;
  bool headers_ready_ = false;
  bool headers_seen_ = false;
  bool ended_ = false;
  long status_ = 0;
  std::string reason_;
  Headers headers_;
  std::optional<Error> error_;
  std::function<void()> waker_;
};

// ---------------------------------------------------------------------------------------------
// One exchange, driven step by step through its multi handle on the calling thread.

class Transfer {
 public:
  // With `shared_multi`, the transfer is driven by the I/O loop that owns that multi handle (which
  // adds it); otherwise by Pump on the calling thread.
  // With `sink`, the body of a 2xx answer goes to that stream buffer instead of the response.
  Transfer(std::shared_ptr<HandlePool> pool, const Request& request, CURLM* shared_multi = nullptr,
           std::shared_ptr<StreamBuffer> sink = nullptr)
      : pool_(std::move(pool)),
        request_(request),
        handles_(pool_->Acquire()),
        shared_multi_(shared_multi),
        sink_(std::move(sink)) {
    timeout_ = request_.timeout_seconds > 0
                   ? std::chrono::milliseconds(static_cast<int64_t>(request_.timeout_seconds * 1000.0 + 0.5))
                   : std::chrono::milliseconds(0);
    try {
      for (const auto& [name, value] : request_.headers) CheckHeader(name, value);
      if (request_.proxy.empty()) pinned_ = PinnedAddresses(request_.resolve);
      if (request_.abort) {
        ThrowIfAborted();
        request_.abort->Attach(multi());
      }
      if (sink_) {
        ThrowIfAborted();
        sink_->abort()->Attach(multi());
      }
      Configure();
    } catch (...) {
      Cleanup();
      throw;
    }
  }

  ~Transfer() { Cleanup(); }

  void Cleanup() {
    if (cleaned_) return;
    cleaned_ = true;
    if (request_.abort) request_.abort->Detach(multi());
    if (sink_) sink_->abort()->Detach(multi());
    if (added_) curl_multi_remove_handle(multi(), handles_.easy);
    if (header_list_) curl_slist_free_all(header_list_);
    if (resolve_list_) curl_slist_free_all(resolve_list_);
    pool_->Release(handles_, finished_ && result_ == CURLE_OK);
  }

  void ReadToEnd() {
    Pump([] { return false; });
    ThrowIfFailed();
    if (status_ < 200 || status_ >= 300) ThrowStatus();
  }

  Response TakeResponse() {
    Response r;
    r.status = status_;
    r.reason = reason_;
    r.headers = std::move(headers_);
    r.body = std::move(buffer_);
    char* effective = nullptr;
    curl_easy_getinfo(handles_.easy, CURLINFO_EFFECTIVE_URL, &effective);
    r.url = effective ? effective : request_.url;
    return r;
  }

  long status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const Headers& headers() const { return headers_; }

  // For the I/O loop.
  CURLM* multi() const { return shared_multi_ != nullptr ? shared_multi_ : handles_.multi; }
  CURL* easy() const { return handles_.easy; }
  void MarkAdded() { added_ = true; }
  void MarkFinished(CURLcode result) {
    finished_ = true;
    result_ = result;
  }
  bool aborted() const { return (request_.abort && request_.abort->aborted()) || (sink_ && sink_->abort()->aborted()); }
  // A transfer paused for its reader waits for the reader, not for the network: it never expires.
  bool Expired(Clock::time_point now) const {
    return !paused_ && timeout_.count() > 0 && now - last_activity_ >= timeout_;
  }
  // A transfer paused because its reader lagged goes on once the reader has made room.
  void ResumeIfRoom() {
    if (!paused_ || !sink_->HasRoom()) return;
    paused_ = false;  // before the call: the write callback it makes may pause again
    last_activity_ = Clock::now();
    curl_easy_pause(handles_.easy, CURLPAUSE_CONT);
  }
  bool paused() const { return paused_; }
  const std::shared_ptr<StreamBuffer>& sink() const { return sink_; }
  // The outcome of a transfer the loop has finished (or given up): the response, or the error.
  Response Outcome(bool expired) {
    ThrowIfAborted();
    if (expired) {
      throw Error(ErrorKind::kTimeout,
                  "timed out after " + FormatSeconds() + " waiting for " + (headers_done_ ? "data" : "a response"),
                  request_.url);
    }
    ThrowIfFailed();
    if (status_ < 200 || status_ >= 300) ThrowStatus();
    return TakeResponse();
  }

 private:
  void Configure() {
    CURL* e = handles_.easy;
    curl_easy_reset(e);
    error_buffer_[0] = '\0';
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "quarlo");
    if (request_.follow_redirects) {
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    }
    if (timeout_.count() > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
    if (request_.max_body_bytes > 0) {
      curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request_.max_body_bytes));
    }

    const std::string& method = request_.method;
    if (method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (method == "POST" || !request_.body.empty()) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      }
    }

    for (const auto& [name, value] : request_.headers) {
      std::string line = name;
      line += value.empty() ? ";" : ": " + value;
      header_list_ = curl_slist_append(header_list_, line.c_str());
    }
    // No "Expect: 100-continue" round trip before large bodies; no default content type for POST.
    header_list_ = curl_slist_append(header_list_, "Expect:");
    bool has_type = false;
    for (const auto& h : request_.headers) has_type = has_type || EqualsIgnoreCase(h.first, "Content-Type");
    if (!has_type) header_list_ = curl_slist_append(header_list_, "Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list_);
    if (!request_.resolve.empty()) {
      for (const auto& entry : request_.resolve) resolve_list_ = curl_slist_append(resolve_list_, entry.c_str());
      curl_easy_setopt(e, CURLOPT_RESOLVE, resolve_list_);
      // A pinned transfer never takes over a connection another transfer of the same multi handle
      // opened to that host and port (the I/O thread's cache is shared): it might lead elsewhere.
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    }
    if (!request_.proxy.empty()) curl_easy_setopt(e, CURLOPT_PROXY, request_.proxy.c_str());

    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);

    last_activity_ = Clock::now();
    if (shared_multi_ != nullptr) return;  // the I/O loop adds it
    if (curl_multi_add_handle(handles_.multi, e) != CURLM_OK) {
      throw Error(ErrorKind::kOther, "could not start the HTTP transfer", request_.url);
    }
    added_ = true;
  }

  template <class Done>
  void Pump(Done done) {
    while (!finished_ && !done()) {
      ThrowIfAborted();
      int running = 0;
      CURLMcode mc = curl_multi_perform(handles_.multi, &running);
      if (mc != CURLM_OK) {
        throw Error(ErrorKind::kOther, std::string("HTTP transfer failed: ") + curl_multi_strerror(mc), request_.url);
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(handles_.multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == handles_.easy) {
          finished_ = true;
          result_ = msg->data.result;
        }
      }
      if (finished_ || done()) return;
      int wait_ms = 1000;
      if (timeout_.count() > 0) {
        auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_activity_);
        if (idle >= timeout_) {
          timed_out_ = true;
          throw Error(ErrorKind::kTimeout,
                      "timed out after " + FormatSeconds() + " waiting for " + (headers_done_ ? "data" : "a response"),
                      request_.url);
        }
        wait_ms = static_cast<int>(std::min<int64_t>((timeout_ - idle).count() + 1, 1000));
      }
      curl_multi_poll(handles_.multi, nullptr, 0, wait_ms, nullptr);
    }
  }

  void ThrowIfAborted() {
    if (aborted()) {
      throw Error(ErrorKind::kOther, "the HTTP transfer was cancelled", request_.url);
    }
  }

  std::string FormatSeconds() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", request_.timeout_seconds);
    return buf;
  }

  void ThrowIfFailed() {
    if (!finished_ || result_ == CURLE_OK) return;
    if (result_ == CURLE_ABORTED_BY_CALLBACK) ThrowIfAborted();
    if (refused_address_[0] != '\0' && (result_ == CURLE_COULDNT_CONNECT || result_ == CURLE_COULDNT_RESOLVE_HOST)) {
      throw Error(ErrorKind::kConnect,
                  std::string("refused to connect to ") + refused_address_ + ": not an address the request was pinned to",
                  request_.url);
    }
    ErrorKind kind = result_override_too_large_ ? ErrorKind::kTooLarge : KindOf(result_);
    std::string message = curl_easy_strerror(result_);
    if (error_buffer_[0] != '\0') {
      message += ": ";
      message += error_buffer_;
    }
    if (result_ == CURLE_OPERATION_TIMEDOUT) message = "timed out after " + FormatSeconds() + " (" + message + ")";
    if (kind == ErrorKind::kTooLarge) message = "response body exceeds " + std::to_string(request_.max_body_bytes) + " bytes";
    // A status error whose body could not be read whole is still a status error.
    if (headers_done_ && (status_ < 200 || status_ >= 300) && kind == ErrorKind::kReceive) ThrowStatus();
    throw Error(kind, std::move(message), request_.url, status_, reason_, headers_);
  }

  [[noreturn]] void ThrowStatus() {
    // A server that echoes the request's credentials back does not get them into error texts.
    const std::vector<std::string> secrets = SecretsOf(request_);
    MaskSecrets(buffer_, secrets);
    MaskSecrets(reason_, secrets);
    std::string message = "HTTP Error " + std::to_string(status_) + ": " + reason_;
    throw Error(ErrorKind::kStatus, std::move(message), request_.url, status_, reason_, headers_, std::move(buffer_));
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t n = size * count;
    self->last_activity_ = Clock::now();
    if (self->request_.max_body_bytes > 0 && self->body_bytes_ + n > self->request_.max_body_bytes) {
      self->result_override_too_large_ = true;
      return 0;
    }
    if (self->sink_ && self->status_ >= 200 && self->status_ < 300) {
      if (!self->sink_->Offer(data, n)) {
        self->paused_ = true;  // curl hands the same bytes again after the resume
        return CURL_WRITEFUNC_PAUSE;
      }
      self->body_bytes_ += n;
      return n;
    }
    self->body_bytes_ += n;
    self->buffer_.append(data, n);
    return n;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t n = size * count;
    self->last_activity_ = Clock::now();
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line: an interim or redirected answer's headers are forgotten.
      self->headers_.clear();
      self->headers_done_ = false;
      std::string_view rest = line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
      long status = 0;
      size_t i = 0;
      while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) status = status * 10 + (rest[i++] - '0');
      self->status_ = status;
      std::string_view reason = Trim(rest.substr(i));
      self->reason_ = reason.empty() ? StandardReason(status) : std::string(reason);
      return n;
    }
    std::string_view trimmed = Trim(line);
    if (trimmed.empty()) {
      bool interim = self->status_ < 200;
      bool redirect_followed = false;
      if (self->request_.follow_redirects && self->status_ >= 300 && self->status_ < 400) {
        for (const auto& h : self->headers_) redirect_followed = redirect_followed || EqualsIgnoreCase(h.first, "Location");
      }
      if (!interim && !redirect_followed) {
        self->headers_done_ = true;
        if (self->sink_ && self->status_ >= 200 && self->status_ < 300) {
          self->sink_->PublishHeaders(self->status_, self->reason_, self->headers_);
        }
      }
      return n;
    }
    const size_t colon = trimmed.find(':');
    if (colon != std::string_view::npos) {
      self->headers_.emplace_back(std::string(Trim(trimmed.substr(0, colon))), std::string(Trim(trimmed.substr(colon + 1))));
    }
    return n;
  }

  static curl_socket_t OnOpenSocket(void* self_ptr, curlsocktype purpose, curl_sockaddr* address) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (purpose == CURLSOCKTYPE_IPCXN && !self->pinned_.empty()) {
      PinnedAddress a;
      a.family = address->family;
      if (address->family == AF_INET) {
        std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr, 4);
      } else if (address->family == AF_INET6) {
        std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr, 16);
      }
      if (std::find(self->pinned_.begin(), self->pinned_.end(), a) == self->pinned_.end()) {
        if (a.family == AF_INET || a.family == AF_INET6) {
          inet_ntop(a.family, a.bytes.data(), self->refused_address_, sizeof self->refused_address_);
        } else {
          std::snprintf(self->refused_address_, sizeof self->refused_address_, "an address of family %d", a.family);
        }
        return CURL_SOCKET_BAD;
      }
    }
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  static int OnProgress(void* self_ptr, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (self->aborted()) return 1;
    if (ulnow != self->last_ul_ || dlnow != self->last_dl_) {
      self->last_ul_ = ulnow;
      self->last_dl_ = dlnow;
      self->last_activity_ = Clock::now();
    }
    return 0;
  }

  std::shared_ptr<HandlePool> pool_;
  Request request_;
  HandlePair handles_;
  CURLM* shared_multi_ = nullptr;
  std::shared_ptr<StreamBuffer> sink_;
  bool paused_ = false;  // I/O thread only
  curl_slist* header_list_ = nullptr;
  curl_slist* resolve_list_ = nullptr;
  bool added_ = false;
  bool cleaned_ = false;
  std::vector<PinnedAddress> pinned_;
  char refused_address_[64] = {0};
  char error_buffer_[CURL_ERROR_SIZE];
  std::chrono::milliseconds timeout_{0};
  Clock::time_point last_activity_;
  curl_off_t last_ul_ = 0;
  curl_off_t last_dl_ = 0;

  long status_ = 0;
  std::string reason_;
  Headers headers_;
  bool headers_done_ = false;
  std::string buffer_;
  size_t body_bytes_ = 0;
  bool finished_ = false;
  bool timed_out_ = false;
  bool result_override_too_large_ = false;
  CURLcode result_ = CURLE_OK;
};

// ---------------------------------------------------------------------------------------------
// The I/O loop: one thread and one multi handle drive every SendAsync transfer of the process.

class IoLoop {
 public:
  // The process's loop; lives as long as the process (its thread is detached). A child made by
  // fork() has no copy of the thread: it gets a loop of its own (the parent's copy is left alone).
  static IoLoop& Get() {
    static std::mutex mu;
    static IoLoop* loop = nullptr;
    static pid_t owner = 0;
    std::lock_guard<std::mutex> lock(mu);
    if (loop == nullptr || owner != getpid()) {
      loop = new IoLoop();
      owner = getpid();
    }
    return *loop;
  }

  void Submit(std::unique_ptr<Transfer> transfer, AsyncDone done) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      incoming_.push_back(Job{std::move(transfer), std::move(done)});
    }
    curl_multi_wakeup(multi_);
  }

  CURLM* multi() const { return multi_; }

 private:
  struct Job {
    std::unique_ptr<Transfer> transfer;
    AsyncDone done;
  };

  IoLoop() {
    EnsureGlobalInit();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
    std::thread([this] { Run(); }).detach();
  }

  static void Finish(Job& job, bool expired) {
    AsyncOutcome outcome;
    try {
      outcome.response = job.transfer->Outcome(expired);
    } catch (const Error& e) {
      outcome.error = e;
    } catch (const std::exception& e) {
      outcome.error = Error(ErrorKind::kOther, e.what(), "");
    }
    job.transfer.reset();  // back to the pool before the caller hears of it
    try {
      job.done(std::move(outcome));
    } catch (...) {
    }
  }

  void Run() {
    std::vector<Job> incoming;
    std::vector<Job> finished;
    std::vector<bool> expired;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        incoming.swap(incoming_);
      }
      for (Job& job : incoming) {
        CURL* easy = job.transfer->easy();
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
          job.transfer->MarkFinished(CURLE_FAILED_INIT);
          Finish(job, false);
          continue;
        }
        job.transfer->MarkAdded();
        active_.emplace(easy, std::move(job));
      }
      incoming.clear();

      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active_.find(msg->easy_handle);
        if (it == active_.end()) continue;
        it->second.transfer->MarkFinished(msg->data.result);
        finished.push_back(std::move(it->second));
        expired.push_back(false);
        active_.erase(it);
      }
      // Aborted and idle-expired transfers end here, without waiting for curl.
      const auto now = Clock::now();
      for (auto it = active_.begin(); it != active_.end();) {
        if (it->second.transfer->paused()) it->second.transfer->ResumeIfRoom();
        bool aborted = it->second.transfer->aborted();
        bool late = !aborted && it->second.transfer->Expired(now);
        if (aborted || late) {
          finished.push_back(std::move(it->second));
          expired.push_back(late);
          it = active_.erase(it);
        } else {
          ++it;
        }
      }
      for (size_t i = 0; i < finished.size(); ++i) Finish(finished[i], expired[i]);
      finished.clear();
      expired.clear();

      long wait_ms = 100;
      long curl_ms = -1;
      curl_multi_timeout(multi_, &curl_ms);
      if (curl_ms >= 0 && curl_ms < wait_ms) wait_ms = curl_ms;
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::vector<Job> incoming_;
  std::unordered_map<CURL*, Job> active_;
};

// ---------------------------------------------------------------------------------------------

Client::Client() : pool_(std::make_shared<HandlePool>()) {}
Client::~Client() = default;

Response Client::Send(const Request& request) {
  Transfer transfer(pool_, request);
  transfer.ReadToEnd();
  return transfer.TakeResponse();
}

void Client::SendAsync(const Request& request, AsyncDone done) {
  IoLoop& loop = IoLoop::Get();
  std::unique_ptr<Transfer> transfer;
  try {
    transfer = std::make_unique<Transfer>(pool_, request, loop.multi());
  } catch (const Error& e) {
    AsyncOutcome outcome;
    outcome.error = e;
    done(std::move(outcome));
    return;
  }
  loop.Submit(std::move(transfer), std::move(done));
}

std::unique_ptr<AsyncStream> Client::OpenAsync(const Request& request, size_t buffer_bytes) {
  IoLoop& loop = IoLoop::Get();
  auto buffer = std::make_shared<StreamBuffer>(buffer_bytes, loop.multi());
  std::unique_ptr<AsyncStream> stream(new AsyncStream(buffer));
  auto done = [buffer](AsyncOutcome outcome) { buffer->End(outcome); };
  std::unique_ptr<Transfer> transfer;
  try {
    transfer = std::make_unique<Transfer>(pool_, request, loop.multi(), buffer);
  } catch (const Error& e) {
    AsyncOutcome outcome;
    outcome.error = e;
    done(std::move(outcome));
    return stream;
  }
  loop.Submit(std::move(transfer), std::move(done));
  return stream;
}

AsyncStream::AsyncStream(std::shared_ptr<StreamBuffer> buffer) : buffer_(std::move(buffer)) {}
AsyncStream::~AsyncStream() { Close(); }
long AsyncStream::status() const { return buffer_->status(); }
const std::string& AsyncStream::reason() const { return buffer_->reason(); }
const Headers& AsyncStream::headers() const { return buffer_->headers(); }
bool AsyncStream::HeadersReady() { return buffer_->HeadersReady(); }
AsyncStream::Poll AsyncStream::TryRead(std::string& out) { return buffer_->TryRead(out); }
bool AsyncStream::Arm(std::function<void()> wake) { return buffer_->Arm(std::move(wake)); }
void AsyncStream::WaitForNews() { buffer_->WaitForNews(); }

void AsyncStream::Close() {
  if (!buffer_->ended()) buffer_->abort()->Abort();
}

void AsyncStream::WaitForHeaders() {
  while (!HeadersReady()) WaitForNews();
}

bool AsyncStream::Read(std::string& out) {
  for (;;) {
    switch (TryRead(out)) {
      case Poll::kData:
        return true;
      case Poll::kEnd:
        return false;
      case Poll::kPending:
        break;
    }
    WaitForNews();
  }
}

}  // namespace qo::http
