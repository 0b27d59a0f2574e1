#include "lib/time/iso8601.hpp"

#include <cstddef>
#include <ctime>

namespace qo::time {

namespace {

// Reads ISO 8601 fields left to right; every read checks that its bytes are there.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return at_ == text_.size(); }
  bool Peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

  bool Take(char c) {
    if (!Peek(c)) return false;
    ++at_;
    return true;
  }

  bool PeekDigit() const { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; }

  // Exactly `n` ASCII digits as a number.
  bool Digits(int n, int* out) {
    if (text_.size() - at_ < static_cast<std::size_t>(n)) return false;
    int v = 0;
    for (int i = 0; i < n; ++i, ++at_) {
      const char c = text_[at_];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
  }

  // One or more ASCII digits of a fraction of a second, in microseconds; digits past the sixth
  // are cut off, not rounded.
  bool Fraction(int* out) {
    if (!PeekDigit()) return false;
    int us = 0, scale = 100000;
    for (; PeekDigit(); ++at_) {
      us += (text_[at_] - '0') * scale;
      scale /= 10;
    }
    *out = us;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : kDays[m - 1];
}

bool ReadDate(Cursor& c, IsoTime& t) {
  return c.Digits(4, &t.year) && c.Take('-') && c.Digits(2, &t.month) && c.Take('-') && c.Digits(2, &t.day) &&
         t.year >= 1 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= DaysInMonth(t.year, t.month);
}

// HH:MM, optionally :SS and a fraction after the seconds.
bool ReadClock(Cursor& c, IsoTime& t) {
  if (!(c.Digits(2, &t.hour) && c.Take(':') && c.Digits(2, &t.minute))) return false;
  if (c.Take(':')) {
    if (!c.Digits(2, &t.second)) return false;
    if ((c.Take('.') || c.Take(',')) && !c.Fraction(&t.microsecond)) return false;
  }
  return t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

// 'Z', or a sign and HH, HHMM, HH:MM or HH:MM:SS, below one day.
bool ReadZone(Cursor& c, IsoTime& t) {
  t.aware = true;
  if (c.Take('Z')) return true;
  const bool west = c.Peek('-');
  if (!(c.Take('+') || c.Take('-'))) return false;
  int h = 0, m = 0, s = 0;
  if (!c.Digits(2, &h)) return false;
  if (c.Take(':')) {
    if (!c.Digits(2, &m)) return false;
    if (c.Take(':') && !c.Digits(2, &s)) return false;
  } else if (c.PeekDigit() && !c.Digits(2, &m)) {
    return false;
  }
  if (h > 23 || m > 59 || s > 59) return false;
  const int64_t us = (int64_t{h} * 3600 + m * 60 + s) * 1000000;
  t.offset_us = west ? -us : us;
  return true;
}

}  // namespace

std::optional<IsoTime> ReadIsoTime(std::string_view text, IsoZones zones) {
  Cursor c(text);
  IsoTime t;
  if (!ReadDate(c, t)) return std::nullopt;
  if (!c.AtEnd()) {
    if (!(c.Take('T') || c.Take(' ')) || !ReadClock(c, t)) return std::nullopt;
    if (!c.AtEnd() && !ReadZone(c, t)) return std::nullopt;
    if (!c.AtEnd()) return std::nullopt;
  }
  if (zones == IsoZones::kNaiveOrUtc && t.offset_us != 0) return std::nullopt;
  return t;
}

double UnixSeconds(const IsoTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  const double base = t.aware ? static_cast<double>(timegm(&tm)) - static_cast<double>(t.offset_us / 1000000)
                              : static_cast<double>(mktime(&tm));
  return base + t.microsecond / 1e6;
}

}  // namespace qo::time
