// The parts of the HTTP client that need no libcurl: errors, header checks, URL masking, reason
// phrases and the abort signal. Compiled into the extension and into the transfer helper alike
// (curl_helper.hpp), so either side may raise these errors or touch a signal.
#include "lib/http/http.hpp"
#include "lib/http/url_mask.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "lib/http/curl_helper.hpp"
#include "lib/strings/ascii.hpp"
#include "lib/telemetry/wait.hpp"

namespace qo::http {

namespace internal {

// The match is on the whole name after ASCII lower-casing, so "Token" counts and "token_type" does
// not.
bool IsSecretParam(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(AsciiToLower(c));
  // Entries must be lower case, since they are compared with the lowered name; one with a capital
  // would never match.
  static const char* const kNames[] = {"key",       "api_key",      "apikey",       "api-key",  "token",
                                       "access_token", "refresh_token", "id_token",  "auth",     "authorization",
                                       "secret",    "client_secret", "password",    "passwd",   "pwd",
                                       "sig",       "signature",    "x-api-key",    "session",  "code"};
  for (const char* n : kNames) {
    if (lower == n) return true;
  }
  return false;
}

}  // namespace internal

namespace {

bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cancellation.

void AbortSignal::Abort() {
  // Holding the mutex while setting the flag keeps a Sleep from testing the flag, missing the
  // notify and then waiting out its full time. It also keeps Detach out until every listed handle
  // has been woken. Nothing clears the flag, so a signal serves for one abort and later sleeps on
  // it end early.
  std::lock_guard<std::mutex> lock(mu_);
  aborted_.store(true, std::memory_order_release);
  for (void* m : multis_) internal::WakeMulti(m);
  cv_.notify_all();
}

bool AbortSignal::Sleep(double seconds) {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is tested under the lock, so a signal aborted before the call ends the wait as
  // well, and a spurious wake-up does not.
  return !qo::telemetry::WaitSeconds(cv_, lock, seconds, [this] { return aborted(); });
}

void AbortSignal::Attach(void* multi) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only Abort walks this list, so a handle added after an abort gets no wake-up from it; whoever
  // attaches has to read aborted() itself.
  multis_.push_back(multi);
}

void AbortSignal::Detach(void* multi) {
  std::lock_guard<std::mutex> lock(mu_);
  // Removes one entry per call, so a handle attached twice needs two detaches; an unknown handle
  // is ignored. Detaching has to come before the multi handle is destroyed, or a later Abort would
  // wake a dangling pointer.
  auto it = std::find(multis_.begin(), multis_.end(), multi);
  if (it != multis_.end()) multis_.erase(it);
}

void CheckHeader(std::string_view name, std::string_view value) {
  // Makes a rejected name fit for a one-line message: at most 60 bytes, with control characters
  // escaped. A name "A\r\nB" is shown as "A\x0d\x0aB", so it cannot break the line in a log.
  auto shown = [](std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 60)) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) {
        // An escape takes four characters and the terminator, so eight bytes are enough.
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
    // The cast matters: std::isalnum is undefined for negative values, which a plain char above
    // 0x7f can have.
    if (!IsTokenChar(static_cast<unsigned char>(c))) {
      throw Error(ErrorKind::kBadUrl,
                  "invalid HTTP header name '" + shown(name) +
                      "': names are letters, digits and !#$%&'*+-.^_`|~ only (no spaces, colons, CR or LF)",
                  "");
    }
  }
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') {
      // Names the header but leaves its value out, as the value may be a credential. An empty
      // value passes.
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
  // Reached only by a value outside the enumerators. With no default case above, compilers can
  // warn when a new kind is left out.
  return "other";
}

// The URL is masked here, so callers may pass the raw request URL. Masking an already masked URL
// changes nothing. Only kBadUrl maps to an invalid argument in the base class; the other kinds
// count as I/O errors.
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
    // The authority ends at the first of these characters, or at the end of the text, so an '@' in
    // the path or query is not taken for the end of user information.
    const size_t authority_end = std::min(url.find_first_of("/?#", pos), url.size());
    std::string_view authority = url.substr(pos, authority_end - pos);
    // Searching for the last '@' covers a password that holds one: "u:a@b@host" becomes
    // "u:***@host", where the first '@' would leave "b" readable.
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      // The first colon ends the user name, so further colons belong to the password and are
      // masked with it.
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
  // The length runs from after the '?' to the '#' or the end. In "/a?k=v#f" the '?' is at 2 and
  // the '#' at 6, giving 6 - 2 - 1 = 3 characters, "k=v".
  std::string_view q = url.substr(query + 1, (fragment == std::string_view::npos ? url.size() : fragment) - query - 1);
  bool first = true;
  // Copies parameters in order and keeps empty ones, so "key=1&&x=2" becomes "key=***&&x=2".
  while (true) {
    const size_t amp = q.find('&');
    std::string_view param = q.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    const size_t eq = param.find('=');
    // Splits at the first '=', so "key=a=b" is masked as "key=***". A parameter without '=' has no
    // value to hide and is copied.
    if (eq != std::string_view::npos && internal::IsSecretParam(param.substr(0, eq))) {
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
    // An unlisted status gives an empty string, never null, so the result can go straight into a
    // std::string.
    default: return "";
  }
}

std::string_view Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The view points into this response's headers and is valid only while they live unchanged.
    // When a name repeats, the first entry wins; a missing header and one with an empty value both
    // read as empty.
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return {};
}

}  // namespace qo::http
