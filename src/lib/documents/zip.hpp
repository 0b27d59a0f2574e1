// Reading parts of a zip container (DOCX, XLSX) with libzip, behind limits on the uncompressed
// size of each part, of all parts read, and on the compression ratio, so that a small hostile
// file cannot expand into gigabytes.
//
// Concurrency: one object per file and thread.
#pragma once

#include <optional>
#include <string>

#include "lib/documents/documents.hpp"

struct zip;

namespace qo::documents {

class ZipReader {
 public:
  ZipReader(const std::string& path, const ZipLimits& limits, const char* kind);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // The part's bytes, or nullopt when the container has no such part.
  std::optional<std::string> Read(const std::string& name);
  // The same; kMalformed naming the part when it is missing.
  std::string Require(const std::string& name);

  const ZipLimits& limits() const { return limits_; }

 private:
  std::string path_;
  ZipLimits limits_;
  const char* kind_;
  ::zip* archive_ = nullptr;
  std::uint64_t total_ = 0;
};

}  // namespace qo::documents
