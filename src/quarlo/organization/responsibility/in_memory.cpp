// quarlo.organization.responsibility.in_memory: InMemoryResponsibilityManager: responsibilities filed
// by id, the owner of a capability, and ownership conflicts found and resolved. Records are the
// callers' own, never copied.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/organization/types/models.hpp"

namespace qo::mod::organization::responsibility {
namespace {

namespace py = pybind11;

// Keeps responsibility records in one dict and derives conflict records from them into a second.
// Assign and Revoke change only the first; DetectConflicts scans it and adds to the second.
// ResolveConflict looks only in the second, so a conflict can be resolved only once a detection
// has stored it. Records are read through their Python attributes at each call, so a change made
// by their owner shows in the next scan.
struct Responsibilities {
  py::dict responsibilities;  // responsibility id -> the caller's Responsibility, in first-stored order
  py::dict conflicts;         // conflict id -> the first conflict record made under it
};

bool IsOwnership(py::handle r) {
  // Built on the first call and released from its owner, so the string lives as long as the
  // process and no static destructor touches Python after the interpreter has shut down.
  static PyObject* ownership = py::str("ownership").release().ptr();
  return qo::py::Equal(qo::py::Attr(r, "responsibility_type"), ownership);
}

py::object Capabilities(py::handle r) { return qo::py::Attr(r, "capabilities"); }

// Storing under an id already present swaps the value but keeps the key's place in the dict, so a
// replaced responsibility keeps its precedence in FindOwner. The key is read once, here; changing
// the record's id later does not refile it.
void Assign(Responsibilities& self, py::object r) { self.responsibilities[qo::py::Attr(r, "responsibility_id")] = r; }

// Leaves the conflicts dict alone, so a conflict with the revoked record can still be resolved by
// id, though DetectConflicts no longer returns it.
void Revoke(Responsibilities& self, py::object id) {
  qo::py::DictDiscard(self.responsibilities, id);
}

py::list GetResponsibilities(Responsibilities& self, py::object agent_id) {
  py::list out;
  for (auto [id, r] : self.responsibilities) {
    if (qo::py::Equal(qo::py::Attr(r, "agent_id"), agent_id)) out.append(r);
  }
  return out;
}

// Dict order decides: when r1 and r2 both own a capability and r1 was filed first, r1 is returned
// until it is revoked. Responsibilities of other types are passed over even if they list the
// capability.
py::object FindOwner(Responsibilities& self, py::object capability) {
  for (auto [id, r] : self.responsibilities) {
    if (!IsOwnership(r)) continue;
    // Gives 1, 0, or -1 with a Python error set, so failure is tested before the match and raised
    // rather than read as "not found".
    int found = PySequence_Contains(Capabilities(r).ptr(), capability.ptr());
    if (found < 0) throw py::error_already_set();
    if (found == 1) return py::reinterpret_borrow<py::object>(r);
  }
  return py::none();
}

// Works in two passes: group the ownership records by capability, then emit each pair within a
// group. Three owners A, B, C of one capability give (A,B), (A,C), (B,C). If A and B share two
// capabilities, the returned list holds the same record twice, because the conflict id does not
// include the capability.
py::list DetectConflicts(Responsibilities& self) {
  py::handle conflict_cls =
      qo::py::Imported(qo::py::ImportName::kResponsibilityConflict);
  py::dict by_capability;  // capability -> ownership responsibilities covering it, in order
  for (auto [id, r] : self.responsibilities) {
    if (!IsOwnership(r)) continue;
    for (py::handle capability : Capabilities(r)) {
      // A null here means either a missing key or a failed lookup, such as an unhashable
      // capability; PyErr_Occurred tells them apart.
      PyObject* owners = PyDict_GetItemWithError(by_capability.ptr(), capability.ptr());
      if (owners == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        py::list fresh;
        by_capability[capability] = fresh;
        // The pointer is borrowed. It stays valid after `fresh` goes out of scope because
        // by_capability now holds a reference to the list.
        owners = fresh.ptr();
      }
      if (PyList_Append(owners, r.ptr()) < 0) throw py::error_already_set();
    }
  }
  py::list conflicts;
  for (auto [capability, owners_obj] : by_capability) {
    py::list owners = py::reinterpret_borrow<py::list>(owners_obj);
    const std::size_t n = owners.size();
    if (n < 2) continue;
    for (std::size_t i = 0; i < n; ++i) {
      // Starting at i + 1 gives each pair of positions once and never pairs a position with
      // itself.
      for (std::size_t j = i + 1; j < n; ++j) {
        py::handle a = owners[i], b = owners[j];
        // The id follows filing order: r1 filed before r2 gives "conflict_r1_r2". If r1 is revoked
        // and filed again it comes after r2, and the pair gets the new id "conflict_r2_r1" with a
        // record of its own.
        py::str id("conflict_" + qo::py::Str(qo::py::Attr(a, "responsibility_id")) + "_" +
                   qo::py::Str(qo::py::Attr(b, "responsibility_id")));
        PyObject* stored = PyDict_GetItemWithError(self.conflicts.ptr(), id.ptr());
        if (stored == nullptr && PyErr_Occurred()) throw py::error_already_set();
        py::object record;
        // Reusing the stored record keeps a resolution already set on it across later detections.
        // It also keeps the two responsibility objects it was made with, even if one has since
        // been replaced under the same id.
        if (stored != nullptr) {
          record = py::reinterpret_borrow<py::object>(stored);
        } else {
          py::dict kw;
          kw["conflict_id"] = id;
          kw["responsibility_a"] = a;
          kw["responsibility_b"] = b;
          kw["conflict_type"] = "overlap";
          record = conflict_cls(**kw);
          self.conflicts[id] = record;
        }
        conflicts.append(record);
      }
    }
  }
  return conflicts;
}

// Changes the stored record in place, so lists returned earlier by DetectConflicts show the
// resolution too: they hold the same object.
void ResolveConflict(Responsibilities& self, py::object conflict_id, py::object resolution) {
  PyObject* stored = PyDict_GetItemWithError(self.conflicts.ptr(), conflict_id.ptr());
  // Only a plain miss returns quietly; a lookup that failed, for example on an unhashable id,
  // raises.
  if (stored == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return;
  }
  py::setattr(stored, "resolution", resolution);
}

}  // namespace
}  // namespace qo::mod::organization::responsibility

namespace qo::modules {

void BindOrganizationResponsibilityInMemory(py::module_& m) {
  namespace organization_responsibility = qo::mod::organization::responsibility;
  using organization_responsibility::Responsibilities;
  using qo::py::DefAsyncImmediate;
  using qo::py::MakeFast;
  m.doc() = "InMemoryResponsibilityManager: who holds which responsibility, and ownership conflicts.";
  py::class_<Responsibilities> cls(
      m, "InMemoryResponsibilityManager",
      "Responsibilities filed by id; the first ownership responsibility covering a capability owns it, and two "
      "ownership responsibilities covering one capability conflict. Stores and hands out the callers' own records; "
      "no operation suspends or raises for an unknown id.",
      qo::py::GcMembers<Responsibilities, &Responsibilities::responsibilities, &Responsibilities::conflicts>());
  cls.def(py::init([] { return Responsibilities{py::dict(), py::dict()}; }));
  DefAsyncImmediate(cls, "assign", MakeFast("assign", &organization_responsibility::Assign), "self, responsibility",
                    "Files the responsibility under its id, replacing one there in its place.");
  DefAsyncImmediate(cls, "revoke", MakeFast("revoke", &organization_responsibility::Revoke), "self, responsibility_id",
                    "Removes the responsibility; stored conflicts naming it stay.");
  DefAsyncImmediate(cls, "get_responsibilities", MakeFast("get_responsibilities", &organization_responsibility::GetResponsibilities),
                    "self, agent_id", "A new list of the agent's responsibilities of any type, in filing order.");
  DefAsyncImmediate(cls, "find_owner", MakeFast("find_owner", &organization_responsibility::FindOwner), "self, capability",
                    "The first ownership responsibility covering the capability, or None.");
  DefAsyncImmediate(cls, "detect_conflicts", MakeFast("detect_conflicts", &organization_responsibility::DetectConflicts), "self",
                    "One conflict per pair of ownership responsibilities covering a capability, per capability; "
                    "each conflict id keeps the record first made under it.");
  DefAsyncImmediate(cls, "resolve_conflict", MakeFast("resolve_conflict", &organization_responsibility::ResolveConflict),
                    "self, conflict_id, resolution",
                    "Sets the stored conflict's resolution; an id never detected does nothing.");
  // Hands out the live dict, not a copy, so edits made through it take effect in the manager at
  // once.
  qo::py::DefPlainProperty(
      cls, "_responsibilities",
      [](py::object self) { return py::object(qo::py::Self<Responsibilities>(self).responsibilities); },
      "Responsibility id -> responsibility record.");
  qo::py::DefPlainProperty(
      cls, "_conflicts", [](py::object self) { return py::object(qo::py::Self<Responsibilities>(self).conflicts); },
      "Conflict id -> conflict record.");
  // Registers the class with the manager interface as a virtual subclass, so isinstance checks can
  // pass without C++ inheritance from a Python class.
  qo::py::Imported(qo::py::ImportName::kResponsibilityManager).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryResponsibilityManager"));
}

}  // namespace qo::modules
