// quarlo.memory.backend: the storage contract MemoryBackend that every memory store implements, the
// reader of text time bounds, and InMemoryBackend, the process-local store.
//
// Concurrency: event loop thread, GIL held. InMemoryBackend's operations never suspend, so two of
// them never interleave; it takes no lock and is not for use from several threads.
#include <cstring>
#include <stdexcept>

#include "bridge/abc.hpp"
#include "bridge/instance.hpp"
#include "bridge/methods.hpp"
#include "quarlo/memory/backend/store_values.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/object_keys.hpp"
#include "bridge/owned_items.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/stepped_dict.hpp"
#include "quarlo/memory/record.hpp"
#include "quarlo/memory/values.hpp"
#include "quarlo/memory/pipeline/steps.hpp"

namespace qo::mod::memory::backend::package {

namespace py = pybind11;

namespace {

// Starts with a space because the class name of the refusing backend is put in front of it.
constexpr const char* kTenantsRefusal =
    " does not enumerate tenants. Implement `tenants()` (e.g. SELECT DISTINCT tenant) to make per-tenant "
    "maintenance loopable over this backend.";

// The process-local store: records by (tenant, id) in first-insertion order, feedback in arrival
// order, one scoring-weights copy per tenant. The records' table grows, and lets go, a few entries a
// step however many it holds.
struct InMemoryBackend {
  // The keys are the tuples KeyOf builds, with text keys for both parts. A lookup has to build its
  // key the same way or it will miss.
  qo::py::SteppedDict store;
  // Pairs of (tenant text key, feedback object). There is no index by tenant, so a listing walks
  // the pairs of all tenants.
  py::list feedback;
  // Tenant text key to a private dict of weights, copied on the way in and again on the way out.
  py::dict policies;

  // Reports the Python objects the store owns to the garbage collector. A member added to the
  // struct must be visited here too, or cycles through it are never found. A nonzero answer from a
  // visit has to be returned at once.
  int Traverse(visitproc visit, void* arg) const {
    if (int r = store.Traverse(visit, arg)) return r;
    Py_VISIT(feedback.ptr());
    Py_VISIT(policies.ptr());
    return 0;
  }
  void Clear() {
    // The members are replaced by empty containers before the old ones are let go. Releasing them
    // can run finalizers that reach this object again, and those then find valid, empty members.
    // The old containers go when the locals end, after the table's release.
    py::object f = std::exchange(feedback, py::list());
    py::object p = std::exchange(policies, py::dict());
    store.ReleaseAll();
  }
};

// A missing, None or empty tenant all become the empty text, so a record without a tenant still
// gets a well-formed key: id "a" is filed under ("", "a").
py::object TenantOf(py::handle record) {
  py::object t = qo::py::AttrOr(record, "tenant", py::handle());
  if (!t || t.is_none() || !qo::py::Truthy(t)) return py::str("");
  return t;
}

// Records are filed, and tenants and ids matched, by their text (qo::py::TextKey): the table and the
// walks, the scoring policies and the feedback then agree on which tenant and which id a caller's
// str subclass names, whatever its own == says. The records themselves are kept as given.
py::tuple KeyOf(py::handle record) {
  // Put files by this key. Get and Delete build theirs from their arguments in the same order,
  // tenant first; KeysWithId, GetBatch and Tenants rely on that order when they read one part by
  // position.
  return py::make_tuple(qo::py::TextKey(TenantOf(record)), qo::py::TextKey(record.attr("id")));
}

// `key` is a TextKey: taken once for a walk's tenant or id.
bool SameText(py::handle a, py::handle key) { return qo::py::TextEqual(qo::py::TextKey(a), key); }

// Asks the record's own method. A record that has no is_expired counts as never expiring, so
// objects of other classes can be stored.
bool IsExpired(py::handle record) {
  py::object test = qo::py::AttrOr(record, "is_expired", py::handle());
  if (!test) return false;
  return qo::py::Truthy(test());
}

// Turns an expired record into None for the reads that return single records. It hides the record
// without removing it; that is left to the deleting operations.
py::object Live(py::handle record) {
  if (record.is_none() || IsExpired(record)) return py::none();
  return py::reinterpret_borrow<py::object>(record);
}

// Prefers memory_type and falls back to type when the first is missing, None or falsy. The
// fallback is returned even if falsy, and None stands for a record with neither.
py::object TypeOf(py::handle record) {
  py::object t = qo::py::AttrOr(record, "memory_type", py::handle());
  if (t && !t.is_none() && qo::py::Truthy(t)) return t;
  t = qo::py::AttrOr(record, "type", py::handle());
  return t ? t : py::object(py::none());
}

// The same preference for times: created_at first, then timestamp, then None. The value may be a
// date-time or something else; Query does the conversion.
py::object TimeOf(py::handle record) {
  py::object t = qo::py::AttrOr(record, "created_at", py::handle());
  if (t && !t.is_none() && qo::py::Truthy(t)) return t;
  t = qo::py::AttrOr(record, "timestamp", py::handle());
  return t ? t : py::object(py::none());
}

// A walk's reads of expiry and time: a MemoryRecord itself (not a subclass) has its fields read where
// they are, and, while its class keeps the record's own expiry rule, the rule applied to them without
// a call of the method; any other record is asked by attribute, as IsExpired and TimeOf ask.
class WalkReads {
 public:
  // Whether the class still has its own expiry rule is asked once, here. Query and Count make a
  // new object for each call, so a rule replaced between two calls is noticed by the next one.
  WalkReads()
      : record_type_(reinterpret_cast<PyTypeObject*>(qo::py::Imported(qo::py::ImportName::kMemoryRecord).ptr())),
        own_rule_(qo::mod::memory::record::OwnExpiryRule()) {}

  bool Expired(py::handle record) const {
    // The exact type is compared because a subclass may override is_expired; reading its fields
    // directly would pass over that override.
    if (!own_rule_ || Py_TYPE(record.ptr()) != record_type_) return IsExpired(record);
    namespace rec = qo::mod::memory::record;
    py::object ttl = rec::PeekField(record, TtlAt(), qo::py::Name("ttl"));
    // No ttl means no expiry, settled before the creation time is read.
    if (ttl.is_none()) return false;
    return rec::ExpiredBy(rec::PeekField(record, CreatedAt(), qo::py::Name("created_at")), ttl);
  }

  py::object Time(py::handle record) const {
    // Does not look at own_rule_: a replaced expiry rule changes how expiry is judged, not where
    // the creation time is kept.
    if (Py_TYPE(record.ptr()) != record_type_) return TimeOf(record);
    py::object t = qo::mod::memory::record::PeekField(record, CreatedAt(), qo::py::Name("created_at"));
    // An unset creation time falls back to timestamp as TimeOf does, so the quick path and the
    // general one agree on a record's time.
    if (!t.is_none() && qo::py::Truthy(t)) return t;
    t = qo::py::AttrOr(record, "timestamp", py::handle());
    return t ? t : py::object(py::none());
  }

 private:
  // The positions of the two fields among the record's, looked up once.
  static int TtlAt() {
    // A function-local static is initialised at the first call and kept for the life of the
    // process, so the search by name is not repeated for each record. This relies on the field
    // order being fixed.
    static const int at = Find("ttl");
    return at;
  }
  static int CreatedAt() {
    static const int at = Find("created_at");
    return at;
  }
  static int Find(const char* name) {
    for (int i = 0; i < qo::mod::memory::record::kFieldCount; ++i) {
      if (std::strcmp(qo::mod::memory::record::FieldName(i), name) == 0) return i;
    }
    // Reached when the name matches none of the fields. Throwing stops a wrong position from being
    // used to read some other field.
    throw std::logic_error("MemoryRecord has no such field");
  }

  PyTypeObject* record_type_;
  bool own_rule_;
};

// Calls f(key, value) for every entry of `d` in order, with references of its own to both, until f
// returns false. A large store is walked whole within one call: between entries, while the walk
// holds none of the dict's references, threads that wait for the GIL are let have it.
template <class F>
void ForEachEntry(qo::py::SteppedDict& d, F&& f) {
  qo::py::GilTurns turns;
  qo::py::SteppedDict::Cursor cursor(d);
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  for (;;) {
    // The turn is offered before the cursor moves because the pointers Next hands out are
    // borrowed. Offered between Next and the two lines that take references, it would let another
    // thread remove the entry while it is in use.
    turns.Step();
    if (!cursor.Next(&key, &value)) return;
    // The callback may run Python code, such as a record's is_expired, which can remove this very
    // entry. Owned references keep the key and the value valid until the callback returns.
    py::object k = py::reinterpret_borrow<py::object>(key);
    py::object v = py::reinterpret_borrow<py::object>(value);
    // False from the callback means stop, not skip: a callback that rejects an entry must still
    // return true to see the next one.
    if (!f(k, v)) return;
  }
}

// The same over a list, by index, its size read at every step.
template <class F>
void ForEachItem(const py::list& l, F&& f) {
  qo::py::GilTurns turns;
  for (Py_ssize_t i = 0;; ++i) {
    turns.Step();
    // Checked after the turn, since another thread may have shortened the list meanwhile and the
    // item read below does no bounds check of its own.
    if (i >= PyList_GET_SIZE(l.ptr())) return;
    // An owned reference, for the same reason as in the walk over the table: the callback may run
    // code that drops the item from the list.
    py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(l.ptr(), i));
    f(item);
  }
}

// The ids stored under the key id part `id`, in store order.
std::vector<py::tuple> KeysWithId(qo::py::SteppedDict& store, py::handle id) {
  // The table is keyed by tenant and id together, so finding an id alone takes a walk over all the
  // entries. The result holds at most one key per tenant, expired records included, and owns its
  // tuples, so they stay usable if the table changes.
  std::vector<py::tuple> out;
  // Taken once for the walk; taking it inside the callback would repeat the conversion for each
  // entry.
  const py::object want = qo::py::TextKey(id);
  ForEachEntry(store, [&](py::handle k, py::handle) {
    py::tuple key = py::reinterpret_borrow<py::tuple>(k);
    if (qo::py::TextEqual(key[1], want)) out.push_back(key);
    return true;
  });
  return out;
}

// With a tenant this is one lookup. Without one it walks the whole store to learn whether the id
// is unique, and its cost grows with the number of records.
py::object Get(py::handle self, py::handle id, py::handle tenant) {
  InMemoryBackend& b = qo::py::Self<InMemoryBackend>(self);
  if (!tenant.is_none()) {
    // Held here: the record's is_expired may take it out of the store.
    py::object r = py::reinterpret_borrow<py::object>(b.store.Find(py::make_tuple(qo::py::TextKey(tenant), qo::py::TextKey(id)).ptr()));
    return r ? Live(r) : py::none();
  }
  std::vector<py::tuple> keys = KeysWithId(b.store, id);
  if (keys.empty()) return py::none();
  // The number includes expired records, since the keys are gathered without asking about expiry:
  // id "a" held live by one tenant and expired by another is still ambiguous.
  if (keys.size() > 1) store_values::RaiseAmbiguousId(id, keys.size(), "get");
  py::object r = py::reinterpret_borrow<py::object>(b.store.Find(keys[0].ptr()));  // gone meanwhile: none
  return r ? Live(r) : py::none();
}

py::object GetBatch(py::handle self, py::handle ids) {
  InMemoryBackend& b = qo::py::Self<InMemoryBackend>(self);
  // A set of text keys, so an id listed twice still gives its record once, and the store is walked
  // a single time however many ids are asked for.
  py::set wanted;
  for (py::handle id : py::reinterpret_borrow<py::object>(ids)) qo::py::SetAdd(wanted, qo::py::TextKey(id));
  py::list out;
  ForEachEntry(b.store, [&](py::handle k, py::handle v) {
    py::tuple key = py::reinterpret_borrow<py::tuple>(k);
    // The id is tested before expiry, so is_expired runs just for the records that were asked for.
    if (!wanted.contains(key[1])) return true;
    py::object r = Live(v);
    if (!r.is_none()) out.append(r);
    return true;
  });
  return out;
}

// Works on keys alone and never asks about expiry, which is why it can remove a record that Get
// already hides.
py::object Delete(py::handle self, py::handle id, py::handle tenant) {
  InMemoryBackend& b = qo::py::Self<InMemoryBackend>(self);
  if (!tenant.is_none()) {
    return py::bool_(b.store.Erase(py::make_tuple(qo::py::TextKey(tenant), qo::py::TextKey(id)).ptr()));
  }
  std::vector<py::tuple> keys = KeysWithId(b.store, id);
  if (keys.empty()) return py::bool_(false);
  // Raised before anything is erased, so an ambiguous id leaves the records of all the tenants in
  // place.
  if (keys.size() > 1) store_values::RaiseAmbiguousId(id, keys.size(), "delete");
  b.store.Erase(keys[0].ptr());
  return py::bool_(true);
}

// Compares the text forms that ValueText gives, so the caller's type values need not be the same
// objects as the record's. The record's text is worked out once and then compared with each wanted
// type until one matches.
bool TypeMatches(py::handle record_type, py::handle types) {
  std::string text = store_values::ValueText(record_type);
  for (py::handle t : types) {
    if (store_values::ValueText(t) == text) return true;
  }
  return false;
}

// All the arguments are read before the walk starts, so a bad limit or time bound raises even on
// an empty store. The filters then run from tenant to type to expiry to time, and the first one a
// record fails ends the work on it.
py::object Query(py::handle self, py::handle tenant, py::handle types, py::handle after, py::handle before,
                 py::handle within_days, py::handle limit) {
  InMemoryBackend& b = qo::py::Self<InMemoryBackend>(self);
  // Worked out even without a tenant, in which case the filter below does not look at it.
  const py::object want = qo::py::TextKey(tenant);
  // Read before anything else, as every store reads it: None keeps every record, a count past 64
  // bits is the largest, a negative or fractional one is refused naming it.
  const std::optional<long long> cap = qo::py::ReadCount(limit, "limit", 0, true);
  py::handle datetime_cls = qo::py::Imported(qo::py::ImportName::kDatetimeDatetime);
  py::object cutoff = store_values::WithinDaysCutoff(within_days);
  // None and empty text both mean no bound. A bound that parses to None does not filter either, as
  // the checks in the walk skip it.
  py::object after_bound = (!after.is_none() && qo::py::Truthy(after)) ? store_values::ParseTemporalBound(after) : py::none();
  py::object before_bound =
      (!before.is_none() && qo::py::Truthy(before)) ? store_values::ParseTemporalBound(before) : py::none();
  // An empty list of types filters nothing, the same as None; it does not mean that no type is
  // wanted. The length is taken here, so `types` must be a sized collection and not a generator.
  bool filter_types = !types.is_none() && py::len(types) > 0;
  const WalkReads reads;
  py::list results;
  // The walk ends once it has the first `limit` records: those after them are not looked at.
  const Py_ssize_t most =
      cap ? static_cast<Py_ssize_t>(std::min<long long>(*cap, PY_SSIZE_T_MAX)) : PY_SSIZE_T_MAX;
  // The walk appends a record before it compares the size with the limit, so a limit of 0 would
  // let one record through without this return.
  if (most == 0) return results;
  ForEachEntry(b.store, [&](py::handle, py::handle record) {
    // Returning true passes over the record and goes on. The tenant is read from the record itself
    // here, not from its key.
    if (!tenant.is_none() && !SameText(record.attr("tenant"), want)) return true;
    if (filter_types && !TypeMatches(TypeOf(record), types)) return true;
    if (reads.Expired(record)) return true;
    py::object t = reads.Time(record);
    py::object dt = py::none();
    // A date-time is used directly; any other non-empty value is turned into text and parsed by
    // the same reader as the caller's bounds, so both sides are brought to a comparable form.
    if (qo::py::IsInstance(t, datetime_cls)) {
      dt = t;
    } else if (!t.is_none() && qo::py::Truthy(t)) {
      dt = store_values::ParseTemporalBound(py::str(t));
    }
    // A record with no time, or with one that cannot be parsed, skips the three checks below and
    // stays in the result.
    if (!dt.is_none()) {
      // Just strictly earlier or later times are dropped, which makes the bounds inclusive: with
      // after 10:00 and before 12:00, records at 10:00 and 12:00 stay, while 09:59 and 12:01 go.
      if (!after_bound.is_none() && store_values::Earlier(dt, after_bound)) return true;
      // The operands are swapped here: the record is dropped when the bound is earlier than the
      // record's time.
      if (!before_bound.is_none() && store_values::Earlier(before_bound, dt)) return true;
      if (!cutoff.is_none() && store_values::Earlier(dt, cutoff)) return true;
    }
    results.append(record);
    // With a limit of 2, the first append leaves size 1 and the walk goes on; the second gives 2,
    // the comparison is false and the walk ends.
    return PyList_GET_SIZE(results.ptr()) < most;
  });
  return results;
}

// Walks the store and leaves out expired records, so the number can be lower than the length of
// what Entries returns for the same tenant.
py::object Count(py::handle self, py::handle tenant) {
  InMemoryBackend& b = qo::py::Self<InMemoryBackend>(self);
  const py::object want = qo::py::TextKey(tenant);
  Py_ssize_t n = 0;
  const WalkReads reads;
  ForEachEntry(b.store, [&](py::handle, py::handle record) {
    if (!tenant.is_none() && !SameText(record.attr("tenant"), want)) return true;
    if (!reads.Expired(record)) ++n;
    return true;
  });
  return py::int_(n);
}

// Does not ask about expiry, so maintenance code sees records that Get and Query hide. The list is
// new, but the records in it are the stored objects.
py::object Entries(py::handle self, py::handle tenant) {
  InMemoryBackend& b = qo::py::Self<InMemoryBackend>(self);
  const py::object want = qo::py::TextKey(tenant);
  py::list out;
  ForEachEntry(b.store, [&](py::handle, py::handle record) {
    if (tenant.is_none() || SameText(record.attr("tenant"), want)) out.append(record);
    return true;
  });
  return out;
}

// Works in two passes: the walk just collects keys and the removal follows, so the table is not
// changed by this operation under its own cursor.
py::object DeleteExpired(py::handle self, py::handle tenant) {
  InMemoryBackend& b = qo::py::Self<InMemoryBackend>(self);
  const py::object want = qo::py::TextKey(tenant);
  std::vector<py::object> doomed;
  ForEachEntry(b.store, [&](py::handle key, py::handle record) {
    if (!IsExpired(record)) return true;
    if (!tenant.is_none() && !SameText(record.attr("tenant"), want)) return true;
    // The key is kept with a reference of its own, because it must outlive the callback and, in
    // the second pass, the entry it came from.
    doomed.push_back(py::reinterpret_borrow<py::object>(key));
    return true;
  });
  // The removal pass may be as long as the walk, so it gives waiting threads their turns as well.
  qo::py::GilTurns turns;
  for (auto& k : doomed) {
    turns.Step();
    b.store.Erase(k.ptr());  // gone meanwhile: nothing to remove
  }
  return py::int_(doomed.size());
}

py::object Clear(py::handle self, py::handle tenant) {
  InMemoryBackend& b = qo::py::Self<InMemoryBackend>(self);
  const py::object want = qo::py::TextKey(tenant);
  // Without a tenant the table empties itself and gives the number, with no keys collected.
  // Feedback and policies are not touched on either path.
  if (tenant.is_none()) {
    return py::int_(b.store.Clear());
  }
  // Collects first and erases afterwards, as DeleteExpired does, but takes the tenant's records
  // whether expired or not.
  std::vector<py::object> doomed;
  ForEachEntry(b.store, [&](py::handle key, py::handle record) {
    if (SameText(record.attr("tenant"), want)) doomed.push_back(py::reinterpret_borrow<py::object>(key));
    return true;
  });
  qo::py::GilTurns turns;
  for (auto& k : doomed) {
    turns.Step();
    b.store.Erase(k.ptr());  // gone meanwhile: nothing to remove
  }
  return py::int_(doomed.size());
}

// Reads the tenants from the keys, not from the records, so records filed without a tenant show up
// as the empty text.
py::object Tenants(py::handle self) {
  InMemoryBackend& b = qo::py::Self<InMemoryBackend>(self);
  py::set seen;
  ForEachEntry(b.store, [&](py::handle key, py::handle) {
    qo::py::SetAdd(seen, py::reinterpret_borrow<py::tuple>(key)[0]);
    return true;
  });
  py::list out(seen);
  // A set has no useful order; sorting makes the answer the same from call to call. The elements
  // are text keys, so they can be compared with one another.
  out.attr("sort")();
  return out;
}

// Walks the feedback of all tenants and applies the limit after the filters, so a small limit
// shortens the answer but not the walk.
py::object ListFeedback(py::handle self, py::handle tenant, py::handle result_id, py::handle limit, py::handle user) {
  InMemoryBackend& b = qo::py::Self<InMemoryBackend>(self);
  const py::object want = qo::py::TextKey(tenant);
  const std::optional<long long> cap = qo::py::ReadCount(limit, "limit", 0, true);
  py::list rows;
  ForEachItem(b.feedback, [&](py::handle pair) {
    py::tuple p = py::reinterpret_borrow<py::tuple>(pair);
    // The stored tenant and the wanted one are compared by text, in keeping with the table's keys.
    if (!SameText(p[0], want)) return;
    py::object fb = p[1];
    // The attribute is read just when its filter is given, so feedback without a result_id or
    // user_id can be stored and listed as long as nobody filters on it.
    if (!result_id.is_none() && !qo::py::Equal(fb.attr("result_id"), result_id)) return;
    if (!user.is_none() && !qo::py::Equal(fb.attr("user_id"), user)) return;
    rows.append(fb);
  });
  if (!cap) return rows;
  // Brings the limit within the range of a list index before slicing. With 5 matching rows, a
  // limit of 3 gives the three that arrived first and a limit of 100 gives all 5.
  const auto n = static_cast<Py_ssize_t>(std::min<long long>(*cap, PY_SSIZE_T_MAX));
  return rows[py::slice(0, std::min<Py_ssize_t>(n, py::len(rows)), 1)];
}

void BindInterface(py::module_& m) {
  py::object base = qo::py::MakeAbstractClass(
      m, "MemoryBackend",
      "The storage contract of long-term memory records. Stores implement the nine abstract operations; the "
      "four capability properties answer False unless a store says otherwise, and callers probe optional "
      "operations (search, put_feedback, list_feedback, put_scoring_policy, get_scoring_policy, "
      "relationship_entries, close) before calling them. An operation that stands for others (query_candidates "
      "for query, relationship_entries for entries) is used only where the store's class gives it at least as "
      "deep as those; a subclass that overrides query or entries alone has them called.");
  // Pairs of property name and documentation, from which the loop below makes the properties.
  const char* caps[][2] = {
      {"supports_vector_search",
       "True when the store has `search` (similarity over stored embeddings). The semantic, "
       "hybrid and rank-fusion strategies call `search` only with a query vector in hand, so "
       "never while the embedder needs a corpus fit and is not fitted (the \"tfidf\" embedder "
       "until its `fit`, `load` or an `EmbeddingReindexer.reindex`), and only for a search the "
       "store can answer whole: every memory type, no time bound, no type lists or maximum age in "
       "the policy, and an owner only when `search` takes `user`. Otherwise they score the "
       "records of `query` themselves and `search` is not called. An answer of [] says the store "
       "searched and found nothing; the strategies then take their candidates from `query` (the "
       "semantic one only without a positive `min_score`)."},
      {"supports_feedback_persistence", "True when the store keeps feedback through put_feedback/list_feedback."},
      {"supports_policy_persistence", "True when the store keeps per-tenant scoring weights."},
      {"supports_ordered_query", "True when `query` returns newest first and applies `limit` to that order."},
  };
  for (auto& cap : caps) {
    // An ordinary property and not an abstract one, so a store that lacks the capability need not
    // mention it; one that has it overrides the answer.
    qo::py::DefPlainProperty(base, cap[0], py::cpp_function([](py::handle) { return false; }), cap[1]);
  }
  qo::py::AbstractAsyncMethod(base, "put", "self, record", "Stores the record under (its tenant, its id).");
  qo::py::AbstractAsyncMethod(base, "get", "self, id: str, tenant: str | None = None",
                              "The live record with `id` (of `tenant` when given), or None.");
  qo::py::AbstractAsyncMethod(base, "get_batch", "self, ids: list[str]",
                              "The live records whose id is among `ids`, from every tenant.");
  qo::py::AbstractAsyncMethod(base, "delete", "self, id: str, tenant: str | None = None",
                              "Removes the record; True when one was removed.");
  qo::py::AbstractAsyncMethod(
      base, "query",
      "self, *, tenant: str | None = None, types: list | None = None, after: str | None = None, before: str | None "
      "= None, within_days: int | None = None, limit: int | None = None",
      "The live records that pass every given filter. `within_days` keeps the records created in the last that "
      "many days: None or 0 bounds nothing, a bound further back than any date keeps every record, a negative "
      "one keeps none, and NaN is a ValueError.");
  store_values::DefQueryCandidates(base, "The records a caller is about to score: what `query` gives for the same arguments.");
  qo::py::AbstractAsyncMethod(base, "count", "self, tenant: str | None = None", "The number of records of the tenant, or of all.");
  qo::py::AbstractAsyncMethod(base, "entries", "self, *, tenant: str | None = None",
                              "The records of the tenant, or of all, for maintenance.");
  qo::py::AbstractAsyncMethod(base, "delete_expired", "self, tenant: str | None = None",
                              "Removes expired records; the number removed.");
  qo::py::AbstractAsyncMethod(base, "clear", "self, tenant: str | None = None",
                              "Removes every record of the tenant, or of the store; the number removed.");
  // Has a body, unlike the abstract operations, so a store without it can still be created and
  // fails just when its tenants are asked for.
  qo::py::DefAsyncImmediate(base, "tenants", qo::py::MakeFast("tenants", [](py::handle self) -> py::object {
                              // Takes the name from the object's actual class, so the message
                              // names the subclass that lacks the operation, not this base.
                              std::string name = py::str(py::type::handle_of(self).attr("__name__"));
                              qo::py::RaiseBuiltin(PyExc_NotImplementedError, name + kTenantsRefusal);
                            }),
                            "self", "The distinct tenants of the stored records; this base refuses (NotImplementedError).");
  // Comes after the abstract operations have been declared on the class.
  qo::py::FinishAbstractClass(base);
}

// Needs the interface class to be in the module already, since its last step looks that class up
// there.
void BindInMemory(py::module_& m) {
  py::class_<InMemoryBackend> cls(
      m, "InMemoryBackend",
      "The process-local memory store: records by (tenant, id) in insertion order, relevance feedback and "
      "per-tenant scoring weights, for the life of the object. Expired records are hidden from reads and removed "
      "by delete_expired, delete or clear. Calls without a tenant act on every tenant (system operations).",
      qo::py::GcType<InMemoryBackend>());
  cls.def(py::init([] { return InMemoryBackend(); }));
  pipeline::steps::WrapInit(cls, "self");
  // The value is captured by copy: the getters outlive this call, and a reference to the parameter
  // would dangle once the lambda returned.
  auto flag = [&](const char* name, bool value) {
    cls.def_property_readonly(name, [value](py::handle) { return value; });
  };
  flag("supports_vector_search", false);
  flag("supports_feedback_persistence", true);
  flag("supports_policy_persistence", true);
  // Query answers in store order, which follows first insertion and not record time, so a caller
  // who needs the newest records must sort without a limit set here.
  flag("supports_ordered_query", false);
  auto op = [&](const char* name, auto fn, const char* params, const char* doc) {
    qo::py::DefAsyncImmediate(cls, name, qo::py::MakeFast(name, std::move(fn)), params, doc);
  };
  op("put",
     [](py::handle self, py::handle record) {
       // Stands before the store is touched, so a refused record leaves whatever was filed under
       // the same key as it was.
       store_values::CheckStorable(record);
       // The key is taken once, at filing. Changing the tenant or id of a stored record does not
       // move it: Get still finds it under the old key, while Query compares the tenant the record
       // has now.
       qo::py::Self<InMemoryBackend>(self).store.Set(KeyOf(record).ptr(), record.ptr());
       return py::object(py::none());
     },
     "self, record",
     "Stores the record itself under (tenant, id), replacing (in place) any record there. ValueError, and "
     "nothing stored, for text without a UTF-8 form (a lone surrogate) or an embedding component outside single "
     "precision.");
  op("get", &Get, "self, id: str, tenant: str | None = None",
     "The live record under (tenant, id); without a tenant the one record with that id (MemoryOperationError "
     "MEMORY_AMBIGUOUS_ID when several tenants hold it).");
  op("get_batch", &GetBatch, "self, ids: list[str]", "The live records of every tenant whose id is listed, in store order.");
  op("delete", &Delete, "self, id: str, tenant: str | None = None",
     "Removes the record under (tenant, id), expired or not; without a tenant the one record with that id "
     "(MemoryOperationError MEMORY_AMBIGUOUS_ID when several tenants hold it). True when one was removed.");
  op("query", &Query,
     "self, *, tenant: str | None = None, types: list | None = None, after: str | None = None, before: str | None = "
     "None, within_days: int | None = None, limit: int | None = None",
     "The live records passing every given filter, in store order; bounds are inclusive, `limit` keeps the first "
     "(None: all; an int >= 0, past 64 bits the largest; a negative or non-int limit is refused naming it, as on "
     "every store), and no record after them is looked at. "
     "`within_days` as the interface says: None or 0 bounds nothing, a negative bound keeps none, NaN is a "
     "ValueError.");
  store_values::DefQueryCandidates(cls);
  op("count", &Count, "self, tenant: str | None = None", "The number of live records of the tenant, or of all.");
  op("entries", &Entries, "self, *, tenant: str | None = None", "Every record of the tenant, or of all, expired ones included.");
  op("delete_expired", &DeleteExpired, "self, tenant: str | None = None", "Removes the expired records; their number.");
  op("clear", &Clear, "self, tenant: str | None = None",
     "Removes every record of the tenant, or all; their number. Feedback and scoring policies stay.");
  op("tenants", &Tenants, "self", "The distinct tenants, sorted (tenants with only expired records included).");
  op("put_feedback",
     [](py::handle self, py::handle feedback, py::handle tenant) {
       // The tenant is kept as a text key beside the object, so the feedback object itself needs
       // no tenant. Entries are appended and never replaced, so the same feedback put twice is
       // listed twice.
       qo::py::Self<InMemoryBackend>(self).feedback.append(py::make_tuple(qo::py::TextKey(tenant), feedback));
       return py::object(py::none());
     },
     "self, feedback, tenant: str", "Keeps the feedback object under the tenant.");
  op("list_feedback", &ListFeedback,
     "self, tenant: str, result_id: str | None = None, limit: int | None = 100, user: str | None = None",
     "The tenant's feedback, oldest first, filtered by result and user, at most `limit` (None: all).");
  op("put_scoring_policy",
     [](py::handle self, py::handle tenant, py::handle weights) {
       // Wrapping an object that is already a dict gives the same dict back, so the explicit copy
       // is what separates the stored weights from the caller's. It is shallow: mutable values
       // inside stay shared. A second call replaces the tenant's whole policy.
       qo::py::Self<InMemoryBackend>(self).policies[qo::py::TextKey(tenant)] = qo::py::Steal<py::dict>(PyDict_Copy(py::dict(py::reinterpret_borrow<py::object>(weights)).ptr()));
       return py::object(py::none());
     },
     "self, tenant: str, weights: dict", "Stores a copy of the weights as the tenant's scoring policy.");
  op("get_scoring_policy",
     [](py::handle self, py::handle tenant) -> py::object {
       InMemoryBackend& b = qo::py::Self<InMemoryBackend>(self);
       // A missing tenant gives a null object here, which becomes None for the caller.
       py::object policy = qo::py::DictItem(b.policies, qo::py::TextKey(tenant));
       if (!policy) return py::none();
       // Copied again on the way out, so a caller who edits the answer does not change the stored
       // policy.
       return qo::py::Steal(PyDict_Copy(policy.ptr()));
     },
     "self, tenant: str", "A copy of the tenant's scoring weights, or None.");
  cls.def_static("_key", [](py::handle record) { return KeyOf(record); }, py::arg("record"));
  cls.def_static("_live", [](py::handle record) { return Live(record); }, py::arg("record"));
  // A snapshot: adding to or removing from the returned dict leaves the store alone, though the
  // records in it are the stored objects.
  cls.def_property_readonly("_store", [](InMemoryBackend& b) {  // a new dict of the records, in store order
    py::dict out;
    ForEachEntry(b.store, [&](py::handle k, py::handle v) {
      out[k] = v;
      return true;
    });
    return out;
  });
  // Unlike _store, this and the next property give the live containers, so changes made through
  // them reach the backend.
  cls.def_property_readonly("_feedback", [](InMemoryBackend& b) { return b.feedback; });
  cls.def_property_readonly("_scoring_policies", [](InMemoryBackend& b) { return b.policies; });
  // Makes isinstance accept the class as a MemoryBackend without inheriting from it. The base's
  // defaults are therefore not inherited, which is why the flags and tenants are defined on this
  // class too.
  m.attr("MemoryBackend").attr("register")(cls);
}

// The order matters: BindInterface has to put MemoryBackend in the module before BindInMemory
// registers its class with it.
void Bind(py::module_& m) {
  m.doc() = "Memory stores: the storage contract MemoryBackend, parse_temporal_bound and the in-memory store.";
  BindInterface(m);
  // Exposes the same reader that Query applies to its bounds, so callers can see how a text bound
  // will be understood.
  qo::py::DefEagerFunction(m, "parse_temporal_bound",
                       py::cpp_function([](py::object value) { return store_values::ParseTemporalBound(value); }), "value",
                       "An ISO 8601 date or date-time text as a local date-time without zone (an offset is converted "
                       "to local time); None for anything else.");
  BindInMemory(m);
  m.attr("__all__") = py::list(py::make_tuple("MemoryBackend", "InMemoryBackend", "parse_temporal_bound"));
}

}  // namespace

}  // namespace qo::mod::memory::backend::package

namespace qo::modules {
void BindMemoryBackend(pybind11::module_& m) { qo::mod::memory::backend::package::Bind(m); }
}  // namespace qo::modules
