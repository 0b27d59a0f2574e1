// Speech kernels: the multipart/form-data encoder of the transcription upload, the request of one
// POST attempt and the rule of its bounded retry on transient statuses (429, 500, 502, 503, 504;
// waits of 1, 2, 4, 8, 8, ... seconds), and the normalised root-mean-square loudness of a 16-bit
// little-endian PCM frame.
//
// Concurrency: everything here is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/http/http.hpp"

namespace qo::speech {

struct FilePart {
  std::string field;
  std::string filename;
  std::string media_type;
  std::string data;
};

// A header value of the form holds CR or LF (it would end the part header early).
class HeaderInjection : public qo::Error {
 public:
  explicit HeaderInjection(const std::string& message) : qo::Error(qo::ErrorKind::kInvalidArgument, message) {}
};

// The form body: each field as its own part, then the file part, then the closing delimiter.
// Throws HeaderInjection when a field name, the file's field name, file name or media type holds
// CR or LF. `boundary` is used as given.
std::string EncodeMultipart(const std::vector<std::pair<std::string, std::string>>& fields, const FilePart& file,
                            std::string_view boundary);

// True for the statuses retried: 429, 500, 502, 503, 504.
bool IsRetryStatus(long status);

struct PostTarget {
  std::string url;
  std::string api_key;
  double timeout_seconds = 60.0;
  int max_retries = 3;
};

// Thrown when no attempt was made (max_retries negative).
class NoAttempt : public qo::Error {
 public:
  NoAttempt() : qo::Error(qo::ErrorKind::kInvalidArgument, "unreachable") {}
};

// One attempt's request: a POST of `body` with the "Authorization: Bearer <key>" and "Content-Type"
// headers and the target's time-out.
qo::http::Request PostRequest(const PostTarget& target, const std::string& body, const std::string& content_type);

// sqrt(mean of squared samples) / 32768 over the whole 16-bit little-endian samples of `frame`
// (a trailing odd byte ignored); 0 when there is no whole sample.
double FrameRms(const std::uint8_t* frame, std::size_t size);

}  // namespace qo::speech
