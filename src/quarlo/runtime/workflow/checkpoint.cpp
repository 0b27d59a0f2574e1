// quarlo.runtime.workflow.checkpoint: checkpoints of workflow runs. `checkpoint_state` turns a
// WorkflowInstance into its checkpoint state (a map of eleven keys of plain values) and
// `instance_from_state` rebuilds an instance from one; the stores keep states without reading them:
// InMemoryCheckpointManager holds the state objects themselves, SQLiteCheckpointManager one row of
// JSON text per checkpoint (json.dumps's text, through the one SQLite layer).
//
// Tenancy: each checkpoint keeps the tenant it was saved for (`tenant_id`, keyword-only on every
// operation); one saved without a tenant is a system checkpoint. A call naming a tenant sees and
// changes only that tenant's checkpoints; a call without one is a system operation over all of
// them, and `load_latest` and `delete_checkpoints` refuse (ValueError naming the workflow id, nothing
// changed) a workflow id that has checkpoints of more than one tenant.
//
// Copies go one level deep in both directions: the containers of the state are new, the values in
// them are shared.
//
// Concurrency: event loop thread, GIL held. The in-memory store never suspends. The SQLite store
// runs every statement as one job on a worker thread under the store's lock; JSON is written on the
// loop thread before the job and read back after it.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/sqlite_error.hpp"
#include "lib/workflow/checkpoints.hpp"
#include "quarlo/runtime/workflow/checkpoint.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"

namespace qo::mod::runtime::workflow::checkpoint {

namespace {

namespace contracts = qo::mod::runtime::workflow::contracts;
using qo::py::Task;


using qo::py::Steal;

// mapping[key], strictly: KeyError(key) when absent.
py::object Strict(py::handle mapping, const char* key) {
  PyObject* k = qo::py::Name(key);
  if (PyDict_Check(mapping.ptr())) {
    PyObject* v = PyDict_GetItemWithError(mapping.ptr(), k);
    if (v != nullptr) return py::reinterpret_borrow<py::object>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
    qo::py::Raise(py::handle(PyExc_KeyError), py::handle(k));
  }
  return Steal(PyObject_GetItem(mapping.ptr(), k));
}

// mapping.get(key, fallback).
py::object GetOr(py::handle mapping, const char* key, py::object fallback) {
  PyObject* k = qo::py::Name(key);
  if (PyDict_Check(mapping.ptr())) {
    PyObject* v = PyDict_GetItemWithError(mapping.ptr(), k);
    if (v != nullptr) return py::reinterpret_borrow<py::object>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
    return fallback;
  }
  return qo::py::Attr(mapping, "get")(py::handle(k), fallback);
}

py::dict Copy(py::handle mapping) { return qo::py::DictCopy(mapping); }

// {name: dict(output) for name, output in outputs.items()}
py::dict CopyOutputs(py::handle outputs) {
  py::dict out;
  if (outputs.is_none()) return out;
  for (py::handle item : qo::py::Attr(outputs, "items")()) {
    py::handle name = PyTuple_GET_ITEM(item.ptr(), 0);
    out[name] = Copy(PyTuple_GET_ITEM(item.ptr(), 1));
  }
  return out;
}

py::list CopyList(py::handle items) { return py::reinterpret_borrow<py::list>(Steal(PySequence_List(items.ptr()))); }

}  // namespace

py::object CheckpointState(py::handle instance) {
  py::dict state;
  state["workflow_id"] = qo::py::Attr(instance, "workflow_id");
  state["workflow_name"] = qo::py::Attr(instance, "workflow_name");
  state["workflow_version"] = qo::py::Attr(instance, "workflow_version");
  state["status"] = contracts::StatusText(qo::py::Attr(instance, "status"));
  state["input"] = Copy(qo::py::Attr(instance, "input"));
  state["node_outputs"] = CopyOutputs(qo::py::Attr(instance, "output"));
  state["channels"] = Copy(qo::py::Attr(instance, "channels"));
  state["visits"] = Copy(qo::py::Attr(instance, "visits"));
  py::object metadata = qo::py::Attr(instance, "metadata");
  py::object waiting = metadata.is_none() ? py::object(py::list()) : GetOr(metadata, "waiting_nodes", py::list());
  state["waiting_nodes"] = CopyList(waiting);
  state["created_at"] = qo::py::Attr(instance, "created_at");
  state["updated_at"] = qo::py::Attr(instance, "updated_at");
  return state;
}

py::object TenantArg(py::handle tenant_id) {
  if (tenant_id.is_none()) return py::none();
  if (!PyUnicode_Check(tenant_id.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string("tenant_id must be a str or None, not ") +
                                               Py_TYPE(tenant_id.ptr())->tp_name);
  }
  if (PyUnicode_GET_LENGTH(tenant_id.ptr()) == 0) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "tenant_id must be a non-empty str, or None for a system operation");
  }
  return py::reinterpret_borrow<py::object>(tenant_id);
}

py::object InstanceFromState(py::handle state) {
  contracts::WorkflowInstance in;
  in.workflow_id = Strict(state, "workflow_id");
  in.workflow_name = Strict(state, "workflow_name");
  in.workflow_version = Strict(state, "workflow_version");
  py::object status_text = Strict(state, "status");
  in.status =
      Steal(PyObject_CallOneArg(qo::py::Imported(qo::py::ImportName::kWorkflowStatus).ptr(), status_text.ptr()));
  in.input = Copy(Strict(state, "input"));
  in.output = CopyOutputs(Strict(state, "node_outputs"));
  in.channels = Copy(GetOr(state, "channels", py::dict()));
  in.visits = Copy(GetOr(state, "visits", py::dict()));
  in.created_at = GetOr(state, "created_at", py::float_(0.0));
  in.updated_at = GetOr(state, "updated_at", py::float_(0.0));
  py::dict metadata;
  metadata["waiting_nodes"] = CopyList(GetOr(state, "waiting_nodes", py::list()));
  in.metadata = metadata;
  in.node_states = py::dict();
  in.context = py::none();
  in.checkpoint_id = py::none();
  in.completed_at = py::none();
  in.error = py::none();
  return qo::py::NewInstance(std::move(in));
}

namespace {

// ---- in memory ------------------------------------------------------------------------------

struct Memory {
  py::dict checkpoints;  // checkpoint id -> state
  py::dict by_workflow;  // workflow id -> list of its checkpoint ids, oldest first
  py::dict tenants;      // checkpoint id -> its tenant; absent for a system checkpoint
};

Memory& MemoryOf(py::handle self) { return qo::py::Self<Memory>(self); }

py::object Lookup(const py::dict& d, py::handle key) {
  PyObject* v = PyDict_GetItemWithError(d.ptr(), key.ptr());
  if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return v != nullptr ? py::reinterpret_borrow<py::object>(v) : py::object();
}

// The tenant a checkpoint was saved for (None for a system checkpoint).
py::object OwnerOf(const Memory& m, py::handle id) {
  py::object t = Lookup(m.tenants, id);
  return t ? t : py::object(py::none());
}

// True when a call for `tenant` (None: a system call) may see the checkpoint.
bool Sees(const Memory& m, py::handle id, py::handle tenant) {
  return tenant.is_none() || qo::py::Equal(OwnerOf(m, id), tenant);
}

[[noreturn]] void RaiseAmbiguous(py::handle workflow_id) {
  py::object text = Steal(PyUnicode_FromFormat(
      "workflow id %R has checkpoints of more than one tenant; pass tenant_id to act on one tenant's",
      workflow_id.ptr()));
  qo::py::Raise(py::handle(PyExc_ValueError), text);
}

// A system call's per-workflow operation must not pick among tenants.
void RequireOneOwner(const Memory& m, py::handle workflow_id, py::handle ids) {
  if (PyDict_GET_SIZE(m.tenants.ptr()) == 0 || PyList_GET_SIZE(ids.ptr()) == 0) return;
  py::object first = OwnerOf(m, PyList_GET_ITEM(ids.ptr(), 0));
  for (py::handle id : ids) {
    if (!qo::py::Equal(OwnerOf(m, id), first)) RaiseAmbiguous(workflow_id);
  }
}

py::object MemorySave(py::handle self, py::handle workflow_id, py::handle state, py::handle tenant_id) {
  py::object tenant = TenantArg(tenant_id);
  Memory& m = MemoryOf(self);
  py::str id;
  do {  // 32 random bits: a taken id is drawn again
    id = qo::py::FromUtf8(qo::workflow::NewCheckpointId());
  } while (PyDict_Contains(m.checkpoints.ptr(), id.ptr()) == 1);
  py::object list = Lookup(m.by_workflow, workflow_id);
  if (!list) {
    list = py::list();
    if (PyDict_SetItem(m.by_workflow.ptr(), workflow_id.ptr(), list.ptr()) < 0) throw py::error_already_set();
  }
  if (PyDict_SetItem(m.checkpoints.ptr(), id.ptr(), state.ptr()) < 0) throw py::error_already_set();
  if (!tenant.is_none() && PyDict_SetItem(m.tenants.ptr(), id.ptr(), tenant.ptr()) < 0) {
    throw py::error_already_set();
  }
  if (PyList_Append(list.ptr(), id.ptr()) < 0) throw py::error_already_set();
  return id;
}

py::object MemoryLoad(py::handle self, py::handle checkpoint_id, py::handle tenant_id) {
  py::object tenant = TenantArg(tenant_id);
  Memory& m = MemoryOf(self);
  py::object v = Lookup(m.checkpoints, checkpoint_id);
  return v && Sees(m, checkpoint_id, tenant) ? v : py::object(py::none());
}

py::object MemoryLatest(py::handle self, py::handle workflow_id, py::handle tenant_id) {
  py::object tenant = TenantArg(tenant_id);
  Memory& m = MemoryOf(self);
  py::object list = Lookup(m.by_workflow, workflow_id);
  if (!list || PyList_GET_SIZE(list.ptr()) == 0) return py::none();
  if (tenant.is_none()) RequireOneOwner(m, workflow_id, list);
  for (Py_ssize_t i = PyList_GET_SIZE(list.ptr()) - 1; i >= 0; --i) {
    py::handle id = PyList_GET_ITEM(list.ptr(), i);
    if (!Sees(m, id, tenant)) continue;
    py::object v = Lookup(m.checkpoints, id);
    return v ? v : py::object(py::none());
  }
  return py::none();
}

py::object MemoryDelete(py::handle self, py::handle workflow_id, py::handle tenant_id) {
  py::object tenant = TenantArg(tenant_id);
  Memory& m = MemoryOf(self);
  py::object list = Lookup(m.by_workflow, workflow_id);
  if (!list) return py::int_(0);
  if (tenant.is_none()) RequireOneOwner(m, workflow_id, list);
  py::list kept;
  Py_ssize_t removed = 0;
  for (py::handle id : list) {
    if (!Sees(m, id, tenant)) {
      kept.append(id);
      continue;
    }
    ++removed;
    for (PyObject* map : {m.checkpoints.ptr(), m.tenants.ptr()}) {
      if (PyDict_Contains(map, id.ptr()) == 1 && PyDict_DelItem(map, id.ptr()) < 0) throw py::error_already_set();
    }
  }
  if (PyList_GET_SIZE(kept.ptr()) > 0) {
    if (PyDict_SetItem(m.by_workflow.ptr(), workflow_id.ptr(), kept.ptr()) < 0) throw py::error_already_set();
  } else if (PyDict_DelItem(m.by_workflow.ptr(), workflow_id.ptr()) < 0) {
    throw py::error_already_set();
  }
  return py::int_(removed);
}

py::object MemoryList(py::handle self, py::handle workflow_id, py::handle tenant_id) {
  py::object tenant = TenantArg(tenant_id);
  Memory& m = MemoryOf(self);
  py::object list = Lookup(m.by_workflow, workflow_id);
  py::list out;
  if (!list) return out;
  for (py::handle id : list) {
    if (Sees(m, id, tenant)) out.append(id);
  }
  return out;
}

}  // namespace

py::object SaveInMemory(py::handle store, py::handle workflow_id, py::handle state, py::handle tenant_id) {
  return MemorySave(store, workflow_id, state, tenant_id);
}

namespace {

// ---- SQLite ---------------------------------------------------------------------------------

struct Sqlite {
  std::shared_ptr<qo::workflow::CheckpointStore> store;
};

std::shared_ptr<qo::workflow::CheckpointStore> StoreOf(py::handle self) { return qo::py::Self<Sqlite>(self).store; }

// Ids and texts go to SQLite as valid UTF-8: a lone surrogate is refused where it enters.
std::string Text(py::handle v, const char* what) { return qo::py::Utf8Strict(v, what); }

qo::workflow::Tenant TenantText(py::handle tenant_id) {
  py::object tenant = TenantArg(tenant_id);
  if (tenant.is_none()) return std::nullopt;
  return Text(tenant, "tenant_id");
}

py::object Decode(const std::optional<std::string>& text) {
  if (!text) return py::none();
  return qo::py::LoadsJson(*text);
}

// A database failure as the sqlite3 exception SQLite's code maps to, its message naming the store's
// file and what was being done, e.g. "file is not a database (workflow checkpoint store at
// '/data/cp.db', loading the latest checkpoint of workflow 'run-1')".
[[noreturn]] void RaiseStoreError(const std::string& path, const qo::sqlite::Error& error, const std::string& doing) {
  py::object path_text = qo::py::FromUtf8(path);
  py::object message = Steal(PyUnicode_FromFormat("%s (workflow checkpoint store at %R, %U)", error.what(),
                                                  path_text.ptr(), qo::py::FromUtf8(doing).ptr()));
  py::object exc = qo::py::SqliteErrorClass(error.code())(message);
  exc.attr("sqlite_errorcode") = py::int_(error.code());
  qo::py::ThrowException(exc);
}

std::string Doing(const char* what, py::handle id) {
  return std::string(what) + " '" + qo::py::Utf8(id) + "'";
}

Task<py::object> SqliteSave(py::object self, py::object workflow_id, py::object state, py::object tenant_id) {
  auto store = StoreOf(self);
  std::string id = Text(workflow_id, "workflow_id");
  qo::workflow::Tenant tenant = TenantText(tenant_id);
  std::string json = qo::py::DumpJson(state);
  auto job = [store, id, json, tenant] { return store->Save(id, json, tenant); };
  std::string checkpoint_id;
  try {
    checkpoint_id = co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(store->path(), e, Doing("saving a checkpoint of workflow", workflow_id));
  }
  co_return qo::py::FromUtf8(checkpoint_id);
}

Task<py::object> SqliteLoad(py::object self, py::object checkpoint_id, py::object tenant_id) {
  auto store = StoreOf(self);
  std::string id = Text(checkpoint_id, "checkpoint_id");
  qo::workflow::Tenant tenant = TenantText(tenant_id);
  auto job = [store, id, tenant] { return store->Load(id, tenant); };
  std::optional<std::string> text;
  try {
    text = co_await qo::py::ToThreadCancellable(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(store->path(), e, Doing("loading checkpoint", checkpoint_id));
  }
  co_return Decode(text);
}

Task<py::object> SqliteLatest(py::object self, py::object workflow_id, py::object tenant_id) {
  auto store = StoreOf(self);
  std::string id = Text(workflow_id, "workflow_id");
  qo::workflow::Tenant tenant = TenantText(tenant_id);
  auto job = [store, id, tenant] { return store->LoadLatest(id, tenant); };
  qo::workflow::Scoped<std::optional<std::string>> found;
  try {
    found = co_await qo::py::ToThreadCancellable(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(store->path(), e, Doing("loading the latest checkpoint of workflow", workflow_id));
  }
  if (found.ambiguous) RaiseAmbiguous(workflow_id);
  co_return Decode(found.value);
}

Task<py::object> SqliteDelete(py::object self, py::object workflow_id, py::object tenant_id) {
  auto store = StoreOf(self);
  std::string id = Text(workflow_id, "workflow_id");
  qo::workflow::Tenant tenant = TenantText(tenant_id);
  auto job = [store, id, tenant] { return store->Delete(id, tenant); };
  qo::workflow::Scoped<int64_t> n;
  try {
    n = co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(store->path(), e, Doing("deleting the checkpoints of workflow", workflow_id));
  }
  if (n.ambiguous) RaiseAmbiguous(workflow_id);
  co_return py::int_(n.value);
}

Task<py::object> SqliteList(py::object self, py::object workflow_id, py::object tenant_id) {
  auto store = StoreOf(self);
  std::string id = Text(workflow_id, "workflow_id");
  qo::workflow::Tenant tenant = TenantText(tenant_id);
  auto job = [store, id, tenant] { return store->List(id, tenant); };
  std::vector<std::string> ids;
  try {
    ids = co_await qo::py::ToThreadCancellable(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(store->path(), e, Doing("listing the checkpoints of workflow", workflow_id));
  }
  py::list out;
  for (const std::string& s : ids) out.append(qo::py::FromUtf8(s));
  co_return std::move(out);
}

}  // namespace
}  // namespace qo::mod::runtime::workflow::checkpoint

namespace qo::modules {

void BindRuntimeWorkflowCheckpoint(py::module_& m) {
  namespace cp = qo::mod::runtime::workflow::checkpoint;
  m.doc() = "Checkpoints of workflow runs: the checkpoint state of an instance and back, and the in-memory and "
            "SQLite checkpoint stores.";
  py::module_::import("quarlo.runtime.workflow.contracts");
  py::object iface =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kWorkflowCheckpointInterface));

  qo::py::DefEagerFunction(
      m, "checkpoint_state", qo::py::MakeFast("checkpoint_state", [](py::handle i) { return cp::CheckpointState(i); }),
      "instance",
      "The checkpoint state of a WorkflowInstance: a new dict with workflow_id, workflow_name, workflow_version,\n"
      "status (its text), input, node_outputs, channels, visits, waiting_nodes, created_at and updated_at.");
  qo::py::DefEagerFunction(
      m, "instance_from_state",
      qo::py::MakeFast("instance_from_state", [](py::handle s) { return cp::InstanceFromState(s); }), "state",
      "A new WorkflowInstance rebuilt from a checkpoint state. KeyError names a missing required key; ValueError\n"
      "for a status text that is no WorkflowStatus value.");

  py::class_<cp::Memory> memory(
      m, "InMemoryCheckpointManager",
      "Checkpoints held in process memory: the very state objects, no copy. Every "
      "checkpoint of every run stays until delete_checkpoints removes it.",
      qo::py::GcMembers<cp::Memory, &cp::Memory::checkpoints, &cp::Memory::by_workflow, &cp::Memory::tenants>());
  memory.def(py::init([] { return cp::Memory{py::dict(), py::dict(), py::dict()}; }));
  memory.def_property_readonly(
      "_checkpoints", [](cp::Memory& s) { return s.checkpoints; }, "Checkpoint id -> state.");
  memory.def_property_readonly(
      "_by_workflow", [](cp::Memory& s) { return s.by_workflow; }, "Workflow id -> its checkpoint ids, oldest first.");
  qo::py::DefAsyncImmediate(memory, "save_checkpoint", qo::py::MakeFast("save_checkpoint", &cp::MemorySave),
                            "self, workflow_id, state, *, tenant_id=None",
                            "Keeps the state under a new id (\"cp_\" and 8 hex digits), as the tenant's checkpoint "
                            "(a system checkpoint without one).");
  qo::py::DefAsyncImmediate(memory, "load_checkpoint", qo::py::MakeFast("load_checkpoint", &cp::MemoryLoad),
                            "self, checkpoint_id, *, tenant_id=None",
                            "The state saved under the id, or None (also when it is another tenant's).");
  qo::py::DefAsyncImmediate(memory, "load_latest", qo::py::MakeFast("load_latest", &cp::MemoryLatest),
                            "self, workflow_id, *, tenant_id=None",
                            "The workflow's most recently saved state (of the tenant), or None.");
  qo::py::DefAsyncImmediate(memory, "delete_checkpoints", qo::py::MakeFast("delete_checkpoints", &cp::MemoryDelete),
                            "self, workflow_id, *, tenant_id=None",
                            "Removes the workflow's checkpoints (of the tenant); how many there were.");
  qo::py::DefAsyncImmediate(memory, "list_checkpoints", qo::py::MakeFast("list_checkpoints", &cp::MemoryList),
                            "self, workflow_id, *, tenant_id=None",
                            "A new list of the workflow's checkpoint ids (of the tenant), oldest first.");
  qo::py::Imported(qo::py::ImportName::kAbcABCMeta).attr("register")(iface, memory);

  qo::py::TranslateSqliteLayerErrors();
  py::class_<cp::Sqlite> sqlite(m, "SQLiteCheckpointManager",
                                "Checkpoints as rows of the SQLite table workflow_checkpoints (JSON text, as "
                                "json.dumps writes it); one connection behind one lock, every statement on a worker "
                                "thread. Database errors arrive as the sqlite3 module's exceptions, naming the file.");
  sqlite.def(py::init([](py::object path) {
               std::string p = cp::Text(path, "path");
               std::shared_ptr<qo::workflow::CheckpointStore> store;
               try {
                 py::gil_scoped_release release;
                 store = std::make_shared<qo::workflow::CheckpointStore>(p);
               } catch (const qo::sqlite::Error& e) {
                 cp::RaiseStoreError(p, e, "opening the store");
               }
               return cp::Sqlite{std::move(store)};
             }),
             py::arg("path") = ":memory:");
  sqlite.def_property_readonly(
      "_path", [](cp::Sqlite& s) { return qo::py::FromUtf8(s.store->path()); }, "Where the database lives.");
  qo::py::DefAsync(sqlite, "save_checkpoint", &cp::SqliteSave, "self, workflow_id, state, *, tenant_id=None",
                   "Writes the state as JSON text under a new id and commits; the id. TypeError for a value JSON "
                   "cannot represent (nothing is written).");
  qo::py::DefAsync(sqlite, "load_checkpoint", &cp::SqliteLoad, "self, checkpoint_id, *, tenant_id=None",
                   "The decoded state of the checkpoint, or None.");
  qo::py::DefAsync(sqlite, "load_latest", &cp::SqliteLatest, "self, workflow_id, *, tenant_id=None",
                   "The decoded state of the workflow's most recently saved checkpoint, or None.");
  qo::py::DefAsync(sqlite, "delete_checkpoints", &cp::SqliteDelete, "self, workflow_id, *, tenant_id=None",
                   "Deletes the workflow's checkpoints and commits; how many there were.");
  qo::py::DefAsync(sqlite, "list_checkpoints", &cp::SqliteList, "self, workflow_id, *, tenant_id=None",
                   "The workflow's checkpoint ids, oldest first.");
  sqlite.def(
      "close",
      [](cp::Sqlite& s) {
        auto store = s.store;
        py::gil_scoped_release release;
        store->Close();
      },
      "Closes the connection; the next operation opens a new one.");
  qo::py::Imported(qo::py::ImportName::kAbcABCMeta).attr("register")(iface, sqlite);

  m.attr("__all__") = py::list(py::make_tuple("checkpoint_state", "instance_from_state", "InMemoryCheckpointManager",
                                              "SQLiteCheckpointManager"));
}

}  // namespace qo::modules
