// Cache key layouts shared by the provider, retrieval and knowledge caches: SHA-256 content
// digests, per-namespace retrieval prefixes and policy keys.
//
// Concurrency: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qo {

// The root of every retrieval namespace prefix.
inline constexpr std::string_view kRetrievalNamespaceRoot = "kr:query:";

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

// "kr:query:" + Sha256Hex(ns) + ":" (always 74 characters).
std::string RetrievalNamespacePrefix(std::string_view ns);

// letter ":" namespace ":" parts joined by ":", then ":v<version>" when version > 1. Nothing is
// escaped.
std::string MakePolicyKey(char scope_letter, std::string_view ns, const std::vector<std::string_view>& parts,
                          int64_t version);

}  // namespace qo
