// quarlo.runtime.knowledge.graph_store_sqlite: SqliteGraphStore, the knowledge graph in one SQLite
// database (lib/graph/sqlite_graph), every statement on a worker thread under the store's lock;
// concurrent writes share one commit, and each write is acknowledged only once committed.
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/gil.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/reexport.hpp"
#include "bridge/sqlite_error.hpp"
#include "lib/graph/graph.hpp"
#include "lib/text/unicode.hpp"
#include "lib/graph/sqlite_graph.hpp"
#include "quarlo/runtime/knowledge/graph_store.hpp"

namespace qo::mod::runtime::knowledge::graph_store_sqlite {

namespace py = pybind11;
namespace kg = qo::mod::runtime::knowledge::graph_common;
using qo::py::Task;
using qo::graph::GraphWrite;
using qo::graph::SqliteGraph;

namespace {

struct Store {
  std::shared_ptr<SqliteGraph> graph;
  std::string where;  // names the file in the store's errors
};

std::shared_ptr<SqliteGraph> GraphOf(py::handle self) { return qo::py::Self<Store>(self).graph; }
const std::string& WhereOf(py::handle self) { return qo::py::Self<Store>(self).where; }

// Sets each writer's future once their batch has ended, giving the loop a pass whenever the slice
// is spent: a batch of a gathered bulk load holds tens of thousands of writers.
Task<void> WakeWriters(py::object ended, py::list futures) {
  co_await qo::py::Await(std::move(ended));
  qo::py::LoopSlicer slicer;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(futures.ptr()); ++i) {
    py::object held = qo::py::Borrow(PyList_GET_ITEM(futures.ptr(), i));
    PyObject* future = held.ptr();
    if (!qo::py::Truthy(qo::py::Steal(PyObject_CallMethodNoArgs(future, qo::py::Name("done"))))) {
      qo::py::Steal(PyObject_CallMethodOneArg(future, qo::py::Name("set_result"), Py_None));
    }
    co_await slicer.Pass();
  }
}

// The writers of one batch that wait on one event loop. Each waits on a future of its own, so that
// cancelling one write cancels nothing else; once the batch has ended, a single completion reaches
// the loop (not one per write), and a task there wakes the writers.
class LoopBatch final : public qo::graph::BatchNotice {
 public:
  // Adds a writer's future. Loop thread, GIL; the writers of a batch come from its one loop, and
  // each adds its future in the step that queued its write, before the loop can run the waking
  // task. The first writer makes that task (a later writer tries again if it could not).
  void Add(py::handle future) {
    if (futures_ == nullptr) Start();
    if (PyList_Append(futures_, future.ptr()) != 0) throw py::error_already_set();
  }

  // Flushing thread, no GIL.
  void BatchEnded() override {
    qo::py::LoopCompletion completion;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      if (!armed_) return;
      armed_ = false;
      completion = completion_;
    }
    qo::py::PostCompletion(completion);
  }

 private:
  void Start() {
    py::object ended;
    qo::py::LoopCompletion completion = qo::py::PrepareCompletion(&ended);
    py::list futures;
    try {
      qo::py::Attr(py::handle(completion.loop), "create_task")(WakeWriters(ended, futures).ToPython("_wake_writers"));
    } catch (...) {
      qo::py::DropCompletion(completion);
      throw;
    }
    futures_ = futures.ptr();  // the task's frame owns the list until every writer is woken
    bool post;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      post = ended_;
      if (!post) {
        completion_ = completion;
        armed_ = true;
      }
    }
    if (post) qo::py::PostCompletion(completion);
  }

  PyObject* futures_ = nullptr;  // GIL
  std::mutex mutex_;
  bool ended_ = false;  // guarded by mutex_, as are the two below
  bool armed_ = false;
  qo::py::LoopCompletion completion_;
};

// Queues the write and waits until its batch has committed: the write that finds no flusher
// pending runs the flusher on a worker thread; every write waits on its own loop future, which the
// batch's waking task sets. Rethrows the write's own error.
Task<void> Write(py::object self, std::shared_ptr<GraphWrite> write) {
  py::handle get_running_loop = qo::py::Imported(qo::py::ImportName::kAsyncioGetRunningLoop);
  std::shared_ptr<SqliteGraph> graph = GraphOf(self);
  py::object loop = get_running_loop();
  py::object done = qo::py::Steal(PyObject_CallMethodNoArgs(loop.ptr(), qo::py::Name("create_future")));
  SqliteGraph::Enqueued queued =
      graph->EnqueueWithNotice(write, loop.ptr(), [] { return std::make_shared<LoopBatch>(); });
  std::string where = WhereOf(self);
  std::exception_ptr unwaitable;
  try {
    static_cast<LoopBatch&>(*queued.notice).Add(done);
  } catch (...) {
    unwaitable = ::qo::py::CurrentError();  // the write is queued all the same, and commits
  }
  if (queued.run_flush) {
    auto job = qo::py::NamingSqliteFile(where, [graph] { graph->Flush(); });
    co_await qo::py::ToThread(job);
  }
  if (unwaitable) std::rethrow_exception(unwaitable);
  co_await qo::py::Await(std::move(done));
  if (write->error) {
    try {
      std::rethrow_exception(write->error);
    } catch (const qo::sqlite::Error& e) {
      throw qo::py::NamedSqliteError(where, e);
    }
  }
}

Task<py::object> UpsertEntity(py::object self, py::object name, py::object type, py::object tenant) {
  std::string text = kg::Text(name, "name");
  std::string eid = qo::graph::NormalizeEntity(text);
  if (eid.empty()) co_return py::str("");
  auto write = std::make_shared<GraphWrite>();
  write->kind = GraphWrite::kEntity;
  write->tenant = kg::TenantKey(tenant);
  write->a = eid;
  write->b = std::string(qo::text::StripSpace(text));
  write->c = kg::Text(type, "type");
  co_await Write(self, write);
  co_return qo::py::FromUtf8(eid);
}

Task<py::object> UpsertRelation(py::object self, py::object source, py::object target, py::object type,
                                py::object weight, py::object tenant) {
  auto write = std::make_shared<GraphWrite>();
  write->kind = GraphWrite::kRelation;
  write->tenant = kg::TenantKey(tenant);
  write->a = kg::Text(source, "source_id");
  write->b = kg::Text(target, "target_id");
  write->c = kg::Text(type, "type");
  write->weight = *qo::py::ReadScore(weight, "weight", false);
  co_await Write(self, write);
  co_return py::none();
}

Task<py::object> AddMembership(py::object self, py::object entity, py::object chunk, py::object tenant) {
  auto write = std::make_shared<GraphWrite>();
  write->kind = GraphWrite::kMembership;
  write->tenant = kg::TenantKey(tenant);
  write->a = kg::Text(entity, "entity_id");
  write->b = kg::Text(chunk, "chunk_id");
  co_await Write(self, write);
  co_return py::none();
}

Task<py::object> ResolveEntities(py::object self, py::object names, py::object tenant) {
  std::string t = kg::TenantKey(tenant);
  std::vector<std::string> ids;
  // The names, and below the answers, are read and made on the loop's slice clock (they may be many).
  qo::py::LoopSlicer slicer;
  for (py::handle name : py::iter(names)) {
    co_await slicer.Pass();
    ids.push_back(qo::graph::NormalizeEntity(kg::Text(name, "name")));
  }
  std::shared_ptr<SqliteGraph> graph = GraphOf(self);
  auto job = qo::py::NamingSqliteFile(WhereOf(self), [graph, t, ids] { return graph->ResolveEntities(t, ids); });
  std::vector<std::string> found = co_await qo::py::ToThread(job);
  py::list out;
  for (const std::string& id : found) {
    co_await slicer.Pass();
    out.append(qo::py::FromUtf8(id));
  }
  co_return std::move(out);
}

Task<py::object> Neighbors(py::object self, py::object entity_id, py::object depth, py::object tenant) {
  std::string t = kg::TenantKey(tenant);
  std::string start = kg::Text(entity_id, "entity_id");
  int64_t d = kg::Depth(depth);
  std::shared_ptr<SqliteGraph> graph = GraphOf(self);
  auto job = qo::py::NamingSqliteFile(WhereOf(self), [graph, t, start, d] { return graph->Neighbors(t, start, d); });
  auto reached = co_await qo::py::ToThread(job);
  co_return kg::NeighbourEntries(reached);
}

Task<py::object> ChunksForEntities(py::object self, py::object weighted, py::object tenant) {
  std::string t = kg::TenantKey(tenant);
  auto pairs = kg::WeightedPairs(weighted);
  std::shared_ptr<SqliteGraph> graph = GraphOf(self);
  auto job = qo::py::NamingSqliteFile(WhereOf(self), [graph, t, pairs] { return graph->ChunkScores(t, pairs); });
  auto scores = co_await qo::py::ToThread(job);
  py::dict out;
  qo::py::LoopSlicer slicer;
  for (const auto& [chunk, score] : scores) {
    co_await slicer.Pass();
    out[qo::py::FromUtf8(chunk)] = py::float_(score);
  }
  co_return std::move(out);
}

Task<py::object> ExportEdges(py::object self, py::object tenant) {
  std::string t = kg::TenantKey(tenant);
  std::shared_ptr<SqliteGraph> graph = GraphOf(self);
  auto job = qo::py::NamingSqliteFile(WhereOf(self), [graph, t] { return graph->ExportEdges(t); });
  auto edges = co_await qo::py::ToThread(job);
  py::list out;
  qo::py::LoopSlicer slicer;
  for (const auto& [s, d, w] : edges) {
    co_await slicer.Pass();
    out.append(py::make_tuple(qo::py::FromUtf8(s), qo::py::FromUtf8(d), w));
  }
  co_return std::move(out);
}

Task<py::object> EntityIds(py::object self, py::object tenant) {
  std::string t = kg::TenantKey(tenant);
  std::shared_ptr<SqliteGraph> graph = GraphOf(self);
  auto job = qo::py::NamingSqliteFile(WhereOf(self), [graph, t] { return graph->EntityIds(t); });
  auto ids = co_await qo::py::ToThread(job);
  py::list out;
  qo::py::LoopSlicer slicer;
  for (const std::string& id : ids) {
    co_await slicer.Pass();
    out.append(qo::py::FromUtf8(id));
  }
  co_return std::move(out);
}

Task<py::object> IntegrityCheck(py::object self) {
  std::shared_ptr<SqliteGraph> graph = GraphOf(self);
  auto job = qo::py::NamingSqliteFile(WhereOf(self), [graph] { return graph->IntegrityCheck(); });
  auto problems = co_await qo::py::ToThread(job);
  py::list out;
  for (const std::string& p : problems) out.append(qo::py::FromUtf8(p));
  co_return std::move(out);
}

void Bind(py::module_& m) {
  m.doc() = "SqliteGraphStore: the knowledge graph of every tenant in one SQLite database (tables entities,\n"
            "relations, membership).";
  qo::py::TranslateSqliteLayerErrors();
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.graph_store", {"GraphStore", "resolve_tenant"});
  py::object base = m.attr("GraphStore");
  py::class_<Store> cls(m, "SqliteGraphStore",
                        "The knowledge graph in SQLite: the database is opened and its tables created at construction;\n"
                        "every operation runs on a worker thread under the store's lock. Writes issued together share\n"
                        "one commit, and each returns once its commit is done. After close() the next operation opens\n"
                        "the database again. Database errors arrive as the sqlite3 module's exceptions, their messages naming the\n"
                        "database file.");
  cls.def(py::init([](py::object path) {
            std::string p = kg::Text(path, "path");
            std::string where = qo::py::SqliteStoreLabel("knowledge graph store", p);
            qo::py::ReleasedGil release;
            try {
              return Store{std::make_shared<SqliteGraph>(p), std::move(where)};
            } catch (const qo::sqlite::Error& e) {
              throw qo::py::NamedSqliteError("opening " + where, e);
            }
          }),
          py::arg("path") = ":memory:");
  cls.def_property_readonly("_path", [](Store& s) { return qo::py::FromUtf8(s.graph->path()); });
  cls.def(
      "close",
      [](Store& s) {
        std::shared_ptr<SqliteGraph> graph = s.graph;
        qo::py::ReleasedGil release;
        graph->Close();
      },
      "Closes the connection; a later operation opens it again.");
  qo::py::DefAsync(cls, "upsert_entity", &UpsertEntity,
                   "self, name: str, type: str = 'UNKNOWN', *, tenant: str | None = None",
                   "Stores the entity of `name` unless the tenant has it (INSERT OR IGNORE); returns its id.");
  qo::py::DefAsync(cls, "upsert_relation", &UpsertRelation,
                   "self, source_id: str, target_id: str, type: str, *, weight: float = 1.0, tenant: str | None = None",
                   "Adds `weight` to the stored relation, inserting it when new.");
  qo::py::DefAsync(cls, "add_membership", &AddMembership,
                   "self, entity_id: str, chunk_id: str, *, tenant: str | None = None", "Records the pair once.");
  qo::py::DefAsync(cls, "resolve_entities", &ResolveEntities, "self, names: list[str], *, tenant: str | None = None",
                   "The ids of the names that are stored entities of the tenant, each once, in order.");
  qo::py::DefAsync(cls, "neighbors", &Neighbors, "self, entity_id: str, *, depth: int = 1, tenant: str | None = None",
                   "bfs_neighbors over the tenant's relations from a stored entity; [] when it is none.");
  qo::py::DefAsync(cls, "chunks_for_entities", &ChunksForEntities,
                   "self, weighted: dict[str, float], *, tenant: str | None = None",
                   "aggregate_chunk_scores over the tenant's memberships of the weighted entities.");
  qo::py::DefAsync(cls, "export_edges", &ExportEdges, "self, tenant: str | None = None",
                   "The tenant's edges as (source, target, summed weight), in order of first appearance.");
  qo::py::DefAsync(cls, "entity_ids", &EntityIds, "self, tenant: str | None = None",
                   "The tenant's entity ids, ascending.");
  qo::py::DefAsync(cls, "_integrity_check", &IntegrityCheck, "self",
                   "The problems PRAGMA integrity_check reports; [] when the database is sound.");
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("SqliteGraphStore"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::graph_store_sqlite

namespace qo::modules {
void BindRuntimeKnowledgeGraphStoreSqlite(pybind11::module_& m) {
  qo::mod::runtime::knowledge::graph_store_sqlite::Bind(m);
}
}  // namespace qo::modules
