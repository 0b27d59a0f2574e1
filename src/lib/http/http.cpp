#include "lib/http/http.hpp"

#include "lib/strings/ascii.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>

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

}  // namespace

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
    : std::runtime_error(std::move(message)),
      kind_(kind),
      url_(RedactUrl(url)),
      status_(status),
      reason_(std::move(reason)),
      headers_(std::move(headers)),
      body_(std::move(body)) {}

std::string RedactUrl(std::string_view url) {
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
        out.append(":***");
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
      out.append("***");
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
// One exchange, driven step by step through its multi handle on the calling thread.

class Transfer {
 public:
  Transfer(std::shared_ptr<HandlePool> pool, const Request& request)
      : pool_(std::move(pool)), request_(request), handles_(pool_->Acquire()) {
    timeout_ = request_.timeout_seconds > 0
                   ? std::chrono::milliseconds(static_cast<int64_t>(request_.timeout_seconds * 1000.0 + 0.5))
                   : std::chrono::milliseconds(0);
    Configure();
  }

  ~Transfer() {
    if (added_) curl_multi_remove_handle(handles_.multi, handles_.easy);
    if (header_list_) curl_slist_free_all(header_list_);
    if (resolve_list_) curl_slist_free_all(resolve_list_);
    pool_->Release(handles_, finished_ && result_ == CURLE_OK);
  }

  void WaitForHeaders() {
    Pump([this] { return headers_done_; });
    if (!headers_done_) ThrowIfFailed();
    if (status_ < 200 || status_ >= 300) {
      // The error body travels with the status error; a failure while reading it keeps what came.
      try {
        Pump([] { return false; });
      } catch (const Error&) {
      }
      ThrowStatus();
    }
  }

  void ReadToEnd() {
    Pump([] { return false; });
    ThrowIfFailed();
    if (status_ < 200 || status_ >= 300) ThrowStatus();
  }

  bool ReadSome(std::string& out) {
    if (buffer_.empty() && !finished_) Pump([this] { return !buffer_.empty(); });
    if (!buffer_.empty()) {
      if (out.empty()) {
        out.swap(buffer_);
      } else {
        out.append(buffer_);
        buffer_.clear();
      }
      return true;
    }
    ThrowIfFailed();
    return false;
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
    }
    if (!request_.proxy.empty()) curl_easy_setopt(e, CURLOPT_PROXY, request_.proxy.c_str());

    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);

    last_activity_ = Clock::now();
    if (curl_multi_add_handle(handles_.multi, e) != CURLM_OK) {
      throw Error(ErrorKind::kOther, "could not start the HTTP transfer", request_.url);
    }
    added_ = true;
  }

  template <class Done>
  void Pump(Done done) {
    while (!finished_ && !done()) {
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

  std::string FormatSeconds() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", request_.timeout_seconds);
    return buf;
  }

  void ThrowIfFailed() {
    if (!finished_ || result_ == CURLE_OK) return;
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
      if (!interim && !redirect_followed) self->headers_done_ = true;
      return n;
    }
    const size_t colon = trimmed.find(':');
    if (colon != std::string_view::npos) {
      self->headers_.emplace_back(std::string(Trim(trimmed.substr(0, colon))), std::string(Trim(trimmed.substr(colon + 1))));
    }
    return n;
  }

  static int OnProgress(void* self_ptr, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* self = static_cast<Transfer*>(self_ptr);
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
  curl_slist* header_list_ = nullptr;
  curl_slist* resolve_list_ = nullptr;
  bool added_ = false;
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

  friend class Stream;
};

// ---------------------------------------------------------------------------------------------

Client::Client() : pool_(std::make_shared<HandlePool>()) {}
Client::~Client() = default;

Response Client::Send(const Request& request) {
  Transfer transfer(pool_, request);
  transfer.ReadToEnd();
  return transfer.TakeResponse();
}

std::unique_ptr<Stream> Client::Open(const Request& request) {
  auto transfer = std::make_unique<Transfer>(pool_, request);
  transfer->WaitForHeaders();
  return std::unique_ptr<Stream>(new Stream(std::move(transfer)));
}

Stream::Stream(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Stream::~Stream() = default;
long Stream::status() const { return transfer_->status(); }
const std::string& Stream::reason() const { return transfer_->reason(); }
const Headers& Stream::headers() const { return transfer_->headers(); }
bool Stream::Read(std::string& out) { return transfer_->ReadSome(out); }

}  // namespace qo::http
