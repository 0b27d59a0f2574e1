#include "lib/otlp/ids.hpp"

#include <openssl/sha.h>

#include <algorithm>

namespace qo::otlp {
namespace {

template <size_t N>
void Keep(const unsigned char* digest, std::array<uint8_t, N>* out) {
  std::copy(digest, digest + N, out->begin());
  if (std::all_of(out->begin(), out->end(), [](uint8_t b) { return b == 0; })) (*out)[N - 1] = 1;
}

}  // namespace

void DeriveIds(std::string_view value, TraceId* trace_id, SpanId* span_id) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(value.data()), value.size(), digest);
  if (trace_id != nullptr) Keep(digest, trace_id);
  if (span_id != nullptr) Keep(digest, span_id);
}

TraceId DeriveTraceId(std::string_view value) {
  TraceId id;
  DeriveIds(value, &id, nullptr);
  return id;
}

SpanId DeriveSpanId(std::string_view value) {
  SpanId id;
  DeriveIds(value, nullptr, &id);
  return id;
}

}  // namespace qo::otlp
