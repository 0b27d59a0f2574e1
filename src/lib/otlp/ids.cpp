#include "lib/otlp/ids.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>

namespace qo::otlp {
namespace {

template <size_t N>
void Keep(const unsigned char* digest, std::array<uint8_t, N>* out) {
  std::copy(digest, digest + N, out->begin());
  if (std::all_of(out->begin(), out->end(), [](uint8_t b) { return b == 0; })) (*out)[N - 1] = 1;
}

// The digest fetched once and a context per thread, reused: the one-shot SHA256() looks the
// algorithm up (under a lock) and allocates a context on every call, which costs more than hashing
// a short id.
const EVP_MD* Sha256() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

struct ContextDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

void Digest(std::string_view value, unsigned char* digest) {
  thread_local std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx(EVP_MD_CTX_new());
  const EVP_MD* md = Sha256();
  unsigned int length = 0;
  if (md == nullptr || !ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), value.data(), value.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    // The library's one-shot form, should the reusable path be unavailable.
    SHA256(reinterpret_cast<const unsigned char*>(value.data()), value.size(), digest);
  }
}

}  // namespace

void DeriveIds(std::string_view value, TraceId* trace_id, SpanId* span_id) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  Digest(value, digest);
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
