// Shared steps of the memory pipelines: results, failures as data, operation members, clocks, the
// record checks and write-back of the write pipelines, and the class surface every pipeline shares.
//
// Concurrency: GIL held.
#pragma once

#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::memory::pipeline::steps {
namespace py = pybind11;

// PipelineResult.ok(data, **meta) and PipelineResult.fail(error, code).
py::object Ok(py::handle data, py::dict meta = py::dict());
py::object Fail(py::handle error, py::handle code);

// Inside a catch block: lets cancellation and other non-ordinary errors pass, else answers
// PipelineResult.fail(str(error), type(error).__name__).
py::object FailFromCurrent();

// MemoryOperation.<member>
py::object Operation(const char* member);

// Lets go of `items`, a sequence of a whole tenant's records, without holding the event loop for
// the time it takes to let go of them all (a list of 100,000 records costs milliseconds to drop even
// when another container keeps the records): a list held only here is emptied a slice at a time
// with a loop pass between slices; any other sequence held only here is first taken into a private
// list. A sequence someone else still holds is only let go of. Pass it with std::move.
qo::py::Task<void> ReleaseSliced(py::object items);

// The current UTC time (zone-aware).
py::object NowUtc();

// The TenantContext of a request (None when absent) and its tenant id (None without a context).
py::object TenantOf(py::handle context);

// Whether `caller` (a user id or None) may see `record`: a record that belongs to a user is visible
// only to that user; records without an owner are shared.
bool VisibleTo(py::handle record, py::handle caller);

// The user a request's reads are restricted to: the context's user_id when its scope_user is set,
// else None.
py::object ScopedUser(py::handle context);

// A new default MemoryAccessPolicy.
py::object DefaultAccessPolicy();

// The access policy a pipeline keeps: `given`, or a new default one for None.
py::object AccessPolicyOr(py::object given);

// The trust thresholds a pipeline keeps: `given`, or a new empty dict for None or an empty value.
py::object TrustThresholdsOr(py::object given);

// PipelineResult.ok(record, version=record.version): the answer of a write pipeline.
py::object OkWithVersion(py::handle record);

// Refuses a record without id, content or tenant (ValueError "record.<field> is required").
void ValidateRecord(py::handle record);

// Refuses, with a context, a record whose tenant is not the context's ("a scoped <operation> cannot
// write into another tenant").
void CheckRecordTenant(py::handle record, py::handle context, const char* operation);

// Refuses, with a context of a user, a user-scoped record owned by another user of the tenant
// (MemoryPermissionError requiring "memory:admin"): only an administrator writes records in another
// user's name. A context without a user id is the tenant's own (system) caller and passes.
void CheckRecordOwner(py::handle record, py::handle context);

// Sets the record's importance, confidence and quality scores from `intelligence`, the importance
// raised to its memory type's base importance. Returns the type's profile (for its default ttl).
py::object ScoreRecord(py::handle intelligence, py::handle record);
// intelligence.classify(record), called directly for the built-in engine.
py::object Classify(py::handle intelligence, py::handle record);

}  // namespace qo::mod::memory::pipeline::steps

namespace qo::mod::memory::pipeline::steps {
// Replaces a pybind11 class's __init__ by a Python function with the signature `params` (and the
// docstring `doc`) that forwards every argument by position to the pybind11 __init__.
void WrapInit(py::handle cls, const char* params, const char* doc = nullptr);

// A plain mutable record class `name` in module `m` (stored as m.<name>): __slots__ and
// __match_args__ are `fields`, __init__(params) sets them in order and then runs `check(self)` when
// one is given (which may refuse the values by raising), the repr names every field, instances of
// the same class are equal field by field, and there is no hash.
py::object MakeSlotRecord(py::module_& m, const char* name, py::tuple fields, const char* params, const char* doc,
                          const char* init_doc = "Fields by position or by name.",
                          void (*check)(py::handle self) = nullptr);

// Registers `cls` as a virtual subclass of MemoryPipeline.
void RegisterPipeline(py::handle cls);
}  // namespace qo::mod::memory::pipeline::steps

#include "bridge/async.hpp"

namespace qo::mod::memory::pipeline::steps {
// The shared opening of the delete, archive and restore pipelines: refuses an empty id
// ("memory_id is required"), reads the record in the context's tenant (unrestricted without a
// context), raises MemoryNotFoundError when there is none and, with a context, MemoryPermissionError
// with required ["memory:<operation>"] when the access policy refuses. Returns the record.
qo::py::Task<py::object> ReadChecked(py::object read_repo, py::object policy, py::object memory_id,
                                     py::object context, const char* operation);

// The closing step of the archive, restore and update pipelines: writes the record back with
// write_repo.update and answers OkWithVersion(record).
qo::py::Task<py::object> UpdateAndAnswer(py::object write_repo, py::object record);

// A lifecycle change of ChangeLifecycle: rewrites `record` (a live, not deleted one) and returns the
// record to write; `extra` is the pipeline's own setting it passes on (None when it has none).
using LifecycleChange = py::object (*)(py::object record, py::handle memory_id, py::handle extra);

// The whole of the archive and restore pipelines but their change: the request's record read with
// ReadChecked for `operation`, a deleted record refused with ValueError "memory <id> is deleted;
// <deleted_reason>", `change` applied, updated_at stamped in local wall-clock time, then
// UpdateAndAnswer. Any failure is answered as a failed result (FailFromCurrent).
qo::py::Task<py::object> ChangeLifecycle(py::object write_repo, py::object read_repo, py::object policy,
                                         py::object request, const char* operation, const char* deleted_reason,
                                         LifecycleChange change, py::object extra);
}  // namespace qo::mod::memory::pipeline::steps

#include <initializer_list>
#include <utility>

#include "bridge/class.hpp"
#include "bridge/methods.hpp"

namespace qo::mod::memory::pipeline::steps {
// The surface every record pipeline class shares: an __init__ with the signature `init_params`,
// `name` (MemoryOperation.<operation>), read-only private views of its members (`_write_repo`, ...),
// the coroutine method `execute(self, request)`, and its registration as a MemoryPipeline.
template <class T>
void BindPipeline(py::class_<T>& cls, const char* init_params, const char* operation,
                  std::initializer_list<std::pair<const char*, py::object T::*>> members,
                  qo::py::Task<py::object> (*execute)(py::object, py::object), const char* execute_doc) {
  WrapInit(cls, init_params);
  std::string member_doc = std::string("MemoryOperation.") + operation;
  cls.def_property_readonly("name", [operation](const T&) { return Operation(operation); }, member_doc.c_str());
  for (const auto& [name, member] : members) {
    cls.def_property_readonly(name, [member](const T& p) { return p.*member; });
  }
  qo::py::DefAsync(cls, "execute", execute, "self, request", execute_doc);
  RegisterPipeline(cls);
}
}  // namespace qo::mod::memory::pipeline::steps
