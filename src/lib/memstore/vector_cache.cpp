// The vector cache (build, change-log repair) and the vector search over it or over streamed rows.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <span>
#include <unordered_map>

#include "lib/memory/vector.hpp"
#include "lib/memstore/blend.hpp"
#include "lib/memstore/internal.hpp"
#include "lib/memstore/store.hpp"
#include "lib/parallel/pool.hpp"
#include "lib/vector/screen.hpp"

namespace qo::memstore {

// ---- building and repair ----

bool MemoryStore::TooManyToCache() {
  if (!max_cached_) return false;
  Rows r = Conn().Query(
      "SELECT COUNT(*) FROM (SELECT 1 FROM memory_records WHERE embedding_json IS NOT NULL LIMIT ?)",
      {Value(*max_cached_ + 1)});
  return std::get<int64_t>(r.rows.at(0).at(0)) > *max_cached_;
}

MemoryStore::VectorCache* MemoryStore::Fresh() {
  if (!cache_) return nullptr;
  int64_t version = CurrentVersion();
  if (version != cache_->data_version) Repair(version);
  return cache_.get();
}

MemoryStore::VectorCache* MemoryStore::Vectors() {
  if (VectorCache* c = Fresh()) return c;
  if (TooManyToCache()) return nullptr;
  Connection& c = Conn();
  auto cache = std::make_unique<VectorCache>();
  // Read before the rows: a commit landing in between is read back again at the next repair.
  cache->data_version = c.DataVersion();
  cache->seq = LastChange();
  c.ForEach("SELECT id, tenant, user_id, embedding_json, updated_at, version FROM memory_records WHERE "
            "embedding_json IS NOT NULL",
            {}, [&](const std::vector<Value>& row) {
              const std::string* text = TextOf(row[3]);
              if (text == nullptr || text->empty()) return;
              bool ok;
              Embedding e = ParseEmbedding(*text, &ok);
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

namespace {

// One changed key as the repair reads it back: its row's vector text (when the row still holds
// one) and, once parsed, the vector.
struct ChangedRow {
  std::string tenant, id;
  bool present = false;  // the row exists and holds a non-empty embedding text
  std::optional<std::string> owner;
  std::string text;
  Value updated, version;
  Embedding vec;
  bool ok = false;
  RowShadow shadow;  // of vec, once parsed
};

// Changed rows parsed together: a bound on what a large repair holds at once.
constexpr std::size_t kRepairChunk = 256;
// Rows per pooled thread below which parsing stays on the caller.
constexpr std::size_t kParseRowsPerThread = 16;

}  // namespace

// Reads back the keys the change log numbers after the cache's number: each one's row as it is
// now (or its absence), by the log's primary key; the cost follows the number of changed keys.
// Parsing the vector texts is most of that cost: a chunk's texts are parsed on the pool, then
// applied in the log's order.
void MemoryStore::Repair(int64_t data_version) {
  ++repairs_;
  VectorCache& cache = *cache_;
  int64_t top = cache.seq;
  std::vector<ChangedRow> chunk;
  auto apply = [&] {
    auto parse = [&](std::size_t k) {
      ChangedRow& c = chunk[k];
      if (!c.present) return;
      c.vec = ParseEmbedding(c.text, &c.ok);
      if (c.ok && !c.vec.empty()) c.shadow = RowShadow::Of(c.vec);
    };
    const std::size_t threads = std::min(qo::parallel::PoolThreads(), chunk.size() / kParseRowsPerThread);
    if (threads > 1) {
      qo::parallel::ForEachIndex(chunk.size(), threads, parse);
    } else {
      for (std::size_t k = 0; k < chunk.size(); ++k) parse(k);
    }
    for (ChangedRow& c : chunk) {
      if (c.present && !c.ok) ++malformed_;
      if (!c.present || !c.ok || c.vec.empty()) {
        cache.Remove(c.tenant, c.id);
      } else {
        cache.Set(c.tenant, c.id, c.owner, c.vec, c.updated, c.version, &c.shadow);
      }
    }
    chunk.clear();
  };
  Conn().ForEach(
      "SELECT c.seq, c.tenant, c.id, r.id IS NOT NULL, r.user_id, r.embedding_json, r.updated_at, r.version "
      "FROM memory_record_changes AS c LEFT JOIN memory_records AS r ON r.tenant = c.tenant AND r.id = c.id "
      "WHERE c.seq > ? ORDER BY c.seq",
      {cache.seq}, [&](const std::vector<Value>& row) {
        ++repaired_rows_;
        top = std::max(top, std::get<int64_t>(row[0]));
        ChangedRow& c = chunk.emplace_back();
        c.tenant = OptText(row[1]).value_or("");
        c.id = OptText(row[2]).value_or("");
        const std::string* text = TextOf(row[5]);
        c.present = std::get<int64_t>(row[3]) != 0 && text != nullptr && !text->empty();
        if (c.present) {
          c.text = *text;
          c.owner = OptText(row[4]);
          c.updated = row[6];
          c.version = row[7];
        }
        if (chunk.size() >= kRepairChunk) apply();
      });
  apply();
  cache.seq = top;
  cache.data_version = data_version;
}

namespace {

// Changed keys up to which one read of their rows serves both caches; past it each cache repairs on
// its own (the lexical one drops itself when far behind).
constexpr int64_t kJointRepairLimit = 2048;
// Changed rows per thread of a joint repair.
constexpr std::size_t kJointRowsPerThread = 40;

}  // namespace

// One read of the changed rows for both caches (their lexical columns, vector text and stamps),
// then, at once, the lexical entries taken on one thread and the vector texts parsed on the others
// (the two share nothing), and last the vectors applied. False, with nothing changed, when the
// caches are not both behind from the same change number or too many keys changed.
bool MemoryStore::RepairTogether(int64_t data_version) {
  if (!cache_ || !lexicon_ || cache_->data_version == data_version || lexicon_->data_version == data_version ||
      cache_->seq != lexicon_->seq) {
    return false;
  }
  // Row layout: seq, the log's tenant and id, kLexColumns (kLexWidth values, id first: NULL when the
  // row is gone), embedding_json, version.
  static const std::string sql = std::string("SELECT c.seq, c.tenant, c.id, r.* FROM memory_record_changes AS c "
                                             "LEFT JOIN (SELECT ") +
                                 kLexColumns +
                                 ", embedding_json, version FROM memory_records) AS r ON r.tenant = c.tenant AND "
                                 "r.id = c.id WHERE c.seq > ? ORDER BY c.seq LIMIT ?";
  constexpr std::size_t kLex = 3, kLexWidth = 21, kEmbedding = kLex + kLexWidth, kVersion = kEmbedding + 1;
  constexpr std::size_t kOwner = kLex + 2, kUpdated = kLex + 15;
  std::vector<ChangedRow> changed;
  std::vector<std::vector<Value>> lexical;  // per changed key: its lexical columns (empty when gone)
  int64_t top = cache_->seq;
  Conn().ForEach(sql, {cache_->seq, kJointRepairLimit + 1}, [&](const std::vector<Value>& row) {
    top = std::max(top, std::get<int64_t>(row[0]));
    ChangedRow& c = changed.emplace_back();
    c.tenant = OptText(row[1]).value_or("");
    c.id = OptText(row[2]).value_or("");
    std::vector<Value>& lex = lexical.emplace_back();
    if (IsNull(row[kLex])) return;
    lex.assign(row.begin() + kLex, row.begin() + kLex + kLexWidth);
    const std::string* text = TextOf(row[kEmbedding]);
    c.present = text != nullptr && !text->empty();
    if (c.present) {
      c.text = *text;
      c.owner = OptText(row[kOwner]);
      c.updated = row[kUpdated];
      c.version = row[kVersion];
    }
  });
  if (static_cast<int64_t>(changed.size()) > kJointRepairLimit) return false;
  ++repairs_;
  repaired_rows_ += static_cast<int64_t>(changed.size());
  Lexicon& lx = *lexicon_;
  auto take_lexical = [&] {
    for (std::size_t k = 0; k < changed.size(); ++k) {
      if (lexical[k].empty()) {
        lx.Remove(changed[k].tenant, changed[k].id);
      } else {
        LexiconPutRow(changed[k].tenant, lexical[k]);
      }
    }
  };
  auto parse = [&](std::size_t k) {
    ChangedRow& c = changed[k];
    if (!c.present) return;
    c.vec = ParseEmbedding(c.text, &c.ok);
    if (c.ok && !c.vec.empty()) c.shadow = RowShadow::Of(c.vec);
  };
  // Index 0 is the lexical cache's share (about as long as parsing half the rows); the others one vector
  // text each. Few threads: a few hundred microseconds of work gains nothing from waking many.
  const std::size_t threads = std::min(qo::parallel::PoolThreads(), 1 + changed.size() / kJointRowsPerThread);
  try {
    qo::parallel::ForEachIndex(changed.size() + 1, threads, [&](std::size_t k) {
      if (k == 0) {
        take_lexical();
      } else {
        parse(k - 1);
      }
    });
  } catch (...) {
    // The lexical cache may hold part of the changes: it is built again; the vector cache is as it
    // was, and its next repair reads the same keys.
    DropLexicon();
    throw;
  }
  lx.seq = top;
  lx.data_version = data_version;
  VectorCache& cache = *cache_;
  for (ChangedRow& c : changed) {
    if (c.present && !c.ok) ++malformed_;
    if (!c.present || !c.ok || c.vec.empty()) {
      cache.Remove(c.tenant, c.id);
    } else {
      cache.Set(c.tenant, c.id, c.owner, c.vec, c.updated, c.version, &c.shadow);
    }
  }
  cache.seq = top;
  cache.data_version = data_version;
  return true;
}

// ---- vector search ----

std::size_t MemoryStore::VectorCache::Candidates(const Block& block, const std::optional<std::string>& tenant,
                                                const std::optional<std::string>& owner, uint8_t* kinds) const {
  const std::size_t rows = block.norms.size();
  const uint8_t* kind = block.kind.data();
  if (!tenant && !owner) {
    if (kinds != nullptr) std::copy(kind, kind + rows, kinds);
    return block.candidates;
  }
  const uint32_t t = tenant ? names_.Find(*tenant) : NameNumbers::kNone;
  const uint32_t o = owner ? names_.Find(*owner) : NameNumbers::kNone;
  if ((tenant && t == NameNumbers::kNone) || (owner && o == NameNumbers::kNone)) {
    if (kinds != nullptr) std::fill(kinds, kinds + rows, uint8_t{qo::vector::kSkip});
    return 0;
  }
  const bool by_tenant = tenant.has_value(), by_owner = owner.has_value();
  const uint32_t* tenants = block.tenant_of_row.data();
  const uint32_t* owners = block.owner_of_row.data();
  std::size_t kept = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    const bool pass = (!by_tenant || tenants[r] == t) & (!by_owner || owners[r] == o);
    const uint8_t k = pass ? kind[r] : uint8_t{qo::vector::kSkip};
    if (kinds != nullptr) kinds[r] = k;
    kept += k != qo::vector::kSkip;
  }
  return kept;
}

// One vector search: candidates scored from the cache (screened in 8 bits where the best few are
// wanted) or from streamed rows, then the ranked keys' rows read in batches until enough live ones.
// The searches of a batch (SearchMany) count and score their candidates in passes they share
// (Score), then each reads its rows in turn (Finish).
class MemoryStore::VectorSearch {
 public:
  VectorSearch(MemoryStore& store, const SearchArgs& a)
      : s_(store),
        a_(a),
        dim_(a.query.size()),
        qnorm_(qo::memory::Norm(a.query)),
        want_(a.limit > 0 ? static_cast<std::size_t>(a.limit) : 0),
        sc_(Scratch(store)) {}

  const SearchArgs& args() const { return a_; }
  std::size_t dim() const { return dim_; }
  double query_norm() const { return qnorm_; }
  std::size_t want() const { return want_; }

  // Candidates of a block of another width: counted, never scored.
  void CountOther(std::size_t width, std::size_t kept) {
    if (kept > 0) mismatched_[static_cast<int64_t>(width)] += static_cast<int64_t>(kept);
  }
  void CountComparable(std::size_t kept) { comparable_ += static_cast<int64_t>(kept); }

  // Whether the block of the query's width is screened for it (the best few of many rows wanted,
  // a query the codes can bound).
  bool Screens(const VectorCache::Block& block) const {
    return want_ > 0 && want_ <= block.norms.size() / 8 && qo::vector::QueryScreenable(a_.query, qnorm_);
  }

  // Every candidate of the block (kinds[r] != kSkip) scored exactly. No hit wanted: nothing to score.
  void ScoreExactly(const VectorCache::Block& block, const uint8_t* kinds) {
    if (want_ == 0) return;
    const std::size_t rows = block.norms.size();
    std::vector<double>& scores = sc_.scores;
    scores.resize(rows);
    ForRanges(rows, rows * dim_, [&](std::size_t b, std::size_t e) {
      for (std::size_t r = b; r < e; ++r) {
        if (kinds[r] != qo::vector::kSkip) scores[r] = Exact(block, r);
      }
    });
    for (std::size_t r = 0; r < rows; ++r) {
      if (kinds[r] != qo::vector::kSkip) Keep(scores[r], block.slot_of_row[r]);
    }
  }

  // What the screen found for this query over the block whose candidates `kinds` marks: its exact
  // hits kept; the screened rows it left unscored are scored only when the fetch reads past the
  // first `want` ranked entries. `kinds` stays unchanged until Finish returns.
  void TakeScreened(const VectorCache::Block& block, const uint8_t* kinds,
                    qo::vector::Screened found) {
    for (const qo::vector::Scored& h : found.hits) Keep(h.score, block.slot_of_row[h.position]);
    if (found.left_out > 0) {
      pending_block_ = &block;
      pending_kinds_ = kinds;
      guaranteed_ = want_;
      scored_rows_.reserve(found.hits.size());
      for (const qo::vector::Scored& h : found.hits) scored_rows_.push_back(h.position);
      std::sort(scored_rows_.begin(), scored_rows_.end());
    }
  }

  // The rows of the table, scored as they stream by (no cache).
  void Stream() {
    s_.Conn().ForEach(
        "SELECT id, tenant, user_id, embedding_json FROM memory_records WHERE embedding_json IS NOT NULL", {},
        [&](const std::vector<Value>& row) {
          const std::string* text = TextOf(row[3]);
          if (text == nullptr || text->empty()) return;
          std::string tenant = OptText(row[1]).value_or("");
          if (!Passes(tenant, OptText(row[2]))) return;
          bool ok;
          Embedding e = ParseEmbedding(*text, &ok);
          if (!ok) {
            ++s_.malformed_;
            return;
          }
          if (e.empty()) return;
          double norm = qo::memory::Norm(e);
          if (norm == 0.0) return;
          if (e.size() != dim_) {
            ++mismatched_[static_cast<int64_t>(e.size())];
            return;
          }
          ++comparable_;
          double score = qo::memory::ScoreWithNorm(a_.query, qnorm_, e, norm);
          if (a_.threshold && score < *a_.threshold) return;
          scored_.push_back(Scored{score, static_cast<uint32_t>(streamed_.size())});
          streamed_.emplace_back(std::move(tenant), OptText(row[0]).value_or(""));
        });
  }

  // Follows the scoring over `cache` (null: the rows were streamed): the dimension check, then the
  // ranked rows read. `before_repair` runs before the fetch brings the cache up to another
  // connection's commit (which may move cache rows): every search of the batch that still refers
  // to the cache detaches from it there.
  SearchOutcome Finish(VectorCache* cache, const std::function<void()>& before_repair) {
    if (comparable_ == 0 && !mismatched_.empty()) {
      out_.mismatch = true;
      for (const auto& [w, n] : mismatched_) {
        out_.stored_widths.push_back(w);
        out_.skipped += n;
      }
      return std::move(out_);
    }
    // Over the cache the hits' vectors come from it: their rows are read without embedding_json.
    out_.records.embedding_col = cache == nullptr;
    if (want_ == 0 || (scored_.empty() && pending_block_ == nullptr)) return std::move(out_);
    Fetch(before_repair);
    return std::move(out_);
  }

  // Another connection wrote: the repair the fetch runs may move cache slots, so the remaining
  // candidates are scored and their keys copied out first. Once detached, does nothing.
  void DetachFromCache() {
    if (detached_ || slots_ == nullptr) return;
    detached_ = true;
    Materialize();
    streamed_.reserve(scored_.size());
    for (Scored& x : scored_) {
      streamed_.emplace_back(slots_[x.ref].tenant, slots_[x.ref].id);
      x.ref = static_cast<uint32_t>(streamed_.size() - 1);
    }
    slots_ = nullptr;
  }

  // Whether the search ranks the cache's entries (until it detaches).
  void UseCache(const VectorCache& cache) { slots_ = cache.slots().data(); }

 private:
  struct Scored {
    double score;
    uint32_t ref;  // a cache slot, or an index into streamed_
  };

  static SearchScratch& Scratch(MemoryStore& s) {
    if (!s.search_scratch_) s.search_scratch_ = std::make_unique<SearchScratch>();
    return *s.search_scratch_;
  }

  bool Passes(const std::string& tenant, const std::optional<std::string>& owner) const {
    if (a_.tenant && *a_.tenant != tenant) return false;
    if (a_.user && (!owner || *owner != *a_.user)) return false;
    return true;
  }
  double Exact(const VectorCache::Block& block, std::size_t r) const {
    return qo::memory::ScoreWithNorm(a_.query, qnorm_, std::span<const double>(block.data.data() + r * dim_, dim_),
                                     block.norms[r]);
  }
  void Keep(double score, uint32_t ref) {
    if (a_.threshold && score < *a_.threshold) return;
    scored_.push_back(Scored{score, ref});
  }

  // The screened rows the screen left unscored, scored exactly (those below the threshold drop).
  void Materialize() {
    if (pending_block_ == nullptr) return;
    const VectorCache::Block& block = *pending_block_;
    const uint8_t* kinds = pending_kinds_;
    std::vector<std::size_t>& listed = sc_.listed;
    listed.clear();
    std::size_t next = 0;  // into scored_rows_, ascending
    for (std::size_t r = 0; r < block.norms.size(); ++r) {
      while (next < scored_rows_.size() && scored_rows_[next] < r) ++next;
      if (kinds[r] == qo::vector::kScreened && !(next < scored_rows_.size() && scored_rows_[next] == r)) {
        listed.push_back(r);
      }
    }
    std::vector<double>& exact = sc_.listed_scores;
    exact.resize(listed.size());
    qo::memory::ScoreListedRows(a_.query, qnorm_, block.data.data(), block.norms.data(), listed, exact.data());
    for (std::size_t k = 0; k < listed.size(); ++k) Keep(exact[k], block.slot_of_row[listed[k]]);
    pending_block_ = nullptr;
  }

  const std::string& TenantOf(const Scored& x) const {
    return slots_ != nullptr ? slots_[x.ref].tenant : streamed_[x.ref].first;
  }
  const std::string& IdOf(const Scored& x) const { return slots_ != nullptr ? slots_[x.ref].id : streamed_[x.ref].second; }
  bool Better(const Scored& x, const Scored& y) const {
    if (x.score != y.score) return x.score > y.score;
    const std::string& tx = TenantOf(x);
    const std::string& ty = TenantOf(y);
    if (tx != ty) return tx < ty;
    return IdOf(x) < IdOf(y);
  }

  void Fetch(const std::function<void()>& before_repair) {
    Fetched& records = out_.records;
    const std::size_t want = want_;
    // Two parameters and one OR term per key: keep each statement within the build's parameter
    // limit and SQLite's expression depth (1000), as the cache repair does.
    std::size_t max_keys =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(1, s_.Conn().MaxParameters() / 2)), kRepairBatch);
    std::size_t batch = std::min(std::max<std::size_t>(want, 1), max_keys);
    std::size_t sorted_upto = 0;
    const ExpiryNow now = ExpiryClock();
    auto better = [this](const Scored& x, const Scored& y) { return Better(x, y); };
    for (std::size_t off = 0; records.rows.rows.size() < want; off += batch) {
      if (pending_block_ != nullptr && off + batch > guaranteed_) Materialize();
      if (off >= scored_.size()) break;
      std::size_t end = std::min(scored_.size(), off + batch);
      if (end > sorted_upto) {
        std::partial_sort(scored_.begin() + static_cast<std::ptrdiff_t>(off),
                          scored_.begin() + static_cast<std::ptrdiff_t>(end), scored_.end(), better);
        sorted_upto = end;
      }
      std::vector<std::pair<std::string, std::string>> keys;
      for (std::size_t k = off; k < end; ++k) keys.emplace_back(TenantOf(scored_[k]), IdOf(scored_[k]));
      std::vector<Value> params;
      std::string sql = WhereKeys(std::string("SELECT ") + (records.embedding_col ? "*" : kLexicalScanColumns) +
                                      " FROM memory_records WHERE ",
                                  keys, 0, keys.size(), &params);
      Rows rows = s_.Conn().Query(sql, params);
      // The cache brought up to another connection's commit, if one landed (as Fresh does, with the
      // file's version read once).
      if (s_.cache_) {
        const int64_t version = s_.CurrentVersion();
        if (version != s_.cache_->data_version) {
          before_repair();
          s_.Repair(version);
        }
      }
      VectorCache* fresh = s_.cache_.get();
      if (records.rows.columns.empty()) records.rows.columns = rows.columns;
      int ti = rows.Index("tenant"), ii = rows.Index("id"), ci = rows.Index("created_at"), tt = rows.Index("ttl");
      std::unordered_map<std::string, std::size_t> by_key;
      for (std::size_t r = 0; r < rows.rows.size(); ++r) {
        by_key[CacheKey(OptText(rows.rows[r][ti]).value_or(""), OptText(rows.rows[r][ii]).value_or(""))] = r;
      }
      for (std::size_t k = off; k < end && records.rows.rows.size() < want; ++k) {
        const auto& [key_tenant, key_id] = keys[k - off];
        auto it = by_key.find(CacheKey(key_tenant, key_id));
        if (it == by_key.end()) continue;
        auto& row = rows.rows[it->second];
        if (Expired(row[ci], row[tt], now)) continue;
        std::optional<Embedding> cached;
        if (slots_ != nullptr) {
          cached = fresh->VectorOf(slots_[scored_[k].ref]);  // still the slot it was ranked from
        } else if (fresh != nullptr) {
          if (const VectorCache::Slot* s = fresh->Find(key_tenant, key_id)) cached = fresh->VectorOf(*s);
        }
        records.rows.rows.push_back(std::move(row));
        records.cached.push_back(std::move(cached));
      }
    }
  }

  MemoryStore& s_;
  const SearchArgs& a_;
  const std::size_t dim_;
  const double qnorm_;
  const std::size_t want_;
  SearchOutcome out_;
  std::vector<Scored> scored_;
  std::vector<std::pair<std::string, std::string>> streamed_;
  // Rows of the query's width that screening left unscored: kScreened in pending_kinds_ and not in
  // scored_rows_. Every row outside the first `guaranteed_` ranked entries scores below them.
  const VectorCache::Block* pending_block_ = nullptr;
  const uint8_t* pending_kinds_ = nullptr;
  std::vector<std::size_t> scored_rows_;  // ascending
  std::size_t guaranteed_ = std::numeric_limits<std::size_t>::max();
  std::map<int64_t, int64_t> mismatched_;
  int64_t comparable_ = 0;
  const VectorCache::Slot* slots_ = nullptr;
  bool detached_ = false;
  SearchScratch& sc_;
};

namespace {

// The searches of a batch that share their candidates: the same tenant and owner filters and the
// same query width.
struct SearchGroup {
  std::size_t first;                // the first member: its filters and width are the group's
  std::vector<std::size_t> members;
};

bool SameCandidates(const SearchArgs& a, const SearchArgs& b) {
  return a.tenant == b.tenant && a.user == b.user && a.query.size() == b.query.size();
}

}  // namespace

std::vector<SearchResult> MemoryStore::SearchMany(std::span<const SearchArgs> args) {
  std::vector<SearchResult> out(args.size());
  if (args.empty()) return out;
  if (cache_) {
    // The pool's helpers that the screen takes start waking now, while the cache is checked
    // against the file and the candidates are marked, rather than when the screen is under way.
    auto same = cache_->blocks().find(args.front().query.size());
    if (same != cache_->blocks().end()) {
      qo::vector::ReadySearch(args.size(), same->second.norms.size(), same->first);
    }
  }
  VectorCache* cache = Vectors();
  std::vector<std::unique_ptr<VectorSearch>> searches;
  searches.reserve(args.size());
  for (const SearchArgs& a : args) searches.push_back(std::make_unique<VectorSearch>(*this, a));
  if (cache == nullptr) {
    for (std::size_t j = 0; j < searches.size(); ++j) {
      try {
        searches[j]->Stream();
        out[j].outcome = searches[j]->Finish(nullptr, [] {});
      } catch (...) {
        out[j].error = std::current_exception();
      }
    }
    return out;
  }
  std::vector<SearchGroup> groups;
  for (std::size_t j = 0; j < args.size(); ++j) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const SearchGroup& g) { return SameCandidates(args[g.first], args[j]); });
    if (it == groups.end()) it = groups.insert(groups.end(), SearchGroup{j, {}});
    it->members.push_back(j);
  }
  // Each group's candidate kinds over the block of its width, kept until every fetch is done.
  if (!search_scratch_) search_scratch_ = std::make_unique<SearchScratch>();
  std::vector<std::vector<uint8_t>>& kinds = search_scratch_->group_kinds;
  if (kinds.size() < groups.size()) kinds.resize(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const SearchGroup& group = groups[g];
    const SearchArgs& filter = args[group.first];
    const std::size_t dim = filter.query.size();
    for (const auto& [width, block] : cache->blocks()) {
      if (width == dim) continue;
      const std::size_t kept = cache->Candidates(block, filter.tenant, filter.user, nullptr);
      for (std::size_t j : group.members) searches[j]->CountOther(width, kept);
    }
    auto same = cache->blocks().find(dim);
    if (same == cache->blocks().end()) continue;
    const VectorCache::Block& block = same->second;
    // Without a filter the candidates are the block's own kinds, which stay as they are until the
    // cache changes (and every search lets go of it first).
    const bool filtered = filter.tenant || filter.user;
    if (filtered) kinds[g].resize(block.norms.size());
    uint8_t* const written = filtered ? kinds[g].data() : nullptr;
    const uint8_t* mine = filtered ? written : block.kind.data();
    const std::size_t kept = cache->Candidates(block, filter.tenant, filter.user, written);
    std::vector<std::size_t> screening;
    for (std::size_t j : group.members) {
      searches[j]->CountComparable(kept);
      if (searches[j]->Screens(block)) {
        screening.push_back(j);
      } else {
        searches[j]->ScoreExactly(block, mine);
      }
    }
    if (screening.empty()) continue;
    // Screening (lib/vector): 8-bit estimates with error bounds for every candidate; exact scores
    // only for the rows whose bound reaches each query's best `want`, and for the rows the codes
    // cannot bound. The queries of the group share each pass over the codes.
    std::vector<qo::vector::QueryCode> codes;
    codes.reserve(screening.size());
    std::vector<qo::vector::ScreenQuery> queries(screening.size());
    for (std::size_t i = 0; i < screening.size(); ++i) {
      const VectorSearch& v = *searches[screening[i]];
      codes.emplace_back(v.args().query, v.query_norm());
      queries[i] = {&codes[i], v.want(),
                    v.args().threshold ? *v.args().threshold : -std::numeric_limits<double>::infinity()};
    }
    const qo::vector::Segment segment{{block.qdata.data(), block.qratio.data(), block.norms.size(), dim}, mine};
    auto exact = [&](std::size_t i, std::span<const std::size_t> listed, double* scores) {
      const VectorSearch& v = *searches[screening[i]];
      qo::memory::ScoreListedRows(v.args().query, v.query_norm(), block.data.data(), block.norms.data(), listed,
                                  scores);
    };
    std::vector<qo::vector::Screened> found = qo::vector::Search(queries, {&segment, 1}, exact);
    for (std::size_t i = 0; i < screening.size(); ++i) {
      searches[screening[i]]->TakeScreened(block, mine, std::move(found[i]));
    }
  }
  for (auto& v : searches) v->UseCache(*cache);
  // Before a fetch brings the cache up to another connection's commit, every search still to
  // fetch lets go of it.
  std::size_t fetching = 0;
  auto before_repair = [&] {
    for (std::size_t j = fetching; j < searches.size(); ++j) searches[j]->DetachFromCache();
  };
  for (; fetching < searches.size(); ++fetching) {
    try {
      out[fetching].outcome = searches[fetching]->Finish(cache, before_repair);
    } catch (...) {
      out[fetching].error = std::current_exception();
    }
  }
  return out;
}

SearchOutcome MemoryStore::Search(const SearchArgs& a) {
  std::vector<SearchResult> one = SearchMany({&a, 1});
  if (one[0].error) std::rethrow_exception(one[0].error);
  return std::move(one[0].outcome);
}

}  // namespace qo::memstore
