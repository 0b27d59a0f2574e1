/*
 * Opens a zip container read-only and hands out its parts as whole strings. Require goes through
 * Read, so both apply the same checks: the size recorded in the archive is tested before any
 * memory is allocated or data unpacked. A running total carries from one read to the next, so an
 * earlier part can cause a later one to be refused.
 */
#include "lib/documents/zip.hpp"

#include <zip.h>

namespace qo::documents {

ZipReader::ZipReader(const std::string& path, const ZipLimits& limits, const char* kind)
    : path_(path), limits_(limits), kind_(kind) {
  int error = 0;
  archive_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive_ == nullptr) {
    zip_error_t err;
    zip_error_init_with_code(&err, error);
    std::string reason = zip_error_strerror(&err);
    zip_error_fini(&err);
    throw DocumentError(ErrorKind::kMalformed,
                        path + " is not a " + kind + " file (not a readable zip container: " + reason + ")");
  }
}

ZipReader::~ZipReader() {
  // Discarding closes the archive without writing anything back.
  if (archive_ != nullptr) zip_discard(archive_);
}

std::optional<std::string> ZipReader::Read(const std::string& name) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(archive_, name.c_str(), 0, &st) != 0) return std::nullopt;
  if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE)) {
    throw DocumentError(ErrorKind::kMalformed, path_ + ": the part " + name + " has no recorded size");
  }
  // The entry test comes first, so the sum is formed only with a size already within the entry
  // limit.
  if (st.size > limits_.max_entry_bytes || total_ + st.size > limits_.max_total_bytes) {
    throw DocumentError(ErrorKind::kMalformed, path_ + ": the " + std::string(kind_) + " part " + name +
                                                   " expands to " + std::to_string(st.size) +
                                                   " bytes, over the reader's limit (possible zip bomb)");
  }
  // Parts up to 1 MiB skip the ratio test. Multiplying avoids dividing by a zero compressed size:
  // with max_ratio 100, 10,000 packed bytes allow 1,000,000, so a 2,000,000-byte part is refused.
  if (st.size > (1u << 20) && static_cast<double>(st.size) > limits_.max_ratio * static_cast<double>(st.comp_size)) {
    throw DocumentError(ErrorKind::kMalformed, path_ + ": the " + std::string(kind_) + " part " + name +
                                                   " is compressed more than " +
                                                   std::to_string(static_cast<int>(limits_.max_ratio)) +
                                                   " to 1 (possible zip bomb)");
  }
  // Opening by the index from zip_stat reads the very entry whose sizes were checked.
  zip_file_t* file = zip_fopen_index(archive_, st.index, 0);
  if (file == nullptr) {
    throw DocumentError(ErrorKind::kMalformed,
                        path_ + ": cannot open the part " + name + ": " + zip_strerror(archive_));
  }
  std::string data(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t got = data.empty() ? 0 : zip_fread(file, data.data(), st.size);
  // Copied before zip_fclose, which frees the handle that owns the error text.
  std::string reason = got < 0 ? zip_file_strerror(file) : "";
  zip_fclose(file);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
    throw DocumentError(ErrorKind::kMalformed, path_ + ": the part " + name + " is damaged" +
                                                   (reason.empty() ? std::string() : " (" + reason + ")"));
  }
  // Reached only after a complete read; reading the same part twice counts it twice.
  total_ += st.size;
  return data;
}

std::string ZipReader::Require(const std::string& name) {
  auto data = Read(name);
  if (!data) {
    throw DocumentError(ErrorKind::kMalformed,
                        path_ + " is not a " + std::string(kind_) + " file (it has no " + name + " part)");
  }
  return std::move(*data);
}

}  // namespace qo::documents
