#include "lib/documents/documents.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace qo::documents {
namespace {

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

TEST(Utf8, FindsTheFirstInvalidByte) {
  EXPECT_FALSE(FirstInvalidUtf8("plain ascii text, longer than eight bytes").has_value());
  EXPECT_FALSE(FirstInvalidUtf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80").has_value());
  EXPECT_EQ(FirstInvalidUtf8("abc\xff"), 3u);
  EXPECT_EQ(FirstInvalidUtf8("\xed\xa0\x80"), 0u);  // a surrogate
  EXPECT_EQ(FirstInvalidUtf8("\xc0\xaf"), 0u);      // overlong
  EXPECT_EQ(FirstInvalidUtf8("ok\xe2\x82"), 2u);    // truncated
  EXPECT_EQ(NormaliseNewlines("a\r\nb\rc\n"), "a\nb\nc\n");
}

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
  for (const Case& c : cases) EXPECT_EQ(CsvToText(c.in), c.out) << c.in;
}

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
  date.number = 19727.0 * 86400000.0;  // 2024-01-05
  EXPECT_EQ(CellText(date), "2024-01-05 00:00:00");
  Cell t;
  t.type = Cell::Type::kTime;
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
  for (auto read : {+[](const std::string& p) { ReadPdf(p); }, +[](const std::string& p) { ReadDocxLines(p); },
                    +[](const std::string& p) { ReadXlsx(p); }}) {
    try {
      read(path);
      ADD_FAILURE() << "no error";
    } catch (const DocumentError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kMalformed);
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace qo::documents
