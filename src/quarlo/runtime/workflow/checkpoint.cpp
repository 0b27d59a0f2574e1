// quarlo.runtime.workflow.checkpoint: checkpoints of workflow runs (the checkpoint state of an
// instance and back: checkpoint_state.cpp). The stores keep states without reading them:
// InMemoryCheckpointManager holds each state frozen as saved, in C++ outside the collector's walk
// and sharing what did not change with the workflow's previous checkpoint (snapshot.hpp), within a
// limit of bytes; SQLiteCheckpointManager one row of JSON text per checkpoint (json.dumps's text,
// through the one SQLite layer).
//
// Tenancy: each checkpoint keeps the tenant it was saved for (`tenant_id`, keyword-only on every
// operation); one saved without a tenant is a system checkpoint. A call naming a tenant sees and
// changes only that tenant's checkpoints; a call without one is a system operation over all of
// them, and `load_latest` and `delete_checkpoints` refuse (ValueError naming the workflow id, nothing
// changed) a workflow id that has checkpoints of more than one tenant.
//
// Concurrency: event loop thread, GIL held. The in-memory store never suspends. The SQLite store
// runs every statement as one job on a worker thread under the store's lock; JSON is written on the
// loop thread before the job and read back after it, both with threads waiting for the GIL let in.
#include <algorithm>
#include <climits>
#include <array>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "bridge/stepped_dict.hpp"
#include "bridge/gil.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/bridge.hpp"
#include "bridge/json_tape.hpp"
#include "bridge/names.hpp"
#include "bridge/sqlite_error.hpp"
#include "lib/base/stepped_map.hpp"
#include "lib/workflow/checkpoints.hpp"
#include "quarlo/runtime/workflow/checkpoint.hpp"
#include "quarlo/runtime/workflow/contracts.hpp"
#include "quarlo/runtime/workflow/snapshot.hpp"
#include "quarlo/errors/base.hpp"

namespace qo::mod::runtime::workflow::checkpoint {

namespace {

namespace snapshot = qo::mod::runtime::workflow::snapshot;
using qo::py::Steal;
using qo::py::Task;

// ---- in memory ------------------------------------------------------------------------------

constexpr std::size_t kDefaultMaxBytes = std::size_t{1} << 30;

// One checkpoint: its frozen state, its workflow's bucket, its tenant (-1: a system checkpoint) and
// whether the state is one of a completed run (its "status" is "completed"), which the workflow
// runtime asks of the latest checkpoint without rebuilding the state.
struct Checkpoint {
  snapshot::Value state;
  uint32_t bucket;
  int32_t tenant;
  bool completed;
};

// One workflow id's checkpoints, oldest first (a deque: growing never moves what it holds).
struct Bucket {
  py::object workflow_id;  // null for a free slot
  std::deque<uint32_t> ids;
};

// Checkpoint id -> checkpoint, in shards by the id's low bits, so that no single table grows large
// enough for its rehash to hold the loop.
class Shards {
 public:
  static constexpr uint32_t kCount = 1024;
  Checkpoint* Find(uint32_t id) {
    if (!maps_) return nullptr;
    auto& map = (*maps_)[id % kCount];
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
  }
  const Checkpoint& At(uint32_t id) const { return (*maps_)[id % kCount].find(id)->second; }
  bool Contains(uint32_t id) const { return maps_ && (*maps_)[id % kCount].count(id) != 0; }
  void Put(uint32_t id, Checkpoint c) {
    if (!maps_) maps_ = std::make_unique<std::array<qo::SteppedMap<uint32_t, Checkpoint>, kCount>>();
    (*maps_)[id % kCount].emplace(id, std::move(c));
  }
  // Takes the checkpoint out (nullopt for an id not here).
  std::optional<Checkpoint> Take(uint32_t id) {
    if (!maps_) return std::nullopt;
    auto& map = (*maps_)[id % kCount];
    auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    std::optional<Checkpoint> c(std::move(it->second));
    map.erase(it);
    return c;
  }

 private:
  std::unique_ptr<std::array<qo::SteppedMap<uint32_t, Checkpoint>, kCount>> maps_;
};

// The store. States are held as snapshots (snapshot.hpp) outside the collector's walk, each made
// against the workflow's previous one; ids are their 32 random bits. Python objects: the workflow
// ids (in `index` and the buckets), the tenants, and what the snapshots hold by reference.
struct Memory {
  std::unique_ptr<snapshot::Arena> arena;
  Shards checkpoints;
  std::vector<Bucket> buckets;
  std::vector<uint32_t> free_buckets;
  // Both grow a few entries a workflow (tenant) however many it holds (stepped_dict.hpp).
  qo::py::SteppedDict index;         // workflow id -> its bucket's position (int)
  qo::py::SteppedDict tenant_index;  // tenant -> its position in `tenants`
  std::vector<py::object> tenants;
  // The ids of checkpoints a delete under way has taken from their workflow but not yet from
  // `checkpoints` (one list per such call, its own): gone for every other caller.
  std::vector<const std::vector<uint32_t>*> leaving;

  Memory() = default;
  Memory(Memory&&) = default;
  // Let go as the collector clears it: what a finaliser run by the drop does meets an empty store,
  // never members already destroyed.
  ~Memory() { Clear(); }

  bool Leaving(uint32_t id) const {
    for (const std::vector<uint32_t>* ids : leaving) {
      if (std::find(ids->begin(), ids->end(), id) != ids->end()) return true;
    }
    return false;
  }

  int Traverse(visitproc visit, void* arg) const {
    if (int r = index.Traverse(visit, arg)) return r;
    if (int r = tenant_index.Traverse(visit, arg)) return r;
    for (const Bucket& b : buckets) {
      if (b.workflow_id) Py_VISIT(b.workflow_id.ptr());
    }
    for (const py::object& t : tenants) Py_VISIT(t.ptr());
    return arena ? arena->Traverse(visit, arg) : 0;
  }
  void Clear() {
    // Taken out first, dropped last: code run by a drop finds an empty store.
    auto cps = std::move(checkpoints);
    auto bs = std::move(buckets);
    auto ts = std::move(tenants);
    buckets.clear();
    free_buckets.clear();
    tenants.clear();
    qo::py::SteppedDict i(std::move(index));
    qo::py::SteppedDict t(std::move(tenant_index));
    cps = Shards();
  }
};

Memory& MemoryOf(py::handle self) { return qo::py::Self<Memory>(self); }

py::object Lookup(qo::py::SteppedDict& d, py::handle key) {
  return py::reinterpret_borrow<py::object>(d.Find(key.ptr()));
}

// "cp_" and the id's 8 lower-case hexadecimal digits, and back (nullopt for any other text).
py::str IdText(uint32_t id) {
  char text[12];
  std::snprintf(text, sizeof text, "cp_%08x", id);
  return py::str(text, 11);
}

std::optional<uint32_t> IdOf(py::handle text) {
  if (!PyUnicode_Check(text.ptr()) || PyUnicode_GET_LENGTH(text.ptr()) != 11) return std::nullopt;
  uint32_t id = 0;
  for (Py_ssize_t i = 0; i < 11; ++i) {
    Py_UCS4 c = PyUnicode_READ_CHAR(text.ptr(), i);
    if (i < 3) {
      if (c != static_cast<Py_UCS4>("cp_"[i])) return std::nullopt;
      continue;
    }
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    id = id << 4 | digit;
  }
  return id;
}

// Workflow and checkpoint ids are str in both stores: TypeError "<what> must be str, not <type>",
// as the SQLite store says it.
void RequireId(py::handle id, const char* what) {
  if (!PyUnicode_Check(id.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be str, not " + qo::py::TypeName(id));
  }
}

Bucket* BucketOf(Memory& m, py::handle workflow_id) {
  py::object at = Lookup(m.index, workflow_id);
  // own number: a position this table holds
  return at ? &m.buckets[at.cast<std::size_t>()] : nullptr;
}

// The tenant's position (-1 for None), added when new.
int32_t TenantSlot(Memory& m, py::handle tenant, bool add) {
  if (tenant.is_none()) return -1;
  py::object at = Lookup(m.tenant_index, tenant);
  // own number: a position this table holds
  if (at) return at.cast<int32_t>();
  if (!add) return -2;  // a tenant that owns nothing here
  int32_t slot = static_cast<int32_t>(m.tenants.size());
  m.tenants.push_back(py::reinterpret_borrow<py::object>(tenant));
  m.tenant_index.Set(tenant.ptr(), py::int_(slot).ptr());
  return slot;
}

// True when a call for the tenant at `slot` (-1: a system call) may see the checkpoint.
bool Sees(const Checkpoint& c, int32_t slot) { return slot == -1 || c.tenant == slot; }

// The id of the bucket's newest checkpoint a call for the tenant at `slot` may see, or nullopt.
std::optional<uint32_t> NewestSeen(const Memory& m, const Bucket& b, int32_t slot) {
  for (auto id = b.ids.rbegin(); id != b.ids.rend(); ++id) {
    if (Sees(m.checkpoints.At(*id), slot)) return *id;
  }
  return std::nullopt;
}

[[noreturn]] void RaiseAmbiguous(py::handle workflow_id) {
  py::object text = Steal(PyUnicode_FromFormat(
      "workflow id %R has checkpoints of more than one tenant; pass tenant_id to act on one tenant's",
      workflow_id.ptr()));
  qo::py::Raise(py::handle(PyExc_ValueError), text);
}

// A system call's per-workflow operation must not pick among tenants.
void RequireOneOwner(const Memory& m, py::handle workflow_id, const Bucket& b) {
  if (m.tenants.empty() || b.ids.empty()) return;
  int32_t first = m.checkpoints.At(b.ids.front()).tenant;
  for (uint32_t id : b.ids) {
    if (m.checkpoints.At(id).tenant != first) RaiseAmbiguous(workflow_id);
  }
}

[[noreturn]] void RaiseFull(const Memory& m, py::handle workflow_id) {
  py::object text = Steal(PyUnicode_FromFormat(
      "in-memory checkpoint store is full: a checkpoint of workflow %R would take the checkpoints it holds past its "
      "limit of %zu bytes (max_bytes); the run is stopped before memory runs out. Delete the checkpoints of runs that "
      "are done (delete_checkpoints), look for a cycle that never ends, or give InMemoryCheckpointManager a larger "
      "max_bytes",
      workflow_id.ptr(), m.arena->limit()));
  py::object exc = qo::py::Imported(qo::py::ImportName::kWorkflowErrorsWorkflowError)(
      py::arg("message") = text, py::arg("code") = py::str("CHECKPOINT_STORE_FULL"),
      py::arg("details") = qo::mod::errors::Details("workflow_id", workflow_id, "max_bytes", py::int_(m.arena->limit())));
  qo::py::ThrowException(exc);
}

// The state frozen against the workflow's latest checkpoint. A large state's walk lets threads
// waiting for the GIL in (snapshot.hpp), which may save, delete or clear meanwhile: nothing of the
// store is kept across it but the previous snapshot, held.
snapshot::Value Freeze(Memory& m, py::handle workflow_id, py::handle state) {
  snapshot::Value base;
  if (Bucket* bucket = BucketOf(m, workflow_id); bucket != nullptr && !bucket->ids.empty()) {
    base = m.checkpoints.At(bucket->ids.back()).state;
  }
  return m.arena->Snapshot(state, base);
}

// Whether the state saved as `frozen` is one of a completed run: read off the snapshot of a dict,
// so that it is what was saved; asked of any other state itself, which may run its code: before the
// save's check and write, never between them.
bool Completed(const snapshot::Value& frozen, py::handle state) {
  return snapshot::IsDict(frozen) ? snapshot::HoldsText(frozen, "status", "completed") : IsCompletedState(state);
}

// Keeps a frozen state under a new id, in one step with the GIL held (no Python code runs here).
py::object Commit(Memory& m, py::handle workflow_id, const py::object& tenant, snapshot::Value frozen,
                  bool completed) {
  Bucket* bucket = BucketOf(m, workflow_id);
  if (m.arena->bytes() > m.arena->limit()) {
    frozen = snapshot::Value();  // what it alone held is given back
    RaiseFull(m, workflow_id);
  }
  uint32_t id;
  do {  // 32 random bits: a taken id is drawn again
    id = static_cast<uint32_t>(std::stoul(qo::workflow::NewCheckpointId().substr(3), nullptr, 16));
  } while (m.checkpoints.Contains(id));
  if (bucket == nullptr) {
    uint32_t slot;
    if (!m.free_buckets.empty()) {
      slot = m.free_buckets.back();
      m.free_buckets.pop_back();
    } else {
      slot = static_cast<uint32_t>(m.buckets.size());
      m.buckets.emplace_back();
    }
    m.index.Set(workflow_id.ptr(), py::int_(slot).ptr());
    bucket = &m.buckets[slot];
    bucket->workflow_id = py::reinterpret_borrow<py::object>(workflow_id);
  }
  int32_t owner = TenantSlot(m, tenant, true);
  uint32_t slot = static_cast<uint32_t>(bucket - m.buckets.data());
  m.checkpoints.Put(id, Checkpoint{std::move(frozen), slot, owner, completed});
  bucket->ids.push_back(id);
  return IdText(id);
}

py::object MemorySave(py::handle self, py::handle workflow_id, py::handle state, py::handle tenant_id) {
  py::object tenant = TenantArg(tenant_id);
  Memory& m = MemoryOf(self);
  RequireId(workflow_id, "workflow_id");
  // Held across the freeze, which may let the GIL go (a C++ caller passes what it borrowed).
  const py::object held[] = {py::reinterpret_borrow<py::object>(self), py::reinterpret_borrow<py::object>(workflow_id),
                             py::reinterpret_borrow<py::object>(state)};
  snapshot::Value frozen = Freeze(m, workflow_id, state);
  const bool completed = Completed(frozen, state);
  return Commit(m, workflow_id, tenant, std::move(frozen), completed);
}

// The `latest` argument of a conditional save: None (the workflow has no checkpoint) or an id.
py::object LatestArg(py::handle latest) {
  if (!latest.is_none() && !PyUnicode_Check(latest.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string("latest must be a checkpoint id (str) or None, not ") +
                                               Py_TYPE(latest.ptr())->tp_name);
  }
  return py::reinterpret_borrow<py::object>(latest);
}

SaveIfOutcome MemorySaveIf(py::handle self, py::handle workflow_id, py::handle state, py::handle tenant_id,
                           const qo::workflow::SaveCondition& condition) {
  py::object tenant = TenantArg(tenant_id);
  Memory& m = MemoryOf(self);
  RequireId(workflow_id, "workflow_id");
  // Frozen first: the walk may let the GIL go, and the condition's check and the write are one step.
  const py::object held[] = {py::reinterpret_borrow<py::object>(self), py::reinterpret_borrow<py::object>(workflow_id),
                             py::reinterpret_borrow<py::object>(state)};
  snapshot::Value frozen = Freeze(m, workflow_id, state);
  const bool completed = Completed(frozen, state);
  std::optional<uint32_t> newest;
  if (Bucket* b = BucketOf(m, workflow_id)) newest = NewestSeen(m, *b, TenantSlot(m, tenant, false));
  const auto* latest = std::get_if<qo::workflow::WhileLatestIs>(&condition);
  const bool holds = latest != nullptr ? (latest->id ? newest && IdOf(qo::py::FromUtf8(*latest->id)) == newest
                                                     : !newest)
                                       : !newest || !m.checkpoints.At(*newest).completed;
  SaveIfOutcome out;
  if (holds) {
    out.id = Commit(m, workflow_id, tenant, std::move(frozen), completed);
    return out;
  }
  frozen = snapshot::Value();
  if (newest) out.latest = IdText(*newest);
  if (latest == nullptr) out.latest_state = snapshot::Build(m.checkpoints.At(*newest).state);
  return out;
}

py::object MemorySaveIfLatest(py::handle self, py::handle workflow_id, py::handle state, py::handle latest,
                              py::handle tenant_id) {
  LatestArg(latest);
  TenantArg(tenant_id);
  RequireId(workflow_id, "workflow_id");
  if (!latest.is_none() && !IdOf(latest)) return py::none();  // no checkpoint here has an id of another form
  return MemorySaveIf(self, workflow_id, state, tenant_id, WhileLatest(latest)).id;
}

py::object MemoryLoad(py::handle self, py::handle checkpoint_id, py::handle tenant_id) {
  py::object tenant = TenantArg(tenant_id);
  Memory& m = MemoryOf(self);
  RequireId(checkpoint_id, "checkpoint_id");
  std::optional<uint32_t> id = IdOf(checkpoint_id);
  if (!id) return py::none();
  Checkpoint* c = m.checkpoints.Find(*id);
  if (c == nullptr || !Sees(*c, TenantSlot(m, tenant, false))) return py::none();
  if (!m.leaving.empty() && m.Leaving(*id)) return py::none();
  return snapshot::Build(c->state);
}

py::object MemoryLatest(py::handle self, py::handle workflow_id, py::handle tenant_id) {
  py::object tenant = TenantArg(tenant_id);
  Memory& m = MemoryOf(self);
  RequireId(workflow_id, "workflow_id");
  Bucket* b = BucketOf(m, workflow_id);
  if (b == nullptr || b->ids.empty()) return py::none();
  if (tenant.is_none()) RequireOneOwner(m, workflow_id, *b);
  std::optional<uint32_t> newest = NewestSeen(m, *b, TenantSlot(m, tenant, false));
  if (!newest) return py::none();
  return snapshot::Build(m.checkpoints.At(*newest).state);
}

py::object MemoryDelete(py::handle self, py::handle workflow_id, py::handle tenant_id) {
  py::object tenant = TenantArg(tenant_id);
  Memory& m = MemoryOf(self);
  RequireId(workflow_id, "workflow_id");
  Bucket* b = BucketOf(m, workflow_id);
  if (b == nullptr) return py::int_(0);
  if (tenant.is_none()) RequireOneOwner(m, workflow_id, *b);
  int32_t slot = TenantSlot(m, tenant, false);
  // In one step, the checkpoints leave their workflow: from then on no call lists, loads or deletes
  // them again (a load by id looks in `leaving` too), and the workflow takes new saves.
  // The workflow's id, let go of last: a finaliser it runs meets the checkpoints gone already.
  py::object gone;
  std::vector<uint32_t> doomed;
  if (slot == -1) {
    doomed.assign(b->ids.begin(), b->ids.end());
    b->ids.clear();
  } else {
    std::deque<uint32_t> kept;
    for (uint32_t id : b->ids) {
      if (Sees(m.checkpoints.At(id), slot)) {
        doomed.push_back(id);
      } else {
        kept.push_back(id);
      }
    }
    b->ids = std::move(kept);
  }
  if (b->ids.empty()) {
    gone = std::move(b->workflow_id);
    b->workflow_id = py::object();
    m.free_buckets.push_back(static_cast<uint32_t>(b - m.buckets.data()));
    m.index.Erase(workflow_id.ptr());
  }
  // Then they are taken from the table and their states let go one by one, threads waiting for the
  // GIL let in between (a long run's 100,000 take some milliseconds): the store is whole at every
  // step, and what another thread does meanwhile (a save under the same id, a load of one of these
  // ids, a clear) meets no half-deleted checkpoint.
  m.leaving.push_back(&doomed);
  struct Unlist {
    Memory& m;
    const std::vector<uint32_t>* ids;
    ~Unlist() { std::erase(m.leaving, ids); }
  } unlist{m, &doomed};
  qo::py::GilTurns turns;
  for (uint32_t id : doomed) {
    turns.Step();
    std::optional<Checkpoint> gone = m.checkpoints.Take(id);
  }
  return py::int_(doomed.size());
}

py::object MemoryList(py::handle self, py::handle workflow_id, py::handle tenant_id) {
  py::object tenant = TenantArg(tenant_id);
  Memory& m = MemoryOf(self);
  RequireId(workflow_id, "workflow_id");
  py::list out;
  Bucket* b = BucketOf(m, workflow_id);
  if (b == nullptr) return out;
  int32_t slot = TenantSlot(m, tenant, false);
  // The ids the call sees, taken in one pass over C++ data; their texts are made with threads waiting
  // for the GIL let in, so the list is the workflow's as it was when the call began whatever other
  // threads save or delete meanwhile.
  std::vector<uint32_t> seen;
  if (slot == -1) {
    seen.assign(b->ids.begin(), b->ids.end());  // a call without a tenant sees every one
  } else {
    seen.reserve(b->ids.size());
    for (uint32_t id : b->ids) {
      if (Sees(m.checkpoints.At(id), slot)) seen.push_back(id);
    }
  }
  qo::py::GilTurns turns;
  for (uint32_t id : seen) {
    turns.Step();
    out.append(IdText(id));
  }
  return out;
}

// Views for inspection, made on each read: checkpoint id -> state, workflow id -> its ids.
py::dict MemoryCheckpoints(Memory& m) {
  py::dict out;
  // The states are taken first: a build may let the GIL go, and other threads change the buckets.
  std::vector<std::pair<uint32_t, snapshot::Value>> states;
  for (const Bucket& b : m.buckets) {
    for (uint32_t id : b.ids) states.emplace_back(id, m.checkpoints.At(id).state);
  }
  for (const auto& [id, state] : states) out[IdText(id)] = snapshot::Build(state);
  return out;
}

py::dict MemoryByWorkflow(Memory& m) {
  // The workflows and their ids are taken first, in one pass over C++ data: filing a caller's id in
  // the view runs its __hash__ and __eq__, which may save or delete meanwhile.
  std::vector<std::pair<py::object, std::vector<uint32_t>>> taken;
  for (const Bucket& b : m.buckets) {
    if (b.workflow_id) taken.emplace_back(b.workflow_id, std::vector<uint32_t>(b.ids.begin(), b.ids.end()));
  }
  py::dict out;
  for (const auto& [workflow_id, taken_ids] : taken) {
    py::list ids;
    for (uint32_t id : taken_ids) ids.append(IdText(id));
    out[workflow_id] = ids;
  }
  return out;
}

std::size_t MaxBytes(py::handle max_bytes) {
  if (max_bytes.is_none()) return kDefaultMaxBytes;
  qo::py::CheckCount(max_bytes, "max_bytes", LLONG_MIN);  // an int (not a bool): its range is checked below
  if (!PyLong_Check(max_bytes.ptr()) || PyBool_Check(max_bytes.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string("max_bytes must be an int (bytes) or None, not ") +
                                               Py_TYPE(max_bytes.ptr())->tp_name);
  }
  int overflow = 0;
  // own number: max_bytes, checked an int above
  long long n = PyLong_AsLongLongAndOverflow(max_bytes.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow == 0 && n > 0) return static_cast<std::size_t>(n);
  const std::size_t digits = qo::py::DigitsPastTextLimit(max_bytes);
  const std::string shown = digits != 0 ? "an int of " + std::to_string(digits) + " digits" : qo::py::Repr(max_bytes);
  if (overflow > 0) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "max_bytes is an integer out of range: it takes a number of bytes from 1 to " +
                                               std::to_string(std::numeric_limits<long long>::max()) + ", not " + shown);
  }
  qo::py::RaiseBuiltin(PyExc_ValueError, "max_bytes must be a positive number of bytes, not " + shown);
}

}  // namespace

py::object SaveInMemory(py::handle store, py::handle workflow_id, py::handle state, py::handle tenant_id) {
  return MemorySave(store, workflow_id, state, tenant_id);
}

qo::workflow::SaveCondition WhileLatest(py::handle latest) {
  qo::workflow::WhileLatestIs condition;
  if (!LatestArg(latest).is_none()) condition.id = qo::py::Utf8Strict(latest, "latest");
  return condition;
}

SaveIfOutcome SaveInMemoryIf(py::handle store, py::handle workflow_id, py::handle state, py::handle tenant_id,
                             const qo::workflow::SaveCondition& condition) {
  return MemorySaveIf(store, workflow_id, state, tenant_id, condition);
}

py::object LatestIdInMemory(py::handle store, py::handle workflow_id, py::handle tenant_id) {
  py::object tenant = TenantArg(tenant_id);
  Memory& m = MemoryOf(store);
  RequireId(workflow_id, "workflow_id");
  Bucket* b = BucketOf(m, workflow_id);
  if (b == nullptr) return py::none();
  std::optional<uint32_t> newest = NewestSeen(m, *b, TenantSlot(m, tenant, false));
  if (!newest) return py::none();
  return IdText(*newest);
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

// The state a row holds. A row that is not JSON fails with the reader's JSONDecodeError; one that
// nests deeper than the reader takes (another program may write such a row) is a damaged row, as a
// file that is no database is: sqlite3.DatabaseError naming the file and the row, the reader's
// RecursionError its cause.
//
// A row's text is scanned on the worker that read it (Scan), without the GIL; its values are made on
// the loop with threads waiting for the GIL let in. A text the scan leaves (not JSON, nesting too
// deep, an integer past the digit limit) is read again by the general reader, which answers or
// raises as it always did.
using Scanned = std::shared_ptr<const qo::py::ScannedJson>;

Scanned Scan(std::optional<std::string> text) {
  if (!text) return nullptr;
  return std::make_shared<const qo::py::ScannedJson>(std::move(*text));
}

py::object Decode(const Scanned& scanned, const std::string& path, const std::string& doing) {
  if (!scanned) return py::none();
  try {
    if (std::optional<py::object> value = qo::py::BuildScannedJson(*scanned)) return std::move(*value);
    return qo::py::LoadsJson(scanned->text());
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_RecursionError)) throw;
    py::object cause = e.value();
    constexpr int kSqliteCorrupt = 11;  // SQLITE_CORRUPT, whose class is sqlite3.DatabaseError
    py::object message = Steal(PyUnicode_FromFormat("the stored state does not read: %S (workflow checkpoint store "
                                                    "at %R, %U)",
                                                    cause.ptr(), qo::py::FromUtf8(path).ptr(),
                                                    qo::py::FromUtf8(doing).ptr()));
    py::object exc = qo::py::SqliteErrorClass(kSqliteCorrupt)(message);
    exc.attr("sqlite_errorcode") = py::int_(kSqliteCorrupt);
    PyException_SetCause(exc.ptr(), cause.release().ptr());
    qo::py::ThrowException(exc);
  }
}

// The JSON text of a state, as json.dumps writes it. A large state takes long to write: threads
// waiting for the GIL are let in between its members (JsonOptions::lets_threads_in), each container
// written as it was at one moment, as the in-memory store freezes one (moment_read.hpp).
std::string StateJson(py::handle state) {
  qo::py::JsonOptions options;
  options.lets_threads_in = true;
  return qo::py::DumpJson(state, options);
}

Task<py::object> SqliteSave(py::object self, py::object workflow_id, py::object state, py::object tenant_id) {
  auto store = StoreOf(self);
  std::string id = Text(workflow_id, "workflow_id");
  qo::workflow::Tenant tenant = TenantText(tenant_id);
  std::string json = StateJson(state);
  auto job = [store, id, json = std::move(json), tenant] { return store->Save(id, json, tenant); };
  std::string checkpoint_id;
  try {
    checkpoint_id = co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(store->path(), e, Doing("saving a checkpoint of workflow", workflow_id));
  }
  co_return qo::py::FromUtf8(checkpoint_id);
}

// A save that lands only while `condition` holds of the workflow's latest checkpoint, checked in the
// transaction that writes (nothing is written when it does not hold).
Task<SaveIfOutcome> SqliteSaveIf(py::object self, py::object workflow_id, py::object state, py::object tenant_id,
                                 qo::workflow::SaveCondition condition) {
  auto store = StoreOf(self);
  std::string id = Text(workflow_id, "workflow_id");
  qo::workflow::Tenant tenant = TenantText(tenant_id);
  std::string json = StateJson(state);
  struct Done {
    qo::workflow::SaveIfOutcome outcome;
    Scanned latest_state;
  };
  auto job = [store, id, json = std::move(json), tenant, condition] {
    Done out{store->SaveIf(id, json, tenant, condition), nullptr};
    out.latest_state = Scan(std::move(out.outcome.latest_state));
    return out;
  };
  Done done;
  try {
    done = co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(store->path(), e, Doing("saving a checkpoint of workflow", workflow_id));
  }
  SaveIfOutcome out;
  if (done.outcome.id) out.id = qo::py::FromUtf8(*done.outcome.id);
  if (done.outcome.latest) out.latest = qo::py::FromUtf8(*done.outcome.latest);
  if (done.latest_state) {
    out.latest_state = Decode(done.latest_state, store->path(), Doing("loading the latest checkpoint of workflow",
                                                                      workflow_id));
  }
  co_return out;
}

Task<py::object> SqliteSaveIfLatest(py::object self, py::object workflow_id, py::object state, py::object latest,
                                    py::object tenant_id) {
  qo::workflow::SaveCondition condition = WhileLatest(latest);
  SaveIfOutcome out = co_await SqliteSaveIf(std::move(self), std::move(workflow_id), std::move(state),
                                            std::move(tenant_id), std::move(condition));
  co_return out.id;
}

Task<py::object> SqliteLoad(py::object self, py::object checkpoint_id, py::object tenant_id) {
  auto store = StoreOf(self);
  std::string id = Text(checkpoint_id, "checkpoint_id");
  qo::workflow::Tenant tenant = TenantText(tenant_id);
  auto job = [store, id, tenant] { return Scan(store->Load(id, tenant)); };
  Scanned text;
  try {
    text = co_await qo::py::ToThreadCancellable(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(store->path(), e, Doing("loading checkpoint", checkpoint_id));
  }
  co_return Decode(text, store->path(), Doing("loading checkpoint", checkpoint_id));
}

Task<py::object> SqliteLatest(py::object self, py::object workflow_id, py::object tenant_id) {
  auto store = StoreOf(self);
  std::string id = Text(workflow_id, "workflow_id");
  qo::workflow::Tenant tenant = TenantText(tenant_id);
  auto job = [store, id, tenant] {
    qo::workflow::Scoped<std::optional<std::string>> row = store->LoadLatest(id, tenant);
    return qo::workflow::Scoped<Scanned>{row.ambiguous, Scan(std::move(row.value))};
  };
  qo::workflow::Scoped<Scanned> found;
  try {
    found = co_await qo::py::ToThreadCancellable(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(store->path(), e, Doing("loading the latest checkpoint of workflow", workflow_id));
  }
  if (found.ambiguous) RaiseAmbiguous(workflow_id);
  co_return Decode(found.value, store->path(), Doing("loading the latest checkpoint of workflow", workflow_id));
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

Task<py::object> LatestIdInSqlite(py::object store, py::object workflow_id, py::object tenant_id) {
  auto db = StoreOf(store);
  std::string id = Text(workflow_id, "workflow_id");
  qo::workflow::Tenant tenant = TenantText(tenant_id);
  auto job = [db, id, tenant] { return db->LatestId(id, tenant); };
  std::optional<std::string> found;
  try {
    found = co_await qo::py::ToThreadCancellable(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(db->path(), e, Doing("reading the latest checkpoint id of workflow", workflow_id));
  }
  if (!found) co_return py::none();
  co_return qo::py::FromUtf8(*found);
}

Task<SaveIfOutcome> SaveInSqliteIf(py::object store, py::object workflow_id, py::object state, py::object tenant_id,
                                   qo::workflow::SaveCondition condition) {
  SaveIfOutcome out = co_await SqliteSaveIf(std::move(store), std::move(workflow_id), std::move(state),
                                            std::move(tenant_id), std::move(condition));
  co_return out;
}

}  // namespace qo::mod::runtime::workflow::checkpoint

namespace qo::modules {

void BindRuntimeWorkflowCheckpoint(py::module_& m) {
  namespace cp = qo::mod::runtime::workflow::checkpoint;
  static constexpr const char* kSaveIfLatestDoc =
      "Saves the state as save_checkpoint does, but only while the workflow's latest checkpoint (of the tenant) is "
      "still `latest` (None: while it has none); the new id, or None when another checkpoint was saved first "
      "(nothing is written then). The check and the write are one step, which no other writer comes between.";
  // How the workflow runtime calls a store's subclass, said in both classes' docstrings (the class
  // copies its docstring).
  static constexpr const char* kSubclassDoc =
      "\n\nWorkflow and checkpoint ids are str (TypeError for anything else, None included).\n\n"
      "A subclass is called through its own methods. The workflow runtime writes through save_checkpoint_if_latest "
      "only where the class that defines it (first in the MRO) also defines save_checkpoint, or is a subclass of "
      "the one that does; a subclass that overrides save_checkpoint alone gets every write of a run through its "
      "save_checkpoint, in order within the runtime, and a cancelled run's writes then no longer give way to a later "
      "runtime's writes of the same run, nor a run's writes to another runtime's completed state of it: override "
      "save_checkpoint_if_latest too (over the same storage) to keep that. Before a run under a workflow id the "
      "caller gave, the runtime reads the run's latest checkpoint id through list_checkpoints; when a conditional "
      "write finds that another writer came first, it reads the newest checkpoint through list_checkpoints and "
      "load_checkpoint, and gives way when that state's \"status\" is \"completed\".";
  m.doc() = "Checkpoints of workflow runs: the checkpoint state of an instance and back, and the in-memory and "
            "SQLite checkpoint stores.";
  qo::py::ImportModule("quarlo.runtime.workflow.contracts");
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

  const std::string memory_doc = std::string(
      "Checkpoints held in process memory. Every checkpoint of every run stays until delete_checkpoints removes\n"
      "it. A state is frozen when it is saved, outside the collector's walk and sharing what it has in common with\n"
      "the workflow's previous checkpoint, so a save costs what changed since: every dict, list, tuple and set in it\n"
      "is held as it was at the save (one another thread changes meanwhile as it was before the change or after\n"
      "it, whole), and a later change to the state never reaches the checkpoint; a load gives a new state equal to\n"
      "the one saved, of new containers. Held by reference, the very objects, are subclasses of dict, list, tuple\n"
      "and set, and objects of other types: a subclass may carry attributes and behaviour of its own (a\n"
      "namedtuple's fields, a defaultdict's factory) that a plain container would lose, and a new one of its class\n"
      "could be made only by running its code, so a later change to one of them shows in the checkpoint; a\n"
      "frozenset, a str or a bytes cannot change. The checkpoints held may take at most max_bytes (default 1 GiB,\n"
      "roughly counted): a save past it raises WorkflowError (code \"CHECKPOINT_STORE_FULL\") naming the limit and\n"
      "the workflow, and stores nothing.") + kSubclassDoc;
  py::class_<cp::Memory> memory(m, "InMemoryCheckpointManager", memory_doc.c_str(), qo::py::GcType<cp::Memory>());
  memory.def(py::init([](py::object max_bytes) {
               cp::Memory s;
               s.arena = std::make_unique<cp::snapshot::Arena>(cp::MaxBytes(max_bytes));
               return s;
             }),
             py::kw_only(), py::arg("max_bytes") = py::none());
  memory.def_property_readonly(
      "_checkpoints", [](cp::Memory& s) { return cp::MemoryCheckpoints(s); },
      "Checkpoint id -> state (a new dict of new states on each read).");
  memory.def_property_readonly(
      "_by_workflow", [](cp::Memory& s) { return cp::MemoryByWorkflow(s); },
      "Workflow id -> its checkpoint ids, oldest first (new on each read).");
  memory.def_property_readonly(
      "_bytes", [](cp::Memory& s) { return s.arena->bytes(); }, "What the checkpoints held take, roughly (bytes).");
  qo::py::DefAsyncImmediate(memory, "save_checkpoint", qo::py::MakeFast("save_checkpoint", &cp::MemorySave),
                            "self, workflow_id, state, *, tenant_id=None",
                            "Keeps the state under a new id (\"cp_\" and 8 hex digits), as the tenant's checkpoint "
                            "(a system checkpoint without one).");
  qo::py::DefAsyncImmediate(memory, "save_checkpoint_if_latest",
                            qo::py::MakeFast("save_checkpoint_if_latest", &cp::MemorySaveIfLatest),
                            "self, workflow_id, state, latest, *, tenant_id=None", kSaveIfLatestDoc);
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
  const std::string sqlite_doc = std::string(
      "Checkpoints as rows of the SQLite table workflow_checkpoints (JSON text, as "
      "json.dumps writes it); one connection behind one lock, every statement on a worker "
      "thread. Database errors arrive as the sqlite3 module's exceptions, naming the file.") + kSubclassDoc;
  py::class_<cp::Sqlite> sqlite(m, "SQLiteCheckpointManager", sqlite_doc.c_str());
  sqlite.def(py::init([](py::object path) {
               std::string p = cp::Text(path, "path");
               std::shared_ptr<qo::workflow::CheckpointStore> store;
               try {
                 qo::py::ReleasedGil release;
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
  qo::py::DefAsync(sqlite, "save_checkpoint_if_latest", &cp::SqliteSaveIfLatest,
                   "self, workflow_id, state, latest, *, tenant_id=None", kSaveIfLatestDoc);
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
        qo::py::ReleasedGil release;
        store->Close();
      },
      "Closes the connection; the next operation opens a new one.");
  qo::py::Imported(qo::py::ImportName::kAbcABCMeta).attr("register")(iface, sqlite);

  m.attr("__all__") = py::list(py::make_tuple("checkpoint_state", "instance_from_state", "InMemoryCheckpointManager",
                                              "SQLiteCheckpointManager"));
}

}  // namespace qo::modules
