/*
 * Builds cache keys by plain concatenation. The retrieval prefix hashes its namespace through
 * Sha256Hex, so its length does not depend on the namespace, while policy keys carry the namespace
 * and parts verbatim.
 */
#include "lib/cache/keys.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace qo {

std::string Sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed in OpenSSL");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(static_cast<size_t>(len) * 2, '\0');
  // Each byte gives two digits, high nibble first: 0xAF becomes "af".
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = kHex[md[i] >> 4];
    out[2 * i + 1] = kHex[md[i] & 0xF];
  }
  return out;
}

std::string RetrievalNamespacePrefix(std::string_view ns) {
  std::string out(kRetrievalNamespaceRoot);
  out += Sha256Hex(ns);
  out += ':';
  return out;
}

std::string MakePolicyKey(char scope_letter, std::string_view ns, const std::vector<std::string_view>& parts,
                          int64_t version) {
  std::string out;
  out += scope_letter;
  out += ':';
  out += ns;
  out += ':';
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ':';
    out += parts[i];
  }
  // Versions of 1 and below add no suffix, so 0 and 1 give the same key; 2 appends ":v2".
  if (version > 1) {
    out += ":v";
    out += std::to_string(version);
  }
  return out;
}

}  // namespace qo
