/*
 * Turns the stored text of vectors and timestamps into numbers and decides from created_at and ttl
 * whether a row has run out. ParseEmbedding walks the text with one cursor that its helpers move
 * past what they accept. Expiry works on two time scales, true instants and local wall time:
 * ExpiryClock reads both from a single clock sample, ExpirySeconds reports which one a stored text
 * belongs to, and the age is taken on that scale. Expired and CountedLive share these steps but
 * answer differently when created_at cannot be read.
 */
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <limits>
#include <optional>

#include "lib/memstore/store.hpp"
#include "lib/telemetry/clock.hpp"
#include "lib/time/iso8601.hpp"

namespace qo::memstore {

namespace {

// Most stored vector values are short decimals ("-0.125", "0.0371"). One whose digits make an
// integer m of at most 2^53 with f <= 22 digits after the point is exactly m / 10^f: both are exact
// doubles and their quotient is rounded once, which is the correctly rounded value the general
// parser gives. False (nothing consumed) for any other form: an exponent, more digits, "1.".
bool ParseShortDecimal(std::string_view s, std::size_t& p, double* out) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* q = s.data() + p;
  const char* const end = s.data() + s.size();
  // The unsigned cast turns characters below '0' into huge values, so one comparison checks both
  // ends of the range.
  auto digit = [&] { return q != end && static_cast<unsigned>(*q - '0') < 10; };
  const bool negative = q != end && *q == '-';
  if (negative) ++q;
  const char* const start = q;
  uint64_t m = 0;  // wraps past 19 digits: such a text is refused below
  for (; digit(); ++q) m = m * 10 + static_cast<uint64_t>(*q - '0');
  const std::size_t whole = static_cast<std::size_t>(q - start);
  if (whole == 0) return false;
  std::size_t frac = 0;
  if (q != end && *q == '.') {
    const char* const point = ++q;
    for (; digit(); ++q) m = m * 10 + static_cast<uint64_t>(*q - '0');
    frac = static_cast<std::size_t>(q - point);
    if (frac == 0) return false;
  }
  if (q != end && (*q == 'e' || *q == 'E')) return false;
  // The digit count is tested first because 19 digits always fit in 64 bits, so m is known not to
  // have wrapped when it is compared. Leading zeros count as digits too.
  if (whole + frac > 19 || m > (uint64_t{1} << 53) || frac >= std::size(kPow10)) return false;
  // "-0.125" arrives here with m = 125 and frac = 3, giving 125 / 1000. The sign goes on last, so
  // "-0" keeps its negative zero.
  const double v = static_cast<double>(m) / kPow10[frac];
  *out = negative ? -v : v;
  p = static_cast<std::size_t>(q - s.data());
  return true;
}

// JSON number token or NaN / Infinity.
bool ParseNumber(std::string_view s, std::size_t& p, double* out) {
  // A refusal leaves p where it was, so the forms below start again from the token's first
  // character.
  if (ParseShortDecimal(s, p, out)) return true;
  auto starts = [&](std::string_view w) { return s.substr(p, w.size()) == w; };
  if (starts("NaN")) {
    *out = std::numeric_limits<double>::quiet_NaN();
    p += 3;
    return true;
  }
  if (starts("Infinity")) {
    *out = std::numeric_limits<double>::infinity();
    p += 8;
    return true;
  }
  if (starts("-Infinity")) {
    *out = -std::numeric_limits<double>::infinity();
    p += 9;
    return true;
  }
  // A value out of double's range, such as 1e999, sets ec and so fails the whole vector.
  auto [ptr, ec] = std::from_chars(s.data() + p, s.data() + s.size(), *out);
  if (ec != std::errc() || ptr == s.data() + p) return false;
  p = static_cast<std::size_t>(ptr - s.data());
  return true;
}

void SkipSpace(std::string_view s, std::size_t& p) {
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
}

}  // namespace

// "null" and "[]" both give an empty vector with *ok true, while malformed text gives an empty one
// with *ok false, so the caller must check *ok to tell them apart.
Embedding ParseEmbedding(std::string_view s, bool* ok) {
  *ok = true;
  Embedding out;
  std::size_t p = 0;
  SkipSpace(s, p);
  if (s.substr(p, 4) == "null") {
    p += 4;
    SkipSpace(s, p);
    *ok = p == s.size();
    return out;
  }
  if (p >= s.size() || s[p] != '[') {
    *ok = false;
    return out;
  }
  ++p;
  SkipSpace(s, p);
  // The empty array is settled here because the loop demands a number first, which is also why
  // "[1,]" is refused.
  if (p < s.size() && s[p] == ']') {
    ++p;
  } else {
    while (true) {
      SkipSpace(s, p);
      double v;
      if (!ParseNumber(s, p, &v)) {
        *ok = false;
        return {};
      }
      out.push_back(v);
      SkipSpace(s, p);
      if (p < s.size() && s[p] == ',') {
        ++p;
        continue;
      }
      if (p < s.size() && s[p] == ']') {
        ++p;
        break;
      }
      *ok = false;
      return {};
    }
  }
  SkipSpace(s, p);
  if (p != s.size()) {
    *ok = false;
    return {};
  }
  return out;
}

double NowSeconds() { return qo::telemetry::NowUnixSeconds(); }

ExpiryNow ExpiryClock() {
  const int64_t micros = qo::telemetry::NowUnixMicros();
  int64_t secs = micros / 1000000, usec = micros % 1000000;
  // Division truncates toward zero, so before 1970 the remainder is negative: -1 microsecond
  // becomes second -1 plus 999999.
  if (usec < 0) {
    usec += 1000000;
    secs -= 1;
  }
  ExpiryNow now;
  now.instant = static_cast<double>(secs) + usec / 1e6;
  std::tm tm{};
  const time_t t = static_cast<time_t>(secs);
  // The local calendar fields are read back as if they were UTC. In a zone two hours ahead,
  // instant 1000 gives wall 8200.
  now.wall = localtime_r(&t, &tm) != nullptr ? static_cast<double>(timegm(&tm)) + usec / 1e6 : now.instant;
  return now;
}

// A text without an offset is converted the same way as ExpiryNow.wall, so the two can be
// subtracted. On failure neither output is written.
bool ExpirySeconds(std::string_view text, double* seconds, bool* wall) {
  std::optional<qo::time::IsoTime> t = qo::time::ReadIsoTime(text);
  if (!t) return false;
  *wall = !t->aware;
  if (t->aware) {
    *seconds = qo::time::UnixSeconds(*t);
    return true;
  }
  std::tm tm{};
  tm.tm_year = t->year - 1900;
  tm.tm_mon = t->month - 1;
  tm.tm_mday = t->day;
  tm.tm_hour = t->hour;
  tm.tm_min = t->minute;
  tm.tm_sec = t->second;
  *seconds = static_cast<double>(timegm(&tm)) + t->microsecond / 1e6;
  return true;
}

std::string LocalNowIso() {
  const int64_t micros = qo::telemetry::NowUnixMicros();
  const int64_t usec = micros % 1000000;
  std::tm tm{};
  time_t secs = static_cast<time_t>(micros / 1000000);
  localtime_r(&secs, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  if (usec != 0) {
    char frac[16];
    // The zero padding keeps the place value: 450 microseconds must read ".000450", not ".450".
    std::snprintf(frac, sizeof frac, ".%06ld", static_cast<long>(usec));
    out += frac;
  }
  return out;
}

namespace {

// The ttl in seconds, or nothing when it is not a number (such a ttl never runs out).
std::optional<double> TtlSeconds(const Value& ttl) {
  if (auto* n = std::get_if<int64_t>(&ttl)) return static_cast<double>(*n);
  if (auto* d = std::get_if<double>(&ttl)) return *d;
  return std::nullopt;
}

// The age at `now` of a stored created_at, or nothing when it is no date-time text.
std::optional<double> AgeAt(const Value& created_at, const ExpiryNow& now) {
  const std::string* text = TextOf(created_at);
  double created;
  bool wall;
  if (text == nullptr || !ExpirySeconds(*text, &created, &wall)) return std::nullopt;
  return (wall ? now.wall : now.instant) - created;
}

}  // namespace

// A row whose ttl or created_at cannot be read never expires. The limit itself is still live: with
// ttl 60, age 60 is kept.
bool Expired(const Value& created_at, const Value& ttl, const ExpiryNow& now) {
  std::optional<double> ttl_seconds = TtlSeconds(ttl);
  if (!ttl_seconds) return false;
  std::optional<double> age = AgeAt(created_at, now);
  if (!age) return false;
  return *age > *ttl_seconds;
}

bool CountedLive(const Value& created_at, const Value& ttl, const ExpiryNow& now) {
  if (IsNull(ttl)) return true;
  // The age is checked before the ttl's type, so a row with a non-null ttl and an unreadable
  // created_at is not counted, although Expired would not call it expired.
  std::optional<double> age = AgeAt(created_at, now);
  if (!age) return false;
  std::optional<double> ttl_seconds = TtlSeconds(ttl);
  return !ttl_seconds || *age <= *ttl_seconds;
}

}  // namespace qo::memstore
