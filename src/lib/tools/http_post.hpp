// A single HTTP POST over libcurl, redirects not followed: the request side of the HTTP request
// tool. Blocking; run it on a worker thread.
//
// Concurrency: any thread; each call uses its own handle and shares nothing.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qo::http {

struct PostRequest {
  std::string url;
  std::optional<std::string> json_body;  // sent with Content-Type: application/json when set
  std::vector<std::pair<std::string, std::string>> headers;
  double timeout_seconds = 30.0;  // for the whole exchange
};

struct PostResponse {
  long status_code = 0;
  std::string body;          // raw bytes, read whole
  std::string content_type;  // the Content-Type header, empty when absent
};

// The kinds of failure a caller maps to its own errors.
class PostError : public std::runtime_error {
 public:
  enum class Kind { kBadUrl, kTimeout, kConnection };
  PostError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Sends the POST and returns the response whatever its status. Throws PostError.
PostResponse Post(const PostRequest& request);

}  // namespace qo::http
