// The HTTP transfer helper (curl_helper.hpp): handle pools, exchanges driven step by step on the
// calling thread, and the process's I/O loop (one thread and one multi handle for every
// asynchronous transfer), over libcurl. Its table's entries never throw: failures come back as
// values for the extension's side to throw.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <thread>
#include <unordered_map>

#include "lib/base/per_process.hpp"
#include "lib/http/curl_helper.hpp"
#include "lib/strings/ascii.hpp"

namespace qo::http {
namespace {

using Clock = std::chrono::steady_clock;

// Runs curl's process-wide setup from a constructor, so that a static of this type ties it to
// C++'s own once-only initialization.
struct GlobalInit {
  GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The function-local static makes the first caller run the setup while concurrent callers wait for
// it. CurlPool::Acquire and the IoLoop constructor call this before they create handles, because
// either may be the first to touch curl.
void EnsureGlobalInit() { static GlobalInit init; }

// Returns a view into the caller's characters, so the result is valid no longer than the input.
// Text made up of blanks, tabs and line ends alone comes back empty, which OnHeader uses to
// recognise the line that closes a header block.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Groups curl's codes into the coarse kinds that ThrowIfFailed reports. A body refused by OnWrite
// does not arrive here as CURLE_FILESIZE_EXCEEDED; curl calls that a write error, which would fall
// to kOther, so ThrowIfFailed overrides the kind with a flag. CURLE_FILESIZE_EXCEEDED itself comes
// from the size limit that Configure gives curl.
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
  // An IPv4 address fills the first 4 bytes and the other 12 stay zero. The comparison covers all
  // 16, so whoever fills this must start from a zeroed array, as PinnedAddresses and OnOpenSocket
  // both do.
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
    // Just the first two colons separate fields; later ones belong to IPv6 addresses. For
    // "+host:443:A,[B]" the plus sign goes first, the second colon is the one after 443, and the
    // list is "A,[B]", which yields A and B. An entry without a second colon names no address and
    // is skipped.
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
    // The minimum of 8 characters also guarantees that no secret is empty, which MaskSecrets
    // relies on. Duplicates are dropped, so each value is searched for once.
    if (v.size() >= 8 && std::find(out.begin(), out.end(), v) == out.end()) out.emplace_back(v);
  };
  for (const auto& [name, value] : request.headers) {
    std::string lower;
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "authorization" || lower == "proxy-authorization") {
      std::string_view v(value);
      size_t space = v.find(' ');
      // The token goes in ahead of the whole value because MaskSecrets works in list order. With
      // "Bearer abcdefgh", an echoed header first becomes "Bearer ***" and the longer secret no
      // longer matches; in the reverse order the scheme would vanish too.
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
    // The fragment is cut off, so the last parameter's value ends where the query does: in
    // "?key=abcdefgh#top" the query is "key=abcdefgh". Without a '#' the query runs to the end of
    // the URL.
    std::string_view query = url.substr(q + 1, url.find('#', q) == std::string_view::npos ? std::string_view::npos
                                                                                            : url.find('#', q) - q - 1);
    while (!query.empty()) {
      size_t amp = query.find('&');
      std::string_view param = query.substr(0, amp);
      size_t eq = param.find('=');
      if (eq != std::string_view::npos && internal::IsSecretParam(param.substr(0, eq))) add(param.substr(eq + 1));
      // The last parameter has to leave the loop here: npos + 1 wraps to 0, so the remove_prefix
      // below would remove nothing and the loop would not end.
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return out;
}

// `text` with every occurrence of each secret replaced by "***".
void MaskSecrets(std::string& text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    // The search goes on 3 characters further, just past the "***" it has put in, so replaced text
    // is not scanned again. An empty secret would match at each position and keep growing the
    // text; SecretsOf returns none.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Handle pool: an easy handle with the multi handle that drives it. The multi handle keeps the
// connection cache, so a pair taken again later reuses its connection.

struct HandlePair {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

// Keeps up to kMaxIdle idle pairs for reuse. A pair belongs to one Transfer from Acquire until
// Release, so the lock covers the list and not the handles. The pool must outlive each pair it
// hands out, which is why a Transfer holds it by shared_ptr.
class CurlPool {
 public:
  ~CurlPool() {
    for (auto& h : idle_) {
      curl_multi_cleanup(h.multi);
      curl_easy_cleanup(h.easy);
    }
  }

  // Takes the pair released last, whose connection is the likeliest to be still open. New handles
  // are created after the lock is dropped, so a slow first setup does not hold up other threads.
  // If one of the two cannot be created, the other is freed before the throw.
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
    // With the idle list full, a reusable pair falls through and is freed like a failed one. The
    // lock is gone by then, so closing connections does not block other users of the pool.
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
  // With `shared_multi`, the transfer is driven by the I/O loop that owns that multi handle (which
  // adds it); otherwise by Pump on the calling thread.
  // With `sink`, the body of a 2xx answer goes to that stream buffer instead of the response.
  Transfer(std::shared_ptr<CurlPool> pool, const Request& request, CURLM* shared_multi = nullptr,
           std::shared_ptr<StreamBuffer> sink = nullptr)
      : pool_(std::move(pool)),
        request_(request),
        handles_(pool_->Acquire()),
        shared_multi_(shared_multi),
        sink_(std::move(sink)) {
    // A limit past a billion seconds (inf among them) is no limit: its milliseconds would not fit
    // the count they are cast to. NaN compares false and is no limit too.
    timeout_ = request_.timeout_seconds > 0 && request_.timeout_seconds < 1e9
                   ? std::chrono::milliseconds(static_cast<int64_t>(request_.timeout_seconds * 1000.0 + 0.5))
                   : std::chrono::milliseconds(0);
    // A constructor that throws does not run its own destructor, so the pair taken in the
    // initializer list, the attached abort flags and the curl lists must be given back here.
    // Checking the headers first means a bad one is refused before anything is handed to curl.
    try {
      for (const auto& [name, value] : request_.headers) CheckHeader(name, value);
      // With a proxy the sockets lead to the proxy and not to the pinned host, so checking them
      // against the pinned addresses would refuse the proxy itself. The list stays empty then and
      // OnOpenSocket lets the socket through.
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

  // Undoes the constructor once, however often it is called. Order matters: the abort flags let go
  // of the multi handle before Release may destroy it, and the easy handle leaves the multi before
  // its header and resolve lists are freed, since curl keeps pointers to them. For a transfer
  // added to the shared multi handle this must run on the I/O thread.
  void Cleanup() {
    if (cleaned_) return;
    cleaned_ = true;
    if (request_.abort) request_.abort->Detach(multi());
    if (sink_) sink_->abort()->Detach(multi());
    if (added_) curl_multi_remove_handle(multi(), handles_.easy);
    if (header_list_) curl_slist_free_all(header_list_);
    if (resolve_list_) curl_slist_free_all(resolve_list_);
    // The pair is kept just when curl reported a clean end. An abort or an idle timeout leaves
    // finished_ false, so a half-read connection does not go back into the pool.
    pool_->Release(handles_, finished_ && result_ == CURLE_OK);
  }

  // Runs the whole exchange on the calling thread: the predicate is constantly false, so Pump
  // returns once curl reports the end. A finished transfer with a status outside 200 to 299
  // becomes an error that carries the body.
  void ReadToEnd() {
    Pump([] { return false; });
    ThrowIfFailed();
    if (status_ < 200 || status_ >= 300) ThrowStatus();
  }

  // Moves the headers and the body out, so it is good for one call. The body is empty when a sink
  // took the bytes. The effective URL, which differs from the requested one after a redirect, is
  // memory of the easy handle and has to be copied before that handle returns to the pool.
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
  // Either flag cancels the transfer: the request's own, or the one of the stream buffer whose
  // reader may have gone. Pump, OnProgress and the I/O loop all ask here.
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
    // Cancellation is tested first, then expiry, because in both cases the loop gives up a
    // transfer that curl has not finished. ThrowIfFailed says nothing about an unfinished
    // transfer, so without these two tests it would pass for a completed one.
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
    // A pooled handle still carries the options of its last transfer, with pointers into an object
    // that is gone. The reset clears the options but keeps live connections, so reuse still pays
    // off.
    curl_easy_reset(e);
    error_buffer_[0] = '\0';
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
    // Keeps curl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have their own protocol list, so a server cannot send a followed request on to
    // another kind of URL, such as a local file.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "quarlo");
    if (request_.follow_redirects) {
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    }
    // This covers connecting alone. Curl is given no limit for the whole exchange, because
    // timeout_ measures silence: a long download may run for as long as bytes keep moving. Pump
    // and Expired enforce that part.
    if (timeout_.count() > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
    // Lets curl refuse at once a body whose announced length is too large. A server may announce
    // none, so OnWrite counts the bytes as well.
    if (request_.max_body_bytes > 0) {
      curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request_.max_body_bytes));
    }

    const std::string& method = request_.method;
    if (method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      // Any other method travels under its own name. If it has a body it is set up as a POST with
      // the name replaced, so PUT with 5 bytes sends those 5 bytes, while DELETE without a body
      // sends none. POST takes the body path even when empty, to announce a length of zero.
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (method == "POST" || !request_.body.empty()) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // Curl does not copy the body; it reads from request_ while sending. The explicit size
        // lets the body contain zero bytes.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      }
    }

    for (const auto& [name, value] : request_.headers) {
      std::string line = name;
      // In curl's syntax "Name:" removes a header, while "Name;" sends it with an empty value. A
      // request header X-Tag with an empty value is therefore written as "X-Tag;".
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
    // Curl keeps this pointer until the transfer ends, so a Transfer must not change its address.
    // The I/O loop moves Jobs between containers, but each holds its Transfer through a
    // unique_ptr, so the object itself stays put.
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    // Progress callbacks are off by default. Without this line OnProgress would not run, and
    // neither a cancellation seen inside curl nor upload progress would be noticed there.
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

  // Alternates between letting curl work and waiting for it, until curl reports the end or `done`
  // returns true. It drives the pair's own multi handle, so it is not for transfers given to the
  // I/O loop. Cancellation and the idle limit end it with an exception, and the destructor then
  // cleans up.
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
      // Checked again before waiting, since the end may just have been read; otherwise a finished
      // transfer could sit in the poll for up to a second.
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
        // Sleeps until the idle limit could be reached, but at most a second. With a limit of
        // 30000 ms and 29600 ms idle it waits 401 ms; the extra millisecond makes up for the
        // rounding down of `idle`, so the next pass does not wake just short of the limit.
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
    // OnProgress stops curl by returning 1, which comes back as this code. It is turned into the
    // same cancellation error as elsewhere, not a curl message.
    if (result_ == CURLE_ABORTED_BY_CALLBACK) ThrowIfAborted();
    // A refusal in OnOpenSocket looks to curl like an ordinary connection failure. The recorded
    // address turns it into an error that says why no connection was made.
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

  // Ends the exchange with an error holding status, reason, headers and body. The body is moved
  // out of buffer_, where OnWrite puts it for statuses outside 2xx even when there is a sink, so
  // streamed requests get the error text too.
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
    // A body of exactly the limit passes: with a limit of 100 and 90 bytes counted, 10 more are
    // taken and 11 are refused. Returning 0 makes curl stop with a write error, and the flag tells
    // ThrowIfFailed the real cause.
    if (self->request_.max_body_bytes > 0 && self->body_bytes_ + n > self->request_.max_body_bytes) {
      self->result_override_too_large_ = true;
      return 0;
    }
    if (self->sink_ && self->status_ >= 200 && self->status_ < 300) {
      // Offer takes the whole chunk or the transfer pauses. The bytes are counted after they are
      // accepted, so a chunk delivered again after a pause does not count twice against the limit.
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
    // Takes the status line apart by hand: "HTTP/1.1 404 Not Found" gives 404 and "Not Found".
    // HTTP/2 sends no reason phrase, so an empty one is filled in from StandardReason. Without any
    // space in the line the rest is empty and the status is 0.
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
      // A blank line ends a header block, but not necessarily the last one. After a 100, or a 302
      // with Location that curl will follow, another status line is due, so the headers do not
      // count as complete. A 304, or a 3xx without Location, is the final answer.
      bool interim = self->status_ < 200;
      bool redirect_followed = false;
      if (self->request_.follow_redirects && self->status_ >= 300 && self->status_ < 400) {
        for (const auto& h : self->headers_) redirect_followed = redirect_followed || EqualsIgnoreCase(h.first, "Location");
      }
      if (!interim && !redirect_followed) {
        self->headers_done_ = true;
        // The sink learns the status and headers here, ahead of the body bytes that OnWrite offers
        // it. Other statuses are not published; they reach the reader as an error through End.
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
    // Curl asks for a socket with the address it is about to connect to, after name lookup and for
    // redirects too. Checking here therefore covers the real target, whatever name led to it.
    // Returning CURL_SOCKET_BAD stops the attempt before any packet is sent.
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
    // SOCK_CLOEXEC keeps the socket from leaking into programs the process starts.
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  static int OnProgress(void* self_ptr, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (self->aborted()) return 1;
    // Counts as activity just when a byte counter has moved, since curl also calls this while
    // nothing happens. It is what keeps a long upload from expiring, as no header or body arrives
    // meanwhile.
    if (ulnow != self->last_ul_ || dlnow != self->last_dl_) {
      self->last_ul_ = ulnow;
      self->last_dl_ = dlnow;
      self->last_activity_ = Clock::now();
    }
    return 0;
  }

  std::shared_ptr<CurlPool> pool_;
  // A copy of its own: curl reads the body from it while sending, and an asynchronous transfer
  // outlives the call that started it.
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
  // Counts bytes whether they went to buffer_ or to the sink, so the size limit holds for both.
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
  static IoLoop& Get() { return qo::PerProcess<IoLoop>(); }

  // May be called from any thread. The job is queued before the wakeup, so the loop finds it when
  // it wakes; if the loop is not waiting at that moment, its next poll returns at once.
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

  friend IoLoop& qo::PerProcess<IoLoop>();
  IoLoop() {
    EnsureGlobalInit();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
    // Started last, when multi_ is set and the members are initialized, because Run uses them
    // right away.
    std::thread([this] { Run(); }).detach();
  }

  // Runs on the I/O thread and calls `done` there, so a slow callback holds up every other
  // transfer of the loop. The result is taken before the transfer is destroyed. What `done` throws
  // is dropped, since an exception leaving the thread would end the process.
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
        // Swapping keeps the lock short and leaves it free while callbacks run, so a `done` that
        // submits another request does not deadlock. The local vector is empty at this point,
        // having been cleared in the pass before.
        incoming.swap(incoming_);
      }
      for (Job& job : incoming) {
        CURL* easy = job.transfer->easy();
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
          // The loop did not take the handle, so curl will not report on it. Marking it finished
          // with an error code makes Outcome throw instead of returning an empty response, and
          // added_ stays false, so Cleanup does not remove it from the multi.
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
        // Finished jobs are collected and completed after the scan. Finish destroys the transfer,
        // which removes its handle from multi_, and that should not happen while messages are read
        // or active_ is walked.
        finished.push_back(std::move(it->second));
        expired.push_back(false);
        active_.erase(it);
      }
      // Aborted and idle-expired transfers end here, without waiting for curl.
      const auto now = Clock::now();
      for (auto it = active_.begin(); it != active_.end();) {
        // Resuming comes before the expiry test. It sets the last activity to a time no earlier
        // than `now`, so a transfer that waited long for its reader is not taken for idle in the
        // same pass.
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

      // Curl does not know of the idle limits or of room made in a stream buffer, so the loop
      // looks at both at least about every 100 ms. Curl's own timer shortens the wait when it is
      // due earlier; -1 means it has none.
      long wait_ms = 100;
      long curl_ms = -1;
      curl_multi_timeout(multi_, &curl_ms);
      if (curl_ms >= 0 && curl_ms < wait_ms) wait_ms = curl_ms;
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  // Guards incoming_. The active jobs need no lock, as the loop's thread alone touches them.
  std::mutex mu_;
  std::vector<Job> incoming_;
  // Keyed by easy handle, which is what curl's messages name. A handle belongs to one transfer at
  // a time, so keys do not collide.
  std::unordered_map<CURL*, Job> active_;
};

// ---------------------------------------------------------------------------------------------
// The table.

namespace internal {

// curl_multi_wakeup is the one multi function that may be called from another thread while the
// loop is polling.
void WakeMulti(void* multi) { curl_multi_wakeup(static_cast<CURLM*>(multi)); }

namespace {

using PoolHold = std::shared_ptr<CurlPool>;

const std::shared_ptr<CurlPool>& PoolOf(void* pool) { return *static_cast<PoolHold*>(pool); }

// Records the exception being handled in `failure`.
void Record(Failure* failure) noexcept {
  // Rethrows the current exception to sort it by type, so it must be called from inside a catch
  // block; elsewhere the bare throw would end the process. bad_alloc has to come before
  // std::exception, its base class.
  try {
    throw;
  } catch (const Error& e) {
    failure->error = e;
  } catch (const std::bad_alloc&) {
    failure->out_of_memory = true;
  } catch (const std::exception& e) {
    failure->message = e.what();
  } catch (...) {
    failure->message = "unknown error in the HTTP client";
  }
}

void* NewPool() noexcept {
  try {
    // The opaque pointer is a shared_ptr on the heap. Transfers copy it, so FreePool gives up one
    // reference and the pool itself lasts until the last running transfer has released its
    // handles.
    return new PoolHold(std::make_shared<CurlPool>());
  } catch (...) {
    return nullptr;
  }
}

void FreePool(void* pool) noexcept { delete static_cast<PoolHold*>(pool); }

bool Send(void* pool, const Request& request, Response* out, Failure* failure) noexcept {
  try {
    Transfer transfer(PoolOf(pool), request);
    transfer.ReadToEnd();
    *out = transfer.TakeResponse();
    return true;
  } catch (...) {
    Record(failure);
    return false;
  }
}

// A request refused before it starts reports through `done` at once, on the calling thread.
bool Refused(AsyncDone& done) noexcept {
  AsyncOutcome outcome;
  try {
    throw;
  } catch (const Error& e) {
    outcome.error = e;
  } catch (...) {
    return false;
  }
  try {
    done(std::move(outcome));
  } catch (...) {
  }
  return true;
}

// True means the outcome goes through `done`, perhaps already before this returns. False means the
// failure is recorded in `failure` instead. The transfer is built on the calling thread, so a bad
// header or an aborted request is refused without involving the I/O thread.
bool SendAsync(void* pool, const Request& request, AsyncDone* done, Failure* failure) noexcept {
  try {
    IoLoop& loop = IoLoop::Get();
    std::unique_ptr<Transfer> transfer;
    try {
      transfer = std::make_unique<Transfer>(PoolOf(pool), request, loop.multi());
    } catch (...) {
      if (Refused(*done)) return true;
      throw;
    }
    loop.Submit(std::move(transfer), std::move(*done));
    return true;
  } catch (...) {
    Record(failure);
    return false;
  }
}

bool OpenAsync(void* pool, const Request& request, const std::shared_ptr<StreamBuffer>* buffer,
               Failure* failure) noexcept {
  try {
    IoLoop& loop = IoLoop::Get();
    (*buffer)->SetLoop(loop.multi());
    // The callback holds a reference to the buffer, which keeps it alive until End has been
    // called, even if the reader has let go. SetLoop comes earlier because the I/O thread may
    // offer data as soon as the transfer is submitted.
    AsyncDone done = [buffer = *buffer](AsyncOutcome outcome) { buffer->End(outcome); };
    std::unique_ptr<Transfer> transfer;
    try {
      transfer = std::make_unique<Transfer>(PoolOf(pool), request, loop.multi(), *buffer);
    } catch (...) {
      if (Refused(done)) return true;
      throw;
    }
    loop.Submit(std::move(transfer), std::move(done));
    return true;
  } catch (...) {
    Record(failure);
    return false;
  }
}

void Wake(void* multi) noexcept { curl_multi_wakeup(static_cast<CURLM*>(multi)); }

}  // namespace
}  // namespace internal
}  // namespace qo::http

QO_HELPER_ENTRY const qo::dynlib::TableHeader* qo_http_transfers() {
  namespace in = qo::http::internal;
  // The entries are matched to CurlTable's fields by position, so both must change together. The
  // table is static, so the returned pointer stays valid after the call.
  static const in::CurlTable table{{in::CurlTable::kAbi, sizeof(in::CurlTable)},
                                   &in::NewPool,
                                   &in::FreePool,
                                   &in::Send,
                                   &in::SendAsync,
                                   &in::OpenAsync,
                                   &in::Wake};
  return &table.header;
}
