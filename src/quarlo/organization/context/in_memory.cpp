// quarlo.organization.context.in_memory: InMemoryOrganizationContextManager: one shared context per
// organization and one local context per agent, made on first mention; the stored records are
// handed out themselves.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::organization::context {
namespace {

namespace py = pybind11;

// The two maps are independent: an organization and an agent may use the same id without clashing.
// Entries are added on demand, and no operation here removes one.
struct Contexts {
  py::dict shared;  // organization id -> SharedOrganizationContext
  py::dict local;   // agent id -> AgentLocalContext
};

// Returns the stored record for `id`, or builds and stores one if there is none. The id is passed
// under the keyword `id_field`: a first request for "org_1" in the shared map calls
// SharedOrganizationContext(organization_id="org_1"). A later request returns that same object.
// Since the id is a dict key, an unhashable one raises TypeError.
py::object Obtain(py::dict& store, py::handle id, qo::py::ImportName cls, const char* id_field) {
  return qo::py::DictItemOrAdd(store, id, [&] {
    py::dict kw;
    kw[id_field] = id;
    return py::object(qo::py::Imported(cls)(**kw));
  });
}

py::object GetShared(Contexts& self, py::object id) {
  return Obtain(self.shared, id, qo::py::ImportName::kSharedOrganizationContext, "organization_id");
}
py::object GetLocal(Contexts& self, py::object id) { return Obtain(self.local, id, qo::py::ImportName::kAgentLocalContext, "agent_id"); }

// Merges top-level keys only: {"a": {"x": 1}} updated with {"a": {"y": 2}} becomes {"a": {"y":
// 2}}.
void MergeInto(py::handle data_map, py::handle data) {
  // Dict subclasses take this path too, so an `update` method they override is not called. Any
  // other mapping goes through its own `update`.
  if (PyDict_Check(data_map.ptr())) {
    if (PyDict_Update(data_map.ptr(), data.ptr()) < 0) throw py::error_already_set();
  } else {
    data_map.attr("update")(data);
  }
}

// The record is obtained before the merge, so an unknown id creates a context, which stays stored
// even if `data` then turns out not to be mergeable.
void UpdateShared(Contexts& self, py::object id, py::object data) {
  MergeInto(qo::py::Attr(GetShared(self, id), "shared_data"), data);
}
void UpdateLocal(Contexts& self, py::object id, py::object data) {
  MergeInto(qo::py::Attr(GetLocal(self, id), "local_data"), data);
}
// Also stores an empty context for an unknown agent. Adding keys to the result leaves the agent's
// data alone, but nested values are shared with it.
py::dict Merge(Contexts& self, py::object id) { return qo::py::DictCopy(qo::py::Attr(GetLocal(self, id), "local_data")); }

}  // namespace
}  // namespace qo::mod::organization::context

namespace qo::modules {

void BindOrganizationContextInMemory(py::module_& m) {
  namespace organization_context = qo::mod::organization::context;
  using organization_context::Contexts;
  using qo::py::DefAsyncImmediate;
  using qo::py::MakeFast;
  m.doc() = "InMemoryOrganizationContextManager: shared organization contexts and local agent contexts.";
  qo::py::ImportModule("quarlo.organization.types.models");
  py::class_<Contexts> cls(m, "InMemoryOrganizationContextManager",
                           "One shared context per organization id and one local context per agent id, made on "
                           "first mention and handed out themselves; updates merge into their data maps. No "
                           "operation suspends.",
                           qo::py::GcMembers<Contexts, &Contexts::shared, &Contexts::local>());
  // Every manager starts with two empty dicts of its own, so managers share no contexts.
  cls.def(py::init([] { return Contexts{py::dict(), py::dict()}; }));
  // The bound functions are plain synchronous code behind an awaitable interface. Lookup, creation
  // and merge therefore finish in one step, with no other task of the same event loop running in
  // between.
  DefAsyncImmediate(cls, "get_shared", MakeFast("get_shared", &organization_context::GetShared), "self, organization_id",
                    "The organization's stored shared context, made empty on first mention.");
  DefAsyncImmediate(cls, "update_shared", MakeFast("update_shared", &organization_context::UpdateShared), "self, organization_id, data",
                    "Merges `data` into the organization's shared_data (replaced keys keep their place).");
  DefAsyncImmediate(cls, "get_local", MakeFast("get_local", &organization_context::GetLocal), "self, agent_id",
                    "The agent's stored local context, made empty on first mention.");
  DefAsyncImmediate(cls, "update_local", MakeFast("update_local", &organization_context::UpdateLocal), "self, agent_id, data",
                    "Merges `data` into the agent's local_data (replaced keys keep their place).");
  DefAsyncImmediate(cls, "merge", MakeFast("merge", &organization_context::Merge), "self, agent_id",
                    "A new map holding the agent's local data (shallow copy); shared data plays no part.");
  // Hands out the live dict, so a change made through it changes what the manager returns.
  qo::py::DefPlainProperty(
      cls, "_shared", [](py::object self) { return py::object(qo::py::Self<Contexts>(self).shared); },
      "Organization id -> shared context.");
  qo::py::DefPlainProperty(
      cls, "_local", [](py::object self) { return py::object(qo::py::Self<Contexts>(self).local); },
      "Agent id -> local context.");
  // Registers the class as a virtual subclass: isinstance checks against the interface succeed
  // without inheritance, but Python does not check that the methods are present.
  qo::py::Imported(qo::py::ImportName::kOrganizationContextManager).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryOrganizationContextManager"));
}

}  // namespace qo::modules
