// The PDF reader helper (pdf_reader.hpp): PDF text through poppler, each page's text in reading
// order (poppler's text layout without raw order or physical layout, the order pdftotext gives by
// default) and the information Title.
//
// poppler builds a page's fonts and colour spaces anew for every page. For text, two of those costs
// are the same on every page and dominate long documents, so they are paid once per document here:
// - ICC colour spaces: their lcms transforms are cached by the output device, so one text device
//   serves every page of a reading thread instead of one device per page;
// - embedded font programs and Unicode maps: every page inflates each font file it names again,
//   only to read its encoding, and each ToUnicode map again; each is decoded once and put back
//   into the document as unfiltered bytes.
// A long document is read in a few ranges of pages on the process-wide worker pool the extension
// hands over (the helper starts no thread), each range with a document of its own over the same bytes.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// Object.h first: it defines the inline accessors that Array.h and Dict.h rely on.
#include <Object.h>

#include <Array.h>
#include <Dict.h>
#include <Error.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <UTF.h>
#include <XRef.h>
#include <goo/GooString.h>
#include <goo/gmem.h>

#include "lib/documents/pdf_reader.hpp"

namespace qo::documents::internal {

namespace {

// poppler's global tables, made once and never destroyed (a worker thread may still be reading a
// document while the interpreter exits). poppler reports damaged objects on stderr unless given a
// sink, and the loader reports through its own errors.
void InitPoppler() {
  static GlobalParamsIniter* const initer = new GlobalParamsIniter([](ErrorCategory, Goffset, const char*) {});
  (void)initer;
}

// Font programs beyond these sizes stay with poppler's own per-page reading: holding them decoded
// for the whole document would cost more memory than the time it saves is worth.
constexpr std::size_t kMaxDecodedFontProgram = 64u << 20;
constexpr std::size_t kMaxDecodedFontPrograms = 256u << 20;  // all of one document's together
// Form XObjects nest; fonts deeper than this are left to poppler's per-page reading.
constexpr int kMaxFormDepth = 8;

// The decoded programs live in `store`, which must outlive the document that reads them.
class FontProgramDecoder {
 public:
  FontProgramDecoder(XRef* xref, std::deque<std::string>& store) : xref_(xref), store_(store) {}

  void FromResources(Dict* resources, int depth) {
    if (resources == nullptr || depth > kMaxFormDepth) return;
    Object fonts = resources->lookup("Font");
    if (fonts.isDict()) {
      Dict* dict = fonts.getDict();
      for (int i = 0; i < dict->getLength(); ++i) FromFont(dict->getValNF(i), 0);
    }
    Object xobjects = resources->lookup("XObject");
    if (!xobjects.isDict()) return;
    Dict* dict = xobjects.getDict();
    for (int i = 0; i < dict->getLength(); ++i) {
      const Object& entry = dict->getValNF(i);
      if (!entry.isRef() || !forms_.insert(entry.getRef()).second) continue;
      Object form = entry.fetch(xref_);
      if (!form.isStream() || !form.streamGetDict()->lookup("Subtype").isName("Form")) continue;
      Object inner = form.streamGetDict()->lookup("Resources");
      if (inner.isDict()) FromResources(inner.getDict(), depth + 1);
    }
  }

 private:
  void FromFont(const Object& entry, int depth) {
    if (depth > 1) return;  // a composite font's descendants have none of their own
    if (entry.isRef() && !fonts_.insert(entry.getRef()).second) return;
    Object font = entry.fetch(xref_);
    if (!font.isDict()) return;
    const Object& unicode = font.dictLookupNF("ToUnicode");
    if (unicode.isRef()) Decode(unicode.getRef());
    Object descriptor = font.dictLookup("FontDescriptor");
    if (descriptor.isDict()) {
      for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
        const Object& file = descriptor.dictLookupNF(key);
        if (file.isRef()) Decode(file.getRef());
      }
    }
    Object descendants = font.dictLookup("DescendantFonts");
    if (descendants.isArray()) {
      for (int i = 0; i < descendants.arrayGetLength(); ++i) FromFont(descendants.arrayGetNF(i), depth + 1);
    }
  }

  void Decode(Ref ref) {
    if (!programs_.insert(ref).second) return;
    Object program = xref_->fetch(ref);
    if (!program.isStream()) return;
    Dict* dict = program.streamGetDict();
    // Already plain bytes, or bytes kept outside the file: nothing to gain.
    if (dict->lookupNF("Filter").isNull() || !dict->lookupNF("F").isNull()) return;
    Stream* stream = program.getStream();
    std::string& bytes = store_.emplace_back();
    unsigned char chunk[16384];
    stream->reset();
    for (int n; (n = stream->doGetChars(sizeof chunk, chunk)) > 0;) {
      if (bytes.size() + static_cast<std::size_t>(n) > kMaxDecodedFontProgram ||
          held_ + bytes.size() + static_cast<std::size_t>(n) > kMaxDecodedFontPrograms) {
        stream->close();
        store_.pop_back();
        return;
      }
      bytes.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
    }
    stream->close();
    held_ += bytes.size();
    Dict* plain = dict->copy(xref_);
    plain->remove("Filter");
    plain->remove("DecodeParms");
    plain->set("Length", Object(static_cast<int>(bytes.size())));
    Object decoded(static_cast<Stream*>(
        new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(plain))));
    xref_->setModifiedObject(&decoded, ref);
  }

  XRef* xref_;
  std::deque<std::string>& store_;
  std::size_t held_ = 0;  // bytes in `store_`
  std::set<Ref> forms_, fonts_, programs_;
};

void AppendText(void* stream, const char* text, int len) {
  if (len > 0) static_cast<std::string*>(stream)->append(text, static_cast<std::size_t>(len));
}

// A PDF text string (UTF-16 with a byte-order mark, or PDFDocEncoding) as code points.
std::u32string TextStringCodes(const GooString& s) {
  Unicode* codes = nullptr;
  int n = TextStringToUCS4(s.toStr(), &codes);
  std::u32string decoded;
  decoded.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    Unicode c = codes[i];
    decoded.push_back((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  gfree(codes);
  return decoded;
}

// Pages per range below which a thread costs more than it saves, and the most ranges one document
// is read in (the loader may be reading other documents on other threads meanwhile).
constexpr int kMinPagesPerWorker = 8;
constexpr std::size_t kMaxWorkers = 4;

PDFDoc* OpenDoc(const std::string& data) {
  return new PDFDoc(new MemStream(data.data(), 0, static_cast<Goffset>(data.size()), Object(objNull)));
}

// A document and the font programs decoded for it, which it reads until it is destroyed (so they
// are declared first and outlive it).
struct OpenDocument {
  std::deque<std::string> font_programs;
  std::unique_ptr<PDFDoc> doc;
};

// Thrown by ReadPages when a page draws more than kMaxPageCharacters characters.
struct PageTooLarge {
  int page;
};

// Thrown by ReadPages when the pages' text passes the caller's bound: every page of a small file
// may draw one content stream that is just under the page's bound.
struct TextTooLarge {
  int page;
};

// The text of a document's pages so far, across the ranges read side by side, and its bound.
struct TextBudget {
  std::atomic<std::uint64_t> used{0};
  std::uint64_t limit = 0;
};

// The text device with a bound on what one page may draw: past kMaxPageCharacters characters it
// keeps no more of the page's text and raises `stop`, which ends the drawing of the page (and of the
// pages other threads are drawing for the same document) at poppler's next look at it.
class BoundedTextDev : public TextOutputDev {
 public:
  BoundedTextDev(TextOutputFunc func, void* stream, std::atomic<bool>& stop)
      : TextOutputDev(func, stream, /*physLayoutA=*/false, /*fixedPitchA=*/0, /*rawOrderA=*/false), stop_(stop) {}

  void startPage(int page, GfxState* state, XRef* xref) override {
    chars_ = 0;
    over_ = false;
    TextOutputDev::startPage(page, state, xref);
  }
  void drawChar(GfxState* state, double x, double y, double dx, double dy, double origin_x, double origin_y,
                CharCode c, int n_bytes, const Unicode* u, int u_len) override {
    if (Count(1)) TextOutputDev::drawChar(state, x, y, dx, dy, origin_x, origin_y, c, n_bytes, u, u_len);
  }
  // A marked span's replacement text goes into the page as characters of its own when the span ends.
  void beginActualText(GfxState* state, const GooString* text) override {
    if (Count(text == nullptr ? 0 : static_cast<std::size_t>(text->getLength()))) {
      TextOutputDev::beginActualText(state, text);
    }
  }
  bool over() const { return over_; }

 private:
  // Whether `n` more characters stay within the page's bound.
  bool Count(std::size_t n) {
    if (over_) return false;
    chars_ += n;
    if (chars_ <= kMaxPageCharacters) return true;
    over_ = true;
    stop_.store(true, std::memory_order_relaxed);
    return false;
  }

  std::atomic<bool>& stop_;
  std::size_t chars_ = 0;
  bool over_ = false;
};

bool Stopped(void* stop) { return static_cast<std::atomic<bool>*>(stop)->load(std::memory_order_relaxed); }

// The text of pages [first, last] (1-based) of `d` into pages[first - 1 ..]: the fonts of those
// pages decoded once, then each page through one text device. Throws PageTooLarge for a page over
// the bound, TextTooLarge (raising `stop`) for the page whose text passes the budget; returns early
// once `stop` is raised.
void ReadPages(OpenDocument& d, int first, int last, std::vector<std::string>& pages, std::atomic<bool>& stop,
               TextBudget& budget) {
  PDFDoc& doc = *d.doc;
  FontProgramDecoder decoder(doc.getXRef(), d.font_programs);
  for (int i = first; i <= last; ++i) {
    if (Page* page = doc.getPage(i)) decoder.FromResources(page->getResourceDict(), 0);
  }
  std::string text;
  BoundedTextDev device(&AppendText, &text, stop);
  for (int i = first; i <= last && !Stopped(&stop); ++i) {
    text.clear();
    doc.displayPage(&device, i, 72, 72, 0, /*useMediaBox=*/false, /*crop=*/true, /*printing=*/false, &Stopped,
                    &stop);
    if (device.over()) throw PageTooLarge{i};
    // poppler ends every line with a line feed and a page with a form feed: the page's text is its
    // lines joined, without the page mark and the last line's terminator.
    while (!text.empty() && (text.back() == '\f' || text.back() == '\n')) text.pop_back();
    const std::uint64_t size = text.size() + 2;
    if (budget.used.fetch_add(size, std::memory_order_relaxed) + size > budget.limit) {
      stop.store(true, std::memory_order_relaxed);
      throw TextTooLarge{i};
    }
    pages[static_cast<std::size_t>(i - 1)] = std::move(text);
  }
}

PdfStatus Read(const std::string& data, std::uint64_t max_text_bytes, const PdfPool& pool, PdfPages* out) {
  InitPoppler();
  OpenDocument main;
  main.doc.reset(OpenDoc(data));
  PDFDoc* doc = main.doc.get();
  if (!doc->isOk()) return doc->getErrorCode() == errEncrypted ? PdfStatus::kEncrypted : PdfStatus::kDamaged;
  int pages = std::max(doc->getNumPages(), 0);
  out->pages.assign(static_cast<std::size_t>(pages), std::string());
  std::atomic<bool> stop{false};
  TextBudget budget;
  budget.limit = max_text_bytes;
  // A page's text depends only on the page (each page gets a fresh text page and fresh fonts), so a
  // long document is read in contiguous page ranges on the worker pool, each range through a
  // document of its own over the same bytes (a PDFDoc is not shared between threads), and the pages
  // stay in order. The pool is asked for its size only for a document long enough to share out.
  std::size_t workers = static_cast<std::size_t>(pages / kMinPagesPerWorker);
  if (workers > 1) workers = std::min<std::size_t>({kMaxWorkers, std::max<std::size_t>(1, pool.threads()), workers});
  if (workers <= 1) {
    if (pages > 0) ReadPages(main, 1, pages, out->pages, stop, budget);
  } else {
    std::vector<std::exception_ptr> failures(workers);
    // The last page of range w (0 for w = 0).
    auto end_of = [&](std::size_t w) { return static_cast<int>(static_cast<std::size_t>(pages) * w / workers); };
    pool.for_each_index(workers, workers, [&](std::size_t w) {
      try {
        if (stop.load(std::memory_order_relaxed)) return;  // a page over the bound ends every range
        // The first range reads the document already open; each other one opens its own, and frees
        // it on the thread that read it, as soon as it is done.
        std::unique_ptr<OpenDocument> own;
        if (w > 0) {
          own = std::make_unique<OpenDocument>();
          own->doc.reset(OpenDoc(data));
          if (!own->doc->isOk()) throw std::runtime_error("the document could not be opened again");
        }
        ReadPages(w > 0 ? *own : main, end_of(w) + 1, end_of(w + 1), out->pages, stop, budget);
      } catch (...) {
        failures[w] = std::current_exception();
      }
    });
    // A page over a bound stops every range; the error names a page found over it.
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
  }
  if (std::unique_ptr<GooString> title = doc->getDocInfoStringEntry("Title")) out->title = TextStringCodes(*title);
  return PdfStatus::kOk;
}

PdfStatus ReadEntry(const std::string& data, std::uint64_t max_text_bytes, const PdfPool& pool, PdfPages* out,
                    std::string* failure) noexcept {
  try {
    return Read(data, max_text_bytes, pool, out);
  } catch (const PageTooLarge& e) {
    out->page_over_limit = e.page;
    return PdfStatus::kPageTooLarge;
  } catch (const TextTooLarge& e) {
    out->page_over_limit = e.page;
    return PdfStatus::kTextTooLarge;
  } catch (const std::bad_alloc&) {
    return PdfStatus::kNoMemory;
  } catch (const std::exception& e) {
    *failure = e.what();
  } catch (...) {
    *failure = "unknown error";
  }
  return PdfStatus::kFailed;
}

constexpr PdfReaderTable kTable = {{PdfReaderTable::kAbi, sizeof(PdfReaderTable)}, &ReadEntry};

}  // namespace

}  // namespace qo::documents::internal

QO_HELPER_ENTRY const qo::dynlib::TableHeader* qo_pdf_reader() { return &qo::documents::internal::kTable.header; }
