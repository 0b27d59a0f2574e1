/*
 * Turns rows of the memory store into compact per-tenant entries, then scores lists of those
 * entries against a query. Upsert parses a row once and interns its words, type, user and
 * lifecycle as small integers, so that scoring compares ids and goes back to the text only for
 * entity and concept shares. The ids belong to one Lexicon and are shared by its tenants, hence a
 * query must be scored with the Lexicon its candidates came from. ScoreLexicalSignals runs first
 * and leaves masks and weights from which FinishLexical completes each score; ScoreLexical does
 * both. Entries must not change during a scoring pass, because candidates refer to slots and token
 * runs that Upsert and Remove rewrite.
 */
#include "lib/memstore/blend.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <ctime>
#include <optional>

#include "lib/json/json.hpp"
#include "lib/memory/text.hpp"
#include "lib/memstore/store.hpp"
#include "lib/strings/ascii.hpp"

#include "lib/memory/scoring.hpp"
#include "lib/text/unicode.hpp"
#include "lib/time/iso8601.hpp"

namespace qo::memstore {

// Upsert reads the row by position, so the order here and its row[...] indexes must change
// together: row[5] is ttl, row[9] metadata_json, row[20] lifecycle. Column 8 is a computed 0 or 1,
// which avoids reading the embedding text itself.
const char* const kLexColumns =
    "id, tenant, user_id, memory_type, created_at, ttl, importance_score, content, "
    "embedding_json IS NOT NULL AND embedding_json != '', metadata_json, tags_json, related_to_json, "
    "derived_from_json, contradicts_json, supports_json, updated_at, accessed_at, expires_at, archived_at, "
    "deleted_at, lifecycle";

namespace {

// NULL and the empty text count alike; a number, even 0, is not empty.
bool Empty(const Value& v) {
  const std::string* t = TextOf(v);
  return IsNull(v) || (t != nullptr && t->empty());
}

// A text the host's JSON reader reads (a stricter test may refuse some it reads).
bool JsonText(const Value& v) {
  const std::string* t = TextOf(v);
  if (t == nullptr) return false;
  if (*t == "{}" || *t == "[]") return true;
  // Looking at the first byte is enough, since no JSON text can begin with 0xEF.
  if (!t->empty() && static_cast<unsigned char>((*t)[0]) == 0xEF) return false;  // a byte-order mark
  return qo::json::Accepts(*t);
}

// A time column that turns into a record time without error: `optional` ones may be empty.
bool TimeColumn(const Value& v, bool optional) {
  if (optional && Empty(v)) return true;
  const std::string* t = TextOf(v);
  if (t == nullptr) return !optional && !IsNull(v);
  // The minimum date-time passes too: only a text the time reader refuses makes the row unfit.
  return ParseRecordTime(*t).kind != TimeOfRecord::kOther;
}

}  // namespace

// Day 0 is 0001-01-01, so 0001-01-02 00:00:01.5 gives 86401.5. The terms are doubles added in a
// fixed order; regrouping them could change the last bits of an age and so of a score.
double WallSeconds(int year, int month, int day, int hour, int minute, int second, int microsecond) {
  int64_t days = qo::memory::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second + microsecond / 1e6;
}

// A refused text keeps the defaults: kOther, not keyed. A time with an offset whose local
// conversion fails stays kAware but not keyed, and its wall of 0.0 must not be read. The minimum
// date-time gets a key, so it can be ordered, but no wall.
TimeOfRecord ParseRecordTime(std::string_view s) {
  TimeOfRecord out;
  std::optional<qo::time::IsoTime> read = qo::time::ReadIsoTime(s);
  if (!read) return out;
  const int y = read->year, mo = read->month, d = read->day, h = read->hour, mi = read->minute, sec = read->second,
            us = read->microsecond;
  const bool aware = read->aware;
  const int64_t offset_us = read->offset_us;
  const int64_t day_us = int64_t{86400} * 1000000;
  const int64_t days = qo::memory::DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // The 64-bit operands matter: one day is already 86,400,000,000 microseconds, far beyond 32
  // bits.
  const int64_t naive_us = days * day_us + (int64_t{h} * 3600 + mi * 60 + sec) * 1000000 + us;
  if (aware) {
    out.kind = TimeOfRecord::kAware;
    // The instant in the host's zone, as astimezone() gives it.
    if (std::optional<qo::memory::LocalWall> local = qo::memory::LocalWallOf(naive_us, offset_us)) {
      out.wall = local->seconds;
      out.key = local->micros + day_us;
      out.keyed = true;
    }
    return out;
  }
  // One day is added in both branches, so naive and converted times share one scale:
  // 0001-01-01T00:00:00 has the key 86,400,000,000, not 0.
  out.key = naive_us + day_us;  // toordinal() counts 0001-01-01 as day 1
  out.keyed = true;
  if (y == 1 && mo == 1 && d == 1 && h == 0 && mi == 0 && sec == 0 && us == 0) {
    out.kind = TimeOfRecord::kMinimum;
    return out;
  }
  out.kind = TimeOfRecord::kNaive;
  out.wall = WallSeconds(y, mo, d, h, mi, sec, us);
  return out;
}

// ---- Lexicon ----

Lexicon::Tenant* Lexicon::Find(const std::string& tenant) {
  auto it = tenants_.find(tenant);
  return it == tenants_.end() ? nullptr : &it->second;
}

// Calling it for a tenant already loaded returns the existing entries unchanged.
Lexicon::Tenant& Lexicon::Load(const std::string& tenant) { return tenants_[tenant]; }

// Looks up without interning, so words that occur only in queries do not grow the vocabulary.
int32_t Lexicon::TokenId(std::string_view token) const {
  auto it = vocab_.find(token);
  return it == vocab_.end() ? -1 : it->second;
}

int32_t Lexicon::UserId(const std::string& user) const {
  auto it = user_ids_.find(user);
  return it == user_ids_.end() ? -1 : it->second;
}

// The map's keys are views into the strings held by tokens_. Each string has its own allocation
// because growth of the vector would otherwise move short strings and leave those views dangling.
// Ids are dense, from 0, and no method here takes one back, so arrays indexed by token id need
// only grow.
int32_t Lexicon::Intern(std::string_view token) {
  auto it = vocab_.find(token);
  if (it != vocab_.end()) return it->second;
  tokens_.push_back(std::make_unique<std::string>(token));
  int32_t id = static_cast<int32_t>(tokens_.size() - 1);
  vocab_.emplace(std::string_view(*tokens_.back()), id);
  return id;
}

// An id is the name's index in `names`, so both containers must grow together. With two names
// held, a new one gets id 2 and a known one keeps its own.
int32_t Lexicon::InternName(std::unordered_map<std::string, int32_t>& ids, std::vector<std::string>& names,
                            const std::string& name) {
  auto [it, added] = ids.try_emplace(name, static_cast<int32_t>(names.size()));
  if (added) names.push_back(name);
  return it->second;
}

// Copies the token runs of used slots into a new pool and moves each tok_begin to match. Slots
// keep their indexes, so by_id and the free list stay right, but pointers from TokensOf are
// invalid afterwards.
void Lexicon::Compact(Tenant& t) {
  std::vector<int32_t> pool;
  pool.reserve(t.pool.size() - t.pool_garbage);
  for (LexHot& h : t.hot) {
    if (!h.used) continue;
    uint32_t begin = static_cast<uint32_t>(pool.size());
    pool.insert(pool.end(), t.pool.begin() + h.tok_begin, t.pool.begin() + h.tok_begin + h.tok_count);
    h.tok_begin = begin;
  }
  t.pool = std::move(pool);
  t.pool_garbage = 0;
}

// Builds the entry aside, appends its tokens to the pool, then stores it in the id's old slot, a
// freed slot or a new one. A value of a form the ranking cannot reproduce clears `plain` but the
// row is still stored. The new LexHot starts with vector_epoch 0, so a replaced record has its
// vector slot looked up again.
void Lexicon::Upsert(Tenant& t, const std::vector<Value>& row) {
  LexEntry e;
  LexHot h;
  h.used = true;
  const std::string* id = TextOf(row[0]);
  const std::string* tenant = TextOf(row[1]);
  const std::string* type = TextOf(row[3]);
  const std::string* created = TextOf(row[4]);
  const std::string* content = TextOf(row[7]);
  bool plain = id != nullptr && tenant != nullptr && type != nullptr && created != nullptr && content != nullptr;
  if (id != nullptr) e.id = *id;
  if (tenant != nullptr) e.tenant = *tenant;
  if (const std::string* user = TextOf(row[2])) {
    e.user = *user;
    h.user_id = InternName(user_ids_, user_names_, *user);
  } else if (!IsNull(row[2])) {
    plain = false;
  }
  if (type != nullptr) {
    e.type = *type;
    h.type_id = InternName(type_ids_, type_names_, *type);
  }
  if (created != nullptr) {
    e.created = *created;
    TimeOfRecord time = ParseRecordTime(*created);
    h.time_kind = time.kind;
    h.wall = time.wall;
    h.time_keyed = time.keyed;
    h.time_key = time.key;
    plain = plain && time.kind != TimeOfRecord::kOther;
  }
  // Expiry as the store judges it on every read.
  double created_epoch;
  bool ttl_number = false;
  if (auto* n = std::get_if<int64_t>(&row[5])) {
    h.ttl = static_cast<double>(*n);
    ttl_number = true;
  } else if (auto* x = std::get_if<double>(&row[5])) {
    h.ttl = *x;
    ttl_number = true;
  }
  bool created_wall = false;
  // The row expires only when ttl is a number and ExpirySeconds accepts the created text;
  // created_epoch has no initial value and is read only after that success.
  if (ttl_number && created != nullptr && ExpirySeconds(*created, &created_epoch, &created_wall)) {
    h.expires = true;
    h.created_epoch = created_epoch;
    h.created_wall = created_wall;
  }
  // importance_score: a false value reads as 0.0, a number as itself; other texts fail the scorer.
  if (auto* n = std::get_if<int64_t>(&row[6])) {
    h.importance = static_cast<double>(*n);
  } else if (auto* x = std::get_if<double>(&row[6])) {
    h.importance = *x;
  } else if (const std::string* text = TextOf(row[6])) {
    plain = plain && text->empty();
  }
  std::vector<int32_t> tokens;
  if (content != nullptr) {
    if (!qo::IsUtf8(*content)) {
      plain = false;
    } else {
      e.lowered = qo::text::Lower(*content);
      for (std::string_view w : qo::memory::WordViews(e.lowered)) tokens.push_back(Intern(w));
      // Sorted, distinct ids are a rule the scoring relies on: binary search needs the order, and
      // document frequencies need each token once per record. Ids 5, 2, 5 are stored as 2, 5.
      std::sort(tokens.begin(), tokens.end());
      tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    }
  }
  auto* has = std::get_if<int64_t>(&row[8]);
  h.has_embedding = has != nullptr && *has != 0;
  // The other columns a record is built from, so that the store serves no search the generic path
  // would fail on.
  plain = plain && JsonText(row[9]);
  for (int c = 10; c <= 14; ++c) plain = plain && (Empty(row[static_cast<std::size_t>(c)]) || JsonText(row[static_cast<std::size_t>(c)]));
  plain = plain && TimeColumn(row[15], false);
  for (int c = 16; c <= 19; ++c) plain = plain && TimeColumn(row[static_cast<std::size_t>(c)], true);
  if (!Empty(row[20])) {
    if (const std::string* lifecycle = TextOf(row[20])) {
      h.lifecycle_id = InternName(lifecycle_ids_, lifecycle_names_, *lifecycle);
    } else {
      plain = false;
    }
  }
  // Taken last, after every column has had its chance to clear it.
  h.plain = plain;
  h.tok_begin = static_cast<uint32_t>(t.pool.size());
  h.tok_count = static_cast<uint32_t>(tokens.size());
  t.pool.insert(t.pool.end(), tokens.begin(), tokens.end());

  uint32_t slot;
  auto it = t.by_id.find(e.id);
  if (it != t.by_id.end()) {
    slot = it->second;
    // The old run stays in the pool as garbage; its length has to be read before the slot is
    // overwritten below.
    t.pool_garbage += t.hot[slot].tok_count;
  } else if (!t.free.empty()) {
    slot = t.free.back();
    t.free.pop_back();
    t.by_id.emplace(e.id, slot);
  } else {
    slot = static_cast<uint32_t>(t.entries.size());
    t.entries.emplace_back();
    t.hot.emplace_back();
    t.by_id.emplace(e.id, slot);
  }
  t.entries[slot] = std::move(e);
  t.hot[slot] = h;
  // Compaction waits until garbage exceeds both 4096 ids and half the pool: 5,001 of 10,000
  // triggers it, 5,000 does not. It must follow the slot's assignment, or it would copy the old
  // run and lose the new one.
  if (t.pool_garbage > 4096 && t.pool_garbage * 2 > t.pool.size()) Compact(t);
}

// An unknown tenant or id is ignored. The slot is reset rather than erased, so the other records
// keep their indexes; the reset clears `used`, which makes Compact skip it. The pool itself
// shrinks only at a later Upsert.
void Lexicon::Remove(const std::string& tenant, const std::string& id) {
  Tenant* t = Find(tenant);
  if (t == nullptr) return;
  auto it = t->by_id.find(id);
  if (it == t->by_id.end()) return;
  uint32_t slot = it->second;
  t->by_id.erase(it);
  t->pool_garbage += t->hot[slot].tok_count;
  t->entries[slot] = LexEntry();
  t->hot[slot] = LexHot();
  t->free.push_back(slot);
}

// Remove never erases a tenant, even one left empty, so the loop over the map stays valid.
void Lexicon::RemoveId(const std::string& id) {
  for (auto& [name, t] : tenants_) Remove(name, id);
}

// Ends every Tenant pointer and LexRef into this tenant. Interned words and names stay, so ids
// held by other tenants keep their meaning.
void Lexicon::DropTenant(const std::string& tenant) {
  tenants_.erase(tenant);
  all_loaded = false;
}

// ---- scoring ----

namespace {

// Document frequencies of every token over the candidate list (in up to kMaxRanges parts when the
// vocabulary is small next to the list), and the largest weight of any token of the list (1.0 for
// a list without tokens): it weighs the query tokens the list lacks.
double CountFrequencies(const std::vector<LexRef>& candidates, const Lexicon& lexicon, std::vector<int32_t>* df_out) {
  const std::size_t n = candidates.size();
  const std::size_t vocabulary = lexicon.vocabulary_size();
  // Each part needs a counter for every token, so the tables are split only when that costs no
  // more than the list: 10,000 candidates with 5,000 tokens get eight tables, with 20,000 tokens
  // just one.
  std::vector<std::vector<int32_t>> parts(vocabulary <= n ? kMaxRanges : 1);
  std::atomic<std::size_t> next_part{0};
  // A work of 0 keeps the single-table case in one call on the caller, so next_part cannot run
  // past the end of `parts`.
  ForRanges(n, parts.size() > 1 ? n * 64 : 0, [&](std::size_t begin, std::size_t end) {
    std::vector<int32_t>& counts = parts[next_part++];
    counts.assign(vocabulary, 0);
    for (std::size_t i = begin; i < end; ++i) {
      const LexHot& h = candidates[i].hot();
      const int32_t* tok = candidates[i].tenant->TokensOf(h);
      for (uint32_t j = 0; j < h.tok_count; ++j) ++counts[static_cast<std::size_t>(tok[j])];
    }
  });
  std::vector<int32_t>& df = *df_out;
  df = std::move(parts[0]);
  for (std::size_t p = 1; p < parts.size(); ++p) {
    // A table is sized only by the part that claims it, so an unclaimed one is empty and must not
    // be indexed.
    if (parts[p].empty()) continue;
    for (std::size_t t = 0; t < vocabulary; ++t) df[t] += parts[p][t];
  }
  // Every distinct document frequency is weighed once.
  std::vector<uint8_t> seen(n + 1, 0);
  bool any = false;
  double max_idf = 0.0;
  for (int32_t f : df) {
    if (f == 0 || seen[static_cast<std::size_t>(f)]) continue;
    seen[static_cast<std::size_t>(f)] = 1;
    double w = qo::memory::IdfWeight(n, static_cast<std::size_t>(f));
    max_idf = any ? std::max(max_idf, w) : w;
    any = true;
  }
  return any ? max_idf : 1.0;
}

// An absent list stays absent, which skips that share entirely, unlike a list that is present but
// empty. The same lowering is used for the content, so the substring test compares like with like.
std::optional<std::vector<std::string>> LowerAll(const std::optional<std::vector<std::string>>& items) {
  std::optional<std::vector<std::string>> lowered;
  if (!items) return lowered;
  lowered.emplace();
  for (const std::string& s : *items) lowered->push_back(qo::text::Lower(s));
  return lowered;
}

}  // namespace

bool ScoreLexicalSignals(const std::vector<LexRef>& candidates, const Lexicon& lexicon, const LexicalQuery& q,
                         std::vector<LexicalScore>* out, std::vector<uint64_t>* masks, KeywordWeights* kw,
                         const std::function<void(std::size_t, std::size_t)>& also) {
  // Everything shared by the parts is prepared before the parallel pass; inside it a part writes
  // only its own range of scores and masks and its own counter row.
  const std::size_t n = candidates.size();
  out->resize(n);
  masks->resize(n);
  // Taken out before the reset below so that the table survives from query to query.
  std::vector<int8_t> positions = std::move(kw->positions);
  *kw = KeywordWeights();
  // The type table by interned type; a type the table lacks, or a half-life the scorer would refuse
  // for a record it decays, leaves the query to the generic path.
  const auto& names = lexicon.type_names();
  // One slot per interned type lets the pass index by type_id without hashing the type's text; a
  // null slot makes the query decline.
  std::vector<const TypeScoring*> by_type(names.size(), nullptr);
  for (std::size_t t = 0; t < names.size(); ++t) {
    auto it = q.types.find(names[t]);
    if (it != q.types.end()) by_type[t] = &it->second;
  }
  std::atomic<bool> refused{false};  // checked with the scores below
  // Keyword statistics of exactly this candidate list, as a fit over it makes them.
  std::vector<std::string> query_tokens = qo::memory::DistinctInOrder(qo::memory::Tokenize(q.text));
  const std::size_t tokens = query_tokens.size();
  std::vector<int32_t> qids(tokens);
  for (std::size_t j = 0; j < tokens; ++j) qids[j] = lexicon.TokenId(query_tokens[j]);
  // Up to 64 query tokens: each candidate's presence mask, and the query tokens' document
  // frequencies counted with it. More: every frequency first, then the scores in one go.
  const bool masked = tokens <= 64;
  std::vector<int32_t> df;
  double max_idf = 1.0;
  if (!masked) {
    max_idf = CountFrequencies(candidates, lexicon, &df);
    kw->done = true;
    for (std::size_t j = 0; j < tokens; ++j) {
      const bool present = qids[j] >= 0 && df[static_cast<std::size_t>(qids[j])] > 0;
      kw->weights.push_back(present ? qo::memory::IdfWeight(n, static_cast<std::size_t>(df[static_cast<std::size_t>(qids[j])]))
                                    : max_idf);
      // A word can be in the vocabulary through other records and still be missing from this list;
      // -1 keeps it out of the search below, while its weight still counts in the denominator.
      if (!present) qids[j] = -1;
      kw->denom += kw->weights.back();
    }
    kw->active = tokens > 0 && kw->denom > 0.0;
  }
  // The query's entries of `positions`, set here and cleared again however the pass ends.
  struct Positions {
    std::vector<int8_t>& table;
    const std::vector<int32_t>& ids;
    KeywordWeights* home;
    // Runs on a normal return, a refusal and an exception alike. It is declared after the table
    // and the ids, so it is destroyed before them. The size check covers long queries, which set
    // no entries and may meet a table smaller than the vocabulary.
    ~Positions() {
      for (int32_t id : ids) {
        if (id >= 0 && static_cast<std::size_t>(id) < table.size()) table[static_cast<std::size_t>(id)] = -1;
      }
      home->positions = std::move(table);
    }
  } restore{positions, qids, kw};
  if (masked && tokens > 0) {
    // New entries start at -1. Covering the whole vocabulary lets the pass look up any candidate's
    // token without a bounds check.
    if (positions.size() < lexicon.vocabulary_size()) positions.resize(lexicon.vocabulary_size(), -1);
    for (std::size_t j = 0; j < tokens; ++j) {
      if (qids[j] >= 0) positions[static_cast<std::size_t>(qids[j])] = static_cast<int8_t>(j);
    }
  }
  // Taken after the resize, which may move the table; the parts only read through it.
  const int8_t* qpos = positions.data();
  std::optional<std::vector<std::string>> entities = LowerAll(q.entities), concepts = LowerAll(q.concepts);
  // Per part: how many of its candidates hold each query token.
  std::vector<std::array<int32_t, 64>> part_df(masked ? kMaxRanges : 0);
  std::atomic<std::size_t> next_part{0};
  ForRanges(n, n * kSignalWorkPerCandidate, [&](std::size_t begin, std::size_t end) {
    std::array<int32_t, 64>* counts = nullptr;
    if (masked) {
      // The counter hands each part a row of its own, so counting needs no locks; ForRanges makes
      // at most kMaxRanges parts.
      counts = &part_df[next_part++];
      counts->fill(0);
    }
    for (std::size_t i = begin; i < end; ++i) {
      const LexHot& h = candidates[i].hot();
      LexicalScore& s = (*out)[i];
      // The caller may reuse the array, so values of an earlier query are cleared first.
      s = LexicalScore{};
      (*masks)[i] = 0;
      const TypeScoring* type = h.type_id < 0 ? nullptr : by_type[static_cast<std::size_t>(h.type_id)];
      // Only a record with a usable local time is decayed, so an invalid half-life refuses the
      // query for such records alone.
      const bool dated = h.time_kind == TimeOfRecord::kNaive || (h.time_kind == TimeOfRecord::kAware && h.time_keyed);
      if (type == nullptr || (type->half_life_kind == TypeScoring::kInvalid && dated)) {
        refused = true;
        // The rest of the pass still runs, so after a refusal the output is partly filled and not
        // to be used.
        continue;
      }
      if (tokens > 0) {
        const int32_t* tok = candidates[i].tenant->TokensOf(h);
        if (masked) {
          uint64_t mask = 0;
          for (uint32_t t = 0; t < h.tok_count; ++t) {
            int8_t p = qpos[static_cast<std::size_t>(tok[t])];
            // With query tokens 7 and 3 at places 0 and 1, a record holding 3 and 9 gets the mask
            // 10 in binary.
            mask |= p >= 0 ? uint64_t{1} << p : 0;
          }
          (*masks)[i] = mask;
          // m &= m - 1 clears the lowest set bit, so the loop runs once per token held: 101 in
          // binary counts tokens 0 and 2.
          for (uint64_t m = mask; m != 0; m &= m - 1) ++(*counts)[static_cast<std::size_t>(__builtin_ctzll(m))];
        } else if (kw->active) {
          const int32_t* stop = tok + h.tok_count;
          double matched = 0.0;
          for (std::size_t j = 0; j < tokens; ++j) {
            // Weights are added in query order, as FinishLexical does, so both paths round alike.
            if (qids[j] >= 0 && std::binary_search(tok, stop, qids[j])) matched += kw->weights[j];
          }
          s.keyword = matched / kw->denom;
        }
      }
      if (entities) s.entity = qo::memory::SubstringShare(candidates[i].entry().lowered, *entities);
      if (concepts) s.concept_ = qo::memory::SubstringShare(candidates[i].entry().lowered, *concepts);
      const TypeScoring& ts = *type;
      if (!dated || ts.half_life_kind != TypeScoring::kNumber) {
        // The fixed middle value stands in when there is no usable time or the half-life is not a
        // number.
        s.recency = 0.5;
      } else {
        // Both times are local wall-clock seconds on the same scale; a difference of 129,600 is
        // 1.5 days.
        double age_days = (q.now_wall - h.wall) / 86400.0;
        s.recency = qo::memory::RecencyDecay(age_days, ts.half_life);
      }
      s.boost = ts.boost;
      s.importance = h.importance;
      if (kw->done) {
        s.total = qo::memory::CompositeTotal(q.weights, s.entity, s.concept_, s.keyword, s.recency, h.importance,
                                             ts.boost);
      }
    }
    // Runs on the part's own thread, possibly at the same time as other parts, and even when a
    // candidate was refused. For queries of up to 64 tokens, keyword and total are not yet set
    // here.
    if (also) also(begin, end);
  });
  if (refused) return false;
  if (masked && tokens > 0) {
    std::array<int32_t, 64> qdf{};
    for (const auto& counts : part_df) {  // parts that did not run hold zeros
      for (std::size_t j = 0; j < tokens; ++j) qdf[j] += counts[j];
    }
    // A query token the list lacks weighs as the list's rarest token: that needs every frequency.
    bool all_present = true;
    for (std::size_t j = 0; j < tokens; ++j) all_present = all_present && qdf[j] > 0;
    // The costly full count runs only when some query token is missing: frequencies 3 and 0 give
    // the weights IdfWeight(n, 3) and the list's largest weight.
    if (!all_present) max_idf = CountFrequencies(candidates, lexicon, &df);
    for (std::size_t j = 0; j < tokens; ++j) {
      kw->weights.push_back(qdf[j] > 0 ? qo::memory::IdfWeight(n, static_cast<std::size_t>(qdf[j])) : max_idf);
      kw->denom += kw->weights.back();
    }
    // Without query tokens this block is skipped, `active` stays false and the keyword share stays
    // 0.
    kw->active = kw->denom > 0.0;
  }
  return true;
}

// The second pass is needed because weights depend on frequencies over the whole list, known only
// once every candidate has been seen. On false the scores are not to be used.
bool ScoreLexical(const std::vector<LexRef>& candidates, const Lexicon& lexicon, const LexicalQuery& q,
                  std::vector<LexicalScore>* out) {
  std::vector<uint64_t> masks;
  KeywordWeights kw;
  if (!ScoreLexicalSignals(candidates, lexicon, q, out, &masks, &kw)) return false;
  if (kw.done) return true;
  ForRanges(candidates.size(), candidates.size() * 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) FinishLexical(q, kw, masks[i], (*out)[i]);
  });
  return true;
}

}  // namespace qo::memstore
