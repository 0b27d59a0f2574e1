/*
 * Runs ReadIsoTime over tables of texts it must read and texts it must refuse, then checks the
 * stricter zone mode and the conversion to Unix seconds. Read cases compare each field of the
 * result, while refused ones need only an empty optional. UnixSeconds takes what ReadIsoTime
 * returned, so its test depends on the reader as well. That last test changes the TZ variable of
 * the whole process and has to put it back.
 */
#include "lib/time/iso8601.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using qo::time::IsoTime;
using qo::time::IsoZones;
using qo::time::ReadIsoTime;

// A read text and the fields datetime.fromisoformat gives it.
struct ReadCase {
  const char* text;
  int y, mo, d, h, mi, s, us;
  // False means the text named no zone. The offset is 0 both then and for "Z", so this flag is
  // what tells a naive time from a UTC one.
  bool aware;
  // Signed, positive east of UTC: "-0530" gives -19800 seconds, which is -19800000000 microseconds
  // and needs 64 bits.
  int64_t offset_us;
};

// The LL suffix makes the product 64-bit; 3600000000 does not fit a 32-bit int.
constexpr int64_t kHour = 3600LL * 1000000;
constexpr int64_t kMinute = 60LL * 1000000;

class ReadsAsFromisoformat : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadsAsFromisoformat, Fields) {
  const ReadCase& c = GetParam();
  std::optional<IsoTime> t = ReadIsoTime(c.text);
  // ASSERT leaves the test here on an empty result, so the dereferences below are not reached.
  ASSERT_TRUE(t.has_value()) << c.text;
  EXPECT_EQ(t->year, c.y);
  EXPECT_EQ(t->month, c.mo);
  EXPECT_EQ(t->day, c.d);
  EXPECT_EQ(t->hour, c.h);
  EXPECT_EQ(t->minute, c.mi);
  EXPECT_EQ(t->second, c.s);
  // The fraction is padded on the right to six digits and cut, not rounded: ".2" gives 200000 and
  // ".999999999" gives 999999, so it never carries into the seconds.
  EXPECT_EQ(t->microsecond, c.us);
  EXPECT_EQ(t->aware, c.aware);
  EXPECT_EQ(t->offset_us, c.offset_us);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ReadsAsFromisoformat,
    ::testing::Values(
        // What isoformat() writes.
        ReadCase{"2024-02-29T13:45:10", 2024, 2, 29, 13, 45, 10, 0, false, 0},
        ReadCase{"2024-02-29T13:45:10.250000", 2024, 2, 29, 13, 45, 10, 250000, false, 0},
        ReadCase{"2024-02-29T13:45:10+00:00", 2024, 2, 29, 13, 45, 10, 0, true, 0},
        ReadCase{"2024-02-29T13:45:10.000001-08:00", 2024, 2, 29, 13, 45, 10, 1, true, -8 * kHour},
        ReadCase{"2024-02-29T13:45:10+05:30:15", 2024, 2, 29, 13, 45, 10, 0, true, 5 * kHour + 30 * kMinute + 15000000},
        // The other spellings fromisoformat reads.
        ReadCase{"2024-02-29", 2024, 2, 29, 0, 0, 0, 0, false, 0},
        ReadCase{"2024-02-29 13:45:10", 2024, 2, 29, 13, 45, 10, 0, false, 0},
        ReadCase{"2024-02-29T13:45", 2024, 2, 29, 13, 45, 0, 0, false, 0},
        ReadCase{"2024-02-29T13:45Z", 2024, 2, 29, 13, 45, 0, 0, true, 0},
        ReadCase{"2024-02-29T13:45:10Z", 2024, 2, 29, 13, 45, 10, 0, true, 0},
        ReadCase{"2024-02-29T13:45:10.2", 2024, 2, 29, 13, 45, 10, 200000, false, 0},
        ReadCase{"2024-02-29T13:45:10,5", 2024, 2, 29, 13, 45, 10, 500000, false, 0},
        ReadCase{"2024-02-29T13:45:10.12345", 2024, 2, 29, 13, 45, 10, 123450, false, 0},
        ReadCase{"2024-02-29T13:45:10.1234567", 2024, 2, 29, 13, 45, 10, 123456, false, 0},
        ReadCase{"2024-02-29T13:45:10.999999999", 2024, 2, 29, 13, 45, 10, 999999, false, 0},
        ReadCase{"2024-02-29T13:45:10.25Z", 2024, 2, 29, 13, 45, 10, 250000, true, 0},
        ReadCase{"2024-02-29T13:45:10+05", 2024, 2, 29, 13, 45, 10, 0, true, 5 * kHour},
        ReadCase{"2024-02-29T13:45:10-0530", 2024, 2, 29, 13, 45, 10, 0, true, -(5 * kHour + 30 * kMinute)},
        ReadCase{"2024-02-29T13:45:10-00:00", 2024, 2, 29, 13, 45, 10, 0, true, 0},
        ReadCase{"2024-02-29T13:45:10+23:59:59", 2024, 2, 29, 13, 45, 10, 0, true, 86399LL * 1000000},
        // Calendar edges.
        ReadCase{"2000-02-29", 2000, 2, 29, 0, 0, 0, 0, false, 0},
        ReadCase{"0001-01-01T00:00:00", 1, 1, 1, 0, 0, 0, 0, false, 0},
        ReadCase{"9999-12-31T23:59:59.999999", 9999, 12, 31, 23, 59, 59, 999999, false, 0}));

// Texts fromisoformat refuses, and forms it reads that this reader leaves to it (week dates, the
// basic notation, another separator, hours alone, fractions of a zone): all refused here.
class Refuses : public ::testing::TestWithParam<std::string> {};

// The parameter is a std::string so that a NUL inside the text survives. Cut at its NUL,
// "2024-02-29T13:45:10\0" would be a readable time and the case would prove nothing.
TEST_P(Refuses, Text) { EXPECT_FALSE(ReadIsoTime(GetParam()).has_value()) << GetParam(); }

INSTANTIATE_TEST_SUITE_P(
    Texts, Refuses,
    ::testing::Values(
        // Out-of-range fields.
        "2023-02-29", "1900-02-29", "2024-04-31", "2024-13-01", "2024-00-10", "2024-01-00", "0000-01-01",
        "2024-02-29T24:00:00", "2024-02-29T23:60:00", "2024-02-29T23:59:60", "2024-02-29T13:45:10+24:00",
        "2024-02-29T13:45:10+23:60", "2024-02-29T13:45:10+05:30:60",
        // Malformed or incomplete.
        "", "2024", "2024-02", "2024-2-29", "2024-02-2", "12024-02-29", "+2024-02-29", "2024-02-29T", "2024-02-29 ",
        "2024-02-29T13:4", "2024-02-29T13:45:1", "2024-02-29T13:45:10.", "2024-02-29T13:45.5", "2024-02-29T13:45:10+5",
        "2024-02-29T13:45:10+05:", "2024-02-29T13:45:10+05:3", "2024-02-29T13:45:10+05:30:",
        // Trailing or leading junk, and a second zone.
        " 2024-02-29", "2024-02-29T13:45:10 ", "2024-02-29T13:45:10Zjunk", "2024-02-29T13:45:10+05:30Z",
        "2024-02-29T13:45:10z", "2024-02-29T13:45:10 Z",
        // NUL, and digits that are not ASCII (U+FF12 and U+0662).
        std::string("2024-02-29\0T13:45:10", 19), std::string("2024-02-29T13:45:10\0", 20), "\xEF\xBC\x92" "024-02-29",
        "2024-02-29T1\xD9\xA2:45:10",
        // Left to fromisoformat.
        "20240229", "2024-W09-4", "2024-02-29x13:45:10", "2024-02-29T13", "2024-02-29T134510",
        "2024-02-29T13:45:10+053015", "2024-02-29T13:45:10+05:30:15.5", "2024-02-29T13:45:10.Z"));

TEST(ReadIsoTime, NaiveOrUtcRefusesOtherOffsets) {
  for (const char* utc : {"2024-02-29T13:45:10", "2024-02-29T13:45:10Z", "2024-02-29T13:45:10+00:00",
                          "2024-02-29T13:45:10-00:00", "2024-02-29T13:45:10+00"}) {
    EXPECT_TRUE(ReadIsoTime(utc, IsoZones::kNaiveOrUtc).has_value()) << utc;
  }
  for (const char* other : {"2024-02-29T13:45:10+05:30", "2024-02-29T13:45:10-00:00:01"}) {
    // Reading the text without a zone limit first shows it is well formed, so the refusal on the
    // next line can only come from its offset. One second away from UTC is enough.
    EXPECT_TRUE(ReadIsoTime(other).has_value()) << other;
    EXPECT_FALSE(ReadIsoTime(other, IsoZones::kNaiveOrUtc).has_value()) << other;
  }
}

TEST(UnixSeconds, AwareAtItsOffsetNaiveInTheHostZone) {
  // The optional is dereferenced unchecked, so pass only texts that ReadIsoTime accepts.
  auto seconds = [](const char* text) { return qo::time::UnixSeconds(*ReadIsoTime(text)); };
  EXPECT_EQ(seconds("1970-01-01T00:00:00Z"), 0.0);
  // The fraction counts forward from the whole second even before 1970: -1 + 0.5 is -0.5.
  EXPECT_EQ(seconds("1969-12-31T23:59:59.5Z"), -0.5);
  // 13:45:10 read as UTC is 1709214310; a zone 5:30 ahead reached that clock time 19800 seconds
  // earlier.
  EXPECT_EQ(seconds("2024-02-29T13:45:10.25+05:30"), 1709214310.25 - 19800);
  EXPECT_EQ(seconds("2024-02-29T13:45:10-00:00:30"), 1709214340.0);
  const char* zone = std::getenv("TZ");
  // Copied because the setenv below may invalidate the pointer getenv returned.
  std::string saved = zone != nullptr ? zone : "";
  // EST5 is five hours behind UTC with no summer time, so the result does not depend on the host:
  // midnight UTC on 2024-01-01 is 1704067200, plus 18000 is 1704085200.
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(seconds("2024-01-01"), 1704085200.0);
  EXPECT_EQ(seconds("2024-01-01T00:00:00.5"), 1704085200.5);
  // An unset TZ and an empty one mean different things to the C library, so a variable that was
  // not set is removed again.
  if (zone != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Makes the C library take up the restored zone; without it, later tests in this process could
  // still run under EST5.
  tzset();
}

}  // namespace
