// quarlo.memory.contracts: the value records shared by memory adapters and memory search (items,
// scopes, capabilities, search queries, result pages, analysis results) and two enumerations.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/memory/types.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::memory::contracts {

namespace py = pybind11;

// Every member is a plain Python object, and Bind attaches no check to this record, so values are
// not validated here. The first 24 members, up to `updated_at`, must be given; the other nine have
// defaults.
struct MemoryItem {
  py::object id, content, memory_type, category, tags, tenant_id, user_id, session_id, source_id, source_type,
      source_reliability, importance_score, confidence_score, quality_score, version, previous_version, related_to,
      derived_from, contradicts, supports, embedding, metadata, created_at, updated_at, accessed_at, expires_at,
      archived_at, deleted_at, is_confirmed, is_disputed, needs_review, is_archived, is_deleted;
};

// Only `tenant_id` is required. The two limits are the members that the callback in Bind checks
// after construction.
struct MemoryScope {
  py::object tenant_id, user_id, session_id, organization_id, permissions, max_memories, max_storage_bytes;
};

// Sixteen independent flags. Nothing here ties one to another or compares them with what an
// adapter really does, so whoever builds the record must set them truthfully.
struct MemoryCapabilities {
  py::object supports_store, supports_retrieve, supports_delete, supports_text_search, supports_vector_search, supports_graph, supports_batch, supports_pagination, supports_streaming, supports_ttl, supports_archival, supports_versioning, supports_embedding, supports_classification, supports_scoping, supports_isolation;
};

// Every member has a default, so a query can be built without arguments. Of all of them,
// construction checks just the ordering fields, through CheckOrdering.
struct MemorySearchQuery {
  py::object text, embedding, memory_type, category, tags, min_importance, min_confidence, min_quality, min_score,
      graph_depth, verified_only, exclude_inferred, created_after, created_before, limit, cursor, sort_by, sort_order;
};

// None of the four has a default, so a last page must still pass its `cursor` explicitly.
// `has_more` is stored as given and is not derived from `cursor` or `total`.
struct PaginatedResult {
  py::object items, cursor, has_more, total;
};

// All three are required and no range is enforced here.
struct MemoryScores {
  py::object importance, confidence, quality;
};

struct MemoryClassification {
  py::object memory_type, category, tags;
};

// All four are required, `reason` included. The record does not check that the memories it refers
// to exist.
struct MemoryContradiction {
  py::object memory_id, contradicts, conflict_score, reason;
};

namespace {

// Gives a field default that is produced by calling the lambda, the same mechanism used for the
// True, 10 and text defaults below.
auto False() {
  return qo::py::Factory([] { return py::bool_(false); });
}

// Refuses an ordering other than the one a search delivers (read through the instance, so a
// subclass's own _SORT_SUPPORTED applies).
void CheckOrdering(py::handle self) {
  // A subclass can widen or narrow what is accepted by replacing this table: an empty one switches
  // the check off, and an extra key makes that attribute checked too.
  py::object table = self.attr("_SORT_SUPPORTED");
  // Iterating the dict yields its keys in insertion order, so `sort_by` is looked at before
  // `sort_order`. A query with both wrong is refused with an error about `sort_by` only.
  for (py::handle key : table) {
    py::object accepted = table[key];
    py::object given = self.attr(key);
    // Compares by value, so any object equal to the accepted text passes, while None does not. The
    // comparison may run Python code and raise, which shows as -1; that error is passed on, not
    // taken for "different".
    int eq = PyObject_RichCompareBool(given.ptr(), accepted.ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    if (eq == 1) continue;
    // The message is built from the table, so it follows a subclass's own values. For `sort_by`
    // set to 'created_at' it starts with "sort_by='created_at'" and names "sort_by='relevance'" as
    // the accepted form.
    std::string field = qo::py::Str(key);
    std::string want = qo::py::Repr(accepted);
    qo::py::RaiseBuiltin(
        PyExc_ValueError,
        field + "=" + qo::py::Repr(given) +
            " is declared on MemorySearchQuery but no ordering is implemented: results come back in " + want +
            " order and nothing reads this field. It is refused rather than ignored because silently returning a "
            "different order than the one asked for is a wrong answer. Only " +
            field + "=" + want +
            " is accepted. To bound results by time use created_after/created_before \xE2\x80\x94 that filters, it "
            "does not sort.");
  }
}

// Classes are registered before anything that looks them up on the module, such as the signature
// calls and the scope's checks. The search query needs the most care, since its `__init__` is
// replaced after the record is made.
void Bind(py::module_& m) {
  m.doc() = "Shared records of memory adapters and memory search.";
  qo::py::MakeEnumClass(m, "MemoryRelationship",
                         {{"RELATED_TO", "related_to"}, {"DERIVED_FROM", "derived_from"}, {"CONTRADICTS", "contradicts"},
                          {"SUPPORTS", "supports"}, {"SUMMARIZES", "summarizes"}, {"REPLACES", "replaces"},
                          {"EXTENDS", "extends"}},
                         qo::py::EnumKind::kStr, "The kinds of link between two memories.");
  qo::py::MakeEnumClass(m, "StorageTier", {{"HOT", "hot"}, {"WARM", "warm"}, {"COLD", "cold"}, {"FROZEN", "frozen"}},
                         qo::py::EnumKind::kStr, "Storage tiers.");
  // This is the class from the types module, not a second enumeration with the same members, so a
  // member obtained through either module is the same object.
  m.attr("MemoryType") = types::MemoryTypeClass();

  qo::py::Record<MemoryItem> item(m, "MemoryItem", "The memory adapter layer's own record (33 fields).");
  // The order of these calls mirrors the struct, with the required fields ahead of the defaulted
  // ones. A new field without a default belongs before `accessed_at` and also raises the count
  // given to SetRecordSignature below.
  item.field("id", &MemoryItem::id)
      .field("content", &MemoryItem::content)
      .field("memory_type", &MemoryItem::memory_type)
      .field("category", &MemoryItem::category)
      .field("tags", &MemoryItem::tags)
      .field("tenant_id", &MemoryItem::tenant_id)
      .field("user_id", &MemoryItem::user_id)
      .field("session_id", &MemoryItem::session_id)
      .field("source_id", &MemoryItem::source_id)
      .field("source_type", &MemoryItem::source_type)
      .field("source_reliability", &MemoryItem::source_reliability)
      .field("importance_score", &MemoryItem::importance_score)
      .field("confidence_score", &MemoryItem::confidence_score)
      .field("quality_score", &MemoryItem::quality_score)
      .field("version", &MemoryItem::version)
      .field("previous_version", &MemoryItem::previous_version)
      .field("related_to", &MemoryItem::related_to)
      .field("derived_from", &MemoryItem::derived_from)
      .field("contradicts", &MemoryItem::contradicts)
      .field("supports", &MemoryItem::supports)
      .field("embedding", &MemoryItem::embedding)
      .field("metadata", &MemoryItem::metadata)
      .field("created_at", &MemoryItem::created_at)
      .field("updated_at", &MemoryItem::updated_at)
      .field("accessed_at", &MemoryItem::accessed_at, qo::py::kNone)
      .field("expires_at", &MemoryItem::expires_at, qo::py::kNone)
      .field("archived_at", &MemoryItem::archived_at, qo::py::kNone)
      .field("deleted_at", &MemoryItem::deleted_at, qo::py::kNone)
      .field("is_confirmed", &MemoryItem::is_confirmed, False())
      .field("is_disputed", &MemoryItem::is_disputed, False())
      .field("needs_review", &MemoryItem::needs_review, False())
      .field("is_archived", &MemoryItem::is_archived, False())
      .field("is_deleted", &MemoryItem::is_deleted, False());

  // `permissions` defaults to a new list for each scope, so appending to one scope's list does not
  // affect another's. The other optional fields default to None.
  qo::py::Record<MemoryScope>(m, "MemoryScope", "The tenant, user, session and limits an adapter call runs for.")
      .field("tenant_id", &MemoryScope::tenant_id)
      .field("user_id", &MemoryScope::user_id, qo::py::kNone)
      .field("session_id", &MemoryScope::session_id, qo::py::kNone)
      .field("organization_id", &MemoryScope::organization_id, qo::py::kNone)
      .field("permissions", &MemoryScope::permissions, qo::py::kNewList)
      .field("max_memories", &MemoryScope::max_memories, qo::py::kNone)
      .field("max_storage_bytes", &MemoryScope::max_storage_bytes, qo::py::kNone);
  // The callback receives the scope as const, so it can refuse a limit but not replace it. Both
  // limits default to None, so None reaches these checks whenever a limit is left out. The texts
  // passed along name the record and field for the error.
  qo::mod::time_checks::CheckTimesAfterInit<MemoryScope>(m, "MemoryScope", [](const MemoryScope& s) {
    qo::py::CheckCount(s.max_memories, "MemoryScope max_memories", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(s.max_storage_bytes, "MemoryScope max_storage_bytes", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });

  qo::py::Record<MemoryCapabilities> caps(m, "MemoryCapabilities",
                                          "What an adapter supports; a fresh record claims store, retrieve, delete.");
  // One factory serves the three flags that start as true. The other thirteen start as false, so
  // an adapter has to claim each further ability explicitly.
  auto on = qo::py::Factory([] { return py::bool_(true); });
  caps
      .field("supports_store", &MemoryCapabilities::supports_store, on)
      .field("supports_retrieve", &MemoryCapabilities::supports_retrieve, on)
      .field("supports_delete", &MemoryCapabilities::supports_delete, on)
      .field("supports_text_search", &MemoryCapabilities::supports_text_search, False())
      .field("supports_vector_search", &MemoryCapabilities::supports_vector_search, False())
      .field("supports_graph", &MemoryCapabilities::supports_graph, False())
      .field("supports_batch", &MemoryCapabilities::supports_batch, False())
      .field("supports_pagination", &MemoryCapabilities::supports_pagination, False())
      .field("supports_streaming", &MemoryCapabilities::supports_streaming, False())
      .field("supports_ttl", &MemoryCapabilities::supports_ttl, False())
      .field("supports_archival", &MemoryCapabilities::supports_archival, False())
      .field("supports_versioning", &MemoryCapabilities::supports_versioning, False())
      .field("supports_embedding", &MemoryCapabilities::supports_embedding, False())
      .field("supports_classification", &MemoryCapabilities::supports_classification, False())
      .field("supports_scoping", &MemoryCapabilities::supports_scoping, False())
      .field("supports_isolation", &MemoryCapabilities::supports_isolation, False());

  qo::py::Record<MemorySearchQuery> query(m, "MemorySearchQuery",
                                          "A memory search query. Only sort_by='relevance' and sort_order='desc' "
                                          "are accepted (ValueError otherwise): results come in relevance order.");
  // These defaults appear a second time in the signature text of the replaced `__init__` below. A
  // change to a field, its place or its default has to be made in both.
  query.field("text", &MemorySearchQuery::text, qo::py::kNone)
      .field("embedding", &MemorySearchQuery::embedding, qo::py::kNone)
      .field("memory_type", &MemorySearchQuery::memory_type, qo::py::kNone)
      .field("category", &MemorySearchQuery::category, qo::py::kNone)
      .field("tags", &MemorySearchQuery::tags, qo::py::kNone)
      .field("min_importance", &MemorySearchQuery::min_importance, qo::py::kNone)
      .field("min_confidence", &MemorySearchQuery::min_confidence, qo::py::kNone)
      .field("min_quality", &MemorySearchQuery::min_quality, qo::py::kNone)
      .field("min_score", &MemorySearchQuery::min_score, qo::py::kNone)
      .field("graph_depth", &MemorySearchQuery::graph_depth, qo::py::kNone)
      .field("verified_only", &MemorySearchQuery::verified_only, False())
      .field("exclude_inferred", &MemorySearchQuery::exclude_inferred, False())
      .field("created_after", &MemorySearchQuery::created_after, qo::py::kNone)
      .field("created_before", &MemorySearchQuery::created_before, qo::py::kNone)
      .field("limit", &MemorySearchQuery::limit, qo::py::Factory([] { return py::int_(10); }))
      .field("cursor", &MemorySearchQuery::cursor, qo::py::kNone)
      .field("sort_by", &MemorySearchQuery::sort_by, qo::py::Factory([] { return py::str("relevance"); }))
      .field("sort_order", &MemorySearchQuery::sort_order, qo::py::Factory([] { return py::str("desc"); }));
  py::object query_cls = query.cls();
  // These two values must equal the defaults of `sort_by` and `sort_order` above, or a query built
  // without arguments would be refused.
  py::dict sort_supported;
  sort_supported["sort_by"] = "relevance";
  sort_supported["sort_order"] = "desc";
  // Set on the class, where CheckOrdering finds it through the instance unless a subclass has its
  // own.
  query_cls.attr("_SORT_SUPPORTED") = sort_supported;
  // Construction runs the record's own __init__, then the ordering check.
  PyObject* record_init = py::object(query_cls.attr("__init__")).release().ptr();
  // The record's own `__init__` has to be fetched before this replaces it; fetched afterwards, the
  // wrapper would call itself without end. The wrapper holds that function as a released raw
  // pointer, a reference that is never given back.
  qo::py::DefEagerFunction(
      query_cls, "__init__",
      py::cpp_function([record_init](py::args args) {
        // Passes the whole tuple on, `self` included, because the saved function was taken from
        // the class and is not bound to an instance. No keyword dict goes with it, so the values
        // must arrive in the record's field order, the order the signature text below uses.
        py::object done = qo::py::Steal(PyObject_Call(record_init, args.ptr(), nullptr));
        // Borrowed from `args`, which outlives its use here. The fields are filled by this point,
        // which CheckOrdering needs because it reads them as attributes.
        py::handle self(PyTuple_GET_ITEM(args.ptr(), 0));
        // Nothing else is checked here: the search reads every number the query holds, by one reader
        // each, when it runs (a field may be set after the query was made).
        CheckOrdering(self);
      }),
      "self, text=None, embedding=None, memory_type=None, category=None, tags=None, min_importance=None, "
      "min_confidence=None, min_quality=None, min_score=None, graph_depth=None, verified_only=False, "
      "exclude_inferred=False, created_after=None, created_before=None, limit=10, cursor=None, "
      "sort_by='relevance', sort_order='desc'",
      nullptr);

  qo::py::Record<PaginatedResult> page(m, "PaginatedResult",
                                       "One page of results: items, continuation cursor, has_more, total.");
  page.field("items", &PaginatedResult::items)
      .field("cursor", &PaginatedResult::cursor)
      .field("has_more", &PaginatedResult::has_more)
      .field("total", &PaginatedResult::total);
  // Generic over its item type: PaginatedResult[MemoryItem] is a typing alias of the class.
  py::object page_cls = page.cls();
  // Wrapping types.GenericAlias in a classmethod makes PaginatedResult[MemoryItem] call
  // GenericAlias with the class and the item type. The result is for annotations: the items of a
  // page are not checked against it.
  page_cls.attr("__class_getitem__") = py::reinterpret_borrow<py::object>(
      reinterpret_cast<PyObject*>(&PyClassMethod_Type))(qo::py::Imported(qo::py::ImportName::kTypesGenericAlias));

  qo::py::Record<MemoryScores>(m, "MemoryScores", "Importance, confidence and quality of a memory.")
      .field("importance", &MemoryScores::importance)
      .field("confidence", &MemoryScores::confidence)
      .field("quality", &MemoryScores::quality);
  // No defaults, so a classifier that found no category or tags must still pass a value for each.
  qo::py::Record<MemoryClassification>(m, "MemoryClassification", "The type, category and tags given to a memory.")
      .field("memory_type", &MemoryClassification::memory_type)
      .field("category", &MemoryClassification::category)
      .field("tags", &MemoryClassification::tags);
  qo::py::Record<MemoryContradiction>(m, "MemoryContradiction", "A detected conflict between memories.")
      .field("memory_id", &MemoryContradiction::memory_id)
      .field("contradicts", &MemoryContradiction::contradicts)
      .field("conflict_score", &MemoryContradiction::conflict_score)
      .field("reason", &MemoryContradiction::reason);
  // In each of these calls the number equals the count of fields declared without a default: 24
  // for MemoryItem, 1 for MemoryScope (`tenant_id`), 0 for MemoryCapabilities. Adding or removing
  // a required field means changing it. MemorySearchQuery is absent because its signature comes
  // with the `__init__` defined above.
  qo::py::SetRecordSignature(m.attr("MemoryItem"), 24);
  qo::py::SetRecordSignature(m.attr("MemoryScope"), 1);
  qo::py::SetRecordSignature(m.attr("MemoryCapabilities"), 0);
  qo::py::SetRecordSignature(m.attr("PaginatedResult"), 4);
  qo::py::SetRecordSignature(m.attr("MemoryScores"), 3);
  qo::py::SetRecordSignature(m.attr("MemoryClassification"), 3);
  qo::py::SetRecordSignature(m.attr("MemoryContradiction"), 4);
  // Includes `MemoryType`, which is made elsewhere, so a star import from this module provides it
  // as well.
  m.attr("__all__") = py::list(py::make_tuple("MemoryCapabilities", "MemoryClassification", "MemoryContradiction", "MemoryItem",
                                     "MemoryRelationship", "MemoryScope", "MemoryScores", "MemorySearchQuery",
                                     "MemoryType", "PaginatedResult", "StorageTier"));
}

}  // namespace

}  // namespace qo::mod::memory::contracts

namespace qo::modules {
void BindMemoryContracts(pybind11::module_& m) { qo::mod::memory::contracts::Bind(m); }
}  // namespace qo::modules
