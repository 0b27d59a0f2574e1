// The blended (keyword and cosine) ranking of the SQLite memory store: a per-tenant lexical cache of
// what the composite keyword score reads of each record (type, owner, times, importance, lower-cased
// content and its distinct token ids), and the scoring kernels that reproduce the composite score
// (IDF-weighted token overlap fitted on the candidate list, entity and concept substring shares,
// recency decay, importance and the type's boost) over cached records.
//
// The store keeps the cache in step with its own writes and, when another connection commits
// (SQLite's data_version), reads back the keys the change log numbers since the cache's number;
// MemoryStore::Blend ranks over it together with the vector cache.
//
// Concurrency: a Lexicon is owned by one MemoryStore and used under the store's lock. The free
// functions are pure. No Python.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/memory/scoring.hpp"
#include "lib/memstore/rows.hpp"
#include "lib/parallel/pool.hpp"

namespace qo::memstore {

// The store's scoring passes share out their rows on the process-wide pool.
using qo::parallel::ForRanges;
using qo::parallel::kMaxRanges;

// The signals pass's cost per candidate in values read, as ForRanges counts work: its tokens, the
// substring shares, the recency's exp and the caller's own per-candidate step (a cache look-up)
// weigh about as much as reading 512 values, so that a 10,000-record tenant shares out on the
// pooled threads instead of holding its caller for most of a millisecond.
constexpr std::size_t kSignalWorkPerCandidate = 512;

// A record time as the host's date-time parser reads the stored text.
struct TimeOfRecord {
  enum Kind : uint8_t {
    kNaive,    // a time without offset: `wall` holds its wall-clock seconds
    kAware,    // a time with an offset: when `keyed`, `wall` holds its local wall-clock seconds
    kMinimum,  // datetime.min (scores as a time unknown)
    kOther,    // anything this parser does not reproduce exactly
  };
  Kind kind = kOther;
  double wall = 0.0;
  // The keyword strategy's order key: microseconds since 0001-01-01 of the time as a local wall-clock
  // time (a time with an offset converted to the host's zone first); `keyed` false when that
  // conversion is outside what the host's calendar functions reach.
  int64_t key = 0;
  bool keyed = false;
};

// Reads a record time with the time reader (lib/time/iso8601.hpp); a text it refuses is kOther.
TimeOfRecord ParseRecordTime(std::string_view text);

// Wall-clock seconds of a zone-less date-time on the proleptic Gregorian time line (day 0 is
// 0001-01-01), computed in the order the composite scorer computes them.
double WallSeconds(int year, int month, int day, int hour, int minute, int second, int microsecond);

// What the blended ranking reads of one stored record, in two parts: the texts (`LexEntry`, read for
// filters on times, ties and entity or concept shares) and the numbers every search reads
// (`LexHot`, kept in one dense array per tenant).
struct LexEntry {
  std::string id, tenant;
  std::optional<std::string> user;  // user_id; null when NULL
  std::string type;                 // memory_type
  std::string created;              // created_at text, the find order's key
  std::string lowered;              // lower-cased content
};

struct LexHot {
  double wall = 0.0;           // TimeOfRecord::wall
  double importance = 0.0;     // importance_score as the scorer reads it
  double created_epoch = 0.0;  // created_at on the expiry clock (ExpirySeconds; when expires)
  double ttl = 0.0;
  uint64_t vector_epoch = 0;   // the store's vector epoch of vector_slot (0: to be looked up)
  uint32_t vector_slot = UINT32_MAX;  // the vector cache slot of this key (UINT32_MAX: none)
  uint32_t vector_row = 0, vector_dim = 0;  // that slot's block row and width
  uint32_t tok_begin = 0, tok_count = 0;  // distinct token ids, ascending, in the tenant's pool
  int32_t type_id = -1;  // interned memory_type
  int32_t user_id = -1;  // interned user_id (-1: NULL)
  int32_t lifecycle_id = -1;  // interned lifecycle (-1: empty, read as created)
  uint8_t time_kind = TimeOfRecord::kOther;
  bool time_keyed = false;
  int64_t time_key = 0;  // TimeOfRecord::key
  bool used = false;
  bool plain = false;          // every read column has a form the ranking reproduces exactly
  bool expires = false;        // created_at parses and ttl is a number
  bool created_wall = false;   // created_epoch counts wall-clock seconds (created_at has no offset)
  bool has_embedding = false;  // embedding_json holds a text
};

// The columns a lexical entry is made from, in this order.
extern const char* const kLexColumns;

// The per-tenant lexical cache.
class Lexicon {
 public:
  struct Tenant {
    std::vector<LexEntry> entries;
    std::vector<LexHot> hot;
    std::vector<int32_t> pool;  // token ids of the entries
    std::size_t pool_garbage = 0;
    std::unordered_map<std::string, uint32_t> by_id;
    std::vector<uint32_t> free;
    const int32_t* TokensOf(const LexHot& h) const { return pool.data() + h.tok_begin; }
  };

  int64_t data_version = 0;
  int64_t seq = 0;  // the change log's number this cache reflects
  bool all_loaded = false;  // every tenant that has rows is in tenants()

  // The tenant's entries, or null when not loaded.
  Tenant* Find(const std::string& tenant);
  std::map<std::string, Tenant>& tenants() { return tenants_; }
  // Marks the tenant loaded (with no entries yet).
  Tenant& Load(const std::string& tenant);
  // Adds or replaces the entry of one row read with kLexColumns (the tenant must be loaded).
  void Upsert(Tenant& t, const std::vector<Value>& row);
  void Remove(const std::string& tenant, const std::string& id);
  void RemoveId(const std::string& id);
  void DropTenant(const std::string& tenant);
  std::size_t vocabulary_size() const { return tokens_.size(); }
  int32_t TokenId(std::string_view token) const;
  // Interned memory types and owners (-1: never seen).
  const std::vector<std::string>& type_names() const { return type_names_; }
  const std::vector<std::string>& lifecycle_names() const { return lifecycle_names_; }
  int32_t UserId(const std::string& user) const;

 private:
  int32_t Intern(std::string_view token);
  static int32_t InternName(std::unordered_map<std::string, int32_t>& ids, std::vector<std::string>& names,
                            const std::string& name);
  void Compact(Tenant& t);

  std::map<std::string, Tenant> tenants_;
  std::unordered_map<std::string_view, int32_t> vocab_;
  std::vector<std::unique_ptr<std::string>> tokens_;
  std::unordered_map<std::string, int32_t> type_ids_, user_ids_, lifecycle_ids_;
  std::vector<std::string> type_names_, user_names_, lifecycle_names_;
};

// How one memory type's profile scores.
struct TypeScoring {
  enum HalfLife : uint8_t { kNumber, kNotNumber, kInvalid } half_life_kind = kNumber;
  double half_life = 90.0;
  double boost = 1.0;
};

// The composite keyword side of a blended query.
struct LexicalQuery {
  std::string text;                                        // the query text
  std::optional<std::vector<std::string>> entities, concepts;  // as given (lower-cased here)
  qo::memory::CompositeWeights weights;
  std::unordered_map<std::string, TypeScoring> types;  // by memory_type text; a type not listed declines
  std::vector<std::string> lifecycles;                 // the lifecycle values a record may hold
  double now_wall = 0.0;                               // WallSeconds of the local now
};

// The composite score of one candidate with its signals.
struct LexicalScore {
  double entity = 0.0, concept_ = 0.0, keyword = 0.0, recency = 0.0, total = 0.0;
  double boost = 1.0;
  double importance = 0.0;  // the record's importance as the scorer reads it
};

// One candidate: its tenant's entries and its index there.
struct LexRef {
  Lexicon::Tenant* tenant;
  uint32_t index;
  const LexEntry& entry() const { return tenant->entries[index]; }
  LexHot& hot() const { return tenant->hot[index]; }
};

// Composite scores of `candidates` with keyword statistics fitted on exactly that list. False when a
// candidate's type is not in the query's table or its type's half-life would make the scorer raise.
bool ScoreLexical(const std::vector<LexRef>& candidates, const Lexicon& lexicon, const LexicalQuery& q,
                  std::vector<LexicalScore>* out);

// What the keyword share of one query over one candidate list adds up.
struct KeywordWeights {
  bool active = false;          // a keyword share is computed (query tokens, a positive denominator)
  bool done = false;            // the scores already hold their keyword share and total
  std::vector<double> weights;  // per distinct query token, in query order
  double denom = 0.0;
  // By token id, the query token's place (-1 for any other token): kept between queries with every
  // entry -1, so that a query sets and clears its own few entries instead of filling one per token
  // of the vocabulary.
  std::vector<int8_t> positions;
};

// ScoreLexical in two steps, so that a later pass over the candidates can finish each score. The
// first fills every signal but the keyword share (entity, concept, recency, boost; total unset)
// and each candidate's mask of the query tokens it holds (bit j: the j-th distinct query token),
// in one pass on the pooled threads that also runs `also(begin, end)` right after the candidates
// [begin, end) were scored; false as ScoreLexical. A query of more than 64 distinct tokens is
// scored completely here (`weights->done`).
bool ScoreLexicalSignals(const std::vector<LexRef>& candidates, const Lexicon& lexicon, const LexicalQuery& q,
                         std::vector<LexicalScore>* out, std::vector<uint64_t>* masks, KeywordWeights* weights,
                         const std::function<void(std::size_t, std::size_t)>& also = {});

// Completes a score of ScoreLexicalSignals: its keyword share and total.
inline void FinishLexical(const LexicalQuery& q, const KeywordWeights& w, uint64_t mask, LexicalScore& s) {
  if (w.done) return;
  if (w.active) {
    // The weights of the present tokens, added in query order.
    double matched = 0.0;
    for (std::size_t j = 0; mask != 0; ++j, mask >>= 1) {
      if (mask & 1) matched += w.weights[j];
    }
    s.keyword = matched / w.denom;
  }
  s.total = qo::memory::CompositeTotal(q.weights, s.entity, s.concept_, s.keyword, s.recency, s.importance, s.boost);
}

// Working arrays of one blended search, kept by the store between searches so that large ones do not
// fault fresh pages in every time.
struct BlendScratch {
  std::vector<LexRef> cands;
  std::vector<LexicalScore> lexical;
  std::vector<uint64_t> masks;
  KeywordWeights keyword;
  std::vector<int64_t> rows, cand_of_row;
  std::vector<double> cosine, total, error, lower, keyword_rank, semantic_rank;
  std::vector<uint8_t> exact;
  std::vector<std::size_t> pool;
  // The candidate lists of a filter pass's parts, kept with their capacity: a large tenant's parts
  // would otherwise map and unmap fresh pages on every query.
  std::vector<std::vector<LexRef>> part_cands;
};

// True when `a` precedes `b` in the store's find order (created_at descending, then tenant, id).
inline bool FindOrderBefore(const LexEntry& a, const LexEntry& b) {
  if (a.created != b.created) return a.created > b.created;
  if (a.tenant != b.tenant) return a.tenant < b.tenant;
  return a.id < b.id;
}

}  // namespace qo::memstore
