// The one reader of ISO 8601 date-time texts. It reads the extended-notation forms that Python's
// datetime.fromisoformat reads, to the same fields, and refuses everything else: a caller that
// holds Python hands a refused text to fromisoformat itself, which reads it in one of its rarer
// forms (week dates, the basic notation, any separator) or raises its own error; a Python-free
// caller treats a refused text as one it cannot judge.
//
// Read forms: YYYY-MM-DD, optionally followed by 'T' or ' ' and HH:MM, optionally :SS, optionally
// a fraction of a second ('.' or ',' and at least one digit; digits past the sixth are cut off, as
// fromisoformat cuts them), optionally a zone: 'Z', or a sign and HH, HHMM, HH:MM, HH:MM:SS or
// HH:MM:SS.ffffff below one day. Every field is range-checked (years 1..9999, the month's days,
// hours 0..23, minutes and seconds 0..59); only ASCII digits count as digits, and nothing may follow.
//
// Concurrency: pure functions of their arguments; any thread, no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qo::time {

// The fields of a read text. A text without a zone is naive (`aware` false, `offset_us` 0).
struct IsoTime {
  int year = 1, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, microsecond = 0;
  bool aware = false;
  int64_t offset_us = 0;  // east of UTC, |offset| below one day
};

// Which zones a caller takes: any, or only none and UTC (an offset of zero however written),
// for callers that order their times as naive-or-UTC without converting between offsets.
enum class IsoZones { kAny, kNaiveOrUtc };

// The fields of `text` when it is one of the read forms (and its zone one `zones` takes), else
// nothing.
std::optional<IsoTime> ReadIsoTime(std::string_view text, IsoZones zones = IsoZones::kAny);

// Seconds since the Unix epoch of `t` (with the fraction): a naive time is a wall-clock time in
// the host's zone (as mktime reads it), an aware one an instant at its offset.
double UnixSeconds(const IsoTime& t);

}  // namespace qo::time
