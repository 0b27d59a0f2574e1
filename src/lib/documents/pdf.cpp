// PDF text through poppler-cpp: each page's text in reading order (poppler's non-raw,
// non-physical layout, the order pdftotext gives by default) and the information Title.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "lib/documents/documents.hpp"

namespace qo::documents {

namespace {

// poppler reports damaged objects on stderr unless given a sink; the loader reports through errors.
void QuietPoppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::string Utf8(const poppler::ustring& s) {
  poppler::byte_array bytes = s.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

PdfText ReadPdf(const std::string& path) {
  QuietPoppler();
  // poppler accepts any file and fails late; check the header first for a clearer reason.
  std::string data = ReadFile(path);
  if (data.find("%PDF-") > 1024) {
    throw DocumentError(ErrorKind::kMalformed, path + " is not a PDF file (no %PDF- header)");
  }
  if (data.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw DocumentError(ErrorKind::kMalformed, path + " is too large to read as a PDF");
  }
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!doc) throw DocumentError(ErrorKind::kMalformed, path + " is a damaged PDF file that cannot be read");
  if (doc->is_locked()) throw DocumentError(ErrorKind::kMalformed, path + " is an encrypted PDF file");
  PdfText out;
  int pages = doc->pages();
  out.pages.reserve(static_cast<std::size_t>(std::max(pages, 0)));
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) {
      out.pages.emplace_back();
      continue;
    }
    std::string text = Utf8(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
    // poppler ends every line with a line feed and a page with a form feed: the page's text is its
    // lines joined, without the page mark and the last line's terminator.
    while (!text.empty() && (text.back() == '\f' || text.back() == '\n')) text.pop_back();
    out.pages.push_back(std::move(text));
  }
  out.title = Utf8(doc->info_key("Title"));
  return out;
}

}  // namespace qo::documents
