// quarlo.memory.pipeline.delete: DeletePipeline deletes softly. It reads the record in the caller's
// tenant, checks the caller's right to delete it, marks it deleted (stamped in zone-aware UTC),
// writes it back and prunes its edges from the memory graph in the record's own tenant.
// Called without a context it acts as a system operation: no tenant restriction, no access check.
//
// Concurrency: event loop thread; no per-call state in the object, no locks.
#include "bridge/names.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "bridge/bridge.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::memory::pipeline::del {

namespace py = pybind11;
using qo::py::Task;

// Holds the Python collaborators of a soft delete, which Execute drives in a fixed order: read and
// check, mark, write, prune. The read repository and the policy come in before the record is
// touched, the write repository after that and the graph last, so an error at one step keeps the
// later ones from running. PruneEdges does the edge removal both for Execute and for the
// separately bound _prune_graph_edges.
struct DeletePipeline {
  py::object write_repo, read_repo, access_policy, graph;
};

namespace {

DeletePipeline& Of(py::handle self) { return qo::py::Self<DeletePipeline>(self); }

// Arguments are taken by value so that the coroutine owns its references across every suspension.
// Edges go one at a time: an error on the third leaves the first two removed and passes to the
// caller.
Task<void> PruneEdges(py::object graph, py::object memory_id, py::object tenant) {
  if (graph.is_none()) co_return;
  py::object listing = graph.attr("get_relationships")(memory_id, "both", py::arg("tenant") = tenant);
  py::object edges = co_await qo::py::Await(listing);
  // An answer that is already a list is shared here, not copied, so the loop walks a copy of its
  // items and stays steady if the list changes during an await.
  py::list all(edges);
  for (py::handle edge : qo::py::ItemsCopy(all)) {
    py::object removing = graph.attr("delete_relationship")(edge["source"], edge["target"], edge["relationship"],
                                                            py::arg("tenant") = tenant);
    co_await qo::py::Await(removing);
  }
}

// Execute calls PruneEdges directly, so overriding this method in Python does not change what a
// delete prunes.
Task<py::object> PruneGraphEdges(py::object self, py::object memory_id, py::object tenant) {
  py::object graph = Of(self).graph;
  co_await PruneEdges(graph, memory_id, tenant);
  co_return py::none();
}

Task<py::object> Execute(py::object self, py::object request) {
  DeletePipeline& p = Of(self);
  py::object write = p.write_repo, read = p.read_repo, policy = p.access_policy, graph = p.graph;
  try {
    py::object memory_id = request.attr("memory_id");
    py::object context = request.attr("context");
    // Anything raised here goes to the catch below while the record is still unmarked.
    py::object record = co_await steps::ReadChecked(read, policy, memory_id, context, "delete");
    record.attr("lifecycle") = qo::py::Imported(qo::py::ImportName::kLifecycleState).attr("DELETED");
    record.attr("is_deleted") = true;
    record.attr("deleted_at") = steps::NowUtc();
    record.attr("updated_at") = steps::NowUtc();
    // The write must finish before pruning starts: if it fails, the edges stay in place.
    py::object writing = write.attr("update")(record);
    co_await qo::py::Await(writing);
    // Taken from the record because the context may be None and then names no tenant.
    py::object tenant = record.attr("tenant");
    co_await PruneEdges(graph, memory_id, tenant);
    co_return steps::Ok(py::none());
  } catch (...) {
    // Takes no argument, so it has to run inside the handler, while the exception is still
    // current.
    co_return steps::FailFromCurrent();
  }
}

void Bind(py::module_& m) {
  m.doc() = "The soft-delete pipeline of memory records.";
  py::class_<DeletePipeline> cls(
      m, "DeletePipeline",
      "Deletes softly: marks the record deleted (lifecycle \"deleted\", is_deleted, deleted_at and updated_at in "
      "UTC), writes it back and prunes its memory-graph edges. Failures come back as failed results. Without a "
      "context in the request it runs as a system operation (no tenant restriction, no access check).",
      qo::py::GcMembers<DeletePipeline, &DeletePipeline::write_repo, &DeletePipeline::read_repo,
                        &DeletePipeline::access_policy, &DeletePipeline::graph>());
  cls.def(py::init([](py::object write_repo, py::object read_repo, py::object access_policy, py::object graph) {
    DeletePipeline p;
    p.write_repo = std::move(write_repo);
    p.read_repo = std::move(read_repo);
    p.access_policy = steps::AccessPolicyOr(std::move(access_policy));
    p.graph = std::move(graph);
    return p;
  }));
  qo::py::DefAsync(cls, "_prune_graph_edges", &PruneGraphEdges, "self, memory_id, tenant",
                   "Removes every graph edge into or out of the record in `tenant`.");
  // The names in this signature must keep the order of the constructor lambda's parameters above.
  steps::BindPipeline(cls, "self, write_repo, read_repo, access_policy=None, graph=None", "DELETE",
                       {{"_write_repo", &DeletePipeline::write_repo},
                        {"_read_repo", &DeletePipeline::read_repo},
                        {"_access_policy", &DeletePipeline::access_policy},
                        {"_graph", &DeletePipeline::graph}},
                       &Execute,
                       "Deletes the record of a DeleteRequest softly and answers PipelineResult.ok(None), or a failed "
                       "result naming the error.");
  m.attr("__all__") = py::make_tuple("DeletePipeline");
}

}  // namespace

}  // namespace qo::mod::memory::pipeline::del

namespace qo::modules {
void BindMemoryPipelineDelete(pybind11::module_& m) { qo::mod::memory::pipeline::del::Bind(m); }
}  // namespace qo::modules
