/*
 * Checks how environment text becomes a typed value, then how the file helpers report success and
 * failure. CastEnvValue tries the boolean words first, then integers, then floats, and leaves
 * whatever fits none of them as text. The file tests use the real file system and compare returned
 * codes with errno values, 0 meaning success.
 */
#include "lib/config/env_value.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qo::config {
namespace {

using Kind = EnvValue::Kind;

TEST(EnvValueTest, BooleansComeFirst) {
  for (const char* t : {"true", "TRUE", "Yes", "1"}) {
    EnvValue v = CastEnvValue(t);
    EXPECT_EQ(v.kind, Kind::kBool) << t;
    EXPECT_TRUE(v.boolean) << t;
  }
  for (const char* t : {"false", "No", "0"}) {
    EnvValue v = CastEnvValue(t);
    EXPECT_EQ(v.kind, Kind::kBool) << t;
    EXPECT_FALSE(v.boolean) << t;
  }
  EXPECT_EQ(CastEnvValue(" 1").kind, Kind::kInt);  // nothing is trimmed for the boolean rules
  EXPECT_EQ(CastEnvValue("off").kind, Kind::kText);
}

TEST(EnvValueTest, IntegersAsPythonReadsThem) {
  struct Case { const char* text; int64_t value; };
  // Whitespace around the number is dropped, including the UTF-8 no-break space and ideographic
  // space. That literal is split before the 9 because a hex escape would otherwise take the digit
  // in.
  for (Case c : {Case{" 8000 ", 8000}, Case{"1_000", 1000}, Case{"-007", -7}, Case{"+5", 5},
                 Case{"\t42\n", 42}, Case{"\xc2\xa0" "9\xe3\x80\x80", 9}, Case{"00", 0}}) {
    EnvValue v = CastEnvValue(c.text);
    ASSERT_EQ(v.kind, Kind::kInt) << c.text;
    EXPECT_FALSE(v.big);
    EXPECT_EQ(v.integer, c.value) << c.text;
  }
  // Thirty digits do not fit in 64 bits, so the value stays an integer but is carried as signed
  // decimal text.
  EnvValue big = CastEnvValue("-123456789012345678901234567890");
  ASSERT_EQ(big.kind, Kind::kInt);
  EXPECT_TRUE(big.big);
  EXPECT_EQ(big.digits, "-123456789012345678901234567890");
  // An underscore is accepted only singly and between digits.
  for (const char* t : {"1__0", "_1", "1_", "+-1", "0x10", "1 2", "", " "}) {
    EXPECT_NE(CastEnvValue(t).kind, Kind::kInt) << t;
  }
}

TEST(EnvValueTest, FloatsAsPythonReadsThem) {
  struct Case { const char* text; double value; };
  // Out-of-range exponents are not errors: 1e400 becomes infinity and 1e-400 becomes zero.
  for (Case c : {Case{"2.0", 2.0}, Case{" .5", 0.5}, Case{"5.", 5.0}, Case{"1e3", 1000.0},
                 Case{"1_000.2_5", 1000.25}, Case{"-1E-2", -0.01}, Case{"1e400", HUGE_VAL},
                 Case{"-Infinity", -HUGE_VAL}, Case{"iNf", HUGE_VAL}, Case{"1e-400", 0.0}}) {
    EnvValue v = CastEnvValue(c.text);
    ASSERT_EQ(v.kind, Kind::kFloat) << c.text;
    EXPECT_EQ(v.real, c.value) << c.text;
  }
  EnvValue nan = CastEnvValue(" NaN ");
  ASSERT_EQ(nan.kind, Kind::kFloat);
  // NaN compares unequal even to itself, so it cannot join the table above.
  EXPECT_TRUE(std::isnan(nan.real));
  // The whole text must be a number; a valid start, as in "1.0f" or "infinit", is not enough.
  for (const char* t : {"0.0.0.0", ".", "1e", "1._5", "e5", "infinit", "1.0f", "--1"}) {
    EXPECT_EQ(CastEnvValue(t).kind, Kind::kText) << t;
  }
}

}  // namespace
}  // namespace qo::config

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "lib/config/file.hpp"

namespace qo::config {
namespace {

TEST(FileTest, ReadsWholeFilesAndReportsErrno) {
  std::string path = ::testing::TempDir() + "/qo_config_file_test.txt";
  {
    // The inner scope closes the stream, so that all 100,003 bytes are written out before the file
    // is read.
    std::ofstream f(path, std::ios::binary);
    f << std::string(100000, 'x') << "end";
  }
  std::string text;
  EXPECT_EQ(StatPath(path), 0);
  EXPECT_EQ(ReadWholeFile(path, &text), 0);
  EXPECT_EQ(text.size(), 100003u);
  EXPECT_EQ(ReadWholeFile(::testing::TempDir(), &text), EISDIR);
  EXPECT_EQ(ReadWholeFile(path + ".missing", &text), ENOENT);
  EXPECT_EQ(StatPath(path + ".missing"), ENOENT);
  std::remove(path.c_str());
}

TEST(FileTest, WorkingDirectoryIsTheProcesssOwn) {
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(WorkingDirectory(), std::string(here));
}

}  // namespace
}  // namespace qo::config
