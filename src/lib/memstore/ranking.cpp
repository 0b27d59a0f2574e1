// The lexical cache's upkeep and the blended (keyword and cosine) ranking over it and the vector cache.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <span>
#include <unordered_map>

#include "lib/memory/vector.hpp"
#include "lib/memstore/blend.hpp"
#include "lib/memstore/internal.hpp"
#include "lib/memstore/store.hpp"
#include "lib/parallel/pool.hpp"
#include "lib/vector/screen.hpp"

namespace qo::memstore {

namespace {

// Past this many changed keys a repair costs more than loading the tenants again.
constexpr int64_t kLexiconRepairLimit = 20000;

// The candidate filter's cost per entry in values read, as ForRanges counts work: each entry is a
// cache miss or two away (its hot numbers, and its texts when times bound the search), about as
// much as reading 128 values, so that a 100,000-record tenant is filtered in a dozen parts.
constexpr std::size_t kFilterWorkPerEntry = 128;

}  // namespace

// ---- the lexical cache ----

void MemoryStore::RepairLexicon(int64_t data_version) {
  Lexicon& lx = *lexicon_;
  std::vector<std::pair<std::string, std::string>> changed;
  int64_t top = lx.seq;
  Conn().ForEach("SELECT seq, tenant, id FROM memory_record_changes WHERE seq > ? ORDER BY seq LIMIT ?",
                 {lx.seq, kLexiconRepairLimit + 1}, [&](const std::vector<Value>& row) {
                   top = std::max(top, std::get<int64_t>(row[0]));
                   changed.emplace_back(OptText(row[1]).value_or(""), OptText(row[2]).value_or(""));
                 });
  if (static_cast<int64_t>(changed.size()) > kLexiconRepairLimit) {
    DropLexicon();
    return;
  }
  // The changed keys' rows as they are now, in one statement (the log holds each key once); a key
  // it does not return was deleted.
  std::set<std::pair<std::string, std::string>> present;
  Conn().ForEach(std::string("SELECT ") + kLexColumns +
                     " FROM memory_records WHERE (tenant, id) IN (SELECT tenant, id FROM memory_record_changes "
                     "WHERE seq > ? AND seq <= ?)",
                 {lx.seq, top}, [&](const std::vector<Value>& row) {
                   std::string tenant = OptText(row[1]).value_or(""), id = OptText(row[0]).value_or("");
                   LexiconPutRow(tenant, row);
                   present.emplace(std::move(tenant), std::move(id));
                 });
  for (const auto& key : changed) {
    if (present.count(key) == 0) lx.Remove(key.first, key.second);
  }
  repaired_rows_ += static_cast<int64_t>(changed.size());
  lx.seq = top;
  lx.data_version = data_version;
}

Lexicon* MemoryStore::FreshLexicon(const std::optional<std::string>& tenant) {
  Connection& c = Conn();
  int64_t version = CurrentVersion();
  try {
    if (lexicon_ && lexicon_->data_version != version) RepairLexicon(version);
  } catch (...) {
    DropLexicon();
    throw;
  }
  if (!lexicon_) {
    lexicon_ = std::make_unique<Lexicon>();
    lexicon_->data_version = version;
    lexicon_->seq = LastChange();
  }
  Lexicon& lx = *lexicon_;
  try {
    if (tenant) {
      if (lx.Find(*tenant) == nullptr) {
        Lexicon::Tenant& t = lx.Load(*tenant);
        c.ForEach(std::string("SELECT ") + kLexColumns + " FROM memory_records WHERE tenant = ?", {*tenant},
                  [&](const std::vector<Value>& row) { lx.Upsert(t, row); });
      }
    } else if (!lx.all_loaded) {
      for (auto& [name, t] : lx.tenants()) t = Lexicon::Tenant();
      lx.tenants().clear();
      c.ForEach(std::string("SELECT ") + kLexColumns + " FROM memory_records", {},
                [&](const std::vector<Value>& row) { lx.Upsert(lx.Load(OptText(row[1]).value_or("")), row); });
      lx.all_loaded = true;
    }
  } catch (...) {
    DropLexicon();
    throw;
  }
  return lexicon_.get();
}

void MemoryStore::LexiconPut(const std::string& tenant, const std::string& id) {
  Lexicon& lx = *lexicon_;
  if (lx.Find(tenant) == nullptr && !lx.all_loaded) return;
  // The row as stored (column affinities applied), not as bound.
  Rows r = Conn().Query(std::string("SELECT ") + kLexColumns + " FROM memory_records WHERE tenant = ? AND id = ?",
                        {tenant, id});
  if (r.rows.empty()) {
    lx.Remove(tenant, id);
  } else {
    LexiconPutRow(tenant, r.rows[0]);
  }
}

void MemoryStore::LexiconPutRow(const std::string& tenant, const std::vector<Value>& row) {
  Lexicon& lx = *lexicon_;
  Lexicon::Tenant* t = lx.Find(tenant);
  if (t == nullptr) {
    // With every tenant loaded, a tenant not held had no rows: it starts with this one.
    if (!lx.all_loaded) return;
    t = &lx.Load(tenant);
  }
  lx.Upsert(*t, row);
}

// ---- the blended ranking ----

// One blended search: the candidates find would read, their composite keyword scores, their
// cosines (screened in 8 bits where only the best few count), the ranking and the hits' rows.
// Each step answers false when the generic path must answer instead (out_ then says why).
class MemoryStore::Ranker {
 public:
  Ranker(MemoryStore& s, const BlendArgs& a) : s_(s), a_(a) {}

  BlendOutcome Run() {
    // The pooled helpers are woken while the store opens its snapshot and checks its caches, so
    // that the ranking's passes find them running; again after a repair, which may outlast them.
    ReadyHelpers();
    // One snapshot for the repairs, the ranking and the hits' rows; after another connection's
    // commit both caches are usually behind from the same change and take one read of its rows.
    ReadSnapshot snapshot(s_);
    if (s_.RepairTogether(s_.CurrentVersion())) ReadyHelpers();
    // Without the cache, find would read every stored embedding's JSON: the hits are then built
    // the same way, and a record whose embedding the cache cannot hold is left to the generic
    // path. The keyword ranking reads no vectors: it takes the cache as it is (the hits' vectors
    // come from their JSON when it is not built, as find's do).
    cold_ = !a_.search && !s_.cache_;
    cache_ = a_.keyword_only ? s_.Fresh() : s_.Vectors();
    if (cache_ == nullptr && !a_.keyword_only) return Decline("too many vectors to cache");
    dim_ = a_.keyword_only ? 0 : a_.query.size();
    static const std::vector<VectorCache::Slot> kNoSlots;
    slots_ = cache_ != nullptr ? &cache_->slots() : &kNoSlots;
    if (a_.search && dim_ > 0 && !CheckWidth()) return std::move(out_);
    lx_ = s_.FreshLexicon(a_.scan.tenant);
    version_ = lx_->data_version;
    if (s_.cache_ && s_.cache_->data_version != version_) return Decline("another connection wrote during the search");
    if (!s_.scratch_) s_.scratch_ = std::make_unique<BlendScratch>();
    sc_ = s_.scratch_.get();
    // Before each pass: helpers that went back to sleep are called up again, and the rest stay up
    // from one pass to the next.
    ReadyHelpers();
    if (!Collect()) return std::move(out_);
    out_.status = BlendOutcome::kServed;
    out_.records.embedding_col = cold_;
    n_ = sc_->cands.size();
    if (n_ == 0) return Served();
    if (a_.keyword_only) {
      for (const LexRef& c : sc_->cands) {
        if (!c.hot().time_keyed) return Decline("a zoned time outside the host's calendar");
      }
    }
    ReadyHelpers();
    if (!Score()) return std::move(out_);
    ReadyHelpers();
    if (!Rank()) return Decline("a score is not a number");
    if (!FetchHits()) return std::move(out_);
    return Served();
  }

 private:
  BlendOutcome Decline(const char* why) {
    out_ = BlendOutcome();
    out_.declined = why;
    return std::move(out_);
  }
  BlendOutcome Served() {
    ++s_.blends_served_;
    return std::move(out_);
  }

  // Readies the helpers for the largest pass a ranking over the cached vectors of the query's width
  // makes: their screen, with each row's keyword score finished in it (weighed as the signals pass
  // weighs a candidate).
  void ReadyHelpers() const {
    if (!s_.cache_ || a_.query.empty()) return;
    auto it = s_.cache_->blocks().find(a_.query.size());
    if (it == s_.cache_->blocks().end()) return;
    const std::size_t rows = it->second.norms.size();
    qo::parallel::Ready(rows * (a_.query.size() + kSignalWorkPerCandidate));
  }

  // The semantic search's width check over the rows it would consider.
  bool CheckWidth() {
    const auto& slots = *slots_;
    auto kept = [&](const VectorCache::Block& block, std::size_t r) {
      if (block.norms[r] == 0.0) return false;
      const VectorCache::Slot& s = slots[block.slot_of_row[r]];
      if (a_.search_tenant && *a_.search_tenant != s.tenant) return false;
      if (a_.search_user && (!s.owner || *s.owner != *a_.search_user)) return false;
      return true;
    };
    auto same = cache_->blocks().find(dim_);
    if (same != cache_->blocks().end()) {
      for (std::size_t r = 0; r < same->second.norms.size(); ++r) {
        if (kept(same->second, r)) return true;
      }
    }
    std::map<int64_t, int64_t> mismatched;
    for (const auto& [width, block] : cache_->blocks()) {
      if (width == dim_) continue;
      for (std::size_t r = 0; r < block.norms.size(); ++r) {
        if (kept(block, r)) ++mismatched[static_cast<int64_t>(width)];
      }
    }
    if (mismatched.empty()) return true;
    out_.status = BlendOutcome::kMismatch;
    for (const auto& [w, n] : mismatched) {
      out_.stored_widths.push_back(w);
      out_.skipped += n;
    }
    return false;
  }

  // The records find reads: tenant, owner, types, time bounds, live.
  bool Collect() {
    std::vector<LexRef>& cands = sc_->cands;
    cands.clear();
    const ExpiryNow now = ExpiryClock();
    const ScanArgs& f = a_.scan;
    int32_t user_id = -1;
    bool no_owner = false;  // an owner no record has
    if (f.user) {
      user_id = lx_->UserId(*f.user);
      no_owner = user_id < 0;
    }
    std::vector<uint8_t> type_ok;
    if (!f.types.empty()) {
      const auto& names = lx_->type_names();
      type_ok.assign(names.size(), 0);
      for (std::size_t t = 0; t < names.size(); ++t) {
        type_ok[t] = std::find(f.types.begin(), f.types.end(), names[t]) != f.types.end();
      }
    }
    const bool bounded = f.after || f.before || f.cutoff;
    std::vector<uint8_t> lifecycle_ok(lx_->lifecycle_names().size(), 0);
    for (std::size_t l = 0; l < lifecycle_ok.size(); ++l) {
      const auto& valid = a_.lexical->lifecycles;
      lifecycle_ok[l] = std::find(valid.begin(), valid.end(), lx_->lifecycle_names()[l]) != valid.end();
    }
    std::atomic<bool> plain{true};
    // The parts of one tenant's entries are filtered on the pooled threads, each into its own list;
    // the lists are joined in entry order.
    std::vector<std::pair<std::size_t, std::size_t>> parts;  // (first entry, its list in part_cands)
    std::vector<std::vector<LexRef>>& lists = sc_->part_cands;
    if (lists.size() < kMaxRanges) lists.resize(kMaxRanges);
    std::mutex merge;
    auto visit = [&](Lexicon::Tenant& t) {
      parts.clear();
      std::atomic<std::size_t> next_list{0};
      ForRanges(t.hot.size(), t.hot.size() * kFilterWorkPerEntry, [&](std::size_t begin, std::size_t end) {
        // The whole tenant in one part goes straight into the list.
        const bool alone = begin == 0 && end == t.hot.size();
        const std::size_t list = alone ? 0 : next_list++;
        std::vector<LexRef>& mine = alone ? cands : lists[list];
        if (!alone) mine.clear();
        mine.reserve(mine.size() + (end - begin));
        for (std::size_t i = begin; i < end; ++i) {
          const LexHot& h = t.hot[i];
          if (!h.used) continue;
          if (f.user && (no_owner || h.user_id != user_id)) continue;
          if (!h.plain || (h.lifecycle_id >= 0 && !lifecycle_ok[static_cast<std::size_t>(h.lifecycle_id)])) {
            plain.store(false, std::memory_order_relaxed);
            return;
          }
          if (!type_ok.empty() && !type_ok[static_cast<std::size_t>(h.type_id)]) continue;
          if (bounded) {
            const std::string& created = t.entries[i].created;
            if (f.after && !(created >= *f.after)) continue;
            if (f.before && !(created <= *f.before)) continue;
            if (f.cutoff && !(created >= *f.cutoff)) continue;
          }
          if (h.expires && (h.created_wall ? now.wall : now.instant) - h.created_epoch > h.ttl) continue;
          mine.push_back(LexRef{&t, static_cast<uint32_t>(i)});
        }
        if (alone) return;
        std::lock_guard<std::mutex> lock(merge);
        parts.emplace_back(begin, list);
      });
      std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::size_t total = cands.size();
      for (const auto& part : parts) total += lists[part.second].size();
      cands.reserve(total);
      for (const auto& part : parts) cands.insert(cands.end(), lists[part.second].begin(), lists[part.second].end());
    };
    if (f.tenant) {
      if (Lexicon::Tenant* t = lx_->Find(*f.tenant)) visit(*t);
    } else {
      for (auto& [name, t] : lx_->tenants()) {
        if (plain) visit(t);
      }
    }
    if (!plain.load()) {
      Decline("a record has a form the blended ranking does not reproduce");
      return false;
    }
    return true;
  }

  // The composite keyword signals of every candidate and, in the same pooled pass, its row in the
  // block of the query's width (-1: no comparable vector) and, when the linear blend is screened,
  // the candidate of each block row that the 8-bit screen is to estimate (target; exact[i] cleared
  // for those, every other candidate's cosine exact from its row).
  bool Score() {
    const auto& slots = *slots_;
    qb_ = nullptr;
    if (dim_ > 0 && cache_ != nullptr) {
      auto it = cache_->blocks().find(dim_);
      if (it != cache_->blocks().end()) qb_ = &it->second;
    }
    qnorm_ = qo::memory::Norm(a_.query);
    k_ = std::min(a_.k, n_);
    screened_ = !a_.fusion && !a_.keyword_only && k_ > 0 && k_ <= n_ / 8 && QueryScreenable();
    // Every entry below is written for each candidate in the pass (no clearing).
    std::vector<int64_t>& rows = sc_->rows;
    rows.resize(n_);
    sc_->cosine.resize(n_);
    sc_->total.resize(n_);
    sc_->exact.resize(n_);
    sc_->error.resize(n_);
    std::vector<int64_t>& target = sc_->cand_of_row;
    if (screened_) target.assign(qb_->norms.size(), -1);
    if (cache_ != nullptr) Relink();
    std::atomic<bool> uncached{false};
    std::atomic<std::size_t> unscreened{0};
    // Candidates are distinct keys: each part writes only its own candidates' entries and rows.
    auto map = [&](std::size_t begin, std::size_t end) {
      std::size_t exact_here = 0;
      for (std::size_t i = begin; i < end; ++i) {
        rows[i] = -1;
        sc_->cosine[i] = 0.0;
        sc_->error[i] = 0.0;
        sc_->exact[i] = 1;
        ++exact_here;  // taken back below when the screen estimates it
        if (cache_ == nullptr) continue;
        LexHot& h = sc_->cands[i].hot();
        if (h.vector_epoch != s_.vector_epoch_) {
          const LexEntry& e = sc_->cands[i].entry();
          const VectorCache::Slot* slot = cache_->Find(e.tenant, e.id);
          h.vector_slot = slot == nullptr ? UINT32_MAX : static_cast<uint32_t>(slot - slots.data());
          h.vector_row = slot == nullptr ? 0 : static_cast<uint32_t>(slot->row);
          h.vector_dim = slot == nullptr ? 0 : static_cast<uint32_t>(slot->dim);
          h.vector_epoch = s_.vector_epoch_;
        }
        if (!a_.keyword_only && cold_ && h.vector_slot == UINT32_MAX && h.has_embedding) {
          uncached.store(true, std::memory_order_relaxed);
        }
        if (h.vector_slot == UINT32_MAX || qb_ == nullptr || h.vector_dim != dim_) continue;
        const std::size_t r = h.vector_row;
        rows[i] = static_cast<int64_t>(r);
        if (screened_ && qb_->unsafe[r] == 0 && qb_->norms[r] != 0.0) {
          target[r] = static_cast<int64_t>(i);
          sc_->exact[i] = 0;
          --exact_here;
        }
      }
      unscreened += exact_here;
    };
    if (!ScoreLexicalSignals(sc_->cands, *lx_, *a_.lexical, &sc_->lexical, &sc_->masks, &sc_->keyword, map)) {
      Decline("a record's type profile needs the generic path");
      return false;
    }
    if (uncached.load()) {
      Decline("a stored embedding the vector cache does not hold");
      return false;
    }
    unscreened_ = unscreened.load();
    return true;
  }

  // Sends the lexical entries of the keys whose vector slot moved since the last ranking back to
  // the look-up below (their cached slot and row no longer hold).
  void Relink() {
    bool all = false;
    std::vector<std::pair<std::string, std::string>> keys = cache_->TakeRelinks(&all);
    if (all) {
      ++s_.vector_epoch_;
      return;
    }
    for (const auto& [tenant, id] : keys) {
      Lexicon::Tenant* t = lx_->Find(tenant);
      if (t == nullptr) continue;
      auto it = t->by_id.find(id);
      if (it != t->by_id.end()) t->hot[it->second].vector_epoch = 0;
    }
  }

  // Completes the composite keyword score of candidate i.
  void Finish(std::size_t i) {
    FinishLexical(*a_.lexical, sc_->keyword, sc_->masks[i], sc_->lexical[i]);
  }
  void FinishAll() {
    if (sc_->keyword.done) return;
    ForRanges(n_, n_ * 16, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) Finish(i);
    });
  }

  double ExactCos(std::size_t i) const {
    const int64_t row = sc_->rows[i];
    if (row < 0) return 0.0;
    const std::size_t r = static_cast<std::size_t>(row);
    return qo::memory::ScoreWithNorm(a_.query, qnorm_, std::span<const double>(qb_->data.data() + r * dim_, dim_),
                                     qb_->norms[r]);
  }
  double Blend(std::size_t i, double cos) const {
    const double w = a_.semantic_weight;
    return (1.0 - w) * sc_->lexical[i].total + w * cos;
  }

  // Screening: cosines from the 8-bit copies of the rows against a 16-bit copy of the query, each
  // with a bound on its distance from the exact cosine once weighed by `weight` (cosine[i] and
  // error[i]; exact[i] cleared for the records screened). Exact cosines follow only where a score
  // can reach the ranks that count.
  void Approximate(double weight) {
    std::vector<int64_t>& target = sc_->cand_of_row;
    target.assign(qb_->norms.size(), -1);
    for (std::size_t i = 0; i < n_; ++i) {
      if (sc_->rows[i] < 0) continue;
      const std::size_t r = static_cast<std::size_t>(sc_->rows[i]);
      if (qb_->unsafe[r] == 0 && qb_->norms[r] != 0.0) {
        target[r] = static_cast<int64_t>(i);
        sc_->exact[i] = 0;
      }
    }
    const qo::vector::QueryCode code(a_.query, qnorm_);
    qo::vector::CodedRows coded{qb_->qdata.data(), qb_->qratio.data(), qb_->norms.size(), dim_};
    qo::vector::EstimateRows(code, coded, weight, target.data(), sc_->cosine.data(), sc_->error.data());
  }

  bool QueryScreenable() const {
    return qb_ != nullptr && std::isfinite(a_.semantic_weight) && qo::vector::QueryScreenable(a_.query, qnorm_);
  }

  bool Rank() {
    sc_->pool.clear();
    if (k_ == 0) return true;
    if (screened_) return RankScreened();
    FinishAll();
    if (a_.fusion) return RankFusion();
    std::vector<double>& cosine = sc_->cosine;
    ForRanges(n_, n_ * std::max<std::size_t>(dim_, 1), [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) cosine[i] = ExactCos(i);
    });
    for (std::size_t i = 0; i < n_; ++i) {
      sc_->total[i] = a_.keyword_only ? sc_->lexical[i].total : Blend(i, cosine[i]);
      if (std::isnan(sc_->total[i])) return false;
      sc_->pool.push_back(i);
    }
    return true;
  }

  // The linear blend with screening: every record of the best k scores at least the k-th largest
  // lower bound, so exact cosines are taken only for records whose upper bound reaches it. The
  // keyword scores are finished in the screen's pass, row by row as their estimates come.
  bool RankScreened() {
    std::vector<double>& cosine = sc_->cosine;
    std::vector<double>& total = sc_->total;
    std::vector<double>& error = sc_->error;
    std::vector<uint8_t>& exact = sc_->exact;
    const std::vector<int64_t>& target = sc_->cand_of_row;
    // Each part keeps the k best lower bounds of its records (the best k of all are among them);
    // the parts' lists are merged below.
    std::vector<double>& lower = sc_->lower;
    lower.clear();
    std::mutex merge;
    std::atomic<bool> nan{false};
    auto keep = [this](std::vector<double>& best, double low) { qo::vector::KeepLargest(best, k_, low); };
    auto merged = [&](const std::vector<double>& best, bool saw_nan) {
      if (saw_nan) nan = true;
      std::lock_guard<std::mutex> lock(merge);
      lower.insert(lower.end(), best.begin(), best.end());
    };
    auto screened = [&](std::size_t b, std::size_t e) {  // block rows [b, e), just estimated
      std::vector<double> best;
      best.reserve(k_);
      bool saw_nan = false;
      for (std::size_t r = b; r < e; ++r) {
        const int64_t c = target[r];
        if (c < 0) continue;
        const std::size_t i = static_cast<std::size_t>(c);
        Finish(i);
        total[i] = Blend(i, cosine[i]);
        saw_nan = saw_nan || std::isnan(total[i]);
        keep(best, total[i] - error[i]);
      }
      merged(best, saw_nan);
    };
    const qo::vector::QueryCode code(a_.query, qnorm_);
    qo::vector::CodedRows coded{qb_->qdata.data(), qb_->qratio.data(), qb_->norms.size(), dim_};
    qo::vector::EstimateRows(code, coded, a_.semantic_weight, target.data(), cosine.data(), error.data(),
                             screened);
    // The candidates the screen does not estimate (no comparable vector, or a row it cannot
    // screen) are scored exactly.
    if (unscreened_ > 0) {
      ForRanges(n_, n_ + unscreened_ * std::max<std::size_t>(dim_, 1), [&](std::size_t b, std::size_t e) {
        std::vector<double> best;
        best.reserve(k_);
        bool saw_nan = false;
        for (std::size_t i = b; i < e; ++i) {
          if (!exact[i]) continue;
          Finish(i);
          cosine[i] = ExactCos(i);
          total[i] = Blend(i, cosine[i]);
          saw_nan = saw_nan || std::isnan(total[i]);
          keep(best, total[i]);
        }
        merged(best, saw_nan);
      });
    }
    if (nan) return false;
    std::nth_element(lower.begin(), lower.begin() + static_cast<std::ptrdiff_t>(k_ - 1), lower.end(),
                     std::greater<double>());
    const double kth_lower = lower[k_ - 1];
    // The records whose upper bound reaches the cut, with exact cosines, gathered per part.
    std::vector<std::vector<std::size_t>> parts(kMaxRanges);
    std::atomic<std::size_t> next_part{0};
    ForRanges(n_, n_ * 16, [&](std::size_t b, std::size_t e) {
      std::vector<std::size_t>& mine = parts[next_part++];
      for (std::size_t i = b; i < e; ++i) {
        if (total[i] + error[i] < kth_lower) continue;
        if (!exact[i]) {
          cosine[i] = ExactCos(i);
          total[i] = Blend(i, cosine[i]);
          exact[i] = 1;
        }
        mine.push_back(i);
      }
    });
    for (const auto& part : parts) sc_->pool.insert(sc_->pool.end(), part.begin(), part.end());
    return true;
  }

  // Rank fusion: the keyword ranking (records with evidence, by composite score, equal ones in
  // find's order) and the semantic ranking, each record scoring the sum of 1 / (rrf_k + rank).
  bool RankFusion() {
    const auto& cands = sc_->cands;
    const auto& lexical = sc_->lexical;
    sc_->keyword_rank.assign(n_, 0.0);
    sc_->semantic_rank.assign(n_, 0.0);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n_; ++i) {
      if (lexical[i].entity + lexical[i].concept_ + lexical[i].keyword > 0.0) order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      if (lexical[x].total != lexical[y].total) return lexical[x].total > lexical[y].total;
      return FindOrderBefore(cands[x].entry(), cands[y].entry());
    });
    for (std::size_t r = 0; r < order.size(); ++r) sc_->keyword_rank[order[r]] = static_cast<double>(r + 1);
    if (!SemanticOrder(order)) return false;
    for (std::size_t r = 0; r < order.size(); ++r) sc_->semantic_rank[order[r]] = static_cast<double>(r + 1);
    for (std::size_t i = 0; i < n_; ++i) {
      double t = 0.0;
      if (sc_->keyword_rank[i] > 0.0) t += 1.0 / (a_.rrf_k + sc_->keyword_rank[i]);
      if (sc_->semantic_rank[i] > 0.0) t += 1.0 / (a_.rrf_k + sc_->semantic_rank[i]);
      sc_->total[i] = t;
      sc_->pool.push_back(i);
    }
    return true;
  }

  // The semantic ranking into `order`. The search considers the records with a comparable,
  // non-zero vector (its first search_limit of the best cosine at or above search_threshold, equal
  // ones by tenant, then id); without it every record with a vector is ranked by its cosine (0.0
  // for another width), equal ones in find's order.
  bool SemanticOrder(std::vector<std::size_t>& order) {
    const auto& cands = sc_->cands;
    const auto& rows = sc_->rows;
    std::vector<double>& cosine = sc_->cosine;
    order.clear();
    for (std::size_t i = 0; i < n_; ++i) {
      if (a_.search ? rows[i] >= 0 && qb_->norms[static_cast<std::size_t>(rows[i])] != 0.0
                    : cands[i].hot().vector_slot != UINT32_MAX) {
        order.push_back(i);
      }
    }
    const std::size_t want = a_.search && a_.search_limit > 0 ? static_cast<std::size_t>(a_.search_limit) : 0;
    if (a_.search && QueryScreenable() && want > 0 && want <= order.size() / 8) {
      if (!ScreenSearch(order, want)) return false;
    } else {
      ForRanges(order.size(), order.size() * std::max<std::size_t>(dim_, 1), [&](std::size_t b, std::size_t e) {
        for (std::size_t j = b; j < e; ++j) cosine[order[j]] = ExactCos(order[j]);
      });
    }
    for (std::size_t i : order) {
      if (std::isnan(cosine[i])) return false;
    }
    if (!a_.search) {
      std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        if (cosine[x] != cosine[y]) return cosine[x] > cosine[y];
        return FindOrderBefore(cands[x].entry(), cands[y].entry());
      });
      return true;
    }
    if (a_.search_threshold) std::erase_if(order, [&](std::size_t i) { return cosine[i] < *a_.search_threshold; });
    std::size_t limit = a_.search_limit > 0 ? std::min(order.size(), static_cast<std::size_t>(a_.search_limit)) : 0;
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit), order.end(),
                      [&](std::size_t x, std::size_t y) {
                        if (cosine[x] != cosine[y]) return cosine[x] > cosine[y];
                        const LexEntry& ex = cands[x].entry();
                        const LexEntry& ey = cands[y].entry();
                        if (ex.tenant != ey.tenant) return ex.tenant < ey.tenant;
                        return ex.id < ey.id;
                      });
    order.resize(limit);
    return true;
  }

  // Only the search's first `want` records are ranked: exact cosines where they can be among them.
  bool ScreenSearch(std::vector<std::size_t>& order, std::size_t want) {
    std::vector<double>& cosine = sc_->cosine;
    std::vector<double>& error = sc_->error;
    std::vector<uint8_t>& exact = sc_->exact;
    Approximate(1.0);
    std::vector<double>& lower = sc_->lower;
    lower.clear();
    for (std::size_t i : order) {
      if (exact[i]) {
        cosine[i] = ExactCos(i);
        if (std::isnan(cosine[i])) return false;
      }
      if (a_.search_threshold && cosine[i] + error[i] < *a_.search_threshold) continue;
      lower.push_back(cosine[i] - error[i]);
    }
    double kth_lower = -std::numeric_limits<double>::infinity();
    if (lower.size() > want) {
      std::nth_element(lower.begin(), lower.begin() + static_cast<std::ptrdiff_t>(want - 1), lower.end(),
                       std::greater<double>());
      kth_lower = lower[want - 1];
    }
    std::erase_if(order, [&](std::size_t i) {
      double upper = cosine[i] + error[i];
      return upper < kth_lower || (a_.search_threshold && upper < *a_.search_threshold);
    });
    for (std::size_t i : order) {
      if (!exact[i]) {
        cosine[i] = ExactCos(i);
        exact[i] = 1;
      }
    }
    return true;
  }

  // The best k of the pool, and their rows as find reads them.
  bool FetchHits() {
    const auto& cands = sc_->cands;
    const auto& total = sc_->total;
    std::vector<std::size_t>& pool = sc_->pool;
    auto better = [&](std::size_t x, std::size_t y) {
      if (total[x] != total[y]) return total[x] > total[y];
      if (a_.keyword_only && cands[x].hot().time_key != cands[y].hot().time_key) {
        return cands[x].hot().time_key < cands[y].hot().time_key;
      }
      return FindOrderBefore(cands[x].entry(), cands[y].entry());
    };
    std::size_t keep = std::min(k_, pool.size());
    std::partial_sort(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(keep), pool.end(), better);
    pool.resize(keep);
    std::unordered_map<std::string, std::vector<Value>> by_key;
    std::vector<std::string> columns;
    // Read in the ranking's snapshot: the rows are those the caches reflect.
    ReadHitRows(&by_key, &columns);
    out_.records.rows.columns = std::move(columns);
    for (std::size_t i : pool) {
      const LexEntry& e = cands[i].entry();
      const LexHot& h = cands[i].hot();
      auto it = by_key.find(CacheKey(e.tenant, e.id));
      if (it == by_key.end()) {
        s_.DropLexicon();
        Decline("a hit's row is gone");
        return false;
      }
      out_.records.rows.rows.push_back(std::move(it->second));
      std::optional<Embedding> vec;
      if (cache_ != nullptr && h.vector_slot != UINT32_MAX && !cold_) vec = cache_->VectorOf((*slots_)[h.vector_slot]);
      out_.records.cached.push_back(std::move(vec));
      if (!sc_->exact[i]) sc_->cosine[i] = ExactCos(i);
      const LexicalScore& l = sc_->lexical[i];
      out_.hits.push_back(BlendHit{l.entity, l.concept_, l.keyword, l.recency, l.total, sc_->cosine[i], total[i],
                                   a_.fusion ? sc_->keyword_rank[i] : 0.0, a_.fusion ? sc_->semantic_rank[i] : 0.0,
                                   l.boost});
    }
    return true;
  }

  void ReadHitRows(std::unordered_map<std::string, std::vector<Value>>* by_key, std::vector<std::string>* columns) {
    std::size_t max_keys =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(1, s_.Conn().MaxParameters() / 2)), kRepairBatch);
    std::vector<std::pair<std::string, std::string>> keys;
    for (std::size_t i : sc_->pool) keys.emplace_back(sc_->cands[i].entry().tenant, sc_->cands[i].entry().id);
    for (std::size_t off = 0; off < keys.size(); off += max_keys) {
      std::size_t end = std::min(keys.size(), off + max_keys);
      std::vector<Value> params;
      std::string sql = WhereKeys(std::string("SELECT ") + (cold_ ? "*" : kLexicalScanColumns) +
                                      " FROM memory_records WHERE ",
                                  keys, off, end, &params);
      Rows got = s_.Conn().Query(sql, params);
      if (columns->empty()) *columns = got.columns;
      int ti = got.Index("tenant"), ii = got.Index("id");
      for (auto& row : got.rows) {
        std::string key = CacheKey(OptText(row[ti]).value_or(""), OptText(row[ii]).value_or(""));
        (*by_key)[key] = std::move(row);
      }
    }
  }

  MemoryStore& s_;
  const BlendArgs& a_;
  BlendOutcome out_;
  bool cold_ = false;
  VectorCache* cache_ = nullptr;
  std::size_t dim_ = 0, n_ = 0, k_ = 0;
  const std::vector<VectorCache::Slot>* slots_ = nullptr;
  Lexicon* lx_ = nullptr;
  int64_t version_ = 0;
  BlendScratch* sc_ = nullptr;
  const VectorCache::Block* qb_ = nullptr;
  double qnorm_ = 0.0;
  bool screened_ = false;        // the linear blend is ranked through the 8-bit screen
  std::size_t unscreened_ = 0;   // candidates the screen does not estimate (scored exactly)
};

BlendOutcome MemoryStore::Blend(const BlendArgs& a) { return Ranker(*this, a).Run(); }

}  // namespace qo::memstore
