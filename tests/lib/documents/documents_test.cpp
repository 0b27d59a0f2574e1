/*
 * Checks the text layer of the document readers: path handling, line ends, UTF-8 decoding in
 * pieces, CSV, number and cell text, and refusal of files of the wrong kind. Decoding takes two
 * passes over the same bytes: Measure fills a TextShape with the length and a bound on the widest
 * character, then Decode writes into a buffer sized from that shape. DecodeInTwo runs both passes
 * over text in memory, and the TextFile test runs them over a real file that it then changes.
 * Tests that need a file write it to the test temp directory and remove it at the end.
 */
#include "lib/documents/documents.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace qo::documents {
namespace {

// Single dots, repeated slashes and a trailing slash go, but ".." stays, because a/../b and b can
// differ when a is a symbolic link. Exactly two leading slashes are kept while three or more
// become one, and empty input gives ".".
TEST(Paths, NormalFormFollowsPurePosixPath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", "."},           {".", "."},          {"./", "."},         {"a//b", "a/b"},
               {"a/./b/", "a/b"},   {"a/../b", "a/../b"}, {"//a", "//a"},      {"///a//b", "/a/b"},
               {"/", "/"},          {"./data//sales.csv", "data/sales.csv"}, {"../x", "../x"}};
  for (const Case& c : cases) EXPECT_EQ(NormalisePath(c.in), c.out) << c.in;
}

TEST(Paths, StemAndSuffix) {
  EXPECT_EQ(Stem(FileName("notes/annual.report.txt")), "annual.report");
  EXPECT_EQ(Stem(FileName(".notes")), ".notes");
  EXPECT_EQ(Suffix("file."), "");
  EXPECT_EQ(Suffix("archive.tar.gz"), ".gz");
  EXPECT_EQ(FileName("."), "");
  EXPECT_EQ(FileName("/"), "");
}

// CR LF has to be folded as a pair; replacing the CR alone would leave two newlines between a and
// b.
TEST(Text, NormalisesNewlines) { EXPECT_EQ(NormaliseNewlines("a\r\nb\rc\n"), "a\nb\nc\n"); }

// The code points of `units` written by Utf8Pieces, the text cut into two pieces at `cut` (moved
// back to a code point's end as a reader of pieces would).
std::u32string DecodeInTwo(std::string_view text, std::size_t cut, bool newlines, TextShape& shape) {
  // A cut inside a character moves back to its start: for the three bytes of the euro sign, cuts 1
  // and 2 both become 0 and the first piece is empty.
  cut = CompleteUtf8Prefix(text.substr(0, cut));
  std::string_view first = text.substr(0, cut), second = text.substr(cut);
  shape = TextShape();
  Utf8Pieces measure(newlines);
  // Both pieces go through one object and one shape, so a CR that ends the first piece can pair
  // with an LF that opens the second.
  measure.Measure(first, shape);
  measure.Measure(second, shape);
  // The extra unit gives data() real storage even when the text is empty.
  std::vector<std::uint32_t> wide(shape.length + 1);
  std::vector<std::uint16_t> mid(shape.length + 1);
  std::vector<std::uint8_t> narrow(shape.length + 1);
  // Unit width follows max_char: one byte up to 255, two up to 65535, four above. Decode is given
  // the same max_char, so the buffer chosen here and the vector read back below must use the same
  // limits.
  void* buffer = shape.max_char <= 255 ? static_cast<void*>(narrow.data())
                 : shape.max_char <= 65535 ? static_cast<void*>(mid.data())
                                           : static_cast<void*>(wide.data());
  Utf8Pieces decode(newlines);
  std::size_t at = 0;
  EXPECT_TRUE(decode.Decode(first, buffer, shape.max_char, shape.length, at));
  EXPECT_TRUE(decode.Decode(second, buffer, shape.max_char, shape.length, at));
  // The position runs on across both Decode calls; ending at shape.length shows that the two
  // passes counted alike.
  EXPECT_EQ(at, shape.length);
  std::u32string out;
  for (std::size_t i = 0; i < shape.length; ++i) {
    out += static_cast<char32_t>(shape.max_char <= 255 ? narrow[i] : shape.max_char <= 65535 ? mid[i] : wide[i]);
  }
  return out;
}

TEST(Utf8, PiecesDecodeAsTheWholeTextWhereverItIsCut) {
  struct Case {
    const char* text;
    std::u32string expected;  // with line ends normalised
    // A bound for the whole text, not its widest character: é is 233 but gives 255, and the euro
    // sign is 8364 but gives 65535.
    std::uint32_t max_char;
  } cases[] = {
      {"plain ascii, longer than eight bytes\r\nnext\rlast\n", U"plain ascii, longer than eight bytes\nnext\nlast\n", 127},
      {"caf\xc3\xa9 \r\r\n\n", U"caf\u00e9 \n\n\n", 255},
      {"\xe2\x82\xac and \xc4\x80\r", U"\u20ac and \u0100\n", 65535},
      {"\xf0\x9f\x98\x80\r\nx\xc3\xa9", U"\U0001F600\nx\u00e9", 1114111},
  };
  for (const Case& c : cases) {
    std::string_view text = c.text;
    // Cuts 0 and text.size() are included, so an empty first piece and an empty second piece are
    // covered too.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      TextShape shape;
      EXPECT_EQ(DecodeInTwo(text, cut, /*newlines=*/true, shape), c.expected) << c.text << " cut at " << cut;
      EXPECT_EQ(shape.max_char, c.max_char) << c.text;
    }
  }
  // Without newline normalisation a CR stays.
  TextShape shape;
  EXPECT_EQ(DecodeInTwo("a\r\nb", 2, /*newlines=*/false, shape), U"a\r\nb");
  // A piece wider than the string, or longer than it, is refused before anything is written.
  std::uint8_t narrow[4] = {};
  std::size_t at = 0;
  // U+0100 does not fit a limit of 255, é (233) does not fit 127, and five characters do not fit a
  // length of 4.
  EXPECT_FALSE(Utf8Pieces(false).Decode("\xc4\x80", narrow, 255, 4, at));
  EXPECT_FALSE(Utf8Pieces(false).Decode("\xc3\xa9", narrow, 127, 4, at));
  EXPECT_FALSE(Utf8Pieces(false).Decode("abcde", narrow, 127, 4, at));
  EXPECT_EQ(at, 0u);
  // The lead byte F0 announces four bytes and only three are there, so the prefix ends before it
  // at 2; with the fourth byte present all 6 count.
  EXPECT_EQ(CompleteUtf8Prefix("ab\xf0\x9f\x98"), 2u);
  EXPECT_EQ(CompleteUtf8Prefix("ab\xf0\x9f\x98\x80"), 6u);
  EXPECT_EQ(CompleteUtf8Prefix("ab\x80"), 3u);  // a stray continuation byte is left to the check
}

TEST(Utf8, TextFileMeasuresThenDecodesAndNoticesAChange) {
  std::string path = ::testing::TempDir() + "text_file.txt";
  std::string data(3u << 20, 'x');
  data[(1u << 20) - 1] = '\r';  // a CR LF across the first piece's end
  data[1u << 20] = '\n';
  {
    // The inner block closes the stream, so the bytes have reached the file before it is measured.
    std::ofstream out(path, std::ios::binary);
    out << data << "\xc3\xa9";
  }
  TextFile file(path);
  TextShape shape;
  ASSERT_FALSE(file.Measure(shape).has_value());
  EXPECT_EQ(shape.length, data.size());  // the CR LF is one character, the e acute another
  EXPECT_EQ(shape.max_char, 255u);
  std::vector<std::uint8_t> text(shape.length);
  file.Decode(shape, text.data());
  // The folded pair leaves one newline where the CR stood, and the characters after it sit one
  // index lower than their bytes.
  EXPECT_EQ(text[(1u << 20) - 1], '\n');
  EXPECT_EQ(text.back(), 0xE9);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "more";
  }
  // The file now holds four characters more than the shape the buffer was sized from, so decoding
  // has to stop with an error instead of writing past the end.
  EXPECT_THROW(file.Decode(shape, text.data()), DocumentError);
  {
    std::ofstream out(path, std::ios::binary);
    out << data << "\xff";
  }
  TextFile bad(path);
  // Measure returns the offset of the first invalid byte, or nothing for valid text. FF cannot
  // occur in UTF-8 and stands right after data, so the offset is data.size().
  EXPECT_EQ(bad.Measure(shape), std::optional<std::uint64_t>(data.size()));
  std::remove(path.c_str());
}

// The first line names the fields, even when it is blank: then there are no names and all values
// land under None. Later blank lines are skipped. Missing values read None, and surplus ones form
// a list under None. A repeated name keeps its first place but takes its last value, so a,b,a over
// 1,2 gives a: None.
TEST(Csv, HeaderModeRecords) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"name,age\n", ""},
      {"name,age\nAnn,31\nBob,40\n", "name: Ann, age: 31\nname: Bob, age: 40"},
      {"name,age\n\nAnn,31\n\nBob,40\n\n", "name: Ann, age: 31\nname: Bob, age: 40"},
      {"name,age\n,\n", "name: , age: "},
      {"name,age\nCid\n", "name: Cid, age: None"},
      {"name,age\nDee,22,x,y\n", "name: Dee, age: 22, None: ['x', 'y']"},
      {"a,a\n1,2\n", "a: 2"},
      {"\nAnn,31\n", "None: ['Ann', '31']"},
      {"a,b\n\"x,\"\"y\"\"\",\"l1\r\nl2\"\r\n", "a: x,\"y\", b: l1\r\nl2"},
      {"a\r1\r2", "a: 1\na: 2"},
      {"a,b\n\"q\"tail,z\n", "a: qtail, b: z"},
      {"a\n\"open", "a: open"},
      {"a,b,a\n1,2\n", "a: None, b: 2"},
      {"h\nx,it's\n", "h: x, None: [\"it's\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvToText(c.in, "t.csv"), c.out) << c.in;
}

// The text is the shortest that reads back as the same double. Whole numbers keep ".0", and
// exponent form starts at 1e16 and below 0.0001, with at least two exponent digits.
TEST(Float, ReprMatchesPython) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {{2.5, "2.5"},     {0.1, "0.1"},         {100.0, "100.0"},  {1e16, "1e+16"},
               {1.5e-5, "1.5e-05"}, {0.0001, "0.0001"}, {-0.0, "-0.0"},    {123456789012345.6, "123456789012345.6"},
               {1e22, "1e+22"},   {0.5, "0.5"},         {-3.25, "-3.25"}};
  for (const Case& c : cases) EXPECT_EQ(PythonFloatRepr(c.in), c.out) << c.in;
}

TEST(Cells, TextForms) {
  Cell date;
  date.type = Cell::Type::kDateTime;
  // Dates count milliseconds from 1970-01-01: 19727 days of 86,400,000 ms each.
  date.number = 19727.0 * 86400000.0;  // 2024-01-05
  EXPECT_EQ(CellText(date), "2024-01-05 00:00:00");
  Cell t;
  t.type = Cell::Type::kTime;
  // 46800 + 300 + 9 = 47109 seconds, in milliseconds.
  t.number = (13 * 3600 + 5 * 60 + 9) * 1000.0;
  EXPECT_EQ(CellText(t), "13:05:09");
  Cell b;
  b.type = Cell::Type::kBool;
  b.flag = true;
  EXPECT_EQ(CellText(b), "True");
  EXPECT_EQ(CellText(Cell{}), "");
}

TEST(Readers, RefuseFilesThatAreNotTheirKind) {
  std::string path = ::testing::TempDir() + "not_a_document.bin";
  {
    std::ofstream out(path, std::ios::binary);
    out << "this is plain text, neither a PDF nor a zip container";
  }
  // The unary plus turns each lambda into a plain function pointer; without it the three lambdas
  // have different types and the list has no common one.
  for (auto read : {+[](const std::string& p) { ReadPdf(p); }, +[](const std::string& p) { ReadDocxLines(p); },
                    +[](const std::string& p) { ReadXlsx(p); }}) {
    try {
      read(path);
      ADD_FAILURE() << "no error";
    } catch (const DocumentError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kMalformed);
      // The message has to name the file, so that a failure among many documents can be traced.
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace qo::documents
