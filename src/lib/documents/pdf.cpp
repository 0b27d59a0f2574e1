// PDF text: the checks that need no PDF reader, then the reader helper (pdf_reader.hpp), opened on
// the first PDF read, for each page's text in reading order and the information Title.
#include <cstdint>
#include <new>
#include <string>

#include "lib/documents/documents.hpp"
#include "lib/documents/pdf_reader.hpp"
#include "lib/parallel/pool.hpp"
#include "lib/text/quoted.hpp"

namespace qo::documents {

namespace {

const internal::PdfReaderTable& Reader() {
  static const internal::PdfReaderTable& table =
      dynlib::Helper<internal::PdfReaderTable>(internal::kPdfReaderFile, internal::kPdfReaderEntry, "its PDF reader");
  return table;
}

constexpr internal::PdfPool kPool = {&parallel::ForEachIndex, &parallel::PoolThreads};

}  // namespace

PdfText ReadPdf(const std::string& path, const TextLimits& limits) {
  // poppler accepts any file and fails late; check the header first for a clearer reason.
  std::string data = ReadFile(path);
  if (data.find("%PDF-") > 1024) {
    throw DocumentError(ErrorKind::kMalformed, path + " is not a PDF file (no %PDF- header)");
  }
  if (data.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw DocumentError(ErrorKind::kMalformed, path + " is too large to read as a PDF");
  }
  const std::uint64_t text_limit = limits.For(data.size());
  internal::PdfPages pages;
  std::string failure;
  switch (Reader().read(data, text_limit, kPool, &pages, &failure)) {
    case internal::PdfStatus::kOk:
      break;
    case internal::PdfStatus::kEncrypted:
      throw DocumentError(ErrorKind::kMalformed, path + " is an encrypted PDF file");
    case internal::PdfStatus::kDamaged:
      throw DocumentError(ErrorKind::kMalformed, path + " is a damaged PDF file that cannot be read");
    case internal::PdfStatus::kNoMemory:
      throw std::bad_alloc();
    case internal::PdfStatus::kPageTooLarge:
      throw DocumentError(ErrorKind::kMalformed,
                          path + ": page " + std::to_string(pages.page_over_limit) + " of the PDF file draws more than " +
                              std::to_string(internal::kMaxPageCharacters) + " characters, over the reader's limit of " +
                              std::to_string(internal::kMaxPageCharacters) + " characters a page");
    case internal::PdfStatus::kTextTooLarge:
      throw TextOverLimit(path, "PDF file", text_limit, limits, " by page " + std::to_string(pages.page_over_limit));
    case internal::PdfStatus::kFailed:
      throw DocumentError(ErrorKind::kMalformed, path + " could not be read as a PDF file: " + failure);
  }
  PdfText out;
  out.pages = std::move(pages.pages);
  out.title = text::EncodeUtf8(pages.title);
  return out;
}

}  // namespace qo::documents
