/*
 * Sends one blocking POST through libcurl and collects the whole reply in memory. Post sets up
 * libcurl once per process, builds the header list, configures a fresh handle and runs the
 * transfer, during which Collect appends the body to the response. A failed transfer becomes a
 * PostError sorted by cause; any HTTP status counts as success.
 */
#include "lib/tools/http_post.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace qo::http {
namespace {

// May run several times per response, so it appends. Returning any count other than the bytes
// received would make curl abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

PostResponse Post(const PostRequest& request) {
  GlobalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw PostError(PostError::Kind::kConnection, "could not create an HTTP handle");
  curl_slist* raw_headers = nullptr;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    if (value.empty()) line = name + ";";  // curl's form for a header with an empty value
    raw_headers = curl_slist_append(raw_headers, line.c_str());
    std::string lower;
    // Folds ASCII letters only, independent of the locale, so "CONTENT-TYPE" from the caller also
    // suppresses the default.
    for (char c : name) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    if (lower == "content-type") has_content_type = true;
  }
  if (request.json_body && !has_content_type) {
    raw_headers = curl_slist_append(raw_headers, "Content-Type: application/json");
  }
  // No body: no Content-Type either (curl would add a form type for POSTFIELDS).
  if (!request.json_body) raw_headers = curl_slist_append(raw_headers, "Content-Type:");
  headers.reset(raw_headers);

  PostResponse response;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  const std::string empty;
  // Curl does not copy POSTFIELDS, so the body must outlive the transfer; this reference binds to
  // the request's string or the local empty one.
  const std::string& body = request.json_body ? *request.json_body : empty;
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  // An explicit size keeps zero bytes in the body from ending it early.
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Whole milliseconds, with any fraction cut off: 30.0 becomes 30000.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout_seconds * 1000.0));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string what = std::string(curl_easy_strerror(rc)) + " (" + request.url + ")";
    switch (rc) {
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        throw PostError(PostError::Kind::kBadUrl, what);
      case CURLE_OPERATION_TIMEDOUT:
        throw PostError(PostError::Kind::kTimeout, what);
      default:
        throw PostError(PostError::Kind::kConnection, what);
    }
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status_code);
  char* ctype = nullptr;
  // The string belongs to the handle, so it is copied before the handle is freed.
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ctype) == CURLE_OK && ctype != nullptr) response.content_type = ctype;
  return response;
}

}  // namespace qo::http
