// Text extraction from document files for the knowledge loaders. Every reader takes a path text,
// reads the whole file and returns plain C++ values; bad input throws DocumentError naming the file
// and the reason.
//
// Concurrency: pure functions over their own file; any thread, no Python. Readers share no state.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/error.hpp"

namespace qo::documents {

// Why a read failed, so that the caller can raise the matching error kind.
enum class ErrorKind {
  kNotFound,   // not an existing regular file
  kOs,         // the operating system refused the read (errno in `os_errno`)
  kDecode,     // bytes that are not UTF-8 (offset in `byte_offset`)
  kMalformed,  // a damaged, encrypted or foreign file, or one over a safety limit
};

class DocumentError : public qo::Error {
 public:
  DocumentError(ErrorKind kind, const std::string& message, int os_errno = 0, std::size_t byte_offset = 0)
      : qo::Error(LibraryKind(kind), message), kind_(kind), os_errno_(os_errno), byte_offset_(byte_offset) {}
  ErrorKind kind() const { return kind_; }
  int os_errno() const { return os_errno_; }
  std::size_t byte_offset() const { return byte_offset_; }

 private:
  static qo::ErrorKind LibraryKind(ErrorKind kind) {
    switch (kind) {
      case ErrorKind::kNotFound:
        return qo::ErrorKind::kNotFound;
      case ErrorKind::kOs:
        return qo::ErrorKind::kIOError;
      case ErrorKind::kDecode:
      case ErrorKind::kMalformed:
        break;
    }
    return qo::ErrorKind::kCorruption;
  }

  ErrorKind kind_;
  int os_errno_;
  std::size_t byte_offset_;
};

// ---- Paths (the rules of Python's pathlib.PurePosixPath) ----------------------------------------

// The normal form: separators collapsed (a leading pair kept), "." components and a trailing
// separator dropped, ".." kept; the empty path is ".".
std::string NormalisePath(std::string_view path);
// The last component of a normal-form path ("" for "/" and ".").
std::string_view FileName(std::string_view normal);
// The last suffix of a file name with its dot: "" when the name has no dot, its only dot is its
// first character, or it ends in a dot.
std::string_view Suffix(std::string_view name);
// The file name without its suffix.
std::string_view Stem(std::string_view name);

// Throws kNotFound unless `path` names an existing regular file (links followed).
void RequireRegularFile(const std::string& path, std::string_view not_found_message);
// The whole file's bytes; kOs on a failed read.
std::string ReadFile(const std::string& path);

// ---- UTF-8 text ------------------------------------------------------------------------------

// CR LF and lone CR become LF.
std::string NormaliseNewlines(std::string_view text);

// The length of the longest prefix of `bytes` that does not end inside a UTF-8 sequence that the
// bytes after it could complete: what a reader of a file in pieces may check and decode before it
// has the next piece.
std::size_t CompleteUtf8Prefix(std::string_view bytes);

// A text's shape as the host's string needs it before its characters are written: the count of
// code points and the widest class of them (127, 255, 65535 or 1114111, the least that holds all).
struct TextShape {
  std::size_t length = 0;
  std::uint32_t max_char = 127;
};

// Decodes UTF-8 text given in consecutive pieces, optionally turning CR LF and lone CR into LF as
// it goes (a CR at the end of one piece and an LF at the start of the next are one line end).
// Measure() takes the shape of the whole text; Decode() writes its code points into a buffer of
// the units the host's string of that shape has (1 byte up to 255, 2 up to 65535, else 4).
// REQUIRES: every piece is valid UTF-8 ending at a code point's end (CompleteUtf8Prefix).
class Utf8Pieces {
 public:
  explicit Utf8Pieces(bool newlines) : newlines_(newlines) {}
  void Measure(std::string_view piece, TextShape& shape);
  // Writes at unit `at` (advanced) of a buffer of `capacity` code points of class `max_char`; false,
  // having written nothing, when the piece would pass `capacity` or holds a wider code point.
  bool Decode(std::string_view piece, void* buffer, std::uint32_t max_char, std::size_t capacity, std::size_t& at);

 private:
  bool newlines_;
  bool after_cr_ = false;  // the last byte seen was a CR
};

// A text file read twice in pieces, so that its text can be built without a copy of its bytes:
// Measure() checks it is UTF-8 and takes its shape with line ends normalised, Decode() then
// writes its code points into a buffer of that shape. One thread at a time.
class TextFile {
 public:
  explicit TextFile(const std::string& path);  // kOs when it cannot be opened
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  std::uint64_t size() const { return size_; }
  // The text's shape, or the offset of the first byte that is not UTF-8. kOs on a failed read.
  std::optional<std::uint64_t> Measure(TextShape& shape);
  // The bytes [from, to) of the file, for an error's excerpt.
  std::string Excerpt(std::uint64_t from, std::uint64_t to);
  // Writes the text into `buffer` (shape.length code points of class shape.max_char). kMalformed
  // naming the file when it no longer has that shape (it changed since Measure), kOs on a failed read.
  void Decode(const TextShape& shape, void* buffer);

 private:
  // Calls f(piece) for each piece of the file that ends at a code point's end, then f of the
  // bytes left over at its end (a cut sequence, or nothing).
  template <class F>
  void ForEachPiece(F&& f);

  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// ---- Text limits -----------------------------------------------------------------------------

// A small file can name one text many times over: one long shared string in every cell of a
// workbook, one content stream on every page of a PDF, a wide header in every line of a CSV file's
// text. A reader refuses text past max_text_ratio times the file's size, or min_text_limit bytes
// when that is more.
struct TextLimits {
  double max_text_ratio = 100.0;
  std::uint64_t min_text_limit = 64ull << 20;
  // The most bytes of text a file of `file_size` bytes may give.
  std::uint64_t For(std::uint64_t file_size) const;
};

// kMalformed: "<path>: the <what> expands to more than <limit> bytes of text<where>, over the
// reader's limit of <limit> bytes (<ratio> times the file's size, or <floor> MiB if that is more)".
DocumentError TextOverLimit(const std::string& path, std::string_view what, std::uint64_t limit,
                            const TextLimits& limits, std::string_view where = {});

// ---- CSV ------------------------------------------------------------------------------------

// The loader text of a CSV file (comma dialect, header mode): one line per data record,
// "name: value" pairs joined by ", ", an absent cell as None, surplus cells as "None: [...]".
// `text` is the whole file at `path`; kMalformed naming the file when the loader text would pass
// `limits` for its size (every line repeats the column names).
// REQUIRES: `text` is valid UTF-8.
std::string CsvToText(std::string_view text, const std::string& path, const TextLimits& limits = {});

// ---- JSON ------------------------------------------------------------------------------------

struct JsonWriteOptions {
  std::size_t max_depth = 1000;        // nesting past this fails as the host's recursion limit does
  std::size_t max_int_digits = 4300;   // an integer longer fails as the host's int does; 0 for none
  bool trailing_comma_errors = false;  // a comma before a closing bracket has a message of its own
};

// A JSON file's text written back, or the first reason it is not JSON.
struct JsonWriteBack {
  enum class Failure { kNone, kDecode, kDepth, kIntDigits };
  Failure failure = Failure::kNone;
  std::string text;     // kNone: the written text
  std::string message;  // kDecode: the reader's message ("Expecting value"); kDepth: "array" or "object"
  std::size_t pos = 0, lineno = 0, colno = 0;  // where, in characters, lines and columns from 1
  std::size_t digits = 0;                      // kIntDigits: the integer's digits
};

// The loader text of a JSON file, `text` (its line ends normalised), as Python's
// json.dumps(json.loads(text), indent=2, ensure_ascii=False) gives it: members in file order, a
// repeated key at its first place with its last value, integers with every digit, NaN and
// Infinity as words, a \u escape of a lone surrogate in its three-byte form. kMalformed naming the
// file when the written text would pass `limits` for its size (indentation grows with nesting).
// REQUIRES: `text` is valid UTF-8.
JsonWriteBack WriteBackJson(std::string_view text, const std::string& path, const JsonWriteOptions& options,
                            const TextLimits& limits = {});

// ---- PDF ------------------------------------------------------------------------------------

struct PdfText {
  std::vector<std::string> pages;  // one text per page, possibly empty
  std::string title;               // the information dictionary's Title, or ""
};
// kMalformed naming the file and the page when the pages' text together would pass `limits` for the
// file's size (every page may draw one content stream that the file holds once).
PdfText ReadPdf(const std::string& path, const TextLimits& limits = {});

// ---- Zip containers (DOCX, XLSX) -------------------------------------------------------------

struct ZipLimits {
  std::uint64_t max_entry_bytes = 512ull << 20;   // uncompressed size of one part
  std::uint64_t max_total_bytes = 1024ull << 20;  // uncompressed size of all parts read
  double max_ratio = 200.0;                       // uncompressed / compressed, for parts above 1 MiB
  // The memory the parsed tree of one XML part may take. The tree costs about ten times its text
  // (a node of 64 bytes for each element and each run of text), so the part limit alone would let
  // a file of a few MiB parse into gigabytes.
  std::uint64_t max_tree_bytes = 512ull << 20;
  // The text a workbook may expand to. Shared strings let a small file name one long text in every cell.
  TextLimits text;
};

// ---- DOCX -----------------------------------------------------------------------------------

// The lines of the document body, in document order: the text of each paragraph that stands
// directly in the body (runs' text, a tab as "\t", a line break as "\n"), and for each table in the
// body one line per row, its cells' texts separated by "\t" (a cell's paragraphs, those of nested
// tables included, joined by blanks, empty ones left out). Headers, footers and notes are not read.
std::vector<std::string> ReadDocxLines(const std::string& path, const ZipLimits& limits = {});

// ---- XLSX -----------------------------------------------------------------------------------

struct Cell {
  enum class Type { kEmpty, kText, kInt, kFloat, kBool, kDateTime, kTime, kError };
  Type type = Type::kEmpty;
  std::string text;  // text, error code, or an integer's digits
  double number = 0.0;
  bool flag = false;
};

// A stored cell of a worksheet, at its 0-based row and column.
struct PlacedCell {
  std::size_t row = 0, col = 0;
  Cell cell;
};

struct Worksheet {
  std::string title;
  std::size_t rows = 0, cols = 0;  // the range: A1 through the last stored row and column
  std::vector<PlacedCell> cells;   // the stored cells, in row then column order, one per place
};

// The worksheets in workbook order. Throws kMalformed naming the file and the limit when the
// workbook's loader text (XlsxToText) would be longer than `limits` allow for the file's size.
std::vector<Worksheet> ReadXlsx(const std::string& path, const ZipLimits& limits = {});

// The plain text form of a cell value ("" for no value).
std::string CellText(const Cell& cell);

// The loader text of a workbook: "# title\n" + row lines per sheet (every row and column of the
// range, an empty cell as empty text), sections joined by "\n\n".
std::string XlsxToText(const std::vector<Worksheet>& sheets);

// Python's repr() of a float (shortest round trip, exponent form outside 1e-4 <= |x| < 1e16).
std::string PythonFloatRepr(double x);

}  // namespace qo::documents
