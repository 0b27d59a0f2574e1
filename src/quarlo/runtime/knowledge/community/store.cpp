// quarlo.runtime.knowledge.community.store: the Community and CommunityReport records, the
// CommunityStore contract with its community and report views, and the in-memory store, whose
// communities are kept per tenant so that listings cost one tenant's communities.
#include "quarlo/runtime/knowledge/community/store.hpp"

#include <algorithm>
#include <climits>
#include <string_view>
#include <vector>

#include "bridge/gil.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::runtime::knowledge::community {

namespace {

// Items past which a list of exact str is sorted without the GIL (4,096 take some 300 microseconds).
constexpr std::size_t kStrSortWithGil = 4096;

// `list` (this call's own) sorted as list.sort() sorts it when every item is an exact str with a
// UTF-8 form (by code point, which UTF-8's byte order is; equal ones in their order), its order
// found without the GIL; false, with `list` untouched, otherwise.
bool SortStrWithoutGil(const py::list& list) {
  const Py_ssize_t n = PyList_GET_SIZE(list.ptr());
  // Views into the UTF-8 form that each str object caches for itself, valid as long as the list
  // keeps the items alive.
  std::vector<std::string_view> keys;
  keys.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(list.ptr(), i);
    // A str subclass may define its own comparison, which a byte comparison would bypass, so it is
    // left to Python's sort.
    if (!PyUnicode_CheckExact(item)) return false;
    Py_ssize_t length = 0;
    // Needs the GIL, as it may build and cache the UTF-8 form; hence the keys are collected in
    // full before the GIL is released.
    const char* utf8 = PyUnicode_AsUTF8AndSize(item, &length);
    if (utf8 == nullptr) {  // a lone surrogate: compared by Python instead
      PyErr_Clear();
      return false;
    }
    keys.emplace_back(utf8, static_cast<std::size_t>(length));
  }
  // Positions are sorted instead of the items, so no Python object or reference count is touched
  // while other threads run.
  std::vector<Py_ssize_t> order(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  {
    // The texts belong to the items, which the list holds; nothing else reaches the list.
    qo::py::ReleasedGil released;
    // string_view compares bytes as unsigned values, so "z" (7A) sorts before "é" (C3 A9), just as
    // their code points do.
    std::stable_sort(order.begin(), order.end(), [&keys](Py_ssize_t a, Py_ssize_t b) {
      return keys[static_cast<std::size_t>(a)] < keys[static_cast<std::size_t>(b)];
    });
  }
  // The new arrangement is read out in full before any slot is written, since writing in place
  // would overwrite items still to be moved. For [b, c, a] the order is [2, 0, 1] and the items
  // read are a, b, c.
  std::vector<PyObject*> items(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) items[static_cast<std::size_t>(i)] = PyList_GET_ITEM(list.ptr(), order[static_cast<std::size_t>(i)]);
  // The list keeps its references; only their places change.
  for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(list.ptr(), i, items[static_cast<std::size_t>(i)]);
  return true;
}

}  // namespace

// Returns a new list whatever iterable comes in, so the caller's set or list is never reordered.
// Items that Python cannot compare with each other raise TypeError.
py::list SortedList(py::handle items) {
  PyObject* list = PySequence_List(items.ptr());
  if (list == nullptr) throw py::error_already_set();
  py::list out = py::reinterpret_steal<py::list>(list);
  // The size is tested first, so short lists go straight to Python's sort. A list of 5,000 exact
  // str is sorted without the GIL; with one int among them the attempt gives false and list.sort()
  // below decides.
  if (static_cast<std::size_t>(PyList_GET_SIZE(out.ptr())) >= kStrSortWithGil && SortStrWithoutGil(out)) return out;
  if (PyList_Sort(out.ptr()) != 0) throw py::error_already_set();
  return out;
}

}  // namespace qo::mod::runtime::knowledge::community

namespace qo::mod::runtime::knowledge::community::store {

namespace py = pybind11;
using qo::mod::runtime::knowledge::community::Community;
using qo::mod::runtime::knowledge::community::CommunityReport;
using qo::py::Task;

namespace {

// A view holds nothing but a strong reference to its store, so it keeps the store alive and two
// views of one store are interchangeable.
struct CommunityView {
  py::object store;
};
// The same arrangement for the report operations; a CommunityView makes one of these on request.
struct ReportView {
  py::object store;
};

// Communities and reports per tenant namespace: tenant -> {id: record}, in filing order.
struct MemoryStore {
  // A tenant's entry appears with its first upsert and goes with Clear. Communities are keyed by
  // the id, and reports by the community_id, that the record had when it was filed.
  py::dict communities, reports;
};

// May run Python code and may throw; the sort that uses it works on a local index vector, so an
// error leaves the stored records as they were.
bool Less(py::handle a, py::handle b) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Gives the tenant's own dict, not a copy, so writes through it reach the store. Without `create`,
// an unknown tenant yields a fresh empty dict that is not attached to the store: good for reading,
// but anything written there is lost.
py::dict Namespace(py::dict& all, py::handle tenant, bool create) {
  PyObject* found = PyDict_GetItemWithError(all.ptr(), tenant.ptr());
  if (found != nullptr) return py::reinterpret_borrow<py::dict>(found);
  // PyDict_GetItemWithError returns null both for an absent key and for a failure, such as an
  // unhashable key; only the second is thrown.
  if (PyErr_Occurred()) throw py::error_already_set();
  if (!create) return py::dict();
  // Upserts write into the result, so it has to be the very dict that `all` holds. release() hands
  // its reference over to the steal, leaving the count unchanged.
  return py::reinterpret_steal<py::dict>(qo::py::DictItemOrAdd(all, tenant, [] { return py::dict(); }).release());
}

// Place k of the result takes records[order[k]], so an order of [2, 0, 1] puts the third record
// first. The records are shared with the store, not copied.
py::list ListInOrder(const std::vector<py::object>& records, const std::vector<size_t>& order, qo::py::GilTurns& turns) {
  py::list out;
  for (size_t i : order) {
    turns.Step();
    out.append(records[i]);
  }
  return out;
}

// Records past which a sort by plain keys runs without the GIL (4,096 take some 300 microseconds).
constexpr std::size_t kSortWithGil = 4096;

// Sorts `order` by plain keys, every level (when `by_level`) an exact int within 64 bits and every
// id an exact str, as Python's comparison orders them (str by code point, which UTF-8's byte order
// is), many of them without the GIL; false, with `order` untouched, for any other key.
bool SortPlain(const std::vector<std::pair<py::object, py::object>>& keyed, bool by_level, std::vector<size_t>& order,
               qo::py::GilTurns& turns) {
  // A plain copy of what the comparison needs, so that sorting touches no Python object.
  struct Key {
    long long level;
    std::string_view id;
  };
  std::vector<Key> keys;
  keys.reserve(keyed.size());
  for (const auto& [level_obj, id_obj] : keyed) {
    turns.Step();
    // Stays 0 for every record when levels are not asked for, so the level test in the comparison
    // always ties and the id decides.
    long long level = 0;
    if (by_level) {
      // bool is a subclass of int, so a level of True is refused here and the records are sorted
      // by Python's comparison instead.
      if (!PyLong_CheckExact(level_obj.ptr())) return false;
      int overflow = 0;
      // own number: a level, checked an exact int above
      level = PyLong_AsLongLongAndOverflow(level_obj.ptr(), &overflow);
      // A level of 2**63 or more, or below -2**63, does not fit the key and sends the whole sort
      // to the slower path.
      if (overflow != 0) return false;
    }
    // As with levels, one id of another type is enough to give up the plain keys for all the
    // records.
    if (!PyUnicode_CheckExact(id_obj.ptr())) return false;
    Py_ssize_t length = 0;
    // The text is cached in the str object itself. `keyed` owns a reference to it, so the view
    // stays valid even when a turn lets another thread drop or change the record.
    const char* utf8 = PyUnicode_AsUTF8AndSize(id_obj.ptr(), &length);
    if (utf8 == nullptr) {  // a lone surrogate: compared by Python instead
      PyErr_Clear();
      return false;
    }
    keys.push_back(Key{level, std::string_view(utf8, static_cast<std::size_t>(length))});
  }
  // The texts belong to the ids, which `keyed` holds.
  auto less = [&keys](size_t a, size_t b) {
    // Level before id: (0, "b") comes before (1, "a"), and (1, "a") before (1, "b").
    if (keys[a].level != keys[b].level) return keys[a].level < keys[b].level;
    return keys[a].id < keys[b].id;
  };
  if (keys.size() < kSortWithGil) {
    std::stable_sort(order.begin(), order.end(), less);
  } else {
    // Reacquired at the end of this block. Until then only `keys` and `order` are used, both local
    // to this call and its caller.
    qo::py::ReleasedGil released;
    std::stable_sort(order.begin(), order.end(), less);
  }
  return true;
}

// The records of a namespace sorted by (level when `by_level`), then id. A tenant may hold many
// thousands: their keys are read with threads waiting for the GIL let in (the records are this
// call's own references).
py::list SortedRecords(std::vector<py::object> records, bool by_level) {
  // Each key is read once, before sorting. A record changed by another thread meanwhile cannot
  // make the comparison contradict itself halfway through.
  std::vector<std::pair<py::object, py::object>> keyed;  // (level, id)
  std::vector<size_t> order(records.size());
  qo::py::GilTurns turns;
  for (size_t i = 0; i < records.size(); ++i) {
    turns.Step();
    // The None stands for a level that is not wanted; neither sort looks at it when `by_level` is
    // false.
    keyed.emplace_back(by_level ? qo::py::Attr(records[i], "level") : py::object(py::none()),
                       qo::py::Attr(records[i], "id"));
    order[i] = i;
  }
  // SortPlain returns false before it moves anything, so the sort below starts from the untouched
  // filing order.
  if (SortPlain(keyed, by_level, order, turns)) return ListInOrder(records, order, turns);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (by_level) {
      // Equality is worked out from `<` alone: when neither level is less than the other they tie
      // and the id decides. For (1, "b") and (1, "a") both tests fail, and "a" comes first.
      if (Less(keyed[a].first, keyed[b].first)) return true;
      if (Less(keyed[b].first, keyed[a].first)) return false;
    }
    return Less(keyed[a].second, keyed[b].second);
  });
  return ListInOrder(records, order, turns);
}

MemoryStore& Mem(py::handle self) { return qo::py::Self<MemoryStore>(self); }

// Files the object itself, so later changes to the record show in the store. Refiling an id
// replaces the record but keeps its place in the dict.
py::object UpsertCommunity(py::object self, py::object community, py::object tenant) {
  py::object t = qo::mod::core::tenancy::ResolveTenant(tenant);
  py::dict ns = Namespace(Mem(self).communities, t, true);
  // The key is the id as it is now. Changing record.id later does not move the entry, a case that
  // CommunityById has to handle.
  ns[qo::py::Attr(community, "id")] = community;
  return py::none();
}

// Filters by the level each record has at the time of the call, so a level changed after filing
// counts.
py::object Communities(py::object self, py::object level, py::object tenant) {
  qo::py::CheckCount(level, "level", LLONG_MIN);
  py::object t = qo::mod::core::tenancy::ResolveTenant(tenant);
  std::vector<py::object> kept;
  qo::py::GilTurns turns;  // over a copy of the pairs
  // The copy is needed because a turn may let another thread file a community, and the attribute
  // reads and comparisons may run Python code; either could change the dict during the walk.
  for (auto item : qo::py::DictPairs(Namespace(Mem(self).communities, t, false))) {
    turns.Step();
    py::object record = py::reinterpret_borrow<py::object>(item.second);
    if (qo::py::Equal(qo::py::Attr(record, "level"), level)) kept.push_back(record);
  }
  // The kept records have equal levels, so sorting by id alone is enough.
  return SortedRecords(std::move(kept), false);
}

// Sorted by level, then id, and by filing order where both are equal, because the sorts used are
// stable.
py::object AllCommunities(py::object self, py::object tenant) {
  py::object t = qo::mod::core::tenancy::ResolveTenant(tenant);
  std::vector<py::object> kept;
  // Walks the live dict, unlike Communities: the loop only takes references, without running
  // Python code or giving up the GIL. A step that did either would call for a copy first.
  for (auto item : Namespace(Mem(self).communities, t, false)) kept.push_back(py::reinterpret_borrow<py::object>(item.second));
  return SortedRecords(std::move(kept), true);
}

// Tries the direct lookup first and falls back to a search of the full listing, so it answers by
// the ids the records carry now, not by the keys they were filed under.
py::object CommunityById(py::object self, py::object community_id, py::object tenant) {
  py::object t = qo::mod::core::tenancy::ResolveTenant(tenant);
  py::dict ns = Namespace(Mem(self).communities, t, false);
  PyObject* found = PyDict_GetItemWithError(ns.ptr(), community_id.ptr());
  if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
  // The entry counts only if it still carries the id. For a record filed as "a" and then renamed
  // "b", asking for "a" hits the key but fails this test, and asking for "b" misses the key; the
  // search below settles both.
  if (found != nullptr && qo::py::Equal(qo::py::Attr(found, "id"), community_id)) {
    return py::reinterpret_borrow<py::object>(found);
  }
  // A record whose id was changed after filing: the listing's answer.
  for (py::handle record : AllCommunities(self, tenant)) {
    // An id that nobody has also gets here, so each miss costs a sorted listing of the tenant's
    // communities before None is returned.
    if (qo::py::Equal(qo::py::Attr(record, "id"), community_id)) return py::reinterpret_borrow<py::object>(record);
  }
  return py::none();
}

// Filed by the report's community_id, with no check that such a community is filed. A second
// report for the same community replaces the first.
py::object UpsertReport(py::object self, py::object report, py::object tenant) {
  py::object t = qo::mod::core::tenancy::ResolveTenant(tenant);
  py::dict ns = Namespace(Mem(self).reports, t, true);
  ns[qo::py::Attr(report, "community_id")] = report;
  return py::none();
}

// Looks up the filing key only; there is no search by current community_id as CommunityById has
// for ids.
py::object Report(py::object self, py::object community_id, py::object tenant) {
  py::object t = qo::mod::core::tenancy::ResolveTenant(tenant);
  py::dict ns = Namespace(Mem(self).reports, t, false);
  PyObject* found = PyDict_GetItemWithError(ns.ptr(), community_id.ptr());
  if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return found != nullptr ? py::reinterpret_borrow<py::object>(found) : py::object(py::none());
}

// Drops the tenant's whole dicts. Lists returned earlier hold their own references, so their
// records live on.
py::object Clear(py::object self, py::object tenant) {
  py::object t = qo::mod::core::tenancy::ResolveTenant(tenant);
  MemoryStore& s = Mem(self);
  // Deleting an absent namespace raises KeyError, which is dropped so that clearing an empty
  // tenant succeeds. The two deletions are independent: a tenant with reports but no communities
  // is cleared as well.
  if (PyDict_DelItem(s.communities.ptr(), t.ptr()) != 0) PyErr_Clear();
  if (PyDict_DelItem(s.reports.ptr(), t.ptr()) != 0) PyErr_Clear();
  return py::none();
}

// The contract's default community_by_id: the first of all_communities with that id.
Task<py::object> DefaultCommunityById(py::object self, py::object community_id, py::object tenant) {
  // Called through the Python attribute, so the subclass's own all_communities answers. That is
  // the one method this default depends on.
  py::object pending = qo::py::Attr(self, "all_communities")(py::arg("tenant") = tenant);
  py::object all = co_await qo::py::Await(std::move(pending));
  for (py::handle record : py::iter(all)) {
    if (qo::py::Equal(qo::py::Attr(record, "id"), community_id)) co_return py::reinterpret_borrow<py::object>(record);
  }
  co_return py::none();
}

// V names the view type held by the Python object. The store is returned as a new reference, which
// keeps it alive for the call made on it.
template <class V>
py::object StoreOf(py::handle view) {
  return qo::py::Self<V>(view).store;
}

// The fields without a default, such as id and level, have to be given. The reporter fills
// CommunityReport by position, so a field added to that struct affects it too.
void BindRecords(py::module_& m) {
  // The sets come from a factory so that each record gets its own; a single default set would be
  // shared, and adding a member to one community would add it to others.
  qo::py::Record<Community>(m, "Community", "One community of the hierarchy: its entities, parent and children.")
      .field("id", &Community::id)
      .field("level", &Community::level)
      .field("member_entity_ids", &Community::member_entity_ids, qo::py::Factory([] { return py::set(); }))
      .field("parent_id", &Community::parent_id, qo::py::kNone)
      .field("child_ids", &Community::child_ids, qo::py::Factory([] { return py::set(); }));
  // The defaults here are a str and a float, which cannot be changed in place, so sharing them
  // between records does no harm.
  qo::py::Record<CommunityReport>(m, "CommunityReport", "The written report on one community.")
      .field("community_id", &CommunityReport::community_id)
      .field("level", &CommunityReport::level)
      .field("title", &CommunityReport::title, py::object(py::str("")))
      .field("summary", &CommunityReport::summary, py::object(py::str("")))
      .field("rank", &CommunityReport::rank, py::object(py::float_(0.0)));
  // Builds the alias list[Community] by subscripting the builtin list, so Community must already
  // be bound on the module.
  m.attr("_Communities") = qo::py::Imported(qo::py::ImportName::kBuiltinsList)[m.attr("Community")];
}

// ReportView is bound before CommunityView, whose `report` property returns one, so the type is
// known when that property is defined.
void BindViews(py::module_& m) {
  py::class_<ReportView> reports(m, "_ReportCollection", "The report operations of a community store.",
                                 qo::py::GcMembers<ReportView, &ReportView::store>());
  reports.def(py::init([](py::object store) {
                ReportView v;
                v.store = std::move(store);
                return v;
              }),
              py::arg("store"));
  reports.def_property_readonly("_store", [](ReportView& v) { return v.store; });
  qo::py::DefAsync(reports, "upsert",
                   qo::py::MakeFast("upsert",
                                    [](py::object self, py::object report, py::object tenant) {
                                      // The store's method is looked up by name at each call, so
                                      // the view works over any store with these methods, Python
                                      // subclasses included. `tenant` goes by keyword, as the
                                      // contract makes it keyword-only.
                                      return StoreOf<ReportView>(self).attr("upsert_report")(report, py::arg("tenant") = tenant);
                                    }),
                   "self, report: CommunityReport, *, tenant: str | None = None", "The store's upsert_report.");
  qo::py::DefAsync(reports, "get",
                   qo::py::MakeFast("get",
                                    [](py::object self, py::object id, py::object tenant) {
                                      return StoreOf<ReportView>(self).attr("report")(id, py::arg("tenant") = tenant);
                                    }),
                   "self, community_id: str, *, tenant: str | None = None", "The store's report.");

  py::class_<CommunityView> communities(m, "_CommunityCollection", "The community operations of a community store.",
                                        qo::py::GcMembers<CommunityView, &CommunityView::store>());
  communities.def(py::init([](py::object store) {
                    CommunityView v;
                    v.store = std::move(store);
                    return v;
                  }),
                  py::arg("store"));
  communities.def_property_readonly("_store", [](CommunityView& v) { return v.store; });
  // Makes a new view on each access, so two reads give different objects over the same store. The
  // reporter goes through this property, as store.community.report, to read and file reports.
  communities.def_property_readonly(
      "report",
      [](CommunityView& v) {
        ReportView r;
        r.store = v.store;
        return r;
      },
      "A report view over the same store.");
  qo::py::DefAsync(communities, "upsert",
                   qo::py::MakeFast("upsert",
                                    [](py::object self, py::object c, py::object tenant) {
                                      return StoreOf<CommunityView>(self).attr("upsert_community")(c, py::arg("tenant") = tenant);
                                    }),
                   "self, community: Community, *, tenant: str | None = None", "The store's upsert_community.");
  qo::py::DefAsync(communities, "get",
                   qo::py::MakeFast("get",
                                    [](py::object self, py::object id, py::object tenant) {
                                      return StoreOf<CommunityView>(self).attr("community_by_id")(id, py::arg("tenant") = tenant);
                                    }),
                   "self, community_id: str, *, tenant: str | None = None", "The store's community_by_id.");
  // The view's `list` maps to the store's `communities`, which wants a level; `all` below is the
  // one that takes none.
  qo::py::DefAsync(communities, "list",
                   qo::py::MakeFast("list",
                                    [](py::object self, py::object level, py::object tenant) {
                                      return StoreOf<CommunityView>(self).attr("communities")(level, py::arg("tenant") = tenant);
                                    }),
                   "self, level: int, *, tenant: str | None = None", "The store's communities.");
  qo::py::DefAsync(communities, "all",
                   qo::py::MakeFast("all",
                                    [](py::object self, py::object tenant) {
                                      return StoreOf<CommunityView>(self).attr("all_communities")(py::arg("tenant") = tenant);
                                    }),
                   "self, *, tenant: str | None = None", "The store's all_communities.");
}

// Only `community` and `community_by_id` have bodies here; a subclass must supply the remaining
// methods. The class is returned so that the in-memory store can be registered with it.
py::object BindContract(py::module_& m) {
  py::object base = qo::py::MakeAbstractClass(m, "CommunityStore",
                                              "Communities and their reports, filed per tenant namespace.");
  // The view is built from `self`, so a subclass gets its collections without code of its own, and
  // calls on them come back to its overrides.
  qo::py::DefPlainProperty(
      base, "community",
      [](py::object self) {
        CommunityView v;
        v.store = self;
        return py::cast(std::move(v));
      },
      "A community view over this store.");
  qo::py::DefAsync(base, "community_by_id", &DefaultCommunityById,
                   "self, community_id: str, *, tenant: str | None = None",
                   "The namespace's community with that id, from all_communities; None when there is none.");
  qo::py::AbstractAsyncMethod(base, "upsert_community", "self, community: Community, *, tenant: str | None = None",
                              "Files the community under its id, replacing the one filed there.");
  qo::py::AbstractAsyncMethod(base, "communities", "self, level: int, *, tenant: str | None = None",
                              "The namespace's communities of `level`, ascending by id.");
  qo::py::AbstractAsyncMethod(base, "all_communities", "self, *, tenant: str | None = None",
                              "The namespace's communities, ascending by level, then id.");
  qo::py::AbstractAsyncMethod(base, "upsert_report", "self, report: CommunityReport, *, tenant: str | None = None",
                              "Files the report under its community id, replacing the one filed there.");
  qo::py::AbstractAsyncMethod(base, "report", "self, community_id: str, *, tenant: str | None = None",
                              "The report filed under the id, or None.");
  qo::py::AbstractAsyncMethod(base, "clear", "self, *, tenant: str | None = None",
                              "Removes every community and report of the namespace.");
  // Comes after the methods above have been added; a new abstract method belongs before it.
  qo::py::FinishAbstractClass(base);
  return base;
}

// This class is not derived from the contract and inherits nothing from it, so each operation,
// along with the `community` property, is defined here again.
void BindMemoryStore(py::module_& m, py::object base) {
  py::class_<MemoryStore> cls(m, "InMemoryCommunityStore",
                              "Communities and reports in process memory, kept per tenant; the very records filed are\n"
                              "returned. Operations complete without suspending.",
                              qo::py::GcMembers<MemoryStore, &MemoryStore::communities, &MemoryStore::reports>());
  cls.def(py::init([] { return MemoryStore{py::dict(), py::dict()}; }));
  cls.def_static("_t", [](py::object tenant) { return qo::mod::core::tenancy::ResolveTenant(tenant); }, py::arg("tenant"));
  // The implementations are plain functions that return their result at once; this wraps each as
  // an async method that has no need to suspend.
  auto def = [&](const char* name, py::object impl, const char* params, const char* doc) {
    qo::py::DefAsyncImmediate(cls, name, impl, params, doc);
  };
  def("upsert_community", qo::py::MakeFast("upsert_community", &UpsertCommunity),
      "self, community: Community, *, tenant: str | None = None", "Files the community under its id.");
  def("communities", qo::py::MakeFast("communities", &Communities), "self, level: int, *, tenant: str | None = None",
      "The namespace's communities of `level`, ascending by id.");
  def("all_communities", qo::py::MakeFast("all_communities", &AllCommunities), "self, *, tenant: str | None = None",
      "The namespace's communities, ascending by level, then id.");
  // The store's own version, which tries the dict first, in place of the contract's default that
  // always walks the full listing.
  def("community_by_id", qo::py::MakeFast("community_by_id", &CommunityById),
      "self, community_id: str, *, tenant: str | None = None", "The namespace's community with that id, or None.");
  def("upsert_report", qo::py::MakeFast("upsert_report", &UpsertReport),
      "self, report: CommunityReport, *, tenant: str | None = None", "Files the report under its community id.");
  def("report", qo::py::MakeFast("report", &Report), "self, community_id: str, *, tenant: str | None = None",
      "The report filed under the id, or None.");
  def("clear", qo::py::MakeFast("clear", &Clear), "self, *, tenant: str | None = None",
      "Removes the namespace's communities and reports.");
  qo::py::DefPlainProperty(
      cls, "community",
      [](py::object self) {
        CommunityView v;
        v.store = self;
        return py::cast(std::move(v));
      },
      "A community view over this store.");
  // Makes the class a virtual subclass: isinstance and issubclass accept it as a CommunityStore,
  // but no methods are passed on and none are checked for. A method added to the contract must
  // therefore be added here by hand.
  base.attr("register")(cls);
}

void Bind(py::module_& m) {
  m.doc() = "Community records (Community, CommunityReport), the CommunityStore contract with its views and the\n"
            "in-memory community store.";
  BindRecords(m);
  BindViews(m);
  // The contract is made before the in-memory store, which needs the class object in order to
  // register with it.
  py::object base = BindContract(m);
  BindMemoryStore(m, base);
  m.attr("__all__") = py::list(py::make_tuple("Community", "CommunityReport", "CommunityStore", "InMemoryCommunityStore"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::community::store

namespace qo::modules {
void BindRuntimeKnowledgeCommunityStore(pybind11::module_& m) {
  qo::mod::runtime::knowledge::community::store::Bind(m);
}
// The package module gets only a docstring and an empty export list; the records and stores are
// bound by the function above.
void BindRuntimeKnowledgeCommunity(pybind11::module_& m) {
  m.doc() = "Community detection and reports over the knowledge graph. The package itself exports nothing.";
  m.attr("__all__") = pybind11::list();
}
}  // namespace qo::modules
