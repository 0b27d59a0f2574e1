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
#include "lib/memstore/workers.hpp"

namespace qo::memstore {

namespace internal {

void ScreenInt8(const std::vector<double>& query, double qnorm, const Block8& b, double weight,
                const std::vector<int64_t>& target, std::vector<int16_t>& q16, double* cosine, double* error,
                const std::function<void(std::size_t, std::size_t)>& then) {
  const std::size_t dim = b.dim;
  double qtop = 0.0, q1 = 0.0;
  for (double x : query) {
    qtop = std::max(qtop, std::fabs(x));
    q1 += std::fabs(x);
  }
  const double qs = qtop / 32767.0;
  q16.resize(dim);
  for (std::size_t j = 0; j < dim; ++j) {
    q16[j] = static_cast<int16_t>(std::clamp(std::nearbyint(query[j] / qs), -32767.0, 32767.0));
  }
  // Rounding to the nearest step leaves each value within half a step (with room for the rounding
  // of the division).
  const double half = 0.5000001;
  const double d = static_cast<double>(dim);
  const double sqrt_d = std::sqrt(d);
  const double blend_slack = 1e-12 * (1.0 + std::fabs(weight) + std::fabs(1.0 - weight));
  // With sr the row's scale and nr its norm,
  //   |q.r - qs sr dot| <= sr h (|q|_1 + d qs h) + qs h (|r|_1 + d sr h) + d qs sr h^2,
  // with |r|_1 <= sqrt(d) |r|; over qnorm nr that is (sr / nr) c1 + c2, and the estimate of the
  // cosine is dot (qs / qnorm) (sr / nr). The block keeps sr / nr per row.
  const double c1 = (half * (q1 + d * qs * half) + 2.0 * d * qs * half * half) / qnorm;
  const double c2 = qs * half * sqrt_d / qnorm;
  const double k = qs / qnorm;
  const double aw = std::fabs(weight);
  auto finish = [&](std::size_t r, int64_t dot) {
    const double ratio = b.qratio[r];
    const std::size_t c = static_cast<std::size_t>(target[r]);
    cosine[c] = static_cast<double>(dot) * k * ratio;
    error[c] = aw * ((ratio * c1 + c2) * (1.0 + 1e-9) + 1e-12) + blend_slack;
  };
  // The block's rows in order, so that the 8-bit copies stream from memory.
  ForRanges(b.rows, b.rows * dim, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      if (target[r] >= 0) finish(r, IntDot(q16.data(), b.qdata + r * dim, dim));
    }
    if (then) then(begin, end);
  });
}

}  // namespace internal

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
  int64_t version = Conn().DataVersion();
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

// Reads back the keys the change log numbers after the cache's number: each one's row as it is
// now (or its absence), by the log's primary key; the cost follows the number of changed keys.
void MemoryStore::Repair(int64_t data_version) {
  ++repairs_;
  ++vector_epoch_;
  VectorCache& cache = *cache_;
  int64_t top = cache.seq;
  Conn().ForEach(
      "SELECT c.seq, c.tenant, c.id, r.id IS NOT NULL, r.user_id, r.embedding_json, r.updated_at, r.version "
      "FROM memory_record_changes AS c LEFT JOIN memory_records AS r ON r.tenant = c.tenant AND r.id = c.id "
      "WHERE c.seq > ? ORDER BY c.seq",
      {cache.seq}, [&](const std::vector<Value>& row) {
        ++repaired_rows_;
        top = std::max(top, std::get<int64_t>(row[0]));
        const std::string tenant = OptText(row[1]).value_or(""), id = OptText(row[2]).value_or("");
        const std::string* text = TextOf(row[5]);
        if (std::get<int64_t>(row[3]) == 0 || text == nullptr || text->empty()) {
          cache.Remove(tenant, id);
          return;
        }
        bool ok;
        Embedding e = ParseEmbedding(*text, &ok);
        if (!ok) ++malformed_;
        if (!ok || e.empty()) {
          cache.Remove(tenant, id);
          return;
        }
        cache.Set(tenant, id, OptText(row[4]), e, row[6], row[7]);
      });
  cache.seq = top;
  cache.data_version = data_version;
}

// ---- vector search ----

// One vector search: candidates scored from the cache (screened in 8 bits where the best few are
// wanted) or from streamed rows, then the ranked keys' rows read in batches until enough live ones.
class MemoryStore::VectorSearch {
 public:
  VectorSearch(MemoryStore& store, const SearchArgs& a)
      : s_(store),
        a_(a),
        dim_(a.query.size()),
        qnorm_(qo::memory::Norm(a.query)),
        sc_(Scratch(store)),
        kept_(sc_.kept),
        scores_(sc_.scores),
        error_(sc_.error),
        q16_(sc_.q16) {}

  SearchOutcome Run() {
    VectorCache* cache = s_.Vectors();
    if (cache != nullptr) {
      // The query's width last: its scratch rows stay for the fetch.
      for (const auto& [width, block] : cache->blocks()) {
        if (width != dim_) ScoreBlock(*cache, width, block);
      }
      auto same = cache->blocks().find(dim_);
      if (same != cache->blocks().end()) ScoreBlock(*cache, dim_, same->second);
    } else {
      Stream();
    }
    if (comparable_ == 0 && !mismatched_.empty()) {
      out_.mismatch = true;
      for (const auto& [w, n] : mismatched_) {
        out_.stored_widths.push_back(w);
        out_.skipped += n;
      }
      return std::move(out_);
    }
    slots_ = cache != nullptr ? cache->slots().data() : nullptr;
    // Over the cache the hits' vectors come from it: their rows are read without embedding_json.
    out_.records.embedding_col = slots_ == nullptr;
    if (a_.limit <= 0 || (scored_.empty() && pending_block_ == nullptr)) return std::move(out_);
    Fetch();
    return std::move(out_);
  }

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

  void ScoreBlock(const VectorCache& cache, std::size_t width, const VectorCache::Block& block) {
    const auto& slots = cache.slots();
    const bool filtering = a_.tenant.has_value() || a_.user.has_value();
    const std::size_t rows = block.norms.size();
    // Without a tenant or owner filter the entries themselves are not visited: only the dense rows.
    kept_.assign(rows, 0);
    for (std::size_t r = 0; r < rows; ++r) {
      if (block.norms[r] == 0.0) continue;
      if (filtering) {
        const auto& s = slots[block.slot_of_row[r]];
        if (!Passes(s.tenant, s.owner)) continue;
      }
      kept_[r] = 1;
    }
    if (width != dim_) {
      int64_t other = 0;
      for (uint8_t k : kept_) other += k;
      if (other > 0) mismatched_[static_cast<int64_t>(width)] += other;
      return;
    }
    for (uint8_t k : kept_) comparable_ += k;
    bool screenable = qnorm_ != 0.0;
    for (double x : a_.query) screenable = screenable && VectorCache::Screenable(x);
    const std::size_t want = a_.limit > 0 ? static_cast<std::size_t>(a_.limit) : 0;
    if (screenable && want > 0 && want <= rows / 8) {
      Screen(block, want);
      return;
    }
    scores_.resize(rows);
    ForRanges(rows, rows * dim_, [&](std::size_t b, std::size_t e) {
      for (std::size_t r = b; r < e; ++r) scores_[r] = Exact(block, r);
    });
    for (std::size_t r = 0; r < rows; ++r) {
      if (kept_[r]) Keep(scores_[r], block.slot_of_row[r]);
    }
  }

  // Screening: 8-bit cosines with error bounds for every kept row; exact scores only for the rows
  // whose bound reaches the best `want`. The others (upper bound below the cut) are scored only
  // when the fetch reads past the first `want` ranked entries.
  void Screen(const VectorCache::Block& block, std::size_t want) {
    const std::size_t rows = block.norms.size();
    std::vector<int64_t>& target = sc_.target;
    target.resize(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      target[r] = kept_[r] && block.unsafe[r] == 0 ? static_cast<int64_t>(r) : -1;
    }
    // Only kept rows are read back, and each of them is written below: no clearing.
    scores_.resize(rows);
    error_.resize(rows);
    // Each part keeps the `want` best lower bounds of its rows (the best `want` of all rows are
    // among them) and counts its rows; the parts' lists are merged below.
    std::vector<double>& lower = sc_.lower;
    lower.clear();
    std::size_t counted = 0;
    std::mutex merge;
    auto bounds = [&](std::size_t begin, std::size_t end) {
      std::vector<double> best;  // a min-heap of at most `want` lower bounds
      best.reserve(want);
      std::size_t count = 0;
      for (std::size_t r = begin; r < end; ++r) {
        if (!kept_[r]) continue;
        if (target[r] < 0) {  // exact already: no error
          scores_[r] = Exact(block, r);
          error_[r] = 0.0;
        }
        if (BelowThreshold(r)) continue;
        ++count;
        internal::KeepLargest(best, want, scores_[r] - error_[r]);
      }
      std::lock_guard<std::mutex> lock(merge);
      counted += count;
      lower.insert(lower.end(), best.begin(), best.end());
    };
    internal::Block8 b8{block.qratio.data(), block.qdata.data(), rows, dim_};
    internal::ScreenInt8(a_.query, qnorm_, b8, 1.0, target, q16_, scores_.data(), error_.data(), bounds);
    double cut = -std::numeric_limits<double>::infinity();
    if (counted > want) {
      std::nth_element(lower.begin(), lower.begin() + static_cast<std::ptrdiff_t>(want - 1), lower.end(),
                       std::greater<double>());
      cut = lower[want - 1];
    }
    bool pending = false;
    std::vector<std::size_t>& listed = sc_.listed;
    listed.clear();
    for (std::size_t r = 0; r < rows; ++r) {
      if (!kept_[r] || BelowThreshold(r)) continue;
      if (scores_[r] + error_[r] < cut) {
        pending = true;
        continue;
      }
      if (target[r] < 0) {
        Keep(scores_[r], block.slot_of_row[r]);
      } else {
        listed.push_back(r);
      }
    }
    KeepListed(block);
    if (pending) {
      pending_block_ = &block;
      pending_cut_ = cut;
      guaranteed_ = want;
    }
  }
  bool BelowThreshold(std::size_t r) const { return a_.threshold && scores_[r] + error_[r] < *a_.threshold; }

  // Exact scores of the rows in sc_.listed, kept.
  void KeepListed(const VectorCache::Block& block) {
    std::vector<std::size_t>& listed = sc_.listed;
    std::vector<double>& exact = sc_.listed_scores;
    exact.resize(listed.size());
    qo::memory::ScoreListedRows(a_.query, qnorm_, block.data.data(), block.norms.data(), listed, exact.data());
    for (std::size_t k = 0; k < listed.size(); ++k) Keep(exact[k], block.slot_of_row[listed[k]]);
  }

  void Materialize() {
    if (pending_block_ == nullptr) return;
    const VectorCache::Block& block = *pending_block_;
    sc_.listed.clear();
    for (std::size_t r = 0; r < block.norms.size(); ++r) {
      if (!kept_[r] || BelowThreshold(r) || !(scores_[r] + error_[r] < pending_cut_)) continue;
      sc_.listed.push_back(r);
    }
    KeepListed(block);
    pending_block_ = nullptr;
  }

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

  // Another connection wrote: the repair the fetch runs may move cache slots, so the remaining
  // candidates are scored and their keys copied out first.
  void DetachFromCache() {
    Materialize();
    streamed_.reserve(scored_.size());
    for (Scored& x : scored_) {
      streamed_.emplace_back(slots_[x.ref].tenant, slots_[x.ref].id);
      x.ref = static_cast<uint32_t>(streamed_.size() - 1);
    }
    slots_ = nullptr;
  }

  void Fetch() {
    Fetched& records = out_.records;
    const std::size_t want = static_cast<std::size_t>(a_.limit);
    // Two parameters and one OR term per key: keep each statement within the build's parameter
    // limit and SQLite's expression depth (1000), as the cache repair does.
    std::size_t max_keys =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(1, s_.Conn().MaxParameters() / 2)), kRepairBatch);
    std::size_t batch = std::min(std::max<std::size_t>(want, 1), max_keys);
    std::size_t sorted_upto = 0;
    const double now = NowSeconds();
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
      if (slots_ != nullptr && s_.cache_ && s_.Conn().DataVersion() != s_.cache_->data_version) DetachFromCache();
      VectorCache* fresh = s_.Fresh();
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
        if (fresh != nullptr) {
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
  SearchOutcome out_;
  std::vector<Scored> scored_;
  std::vector<std::pair<std::string, std::string>> streamed_;
  // Rows of the query's width that screening left unscored: every row outside the first
  // `guaranteed_` ranked entries scores below them.
  const VectorCache::Block* pending_block_ = nullptr;
  double pending_cut_ = 0.0;
  std::size_t guaranteed_ = std::numeric_limits<std::size_t>::max();
  std::map<int64_t, int64_t> mismatched_;
  int64_t comparable_ = 0;
  const VectorCache::Slot* slots_ = nullptr;
  SearchScratch& sc_;
  std::vector<uint8_t>& kept_;  // per row of the block last scored: passes the filters, non-zero norm
  std::vector<double>& scores_;
  std::vector<double>& error_;
  std::vector<int16_t>& q16_;
};

SearchOutcome MemoryStore::Search(const SearchArgs& a) { return VectorSearch(*this, a).Run(); }

}  // namespace qo::memstore
