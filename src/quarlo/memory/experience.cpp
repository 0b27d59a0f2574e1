// quarlo.memory.experience: ExperienceCategory and ExperienceLog, lessons kept as reflection
// memories through a memory runtime's store and found again through its search.
//
// Concurrency: calls share only the runtime reference; each awaits one runtime call.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "quarlo/memory/state.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/memory/values.hpp"

namespace qo::mod::memory::experience {

namespace py = pybind11;

// The memory runtime the log stores through and searches.
struct ExperienceState {
  py::object runtime;
};

// Returns a reference of its own, which keeps the runtime alive through the call made on it.
py::object RuntimeOf(py::handle self) { return ::qo::mod::memory::state::Of<ExperienceState>(self).runtime; }

// TenantContext of the governance module; a plain namespace with the two fields when that module is
// not part of this build.
py::object Context(py::object tenant, py::object user) {
  // Only a missing module selects the namespace; any other error while importing TenantContext is
  // passed on, so a broken governance module is not hidden. With user None the argument is left
  // out altogether: TenantContext applies its own default, and the namespace then has no user_id
  // attribute.
  py::object cls;
  try {
    cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTenantContext));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ModuleNotFoundError)) throw;
    py::handle ns = qo::py::Imported(qo::py::ImportName::kTypesSimpleNamespace);
    if (user.is_none()) return ns(py::arg("tenant_id") = tenant);
    return ns(py::arg("tenant_id") = tenant, py::arg("user_id") = user);
  }
  if (user.is_none()) return cls(py::arg("tenant_id") = tenant);
  return cls(py::arg("tenant_id") = tenant, py::arg("user_id") = user);
}

// Runs before Record builds anything, so a rejected argument never reaches the store. A string is
// refused because it is itself iterable: "abc" would turn into the three ids "a", "b" and "c".
// None for either argument means not given and passes.
void Check(py::handle derived_from, py::handle reliability) {
  if (PyUnicode_Check(derived_from.ptr()) || PyBytes_Check(derived_from.ptr())) {
    qo::py::RaiseBuiltin(PyExc_ValueError,
                         "derived_from is a string (" + qo::py::Str(py::repr(derived_from)) +
                             "), not a list of record ids: it would iterate to " +
                             std::to_string(py::len(derived_from)) +
                             " single characters, each stored as its own provenance id. Pass a one-element list.");
  }
  if (reliability.is_none()) return;
  // Python's bool is a subclass of int, so True would pass PyLong_Check and count as 1.0; it is
  // excluded first.
  bool number = !PyBool_Check(reliability.ptr()) && (PyLong_Check(reliability.ptr()) || PyFloat_Check(reliability.ptr()));
  if (!number) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "source_reliability is a " +
                                               qo::py::Str(py::type::of(reliability).attr("__name__")) + " (" +
                                               qo::py::ShownRepr(reliability) + "), not a number");
  }
  const double v = qo::py::ReadNumber(reliability, "source_reliability");  // an int or a float, checked above
  // Written as a negated range so that NaN, for which both comparisons are false, is rejected too.
  // The ends 0.0 and 1.0 are accepted.
  if (!(v >= 0.0 && v <= 1.0)) {
    qo::py::RaiseBuiltin(PyExc_ValueError,
                         "source_reliability " + qo::py::ShownRepr(reliability) +
                             " is outside [0.0, 1.0]: score_confidence reads it at both ends (>0.8 adds 0.3, <0.2 "
                             "subtracts it), so a value past either end is stored as a trust claim nobody can act on");
  }
}

// Validates, builds one reflection record, hands it to the runtime's store and returns the id only
// when the result reports success. The arguments are taken by value so that the coroutine owns
// them across the await; borrowed handles could dangle once the caller's frame is gone.
qo::py::Task<py::object> Record(py::object self, py::object lesson, py::object category, py::object tenant,
                                py::object query, py::object outcome, py::object session_id, py::object user_id,
                                py::object derived_from, py::object source_reliability) {
  py::handle record_cls = qo::py::Imported(qo::py::ImportName::kMemoryRecord);
  py::handle type_cls = qo::py::Imported(qo::py::ImportName::kMemoryType);
  py::handle uuid4 = qo::py::Imported(qo::py::ImportName::kUuidUuid4);
  Check(derived_from, source_reliability);
  // One clock reading serves both created_at and updated_at, so the two are equal on a new record.
  py::object now = values::LocalNow();
  // Keeps the first 12 of the 32 hex digits, 48 random bits, which gives ids of 16 characters.
  // Uniqueness rests on chance: nothing here asks the store whether the id is taken.
  std::string id = "exp_" + qo::py::Str(uuid4().attr("hex")).substr(0, 12);
  // Accepts a member or plain text: ExperienceCategory.REFUSAL becomes "refusal", while a string
  // has no `value` and is used as it is. Text outside the enumeration is not refused here.
  py::object value = qo::py::HasAttr(category, "value") ? py::object(category.attr("value")) : category;
  py::dict metadata;
  metadata["query"] = query;
  metadata["outcome"] = outcome;
  py::list tags;
  tags.append(value);
  // An empty outcome adds no tag, though metadata still records it: category "refusal" with
  // outcome "retried" gives the tags "refusal" and "retried", and with the default outcome just
  // "refusal".
  if (qo::py::Truthy(outcome)) tags.append(outcome);
  // SOURCE_TYPE is read through self, so a subclass may override it. Recall filters on the same
  // attribute, so a log finds only records written under the value it has itself.
  py::object record = record_cls(
      py::arg("id") = id, py::arg("content") = lesson, py::arg("memory_type") = type_cls.attr("REFLECTION"),
      py::arg("tenant") = tenant, py::arg("version") = 1, py::arg("metadata") = metadata, py::arg("created_at") = now,
      py::arg("updated_at") = now, py::arg("category") = value, py::arg("tags") = tags, py::arg("user_id") = user_id,
      py::arg("session_id") = session_id, py::arg("source_type") = self.attr("SOURCE_TYPE"));
  // Both provenance attributes are set only when given, which leaves the record class's own
  // defaults in place otherwise. A list is attached as the same object, not copied; another
  // iterable such as a tuple is first turned into a new list.
  if (!derived_from.is_none()) record.attr("derived_from") = py::list(derived_from);
  if (!source_reliability.is_none()) record.attr("source_reliability") = source_reliability;
  py::object call = RuntimeOf(self).attr("store")(record, Context(tenant, user_id));
  py::object result = co_await qo::py::Await(std::move(call));
  // The store may report failure in its result instead of raising, so success has to be tested
  // before the id is handed out.
  if (!qo::py::Truthy(result.attr("success"))) {
    qo::py::RaiseBuiltin(PyExc_RuntimeError, "experience record failed: " + qo::py::Str(result.attr("error")));
  }
  co_return py::str(id);
}

// Searches once, then filters the hits by type, source and category, so fewer than `limit` records
// may come back even when more exist further down the ranking. Unlike Record, it answers a failed
// search with an empty list instead of an error.
qo::py::Task<py::object> Recall(py::object self, py::object query, py::object tenant, py::object limit,
                                py::object category) {
  py::handle query_cls = qo::py::Imported(qo::py::ImportName::kMemorySearchQuery);
  py::handle type_cls = qo::py::Imported(qo::py::ImportName::kMemoryType);
  // Past 64 bits a limit is the largest there is; five times it, the fetch for a category, stays one.
  const long long n = qo::py::ReadCount(limit, "limit", qo::py::kNoFloor);
  // The category is not part of the search query, so hits of other categories use up places and
  // more are fetched: limit 3 asks for 15, limit 1 for the minimum of 10, and limit 3 without a
  // category for 3. The test against LLONG_MAX / 5 comes before the multiplication because signed
  // overflow is undefined.
  const long long fetch = category.is_none() ? n : std::max(n > LLONG_MAX / 5 ? LLONG_MAX : 5 * n, 10LL);
  py::object reflection = type_cls.attr("REFLECTION");
  py::object q = query_cls(py::arg("text") = query, py::arg("limit") = fetch, py::arg("memory_type") = reflection);
  // The context names no user, so a recall is scoped by tenant alone, whereas Record passes its
  // user_id.
  py::object call = RuntimeOf(self).attr("search")(q, Context(tenant, py::none()));
  py::object result = co_await qo::py::Await(std::move(call));
  py::list out;
  if (!qo::py::Truthy(result.attr("success"))) co_return out;
  py::object data = result.attr("data");
  if (data.is_none()) co_return out;
  py::object source = self.attr("SOURCE_TYPE");
  // Reduced to the value text exactly as Record does, because that text is what the stored
  // category holds.
  py::object value = category.is_none() ? py::none()
                                        : (qo::py::HasAttr(category, "value") ? py::object(category.attr("value")) : category);
  // Hits are visited in the order the search gave them, and the output keeps that order.
  for (py::handle r : data.attr("items")) {
    // Tested before a record is added, so a limit of zero or less yields an empty list, though the
    // search has already run.
    if (static_cast<long long>(py::len(out)) >= n) break;
    // The query already asks for reflections; testing again keeps the result right even if a
    // runtime treats that field as a hint. The source test then drops reflections that came from
    // elsewhere.
    if (!py::object(r.attr("memory_type")).equal(reflection)) continue;
    if (!py::object(r.attr("source_type")).equal(source)) continue;
    if (!value.is_none() && !py::object(r.attr("category")).equal(value)) continue;
    out.append(r);
  }
  co_return out;
}

void Bind(py::module_& m) {
  m.doc() = "Lessons from earlier runs kept as reflection memories.";
  // These texts are what ends up in a record's category and first tag, so changing one would stop
  // recall by category from matching records already stored under the old text.
  qo::py::MakeEnumClass(m, "ExperienceCategory",
                     {{"GROUNDING_FAILURE", "grounding_failure"},
                      {"CITATION_ERROR", "citation_error"},
                      {"REFUSAL", "refusal"},
                      {"TOOL_ERROR", "tool_error"},
                      {"VALIDATION_ERROR", "validation_error"},
                      {"PLANNING_ERROR", "planning_error"},
                      {"SUCCESS", "success"},
                      {"OTHER", "other"}},
                     qo::py::EnumKind::kStr, "The kind of lesson an experience record holds.");
  py::object cls = qo::py::MakeStateClass<ExperienceState, &ExperienceState::runtime>(
      m, "ExperienceLog",
      "Records lessons as reflection memories (source type SOURCE_TYPE) through a memory runtime's store and "
      "recalls them through its search, keeping only the records the log wrote (optionally of one category).");
  cls.attr("SOURCE_TYPE") = "experience";
  // The runtime is kept without inspection; an object lacking store or search fails only when
  // record or recall is called.
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function([](py::object self, py::object runtime) {
                     ExperienceState st;
                     st.runtime = std::move(runtime);
                     qo::py::InitState(self, std::move(st));
                   }),
                   "self, runtime", "`runtime`: an object with the asynchronous store and search of MemoryRuntime.");
  ::qo::mod::memory::state::Field(cls, "_runtime", &ExperienceState::runtime,
                                  "The memory runtime the log stores through and searches.");
  // The defaults live in this signature text, since the C++ function declares none. Everything
  // after the star is keyword-only, and user_id defaults to an empty string, not None, so a
  // context built by Record names a user_id unless the caller passes None.
  qo::py::DefAsync(cls, "record", &Record,
                   "self, lesson, category, tenant, *, query='', outcome='', session_id=None, user_id='', "
                   "derived_from=None, source_reliability=None",
                   "Stores a lesson and returns its id (\"exp_\" and 12 hex digits). ValueError for a string "
                   "derived_from or a source_reliability that is not a number in [0.0, 1.0]; RuntimeError when the "
                   "store fails.");
  qo::py::DefAsync(cls, "recall", &Recall, "self, query, tenant, limit=3, category=None",
                   "At most `limit` experience records for the query, in rank order; empty when the search fails.");
  m.attr("__all__") = py::make_tuple("ExperienceCategory", "ExperienceLog");
}

}  // namespace qo::mod::memory::experience

namespace qo::modules {
void BindMemoryExperience(pybind11::module_& m) { qo::mod::memory::experience::Bind(m); }
}  // namespace qo::modules
