/*
 * Builds the pieces of a speech upload and measures the loudness of audio frames.
 * EncodeMultipart's result can be the body given to PostRequest, whose content type must then name
 * the same boundary; IsRetryStatus judges the status that comes back. Nothing here sends a request
 * or keeps state.
 */
#include "lib/speech/speech.hpp"

#include <algorithm>
#include <cmath>

#include "lib/resilience/backoff.hpp"

namespace qo::speech {

namespace {

void RefuseLineBreaks(std::string_view what, std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    throw HeaderInjection(std::string(what) + " must not contain CR or LF characters");
  }
}

}  // namespace

std::string EncodeMultipart(const std::vector<std::pair<std::string, std::string>>& fields, const FilePart& file,
                            std::string_view boundary) {
  // The checks come before the body is built. Field values go unchecked because they follow the
  // blank line, outside the part headers.
  for (const auto& [name, value] : fields) RefuseLineBreaks("a multipart field name", name);
  RefuseLineBreaks("the multipart file field name", file.field);
  RefuseLineBreaks("the multipart file name", file.filename);
  RefuseLineBreaks("the multipart media type", file.media_type);
  std::string body;
  body.reserve(file.data.size() + 256 + fields.size() * 96);
  for (const auto& [name, value] : fields) {
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n");
    body.append("\r\n");
    body.append(value).append("\r\n");
  }
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"")
      .append(file.field)
      .append("\"; filename=\"")
      .append(file.filename)
      .append("\"\r\n");
  body.append("Content-Type: ").append(file.media_type).append("\r\n");
  body.append("\r\n");
  body.append(file.data);
  // The leading CRLF belongs to the delimiter, so the file data keeps its exact length.
  body.append("\r\n--").append(boundary).append("--\r\n");
  return body;
}

bool IsRetryStatus(long status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

qo::http::Request PostRequest(const PostTarget& target, const std::string& body, const std::string& content_type) {
  qo::http::Request request;
  request.method = "POST";
  request.url = target.url;
  request.headers = {{"Authorization", "Bearer " + target.api_key}, {"Content-Type", content_type}};
  request.body = body;
  request.timeout_seconds = target.timeout_seconds;
  return request;
}

double FrameRms(const std::uint8_t* frame, std::size_t size) {
  const std::size_t count = size / 2;
  if (count == 0) return 0.0;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Low byte first: 0x00 0x80 joins to 0x8000, which the cast reads as -32768.
    auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(frame[2 * i]) |
                                            static_cast<std::uint16_t>(frame[2 * i + 1] << 8));
    std::int64_t s = sample;
    // A square is at most 2^30, so the sum has room for almost 2^34 samples.
    sum += static_cast<std::uint64_t>(s * s);
  }
  double mean = static_cast<double>(sum) / static_cast<double>(count);
  // Full scale maps to 1: samples all at 16384 give 0.5.
  return std::pow(mean, 0.5) / 32768.0;
}

}  // namespace qo::speech
