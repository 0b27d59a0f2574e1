/*
 * Stores memory records in SQLite and searches them by vector, by keywords or by a blend of the
 * two. Two in-memory caches shadow the table: VectorCache holds parsed embeddings and the lexicon
 * holds keyword data, each with the data version it reflects. That version moves when another
 * connection commits, upon which the vectors are repaired and the lexicon is dropped; the store's
 * own writes adjust or drop both after their commit. Search and Blend rank in memory, for large
 * sets first with approximate scores and an error bound, and then read the winning rows back by
 * key. The methods take no lock, so the caller must serialise them.
 */
#include "lib/memstore/store.hpp"

#include "lib/memory/scoring.hpp"

#include <sys/time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <span>
#include <thread>
#include <utility>

#include "lib/memory/vector.hpp"
#include "lib/memstore/blend.hpp"

namespace qo::memstore {

// Put binds its values in this order and picks some by position: 0 is the id, 3 the tenant, 4 the
// version, 7 updated_at and 10 the user. Moving a name here means changing those positions too.
const char* const kRecordColumns[35] = {
    "id",           "content",         "memory_type",      "tenant",           "version",
    "metadata_json", "created_at",     "updated_at",       "category",         "tags_json",
    "user_id",      "session_id",      "source_id",        "source_type",      "source_reliability",
    "is_confirmed", "is_disputed",     "related_to_json",  "derived_from_json", "contradicts_json",
    "supports_json", "importance_score", "confidence_score", "quality_score",   "embedding_json",
    "ttl",          "lifecycle",       "previous_version", "accessed_at",      "expires_at",
    "archived_at",  "deleted_at",      "needs_review",     "is_archived",      "is_deleted"};

// The record's columns without embedding_json, for reads whose vectors come from the cache instead
// of from JSON text.
const char* const kLexicalScanColumns =
    "id, content, memory_type, tenant, version, metadata_json, created_at, updated_at, category, tags_json, "
    "user_id, session_id, source_id, source_type, source_reliability, is_confirmed, is_disputed, "
    "related_to_json, derived_from_json, contradicts_json, supports_json, importance_score, confidence_score, "
    "quality_score, ttl, lifecycle, previous_version, accessed_at, expires_at, archived_at, deleted_at, "
    "needs_review, is_archived, is_deleted";

// TIMESTAMP columns get NUMERIC affinity in SQLite, which leaves ISO text as text. Comparing or
// ordering by created_at is therefore a text comparison for such values.
const char* const kCreateRecordsSql =
    "CREATE TABLE IF NOT EXISTS memory_records (\n"
    "    id TEXT NOT NULL,\n"
    "    content TEXT NOT NULL,\n"
    "    memory_type TEXT NOT NULL,\n"
    "    tenant TEXT NOT NULL DEFAULT 'default',\n"
    "    version INTEGER NOT NULL DEFAULT 1,\n"
    "    metadata_json TEXT NOT NULL DEFAULT '{}',\n"
    "    created_at TIMESTAMP NOT NULL,\n"
    "    updated_at TIMESTAMP NOT NULL,\n"
    "    category TEXT DEFAULT '',\n"
    "    tags_json TEXT DEFAULT '[]',\n"
    "    user_id TEXT DEFAULT '',\n"
    "    session_id TEXT,\n"
    "    source_id TEXT DEFAULT '',\n"
    "    source_type TEXT DEFAULT '',\n"
    "    source_reliability REAL DEFAULT 0.5,\n"
    "    is_confirmed BOOLEAN DEFAULT FALSE,\n"
    "    is_disputed BOOLEAN DEFAULT FALSE,\n"
    "    related_to_json TEXT DEFAULT '[]',\n"
    "    derived_from_json TEXT DEFAULT '[]',\n"
    "    contradicts_json TEXT DEFAULT '[]',\n"
    "    supports_json TEXT DEFAULT '[]',\n"
    "    importance_score REAL DEFAULT 0.0,\n"
    "    confidence_score REAL DEFAULT 0.0,\n"
    "    quality_score REAL DEFAULT 0.0,\n"
    "    embedding_json TEXT,\n"
    "    ttl INTEGER,\n"
    "    lifecycle TEXT DEFAULT 'created',\n"
    "    previous_version TEXT,\n"
    "    accessed_at TIMESTAMP,\n"
    "    expires_at TIMESTAMP,\n"
    "    archived_at TIMESTAMP,\n"
    "    deleted_at TIMESTAMP,\n"
    "    needs_review BOOLEAN DEFAULT FALSE,\n"
    "    is_archived BOOLEAN DEFAULT FALSE,\n"
    "    is_deleted BOOLEAN DEFAULT FALSE,\n"
    "    PRIMARY KEY (tenant, id)\n"
    ")";

namespace {

// `head` followed by "(tenant = ? AND id = ?)" for each of keys[off, end), joined by OR, with the
// keys appended to `params` in the same order.
std::string WhereKeys(std::string head, const std::vector<std::pair<std::string, std::string>>& keys,
                      std::size_t off, std::size_t end, std::vector<Value>* params) {
  // Two keys give "(tenant = ? AND id = ?) OR (tenant = ? AND id = ?)" and four parameters. An
  // empty range would leave `head` without a condition, so callers pass at least one key.
  for (std::size_t k = off; k < end; ++k) {
    if (k > off) head += " OR ";
    head += "(tenant = ? AND id = ?)";
    params->emplace_back(keys[k].first);
    params->emplace_back(keys[k].second);
  }
  return head;
}

// Naming the columns matches values by name and not by position, both in Put and on the two sides
// of the migration's copy.
std::string ColumnList() {
  std::string out;
  for (int i = 0; i < 35; ++i) {
    if (i > 0) out += ", ";
    out += kRecordColumns[i];
  }
  return out;
}

// The length in front keeps different pairs apart: ("ab", "c") becomes "2:abc" and ("a", "bc")
// becomes "1:abc", where plain joining would give "abc" for both.
std::string CacheKey(const std::string& tenant, const std::string& id) {
  std::string k = std::to_string(tenant.size());
  k += ':';
  k += tenant;
  k += id;
  return k;
}

// An integer is turned into its decimal text, so a key or owner stored as the number 42 still
// compares equal to "42". NULL and REAL values give no text.
std::optional<std::string> OptText(const Value& v) {
  if (const std::string* s = TextOf(v)) return *s;
  if (auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  return std::nullopt;
}

// Seconds since the epoch of an ISO 8601 date or date-time text, or false.
bool ParseIsoSeconds(std::string_view s, double* out) {
  // Hours, minutes and seconds start at 0, so a date alone means midnight.
  int y, mo, d, h = 0, mi = 0, sec = 0;
  // The length is tested before s[4] and s[7] are read, since a shorter text has no such
  // characters.
  if (!qo::memory::ParseFixedDigits(s, 0, 4, &y) || s.size() < 10 || s[4] != '-' || !qo::memory::ParseFixedDigits(s, 5, 2, &mo) || s[7] != '-' ||
      !qo::memory::ParseFixedDigits(s, 8, 2, &d)) {
    return false;
  }
  std::size_t p = 10;
  double frac = 0.0;
  bool aware = false;
  int offset = 0;
  if (p < s.size()) {
    if (s[p] != 'T' && s[p] != ' ') return false;
    ++p;
    // Once a time follows the date, its minutes are required and its seconds are optional:
    // "T10:30" is accepted and "T10" is not.
    if (!qo::memory::ParseFixedDigits(s, p, 2, &h) || p + 2 >= s.size() || s[p + 2] != ':' || !qo::memory::ParseFixedDigits(s, p + 3, 2, &mi)) return false;
    p += 5;
    if (p < s.size() && s[p] == ':') {
      if (!qo::memory::ParseFixedDigits(s, p + 1, 2, &sec)) return false;
      p += 3;
      if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
        ++p;
        // Digits are added with falling weight: ".25" gives 2 * 0.1 + 5 * 0.01 = 0.25. A dot or
        // comma with no digit after it fails below.
        double scale = 0.1;
        std::size_t start = p;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
          frac += (s[p] - '0') * scale;
          scale /= 10;
          ++p;
        }
        if (p == start) return false;
      }
    }
    if (p < s.size()) {
      if (s[p] == 'Z') {
        aware = true;
        ++p;
      } else if (s[p] == '+' || s[p] == '-') {
        // The colon and the minutes are optional: "+02:00", "+0200" and "+02" all give 7200
        // seconds, and "-05:30" gives -19800.
        int oh, om = 0;
        int sign = s[p] == '-' ? -1 : 1;
        if (!qo::memory::ParseFixedDigits(s, p + 1, 2, &oh)) return false;
        p += 3;
        if (p < s.size() && s[p] == ':') ++p;
        if (p < s.size()) {
          if (!qo::memory::ParseFixedDigits(s, p, 2, &om)) return false;
          p += 2;
        }
        aware = true;
        offset = sign * (oh * 3600 + om * 60);
      }
    }
    // Leftover characters make the whole text invalid, so that a half-understood time is not used.
    if (p != s.size()) return false;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // A negative tm_isdst leaves it to mktime to work out whether daylight saving applies at that
  // local time.
  tm.tm_isdst = -1;
  double base;
  // A zoned time is local time ahead of UTC by the offset, so the offset is subtracted:
  // 12:00+02:00 is 10:00 UTC. Text without a zone is read in the host's time zone, the form
  // LocalNowIso writes.
  if (aware) {
    base = static_cast<double>(timegm(&tm)) - offset;
  } else {
    base = static_cast<double>(mktime(&tm));
  }
  *out = base + frac;
  return true;
}

// JSON number token or NaN / Infinity.
bool ParseNumber(std::string_view s, std::size_t& p, double* out) {
  // `p` moves past the token on success and stays where it was on failure.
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
  // from_chars ignores the locale and accepts no leading space or plus sign. A number outside
  // double's range, such as 1e999, is reported as an error and so rejects the text.
  auto [ptr, ec] = std::from_chars(s.data() + p, s.data() + s.size(), *out);
  if (ec != std::errc() || ptr == s.data() + p) return false;
  p = static_cast<std::size_t>(ptr - s.data());
  return true;
}

void SkipSpace(std::string_view s, std::size_t& p) {
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
}

// Screening of large searches: cosine scores from float32 copies of the vectors, with the products
// summed in double. Against the exact scores their error is below kScreenSlack (rounding to float32
// changes each product by less than 2.5e-7 of |q_i r_i|, and sum |q_i r_i| <= |q| |r|).
constexpr double kScreenSlack = 1e-6;
// Sets smaller than this are scored exactly straight away, by Search and by Blend alike.
constexpr std::size_t kScreenRows = 2048;

// Writes out[begin, end) and nothing else, which lets threads share one output array. `qnorm` must
// not be 0, since it divides the scores; Search checks that before it screens.
void ApproxRange(const float* q, std::size_t dim, double qnorm, const float* matrix, const double* norms,
                 std::size_t begin, std::size_t end, double* out) {
  for (std::size_t r = begin; r < end; ++r) {
    const float* v = matrix + r * dim;
    // Eight independent sums let the compiler use vector instructions without reordering a single
    // running sum. With dim 10, one round covers eight values and the loop after it adds the last
    // two.
    double lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 8 <= dim; i += 8) {
      for (int k = 0; k < 8; ++k) lanes[k] += static_cast<double>(q[i + k]) * static_cast<double>(v[i + k]);
    }
    double t = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    for (; i < dim; ++i) t += static_cast<double>(q[i]) * static_cast<double>(v[i]);
    out[r] = norms[r] == 0.0 ? 0.0 : t / (qnorm * norms[r]);
  }
}

void ApproxScores(const std::vector<float>& q, double qnorm, const float* matrix, const double* norms,
                  std::size_t rows, double* out) {
  const std::size_t dim = q.size();
  // Threads are used from 2^21 products on, for instance 2048 rows of 1024 values, and at most
  // four of them. hardware_concurrency may report 0, which the max turns into 1.
  std::size_t threads = rows * dim >= (1u << 21) ? std::min<std::size_t>(4, std::max(1u, std::thread::hardware_concurrency())) : 1;
  if (threads <= 1) {
    ApproxRange(q.data(), dim, qnorm, matrix, norms, 0, rows, out);
    return;
  }
  std::vector<std::thread> pool;
  // Rounded up so that the chunks cover all rows: 10 rows on 4 threads are split 3, 3, 3 and 1.
  // With 5 rows the chunk is 2, the fourth range would start at 6, and the loop stops there.
  std::size_t chunk = (rows + threads - 1) / threads;
  for (std::size_t t = 0; t < threads; ++t) {
    std::size_t b = t * chunk, e = std::min(rows, b + chunk);
    if (b >= e) break;
    pool.emplace_back([&, b, e] { ApproxRange(q.data(), dim, qnorm, matrix, norms, b, e, out); });
  }
  // The threads refer to this call's arguments and chunk bounds, so they must end before it
  // returns.
  for (auto& th : pool) th.join();
}

}  // namespace

// An empty result has two meanings, told apart by `ok`: "null" and "[]" are valid and hold no
// vector, while malformed text gives an empty vector with `ok` false. The whole text must be used
// up, apart from spaces around it.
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
  if (p < s.size() && s[p] == ']') {
    ++p;
  } else {
    // A number is required after each comma, so "[1,]" is malformed.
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

bool IsoSeconds(std::string_view text, double* out) { return ParseIsoSeconds(text, out); }

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Local time without a zone, which ParseIsoSeconds reads back in the same zone. The fraction
// appears only when it is not zero: 120 microseconds are written as ".000120".
std::string LocalNowIso() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  if (tv.tv_usec != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06ld", static_cast<long>(tv.tv_usec));
    out += frac;
  }
  return out;
}

// A record without a numeric ttl, or whose created_at is not readable ISO text, does not expire.
// The comparison is strict: with a ttl of 60, a record is still live at exactly 60 seconds.
bool Expired(const Value& created_at, const Value& ttl, double now) {
  double ttl_seconds;
  if (auto* n = std::get_if<int64_t>(&ttl)) {
    ttl_seconds = static_cast<double>(*n);
  } else if (auto* d = std::get_if<double>(&ttl)) {
    ttl_seconds = *d;
  } else {
    return false;
  }
  const std::string* text = TextOf(created_at);
  double created;
  if (text == nullptr || !ParseIsoSeconds(*text, &created)) return false;
  return now - created > ttl_seconds;
}

// The vector cache: entries keyed by (tenant, id); vectors of one width are rows of one dense matrix.
class MemoryStore::VectorCache {
 public:
  // An entry keeps its slot number for as long as it is cached, while its `row` may change when
  // another row is removed. `row` counts within the block for `dim`.
  struct Slot {
    std::string tenant, id;
    std::optional<std::string> owner;
    std::size_t dim = 0;
    std::size_t row = 0;
    // The updated_at and version the vector was read with. Repair compares them with the table to
    // tell whether the vector must be read again.
    Value stamp_updated, stamp_version;
    bool used = false;
  };
  // Index r means the same vector in all the per-row arrays, so they must grow, shrink and move
  // together. slot_of_row is the inverse of Slot::row.
  struct Block {
    std::vector<double> data;
    std::vector<double> norms;
    std::vector<uint32_t> slot_of_row;
    // The same vectors rounded to float32, for the screening pass of large searches, and per row
    // whether rounding keeps the relative error bound (finite, no value beyond float32's range).
    std::vector<float> fdata;
    std::vector<uint8_t> unsafe;
    // The number of flags set in `unsafe`. Search screens a block only when this is 0, while Blend
    // looks at the flags row by row.
    std::size_t unsafe_rows = 0;
    // The same vectors quantised to 8 bits, row r as qdata[r * dim + i] * qscale[r] (within half a
    // step of each value), for the blended ranking's screening pass.
    std::vector<int8_t> qdata;
    std::vector<double> qscale;
  };

  // The connection's data version at which the entries matched the table.
  int64_t data_version = 0;

  std::size_t size() const { return index_.size(); }
  // The pointer leads into slots_, so it holds until a later Set adds a slot and the vector grows.
  // Removing an entry does not move the slots.
  const Slot* Find(const std::string& tenant, const std::string& id) const {
    auto it = index_.find(CacheKey(tenant, id));
    return it == index_.end() ? nullptr : &slots_[it->second];
  }
  // The values are copied out, so the result survives later repairs of the cache.
  Embedding VectorOf(const Slot& s) const {
    const Block& b = blocks_.at(s.dim);
    const double* p = b.data.data() + s.row * s.dim;
    return Embedding(p, p + s.dim);
  }
  void Set(const std::string& tenant, const std::string& id, const std::optional<std::string>& owner,
           const Embedding& vec, const Value& updated, const Value& version) {
    std::string key = CacheKey(tenant, id);
    auto it = index_.find(key);
    uint32_t slot_index;
    if (it != index_.end()) {
      slot_index = it->second;
      Slot& s = slots_[slot_index];
      if (s.dim != vec.size()) {
        // Detaching comes first because it needs the old width and row, which AttachRow
        // overwrites.
        DetachRow(slot_index);
        AttachRow(slot_index, vec);
      } else {
        Block& b = blocks_[s.dim];
        // With an unchanged width the vector is overwritten where it stands. Its norm and its
        // rounded copies must follow, or screening would rank the row by the old values.
        std::copy(vec.begin(), vec.end(), b.data.begin() + static_cast<std::ptrdiff_t>(s.row * s.dim));
        b.norms[s.row] = qo::memory::Norm(vec);
        WriteShadow(b, s.row, vec);
      }
    } else {
      // Slots freed by Remove are used again before the vector grows.
      if (!free_.empty()) {
        slot_index = free_.back();
        free_.pop_back();
      } else {
        slot_index = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
      }
      index_.emplace(std::move(key), slot_index);
      // The reference is taken after emplace_back, which may move all the slots.
      Slot& s = slots_[slot_index];
      s.tenant = tenant;
      s.id = id;
      s.used = true;
      AttachRow(slot_index, vec);
    }
    Slot& s = slots_[slot_index];
    s.owner = owner;
    s.stamp_updated = updated;
    s.stamp_version = version;
  }
  // An unknown key is ignored. The row is detached before the slot is cleared, since DetachRow
  // reads the width and row from it.
  void Remove(const std::string& tenant, const std::string& id) {
    auto it = index_.find(CacheKey(tenant, id));
    if (it == index_.end()) return;
    uint32_t slot_index = it->second;
    index_.erase(it);
    DetachRow(slot_index);
    Slot& s = slots_[slot_index];
    s = Slot();
    free_.push_back(slot_index);
  }
  // The keys are copied first because Remove clears slots, and the strings in them, while the loop
  // would still be walking them.
  void RemoveId(const std::string& id) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const Slot& s : slots_) {
      if (s.used && s.id == id) keys.emplace_back(s.tenant, s.id);
    }
    for (auto& [t, i] : keys) Remove(t, i);
  }
  template <class Fn>
  void ForEachSlot(Fn&& fn) const {
    for (const Slot& s : slots_) {
      if (s.used) fn(s);
    }
  }
  const std::vector<Slot>& slots() const { return slots_; }
  const std::map<std::size_t, Block>& blocks() const { return blocks_; }

 private:
 public:
  // Accepts 0 and magnitudes from 1e-30 to 1e30, well inside the range where float32 keeps its
  // full relative precision. NaN and infinities are refused.
  static bool Screenable(double x) {
    if (!std::isfinite(x)) return false;
    double m = std::fabs(x);
    return m == 0.0 || (m >= 1e-30 && m <= 1e30);
  }
 private:
  // The row must already exist in all the arrays. This fills its float32 and 8-bit copies and sets
  // its flag.
  static void WriteShadow(Block& b, std::size_t row, const Embedding& vec) {
    std::size_t dim = vec.size();
    bool safe = true;
    for (std::size_t i = 0; i < dim; ++i) {
      b.fdata[row * dim + i] = static_cast<float>(vec[i]);
      safe = safe && Screenable(vec[i]);
    }
    uint8_t flag = safe ? 0 : 1;
    // The new flag is added before the old one is taken off, so the unsigned count does not pass
    // below 0 on the way.
    b.unsafe_rows += flag;
    b.unsafe_rows -= b.unsafe[row];
    b.unsafe[row] = flag;
    double top = 0.0;
    for (std::size_t i = 0; i < dim; ++i) top = std::max(top, std::isfinite(vec[i]) ? std::fabs(vec[i]) : 0.0);
    // The largest magnitude maps to 127: with a top of 1.27 the step is 0.01, so 0.5 is stored as
    // 50 and -1.27 as -127. A zero vector has step 0 and is stored as zeros, which avoids dividing
    // by it.
    double scale = top / 127.0;
    b.qscale[row] = scale;
    for (std::size_t i = 0; i < dim; ++i) {
      double v = scale == 0.0 || !std::isfinite(vec[i]) ? 0.0 : std::nearbyint(vec[i] / scale);
      b.qdata[row * dim + i] = static_cast<int8_t>(std::clamp(v, -127.0, 127.0));
    }
  }
  // The new row goes at the end of its width's block, which is created when this is the first
  // vector of that width.
  void AttachRow(uint32_t slot_index, const Embedding& vec) {
    Slot& s = slots_[slot_index];
    Block& b = blocks_[vec.size()];
    s.dim = vec.size();
    s.row = b.norms.size();
    b.data.insert(b.data.end(), vec.begin(), vec.end());
    b.norms.push_back(qo::memory::Norm(vec));
    b.slot_of_row.push_back(slot_index);
    b.fdata.resize(b.data.size());
    // The flag starts at 0 because WriteShadow takes the old flag off the count before it sets the
    // new one.
    b.unsafe.push_back(0);
    b.qdata.resize(b.data.size());
    b.qscale.push_back(0.0);
    WriteShadow(b, s.row, vec);
  }
  // The last row is moved into the gap so that the matrix stays dense. Removing A from rows A, B,
  // C leaves C, B, and C's slot then points to row 0. Since this changes another entry's row, the
  // store raises vector_epoch_ with each removal.
  void DetachRow(uint32_t slot_index) {
    Slot& s = slots_[slot_index];
    Block& b = blocks_[s.dim];
    std::size_t last = b.norms.size() - 1;
    if (s.row != last) {
      std::copy(b.data.begin() + static_cast<std::ptrdiff_t>(last * s.dim),
                b.data.begin() + static_cast<std::ptrdiff_t>((last + 1) * s.dim),
                b.data.begin() + static_cast<std::ptrdiff_t>(s.row * s.dim));
      b.norms[s.row] = b.norms[last];
      std::copy(b.fdata.begin() + static_cast<std::ptrdiff_t>(last * s.dim),
                b.fdata.begin() + static_cast<std::ptrdiff_t>((last + 1) * s.dim),
                b.fdata.begin() + static_cast<std::ptrdiff_t>(s.row * s.dim));
      std::copy(b.qdata.begin() + static_cast<std::ptrdiff_t>(last * s.dim),
                b.qdata.begin() + static_cast<std::ptrdiff_t>((last + 1) * s.dim),
                b.qdata.begin() + static_cast<std::ptrdiff_t>(s.row * s.dim));
      b.qscale[s.row] = b.qscale[last];
      b.unsafe_rows -= b.unsafe[s.row];  // the removed row's flag; the moved row keeps its count
      b.unsafe[s.row] = b.unsafe[last];
      uint32_t moved = b.slot_of_row[last];
      b.slot_of_row[s.row] = moved;
      slots_[moved].row = s.row;
    }
    // When the removed row is itself the last, nothing was moved above and its flag leaves the
    // count here.
    if (s.row == last) b.unsafe_rows -= b.unsafe[last];
    b.data.resize(last * s.dim);
    b.fdata.resize(last * s.dim);
    b.qdata.resize(last * s.dim);
    b.qscale.pop_back();
    b.norms.pop_back();
    b.unsafe.pop_back();
    b.slot_of_row.pop_back();
    // An emptied width is dropped, so the searches do not meet blocks without rows. This ends the
    // life of `b`, so it has to come last.
    if (b.norms.empty()) blocks_.erase(s.dim);
  }

  // May contain cleared slots, whose numbers are listed in free_. The number of cached entries is
  // therefore index_.size() and not the size of this vector.
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  std::unordered_map<std::string, uint32_t> index_;
  // Ordered by width. A std::map does not move its blocks when others are added, so a reference to
  // one stays good until that block is erased.
  std::map<std::size_t, Block> blocks_;
};

MemoryStore::MemoryStore(std::string path, std::optional<int64_t> max_cached_vectors)
    : path_(std::move(path)), max_cached_(max_cached_vectors) {
  InitDb();
}

// Defined here, where VectorCache is complete, because destroying the pointer to it needs the full
// type.
MemoryStore::~MemoryStore() = default;

// Opens the database on first use, and again if the store is used after Close.
Connection& MemoryStore::Conn() {
  if (!conn_) conn_ = std::make_unique<Connection>(path_);
  return *conn_;
}

void MemoryStore::Close() {
  // Data versions of different connections cannot be compared, so neither cache may outlive the
  // connection.
  conn_.reset();
  Invalidate();
  DropLexicon();
}

void MemoryStore::Migrate() {
  Connection& c = Conn();
  Rows info = c.Query("PRAGMA table_info(memory_records)");
  // There is nothing to copy when the table does not exist yet; InitDb creates it.
  if (info.rows.empty()) return;
  int name_col = info.Index("name"), pk_col = info.Index("pk");
  for (const auto& row : info.rows) {
    const std::string* name = TextOf(row[name_col]);
    if (name != nullptr && *name == "tenant") {
      // table_info gives 0 for a column outside the primary key. A tenant column inside the key
      // means the layout is already the new one.
      auto* pk = std::get_if<int64_t>(&row[pk_col]);
      if (pk != nullptr && *pk != 0) return;
    }
  }
  std::string cols = ColumnList();
  // The whole migration is one transaction: a failure leaves the old table as it was.
  c.Begin();
  try {
    // The old table must give up its name before the new one can be created under it, and it is
    // dropped only once its rows have been copied.
    c.Execute("ALTER TABLE memory_records RENAME TO memory_records_legacy");
    c.Execute(kCreateRecordsSql);
    c.Execute("INSERT INTO memory_records (" + cols + ") SELECT " + cols + " FROM memory_records_legacy");
    c.Execute("DROP TABLE memory_records_legacy");
    c.Commit();
  } catch (...) {
    c.Rollback();
    throw;
  }
}

void MemoryStore::InitDb() {
  Connection& c = Conn();
  // Migrate has to run first: with the old table in place, CREATE TABLE IF NOT EXISTS would leave
  // its layout alone. The indexes follow because those of a renamed table keep their names until
  // it is dropped, and IF NOT EXISTS would skip them.
  Migrate();
  c.Execute(kCreateRecordsSql);
  c.Execute("CREATE INDEX IF NOT EXISTS idx_tenant ON memory_records(tenant)");
  c.Execute("CREATE INDEX IF NOT EXISTS idx_tenant_user ON memory_records(tenant, user_id)");
  c.Execute("CREATE INDEX IF NOT EXISTS idx_memory_type ON memory_records(memory_type)");
  c.Execute("CREATE INDEX IF NOT EXISTS idx_created_at ON memory_records(created_at)");
  c.Execute(
      "CREATE TABLE IF NOT EXISTS memory_feedback (id TEXT PRIMARY KEY, result_id TEXT NOT NULL, tenant TEXT NOT "
      "NULL DEFAULT 'default', user_id TEXT DEFAULT '', type TEXT NOT NULL, comment TEXT DEFAULT '', created_at "
      "TIMESTAMP NOT NULL, metadata_json TEXT NOT NULL DEFAULT '{}')");
  c.Execute("CREATE INDEX IF NOT EXISTS idx_feedback_tenant_result ON memory_feedback(tenant, result_id)");
  c.Execute(
      "CREATE TABLE IF NOT EXISTS memory_scoring_policy (tenant TEXT PRIMARY KEY, weights_json TEXT NOT NULL, "
      "updated_at TIMESTAMP NOT NULL)");
  c.Commit();
}

void MemoryStore::Invalidate() {
  cache_.reset();
  // Lexicon records remember their vector's slot and row together with this number, so raising it
  // makes Blend look them up again.
  ++vector_epoch_;
}

void MemoryStore::DropLexicon() { lexicon_.reset(); }

std::size_t MemoryStore::CacheSize() const { return cache_ ? cache_->size() : 0; }

std::optional<int64_t> MemoryStore::CacheDataVersion() const {
  if (!cache_) return std::nullopt;
  return cache_->data_version;
}

// Hands over the count and starts again from 0.
int64_t MemoryStore::TakeMalformed() { return std::exchange(malformed_, 0); }

// The inner LIMIT stops the count one past the maximum: with a maximum of 1000 it ends at 1001,
// which is enough to decide, however large the table is. Without a maximum no query is run.
bool MemoryStore::TooManyToCache() {
  if (!max_cached_) return false;
  Rows r = Conn().Query(
      "SELECT COUNT(*) FROM (SELECT 1 FROM memory_records WHERE embedding_json IS NOT NULL LIMIT ?)",
      {Value(*max_cached_ + 1)});
  return std::get<int64_t>(r.rows.at(0).at(0)) > *max_cached_;
}

// Returns the cache in step with the table, or null when none is held; it does not build one. The
// data version does not move for commits on this connection, so Put, Delete and the other writers
// must keep the cache right themselves.
MemoryStore::VectorCache* MemoryStore::Fresh() {
  if (!cache_) return nullptr;
  int64_t version = Conn().DataVersion();
  if (version != cache_->data_version) Repair(version);
  return cache_.get();
}

// Builds the cache when there is none, and returns null when the table holds more embeddings than
// the maximum.
MemoryStore::VectorCache* MemoryStore::Vectors() {
  if (VectorCache* c = Fresh()) return c;
  if (TooManyToCache()) return nullptr;
  Connection& c = Conn();
  // Filled as a local and installed at the end, so a failure during the scan leaves no partly
  // filled cache behind.
  auto cache = std::make_unique<VectorCache>();
  // Read before the rows. If another connection commits in between, the noted version is too old
  // and the next use repairs the cache; read afterwards, it could pass old vectors off as current.
  cache->data_version = c.DataVersion();
  c.ForEach("SELECT id, tenant, user_id, embedding_json, updated_at, version FROM memory_records WHERE "
            "embedding_json IS NOT NULL",
            {}, [&](const std::vector<Value>& row) {
              const std::string* text = TextOf(row[3]);
              if (text == nullptr || text->empty()) return;
              bool ok;
              Embedding e = ParseEmbedding(*text, &ok);
              // A malformed embedding is counted and left out, so one bad record does not stop the
              // build.
              if (!ok) {
                ++malformed_;
                return;
              }
              if (e.empty()) return;
              cache->Set(OptText(row[1]).value_or(""), OptText(row[0]).value_or(""), OptText(row[2]), e, row[4],
                         row[5]);
            });
  cache_ = std::move(cache);
  ++vector_epoch_;
  return cache_.get();
}

// Compares keys and stamps first, without reading any JSON, then removes the entries whose rows
// are gone, and finally reads the embeddings of the changed keys in batches.
void MemoryStore::Repair(int64_t data_version) {
  ++repairs_;
  // Raised before anything moves, so that positions remembered elsewhere are given up even if the
  // repair fails half way.
  ++vector_epoch_;
  Connection& c = Conn();
  VectorCache& cache = *cache_;
  struct Live {
    Value updated, version;
  };
  std::unordered_map<std::string, Live> live;
  std::vector<std::pair<std::string, std::string>> changed;
  c.ForEach("SELECT id, tenant, updated_at, version FROM memory_records WHERE embedding_json IS NOT NULL", {},
            [&](const std::vector<Value>& row) {
              std::string id = OptText(row[0]).value_or(""), tenant = OptText(row[1]).value_or("");
              live[CacheKey(tenant, id)] = Live{row[2], row[3]};
              const VectorCache::Slot* s = cache.Find(tenant, id);
              const std::string* updated = TextOf(row[2]);
              // Without an updated_at the stamps cannot show a change, so such a record is read
              // again at each repair.
              bool empty = IsNull(row[2]) || (updated != nullptr && updated->empty());
              // A key the cache does not hold counts as changed. This includes records whose
              // embedding was malformed earlier, which are therefore tried again.
              if (empty || s == nullptr || s->stamp_updated != row[2] || s->stamp_version != row[3]) {
                changed.emplace_back(tenant, id);
              }
            });
  std::vector<std::pair<std::string, std::string>> gone;
  cache.ForEachSlot([&](const VectorCache::Slot& s) {
    // Collected first and removed afterwards, since Remove clears the slots that this loop visits.
    if (live.find(CacheKey(s.tenant, s.id)) == live.end()) gone.emplace_back(s.tenant, s.id);
  });
  for (auto& [t, i] : gone) cache.Remove(t, i);
  // Batches bound both the parameters and the number of OR terms in one statement.
  for (std::size_t off = 0; off < changed.size(); off += kRepairBatch) {
    std::size_t end = std::min(changed.size(), off + kRepairBatch);
    std::vector<Value> params;
    std::string sql = WhereKeys("SELECT id, tenant, user_id, embedding_json FROM memory_records WHERE ", changed, off,
                                end, &params);
    c.ForEach(sql, params, [&](const std::vector<Value>& row) {
      std::string id = OptText(row[0]).value_or(""), tenant = OptText(row[1]).value_or("");
      const std::string* text = TextOf(row[3]);
      bool ok = true;
      Embedding e;
      if (text != nullptr && !text->empty()) e = ParseEmbedding(*text, &ok);
      if (!ok) ++malformed_;
      // The embedding has become NULL, empty or malformed since it was cached, so the old vector
      // must not stay.
      if (e.empty()) {
        cache.Remove(tenant, id);
        return;
      }
      // The stamps come from the first pass. If the row changed between the passes they are older
      // than the vector, and the next repair sees the difference and reads it again.
      const Live& l = live[CacheKey(tenant, id)];
      cache.Set(tenant, id, OptText(row[2]), e, l.updated, l.version);
    });
  }
  // Set last: a repair that throws leaves the old version in place, and the next use starts it
  // over.
  cache.data_version = data_version;
}

// A failed write throws and leaves the table as it was. A false result means that the record is
// stored but the vector cache could not be updated, with the reason in `cache_error`.
bool MemoryStore::Put(const RecordRow& row, std::string* cache_error) {
  // Built on the first call and kept, because the text depends only on the fixed column list.
  static const std::string sql = [] {
    std::string s = "INSERT OR REPLACE INTO memory_records (" + ColumnList() + ") VALUES (";
    for (int i = 0; i < 35; ++i) s += i == 0 ? "?" : ", ?";
    return s + ")";
  }();
  Connection& c = Conn();
  c.Begin();
  try {
    c.Execute(sql, row.values);
    c.Commit();
  } catch (...) {
    c.Rollback();
    throw;
  }
  // The lexicon is touched after the commit, so it does not show a write that was rolled back. If
  // the update fails it is dropped and loaded again when needed, while the stored record stands.
  if (lexicon_) {
    try {
      LexiconPut(OptText(row.values[3]).value_or(""), OptText(row.values[0]).value_or(""));
    } catch (const std::exception&) {
      DropLexicon();
    }
  }
  if (!cache_) return true;
  ++vector_epoch_;
  try {
    const std::string tenant = OptText(row.values[3]).value_or(""), id = OptText(row.values[0]).value_or("");
    // A record saved without a vector must also lose the one cached under its key from before.
    if (!row.embedding || row.embedding->empty()) {
      cache_->Remove(tenant, id);
    } else {
      cache_->Set(tenant, id, OptText(row.values[10]), *row.embedding, row.values[7], row.values[4]);
    }
  } catch (const std::exception& e) {
    if (cache_error != nullptr) *cache_error = e.what();
    // The failure may have left an entry half changed, so the whole cache is given up.
    Invalidate();
    return false;
  }
  return true;
}

void MemoryStore::AttachCached(Fetched& f, VectorCache* cache) {
  // Runs parallel to the rows, one element per row, with nullopt where no vector is cached. It
  // gets its full length even without a cache, because DropExpired moves both lists together.
  f.cached.assign(f.rows.rows.size(), std::nullopt);
  if (cache == nullptr) return;
  int t = f.rows.Index("tenant"), i = f.rows.Index("id");
  for (std::size_t r = 0; r < f.rows.rows.size(); ++r) {
    const auto& row = f.rows.rows[r];
    const VectorCache::Slot* s = cache->Find(OptText(row[t]).value_or(""), OptText(row[i]).value_or(""));
    if (s != nullptr) f.cached[r] = cache->VectorOf(*s);
  }
}

// `lexical` must match the columns named in the SQL: it records whether the rows carry
// embedding_json.
Fetched MemoryStore::Select(const std::string& sql, const std::vector<Value>& params, bool lexical,
                            VectorCache* cache) {
  Fetched f;
  f.rows = Conn().Query(sql, params);
  f.embedding_col = !lexical;
  AttachCached(f, cache);
  return f;
}

namespace {

// Leaves out the rows past their time to live.
void DropExpired(Fetched& f) {
  // The result must contain created_at and ttl. Live rows are moved forward in place, with `w`
  // never ahead of `r`, and their cached vectors move with them. One clock reading serves all
  // rows.
  int created = f.rows.Index("created_at"), ttl = f.rows.Index("ttl");
  double now = NowSeconds();
  std::size_t w = 0;
  for (std::size_t r = 0; r < f.rows.rows.size(); ++r) {
    if (Expired(f.rows.rows[r][created], f.rows.rows[r][ttl], now)) continue;
    if (w != r) {
      f.rows.rows[w] = std::move(f.rows.rows[r]);
      f.cached[w] = std::move(f.cached[r]);
    }
    ++w;
  }
  f.rows.rows.resize(w);
  f.cached.resize(w);
}

void Append(Fetched& into, Fetched&& from) {
  // The column names are taken from the first part that is added.
  if (into.rows.columns.empty()) into.rows.columns = from.rows.columns;
  for (auto& r : from.rows.rows) into.rows.rows.push_back(std::move(r));
  for (auto& c : from.cached) into.cached.push_back(std::move(c));
}

}  // namespace

Fetched MemoryStore::Get(const std::string& id, const std::optional<std::string>& tenant) {
  Fetched f = tenant ? Select("SELECT * FROM memory_records WHERE id = ? AND tenant = ?", {id, *tenant}, false,
                              nullptr)
                     : Select("SELECT * FROM memory_records WHERE id = ?", {id}, false, nullptr);
  // Expiry is applied when there is a single match. An id held by several tenants returns all its
  // rows, expired ones included.
  if (f.rows.rows.size() == 1) DropExpired(f);
  return f;
}

// Rows come in the order the database gives them, not in the order of `ids`, and one id can bring
// rows of several tenants.
Fetched MemoryStore::GetBatch(const std::vector<std::string>& ids) {
  Fetched out;
  out.embedding_col = true;
  if (ids.empty()) return out;
  // Distinct ids, in statements within the parameter limit.
  std::vector<std::string> distinct;
  {
    std::unordered_map<std::string, bool> seen;
    for (const auto& id : ids) {
      // emplace reports true for the first sight of an id, so a repeated id is asked for once and
      // the first-seen order is kept.
      if (seen.emplace(id, true).second) distinct.push_back(id);
    }
  }
  // Between 1 and 999 ids per statement. With room for 999 parameters, 2500 distinct ids are read
  // as 999, 999 and 502.
  std::size_t batch = static_cast<std::size_t>(std::max(1, std::min(Conn().MaxParameters(), 999)));
  Rows all;
  for (std::size_t off = 0; off < distinct.size(); off += batch) {
    std::size_t end = std::min(distinct.size(), off + batch);
    std::string sql = "SELECT * FROM memory_records WHERE id IN (";
    std::vector<Value> params;
    for (std::size_t k = off; k < end; ++k) {
      sql += k == off ? "?" : ",?";
      params.emplace_back(distinct[k]);
    }
    sql += ")";
    Rows r = Conn().Query(sql, params);
    if (all.columns.empty()) all.columns = std::move(r.columns);
    for (auto& row : r.rows) all.rows.push_back(std::move(row));
  }
  out.rows = std::move(all);
  // Vectors are taken from the cache when one is held; this read does not build it.
  AttachCached(out, Fresh());
  DropExpired(out);
  return out;
}

DeleteResult MemoryStore::Delete(const std::string& id, const std::optional<std::string>& tenant, int64_t* holders) {
  Connection& c = Conn();
  int64_t n;
  // Counting the holders and deleting happen in one write transaction, so another connection
  // cannot add a second holder between the two.
  c.Begin();
  try {
    if (tenant) {
      n = c.Execute("DELETE FROM memory_records WHERE id = ? AND tenant = ?", {id, *tenant});
    } else {
      int64_t count = std::get<int64_t>(
          c.Query("SELECT COUNT(*) FROM memory_records WHERE id = ?", {id}).rows.at(0).at(0));
      if (holders != nullptr) *holders = count;
      if (count > 1) {
        // Ends the transaction with nothing deleted, so that the caller can name the tenant.
        // `holders` has already been set.
        c.Rollback();
        return DeleteResult::kAmbiguous;
      }
      n = c.Execute("DELETE FROM memory_records WHERE id = ?", {id});
    }
    c.Commit();
  } catch (...) {
    c.Rollback();
    throw;
  }
  // Reached after the commit, so the caches lose the entry only when the row is really gone.
  if (n > 0 && cache_) {
    ++vector_epoch_;
    if (tenant) {
      cache_->Remove(*tenant, id);
    } else {
      // Without a tenant the cache entry is found by id alone. The count above has shown that at
      // most one row had it.
      cache_->RemoveId(id);
    }
  }
  if (n > 0 && lexicon_) {
    if (tenant) {
      lexicon_->Remove(*tenant, id);
    } else {
      lexicon_->RemoveId(id);
    }
  }
  return n > 0 ? DeleteResult::kDeleted : DeleteResult::kMissing;
}

// Conditions and parameters are added side by side, so the placeholders in the joined text meet
// their values in the same order.
Fetched MemoryStore::Scan(const ScanArgs& a) {
  std::vector<std::string> conds;
  std::vector<Value> params;
  if (a.tenant) {
    conds.emplace_back("tenant = ?");
    params.emplace_back(*a.tenant);
  }
  if (a.user) {
    conds.emplace_back("user_id = ?");
    params.emplace_back(*a.user);
  }
  if (!a.types.empty()) {
    std::string c = "memory_type IN (";
    for (std::size_t i = 0; i < a.types.size(); ++i) {
      c += i == 0 ? "?" : ",?";
      params.emplace_back(a.types[i]);
    }
    conds.push_back(c + ")");
  }
  if (a.after) {
    conds.emplace_back("created_at >= ?");
    params.emplace_back(*a.after);
  }
  if (a.before) {
    conds.emplace_back("created_at <= ?");
    params.emplace_back(*a.before);
  }
  // `after` and `cutoff` are both lower bounds; with both given, the later one decides.
  if (a.cutoff) {
    conds.emplace_back("created_at >= ?");
    params.emplace_back(*a.cutoff);
  }
  std::string where;
  for (std::size_t i = 0; i < conds.size(); ++i) where += (i == 0 ? "" : " AND ") + conds[i];
  // Keeps the statement valid when no filter is given.
  if (where.empty()) where = "1=1";
  // With a vector cache at hand the scan leaves out embedding_json and attaches the cached
  // vectors. Without one, the JSON column is read and `embedding_col` says so.
  VectorCache* cache = Fresh();
  bool lexical = cache != nullptr;
  std::string sql = std::string("SELECT ") + (lexical ? kLexicalScanColumns : "*") +
                    " FROM memory_records WHERE " + where + " ORDER BY created_at DESC, tenant, id";
  if (!a.limit || *a.limit < 0) {
    Fetched f = Select(sql, params, lexical, cache);
    DropExpired(f);
    return f;
  }
  // The limit counts live records: pages are read until it is met or the rows run out. (tenant, id)
  // orders rows of equal created_at, so that pages neither repeat nor skip a row.
  Fetched out;
  out.embedding_col = !lexical;
  int64_t want = *a.limit;
  // The query still runs, so the caller gets the column names along with no rows.
  if (want == 0) {
    out.rows = Conn().Query(sql + " LIMIT 0", params);
    return out;
  }
  int64_t offset = 0;
  // With a limit of 10, a first page of 10 that holds 3 expired rows leaves 7 to keep; the next
  // page then asks for 3 at offset 10.
  while (static_cast<int64_t>(out.rows.rows.size()) < want) {
    int64_t page = want - static_cast<int64_t>(out.rows.rows.size());
    std::vector<Value> p = params;
    p.emplace_back(page);
    p.emplace_back(offset);
    Fetched f = Select(sql + " LIMIT ? OFFSET ?", p, lexical, cache);
    // Taken before expired rows are dropped, because the offset counts rows in the table and not
    // rows kept.
    std::size_t got = f.rows.rows.size();
    if (out.rows.columns.empty()) out.rows.columns = f.rows.columns;
    DropExpired(f);
    Append(out, std::move(f));
    offset += static_cast<int64_t>(got);
    // A page shorter than requested means that the table has no more matching rows.
    if (static_cast<int64_t>(got) < page) break;
  }
  return out;
}

// Expiry is judged here for counting and deleting as for every read (Expired), with one clock, so
// that count, delete_expired, get and query agree on every record, whatever its time form.
int64_t MemoryStore::Count(const std::optional<std::string>& tenant) {
  Connection& c = Conn();
  Rows total = tenant ? c.Query("SELECT COUNT(*) FROM memory_records WHERE tenant = ?", {*tenant})
                      : c.Query("SELECT COUNT(*) FROM memory_records");
  int64_t expired = 0;
  double now = NowSeconds();
  // Only rows with a ttl can expire, so these are read and tested, and the total is reduced by
  // those past their time.
  auto test = [&](const std::vector<Value>& row) {
    if (Expired(row[0], row[1], now)) ++expired;
  };
  if (tenant) {
    c.ForEach("SELECT created_at, ttl FROM memory_records WHERE ttl IS NOT NULL AND tenant = ?", {*tenant}, test);
  } else {
    c.ForEach("SELECT created_at, ttl FROM memory_records WHERE ttl IS NOT NULL", {}, test);
  }
  return std::get<int64_t>(total.rows.at(0).at(0)) - expired;
}

// Expired records are included. Vectors come from the cache when it is held.
Fetched MemoryStore::Entries(const std::optional<std::string>& tenant) {
  Fetched f = tenant ? Select("SELECT * FROM memory_records WHERE tenant = ?", {*tenant}, false, nullptr)
                     : Select("SELECT * FROM memory_records", {}, false, nullptr);
  AttachCached(f, Fresh());
  return f;
}

int64_t MemoryStore::Clear(const std::optional<std::string>& tenant) {
  Connection& c = Conn();
  int64_t n;
  c.Begin();
  try {
    n = tenant ? c.Execute("DELETE FROM memory_records WHERE tenant = ?", {*tenant})
               : c.Execute("DELETE FROM memory_records");
    c.Commit();
  } catch (...) {
    c.Rollback();
    throw;
  }
  // The vector cache is dropped whole even when one tenant was cleared, and is built again at its
  // next use. The lexicon can give up a single tenant.
  Invalidate();
  if (lexicon_) {
    if (tenant) {
      lexicon_->DropTenant(*tenant);
    } else {
      DropLexicon();
    }
  }
  return n;
}

int64_t MemoryStore::DeleteExpired(const std::optional<std::string>& tenant) {
  Connection& c = Conn();
  double now = NowSeconds();
  int64_t n = 0;
  c.Begin();
  try {
    // Pairs of (tenant, id), the order WhereKeys expects. They are gathered inside the write
    // transaction, so no other connection can renew a record between the test and its deletion.
    std::vector<std::pair<std::string, std::string>> doomed;
    auto test = [&](const std::vector<Value>& row) {
      if (Expired(row[2], row[3], now)) doomed.emplace_back(OptText(row[0]).value_or(""), OptText(row[1]).value_or(""));
    };
    if (tenant) {
      c.ForEach("SELECT tenant, id, created_at, ttl FROM memory_records WHERE ttl IS NOT NULL AND tenant = ?",
                {*tenant}, test);
    } else {
      c.ForEach("SELECT tenant, id, created_at, ttl FROM memory_records WHERE ttl IS NOT NULL", {}, test);
    }
    // Deleting starts after the reading statement has finished, so the table does not change under
    // it.
    for (std::size_t off = 0; off < doomed.size(); off += kRepairBatch) {
      std::size_t end = std::min(doomed.size(), off + kRepairBatch);
      std::vector<Value> params;
      std::string sql = WhereKeys("DELETE FROM memory_records WHERE ", doomed, off, end, &params);
      n += c.Execute(sql, params);
    }
    c.Commit();
  } catch (...) {
    c.Rollback();
    throw;
  }
  // When nothing had expired, both caches are still right and are kept.
  if (n > 0) {
    Invalidate();
    DropLexicon();
  }
  return n;
}

Fetched MemoryStore::RelationshipEntries(const std::optional<std::string>& tenant) {
  // COALESCE makes NULL count as an empty list. The parentheses around the OR terms are needed for
  // the tenant condition appended below to apply to all of them.
  std::string sql =
      "SELECT * FROM memory_records WHERE (COALESCE(related_to_json, '[]') != '[]' OR "
      "COALESCE(derived_from_json, '[]') != '[]' OR COALESCE(contradicts_json, '[]') != '[]' OR "
      "COALESCE(supports_json, '[]') != '[]')";
  if (tenant) return Select(sql + " AND tenant = ?", {*tenant}, false, nullptr);
  return Select(sql, {}, false, nullptr);
}

std::vector<std::string> MemoryStore::Tenants() {
  std::vector<std::string> out;
  Conn().ForEach("SELECT DISTINCT tenant FROM memory_records ORDER BY tenant", {},
                 [&](const std::vector<Value>& row) { out.push_back(OptText(row[0]).value_or("")); });
  return out;
}

// `values` holds eight values in the order of the columns named here. A second entry with the same
// id replaces the first.
void MemoryStore::PutFeedback(const std::vector<Value>& values) {
  Connection& c = Conn();
  c.Begin();
  try {
    c.Execute(
        "INSERT OR REPLACE INTO memory_feedback (id, result_id, tenant, user_id, type, comment, created_at, "
        "metadata_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        values);
    c.Commit();
  } catch (...) {
    c.Rollback();
    throw;
  }
}

Rows MemoryStore::ListFeedback(const std::string& tenant, const std::optional<std::string>& result_id, int64_t limit,
                               const std::optional<std::string>& user) {
  std::string sql = "SELECT * FROM memory_feedback WHERE tenant = ?";
  std::vector<Value> params{tenant};
  if (result_id) {
    sql += " AND result_id = ?";
    params.emplace_back(*result_id);
  }
  if (user) {
    sql += " AND user_id = ?";
    params.emplace_back(*user);
  }
  // Oldest first, so the limit keeps the earliest entries. SQLite takes a negative limit as no
  // limit.
  sql += " ORDER BY created_at LIMIT ?";
  params.emplace_back(limit);
  return Conn().Query(sql, params);
}

// The tenant is the table's key, so a new policy replaces the tenant's old one.
void MemoryStore::PutPolicy(const std::string& tenant, const std::string& weights_json) {
  Connection& c = Conn();
  c.Begin();
  try {
    c.Execute("INSERT OR REPLACE INTO memory_scoring_policy (tenant, weights_json, updated_at) VALUES (?, ?, ?)",
              {tenant, weights_json, LocalNowIso()});
    c.Commit();
  } catch (...) {
    c.Rollback();
    throw;
  }
}

std::optional<std::string> MemoryStore::GetPolicy(const std::string& tenant) {
  Rows r = Conn().Query("SELECT weights_json FROM memory_scoring_policy WHERE tenant = ?", {tenant});
  if (r.rows.empty()) return std::nullopt;
  return OptText(r.rows[0][0]);
}

// Scores the stored vectors against the query, from the cache or by streaming the table, then
// reads the best records in batches until `limit` live ones are found. Expired or vanished records
// are passed over at the reading stage, which is why ranking may have to go deeper than `limit`.
SearchOutcome MemoryStore::Search(const SearchArgs& a) {
  SearchOutcome out;
  const std::size_t dim = a.query.size();
  const double qnorm = qo::memory::Norm(a.query);
  // A kept candidate: its score and where its key lives (a cache slot, or a streamed key).
  struct Scored {
    double score;
    // An index into the cache's slots, or into streamed_keys when the search runs without a cache
    // or has left it.
    uint32_t ref;
  };
  std::vector<Scored> scored;
  std::vector<std::pair<std::string, std::string>> streamed_keys;
  // Rows of the query's width that screening left unscored: every row outside the first
  // `guaranteed` ranked entries scores below them, so they are scored exactly only when the fetch
  // reads past those entries.
  const VectorCache::Block* pending_block = nullptr;
  std::vector<uint32_t> pending_rows;
  std::size_t guaranteed = std::numeric_limits<std::size_t>::max();
  auto exact = [&](const VectorCache::Block& block, std::size_t r) {
    return qo::memory::ScoreWithNorm(a.query, qnorm, std::span<const double>(block.data.data() + r * dim, dim),
                                     block.norms[r]);
  };
  // Scores the postponed rows exactly and adds those that meet the threshold. A second call does
  // nothing, because pending_block is then null.
  auto materialize = [&] {
    if (pending_block == nullptr) return;
    for (uint32_t r : pending_rows) {
      double e = exact(*pending_block, r);
      if (a.threshold && e < *a.threshold) continue;
      scored.push_back(Scored{e, pending_block->slot_of_row[r]});
    }
    pending_rows.clear();
    pending_block = nullptr;
  };
  std::map<int64_t, int64_t> mismatched;
  // Counts rows of the query's width that pass the filters, before the threshold. That separates
  // "nothing similar enough" from "nothing of this width".
  int64_t comparable = 0;
  auto passes = [&](const std::string& tenant, const std::optional<std::string>& owner) {
    if (a.tenant && *a.tenant != tenant) return false;
    // A search for one user leaves out records that have no owner.
    if (a.user && (!owner || *owner != *a.user)) return false;
    return true;
  };
  VectorCache* cache = Vectors();
  if (cache != nullptr) {
    const auto& slots = cache->slots();
    // Without a tenant or owner filter the entries themselves are not visited: only the dense rows.
    const bool filtering = a.tenant.has_value() || a.user.has_value();
    auto kept = [&](const VectorCache::Block& block, std::size_t r) {
      // A zero vector has no direction, so it is neither ranked nor counted as a width mismatch.
      if (block.norms[r] == 0.0) return false;
      if (!filtering) return true;
      const auto& s = slots[block.slot_of_row[r]];
      return passes(s.tenant, s.owner);
    };
    std::vector<double> scores;
    // The approximate scores divide by the query's norm, so a zero query is not screened.
    bool query_screenable = qnorm != 0.0;
    for (double x : a.query) query_screenable = query_screenable && VectorCache::Screenable(x);
    for (const auto& [width, block] : cache->blocks()) {
      std::size_t rows = block.norms.size();
      if (width != dim) {
        for (std::size_t r = 0; r < rows; ++r) {
          if (kept(block, r)) ++mismatched[static_cast<int64_t>(width)];
        }
        continue;
      }
      const std::size_t want = a.limit > 0 ? static_cast<std::size_t>(a.limit) : 0;
      // Screening needs a large block, no flagged row and a limit of at most an eighth of the
      // rows: 256 for 2048 rows. In other cases all rows are scored exactly.
      if (query_screenable && rows >= kScreenRows && block.unsafe_rows == 0 && want > 0 && want <= rows / 8) {
        // Screening: approximate scores for every row, exact scores only for the rows that can be
        // among the best `want`; the others wait in pending_rows until the fetch needs them.
        std::vector<float> qf(a.query.begin(), a.query.end());
        scores.resize(rows);
        ApproxScores(qf, qnorm, block.fdata.data(), block.norms.data(), rows, scores.data());
        std::vector<uint32_t> candidates;
        for (std::size_t r = 0; r < rows; ++r) {
          if (!kept(block, r)) continue;
          ++comparable;
          // The slack keeps rows whose approximate score fell just short. For a threshold of 0.8
          // the test is at 0.799999, and the exact score decides later.
          if (a.threshold && scores[r] < *a.threshold - kScreenSlack) continue;
          candidates.push_back(static_cast<uint32_t>(r));
        }
        double cut = -std::numeric_limits<double>::infinity();
        if (candidates.size() > want) {
          std::vector<double> top;
          top.reserve(candidates.size());
          for (uint32_t r : candidates) top.push_back(scores[r]);
          std::nth_element(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(want - 1), top.end(),
                           std::greater<double>());
          // One slack covers the error of the row at rank `want` and one that of the row compared
          // with it. If that rank has 0.9, the cut is 0.899998: a row below it has an exact score
          // under 0.899999, while at least `want` rows reach 0.899999.
          cut = top[want - 1] - 2 * kScreenSlack;
        }
        for (uint32_t r : candidates) {
          if (scores[r] < cut) {
            pending_rows.push_back(r);
            continue;
          }
          double e = exact(block, r);
          if (a.threshold && e < *a.threshold) continue;
          scored.push_back(Scored{e, block.slot_of_row[r]});
        }
        if (!pending_rows.empty()) {
          pending_block = &block;
          // The first `want` places are settled without the postponed rows; any place after them
          // is not.
          guaranteed = want;
        }
        continue;
      }
      scores.resize(rows);
      qo::memory::ScoreRows(a.query, qnorm, block.data.data(), rows, block.norms, scores.data());
      for (std::size_t r = 0; r < rows; ++r) {
        if (!kept(block, r)) continue;
        ++comparable;
        if (a.threshold && scores[r] < *a.threshold) continue;
        scored.push_back(Scored{scores[r], block.slot_of_row[r]});
      }
    }
  } else {
    // Without a cache the embeddings are parsed from JSON one by one. Tenant and owner are tested
    // first, so that rows of others are not parsed.
    Conn().ForEach("SELECT id, tenant, user_id, embedding_json FROM memory_records WHERE embedding_json IS NOT NULL",
                   {}, [&](const std::vector<Value>& row) {
                     const std::string* text = TextOf(row[3]);
                     if (text == nullptr || text->empty()) return;
                     std::string tenant = OptText(row[1]).value_or("");
                     if (!passes(tenant, OptText(row[2]))) return;
                     bool ok;
                     Embedding e = ParseEmbedding(*text, &ok);
                     if (!ok) {
                       ++malformed_;
                       return;
                     }
                     if (e.empty()) return;
                     double norm = qo::memory::Norm(e);
                     if (norm == 0.0) return;
                     if (e.size() != dim) {
                       ++mismatched[static_cast<int64_t>(e.size())];
                       return;
                     }
                     ++comparable;
                     double score = qo::memory::ScoreWithNorm(a.query, qnorm, e, norm);
                     if (a.threshold && score < *a.threshold) return;
                     // The reference is the index the key is about to take, so it has to be
                     // computed before the key is appended.
                     scored.push_back(Scored{score, static_cast<uint32_t>(streamed_keys.size())});
                     streamed_keys.emplace_back(std::move(tenant), OptText(row[0]).value_or(""));
                   });
  }
  // Reported when no row of the query's width was found. Three rows of width 4 and two of width 8
  // give stored widths 4 and 8, in rising order, and 5 skipped.
  if (comparable == 0 && !mismatched.empty()) {
    out.mismatch = true;
    for (const auto& [w, n] : mismatched) {
      out.stored_widths.push_back(w);
      out.skipped += n;
    }
    return out;
  }
  const VectorCache::Slot* slots = cache != nullptr ? cache->slots().data() : nullptr;
  auto tenant_of = [&](const Scored& x) -> const std::string& {
    return slots != nullptr ? slots[x.ref].tenant : streamed_keys[x.ref].first;
  };
  auto id_of = [&](const Scored& x) -> const std::string& {
    return slots != nullptr ? slots[x.ref].id : streamed_keys[x.ref].second;
  };
  // Equal scores are ordered by tenant and then id, which leaves no ties and makes the result
  // repeatable.
  auto better = [&](const Scored& x, const Scored& y) {
    if (x.score != y.score) return x.score > y.score;
    const std::string& tx = tenant_of(x);
    const std::string& ty = tenant_of(y);
    if (tx != ty) return tx < ty;
    return id_of(x) < id_of(y);
  };
  Fetched& records = out.records;
  records.embedding_col = true;
  if (a.limit <= 0 || (scored.empty() && pending_block == nullptr)) return out;
  const std::size_t want = static_cast<std::size_t>(a.limit);
  // Two parameters per key and one OR term per key: keep each statement within the build's parameter
  // limit and SQLite's expression depth (1000), as the cache repair does.
  std::size_t max_keys = std::min<std::size_t>(static_cast<std::size_t>(std::max(1, Conn().MaxParameters() / 2)),
                                               kRepairBatch);
  // Usually one statement reads as many keys as the caller wants. Further rounds follow when rows
  // were expired or gone, or when `want` exceeds what one statement may carry.
  std::size_t batch = std::min(std::max<std::size_t>(want, 1), max_keys);
  std::size_t sorted_upto = 0;
  double now = NowSeconds();
  for (std::size_t off = 0; records.rows.rows.size() < want; off += batch) {
    // With a limit and batch of 10, the first round ends at place 10 and needs no postponed rows.
    // The second would reach place 20, so they are scored before it.
    if (pending_block != nullptr && off + batch > guaranteed) materialize();
    if (off >= scored.size()) break;
    std::size_t end = std::min(scored.size(), off + batch);
    if (end > sorted_upto) {
      // Sorting starts at `off` because the places before it already hold the best entries in
      // order. Rows added by materialize score below the settled places, so they do not disturb
      // that part.
      std::partial_sort(scored.begin() + static_cast<std::ptrdiff_t>(off),
                        scored.begin() + static_cast<std::ptrdiff_t>(end), scored.end(), better);
      sorted_upto = end;
    }
    std::vector<std::pair<std::string, std::string>> keys;
    for (std::size_t k = off; k < end; ++k) keys.emplace_back(tenant_of(scored[k]), id_of(scored[k]));
    std::vector<Value> params;
    std::string sql = WhereKeys("SELECT * FROM memory_records WHERE ", keys, 0, keys.size(), &params);
    Rows rows = Conn().Query(sql, params);
    if (slots != nullptr && cache_ && Conn().DataVersion() != cache_->data_version) {
      // Another connection wrote: the repair below may move cache slots, so the remaining
      // candidates are scored and their keys copied out first.
      materialize();
      // streamed_keys is empty here, as a cached search puts nothing in it, so each key's index is
      // its place in `scored`.
      streamed_keys.reserve(scored.size());
      for (Scored& x : scored) {
        streamed_keys.emplace_back(slots[x.ref].tenant, slots[x.ref].id);
        x.ref = static_cast<uint32_t>(streamed_keys.size() - 1);
      }
      // From here on tenant_of and id_of read the copied keys, and the cache may change freely.
      slots = nullptr;
    }
    VectorCache* fresh = Fresh();
    if (records.rows.columns.empty()) records.rows.columns = rows.columns;
    int ti = rows.Index("tenant"), ii = rows.Index("id"), ci = rows.Index("created_at"), tt = rows.Index("ttl");
    // SQL returns the rows in its own order; the map lets the loop below take them by rank.
    std::unordered_map<std::string, std::size_t> by_key;
    for (std::size_t r = 0; r < rows.rows.size(); ++r) {
      by_key[CacheKey(OptText(rows.rows[r][ti]).value_or(""), OptText(rows.rows[r][ii]).value_or(""))] = r;
    }
    for (std::size_t k = off; k < end && records.rows.rows.size() < want; ++k) {
      const auto& [key_tenant, key_id] = keys[k - off];
      auto it = by_key.find(CacheKey(key_tenant, key_id));
      // The record was deleted after it was scored. The next batch makes up for it, as it does for
      // an expired one.
      if (it == by_key.end()) continue;
      auto& row = rows.rows[it->second];
      if (Expired(row[ci], row[tt], now)) continue;
      std::optional<Embedding> cached;
      if (fresh != nullptr) {
        if (const VectorCache::Slot* s = fresh->Find(key_tenant, key_id)) cached = fresh->VectorOf(*s);
      }
      records.rows.rows.push_back(std::move(row));
      records.cached.push_back(std::move(cached));
    }
  }
  return out;
}

// ---- the lexical cache and the blended ranking ----

Lexicon* MemoryStore::FreshLexicon(const std::optional<std::string>& tenant) {
  Connection& c = Conn();
  int64_t version = c.DataVersion();
  // A lexicon has no repair: after a foreign write it is dropped whole and loaded again.
  if (lexicon_ && lexicon_->data_version != version) DropLexicon();
  if (!lexicon_) {
    lexicon_ = std::make_unique<Lexicon>();
    // The version is the one read before any row is loaded, so a write during loading shows up as
    // a difference later.
    lexicon_->data_version = version;
  }
  Lexicon& lx = *lexicon_;
  try {
    if (tenant) {
      // Tenants are loaded when first asked for and then kept, so a search in one tenant does not
      // read the others.
      if (lx.Find(*tenant) == nullptr) {
        Lexicon::Tenant& t = lx.Load(*tenant);
        c.ForEach(std::string("SELECT ") + kLexColumns + " FROM memory_records WHERE tenant = ?", {*tenant},
                  [&](const std::vector<Value>& row) { lx.Upsert(t, row); });
      }
    } else if (!lx.all_loaded) {
      // Tenants loaded singly before are emptied first, because the full scan brings their records
      // again.
      for (auto& [name, t] : lx.tenants()) t = Lexicon::Tenant();
      lx.tenants().clear();
      c.ForEach(std::string("SELECT ") + kLexColumns + " FROM memory_records", {},
                [&](const std::vector<Value>& row) { lx.Upsert(lx.Load(OptText(row[1]).value_or("")), row); });
      lx.all_loaded = true;
    }
  } catch (...) {
    // A partly loaded tenant would pass for a complete one at the next call, so the lexicon is
    // dropped before the error goes on.
    DropLexicon();
    throw;
  }
  return lexicon_.get();
}

// Needs lexicon_ to be set. A tenant that has not been loaded is left alone, since loading it
// later reads the new row anyway.
void MemoryStore::LexiconPut(const std::string& tenant, const std::string& id) {
  Lexicon& lx = *lexicon_;
  Lexicon::Tenant* t = lx.Find(tenant);
  if (t == nullptr) {
    // With every tenant loaded, a tenant not held had no rows: it starts with this one.
    if (!lx.all_loaded) return;
    t = &lx.Load(tenant);
  }
  // The row as stored (column affinities applied), not as bound.
  Rows r = Conn().Query(std::string("SELECT ") + kLexColumns + " FROM memory_records WHERE tenant = ? AND id = ?",
                        {tenant, id});
  if (r.rows.empty()) {
    lx.Remove(tenant, id);
  } else {
    lx.Upsert(*t, r.rows[0]);
  }
}

// Gives the combined keyword and vector ranking, or declines with a reason when it cannot
// reproduce the generic path's result. It filters the lexicon's records, scores them, picks the
// best k and reads their rows. Where it declines after filling `out`, it usually replaces it with
// a fresh outcome so that no partial hits remain.
BlendOutcome MemoryStore::Blend(const BlendArgs& a) {
  BlendOutcome out;
  // Without the cache, find would read every stored embedding's JSON: the hits are then built the
  // same way, and a record whose embedding the cache cannot hold is left to the generic path.
  // The keyword ranking reads no vectors: it takes the cache as it is (the hits' vectors come from
  // their JSON when it is not built, as find's do).
  const bool cold = !a.search && !cache_;
  VectorCache* cache = a.keyword_only ? Fresh() : Vectors();
  if (cache == nullptr && !a.keyword_only) {
    out.declined = "too many vectors to cache";
    return out;
  }
  // With a width of 0 the vector parts below find no block, and all cosines stay 0.
  const std::size_t dim = a.keyword_only ? 0 : a.query.size();
  static const std::vector<VectorCache::Slot> kNoSlots;
  const auto& slots = cache != nullptr ? cache->slots() : kNoSlots;
  if (a.search && dim > 0) {
    // The semantic search's width check over the rows it would consider.
    auto kept = [&](const VectorCache::Block& block, std::size_t r) {
      if (block.norms[r] == 0.0) return false;
      const VectorCache::Slot& s = slots[block.slot_of_row[r]];
      if (a.search_tenant && *a.search_tenant != s.tenant) return false;
      if (a.search_user && (!s.owner || *s.owner != *a.search_user)) return false;
      return true;
    };
    bool comparable = false;
    auto same = cache->blocks().find(dim);
    // The search for a comparable row ends at the first one. Other widths are counted only when
    // there is none, as the mismatch report needs them.
    if (same != cache->blocks().end()) {
      for (std::size_t r = 0; r < same->second.norms.size() && !comparable; ++r) comparable = kept(same->second, r);
    }
    if (!comparable) {
      std::map<int64_t, int64_t> mismatched;
      for (const auto& [width, block] : cache->blocks()) {
        if (width == dim) continue;
        for (std::size_t r = 0; r < block.norms.size(); ++r) {
          if (kept(block, r)) ++mismatched[static_cast<int64_t>(width)];
        }
      }
      if (!mismatched.empty()) {
        out.status = BlendOutcome::kMismatch;
        for (const auto& [w, n] : mismatched) {
          out.stored_widths.push_back(w);
          out.skipped += n;
        }
        return out;
      }
    }
  }
  Lexicon* lx = FreshLexicon(a.scan.tenant);
  const int64_t version = lx->data_version;
  // Both caches must reflect the same state of the table; otherwise a record's words and its
  // vector could belong to different versions.
  if (cache_ && cache_->data_version != version) {
    out.declined = "another connection wrote during the search";
    return out;
  }
  // The records find reads: tenant, owner, types, time bounds, live.
  if (!scratch_) scratch_ = std::make_unique<BlendScratch>();
  // These buffers are kept from call to call to save allocations. They still hold the last call's
  // values, so each must be cleared or assigned before use.
  BlendScratch& sc = *scratch_;
  std::vector<LexRef>& cands = sc.cands;
  cands.clear();
  const double now = NowSeconds();
  const ScanArgs& f = a.scan;
  int32_t user_id = -1;
  bool no_owner = false;  // an owner no record has
  if (f.user) {
    // The name is resolved once so that the loop compares numbers. A negative result means that no
    // loaded record has this owner, and all are then skipped.
    user_id = lx->UserId(*f.user);
    no_owner = user_id < 0;
  }
  // Indexed by type id. Left empty when no type filter is given, which lets all types pass.
  std::vector<uint8_t> type_ok;
  if (!f.types.empty()) {
    const auto& names = lx->type_names();
    type_ok.assign(names.size(), 0);
    for (std::size_t t = 0; t < names.size(); ++t) {
      type_ok[t] = std::find(f.types.begin(), f.types.end(), names[t]) != f.types.end();
    }
  }
  const bool bounded = f.after || f.before || f.cutoff;
  std::vector<uint8_t> lifecycle_ok(lx->lifecycle_names().size(), 0);
  for (std::size_t l = 0; l < lifecycle_ok.size(); ++l) {
    const auto& valid = a.lexical->lifecycles;
    lifecycle_ok[l] = std::find(valid.begin(), valid.end(), lx->lifecycle_names()[l]) != valid.end();
  }
  bool plain = true;
  // The owner filter runs before the test for unsupported forms, so other users' records do not
  // cause a decline. The type and time filters run after it, so a record they would leave out
  // still can.
  auto visit = [&](Lexicon::Tenant& t) {
    const std::size_t size = t.hot.size();
    for (std::size_t i = 0; i < size; ++i) {
      const LexHot& h = t.hot[i];
      if (!h.used) continue;
      if (f.user && (no_owner || h.user_id != user_id)) continue;
      if (!h.plain || (h.lifecycle_id >= 0 && !lifecycle_ok[static_cast<std::size_t>(h.lifecycle_id)])) {
        plain = false;
        return;
      }
      if (!type_ok.empty() && !type_ok[static_cast<std::size_t>(h.type_id)]) continue;
      if (bounded) {
        const std::string& created = t.entries[i].created;
        if (f.after && !(created >= *f.after)) continue;
        if (f.before && !(created <= *f.before)) continue;
        if (f.cutoff && !(created >= *f.cutoff)) continue;
      }
      // The same strict comparison as in Expired, on times parsed beforehand.
      if (h.expires && now - h.created_epoch > h.ttl) continue;
      // Candidates refer to places inside the lexicon, so they are good for as long as it is
      // neither changed nor dropped.
      cands.push_back(LexRef{&t, static_cast<uint32_t>(i)});
    }
  };
  if (f.tenant) {
    if (Lexicon::Tenant* t = lx->Find(*f.tenant)) visit(*t);
  } else {
    for (auto& [name, t] : lx->tenants()) {
      if (plain) visit(t);
    }
  }
  if (!plain) {
    out.declined = "a record has a form the blended ranking does not reproduce";
    return out;
  }
  const std::size_t n = cands.size();
  out.status = BlendOutcome::kServed;
  // The hits' rows carry embedding_json only on a cold call; otherwise their vectors come from the
  // cache.
  out.records.embedding_col = cold;
  if (n == 0) {
    ++blends_served_;
    return out;
  }
  if (a.keyword_only) {
    for (const LexRef& c : cands) {
      // The keyword ranking breaks ties by time key, so a single candidate without one makes the
      // order undecidable here.
      if (!c.hot().time_keyed) {
        out = BlendOutcome();
        out.declined = "a zoned time outside the host's calendar";
        return out;
      }
    }
  }
  std::vector<LexicalScore>& lexical = sc.lexical;
  if (!ScoreLexical(cands, *lx, *a.lexical, &lexical)) {
    out.status = BlendOutcome::kDeclined;
    out.declined = "a record's type profile needs the generic path";
    return out;
  }
  // Each candidate's row in the block of the query's width (-1: no comparable vector).
  const VectorCache::Block* qb = nullptr;
  if (dim > 0 && cache != nullptr) {
    auto it = cache->blocks().find(dim);
    if (it != cache->blocks().end()) qb = &it->second;
  }
  // The inverse of cand_of_row below: it leads from a candidate to its row in the matrix.
  std::vector<int64_t>& rows = sc.rows;
  rows.assign(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    LexHot& h = cands[i].hot();
    if (cache == nullptr) continue;
    // The position found in the vector cache is kept with the record and trusted while the epoch
    // is unchanged, which saves a key lookup per candidate in repeated searches. UINT32_MAX stands
    // for no cached vector.
    if (h.vector_epoch != vector_epoch_) {
      const LexEntry& e = cands[i].entry();
      const VectorCache::Slot* s = cache->Find(e.tenant, e.id);
      h.vector_slot = s == nullptr ? UINT32_MAX : static_cast<uint32_t>(s - slots.data());
      h.vector_row = s == nullptr ? 0 : static_cast<uint32_t>(s->row);
      h.vector_dim = s == nullptr ? 0 : static_cast<uint32_t>(s->dim);
      h.vector_epoch = vector_epoch_;
    }
    // A cold call has to give the hits the vectors their JSON holds. A stored embedding missing
    // from the cache, for instance a malformed one, cannot be judged here.
    if (!a.keyword_only && cold && h.vector_slot == UINT32_MAX && h.has_embedding) {
      out = BlendOutcome();
      out.declined = "a stored embedding the vector cache does not hold";
      return out;
    }
    if (h.vector_slot == UINT32_MAX || qb == nullptr) continue;
    if (h.vector_dim == dim) rows[i] = static_cast<int64_t>(h.vector_row);
  }
  const double w = a.semantic_weight;
  const double qnorm = qo::memory::Norm(a.query);
  auto exact_cos = [&](std::size_t i) {
    if (rows[i] < 0) return 0.0;
    const std::size_t r = static_cast<std::size_t>(rows[i]);
    return qo::memory::ScoreWithNorm(a.query, qnorm, std::span<const double>(qb->data.data() + r * dim, dim),
                                     qb->norms[r]);
  };
  // With w = 0.7, a keyword total of 0.5 and a cosine of 0.9, the result is 0.15 + 0.63 = 0.78.
  auto blend = [&](std::size_t i, double cos) { return (1.0 - w) * lexical[i].total + w * cos; };
  std::vector<double>& cosine = sc.cosine;
  std::vector<double>& total = sc.total;
  std::vector<uint8_t>& exact = sc.exact;
  std::vector<std::size_t>& pool = sc.pool;  // candidates that can be among the best k
  cosine.assign(n, 0.0);
  total.assign(n, 0.0);
  // 1 means that the cosine is exact or will be computed exactly. Screening clears it for the
  // records it estimates.
  exact.assign(n, 1);
  pool.clear();
  const std::size_t k = std::min(a.k, n);
  // A non-finite weight would make the error bounds meaningless, so it rules out screening too.
  bool query_screenable = qb != nullptr && qnorm != 0.0 && std::isfinite(w);
  for (double x : a.query) query_screenable = query_screenable && VectorCache::Screenable(x);
  if (k == 0) {
    ++blends_served_;
    return out;
  }
  auto declined_nan = [&] {
    out = BlendOutcome();
    out.declined = "a score is not a number";
  };
  std::vector<double>& error = sc.error;
  // Stays 0 for records that are not screened, so their upper and lower bounds both equal the
  // score.
  error.assign(n, 0.0);
  auto error_of = [&](std::size_t i) { return error[i]; };
  // Screening: cosines from the 8-bit copies of the rows against a 16-bit copy of the query, each
  // with a bound on its distance from the exact cosine once weighed by `weight` (cosine[i] and
  // error[i]; exact[i] cleared for the records screened). Exact cosines follow only where a score
  // can reach the ranks that count.
  auto approximate = [&](double weight) {
    double qtop = 0.0, q1 = 0.0;
    for (double x : a.query) {
      qtop = std::max(qtop, std::fabs(x));
      q1 += std::fabs(x);
    }
    // The largest magnitude maps to 32767. It is above 0, because screening requires a query with
    // a non-zero norm.
    const double qs = qtop / 32767.0;
    std::vector<int16_t>& q16 = sc.query16;
    q16.resize(dim);
    for (std::size_t j = 0; j < dim; ++j) {
      q16[j] = static_cast<int16_t>(std::clamp(std::nearbyint(a.query[j] / qs), -32767.0, 32767.0));
    }
    // Rounding to the nearest step leaves each value within half a step (with room for the
    // rounding of the division).
    const double half = 0.5000001;
    const double d = static_cast<double>(dim);
    const double sqrt_d = std::sqrt(d);
    // A small allowance for rounding in the weighted sum itself, on top of the error of the
    // cosine.
    const double blend_slack = 1e-12 * (1.0 + std::fabs(weight) + std::fabs(1.0 - weight));
    std::vector<int64_t>& cand_of_row = sc.cand_of_row;
    cand_of_row.assign(qb->norms.size(), -1);
    for (std::size_t i = 0; i < n; ++i) {
      if (rows[i] < 0) continue;
      const std::size_t r = static_cast<std::size_t>(rows[i]);
      // Rows with a flag or a zero norm keep exact[i] at 1 and are scored from the full vectors.
      if (qb->unsafe[r] == 0 && qb->norms[r] != 0.0) {
        cand_of_row[r] = static_cast<int64_t>(i);
        exact[i] = 0;
      }
    }
    // The block's rows in order, so that the 8-bit copies stream from memory.
    const std::size_t block_rows = qb->norms.size();
    ForRanges(block_rows, block_rows * dim, [&](std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) {
        const int64_t i = cand_of_row[r];
        // The row's vector belongs to no candidate of this search.
        if (i < 0) continue;
        const double sr = qb->qscale[r], nr = qb->norms[r];
        const int64_t dot = IntDot(q16.data(), qb->qdata.data() + r * dim, dim);
        // |q.r - qs sr dot| <= sr h (|q|_1 + d qs h) + qs h (|r|_1 + d sr h) + d qs sr h^2, with
        // |r|_1 <= sqrt(d) |r|.
        const double bound = sr * half * (q1 + d * qs * half) + qs * half * (sqrt_d * nr + d * sr * half) +
                             d * qs * sr * half * half;
        const std::size_t c = static_cast<std::size_t>(i);
        // The integer product is scaled back by both steps and divided by both norms. Each row
        // belongs to one candidate, so separate ranges write separate elements.
        cosine[c] = (qs * sr * static_cast<double>(dot)) / (qnorm * nr);
        // Dividing the bound by the norms puts it in units of the cosine. The weight then turns it
        // into units of the blended score, with its sign dropped so that the error stays positive.
        error[c] = std::fabs(weight) * (bound / (qnorm * nr) * (1.0 + 1e-9) + 1e-12) + blend_slack;
      }
    });
  };
  std::vector<double>& keyword_rank = sc.keyword_rank;
  std::vector<double>& semantic_rank = sc.semantic_rank;
  if (a.fusion) {
    // Ranks count from 1; 0 means that the record is absent from that ranking.
    keyword_rank.assign(n, 0.0);
    semantic_rank.assign(n, 0.0);
    // The keyword ranking: records with evidence, by composite score, equal ones in find's order.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i) {
      if (lexical[i].entity + lexical[i].concept_ + lexical[i].keyword > 0.0) order.push_back(i);
    }
    auto find_before = [&](std::size_t x, std::size_t y) { return FindOrderBefore(cands[x].entry(), cands[y].entry()); };
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      if (lexical[x].total != lexical[y].total) return lexical[x].total > lexical[y].total;
      return find_before(x, y);
    });
    for (std::size_t r = 0; r < order.size(); ++r) keyword_rank[order[r]] = static_cast<double>(r + 1);
    // The semantic ranking. The search considers the records with a comparable, non-zero vector;
    // without it every record with a vector is ranked by its cosine (0.0 for another width).
    order.clear();
    for (std::size_t i = 0; i < n; ++i) {
      if (a.search ? rows[i] >= 0 && qb->norms[static_cast<std::size_t>(rows[i])] != 0.0
                   : cands[i].hot().vector_slot != UINT32_MAX) {
        order.push_back(i);
      }
    }
    const std::size_t want = a.search && a.search_limit > 0 ? static_cast<std::size_t>(a.search_limit) : 0;
    if (a.search && query_screenable && order.size() >= kScreenRows && want > 0 && want <= order.size() / 8) {
      // Only the search's first `want` records are ranked: exact cosines where they can be among them.
      approximate(1.0);
      std::vector<double>& lower = sc.lower;
      lower.clear();
      // First pass: records that cannot reach the threshold even at their upper bound add no lower
      // bound, as they must not raise the bar for the others.
      for (std::size_t i : order) {
        if (exact[i]) {
          cosine[i] = exact_cos(i);
          if (std::isnan(cosine[i])) {
            declined_nan();
            return out;
          }
        }
        if (a.search_threshold && cosine[i] + error_of(i) < *a.search_threshold) continue;
        lower.push_back(cosine[i] - error_of(i));
      }
      double kth_lower = -std::numeric_limits<double>::infinity();
      if (lower.size() > want) {
        std::nth_element(lower.begin(), lower.begin() + static_cast<std::ptrdiff_t>(want - 1), lower.end(),
                         std::greater<double>());
        // At least `want` records score this much or more. If the bar comes from 0.90 with an
        // error of 0.01, it is 0.89, and a record at 0.87 with the same error reaches 0.88 at best
        // and is out.
        kth_lower = lower[want - 1];
      }
      std::erase_if(order, [&](std::size_t i) {
        double upper = cosine[i] + error_of(i);
        return upper < kth_lower || (a.search_threshold && upper < *a.search_threshold);
      });
      // The survivors get exact cosines, so the final order does not depend on the estimates.
      for (std::size_t i : order) {
        if (!exact[i]) {
          cosine[i] = exact_cos(i);
          exact[i] = 1;
        }
      }
    } else {
      ForRanges(order.size(), order.size() * std::max<std::size_t>(dim, 1), [&](std::size_t b, std::size_t e) {
        for (std::size_t j = b; j < e; ++j) cosine[order[j]] = exact_cos(order[j]);
      });
    }
    // Checked before sorting, because NaN would break the consistent order that std::sort
    // requires.
    for (std::size_t i : order) {
      if (std::isnan(cosine[i])) {
        declined_nan();
        return out;
      }
    }
    if (a.search) {
      if (a.search_threshold) {
        std::erase_if(order, [&](std::size_t i) { return cosine[i] < *a.search_threshold; });
      }
      std::size_t limit = a.search_limit > 0 ? std::min(order.size(), static_cast<std::size_t>(a.search_limit)) : 0;
      // Ties go by tenant and id here, as in Search; the ranking without a search uses find's
      // order instead.
      std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit), order.end(),
                        [&](std::size_t x, std::size_t y) {
                          if (cosine[x] != cosine[y]) return cosine[x] > cosine[y];
                          const LexEntry& ex = cands[x].entry();
                          const LexEntry& ey = cands[y].entry();
                          if (ex.tenant != ey.tenant) return ex.tenant < ey.tenant;
                          return ex.id < ey.id;
                        });
      order.resize(limit);
    } else {
      std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        if (cosine[x] != cosine[y]) return cosine[x] > cosine[y];
        return find_before(x, y);
      });
    }
    for (std::size_t r = 0; r < order.size(); ++r) semantic_rank[order[r]] = static_cast<double>(r + 1);
    for (std::size_t i = 0; i < n; ++i) {
      // The fused score adds 1 / (rrf_k + rank) for each ranking the record is in: with rrf_k 60
      // and ranks 1 and 3, 1/61 + 1/63 is about 0.0323. A record in neither ranking scores 0 but
      // stays in the pool.
      double t = 0.0;
      if (keyword_rank[i] > 0.0) t += 1.0 / (a.rrf_k + keyword_rank[i]);
      if (semantic_rank[i] > 0.0) t += 1.0 / (a.rrf_k + semantic_rank[i]);
      total[i] = t;
      pool.push_back(i);
    }
  } else if (query_screenable && n >= kScreenRows && k <= n / 8) {
    // The weight is passed on so that error[i] can be added to and taken from the blended total
    // directly.
    approximate(w);
    std::vector<double>& lower = sc.lower;
    lower.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (exact[i]) cosine[i] = exact_cos(i);
      total[i] = blend(i, cosine[i]);
      if (std::isnan(total[i])) {
        declined_nan();
        return out;
      }
      lower[i] = total[i] - error[i];
    }
    // Every record of the best k scores at least the k-th largest lower bound.
    std::nth_element(lower.begin(), lower.begin() + static_cast<std::ptrdiff_t>(k - 1), lower.end(),
                     std::greater<double>());
    const double kth_lower = lower[k - 1];
    for (std::size_t i = 0; i < n; ++i) {
      // Even at its upper bound this record stays below k others, so its exact cosine is not
      // needed.
      if (total[i] + error[i] < kth_lower) continue;
      if (!exact[i]) {
        cosine[i] = exact_cos(i);
        total[i] = blend(i, cosine[i]);
        exact[i] = 1;
      }
      pool.push_back(i);
    }
  } else {
    ForRanges(n, n * std::max<std::size_t>(dim, 1), [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) cosine[i] = exact_cos(i);
    });
    for (std::size_t i = 0; i < n; ++i) {
      // The keyword ranking takes the composite score unweighted, whatever the semantic weight is.
      total[i] = a.keyword_only ? lexical[i].total : blend(i, cosine[i]);
      if (std::isnan(total[i])) {
        declined_nan();
        return out;
      }
      pool.push_back(i);
    }
  }
  auto better = [&](std::size_t x, std::size_t y) {
    if (total[x] != total[y]) return total[x] > total[y];
    // In the keyword ranking, equal scores go to the smaller time key first; what is still equal
    // follows find's order.
    if (a.keyword_only && cands[x].hot().time_key != cands[y].hot().time_key) {
      return cands[x].hot().time_key < cands[y].hot().time_key;
    }
    return FindOrderBefore(cands[x].entry(), cands[y].entry());
  };
  std::size_t keep = std::min(k, pool.size());
  std::partial_sort(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(keep), pool.end(), better);
  pool.resize(keep);
  // The hits' rows, as find reads them.
  std::size_t max_keys =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(1, Conn().MaxParameters() / 2)), kRepairBatch);
  // The rows arrive in the database's order and are taken out by key in the ranking's order below.
  std::unordered_map<std::string, std::vector<Value>> by_key;
  std::vector<std::string> columns;
  std::vector<std::pair<std::string, std::string>> keys;
  for (std::size_t i : pool) keys.emplace_back(cands[i].entry().tenant, cands[i].entry().id);
  for (std::size_t off = 0; off < keys.size(); off += max_keys) {
    std::size_t end = std::min(keys.size(), off + max_keys);
    std::vector<Value> params;
    std::string sql = WhereKeys(std::string("SELECT ") + (cold ? "*" : kLexicalScanColumns) +
                                    " FROM memory_records WHERE ",
                                keys, off, end, &params);
    Rows got = Conn().Query(sql, params);
    if (columns.empty()) columns = got.columns;
    int ti = got.Index("tenant"), ii = got.Index("id");
    for (auto& row : got.rows) {
      // The key is built as its own string before the row is moved from, since it is made of
      // values in that row.
      std::string key = CacheKey(OptText(row[ti]).value_or(""), OptText(row[ii]).value_or(""));
      by_key[key] = std::move(row);
    }
  }
  if (Conn().DataVersion() != version) {
    // Another connection wrote while the hits were read: the generic path answers.
    DropLexicon();
    out = BlendOutcome();
    out.declined = "another connection wrote during the search";
    return out;
  }
  out.records.rows.columns = std::move(columns);
  for (std::size_t i : pool) {
    const LexEntry& e = cands[i].entry();
    const LexHot& h = cands[i].hot();
    auto it = by_key.find(CacheKey(e.tenant, e.id));
    // The data version is unchanged, yet the lexicon lists a record the table lacks, so the
    // lexicon itself is wrong and is loaded anew next time.
    if (it == by_key.end()) {
      DropLexicon();
      out = BlendOutcome();
      out.declined = "a hit's row is gone";
      return out;
    }
    out.records.rows.rows.push_back(std::move(it->second));
    std::optional<Embedding> vec;
    if (cache != nullptr && h.vector_slot != UINT32_MAX && !cold) vec = cache->VectorOf(slots[h.vector_slot]);
    out.records.cached.push_back(std::move(vec));
    // A fused hit may have been screened out of the semantic ranking with only an estimated
    // cosine. The value reported to the caller has to be the exact one.
    if (!exact[i]) cosine[i] = exact_cos(i);
    const LexicalScore& l = lexical[i];
    out.hits.push_back(BlendHit{l.entity, l.concept_, l.keyword, l.recency, l.total, cosine[i], total[i],
                                a.fusion ? keyword_rank[i] : 0.0, a.fusion ? semantic_rank[i] : 0.0, l.boost});
  }
  // Counts the searches answered here; declined and mismatched ones return before it.
  ++blends_served_;
  return out;
}

}  // namespace qo::memstore
