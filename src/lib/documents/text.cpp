/*
 * Measures and decodes UTF-8 text in two passes, so that a caller can allocate exactly once, and
 * bounds how much text a document may expand to. TextFile reads a file in pieces that end on whole
 * sequences and hands them to Utf8Pieces, which carries the newline state from one piece to the
 * next. Measure has to come first: the length and character class it finds fix the size and unit
 * width of the buffer that Decode fills. Both passes must treat CR, LF and CR LF alike, or the
 * counts would disagree.
 */
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/documents/documents.hpp"
#include "lib/strings/ascii.hpp"

namespace qo::documents {

// The larger of the two bounds wins. With a ratio of 10 and a floor of 1000, a 50-byte file gets
// 1000 and a 200-byte file gets 2000.
std::uint64_t TextLimits::For(std::uint64_t file_size) const {
  double by_ratio = max_text_ratio * static_cast<double>(file_size);
  return by_ratio > static_cast<double>(min_text_limit) ? static_cast<std::uint64_t>(by_ratio) : min_text_limit;
}

// Builds the error and leaves the throw to the caller. The ratio and the MiB figure are cut to
// whole numbers in the message.
DocumentError TextOverLimit(const std::string& path, std::string_view what, std::uint64_t limit,
                            const TextLimits& limits, std::string_view where) {
  return DocumentError(ErrorKind::kMalformed,
                       path + ": the " + std::string(what) + " expands to more than " + std::to_string(limit) +
                           " bytes of text" + std::string(where) + ", over the reader's limit of " +
                           std::to_string(limit) + " bytes (" +
                           std::to_string(static_cast<int>(limits.max_text_ratio)) + " times the file's size, or " +
                           std::to_string(limits.min_text_limit >> 20) + " MiB if that is more)");
}

// CR LF and a lone CR each become one LF, so "a\r\n\rb" turns into "a\n\nb".
std::string NormaliseNewlines(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// Returns how many leading bytes can be handed on without splitting a sequence at the end. For a
// tail of E2 82, the step back of two finds a lead byte that wants three bytes, so the result is n
// - 2. Invalid bytes are not judged here; they stay in for the validity check.
std::size_t CompleteUtf8Prefix(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // A cut sequence is at most three bytes: a lead byte and up to two continuation bytes after it.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = s[n - back];
    if ((c & 0xC0) == 0x80) continue;
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return len > back ? n - back : n;
  }
  return n;
}

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t kOnes = 0x0101010101010101ull;

// True when one of the eight bytes of `w` is a CR.
bool HasCr(std::uint64_t w) {
  // The XOR turns a CR byte into zero, and the next line is the usual test for a zero byte in a
  // word.
  std::uint64_t x = w ^ (kOnes * 0x0D);
  return ((x - kOnes) & ~x & kHighBits) != 0;
}

// Maps the highest lead byte to the upper bound of its storage class. C3 BF is U+00FF and C4 80 is
// U+0100, hence the split at 0xC4.
std::uint32_t ClassOf(unsigned char lead) { return lead < 0x80 ? 127 : lead < 0xC4 ? 255 : lead < 0xF0 ? 65535 : 1114111; }

// The code point at s[i] (valid UTF-8), advancing i.
char32_t Next(const unsigned char* s, std::size_t& i) {
  unsigned char c = s[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  if (c < 0xE0) {
    char32_t cp = (static_cast<char32_t>(c & 0x1F) << 6) | (s[i + 1] & 0x3F);
    i += 2;
    return cp;
  }
  if (c < 0xF0) {
    char32_t cp = (static_cast<char32_t>(c & 0x0F) << 12) | (static_cast<char32_t>(s[i + 1] & 0x3F) << 6) |
                  (s[i + 2] & 0x3F);
    i += 3;
    return cp;
  }
  char32_t cp = (static_cast<char32_t>(c & 0x07) << 18) | (static_cast<char32_t>(s[i + 1] & 0x3F) << 12) |
                (static_cast<char32_t>(s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
  i += 4;
  return cp;
}

// Writes one Unit per code point, with no check on the room in `out` or the range of Unit;
// Utf8Pieces::Decode settles both beforehand. `after_cr` belongs to the caller, so a CR LF pair
// split between two pieces still yields one LF.
template <class Unit>
void DecodeInto(const unsigned char* s, std::size_t n, bool newlines, bool& after_cr, Unit* out) {
  std::size_t i = 0;
  while (i < n) {
    // Fast path: eight ASCII bytes without a CR are copied at once. Anything else leaves this
    // loop, is handled one character at a time below, and the fast path is then tried again.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if ((w & kHighBits) != 0 || (newlines && HasCr(w))) break;
      // This LF is the second half of a CR LF whose CR was already written as LF, so the slow path
      // must drop it.
      if (newlines && after_cr && s[i] == '\n') break;
      for (int k = 0; k < 8; ++k) out[k] = static_cast<Unit>(s[i + k]);
      out += 8;
      i += 8;
      after_cr = false;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (newlines && c == '\r') {
      *out++ = static_cast<Unit>('\n');
      after_cr = true;
      ++i;
      continue;
    }
    if (newlines && c == '\n' && after_cr) {
      after_cr = false;
      ++i;
      continue;
    }
    after_cr = false;
    *out++ = static_cast<Unit>(Next(s, i));
  }
}

}  // namespace

// Counts lead bytes rather than decoding. Lead bytes rise with the code point, so the highest one
// is enough to pick the class. The result is added to `shape`, which lets successive pieces build
// up one total.
void Utf8Pieces::Measure(std::string_view piece, TextShape& shape) {
  const auto* s = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  std::size_t count = 0;
  unsigned char widest = 0;
  std::size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if ((w & kHighBits) != 0 || (newlines_ && HasCr(w))) break;
      if (newlines_ && after_cr_ && s[i] == '\n') break;
      count += 8;
      i += 8;
      after_cr_ = false;
    }
    if (i >= n) break;
    unsigned char c = s[i++];
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its code point is counted
    if (newlines_ && c == '\n' && after_cr_) {
      after_cr_ = false;
      continue;
    }
    // A CR is counted here and an LF right after it is skipped, which matches the single LF that
    // DecodeInto writes for the pair.
    after_cr_ = newlines_ && c == '\r';
    if (c > widest) widest = c;
    ++count;
  }
  shape.length += count;
  shape.max_char = std::max(shape.max_char, ClassOf(widest));
}

bool Utf8Pieces::Decode(std::string_view piece, void* buffer, std::uint32_t max_char, std::size_t capacity,
                        std::size_t& at) {
  TextShape shape;
  // Measuring on a copy leaves this object's CR state untouched, both for a refusal and for the
  // real decoding below, which must start from the same state.
  Utf8Pieces probe = *this;
  probe.Measure(piece, shape);
  // Testing `at` first keeps the subtraction from wrapping around. On refusal neither the buffer
  // nor `at` has changed.
  if (at > capacity || shape.length > capacity - at || shape.max_char > max_char) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(piece.data());
  // The unit width follows the `max_char` passed in, not this piece's own, so that all pieces
  // share one layout. `at` counts units, not bytes.
  switch (max_char <= 255 ? 1 : max_char <= 65535 ? 2 : 4) {
    case 1:
      DecodeInto(s, piece.size(), newlines_, after_cr_, static_cast<std::uint8_t*>(buffer) + at); break;
    case 2:
      DecodeInto(s, piece.size(), newlines_, after_cr_, static_cast<std::uint16_t*>(buffer) + at); break;
    default:
      DecodeInto(s, piece.size(), newlines_, after_cr_, static_cast<std::uint32_t*>(buffer) + at); break;
  }
  at += shape.length;
  return true;
}

TextFile::TextFile(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    int err = errno;
    throw DocumentError(ErrorKind::kOs, path + ": " + std::strerror(err), err);
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
}

TextFile::~TextFile() {
  if (fd_ >= 0) ::close(fd_);
}

template <class F>
void TextFile::ForEachPiece(F&& f) {
  constexpr std::size_t kPiece = 1u << 20;
  // The spare bytes hold the carry, at most three bytes, in front of a full read.
  std::string buffer(kPiece + 4, '\0');
  std::size_t carry = 0;  // bytes of a cut sequence kept at the buffer's start
  std::uint64_t offset = 0;
  for (;;) {
    // An explicit offset leaves the descriptor's file position alone, so each pass starts from the
    // beginning without a seek.
    ssize_t got = ::pread(fd_, buffer.data() + carry, kPiece, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      throw DocumentError(ErrorKind::kOs, path_ + ": " + std::strerror(err), err);
    }
    if (got == 0) break;
    offset += static_cast<std::uint64_t>(got);
    std::string_view bytes(buffer.data(), carry + static_cast<std::size_t>(got));
    std::size_t whole = CompleteUtf8Prefix(bytes);
    // `offset` is already past this read, so subtracting the carry and the new bytes together
    // gives the file position of the first byte in the view.
    if (!f(bytes.substr(0, whole), offset - bytes.size())) return;
    carry = bytes.size() - whole;
    std::memmove(buffer.data(), buffer.data() + whole, carry);
  }
  // The last call passes on whatever is still carried, possibly nothing. A sequence cut off by the
  // end of the file thus reaches the callback and fails its UTF-8 check.
  f(std::string_view(buffer.data(), carry), offset - carry);
}

// Returns the file offset of the first invalid byte, or nothing if the file is valid. A fault 5
// bytes into a piece that starts at 1048576 gives 1048581. When an offset is returned, `shape`
// covers just the pieces before the bad one.
std::optional<std::uint64_t> TextFile::Measure(TextShape& shape) {
  shape = TextShape();
  Utf8Pieces pieces(/*newlines=*/true);
  std::optional<std::uint64_t> bad;
  ForEachPiece([&](std::string_view piece, std::uint64_t at) {
    if (const std::size_t off = FirstBadUtf8(piece); off != std::string_view::npos) {
      bad = at + off;
      return false;
    }
    pieces.Measure(piece, shape);
    return true;
  });
  return bad;
}

// An empty or reversed range, or a failed read, gives an empty string; a range running past the
// end of the file gives what is there.
std::string TextFile::Excerpt(std::uint64_t from, std::uint64_t to) {
  std::string out(static_cast<std::size_t>(to > from ? to - from : 0), '\0');
  ssize_t got = out.empty() ? 0 : ::pread(fd_, out.data(), out.size(), static_cast<off_t>(from));
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

void TextFile::Decode(const TextShape& shape, void* buffer) {
  Utf8Pieces pieces(/*newlines=*/true);
  std::size_t at = 0;
  bool same = true;
  ForEachPiece([&](std::string_view piece, std::uint64_t) {
    // The file is read afresh, so its bytes are validated again before DecodeInto relies on them.
    same = IsUtf8(piece) && pieces.Decode(piece, buffer, shape.max_char, shape.length, at);
    return same;
  });
  // Growth or a wider character is refused inside Decode, while a shorter text shows up as `at`
  // falling short of the measured length. The buffer may be partly filled when this throws.
  if (!same || at != shape.length) {
    throw DocumentError(ErrorKind::kMalformed, path_ + " changed while it was read");
  }
}

}  // namespace qo::documents
