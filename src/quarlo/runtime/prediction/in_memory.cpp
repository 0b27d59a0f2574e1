// quarlo.runtime.prediction.in_memory: the non-durable prediction store. Predictions and evidence
// rows live in process memory, one bucket per namespace; nothing survives the store object.
//
// Concurrency: one lock per store guards every bucket. Argument checks run before it is taken;
// sorting, partitioning and truncating listings after it is released, on the copy taken under it.
// No operation suspends while holding it. A thread waiting for the lock releases the GIL. The
// abandon guard runs under the lock: a guard that calls the same store is refused at once
// (PredictionStoreError) instead of waiting forever.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/gil.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/stepped_dict.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"
#include "quarlo/runtime/prediction/tenancy.hpp"

namespace qo::mod::runtime::prediction::in_memory {

namespace py = pybind11;
namespace contracts = qo::mod::runtime::prediction::contracts;

// A namespace's tables grow a few entries a filing however many predictions it holds
// (stepped_dict.hpp).
struct Bucket {
  qo::py::SteppedDict predictions;  // id -> Prediction, in the order each id was first filed
  qo::py::SteppedDict evidence;     // id -> list of Evidence, in append order
  qo::py::SteppedDict seen_ops;     // id -> {operation_id: seq}
  long long next_seq = 0;
};

struct MemoryStore {
  std::map<std::string, Bucket> buckets;  // UTF-8 byte order is code-point order
  std::mutex mu;
  std::atomic<std::thread::id> owner{};

  int Traverse(visitproc visit, void* arg) const {
    for (const auto& [ns, b] : buckets) {
      if (int r = b.predictions.Traverse(visit, arg)) return r;
      if (int r = b.evidence.Traverse(visit, arg)) return r;
      if (int r = b.seen_ops.Traverse(visit, arg)) return r;
    }
    return 0;
  }
  void Clear() {
    // Taken out first, dropped last: code run by a drop finds an empty store.
    std::map<std::string, Bucket> gone = std::move(buckets);
    buckets.clear();
  }
};


// The store's lock for one operation.
class Held {
 public:
  explicit Held(MemoryStore& s) : s_(s) {
    if (s_.owner.load() == std::this_thread::get_id()) {
      qo::py::Raise(qo::py::Imported(qo::py::ImportName::kPredictionStoreError),
                    "InMemoryPredictionStore was called again while it held its own lock (from an abandon guard?): "
                    "a guard must decide from its two arguments and must not call the store it guards");
    }
    if (!s_.mu.try_lock()) {
      qo::py::ReleasedGil release;
      s_.mu.lock();
    }
    s_.owner.store(std::this_thread::get_id());
  }
  ~Held() {
    s_.owner.store(std::thread::id());
    s_.mu.unlock();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  MemoryStore& s_;
};

std::string Key(py::handle ns) { return py::cast<std::string>(ns); }

Bucket* Read(MemoryStore& s, py::handle tenant) {
  py::object ns = tenancy::ResolveTenant(tenant);
  auto it = s.buckets.find(Key(ns));
  return it == s.buckets.end() ? nullptr : &it->second;
}

Bucket& Open(MemoryStore& s, py::handle tenant) {
  py::object ns = tenancy::ResolveTenant(tenant);
  return s.buckets.try_emplace(Key(ns)).first->second;
}

// The value filed under `key`, or null.
py::object Item(qo::py::SteppedDict& table, py::handle key) {
  return py::reinterpret_borrow<py::object>(table.Find(key.ptr()));
}

void RequireRowId(const char* name, py::handle id) { contracts::RequireText(py::str(name), id, py::str(contracts::kRowIdWhy)); }

[[noreturn]] void NotFound(py::handle id) {
  contracts::Message m;
  m << "no prediction " << contracts::Render(id) << " in this namespace";
  qo::py::Raise(qo::py::Imported(qo::py::ImportName::kPredictionNotFoundError), m.Text());
}

// The rows (the caller's own list), oldest first. Every step runs Python code (a key, a comparison)
// over the call's own copies: threads waiting for the GIL are let have it as they go, in the sort
// too, which orders this call's vector alone.
py::list SortedByCreation(const py::list& rows) {
  qo::py::GilTurns turns;
  std::vector<std::pair<py::object, py::object>> keyed;
  keyed.reserve(rows.size());
  for (py::handle row : qo::py::ItemsCopy(rows)) {
    turns.Step();
    keyed.emplace_back(contracts::ChronologicalKey(row.attr("created_at")), py::reinterpret_borrow<py::object>(row));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    turns.Step();
    return contracts::Less(a.first, b.first);
  });
  py::list out;
  for (const auto& entry : keyed) {
    turns.Step();
    out.append(entry.second);
  }
  // The keys are objects of this call's own: many, let go a few at a time as well.
  while (!keyed.empty()) {
    turns.Step();
    keyed.pop_back();
  }
  return out;
}

// The bucket's predictions as they are now, copied under the store's lock without running Python
// code (threads waiting for the GIL are let in as it goes; one that calls the store waits for the
// lock); the caller reads them after letting go of the lock.
py::list PredictionsOf(Bucket* b) {
  if (b == nullptr) return py::list();
  return qo::py::Steal<py::list>(b->predictions.Values());
}

void Put(py::object self, py::object prediction, py::object tenant) {
  MemoryStore& s = qo::py::Self<MemoryStore>(self);
  Held held(s);
  Bucket& b = Open(s, tenant);
  b.predictions.Set(py::object(prediction.attr("id")).ptr(), prediction.ptr());
}

py::object Get(py::object self, py::object id, py::object tenant) {
  RequireRowId("get() id", id);
  MemoryStore& s = qo::py::Self<MemoryStore>(self);
  Held held(s);
  Bucket* b = Read(s, tenant);
  if (b == nullptr) return py::none();
  py::object found = Item(b->predictions, id);
  return found ? found : py::none();
}

py::list ListByStatus(py::object self, py::object status, py::object limit, py::object tenant) {
  py::object wanted = contracts::CoerceStatus(status);
  MemoryStore& s = qo::py::Self<MemoryStore>(self);
  py::list all;
  {
    Held held(s);
    all = PredictionsOf(Read(s, tenant));
  }
  py::list candidates;
  py::object abandoned = py::handle(contracts::StatusClass()).attr("ABANDONED");
  qo::py::GilTurns turns;
  for (py::handle p : qo::py::ItemsCopy(all)) {
    turns.Step();
    bool is_abandoned = !py::object(p.attr("abandoned_reason")).is_none();
    if (wanted.is_none() || (wanted.ptr() == abandoned.ptr()) == is_abandoned) candidates.append(p);
  }
  return contracts::TruncateRows(SortedByCreation(candidates), limit);
}

py::object Abandon(py::object self, py::object id, py::object reason, py::object guard, py::object tenant) {
  RequireRowId("abandon() id", id);
  MemoryStore& s = qo::py::Self<MemoryStore>(self);
  Held held(s);
  Bucket* b = Read(s, tenant);
  py::object prediction = b != nullptr ? Item(b->predictions, id) : py::object();
  if (!prediction) NotFound(id);
  py::object rows = Item(b->evidence, id);
  guard(prediction, rows ? py::list(rows) : py::list());
  py::object updated = contracts::StampAbandoned(prediction, reason);
  b->predictions.Set(id.ptr(), updated.ptr());
  return updated;
}

py::list ListDue(py::object self, py::object before, py::object limit, py::object tenant) {
  contracts::RequireDueBefore(before);
  MemoryStore& s = qo::py::Self<MemoryStore>(self);
  py::list all;
  {
    Held held(s);
    all = PredictionsOf(Read(s, tenant));
  }
  py::list open;
  qo::py::GilTurns turns;
  for (py::handle p : qo::py::ItemsCopy(all)) {
    turns.Step();
    if (py::object(p.attr("abandoned_reason")).is_none()) open.append(p);
  }
  py::tuple parts = contracts::PartitionDue(open, before);
  py::list rows(parts[0]);
  for (py::handle row : py::list(parts[1])) rows.append(row);
  return contracts::TruncateRows(rows, limit);
}

py::object AppendEvidence(py::object self, py::object id, py::object evidence, py::object tenant) {
  RequireRowId("append_evidence() id", id);
  MemoryStore& s = qo::py::Self<MemoryStore>(self);
  Held held(s);
  Bucket* b = Read(s, tenant);
  py::object prediction = b != nullptr ? Item(b->predictions, id) : py::object();
  if (!prediction) NotFound(id);
  if (!py::object(prediction.attr("abandoned_reason")).is_none()) {
    contracts::Message m;
    m << "prediction was abandoned; evidence cannot be appended";
    contracts::Refuse(m);
  }
  py::object ops = Item(b->seen_ops, id);
  if (!ops) {
    ops = py::dict();
    b->seen_ops.Set(id.ptr(), ops.ptr());
  }
  py::object operation_id = evidence.attr("operation_id");
  py::object replay = qo::py::DictItem(ops, operation_id);
  if (replay) return replay;
  py::int_ seq(b->next_seq + 1);
  py::object row = contracts::WithSeq(evidence, seq);
  py::object ledger = Item(b->evidence, id);
  if (!ledger) {
    ledger = py::list();
    b->evidence.Set(id.ptr(), ledger.ptr());
  }
  ops[operation_id] = seq;  // before the append and the count: a failure above leaves nothing
  py::reinterpret_borrow<py::list>(ledger).append(row);
  ++b->next_seq;
  return seq;
}

py::list ListEvidence(py::object self, py::object id, py::object after_seq, py::object limit, py::object tenant) {
  contracts::RequireRowLimit(py::str("limit"), limit,
                             py::str("a negative bound slices a ledger from the END, dropping the NEWEST evidence -- the rows "
                             "a settlement turns on -- while the read answers successfully with a shorter list"));
  RequireRowId("list_evidence() id", id);
  if (!after_seq.is_none()) contracts::RequireRowSequence(py::str("list_evidence() after_seq"), after_seq);
  MemoryStore& s = qo::py::Self<MemoryStore>(self);
  py::object ledger;
  {
    Held held(s);
    Bucket* b = Read(s, tenant);
    if (b != nullptr) ledger = Item(b->evidence, id);
  }
  // The ledger as it is now, copied without running Python code: the loop below runs some.
  py::list rows;
  if (ledger) rows = qo::py::ListCopy(ledger);
  py::list kept;
  qo::py::GilTurns turns;
  for (py::handle row : rows) {  // this call's own copy
    turns.Step();
    if (after_seq.is_none() || contracts::Less(after_seq, row.attr("seq"))) kept.append(row);
  }
  if (limit.is_none()) return kept;
  Py_ssize_t n = PyLong_AsSsize_t(contracts::ExactNumber(limit).ptr());  // own number: the limit, checked as an int
  if (n == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return kept;
  }
  if (n >= static_cast<Py_ssize_t>(kept.size())) return kept;
  return qo::py::Steal<py::list>(PyList_GetSlice(kept.ptr(), 0, n));
}

py::list Namespaces(py::object self) {
  MemoryStore& s = qo::py::Self<MemoryStore>(self);
  Held held(s);
  py::list out;
  for (const auto& [ns, b] : s.buckets) out.append(qo::py::FromUtf8(ns));
  return out;
}

}  // namespace qo::mod::runtime::prediction::in_memory

namespace qo::modules {

void BindRuntimePredictionInMemory(py::module_& m) {
  namespace in_memory = qo::mod::runtime::prediction::in_memory;
  using qo::py::DefAsyncImmediate;
  using qo::py::MakeFast;
  m.doc() = "The in-memory prediction store: per-namespace buckets in process memory.";
  qo::py::ImportModule("quarlo.runtime.prediction.contracts");
  qo::py::ImportModule("quarlo.runtime.prediction.errors");
  py::class_<in_memory::MemoryStore> cls(m, "InMemoryPredictionStore",
                                         "The non-durable prediction store: every prediction and evidence row in process\n"
                                         "memory, one bucket per namespace, lost with the store object. Safe to share between\n"
                                         "tasks and threads; each operation runs under the store's one lock without suspending.",
                                         qo::py::GcType<in_memory::MemoryStore>());
  cls.def(py::init([] { return std::make_unique<in_memory::MemoryStore>(); }));
  cls.attr("durable") = py::bool_(false);
  cls.attr("supports_calibration_persistence") = py::bool_(false);
  DefAsyncImmediate(cls, "put", MakeFast("put", &in_memory::Put), "self, prediction, *, tenant: str | None = None",
                    "Files the prediction under its id in the tenant's namespace, replacing one already there.");
  DefAsyncImmediate(cls, "get", MakeFast("get", &in_memory::Get), "self, id: str, *, tenant: str | None = None",
                    "The prediction filed under id in the tenant's namespace, or None.");
  DefAsyncImmediate(cls, "list_by_status", MakeFast("list_by_status", &in_memory::ListByStatus),
                    "self, status=None, *, limit: int | None = None, tenant: str | None = None",
                    "Predictions by the stored abandonment mark (None: all; ABANDONED: abandoned; any other status:\n"
                    "not abandoned), oldest created_at first, cut to limit.");
  DefAsyncImmediate(cls, "abandon", MakeFast("abandon", &in_memory::Abandon),
                    "self, id: str, *, reason: str, guard, tenant: str | None = None",
                    "Under the lock: finds the prediction, calls guard(prediction, ledger), stamps the reason and files\n"
                    "the copy; answers it. The guard's exception passes out unchanged and nothing is written.");
  DefAsyncImmediate(cls, "list_due", MakeFast("list_due", &in_memory::ListDue),
                    "self, before, *, limit: int | None = None, tenant: str | None = None",
                    "Open predictions whose horizon_at is at or before `before`, earliest first, after placeholders\n"
                    "for horizons that cannot be compared with it; cut to limit.");
  DefAsyncImmediate(cls, "append_evidence", MakeFast("append_evidence", &in_memory::AppendEvidence),
                    "self, id: str, evidence, *, tenant: str | None = None",
                    "Under the lock: refuses an unknown or abandoned prediction, answers the earlier seq for a\n"
                    "repeated operation_id, else files a copy numbered with the namespace's next seq and answers it.");
  DefAsyncImmediate(cls, "list_evidence", MakeFast("list_evidence", &in_memory::ListEvidence),
                    "self, id: str, *, after_seq: int | None = None, limit: int | None = None, tenant: str | None = None",
                    "The prediction's rows in seq order, those above after_seq, then the first `limit` of them.");
  DefAsyncImmediate(cls, "namespaces", MakeFast("namespaces", &in_memory::Namespaces), "self",
                    "The namespaces holding at least one prediction, sorted.");
}

}  // namespace qo::modules
