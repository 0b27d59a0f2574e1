// Shared steps of the memory pipelines (see steps.hpp).
#include "quarlo/memory/pipeline/steps.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "bridge/error.hpp"
#include "bridge/imports.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/errors/memory.hpp"
#include "quarlo/memory/intelligence.hpp"
#include "quarlo/memory/values.hpp"

namespace qo::mod::memory::pipeline::steps {

// The results are made with the class's own constructor, the fields PipelineResult.ok and .fail
// give them (their keyword unpacking costs several times the construction).
py::object Ok(py::handle data, py::dict meta) {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kMemoryPipelineResultsPipelineResult);
  // The result gets a new dict, so a caller that keeps editing `meta` afterwards doesn't alter a
  // result already handed out.
  py::object own = qo::py::Steal(PyDict_Copy(meta.ptr()));  // as ok(): a map of its own
  return cls(true, data, py::none(), py::none(), own, py::str(""));
}

// Mirrors Ok slot for slot: the data slot is None while the error and code slots are filled. A new
// empty dict is made for each call, so failures never share one.
py::object Fail(py::handle error, py::handle code) {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kMemoryPipelineResultsPipelineResult);
  return cls(false, py::none(), error, code, py::dict(), py::str(""));
}

py::object FailFromCurrent() {
  qo::py::RethrowUnlessOrdinary();
  py::object exc = qo::py::ExceptionObject(::qo::py::CurrentError());
  py::object message = py::str(exc);
  py::object code = py::type::handle_of(exc).attr(qo::py::Name("__name__"));
  return Fail(message, code);
}

py::object Operation(const char* member) {
  // The members are the enum's own singletons, kept once read: an enum's attribute lookup goes
  // through its metaclass and costs microseconds on every dispatch. GIL-protected.
  static auto* members = new std::unordered_map<std::string, PyObject*>();
  auto it = members->find(member);
  if (it != members->end()) return py::reinterpret_borrow<py::object>(it->second);
  // An unknown member throws here, before the map is touched, so a failed lookup is never cached.
  py::object found = qo::py::Imported(qo::py::ImportName::kMemoryOperation).attr(member);
  // The released copy is a reference the map keeps for good, which is what makes the bare pointer
  // valid on later calls; `found` stays the caller's own reference.
  members->emplace(member, py::object(found).release().ptr());
  return found;
}

// Callers must move their reference in. If they keep a copy, the count is above one and the
// function returns without freeing anything.
qo::py::Task<void> ReleaseSliced(py::object items) {
  if (!items || items.is_none()) co_return;
  // Another holder keeps the sequence: letting go of this reference touches none of its items.
  if (Py_REFCNT(items.ptr()) > 1) co_return;
  py::list own;
  if (PyList_CheckExact(items.ptr())) {
    own = py::reinterpret_steal<py::list>(items.release().ptr());  // emptied in place: no copy of a large list
  } else {
    // Reached for a tuple, a list subclass or any other sequence, which can't be emptied in place.
    // The new list takes a reference to each item, so dropping the original afterwards frees none
    // of them in one go.
    own = qo::py::Steal<py::list>(PySequence_List(items.ptr()));
    if (!own) throw py::error_already_set();
    items = py::object();  // the sequence goes now; its items stay held by `own`
  }
  // Freed 16 at a time: a record with its containers costs a few microseconds to free, so the unit
  // in hand when the slice runs out adds little to the step.
  constexpr Py_ssize_t kUnit = 16;
  qo::py::LoopSlicer slicer;
  // Cuts from the tail, so the items that remain never shift. With 40 items the passes remove 24
  // to 39, then 8 to 23, then 0 to 7, where max() turns 8 - 16 into 0. The size is read again on
  // each pass because freeing items can run Python code.
  for (Py_ssize_t left = PyList_GET_SIZE(own.ptr()); left > 0; left = PyList_GET_SIZE(own.ptr())) {
    if (PyList_SetSlice(own.ptr(), std::max<Py_ssize_t>(left - kUnit, 0), left, nullptr) < 0) {
      throw py::error_already_set();
    }
    co_await slicer.Pass();
  }
}

py::object NowUtc() { return qo::py::UtcNow(); }

// Without a context the tenant is None, and ReadChecked passes that on to the repository as it is.
py::object TenantOf(py::handle context) {
  if (context.is_none()) return py::none();
  return context.attr(qo::py::Name("tenant_id"));
}

// A record whose owner is absent, None or empty is visible to everybody, even when there is no
// caller. An owned record needs an equal caller: owner "u1" is hidden from "u2" and from None.
bool VisibleTo(py::handle record, py::handle caller) {
  py::object owner = qo::py::AttrOr(record, "user_id", Py_None);
  if (owner.is_none() || !qo::py::Truthy(owner)) return true;
  return !caller.is_none() && owner.equal(caller);
}

// The user is returned only when the context also has a truthy scope_user; a user_id alone yields
// None, meaning no restriction by user.
py::object ScopedUser(py::handle context) {
  py::object user = qo::py::AttrOr(context, "user_id", Py_None);
  bool scope = qo::py::Truthy(qo::py::AttrOr(context, "scope_user", Py_False));
  return (scope && !user.is_none()) ? user : py::object(py::none());
}

py::object DefaultAccessPolicy() { return qo::py::Imported(qo::py::ImportName::kMemoryAccessPolicy)(); }

py::object AccessPolicyOr(py::object given) { return given.is_none() ? DefaultAccessPolicy() : std::move(given); }

// None and an empty mapping both give a new empty dict. Anything else is returned as the same
// object, not a copy, so callers share it.
py::object TrustThresholdsOr(py::object given) {
  if (given.is_none() || !qo::py::Truthy(given)) return py::dict();
  return given;
}

py::object Classify(py::handle intelligence, py::handle record) {
  return intelligence::Judge(intelligence, intelligence::Judgement::kClassify, record);
}

// The version is read at the moment of the call, so call this after the write that may change it,
// as UpdateAndAnswer does. The dict is built here and nobody else holds it, hence no copy as in
// Ok.
py::object OkWithVersion(py::handle record) {
  py::dict meta;
  meta["version"] = record.attr(qo::py::Name("version"));
  py::handle cls = qo::py::Imported(qo::py::ImportName::kMemoryPipelineResultsPipelineResult);
  return cls(true, record, py::none(), py::none(), meta, py::str(""));
}

// Tests truthiness, so None and an empty string fail alike. Only the first missing field is
// reported, in the order id, content, tenant.
void ValidateRecord(py::handle record) {
  if (!qo::py::Truthy(record.attr(qo::py::Name("id")))) qo::py::RaiseBuiltin(PyExc_ValueError, "record.id is required");
  if (!qo::py::Truthy(record.attr(qo::py::Name("content")))) qo::py::RaiseBuiltin(PyExc_ValueError, "record.content is required");
  if (!qo::py::Truthy(record.attr(qo::py::Name("tenant")))) qo::py::RaiseBuiltin(PyExc_ValueError, "record.tenant is required");
}

void CheckRecordTenant(py::handle record, py::handle context, const char* operation) {
  if (context.is_none() || py::object(record.attr(qo::py::Name("tenant"))).equal(context.attr(qo::py::Name("tenant_id")))) return;
  qo::py::RaiseBuiltin(PyExc_ValueError, "record.tenant " + qo::py::Repr(record.attr(qo::py::Name("tenant"))) +
                                             " does not match the context's tenant " +
                                             qo::py::Repr(context.attr(qo::py::Name("tenant_id"))) + " \xe2\x80\x94 a scoped " +
                                             operation + " cannot write into another tenant");
}

// Passes when there is no context, when either side has no user, or when both users are equal.
// After that only a metadata scope other than "user", or the memory:admin permission, lets the
// write through. Caller "u2" on a record of "u1" with no scope and no such permission gets the
// permission error.
void CheckRecordOwner(py::handle record, py::handle context) {
  if (context.is_none()) return;
  py::object caller = context.attr(qo::py::Name("user_id"));
  py::object owner = record.attr(qo::py::Name("user_id"));
  if (caller.is_none() || owner.is_none() || !qo::py::Truthy(caller) || !qo::py::Truthy(owner)) return;
  if (qo::py::Equal(caller, owner)) return;
  py::object metadata = record.attr(qo::py::Name("metadata"));
  if (PyDict_Check(metadata.ptr())) {
    PyObject* scope = PyDict_GetItemWithError(metadata.ptr(), qo::py::Name("scope"));
    // The lookup returns null both for a missing key and for a failure, and only the error
    // indicator tells them apart. A missing scope is treated like "user".
    if (scope == nullptr && PyErr_Occurred()) throw py::error_already_set();
    // Records shared by organization, session or system scope are judged by the access policy.
    if (scope != nullptr && !(PyUnicode_Check(scope) && PyUnicode_CompareWithASCIIString(scope, "user") == 0)) return;
  }
  py::str admin("memory:admin");
  int held = PySequence_Contains(py::object(context.attr(qo::py::Name("permissions"))).ptr(), admin.ptr());
  if (held < 0) throw py::error_already_set();
  if (held == 1) return;
  py::list required;
  required.append(admin);
  qo::py::ThrowException(qo::mod::errors::MakeMemoryPermission(record.attr(qo::py::Name("id")), required));
}

// Stores the three scores on the record, then raises importance to the floor set by the profile of
// its memory type. With a base of 0.6, a judged 0.4 becomes 0.6 and 0.8 stays. Order matters: each
// judgement sees the scores stored before it, and quality is judged before the floor applies. The
// profile is returned so the caller needn't look it up again.
py::object ScoreRecord(py::handle intelligence, py::handle record) {
  using intelligence::Judge;
  using intelligence::Judgement;
  record.attr(qo::py::Name("importance_score")) = Judge(intelligence, Judgement::kImportance, record);
  record.attr(qo::py::Name("confidence_score")) = Judge(intelligence, Judgement::kConfidence, record);
  record.attr(qo::py::Name("quality_score")) = Judge(intelligence, Judgement::kQuality, record);
  py::object profile = qo::py::Imported(qo::py::ImportName::kMemoryProfilesProfileFor)(record.attr(qo::py::Name("memory_type")));
  py::object base = profile.attr(qo::py::Name("base_importance"));
  py::object importance = record.attr(qo::py::Name("importance_score"));
  int lt = PyObject_RichCompareBool(importance.ptr(), base.ptr(), Py_LT);
  if (lt < 0) throw py::error_already_set();
  if (lt == 1) record.attr(qo::py::Name("importance_score")) = base;
  return profile;
}

}  // namespace qo::mod::memory::pipeline::steps

namespace qo::mod::memory::pipeline::steps {

void WrapInit(py::handle cls, const char* params, const char* doc) {
  // The Python function calls the pybind11 __init__ itself (kept for the process by the function
  // that holds it): one call per construction, not a forwarding call in between.
  py::object init = cls.attr(qo::py::Name("__init__"));
  qo::py::DefEagerFunction(cls, "__init__", init, params, doc);
}

void RegisterPipeline(py::handle cls) {
  qo::py::Imported(qo::py::ImportName::kMemoryPipeline).attr(qo::py::Name("register"))(cls);
}

}  // namespace qo::mod::memory::pipeline::steps


namespace qo::mod::memory::pipeline::steps {

// The objects are taken by value so they live across the suspension, but `operation` is a bare
// pointer and must outlive the task. A missing record is reported before the policy is asked.
// Without a context the policy isn't consulted at all.
qo::py::Task<py::object> ReadChecked(py::object read_repo, py::object policy, py::object memory_id,
                                     py::object context, const char* operation) {
  if (memory_id.is_none() || !qo::py::Truthy(memory_id)) qo::py::RaiseBuiltin(PyExc_ValueError, "memory_id is required");
  py::object tenant = TenantOf(context);
  py::object reading = read_repo.attr(qo::py::Name("get"))(memory_id, py::arg("tenant") = tenant);
  py::object record = co_await qo::py::Await(reading);
  if (record.is_none()) qo::py::ThrowException(qo::mod::errors::MakeMemoryNotFound(memory_id));
  if (!context.is_none()) {
    py::object allowed = policy.attr(qo::py::Name("check"))(operation, record, context);
    if (!qo::py::Truthy(allowed)) {
      py::list required;
      required.append(py::str(std::string("memory:") + operation));
      qo::py::ThrowException(qo::mod::errors::MakeMemoryPermission(memory_id, required));
    }
  }
  co_return record;
}

}  // namespace qo::mod::memory::pipeline::steps

namespace qo::mod::memory::pipeline::steps {

qo::py::Task<py::object> UpdateAndAnswer(py::object write_repo, py::object record) {
  py::object writing = write_repo.attr(qo::py::Name("update"))(record);
  co_await qo::py::Await(writing);
  co_return OkWithVersion(record);
}

// Reads and checks the record, applies `change`, stamps the time and writes. Failures along the
// way, including those of the repositories, go to the catch block, so callers normally get a
// failed result instead of an exception.
qo::py::Task<py::object> ChangeLifecycle(py::object write_repo, py::object read_repo, py::object policy,
                                         py::object request, const char* operation, const char* deleted_reason,
                                         LifecycleChange change, py::object extra) {
  try {
    py::object memory_id = request.attr(qo::py::Name("memory_id"));
    py::object context = request.attr(qo::py::Name("context"));
    py::object record = co_await ReadChecked(read_repo, policy, memory_id, context, operation);
    if (qo::py::Truthy(record.attr(qo::py::Name("is_deleted")))) {
      qo::py::RaiseBuiltin(PyExc_ValueError, "memory " + qo::py::Repr(memory_id) + " is deleted; " + deleted_reason);
    }
    // Later lines use what `change` returns, which may be another object. If it throws, nothing
    // has been written. The timestamp is set afterwards, so it wins over one set by `change`.
    record = change(std::move(record), memory_id, extra);
    record.attr(qo::py::Name("updated_at")) = values::LocalNow();
    py::object answer = co_await UpdateAndAnswer(write_repo, record);
    co_return answer;
  } catch (...) {
    co_return FailFromCurrent();
  }
}

}  // namespace qo::mod::memory::pipeline::steps

namespace qo::mod::memory::pipeline::steps {

// `name` is captured as a bare pointer by __repr__, so it must live as long as the class; a string
// literal does.
py::object MakeSlotRecord(py::module_& m, const char* name, py::tuple fields, const char* params, const char* doc,
                          const char* init_doc, void (*check)(py::handle self)) {
  py::dict ns;
  ns["__slots__"] = fields;
  ns["__match_args__"] = fields;
  py::object cls = qo::py::MakePlainClass(m, name, py::tuple(), ns, doc);
  // Values are matched to fields by position, so `params` must list them in the order of `fields`.
  // The check runs once all fields are set, and an exception from it makes the construction fail.
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function([fields, check](py::object self, py::args values) {
                     for (std::size_t i = 0; i < fields.size(); ++i) py::setattr(self, fields[i], values[i]);
                     if (check != nullptr) check(self);
                   }),
                   params, init_doc);
  qo::py::DefEagerFunction(cls, "__repr__", py::cpp_function([fields, name](py::object self) {
                     std::string out = std::string(name) + "(";
                     for (std::size_t i = 0; i < fields.size(); ++i) {
                       if (i) out += ", ";
                       out += qo::py::Str(fields[i]) + "=" + qo::py::Str(py::repr(self.attr(fields[i])));
                     }
                     return out + ")";
                   }),
                   "self", "The fields by name.");
  qo::py::DefEagerFunction(cls, "__eq__", py::cpp_function([fields](py::object self, py::object other) -> py::object {
                     // Only the exact same type is compared. For others NotImplemented lets Python
                     // ask the other operand before it falls back to identity.
                     if (!py::type::of(other).is(py::type::of(self))) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                     for (py::handle f : fields) {
                       if (!py::object(self.attr(f)).equal(other.attr(f))) return py::bool_(false);
                     }
                     return py::bool_(true);
                   }),
                   "self, other", "Equal when every field is equal.");
  // Python clears __hash__ by itself only when __eq__ is in the class body. Here __eq__ is added
  // later, so without this line instances would keep the inherited identity hash, and equal
  // records could hash differently.
  cls.attr(qo::py::Name("__hash__")) = py::none();
  return cls;
}

}  // namespace qo::mod::memory::pipeline::steps
