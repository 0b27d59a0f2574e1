// quarlo.swarm.conflict.in_memory: InMemoryConflictResolver: conflicts between organizations per tenant
// namespace, detection of pairs that claim the same exclusive capability, resolution by a named
// strategy, human decisions, and a cap that evicts settled conflicts oldest first.
//
// Concurrency: event loop thread, GIL held. Awaits the registry, the strategy and the event emitter,
// and, in a detection over many claimed names, the capability scan, which runs on a worker thread
// over a copy of the names' text so that the loop is not held. Reading the claims, storing what the
// scan found and listing the open conflicts go a unit at a time on the loop's slice clock (an
// organization, a pair, a conflict), giving the loop its pass between units once the slice is
// spent. The seen-set check of a pair, its update and the store of its conflict are one unit, with
// no await in between, so two detections never create the same conflict twice, and every conflict a
// detection finds is stored before it lists.
#include <cstdint>
#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/owned_items.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "bridge/record.hpp"
#include "lib/base/small_table.hpp"
#include "lib/base/stepped_map.hpp"
#include "lib/swarm/exclusive.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/organization/strategies.hpp"
#include "quarlo/core/tenancy.hpp"
#include "quarlo/swarm/buckets.hpp"
#include "quarlo/swarm/registry/in_memory.hpp"
#include "quarlo/swarm/types/handles.hpp"
#include "quarlo/swarm/types/models.hpp"

namespace qo::mod::swarm::conflict_resolver {
namespace {

namespace py = pybind11;
namespace types = qo::mod::swarm::types;
using models::Conflict;
using models::OrganizationDescriptor;

constexpr char kLogger[] = "quarlo.swarm.conflict.in_memory";

// A set of ordered pairs of objects, by identity.
class SeenPairs {
 public:
  bool Has(PyObject* a, PyObject* b) const {
    return !pairs_.Find(HashOf(a, b), [a, b](const Pair& p) { return p.first == a && p.second == b; }).Empty();
  }
  void Add(PyObject* a, PyObject* b) {
    Pair& slot = pairs_.Find(HashOf(a, b), [a, b](const Pair& p) { return p.first == a && p.second == b; });
    if (slot.Empty()) pairs_.Fill(slot, Pair{a, b}, [](const Pair& p) { return HashOf(p.first, p.second); });
  }

 private:
  struct Pair {
    PyObject* first = nullptr;
    PyObject* second = nullptr;
    bool Empty() const { return first == nullptr; }
  };
  static uint64_t HashOf(PyObject* a, PyObject* b) { return qo::HashCombine(qo::HashAddress(a), qo::HashAddress(b)); }

  qo::SmallTable<Pair> pairs_{16};
};

struct Resolver {
  py::object registry, consensus, runtime, policy, events;
  py::object strategies;  // the caller's map itself, or the built-in table
  py::object max_conflicts, max_namespaces;
  // A namespace's conflicts and resolutions by conflict id, and the (a, b, kind) triples detection
  // has seen (each filed with None), grow a few entries a conflict however many it holds
  // (SteppedBuckets); none is handed out.
  qo::mod::swarm::SteppedBuckets conflicts, resolutions, seen;
  py::set evicted_warned, unresolved_warned;
  // Per namespace seen table (by address: `seen` keeps every table for good, in place), the two id
  // objects of each triple detection put there, by identity. The table holds them, so no address
  // here can be reused by another object; a repeat detection finds its pairs here without building
  // the triple.
  qo::SteppedMap<const qo::py::SteppedDict*, SeenPairs> seen_pairs;

  int Traverse(visitproc visit, void* arg) const {
    for (PyObject* o : {registry.ptr(), consensus.ptr(), runtime.ptr(), policy.ptr(), events.ptr(), strategies.ptr(),
                        max_conflicts.ptr(), max_namespaces.ptr(), evicted_warned.ptr(), unresolved_warned.ptr()}) {
      Py_VISIT(o);
    }
    if (int r = conflicts.Traverse(visit, arg)) return r;
    if (int r = resolutions.Traverse(visit, arg)) return r;
    return seen.Traverse(visit, arg);
  }
  void Clear() {
    py::object held[] = {std::exchange(registry, py::none()),   std::exchange(consensus, py::none()),
                         std::exchange(runtime, py::none()),    std::exchange(policy, py::none()),
                         std::exchange(events, py::none()),     std::exchange(strategies, py::none()),
                         std::exchange(max_conflicts, py::none()), std::exchange(max_namespaces, py::none()),
                         std::exchange(evicted_warned, py::set()), std::exchange(unresolved_warned, py::set())};
    conflicts.Clear();
    resolutions.Clear();
    seen.Clear();
    seen_pairs.clear();  // their addresses are no longer held
  }
};

Resolver& State(py::handle self) { return qo::py::Self<Resolver>(self); }

[[noreturn]] void Refuse(const std::string& message) {
  types::RaiseMessage(types::SwarmErrorClass::kConflictResolution, message);
}

py::object Field(py::handle conflict, py::object Conflict::*member, const char* name) {
  if (const Conflict* c = qo::py::AsExactly<Conflict>(conflict)) return c->*member;
  return qo::py::Attr(conflict, py::str(name));
}

qo::py::SteppedDict& Bucket(Resolver& r, py::handle tenant) {
  return r.conflicts.Open(tenant, r.max_namespaces, py::str("conflict"));
}

bool Settled(py::handle conflict) { return !Field(conflict, &Conflict::resolution, "resolution").is_none(); }

void Evict(Resolver& r, py::handle tenant) {
  if (!qo::py::PositiveCap(r.max_conflicts)) return;
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  qo::py::SteppedDict* held = r.conflicts.In(ns);
  const auto count = [&] { return static_cast<Py_ssize_t>(held != nullptr ? held->size() : 0); };
  if (!qo::py::OverCap(count(), r.max_conflicts)) return;
  qo::py::SteppedDict* records = r.resolutions.In(ns);
  int evicted = 0;
  {
    // Oldest first; the cursor holds its entry, so what a conflict's attribute code changes is walked past.
    qo::py::GilTurns turns;
    qo::py::SteppedDict::Cursor cursor(*held, qo::py::SteppedDict::Cursor::kPresentOnly);
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (qo::py::OverCap(count(), r.max_conflicts)) {
      turns.Step();
      if (!cursor.Next(&key, &value)) break;
      py::object id = py::reinterpret_borrow<py::object>(key);
      if (!Settled(py::reinterpret_borrow<py::object>(value))) continue;
      held->Erase(id.ptr());
      if (records != nullptr) records->Erase(id.ptr());
      ++evicted;
    }
  }
  if (evicted > 0 && PySet_Contains(r.evicted_warned.ptr(), ns.ptr()) == 0) {
    qo::py::SetAdd(r.evicted_warned, ns);
    qo::py::LogWarning(kLogger,
                       "swarm conflict store for namespace %r is over max_conflicts=%d; settled conflicts are being "
                       "evicted oldest-first together with their resolution records, and are unrecoverable",
                       ns, r.max_conflicts);
  }
  if (qo::py::OverCap(count(), r.max_conflicts) &&
      PySet_Contains(r.unresolved_warned.ptr(), ns.ptr()) == 0) {
    qo::py::SetAdd(r.unresolved_warned, ns);
    qo::py::LogWarning(kLogger,
                       "swarm conflict store holds %d conflicts in namespace %r, over max_conflicts=%d, and none of "
                       "the excess is settled \xe2\x80\x94 an open conflict is never evicted, so the cap is not "
                       "enforced while they are open",
                       py::int_(count()), ns, r.max_conflicts);
  }
}

void AddConflict(py::object self, py::object conflict, py::object tenant) {
  Resolver& r = State(self);
  qo::py::SteppedDict& held = Bucket(r, tenant);
  held.Set(Field(conflict, &Conflict::conflict_id, "conflict_id").ptr(), conflict.ptr());
  Evict(r, tenant);
}

// metadata.get("exclusive_capabilities"): None when absent.
py::object Claims(py::handle descriptor) {
  const OrganizationDescriptor* d = qo::py::AsExactly<OrganizationDescriptor>(descriptor);
  py::object metadata = d != nullptr ? d->metadata : qo::py::Attr(descriptor, "metadata");
  static PyObject* key = qo::py::Name("exclusive_capabilities");
  return qo::py::MappingGet(metadata, key);
}

py::object OrganizationId(py::handle descriptor) {
  if (const OrganizationDescriptor* d = qo::py::AsExactly<OrganizationDescriptor>(descriptor)) return d->organization_id;
  return qo::py::Attr(descriptor, "organization_id");
}

constexpr std::size_t kUuidLength = 36;

// Scans with more claimed names than this run on a worker thread; smaller ones cost less than the
// hand-off.
constexpr std::size_t kWorkerNames = 4096;

// The listed organizations' ids and claims, read on the event loop (ReadClaims). When every claimed
// name is an exact str, the names are kept as a copy of their text (`texts`), so that the scan can
// run on a worker thread while the metadata they came from may change; otherwise as the objects.
struct Listed {
  std::vector<py::object> ids;             // organization ids, in listing order
  qo::swarm::ClaimTexts texts;             // the names' text (when all_text)
  std::vector<py::object> names;           // the names themselves (when not all_text)
  std::vector<std::size_t> ends;           // organization i claims names [ends[i - 1], ends[i])
  bool all_text = true;
};

void AppendText(qo::swarm::ClaimTexts& texts, PyObject* name) {
  const std::size_t length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(name));
  const int width = PyUnicode_KIND(name);
  texts.names.push_back({texts.units.size(), length, static_cast<std::uint8_t>(width)});
  texts.units.append(static_cast<const char*>(PyUnicode_DATA(name)), length * static_cast<std::size_t>(width));
}

// An organization's claims are read in one unit; the loop may get its pass between organizations.
qo::py::Task<Listed> ReadClaims(py::object listed) {
  Listed out;
  qo::py::LoopSlicer slicer;
  py::object items = qo::py::Steal(PyObject_GetIter(listed.ptr()));
  if (!items) throw py::error_already_set();
  while (true) {
    co_await slicer.Pass();
    PyObject* next = PyIter_Next(items.ptr());
    if (next == nullptr) break;
    py::object descriptor = py::reinterpret_steal<py::object>(next);
    py::object given = Claims(descriptor);
    if (!given.is_none()) {
      // A list or tuple is read in place (nothing below runs Python code while the text is
      // copied); any other iterable is first made a list, with Python's own error for what is not.
      py::object names = PyList_Check(given.ptr()) || PyTuple_Check(given.ptr())
                             ? given
                             : qo::py::Steal(PySequence_List(given.ptr()));
      if (!names) throw py::error_already_set();
      // The name objects lie anywhere in memory: ask for all of them before reading the first.
      for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(names.ptr()); ++k) {
        __builtin_prefetch(PySequence_Fast_GET_ITEM(names.ptr(), k));
      }
      for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(names.ptr()); ++k) {
        PyObject* name = PySequence_Fast_GET_ITEM(names.ptr(), k);
        if (out.all_text && !PyUnicode_CheckExact(name)) {
          // From here on the names are kept as objects: those copied so far become str objects again.
          py::object held = py::reinterpret_borrow<py::object>(name);
          out.all_text = false;
          for (const qo::swarm::ClaimTexts::Name& t : out.texts.names) {
            out.names.push_back(qo::py::Steal(PyUnicode_FromKindAndData(t.width, out.texts.units.data() + t.offset,
                                                       static_cast<Py_ssize_t>(t.length))));
          }
          out.texts = {};
          out.names.push_back(std::move(held));
          continue;
        }
        if (out.all_text) {
          AppendText(out.texts, name);
        } else {
          out.names.push_back(py::reinterpret_borrow<py::object>(name));
        }
      }
    }
    out.ids.push_back(OrganizationId(descriptor));
    out.ends.push_back(out.all_text ? out.texts.names.size() : out.names.size());
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  if (out.all_text) out.texts.ends = out.ends;
  co_return out;
}

// What the scan found: the overlapping pairs, and for each its shared names (sorted) and, when it
// could be written without Python, its description.
struct Found {
  std::vector<qo::swarm::ExclusiveOverlap> overlaps;
  std::vector<std::string> descriptions;  // per overlap, or empty
  // Capability id -> the name. After a scan by text, made from the text of its first claim
  // (texts.names[first_claim[id]]) when first needed, each overlap's names already in code point
  // order; after a scan by equality, the name object itself, each list sorted when it is made (by
  // Python's comparison).
  std::vector<std::size_t> first_claim;
  mutable std::vector<py::object> names;
  bool by_equality = false;

  // The names of overlap `far` lie anywhere in these tables: ask for their slots now, and for the
  // text entries of overlap `near` (whose slots were asked for earlier).
  void Prefetch(const qo::swarm::ClaimTexts& texts, std::size_t far, std::size_t near) const {
    if (by_equality) return;
    if (far < overlaps.size()) {
      for (std::uint32_t id : overlaps[far].capabilities) {
        __builtin_prefetch(&names[id]);
        __builtin_prefetch(&first_claim[id]);
      }
    }
    if (near < overlaps.size()) {
      for (std::uint32_t id : overlaps[near].capabilities) __builtin_prefetch(&texts.names[first_claim[id]]);
    }
  }

  py::handle Name(const qo::swarm::ClaimTexts& texts, std::uint32_t id) const {
    py::object& name = names[id];
    if (!name) {
      const qo::swarm::ClaimTexts::Name& t = texts.names[first_claim[id]];
      name = qo::py::Steal(PyUnicode_FromKindAndData(t.width, texts.units.data() + t.offset,
                                                 static_cast<Py_ssize_t>(t.length)));
    }
    return name;
  }
};

// Names that are not all exact str: interned by Python's equality, in first-claim order, an
// organization's names in one unit; the pairs are then found on a worker thread when there are many.
qo::py::Task<Found> ScanByEquality(const Listed& listed) {
  Found found;
  found.by_equality = true;
  py::dict ids;  // name -> id
  auto claims = std::make_shared<std::vector<std::vector<std::uint32_t>>>(listed.ids.size());
  qo::py::LoopSlicer slicer;
  std::size_t from = 0;
  for (std::size_t i = 0; i < listed.ids.size(); ++i) {
    co_await slicer.Pass();
    for (std::size_t k = from; k < listed.ends[i]; ++k) {
      const py::object& name = listed.names[k];
      py::object id = qo::py::DictItem(ids, name);
      if (!id) {
        id = py::int_(found.names.size());
        ids[name] = id;
        found.names.push_back(name);
      }
      (*claims)[i].push_back(static_cast<std::uint32_t>(PyLong_AsUnsignedLong(id.ptr())));  // own number: an id this pass gave
    }
    from = listed.ends[i];
  }
  if (listed.names.size() >= kWorkerNames) {
    auto job = [claims] { return qo::swarm::FindExclusiveOverlaps(*claims); };
    found.overlaps = co_await qo::py::ToThread(job);
  } else {
    found.overlaps = qo::swarm::FindExclusiveOverlaps(*claims);
  }
  co_return found;
}

Found FromScan(qo::swarm::ExclusiveScan scan) {
  Found found;
  found.overlaps = std::move(scan.overlaps);
  found.descriptions = std::move(scan.descriptions);
  found.first_claim = std::move(scan.first_claim);
  found.names.resize(found.first_claim.size());
  return found;
}

// The seen-set check, its update and the store of each new conflict, a pair at a time: one pair's
// check, update and store are one unit, nothing awaited within it; the loop may get its pass between
// pairs, where another detection may store pairs of its own (found here as seen).
// `uuids` holds a conflict id (36 characters) per overlap when they were made beforehand.
qo::py::Task<void> StoreDetected(py::object self, const Listed& listed, const qo::swarm::ClaimTexts& texts,
                                 const Found& found, const std::string& uuids, py::object tenant) {
  if (found.overlaps.empty()) co_return;
  Resolver& r = State(self);
  // Both stay the namespace's own across passes: nothing removes a namespace or its seen set.
  qo::py::SteppedDict& seen = r.seen.OpenIn(qo::mod::core::tenancy::ResolveTenant(tenant));
  SeenPairs& pairs = r.seen_pairs[&seen];
  static PyObject* kind = qo::py::Name("exclusive_capability");
  static PyObject* capabilities_key = qo::py::Name("capabilities");
  qo::py::SteppedDict* held = nullptr;  // the namespace's conflict table, opened at the first new conflict
  qo::py::LoopSlicer slicer;
  for (std::size_t k = 0; k < found.overlaps.size(); ++k) {
    co_await slicer.Pass();
    found.Prefetch(texts, k + 8, k + 4);
    const qo::swarm::ExclusiveOverlap& o = found.overlaps[k];
    py::handle a = listed.ids[o.first], b = listed.ids[o.second];
    if (pairs.Has(a.ptr(), b.ptr())) continue;
    py::tuple key = py::make_tuple(a, b, py::handle(kind));
    if (seen.Find(key.ptr()) != nullptr) continue;  // equal ids that are other objects
    // A triple of two str ids and a str can be in no cycle: the collector need not track it (CPython
    // stops tracking such a tuple at its first collection anyway).
    qo::py::UntrackAtomicTuple(key);
    seen.Set(key.ptr(), Py_None);
    pairs.Add(a.ptr(), b.ptr());
    py::list shared(o.capabilities.size());
    for (std::size_t c = 0; c < o.capabilities.size(); ++c) {
      PyObject* name = found.Name(texts, o.capabilities[c]).ptr();
      Py_INCREF(name);
      PyList_SET_ITEM(shared.ptr(), static_cast<Py_ssize_t>(c), name);
    }
    if (found.by_equality && PyList_Sort(shared.ptr()) < 0) throw py::error_already_set();
    const bool written = k < found.descriptions.size() && !found.descriptions[k].empty();
    py::str description(written ? found.descriptions[k] : "both claim " + qo::py::Repr(shared));
    py::dict metadata;
    if (PyDict_SetItem(metadata.ptr(), capabilities_key, shared.ptr()) < 0) throw py::error_already_set();
    py::str conflict_id = uuids.size() >= (k + 1) * kUuidLength ? py::str(uuids.data() + k * kUuidLength, kUuidLength)
                                                                : py::str(qo::telemetry::NewUuid4());
    py::object conflict = qo::py::NewInstance(Conflict{conflict_id, py::reinterpret_borrow<py::object>(a),
                                                       py::reinterpret_borrow<py::object>(b),
                                                       py::reinterpret_borrow<py::object>(kind), description,
                                                       py::none(), metadata});
    if (held == nullptr) held = &Bucket(r, tenant);
    held->Set(conflict_id.ptr(), conflict.ptr());
  }
}

// Detection over the organizations listed: the claims are read, scanned (on a worker thread when
// there are many names), and the new conflicts stored afterwards, each step sliced on the loop.
qo::py::Task<py::object> DetectIn(py::object self, py::object listed_orgs, py::object tenant) {
  Listed listed = co_await ReadClaims(listed_orgs);
  if (!listed.all_text) {
    Found found = co_await ScanByEquality(listed);
    co_await StoreDetected(self, listed, listed.texts, found, std::string(), tenant);
    co_return py::none();
  }
  auto texts = std::make_shared<const qo::swarm::ClaimTexts>(std::move(listed.texts));
  struct Scanned {
    qo::swarm::ExclusiveScan scan;
    std::string uuids;  // a conflict id per overlap, should it be new
  };
  Scanned scanned;
  if (texts->names.size() >= kWorkerNames) {
    auto job = [texts] {
      Scanned out{qo::swarm::ScanExclusiveClaims(*texts), std::string()};
      out.uuids.reserve(out.scan.overlaps.size() * kUuidLength);
      for (std::size_t k = 0; k < out.scan.overlaps.size(); ++k) out.uuids += qo::telemetry::NewUuid4();
      return out;
    };
    scanned = co_await qo::py::ToThread(job);
  } else {
    scanned.scan = qo::swarm::ScanExclusiveClaims(*texts);
  }
  Found found = FromScan(std::move(scanned.scan));
  co_await StoreDetected(self, listed, *texts, found, scanned.uuids, tenant);
  co_return py::none();
}

// The namespace's conflicts as they stand when listing begins, a conflict at a time: each is
// listed when it is open as it is checked.
qo::py::Task<py::object> OpenConflicts(py::object self, py::object parties, py::object tenant) {
  py::list out;
  py::list held = State(self).conflicts.Values(tenant);
  qo::py::LoopSlicer slicer;
  for (py::handle conflict : held) {  // this call's own list: no user code can reach it
    co_await slicer.Pass();
    if (Settled(conflict)) continue;
    if (!parties.is_none()) {
      int a = PySequence_Contains(parties.ptr(), Field(conflict, &Conflict::organization_a, "organization_a").ptr());
      if (a < 0) throw py::error_already_set();
      int b = a == 1 ? 1 : PySequence_Contains(parties.ptr(), Field(conflict, &Conflict::organization_b, "organization_b").ptr());
      if (b < 0) throw py::error_already_set();
      if (b == 0) continue;
    }
    out.append(conflict);
  }
  co_return out;
}

qo::py::Task<py::object> Detect(py::object self, py::object parties, py::object tenant) {
  Resolver& r = State(self);
  if (!r.registry.is_none()) {
    py::object listed =
        co_await qo::py::MaybeAwait(r.registry.attr("list_organizations")(py::arg("tenant") = tenant));
    py::object done = co_await DetectIn(self, listed, tenant);
  }
  py::object open = co_await OpenConflicts(self, parties, tenant);
  co_return open;
}

// The table's entry for the name (exact key), or null: a dict is read directly, any other mapping
// through its own item access.
py::object Strategy(Resolver& r, py::handle name) {
  if (PyDict_CheckExact(r.strategies.ptr())) return qo::py::DictItem(r.strategies, name);
  PyObject* found = PyObject_GetItem(r.strategies.ptr(), name.ptr());
  if (found == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
  }
  return py::reinterpret_steal<py::object>(found);
}

qo::py::Task<py::object> Descriptor(Resolver& r, py::object id, py::object tenant) {
  py::object found;
  if (qo::mod::swarm::registry::LookupBuiltin(r.registry, id, tenant, &found)) co_return found;
  found = co_await qo::py::MaybeAwait(r.registry.attr("get")(id, py::arg("tenant") = tenant));
  co_return found;
}

qo::py::Task<py::object> Resolve(py::object self, py::object conflict_id, py::object name, py::object tenant) {
  Resolver& r = State(self);
  py::object conflict = r.conflicts.Find(tenant, conflict_id);
  if (!conflict) Refuse("unknown conflict: " + qo::py::Str(conflict_id));
  py::object strategy = Strategy(r, name);
  if (!strategy) Refuse("unknown conflict strategy: " + qo::py::Str(name));
  py::dict context;
  context["tenant"] = tenant;
  context["consensus"] = r.consensus;
  context["agent_runtime"] = r.runtime;
  context["policy"] = r.policy;
  if (!r.registry.is_none()) {
    py::object a = co_await Descriptor(r, Field(conflict, &Conflict::organization_a, "organization_a"), tenant);
    context["org_a"] = a;
    py::object b = co_await Descriptor(r, Field(conflict, &Conflict::organization_b, "organization_b"), tenant);
    context["org_b"] = b;
  }
  py::object resolution = co_await qo::py::MaybeAwait(strategy.attr("resolve")(conflict, context));
  r.resolutions.OpenIn(qo::mod::core::tenancy::ResolveTenant(tenant)).Set(conflict_id.ptr(), resolution.ptr());
  py::object metadata = qo::py::Attr(resolution, "metadata");
  py::object reached = metadata.attr("get")(py::str("reached"), py::bool_(true));
  py::object text = qo::py::Attr(resolution, "resolution");
  if (qo::py::Truthy(reached)) {
    if (Conflict* c = const_cast<Conflict*>(qo::py::AsExactly<Conflict>(conflict))) {
      c->resolution = text;
    } else {
      py::setattr(conflict, "resolution", text);
    }
  }
  if (!r.events.is_none()) {
    py::dict data;
    data["conflict_id"] = conflict_id;
    data["strategy"] = name;
    data["resolution"] = text;
    co_await qo::py::MaybeAwait(r.events.attr("emit")(py::str("swarm.conflict.resolved"), data));
  }
  co_return resolution;
}

void RecordHumanResolution(py::object self, py::object conflict_id, py::object decision, py::object resolved_by,
                           py::object tenant) {
  Resolver& r = State(self);
  py::object conflict = r.conflicts.Find(tenant, conflict_id);
  if (!conflict) Refuse("unknown conflict: " + qo::py::Str(conflict_id));
  py::object metadata = Field(conflict, &Conflict::metadata, "metadata");
  metadata[py::str("human_resolution")] = decision;
  metadata[py::str("resolved_by")] = resolved_by;
}

py::list GetConflicts(py::object self, py::object tenant) {
  return State(self).conflicts.Values(tenant);
}

py::dict Namespaces(py::object self) {
  return State(self).conflicts.KeySets();
}

py::dict DefaultStrategies() {
  return qo::mod::organization::StrategyTable({
      qo::py::ImportName::kConflictPriorityStrategy,
      qo::py::ImportName::kConflictCapabilityStrategy,
      qo::py::ImportName::kConflictConfidenceStrategy,
      qo::py::ImportName::kConflictVotingStrategy,
      qo::py::ImportName::kConflictPolicyStrategy,
      qo::py::ImportName::kConflictMediationStrategy,
      qo::py::ImportName::kConflictHumanStrategy,
  });
}

}  // namespace
}  // namespace qo::mod::swarm::conflict_resolver

namespace qo::modules {

void BindSwarmConflictInMemory(py::module_& m) {
  namespace swarm_conflict_resolver = qo::mod::swarm::conflict_resolver;
  using swarm_conflict_resolver::Resolver;
  using qo::py::MakeFast;
  m.doc() = "InMemoryConflictResolver: conflicts between organizations per tenant namespace, detected and resolved.";
  qo::py::ImportModule("quarlo.swarm.types.errors");
  qo::py::ImportModule("quarlo.swarm.types.models");
  qo::py::ImportModule("quarlo.swarm.conflict.strategies");
  py::class_<Resolver> cls(
      m, "InMemoryConflictResolver",
      "Keeps the conflicts between organizations per tenant namespace, detects pairs of organizations whose metadata "
      "\"exclusive_capabilities\" overlap (once per ordered pair), resolves a conflict with the strategy of that "
      "name (the seven built-in ones unless `strategies` is given) and emits \"swarm.conflict.resolved\". "
      "max_conflicts caps a namespace by evicting settled conflicts, oldest first (open ones are never evicted); "
      "max_namespaces caps the namespaces other than the default one. No caller is checked here: access control is "
      "the swarm manager's.",
      qo::py::GcType<Resolver>());
  cls.def(py::init([](py::object registry, py::object consensus, py::object agent_runtime, py::object policy,
                      py::object events, py::object strategies, py::object max_conflicts, py::object max_namespaces) {
            qo::py::CheckCount(max_conflicts, "max_conflicts", LLONG_MIN, true);  // None or 0: no cap
            qo::py::CheckCount(max_namespaces, "max_namespaces", LLONG_MIN, true);  // None or 0: no cap
            Resolver r;
            r.registry = registry;
            r.consensus = consensus;
            r.runtime = agent_runtime;
            r.policy = policy;
            r.events = events;
            r.strategies = !strategies.is_none() && qo::py::Truthy(strategies) ? strategies
                                                                               : py::object(swarm_conflict_resolver::DefaultStrategies());
            r.max_conflicts = max_conflicts;
            r.max_namespaces = max_namespaces;
            return r;
          }),
          py::arg("registry") = py::none(), py::arg("consensus") = py::none(), py::arg("agent_runtime") = py::none(),
          py::arg("policy") = py::none(), py::arg("events") = py::none(), py::arg("strategies") = py::none(),
          py::arg("max_conflicts") = py::none(), py::arg("max_namespaces") = py::none());
  qo::py::DefFunction(cls, "namespaces", MakeFast("namespaces", &swarm_conflict_resolver::Namespaces), "self",
                      "A new map of every namespace to a new set of its conflict ids.");
  qo::py::DefFunction(cls, "add_conflict", MakeFast("add_conflict", &swarm_conflict_resolver::AddConflict), "self, conflict, *, tenant=None",
                      "Stores the conflict under its id (keeping an id's place), then applies the conflict cap.");
  qo::py::DefAsync(cls, "detect", MakeFast("detect", &swarm_conflict_resolver::Detect), "self, parties=None, *, tenant=None",
                   "Detects new exclusive-capability conflicts (with a registry), then gives the namespace's open "
                   "conflicts, those involving one of `parties` when given.");
  qo::py::DefAsync(cls, "resolve", MakeFast("resolve", &swarm_conflict_resolver::Resolve), "self, conflict_id, strategy, *, tenant=None",
                   "Resolves the conflict with the named strategy, stores the resolution, settles the conflict unless "
                   "the resolution's metadata says \"reached\" False, and emits \"swarm.conflict.resolved\".");
  qo::py::DefAsyncImmediate(cls, "record_human_resolution",
                            MakeFast("record_human_resolution", &swarm_conflict_resolver::RecordHumanResolution),
                            "self, conflict_id, decision, resolved_by='', *, tenant=None",
                            "Writes \"human_resolution\" and \"resolved_by\" into the conflict's metadata.");
  qo::py::DefAsyncImmediate(cls, "get_conflicts", MakeFast("get_conflicts", &swarm_conflict_resolver::GetConflicts), "self, *, tenant=None",
                            "A new list of the namespace's conflicts, open and settled, oldest first.");
  auto prop = [&](const char* name, py::object Resolver::*member) {
    qo::py::DefPlainProperty(cls, name, py::cpp_function([member](py::object self) { return swarm_conflict_resolver::State(self).*member; }),
                             "");
  };
  prop("_registry", &Resolver::registry);
  prop("_consensus", &Resolver::consensus);
  prop("_runtime", &Resolver::runtime);
  prop("_policy", &Resolver::policy);
  prop("_events", &Resolver::events);
  prop("_max_conflicts", &Resolver::max_conflicts);
  prop("_max_namespaces", &Resolver::max_namespaces);
  qo::py::DefPlainProperty(cls, "_strategies",
                           py::cpp_function([](py::object self) { return swarm_conflict_resolver::State(self).strategies; }),
                           "Strategy name -> strategy.");
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kSwarmConflictResolver), cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryConflictResolver"));
}

}  // namespace qo::modules
