/*
 * Stores the graph in SQLite and answers walks from an adjacency list held in memory. Writers
 * append to a queue under queue_mutex_, and the one told to run Flush takes the queue and its
 * notices together, commits them under the database's lock, then wakes the writers. Each flushed
 * batch raises writes_, which is how reads learn that their cached adjacency is out of date. Reads
 * run through db_.Run and query the tables directly, except the walk, which goes through
 * AdjacencyOf.
 */
#include "lib/graph/sqlite_graph.hpp"

namespace qo::graph {

namespace {

using qo::sqlite::Connection;
using qo::sqlite::Value;

// The keys carry the write rules: the insert statements' IGNORE and ON CONFLICT act on these
// PRIMARY KEY and UNIQUE constraints, so a changed key changes what counts as a duplicate. IF NOT
// EXISTS lets the list run at every opening of an existing file.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS entities (tenant TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT "
    "NULL DEFAULT 'UNKNOWN', PRIMARY KEY(tenant, id))",
    "CREATE TABLE IF NOT EXISTS relations (tenant TEXT NOT NULL, source_id TEXT NOT NULL, target_id TEXT NOT NULL, "
    "type TEXT NOT NULL, weight REAL NOT NULL DEFAULT 1.0, UNIQUE(tenant, source_id, target_id, type))",
    "CREATE INDEX IF NOT EXISTS idx_rel_src ON relations(tenant, source_id)",
    "CREATE TABLE IF NOT EXISTS membership (tenant TEXT NOT NULL, entity_id TEXT NOT NULL, chunk_id TEXT NOT NULL, "
    "UNIQUE(tenant, entity_id, chunk_id))",
};

constexpr const char* kInsertEntity = "INSERT OR IGNORE INTO entities(tenant,id,name,type) VALUES(?,?,?,?)";
// The conflict columns must match the table's UNIQUE constraint, or SQLite rejects the statement.
// Writing 1.0 and then 0.5 for the same key leaves one row of weight 1.5, so running it twice is
// not the same as running it once.
constexpr const char* kUpsertRelation =
    "INSERT INTO relations(tenant,source_id,target_id,type,weight) VALUES(?,?,?,?,?) ON "
    "CONFLICT(tenant,source_id,target_id,type) DO UPDATE SET weight = weight + excluded.weight";
constexpr const char* kInsertMembership = "INSERT OR IGNORE INTO membership(tenant,entity_id,chunk_id) VALUES(?,?,?)";
constexpr const char* kEntityExists = "SELECT 1 FROM entities WHERE tenant=? AND id=?";
constexpr const char* kRelations = "SELECT source_id,target_id,weight FROM relations WHERE tenant=?";
constexpr const char* kChunks = "SELECT chunk_id FROM membership WHERE tenant=? AND entity_id=?";
constexpr const char* kEntityIds = "SELECT id FROM entities WHERE tenant=? ORDER BY id";

std::string Text(const Value& v) {
  if (const std::string* s = qo::sqlite::TextOf(v)) return *s;
  return {};
}

// A weight may come back as an integer or a double; a value of another kind counts as 0.
double Real(const Value& v) {
  if (const double* d = std::get_if<double>(&v)) return *d;
  if (const int64_t* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  return 0.0;
}

bool Exists(Connection& c, const std::string& tenant, const std::string& id) {
  // The query selects the constant 1, so a null result can just mean that no row matched.
  return !qo::sqlite::IsNull(c.Scalar(kEntityExists, {tenant, id}));
}

// A page cache large enough to hold the key indexes a bulk load of a few hundred thousand relations
// touches (the library's 2 MiB spills to the file and reads pages back within one transaction).
// Pages are taken as used, so a small graph costs only what it fills.
void SetUpConnection(Connection& c) { c.Execute("PRAGMA cache_size=-65536"); }

}  // namespace

SqliteGraph::SqliteGraph(std::string path) : db_(std::move(path), &SetUpConnection) {
  db_.Run([](Connection& c) {
    qo::sqlite::Immediate(c, [&] {
      for (const char* sql : kSchema) c.Execute(sql);
    });
  });
}

// Opens no transaction of its own: CommitBatch wraps it, and an exception thrown here is what
// makes a batch fall back to single writes.
void SqliteGraph::Apply(Connection& c, const GraphWrite& w) {
  switch (w.kind) {
    case GraphWrite::kEntity:
      c.Execute(kInsertEntity, {w.tenant, w.a, w.b, w.c});
      break;
    case GraphWrite::kRelation:
      c.Execute(kUpsertRelation, {w.tenant, w.a, w.b, w.c, w.weight});
      break;
    case GraphWrite::kMembership:
      c.Execute(kInsertMembership, {w.tenant, w.a, w.b});
      break;
  }
}

namespace {

// Runs `batch` in one immediate transaction; when that fails, one transaction per write, so only
// the failing writes fail. Marks every write done. REQUIRES: the store's lock.
void CommitBatch(Connection& c, const std::vector<std::shared_ptr<GraphWrite>>& batch,
                 void (*apply)(Connection&, const GraphWrite&)) {
  try {
    qo::sqlite::Immediate(c, [&] {
      for (const auto& w : batch) apply(c, *w);
    });
    for (const auto& w : batch) w->done = true;
    return;
  } catch (...) {
    // A lone write has no others to separate it from, so its error is recorded at once instead of
    // being tried again.
    if (batch.size() == 1) {
      batch[0]->error = std::current_exception();
      batch[0]->done = true;
      return;
    }
  }
  // With three writes of which the second fails, the first and third commit here and the second
  // keeps its error. This relies on the failed batch having left nothing behind, since a relation
  // applied twice would add its weight twice.
  for (const auto& w : batch) {
    try {
      qo::sqlite::Immediate(c, [&] { apply(c, *w); });
    } catch (...) {
      w->error = std::current_exception();
    }
    w->done = true;
  }
}

}  // namespace

bool SqliteGraph::EnqueueForFlush(const std::shared_ptr<GraphWrite>& write) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  queue_.push_back(write);
  // The running flusher looks at the queue again after each batch and will find this write, so a
  // second one is not started.
  if (flush_pending_) return false;
  flush_pending_ = true;
  return true;
}

SqliteGraph::Enqueued SqliteGraph::EnqueueWithNotice(const std::shared_ptr<GraphWrite>& write, const void* key,
                                                     const std::function<std::shared_ptr<BatchNotice>()>& open) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  Enqueued out{nullptr, false, false};
  for (const auto& [k, notice] : notices_) {
    if (k == key) out.notice = notice;
  }
  if (out.notice == nullptr) {
    // Runs before the write is queued: if open() throws, neither the queue nor the notices have
    // changed.
    out.notice = open();
    notices_.emplace_back(key, out.notice);
    out.opened = true;
  }
  queue_.push_back(write);
  // Read before the flag is set on the next line; the other way round, no caller would ever be
  // told to flush.
  out.run_flush = !flush_pending_;
  flush_pending_ = true;
  return out;
}

void SqliteGraph::Flush() {
  for (;;) {
    std::vector<std::shared_ptr<GraphWrite>> batch;
    std::vector<std::pair<const void*, std::shared_ptr<BatchNotice>>> notices;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      // The empty test and the clearing of the flag share one lock with the enqueuers. A write
      // thus lands either before the test and is taken in this round, or after the clearing and
      // its caller starts a new flush; none is left waiting between the two.
      if (queue_.empty()) {
        flush_pending_ = false;
        return;
      }
      // Both lists are taken under the same lock, so a batch's notices are those its own writes
      // joined. Writes arriving during the commit open new ones.
      batch.swap(queue_);
      notices.swap(notices_);
    }
    try {
      db_.Run([&](Connection& c) {
        // Counted before the commit and whatever its outcome, because SQLite's data version does
        // not change for commits made on the same connection. A batch that fails costs one
        // needless rebuild of the adjacency.
        ++writes_;
        CommitBatch(c, batch, &SqliteGraph::Apply);
      });
    } catch (...) {  // the database could not be opened
      for (const auto& w : batch) {
        // Writes already marked done keep their own outcome; the rest share this exception.
        if (!w->done) {
          w->error = std::current_exception();
          w->done = true;
        }
      }
    }
    // Runs after db_.Run has returned, when each write of the batch is done.
    for (const auto& [key, notice] : notices) notice->BatchEnded();
  }
}

// The returned reference points into the cache, so use it while the lock is held: a later call may
// rebuild or clear the entry.
const SqliteGraph::TenantAdjacency& SqliteGraph::AdjacencyOf(Connection& c, const std::string& tenant) {
  if (cached_conn_ != &c) {  // reopened since the cache was filled
    adjacency_.clear();
    cached_conn_ = &c;
  }
  // Read before the rows: if another connection commits in between, the entry carries the older
  // version and the next call rebuilds it.
  int64_t version = c.DataVersion();
  TenantAdjacency& t = adjacency_[tenant];
  // A tenant without relations has no ids, so its entry does not count as filled and is read again
  // on each call.
  if (t.data_version == version && t.writes == writes_ && !t.ids.empty()) return t;
  t = TenantAdjacency();
  t.data_version = version;
  t.writes = writes_;
  // Numbers ids in order of first mention and grows ids and adj together. Rows A-B and A-C give
  // A=0, B=1, C=2, with B and C holding empty lists.
  auto node_of = [&t](const std::string& id) {
    auto [it, fresh] = t.index.try_emplace(id, static_cast<int32_t>(t.ids.size()));
    if (fresh) {
      t.ids.push_back(id);
      t.adj.emplace_back();
    }
    return it->second;
  };
  c.ForEach(kRelations, {tenant}, [&](const std::vector<Value>& row) {
    int32_t s = node_of(Text(row[0]));
    // Both ends are numbered before adj is indexed, since node_of may grow adj and move its lists.
    int32_t target = node_of(Text(row[1]));
    t.adj[static_cast<size_t>(s)].push_back({target, Real(row[2])});
  });
  return t;
}

std::vector<std::tuple<std::string, int32_t, double>> SqliteGraph::Walk(Connection& c, const std::string& tenant,
                                                                        const std::string& start, int64_t depth) {
  std::vector<std::tuple<std::string, int32_t, double>> out;
  // Checked apart from the adjacency, which also holds endpoints that are not stored entities.
  if (!Exists(c, tenant, start)) return out;
  const TenantAdjacency& t = AdjacencyOf(c, tenant);
  auto it = t.index.find(start);
  if (it == t.index.end()) return out;  // no relation touches the start
  for (const Reached& r : BfsNeighbors(t.adj, it->second, depth)) {
    out.emplace_back(t.ids[static_cast<size_t>(r.node)], r.hop, r.weight);
  }
  return out;
}

std::vector<std::tuple<std::string, int32_t, double>> SqliteGraph::Neighbors(const std::string& tenant,
                                                                            const std::string& entity_id,
                                                                            int64_t depth) {
  return db_.Run([&](Connection& c) { return Walk(c, tenant, entity_id, depth); });
}

std::vector<std::string> SqliteGraph::ResolveEntities(const std::string& tenant, const std::vector<std::string>& ids) {
  return db_.Run([&](Connection& c) {
    std::vector<std::string> out;
    std::unordered_map<std::string, bool> seen;
    for (const std::string& id : ids) {
      if (id.empty() || seen.count(id) != 0) continue;
      if (Exists(c, tenant, id)) {
        // Just found ids are remembered: {A, X, A} with A stored gives {A}, and a missing id that
        // repeats is looked up again.
        seen.emplace(id, true);
        out.push_back(id);
      }
    }
    return out;
  });
}

std::vector<std::pair<std::string, double>> SqliteGraph::ChunkScores(
    const std::string& tenant, const std::vector<std::pair<std::string, double>>& weighted) {
  return db_.Run([&](Connection& c) {
    // Sized up front, so the pointers handed to AggregateChunkScores stay valid, and an entity
    // without memberships gives an empty list rather than null.
    std::vector<std::vector<std::string>> chunks(weighted.size());
    std::vector<double> weights;
    for (size_t i = 0; i < weighted.size(); ++i) {
      c.ForEach(kChunks, {tenant, weighted[i].first},
                [&](const std::vector<Value>& row) { chunks[i].push_back(Text(row[0])); });
      weights.push_back(weighted[i].second);
    }
    return AggregateChunkScores(
        weighted.size(), [&](size_t i) { return &chunks[i]; }, weights);
  });
}

std::vector<std::tuple<std::string, std::string, double>> SqliteGraph::ExportEdges(const std::string& tenant) {
  return db_.Run([&](Connection& c) {
    std::vector<std::tuple<std::string, std::string, double>> out;
    std::unordered_map<std::string, size_t> at;
    std::string key;
    c.ForEach(kRelations, {tenant}, [&](const std::vector<Value>& row) {
      std::string s = Text(row[0]), t = Text(row[1]);
      key.assign(s);
      // The separator keeps pairs apart that would otherwise join to the same text, such as
      // "ab","c" and "a","bc".
      key.push_back('\0');
      key.append(t);
      auto [it, fresh] = at.try_emplace(key, out.size());
      if (fresh) out.emplace_back(std::move(s), std::move(t), 0.0);
      // Relations of different types between the same ordered pair collapse here: weights 1.0 and
      // 2.0 export as one edge of 3.0.
      std::get<2>(out[it->second]) += Real(row[2]);
    });
    return out;
  });
}

std::vector<std::string> SqliteGraph::EntityIds(const std::string& tenant) {
  return db_.Run([&](Connection& c) {
    std::vector<std::string> out;
    c.ForEach(kEntityIds, {tenant}, [&](const std::vector<Value>& row) { out.push_back(Text(row[0])); });
    return out;
  });
}

std::vector<std::string> SqliteGraph::IntegrityCheck() {
  return db_.Run([](Connection& c) { return c.IntegrityCheck(true); });
}

void SqliteGraph::Close() {
  std::lock_guard<std::mutex> lock(db_.mutex());
  db_.Close();
  adjacency_.clear();
  // Reset along with the cache because AdjacencyOf compares addresses, and a reopened connection
  // could get the old one's address.
  cached_conn_ = nullptr;
}

}  // namespace qo::graph
