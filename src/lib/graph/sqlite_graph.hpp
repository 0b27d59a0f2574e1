// The SQLite knowledge graph engine: the tables `entities`, `relations` and `membership` (index
// idx_rel_src) of the graph database format, on the one SQLite layer.
//
// Writes are group-committed: each write is queued, and one flusher (a worker job started by the
// write that found none pending) runs every queued write in one immediate transaction, batch after
// batch, so that writes issued together (a gathered ingest) share a commit and a worker job. The
// writers of a batch are told together, through one notice per waiting event loop, rather than
// one wake-up per write. A write is acknowledged only once the transaction holding it has
// committed; when a batch fails, its writes are retried one by one so that only the failing one
// reports the error. Reads keep one tenant's relation adjacency cached until this store writes or
// the database's data version shows another connection's commit.
//
// Concurrency: safe from any thread; every operation blocks on SQLite and runs under the store's
// lock, so callers run them on worker threads. No Python.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/graph/graph.hpp"
#include "lib/sqlite/sqlite.hpp"

namespace qo::graph {

// One queued write.
struct GraphWrite {
  enum Kind { kEntity, kRelation, kMembership } kind;
  std::string tenant, a, b, c;  // entity: id, name, type; relation: source, target, type; membership: entity, chunk
  double weight = 1.0;
  // Set under the store's lock once the write's transaction ended.
  bool done = false;
  std::exception_ptr error;
};

// How the writers of one batch learn that it ended: every write queued with a notice is done (its
// `error` set when it failed) before BatchEnded() runs. Writes may share a notice; the flusher
// calls each notice of a batch once, on the flushing thread, with no lock held. BatchEnded must
// not block or throw.
class BatchNotice {
 public:
  virtual ~BatchNotice() = default;
  virtual void BatchEnded() = 0;
};

class SqliteGraph {
 public:
  // Opens the database at `path` (":memory:" for a private one) and creates the missing tables and
  // index. Throws qo::sqlite::Error.
  explicit SqliteGraph(std::string path);

  const std::string& path() const { return db_.path(); }

  // Queues `write` for the flusher; true when no flush is pending, so the caller must run Flush()
  // (on a worker thread). Any thread.
  bool EnqueueForFlush(const std::shared_ptr<GraphWrite>& write);

  struct Enqueued {
    std::shared_ptr<BatchNotice> notice;  // the notice the write joined
    bool opened;          // made by this call's `open`: the first write of its key in the batch
    bool run_flush;       // no flush was pending: the caller must run Flush() on a worker thread
  };
  // The same, and the write joins the notice the open batch holds for `key` (anything that tells
  // the writers' ways of being woken apart, such as their event loop; one kind of notice per key),
  // made with open() when the batch has none for that key yet. open() runs under the queue's lock:
  // it must only build the object. Any thread.
  Enqueued EnqueueWithNotice(const std::shared_ptr<GraphWrite>& write, const void* key,
                             const std::function<std::shared_ptr<BatchNotice>()>& open);
  // Commits queued writes batch by batch until the queue is empty, calling the notices of each
  // batch after it ended. Never throws: failures are each write's `error`.
  void Flush();

  // The ids among `ids` (already normalised, empty ones skipped by the caller) that are stored
  // entities of the tenant, each once, in order of first occurrence.
  std::vector<std::string> ResolveEntities(const std::string& tenant, const std::vector<std::string>& ids);
  // The walk from `entity_id` (empty when it is no stored entity), as (id, hop, weight).
  std::vector<std::tuple<std::string, int32_t, double>> Neighbors(const std::string& tenant,
                                                                  const std::string& entity_id, int64_t depth);
  // Chunk scores of the (entity id, weight) pairs, in order of first reach.
  std::vector<std::pair<std::string, double>> ChunkScores(const std::string& tenant,
                                                          const std::vector<std::pair<std::string, double>>& weighted);
  std::vector<std::tuple<std::string, std::string, double>> ExportEdges(const std::string& tenant);
  std::vector<std::string> EntityIds(const std::string& tenant);
  // PRAGMA integrity_check's problems; empty when sound.
  std::vector<std::string> IntegrityCheck();

  // Closes the connection (waiting for an operation in flight); the next operation reopens it.
  void Close();

 private:
  struct TenantAdjacency {
    int64_t data_version = -1;
    uint64_t writes = 0;
    std::vector<std::string> ids;
    std::unordered_map<std::string, int32_t> index;
    Adjacency adj;
  };
  // REQUIRES: db_.mutex() held.
  const TenantAdjacency& AdjacencyOf(qo::sqlite::Connection& c, const std::string& tenant);
  static void Apply(qo::sqlite::Connection& c, const GraphWrite& w);
  std::vector<std::tuple<std::string, int32_t, double>> Walk(qo::sqlite::Connection& c, const std::string& tenant,
                                                              const std::string& start, int64_t depth);

  qo::sqlite::Database db_;
  std::mutex queue_mutex_;
  std::vector<std::shared_ptr<GraphWrite>> queue_;
  // The open batch's notices by key (a handful: one per event loop writing).
  std::vector<std::pair<const void*, std::shared_ptr<BatchNotice>>> notices_;
  bool flush_pending_ = false;  // guarded by queue_mutex_
  // Guarded by db_.mutex().
  uint64_t writes_ = 0;
  const void* cached_conn_ = nullptr;
  std::unordered_map<std::string, TenantAdjacency> adjacency_;
};

}  // namespace qo::graph
