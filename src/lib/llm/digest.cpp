/*
 * Hashes the bytes with OpenSSL's one-shot SHA256 and spells the digest out two characters a byte.
 */
#include "lib/llm/digest.hpp"

#include <openssl/sha.h>

namespace qo::llm {

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * SHA256_DIGEST_LENGTH, '0');
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    // The high half goes first: 0x3f becomes '3', then 'f'.
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace qo::llm
