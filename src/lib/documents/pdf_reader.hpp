// The table of the PDF reader helper (libquarlo-pdf.so): poppler and the libraries it pulls in
// (NSS, fontconfig, freetype, image codecs) are mapped only when the first PDF is read. ReadPdf is
// the public entry; this header is shared by it and by the helper alone.
//
// Concurrency: as ReadPdf: any thread, no Python; calls share nothing but poppler's global tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/dynlib/helper.hpp"

namespace qo::documents::internal {

inline constexpr const char* kPdfReaderFile = "libquarlo-pdf.so";
inline constexpr const char* kPdfReaderEntry = "qo_pdf_reader";

enum class PdfStatus : std::uint32_t {
  kOk,
  kEncrypted,  // the document needs a password
  kDamaged,    // poppler cannot open it
  kNoMemory,   // an allocation failed
  kFailed,     // reading stopped on another error of the reader itself (text in `failure`)
};

struct PdfPages {
  std::vector<std::string> pages;  // one text per page, UTF-8
  std::u32string title;            // the information dictionary's Title, decoded; "" when absent
};

struct PdfReaderTable {
  static constexpr std::uint32_t kAbi = 1;
  dynlib::TableHeader header;
  // Reads the PDF document held in `data` (which starts with a %PDF- header).
  PdfStatus (*read)(const std::string& data, PdfPages* out, std::string* failure) noexcept;
};

}  // namespace qo::documents::internal
