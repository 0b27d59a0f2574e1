// quarlo.swarm.registry.in_memory: InMemoryAgentOrganizationRegistry, the swarm's directory of
// organizations: the callers' own OrganizationDescriptor records per tenant namespace, in registration
// order, under a cap on organizations per namespace and on namespaces.
#include "quarlo/swarm/registry/in_memory.hpp"
#include <climits>

#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "bridge/gil_turns.hpp"
#include "quarlo/swarm/buckets.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::swarm::registry {

// Keeps the callers' own descriptor objects in one dict per resolved tenant namespace and binds
// them to Python through methods that finish without suspending. Writes go through Bucket, which
// opens a missing namespace under its cap, while reads go through Read, which files nothing. The
// dicts' insertion order is the registration order that listings show. The two LookupBuiltin
// functions give C++ callers the same answer as get without a coroutine, but only for an unpatched
// built-in instance.
struct Registry {
  py::dict buckets;  // namespace -> {organization id -> the caller's descriptor}
  py::object max_organizations, max_namespaces;
};

namespace {

// Used by Register and the _bucket method: a namespace seen for the first time is filed here, or
// refused when max_namespaces is reached.
py::object Bucket(Registry& self, py::handle tenant) {
  return qo::mod::swarm::OpenDictBucket(self.buckets, tenant, self.max_namespaces, py::str("organization"));
}

// A namespace that was never opened yields an empty dict that is not filed, so callers need no
// null test. Anything written into that dict would be lost, which is why Register goes through
// Bucket instead.
py::object Read(Registry& self, py::handle tenant) {
  return qo::mod::swarm::ReadDictBucket(self.buckets, tenant);
}

void Register(Registry& self, py::object descriptor, py::object tenant) {
  py::object bucket = Bucket(self, tenant);
  py::object id = qo::py::Attr(descriptor, "organization_id");
  py::object stored = qo::py::DictItem(bucket, id);
  // The cap is tested only for an id not filed yet. With a cap of 2 and a and b filed, registering
  // a again replaces it, while c is refused.
  if (!stored && qo::mod::swarm::CapSet(self.max_organizations)) {
    qo::mod::swarm::RefuseAtCap(PyDict_GET_SIZE(bucket.ptr()), self.max_organizations, py::str("organization"));
  }
  // A fresh descriptor (load 0) replacing a busy one keeps the load slots taken on the old one.
  if (stored && !qo::py::Truthy(qo::py::Attr(descriptor, "current_load"))) {
    // A stored load of 3 moves onto a descriptor that arrives with 0, but one that arrives with 2
    // keeps its 2. This changes the caller's object, and it happens before filing, so a failing
    // setattr leaves the old descriptor in place.
    py::setattr(descriptor, "current_load", qo::py::Attr(stored, "current_load"));
  }
  // Replacing the value of an existing key keeps its place in the dict, so registering an
  // organization again does not move it in listings.
  if (PyDict_SetItem(bucket.ptr(), id.ptr(), descriptor.ptr()) < 0) throw py::error_already_set();
}

void Unregister(Registry& self, py::object id, py::object tenant) {
  py::object bucket = Read(self, tenant);
  if (PyDict_DelItem(bucket.ptr(), id.ptr()) < 0) {
    // Only a missing key is swallowed; an unhashable id still raises its TypeError. The bucket
    // stays filed after its last organization is gone, so Namespaces goes on showing it as an
    // empty map.
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
  }
}

py::object Get(Registry& self, py::object id, py::object tenant) {
  py::object found = qo::py::DictItem(Read(self, tenant), id);
  return found ? found : py::object(py::none());
}

// The filter flag is separate from domain because None has two readings: list_organizations(None)
// returns everything, whereas find_by_domain(None) returns only descriptors whose domain equals
// None.
py::list Listing(Registry& self, py::handle tenant, py::handle domain, bool filter) {
  py::list out;
  py::object bucket = Read(self, tenant);
  // The values are copied first because reading an attribute or comparing domains can run Python
  // code, and turns can let other threads in. Either could change the bucket while it is being
  // walked.
  py::list values = qo::py::Steal<py::list>(PyDict_Values(bucket.ptr()));
  qo::py::GilTurns turns;  // a large registry: threads waiting for the GIL are let in
  for (py::handle d : values) {  // this call's own list
    turns.Step();
    if (!filter || qo::py::Equal(qo::py::Attr(d, "domain"), domain)) out.append(d);
  }
  return out;
}

// Both levels of dict are new, so a caller can edit the result without touching the registry; the
// descriptors inside are still the filed objects.
py::dict Namespaces(Registry& self) {
  py::dict out;
  for (auto [ns, bucket] : self.buckets) out[ns] = qo::py::DictCopy(bucket);
  return out;
}

}  // namespace

bool LookupBuiltin(py::handle registry, py::handle organization_id, py::handle tenant, py::object* found) {
  const Registry* self = qo::py::AsUnpatched<Registry>(registry);
  if (self == nullptr) return false;
  // The cast only satisfies Read's signature; the lookup changes nothing in the registry.
  py::object hit = qo::py::DictItem(Read(const_cast<Registry&>(*self), tenant), organization_id);
  *found = hit ? hit : py::object(py::none());
  return true;
}

bool LookupBuiltinIn(py::handle registry, py::handle organization_id, py::handle ns, py::object* found) {
  const Registry* self = qo::py::AsUnpatched<Registry>(registry);
  if (self == nullptr) return false;
  // ns is used as the key as it stands, so it must be a resolved namespace; a raw tenant is not
  // resolved here.
  py::object bucket = qo::py::DictItem(self->buckets, ns);
  py::object hit;
  if (bucket) {
    hit = qo::py::DictItem(bucket, organization_id);
  } else if (PyObject_Hash(organization_id.ptr()) == -1) {
    throw py::error_already_set();  // as a lookup in an empty namespace would
  }
  *found = hit ? hit : py::object(py::none());
  return true;
}

}  // namespace qo::mod::swarm::registry

namespace qo::modules {

void BindSwarmRegistryInMemory(py::module_& m) {
  namespace swarm_registry = qo::mod::swarm::registry;
  using swarm_registry::Registry;
  using qo::py::DefAsyncImmediate;
  using qo::py::MakeFast;
  m.doc() = "InMemoryAgentOrganizationRegistry: the swarm's in-process directory of organizations.";
  // GcMembers names each Python object the registry holds. A new object member has to join this
  // list, or reference cycles running through it stay invisible to the collector.
  py::class_<Registry> cls(
      m, "InMemoryAgentOrganizationRegistry",
      "The swarm's organizations: the callers' own OrganizationDescriptor records, filed per tenant namespace under "
      "their organization_id in registration order. max_organizations caps the organizations of one namespace and "
      "max_namespaces the namespaces other than the default one (None or 0: no cap; SwarmCapacityError beyond). No "
      "operation suspends.",
      qo::py::GcMembers<Registry, &Registry::buckets, &Registry::max_organizations, &Registry::max_namespaces>());
  cls.def(py::init([](py::object max_organizations, py::object max_namespaces) {
            // Both caps are checked once at construction and then stored as given, so Register and
            // Bucket can rely on them later.
            qo::py::CheckCount(max_organizations, "max_organizations", LLONG_MIN, true);  // None or 0: no cap
            qo::py::CheckCount(max_namespaces, "max_namespaces", LLONG_MIN, true);  // None or 0: no cap
            return Registry{py::dict(), max_organizations, max_namespaces};
          }),
          py::arg("max_organizations") = py::none(), py::arg("max_namespaces") = py::none());
  DefAsyncImmediate(cls, "register", MakeFast("register", &swarm_registry::Register), "self, descriptor, *, tenant=None",
                    "Files the descriptor itself under its organization_id (in place of one filed there, whose "
                    "load a fresh descriptor takes over).");
  DefAsyncImmediate(cls, "unregister", MakeFast("unregister", &swarm_registry::Unregister), "self, organization_id, *, tenant=None",
                    "Removes the organization; an unknown id does nothing.");
  DefAsyncImmediate(cls, "get", MakeFast("get", &swarm_registry::Get), "self, organization_id, *, tenant=None",
                    "The filed descriptor, or None.");
  DefAsyncImmediate(cls, "list_organizations",
                    MakeFast("list_organizations", [](Registry& self, py::object domain, py::object tenant) {
                      return swarm_registry::Listing(self, tenant, domain, !domain.is_none());
                    }),
                    "self, domain=None, *, tenant=None",
                    "A new list of the namespace's descriptors, those whose domain equals `domain` when given.");
  DefAsyncImmediate(cls, "find_by_domain",
                    MakeFast("find_by_domain", [](Registry& self, py::object domain, py::object tenant) {
                      return swarm_registry::Listing(self, tenant, domain, true);
                    }),
                    "self, domain, *, tenant=None", "A new list of the namespace's descriptors of the domain.");
  DefAsyncImmediate(cls, "count",
                    MakeFast("count", [](Registry& self, py::object tenant) {
                      return py::int_(PyDict_GET_SIZE(swarm_registry::Read(self, tenant).ptr()));
                    }),
                    "self, *, tenant=None", "The number of organizations in the namespace.");
  qo::py::DefFunction(cls, "namespaces", MakeFast("namespaces", &swarm_registry::Namespaces), "self",
                      "A new map of every namespace to a new map of its organization ids to descriptors.");
  qo::py::DefFunction(cls, "_bucket", MakeFast("_bucket", [](Registry& self, py::object t) { return swarm_registry::Bucket(self, t); }),
                      "self, tenant", "The namespace's bucket itself, opened under the namespace cap.");
  qo::py::DefFunction(cls, "_read", MakeFast("_read", [](Registry& self, py::object t) { return swarm_registry::Read(self, t); }),
                      "self, tenant", "The namespace's bucket itself, or a new empty map that is not filed.");
  // The member pointer is captured by value because the getter outlives this function; cls is
  // captured by reference and used only while binding.
  auto prop = [&](const char* name, py::object Registry::*member, const char* doc) {
    qo::py::DefPlainProperty(cls, name, py::cpp_function([member](py::object self) { return qo::py::Self<Registry>(self).*member; }), doc);
  };
  prop("_max_organizations", &Registry::max_organizations, "Cap on the organizations of one namespace.");
  prop("_max_namespaces", &Registry::max_namespaces, "Cap on the namespaces other than the default one.");
  // This is the live dict, unlike the copies from namespaces(): an edit made through it changes
  // the registry and skips the checks in Register.
  qo::py::DefPlainProperty(
      cls, "_buckets", [](py::object self) { return py::object(qo::py::Self<Registry>(self).buckets); },
      "Namespace -> {organization id -> descriptor}.");
  // The interface's own `register` is an operation of the contract: registered through the metaclass.
  qo::py::Imported(qo::py::ImportName::kAbcABCMeta).attr("register")(
      qo::py::Imported(qo::py::ImportName::kAgentOrganizationRegistry), cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryAgentOrganizationRegistry"));
}

}  // namespace qo::modules
