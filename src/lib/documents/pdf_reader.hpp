// The table of the PDF reader helper (libquarlo-pdf.so): poppler and the libraries it pulls in
// (NSS, fontconfig, freetype, image codecs) are mapped only when the first PDF is read. ReadPdf is
// the public entry; this header is shared by it and by the helper alone.
//
// Concurrency: as ReadPdf: any thread, no Python; calls share nothing but poppler's global tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/dynlib/helper.hpp"

namespace qo::documents::internal {

inline constexpr const char* kPdfReaderFile = "libquarlo-pdf.so";
inline constexpr const char* kPdfReaderEntry = "qo_pdf_reader";

enum class PdfStatus : std::uint32_t {
  kOk,
  kEncrypted,     // the document needs a password
  kDamaged,       // poppler cannot open it
  kNoMemory,      // an allocation failed
  kFailed,        // reading stopped on another error of the reader itself (text in `failure`)
  kPageTooLarge,  // a page draws more than kMaxPageCharacters characters (its number in `page_over_limit`)
  kTextTooLarge,  // the pages' text passes the caller's bound (the page it passed it at in `page_over_limit`)
};

// The most characters one page may draw. poppler's text layout keeps an object of about 1.3 KB for
// each word it meets before it sorts a page, and a word can be one character: a content stream that
// draws one glyph over and over at one place (a few bytes a time once compressed) yields a single
// character of text while it costs gigabytes. Pages of real documents draw a few thousand
// characters, the densest a few tens of thousands.
inline constexpr std::size_t kMaxPageCharacters = 100000;

struct PdfPages {
  std::vector<std::string> pages;  // one text per page, UTF-8
  std::u32string title;            // the information dictionary's Title, decoded; "" when absent
  int page_over_limit = 0;         // kPageTooLarge, kTextTooLarge: the page found over it (1-based)
};

// The worker pool a long document's pages are shared out on: lib/parallel's process-wide pool,
// handed over by the extension, so that the helper starts no thread and keeps no pool of its own.
struct PdfPool {
  // qo::parallel::ForEachIndex and qo::parallel::PoolThreads.
  void (*for_each_index)(std::size_t n, std::size_t threads, const std::function<void(std::size_t)>& fn);
  std::size_t (*threads)();
};

struct PdfReaderTable {
  static constexpr std::uint32_t kAbi = 4;
  dynlib::TableHeader header;
  // Reads the PDF document held in `data` (which starts with a %PDF- header), its pages' text
  // (each page's bytes and the two of the line feeds that join it to the next) bounded by
  // `max_text_bytes`.
  PdfStatus (*read)(const std::string& data, std::uint64_t max_text_bytes, const PdfPool& pool, PdfPages* out,
                    std::string* failure) noexcept;
};

}  // namespace qo::documents::internal
