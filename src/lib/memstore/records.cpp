// Record reads and writes, filtered scans, counting and maintenance, feedback and scoring-policy rows.
#include <algorithm>
#include <unordered_map>

#include "lib/memstore/blend.hpp"
#include "lib/memstore/internal.hpp"
#include "lib/memstore/store.hpp"

namespace qo::memstore {

using internal::ColumnList;

namespace {

// WithoutWaiting puts this value back after its spell at zero, so it has to stay equal to the wait
// the connection was opened with.
constexpr int kBusyTimeoutMs = 5000;              // the connection's wait, as opened
constexpr int kSqliteBusy = 5, kSqliteLocked = 6;  // SQLITE_BUSY, SQLITE_LOCKED

// "Any tenant" for a look-up by id without one: the records are keyed by (tenant, id), so naming
// each stored tenant (found by one index seek apiece) turns the look-up into key seeks, where
// `id = ?` alone reads the whole table. Rows still come in table order (ORDER BY rowid).
constexpr const char* kAnyTenant =
    " AND tenant IN (WITH RECURSIVE tenants(name) AS (SELECT MIN(tenant) FROM memory_records UNION ALL "
    "SELECT (SELECT MIN(tenant) FROM memory_records WHERE tenant > name) FROM tenants WHERE name IS NOT NULL) "
    "SELECT name FROM tenants WHERE name IS NOT NULL)";

}  // namespace

// A negative advance means the caches were already behind before the write. Their seq is then left
// alone, so that a later repair still covers the changes they missed.
void MemoryStore::TakeOwnChange(int64_t advance) {
  if (advance < 0) return;
  if (cache_) cache_->seq = advance;
  if (lexicon_) lexicon_->seq = advance;
}

// The row is committed before either cache is touched, so false means only that the vector cache
// could not take it; the record itself is stored. A lexicon failure is not reported to the caller.
bool MemoryStore::Put(const RecordRow& row, std::string* cache_error) {
  static const std::string sql = [] {
    std::string s = "INSERT OR REPLACE INTO memory_records (" + ColumnList() + ") VALUES (";
    // One placeholder for each of the 35 columns. The count must match both ColumnList() and the
    // length of row.values, so a new column means changing it here too.
    for (int i = 0; i < 35; ++i) s += i == 0 ? "?" : ", ?";
    return s + ")";
  }();
  Connection& c = Conn();
  // With the caches current before the write, the write's own change number is theirs once they
  // take the row below: a later repair then reads back only other connections' changes.
  const int64_t advance = qo::sqlite::Immediate(c, [&] {
    // Has to be asked before the write, which moves the change number itself, and inside the
    // transaction, so that the answer still holds when the row goes in.
    const bool current = CachesCurrent();
    c.Execute(sql, row.values);
    return current ? LastChange() : int64_t{-1};
  });
  TakeOwnChange(advance);
  if (lexicon_) {
    try {
      LexiconPut(OptText(row.values[3]).value_or(""), OptText(row.values[0]).value_or(""));
    } catch (const std::exception&) {
      // An update that stopped halfway could leave wrong entries, so the whole lexicon is
      // discarded rather than kept.
      DropLexicon();
    }
  }
  if (!cache_) return true;
  try {
    // Values are picked by position in the column order: 0 is the id and 3 the tenant. Reordering
    // the columns would file vectors under the wrong key.
    const std::string tenant = OptText(row.values[3]).value_or(""), id = OptText(row.values[0]).value_or("");
    // A record rewritten without an embedding must also lose its earlier vector, or searches would
    // go on matching the replaced content.
    if (!row.embedding || row.embedding->empty()) {
      cache_->Remove(tenant, id);
    } else {
      cache_->Set(tenant, id, OptText(row.values[10]), *row.embedding, row.values[7], row.values[4]);
    }
  } catch (const std::exception& e) {
    if (cache_error != nullptr) *cache_error = e.what();
    Invalidate();
    return false;
  }
  return true;
}

// Leaves f.cached exactly as long as the rows, with nullopt where the cache has no vector or there
// is no cache. DropExpired and Append rely on the two lists running in parallel.
void MemoryStore::AttachCached(Fetched& f, VectorCache* cache) {
  f.cached.assign(f.rows.rows.size(), std::nullopt);
  if (cache == nullptr) return;
  // Looked up by name, so every SELECT passed through here with a cache must return tenant and id.
  int t = f.rows.Index("tenant"), i = f.rows.Index("id");
  for (std::size_t r = 0; r < f.rows.rows.size(); ++r) {
    const auto& row = f.rows.rows[r];
    const VectorCache::Slot* s = cache->Find(OptText(row[t]).value_or(""), OptText(row[i]).value_or(""));
    if (s != nullptr) f.cached[r] = cache->VectorOf(*s);
  }
}

Fetched MemoryStore::Select(const std::string& sql, const std::vector<Value>& params, bool lexical,
                            VectorCache* cache) {
  Fetched f;
  f.rows = Conn().Query(sql, params);
  // Only records what the caller says: `lexical` has to agree with the column list in the SQL,
  // since nothing here compares them.
  f.embedding_col = !lexical;
  AttachCached(f, cache);
  return f;
}

namespace {

// Leaves out the rows past their time to live.
void DropExpired(Fetched& f) {
  // Compacts in place, with w marking the next slot to keep. For live, expired, live: row 0 stays,
  // row 1 is skipped, row 2 moves to slot 1, and both lists are cut to length 2. One clock reading
  // judges all rows.
  int created = f.rows.Index("created_at"), ttl = f.rows.Index("ttl");
  const ExpiryNow now = ExpiryClock();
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
  // Columns come from the first part that has any, so later parts must have been read with the
  // same column list.
  if (into.rows.columns.empty()) into.rows.columns = from.rows.columns;
  for (auto& r : from.rows.rows) into.rows.rows.push_back(std::move(r));
  for (auto& c : from.cached) into.cached.push_back(std::move(c));
}

}  // namespace

// Without a tenant, an id stored under several tenants returns one row for each of them, and the
// caller has to settle which is meant.
Fetched MemoryStore::Get(const std::string& id, const std::optional<std::string>& tenant) {
  Fetched f = tenant ? Select("SELECT * FROM memory_records WHERE id = ? AND tenant = ?", {id, *tenant}, false,
                              nullptr)
                     : Select(std::string("SELECT * FROM memory_records WHERE id = ?") + kAnyTenant + " ORDER BY rowid",
                              {id}, false, nullptr);
  // Expiry is applied only to a single match. With two holders, one of them expired, both rows
  // come back, so the id still shows as ambiguous, just as Delete counts it.
  if (f.rows.rows.size() == 1) DropExpired(f);
  return f;
}

// Runs fn() under the store's lock taken without waiting, with SQLite's busy wait off; nullopt when
// the lock is held, the connection closed or in a transaction, `ready()` false, or a statement met
// another connection's lock.
template <class Fn, class Ready>
auto MemoryStore::WithoutWaiting(Ready ready, Fn fn) -> std::optional<decltype(fn())> {
  // The lock is held while ready() and fn() run, so neither may take it again: a std::mutex cannot
  // be locked twice by one thread.
  std::unique_lock<std::mutex> lock(mutex(), std::try_to_lock);
  // The order matters: the lock comes before any shared state is read, and the open check before
  // the connection is used.
  if (!lock.owns_lock() || !IsOpen() || Conn().InTransaction() || !ready()) return std::nullopt;
  Connection& c = Conn();
  c.SetBusyTimeout(0);
  try {
    auto result = fn();
    c.SetBusyTimeout(kBusyTimeoutMs);
    return result;
  } catch (const SqliteError& e) {
    c.SetBusyTimeout(kBusyTimeoutMs);
    // Only contention turns into nullopt, meaning "try again elsewhere"; any other SQLite error
    // still reaches the caller.
    if (e.code() == kSqliteBusy || e.code() == kSqliteLocked) return std::nullopt;
    throw;
  }
}

// nullopt means the read could not be made without waiting. A record that does not exist gives a
// Fetched with no rows instead.
std::optional<Fetched> MemoryStore::TryGet(const std::string& id, const std::optional<std::string>& tenant) {
  return WithoutWaiting([] { return true; }, [&] { return Get(id, tenant); });
}

std::optional<SearchOutcome> MemoryStore::TrySearch(const SearchArgs& args, std::size_t max_values) {
  // Only a current cache: a repair's cost follows other connections' writes and is left to a worker.
  auto small = [&] {
    if (!cache_) return false;
    std::size_t values = 0;
    // Cost is counted in stored numbers, not vectors: 1,000 vectors of width 384 count as 384,000
    // against max_values.
    for (const auto& [width, block] : cache_->blocks()) values += width * block.norms.size();
    return values <= max_values && Conn().DataVersion() == cache_->data_version;
  };
  return WithoutWaiting(small, [&] { return Search(args); });
}

std::optional<BlendOutcome> MemoryStore::TryBlend(const BlendArgs& args, std::size_t max_entries,
                                                  std::size_t max_values) {
  // Only current caches holding what the ranking reads: loads and repairs are left to a worker. The
  // check and the ranking share one snapshot, so no commit can land between them.
  auto small = [&] {
    const int64_t version = CurrentVersion();
    if (!lexicon_ || lexicon_->data_version != version) return false;
    // An existing vector cache must be current even for a keyword-only ranking; having no cache at
    // all is accepted only for keyword-only.
    if (cache_ ? cache_->data_version != version : !args.keyword_only) return false;
    std::size_t entries = 0;
    if (args.scan.tenant) {
      Lexicon::Tenant* t = lexicon_->Find(*args.scan.tenant);
      if (t == nullptr) return false;
      entries = t->hot.size();
    } else {
      if (!lexicon_->all_loaded) return false;
      for (auto& [name, t] : lexicon_->tenants()) entries += t.hot.size();
    }
    // Keyword-only ranking reads no vectors, so width 0 leaves only the entry limit in force.
    // Otherwise 5,000 entries with a query of 768 numbers count as 3,840,000 values.
    const std::size_t width = args.keyword_only ? 0 : args.query.size();
    return entries <= max_entries && entries * width <= max_values;
  };
  // Two layers of optional: the outer is empty when the lock or database was busy, the inner when
  // small() refused. Callers see nullopt for both.
  std::optional<std::optional<BlendOutcome>> out =
      WithoutWaiting([] { return true; }, [&]() -> std::optional<BlendOutcome> {
        // Opened before small() runs, which is why the check sits here and not in the ready
        // argument.
        ReadSnapshot snapshot(*this);
        if (!small()) return std::nullopt;
        return Blend(args);
      });
  if (!out) return std::nullopt;
  return std::move(*out);
}

Fetched MemoryStore::GetBatch(const std::vector<std::string>& ids) {
  Fetched out;
  out.embedding_col = true;
  if (ids.empty()) return out;
  // Distinct ids, in statements within the parameter limit.
  std::vector<std::string> distinct;
  {
    std::unordered_map<std::string, bool> seen;
    for (const auto& id : ids) {
      if (seen.emplace(id, true).second) distinct.push_back(id);
    }
  }
  // At least 1, so that the loop always advances, and at most 999. With a limit above 999, 2,500
  // distinct ids go out as 999, 999 and 502. kAnyTenant binds no parameters and needs no share of
  // the limit.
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
    sql += kAnyTenant;
    // Rows follow table order within each statement, not the order of `ids`, so callers must match
    // results by id.
    sql += " ORDER BY rowid";
    Rows r = Conn().Query(sql, params);
    if (all.columns.empty()) all.columns = std::move(r.columns);
    for (auto& row : r.rows) all.rows.push_back(std::move(row));
  }
  out.rows = std::move(all);
  // Must precede DropExpired, which moves entries of out.cached along with the rows; until this
  // call that list is empty.
  AttachCached(out, Fresh());
  DropExpired(out);
  return out;
}

// Without a tenant, the record is deleted only if a single tenant holds the id; otherwise nothing
// changes and kAmbiguous is returned. `holders` is written only on that path.
DeleteResult MemoryStore::Delete(const std::string& id, const std::optional<std::string>& tenant, int64_t* holders) {
  Connection& c = Conn();
  int64_t n = 0, advance = -1;
  bool ambiguous = false;
  qo::sqlite::Immediate(c, [&] {
    const bool current = CachesCurrent();
    if (tenant) {
      n = c.Execute("DELETE FROM memory_records WHERE id = ? AND tenant = ?", {id, *tenant});
    } else {
      // Count and delete share one transaction, so no other connection can add a second holder
      // between them.
      int64_t count = std::get<int64_t>(
          c.Scalar(std::string("SELECT COUNT(*) FROM memory_records WHERE id = ?") + kAnyTenant, {id}));
      if (holders != nullptr) *holders = count;
      ambiguous = count > 1;
      if (!ambiguous) n = c.Execute(std::string("DELETE FROM memory_records WHERE id = ?") + kAnyTenant, {id});
    }
    if (current) advance = LastChange();
  });
  if (ambiguous) return DeleteResult::kAmbiguous;
  TakeOwnChange(advance);
  if (n > 0 && cache_) {
    if (tenant) {
      cache_->Remove(*tenant, id);
    } else {
      // The tenant is unknown here, but the count has shown a single holder, so removing by id
      // alone cannot take out another tenant's entry.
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

// Conditions and parameters are added in step because the placeholders are positional; a new
// filter must append to both at the same point. Both time bounds are inclusive, and `after` and
// `cutoff` apply together when both are given.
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
  if (a.cutoff) {
    conds.emplace_back("created_at >= ?");
    params.emplace_back(*a.cutoff);
  }
  std::string where;
  for (std::size_t i = 0; i < conds.size(); ++i) where += (i == 0 ? "" : " AND ") + conds[i];
  if (where.empty()) where = "1=1";
  VectorCache* cache = Fresh();
  // With a current cache the vectors come from memory and the narrower column list is read. That
  // list must keep tenant, id, created_at and ttl, which AttachCached and DropExpired look up by
  // name.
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
  if (want == 0) {
    // Runs the query for no rows, so that the result still carries its column names.
    out.rows = Conn().Query(sql + " LIMIT 0", params);
    return out;
  }
  int64_t offset = 0;
  while (static_cast<int64_t>(out.rows.rows.size()) < want) {
    // For a limit of 10 with 3 expired rows in the first page, 7 are kept and the next page asks
    // for 3 at offset 10.
    int64_t page = want - static_cast<int64_t>(out.rows.rows.size());
    std::vector<Value> p = params;
    p.emplace_back(page);
    p.emplace_back(offset);
    Fetched f = Select(sql + " LIMIT ? OFFSET ?", p, lexical, cache);
    // Taken before expired rows are dropped, because the offset and the end-of-rows test count
    // rows read, not rows kept.
    std::size_t got = f.rows.rows.size();
    if (out.rows.columns.empty()) out.rows.columns = f.rows.columns;
    DropExpired(f);
    Append(out, std::move(f));
    offset += static_cast<int64_t>(got);
    if (static_cast<int64_t>(got) < page) break;
  }
  return out;
}

// Expiry is judged here for counting and deleting as for every read (Expired), with one clock, so
// that count, delete_expired, get and query agree on every record, whatever its time form. A row
// with a ttl whose created_at is no date-time is not counted (CountedLive), nor deleted as expired.
int64_t MemoryStore::Count(const std::optional<std::string>& tenant) {
  Connection& c = Conn();
  Rows total = tenant ? c.Query("SELECT COUNT(*) FROM memory_records WHERE tenant = ?", {*tenant})
                      : c.Query("SELECT COUNT(*) FROM memory_records");
  int64_t expired = 0;
  const ExpiryNow now = ExpiryClock();
  auto test = [&](const std::vector<Value>& row) {
    if (!CountedLive(row[0], row[1], now)) ++expired;
  };
  if (tenant) {
    c.ForEach("SELECT created_at, ttl FROM memory_records WHERE ttl IS NOT NULL AND tenant = ?", {*tenant}, test);
  } else {
    c.ForEach("SELECT created_at, ttl FROM memory_records WHERE ttl IS NOT NULL", {}, test);
  }
  // Rows without a ttl are counted by SQL alone; only those with one are examined. Of 100 rows, 20
  // with a ttl and 5 of these not live, the result is 95.
  return std::get<int64_t>(total.rows.at(0).at(0)) - expired;
}

// Expired rows are included here, unlike in Scan.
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
  // Reached only after the commit; a failed delete rolls back and leaves the caches as they were.
  // The vector cache goes entirely even for one tenant, while the lexicon loses just that tenant.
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
  const ExpiryNow now = ExpiryClock();
  int64_t n = 0;
  c.Begin();
  try {
    // Keys are gathered first and deleted afterwards, so the table is not changed under the
    // running SELECT. One transaction covers all batches: either every gathered record goes or
    // none does.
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
  // When nothing was deleted the caches still match the table and are kept.
  if (n > 0) {
    Invalidate();
    DropLexicon();
  }
  return n;
}

Fetched MemoryStore::RelationshipEntries(const std::optional<std::string>& tenant) {
  // A NULL list counts as empty. The comparison is on text, so only the exact form [] is taken as
  // empty. The outer parentheses keep the tenant condition from binding to the last OR alone.
  std::string sql =
      "SELECT * FROM memory_records WHERE (COALESCE(related_to_json, '[]') != '[]' OR "
      "COALESCE(derived_from_json, '[]') != '[]' OR COALESCE(contradicts_json, '[]') != '[]' OR "
      "COALESCE(supports_json, '[]') != '[]')";
  if (tenant) return Select(sql + " AND tenant = ?", {*tenant}, false, nullptr);
  return Select(sql, {}, false, nullptr);
}

// Read from the records themselves, so a tenant whose records have all expired is listed until
// they are deleted.
std::vector<std::string> MemoryStore::Tenants() {
  std::vector<std::string> out;
  Conn().ForEach("SELECT DISTINCT tenant FROM memory_records ORDER BY tenant", {},
                 [&](const std::vector<Value>& row) { out.push_back(OptText(row[0]).value_or("")); });
  return out;
}

// Expects exactly eight values in the order of the column list below.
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
  sql += " ORDER BY created_at LIMIT ?";
  // Bound last to match its placeholder. Rows come oldest first, so a limit keeps the earliest
  // feedback; SQLite takes a negative limit as none.
  params.emplace_back(limit);
  return Conn().Query(sql, params);
}

// The weights are stored as given, without being parsed, so malformed JSON would surface only
// where the policy is used.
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
  // A tenant with no stored policy is an ordinary case, not an error; the caller supplies whatever
  // applies then.
  if (r.rows.empty()) return std::nullopt;
  return OptText(r.rows[0][0]);
}

}  // namespace qo::memstore
