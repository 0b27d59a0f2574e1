// quarlo.organization.registry.in_memory: InMemoryAgentRegistry, the organization's agent directory:
// the callers' own AgentDescriptor records filed per tenant namespace, in registration order.
#include "quarlo/organization/registry/in_memory.hpp"

#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "quarlo/organization/types/models.hpp"
#include "quarlo/core/tenancy.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::organization::registry {
namespace {

using qo::mod::organization::AgentDescriptor;


// Files agent descriptors in a dict of dicts, from tenant namespace to agent id to descriptor, and
// answers lookups and filtered listings over it. Operations that take a tenant turn it into a
// namespace key through Resolve. Reads then use ReadBucket, which creates nothing, while
// registration uses TakeBucket, which files a missing bucket. Listings share ListedWhere, which
// copies out the bucket's values, drops those that Listed hides and applies a filter. Descriptors
// are held by reference, so Update changes the very object that was registered.
py::object Resolve(py::handle tenant) { return qo::mod::core::tenancy::ResolveTenant(tenant); }

// The namespace's bucket, or null (borrowed) when it has none.
PyObject* ReadBucket(Registry& self, py::handle ns) {
  PyObject* bucket = PyDict_GetItemWithError(self.buckets.ptr(), ns.ptr());
  // Null means either a missing key or a failed lookup, such as an unhashable namespace; only the
  // pending error tells them apart.
  if (bucket == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return bucket;
}

// Meant for writers: asking for an unknown namespace files an empty bucket, which Namespaces then
// reports. Use ReadBucket where a lookup must leave no trace.
py::dict TakeBucket(Registry& self, py::handle ns) {
  if (PyObject* bucket = ReadBucket(self, ns)) return py::reinterpret_borrow<py::dict>(bucket);
  py::dict bucket;
  // Filed before it is returned, so entries the caller adds land in the registry's own bucket.
  self.buckets[ns] = bucket;
  return bucket;
}

// The built-in record's C++ field is read directly; any other object goes through attribute
// access, so subclasses and look-alikes can supply their own agent_id.
py::object AgentIdOf(py::handle descriptor) {
  if (const auto* d = qo::mod::organization::Exact<AgentDescriptor>(descriptor)) return d->agent_id;
  return qo::py::Attr(descriptor, "agent_id");
}

// Guards Update: a key counts as a field only if it is in AgentDescriptor's __match_args__, so
// methods and made-up names are refused.
bool IsFieldName(py::handle key) {
  // A frozenset of AgentDescriptor's field names, made on first use and kept.
  PyObject* const fields = qo::py::Once([] {
    py::handle cls = qo::py::Imported(qo::py::ImportName::kOrganizationAgentDescriptor);
    return qo::py::Steal(PyFrozenSet_New(py::object(cls.attr("__match_args__")).ptr()));
  }).ptr();
  int found = PySet_Contains(fields, key.ptr());
  if (found < 0) {
    // Errors other than TypeError, for example one raised by a key's own __hash__, are passed on
    // and not read as "no such field".
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();  // an unhashable key names no field
    return false;
  }
  return found == 1;
}

// Plain Python equality on both paths; unlike StatusMatches, it does not unwrap an enumeration
// member to its value.
bool DomainMatches(py::handle descriptor, py::handle domain) {
  if (const auto* d = qo::mod::organization::Exact<AgentDescriptor>(descriptor)) return qo::py::Equal(d->domain, domain);
  return qo::py::Equal(qo::py::Attr(descriptor, "domain"), domain);
}

// Compares by text where it can. A descriptor whose status is a non-str member with value "active"
// is unwrapped to "active" and matches the filter "active". The filter itself is not unwrapped: if
// it is not a str, Python equality decides.
bool StatusMatches(py::handle descriptor, py::handle status) {
  py::object value = qo::mod::organization::Exact<AgentDescriptor>(descriptor) != nullptr
                         ? py::object(qo::mod::organization::Exact<AgentDescriptor>(descriptor)->status)
                         : qo::py::Attr(descriptor, "status");
  // The member's text value; a str enumeration member is its own text.
  if (!PyUnicode_Check(value.ptr())) value = qo::py::AttrOr(value, "value", value);
  if (!PyUnicode_Check(value.ptr()) || !PyUnicode_Check(status.ptr())) return qo::py::Equal(value, status);
  // Both sides are known to be str here, so a nonzero result means different text, not a failed
  // comparison. It also compares the characters themselves, bypassing any __eq__ of a str
  // subclass.
  return PyUnicode_Compare(value.ptr(), status.ptr()) == 0;
}

// Uses the container's own `in` test: for the list ["search"], "search" matches and "sea" does
// not.
bool HasCapability(py::handle descriptor, py::handle capability) {
  py::object caps = qo::mod::organization::Exact<AgentDescriptor>(descriptor) != nullptr
                        ? qo::mod::organization::Exact<AgentDescriptor>(descriptor)->capabilities.Peek()
                        : qo::py::Attr(descriptor, "capabilities");
  int found = PySequence_Contains(caps.ptr(), capability.ptr());
  // A negative result is an error, such as a capabilities value that is not a container, and must
  // not be taken for "not found".
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

void Register(Registry& self, py::object descriptor, py::object tenant) {
  py::object ns = Resolve(tenant);
  py::object id = AgentIdOf(descriptor);
  // Taken only after the tenant and the id have been read, because this step may create the
  // bucket: a descriptor without an agent_id raises before a new namespace appears.
  py::dict bucket = TakeBucket(self, ns);
  if (PyDict_SetItem(bucket.ptr(), id.ptr(), descriptor.ptr()) < 0) throw py::error_already_set();
}

void Unregister(Registry& self, py::object agent_id, py::object tenant) {
  py::object ns = Resolve(tenant);
  PyObject* bucket = ReadBucket(self, ns);
  if (bucket == nullptr) return;
  // The bucket stays filed even when its last agent goes, so Namespaces still shows the namespace,
  // now empty.
  qo::py::DictDiscard(bucket, agent_id);
}

// The namespace's listed descriptors that `keep` accepts, in registration order. The bucket's values
// are taken first, so a `keep` that runs code cannot disturb the walk.
template <class Keep>
py::list ListedWhere(Registry& self, py::handle tenant, Keep keep) {
  py::object ns = Resolve(tenant);
  py::list out;
  PyObject* bucket = ReadBucket(self, ns);
  if (bucket == nullptr) return out;
  // The list owns a reference to each descriptor, so one unregistered during the walk stays valid
  // and may still be in the result. The borrowed bucket is not touched after this line.
  py::list values = qo::py::Steal<py::list>(PyDict_Values(bucket));
  qo::py::GilTurns turns;  // a large registry: threads waiting for the GIL are let in
  for (py::handle d : values) {  // this call's own list
    turns.Step();
    // Listed runs first, so a hidden descriptor never reaches the filter.
    if (Listed(d) && keep(d)) out.append(d);
  }
  return out;
}

py::list FindByCapability(Registry& self, py::object capability, py::object tenant) {
  return ListedWhere(self, tenant, [&](py::handle d) { return HasCapability(d, capability); });
}

// Reads the bucket's size without walking it; an unknown namespace gives 0 and is not created.
py::int_ Count(Registry& self, py::object tenant) {
  py::object ns = Resolve(tenant);
  PyObject* bucket = ReadBucket(self, ns);
  return py::int_(bucket == nullptr ? 0 : PyDict_GET_SIZE(bucket));
}

py::dict Namespaces(Registry& self) {
  py::dict out;
  // Both levels are copied, so a caller may add or drop entries without changing the registry; the
  // descriptors themselves are still shared.
  for (auto [ns, bucket] : self.buckets) out[ns] = qo::py::DictCopy(bucket);
  return out;
}

}  // namespace

// The result may be null, either because AsUnpatched does not accept the object or because it has
// no C++ value, so callers must test it before use.
Registry* ExactRegistry(py::handle obj) {
  if (qo::py::AsUnpatched<Registry>(obj) == nullptr) return nullptr;
  return qo::py::ValueOrNull<Registry>(obj.ptr());
}

// Only the False object itself hides an agent. With routable set to False the result is false;
// with 0, None or no such key it is true, because the test is identity and not truthiness.
bool Listed(py::handle descriptor) {
  py::object metadata;
  if (const auto* d = qo::mod::organization::Exact<AgentDescriptor>(descriptor)) {
    metadata = d->metadata.Peek();
  } else {
    metadata = qo::py::Attr(descriptor, "metadata");
  }
  if (PyDict_Check(metadata.ptr())) {
    PyObject* v = PyDict_GetItemWithError(metadata.ptr(), qo::py::Name("routable"));
    if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return v != Py_False;
  }
  // Metadata that is not a dict must offer a `get` method, or this raises; a `get` that returns
  // None for a missing key leaves the agent listed.
  py::object v = metadata.attr("get")("routable");
  return v.ptr() != Py_False;
}

// Does not consult Listed, so a hidden agent can still be fetched by id. An unknown namespace and
// an unknown id both give None.
py::object Get(Registry& self, py::handle agent_id, py::handle tenant) {
  py::object ns = Resolve(tenant);
  PyObject* bucket = ReadBucket(self, ns);
  if (bucket == nullptr) return py::none();
  PyObject* d = PyDict_GetItemWithError(bucket, agent_id.ptr());
  if (d == nullptr) {
    // Separates an absent id from a failed lookup: an unhashable agent_id raises instead of giving
    // None.
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  // Turns the borrowed pointer into an owned reference, so the descriptor outlives a later removal
  // from the bucket.
  return py::reinterpret_borrow<py::object>(d);
}

// Fields are set one by one in the order of `updates`; if one assignment raises, those before it
// stay in effect. The bucket key is not touched, so the descriptor stays filed under the id it was
// registered with.
void Update(Registry& self, py::handle agent_id, py::handle updates, py::handle tenant) {
  py::object descriptor = Get(self, agent_id, tenant);
  if (descriptor.is_none()) return;
  py::dict entries = PyDict_Check(updates.ptr()) ? py::reinterpret_borrow<py::dict>(updates) : qo::py::DictCopy(updates);
  for (auto [key, value] : entries) {
    // Goes through Python attribute assignment, so any setter or check on the descriptor's class
    // applies.
    if (IsFieldName(key)) py::setattr(descriptor, key, value);
  }
}

// A None filter accepts everything, and both filters must pass when both are given. Domain is
// tested first, so a descriptor of another domain never has its status read.
py::list All(Registry& self, py::handle domain, py::handle status, py::handle tenant) {
  return ListedWhere(self, tenant, [&](py::handle d) {
    return (domain.is_none() || DomainMatches(d, domain)) && (status.is_none() || StatusMatches(d, status));
  });
}

}  // namespace qo::mod::organization::registry

namespace qo::modules {

void BindOrganizationRegistryInMemory(py::module_& m) {
  namespace organization_registry = qo::mod::organization::registry;
  using organization_registry::Registry;
  using qo::py::DefAsyncImmediate;
  using qo::py::MakeFast;
  m.doc() = "InMemoryAgentRegistry: the organization's in-process directory of agents, one namespace per tenant.";
  // Loaded before the class is bound because the lookups above read AgentDescriptor records and
  // the tuple of field names on their class.
  qo::py::ImportModule("quarlo.organization.types.models");
  // The buckets hold callers' objects that may refer back to the registry, so the member is named
  // to the garbage collector.
  py::class_<Registry> cls(
      m, "InMemoryAgentRegistry",
      "The organization's agent directory: the callers' own AgentDescriptor records, filed per tenant namespace "
      "(None is the default namespace) under their agent_id, in registration order. Agents whose metadata holds "
      "routable=False are left out of all() and find_by_capability() but still resolve by id. No operation "
      "suspends.",
      qo::py::GcMembers<Registry, &Registry::buckets>());
  // Each registry starts with its own empty dict; nothing is shared between instances.
  cls.def(py::init([] { return Registry{py::dict()}; }));
  DefAsyncImmediate(cls, "register", MakeFast("register", &organization_registry::Register), "self, descriptor, *, tenant=None",
                    "Files the descriptor itself under its agent_id in the tenant's namespace, replacing one filed "
                    "there in its place.");
  DefAsyncImmediate(cls, "unregister", MakeFast("unregister", &organization_registry::Unregister), "self, agent_id, *, tenant=None",
                    "Removes the agent from the namespace; an unknown id or namespace does nothing.");
  DefAsyncImmediate(cls, "get",
                    MakeFast("get", [](Registry& self, py::object id, py::object tenant) { return organization_registry::Get(self, id, tenant); }),
                    "self, agent_id, *, tenant=None", "The descriptor filed under the id (listed or not), or None.");
  DefAsyncImmediate(cls, "update",
                    MakeFast("update", [](Registry& self, py::object id, py::object updates,
                                          py::object tenant) { organization_registry::Update(self, id, updates, tenant); }),
                    "self, agent_id, updates, *, tenant=None",
                    "Sets each AgentDescriptor field named in `updates` on the filed descriptor, unchanged; other "
                    "keys are skipped and an unknown id does nothing.");
  DefAsyncImmediate(cls, "all",
                    MakeFast("all", [](Registry& self, py::object domain, py::object status,
                                       py::object tenant) { return organization_registry::All(self, domain, status, tenant); }),
                    "self, domain=None, status=None, *, tenant=None",
                    "A new list of the listed agents of the namespace, those whose domain and status text equal "
                    "the given ones when given.");
  DefAsyncImmediate(cls, "find_by_capability", MakeFast("find_by_capability", &organization_registry::FindByCapability),
                    "self, capability, *, tenant=None",
                    "A new list of the listed agents of the namespace whose capabilities hold `capability` exactly.");
  DefAsyncImmediate(cls, "count", MakeFast("count", &organization_registry::Count), "self, *, tenant=None",
                    "The number of agents filed in the namespace, hidden ones included.");
  qo::py::DefFunction(cls, "namespaces", MakeFast("namespaces", &organization_registry::Namespaces), "self",
                      "A new map of every namespace (in creation order) to a new map of its agent ids to the filed "
                      "descriptors.");
  qo::py::DefFunction(cls, "_bucket",
                      MakeFast("_bucket", [](Registry& self, py::object tenant) {
                        // Hands out the live bucket, so a change made to it is a change to the
                        // registry.
                        return py::object(organization_registry::TakeBucket(self, organization_registry::Resolve(tenant)));
                      }),
                      "self, tenant", "The namespace's bucket itself, made and filed when missing.");
  qo::py::DefFunction(cls, "_read",
                      MakeFast("_read", [](Registry& self, py::object tenant) {
                        // Probing an unknown tenant here adds no namespace, unlike _bucket. Writes
                        // to the result reach the registry only when the bucket already existed.
                        PyObject* bucket = organization_registry::ReadBucket(self, organization_registry::Resolve(tenant));
                        return bucket != nullptr ? py::reinterpret_borrow<py::object>(bucket) : py::object(py::dict());
                      }),
                      "self, tenant", "The namespace's bucket itself, or a new empty map that is not filed.");
  // The live outer dict, whereas namespaces() gives copies.
  qo::py::DefPlainProperty(
      cls, "_buckets", [](py::object self) { return py::object(qo::py::Self<Registry>(self).buckets); },
      "Every namespace's bucket: namespace -> {agent id -> descriptor}.");
  // Exposes the same test that the listings use, so Python code can apply an identical rule for
  // hidden agents.
  qo::py::DefFunction(m, "_listed", MakeFast("_listed", [](py::object d) { return organization_registry::Listed(d); }), "descriptor",
                      "False only when the descriptor's metadata holds routable=False.");
  // The interface's own `register` is an operation of the contract, so the virtual subclass is
  // registered through the metaclass.
  qo::py::Imported(qo::py::ImportName::kAbcABCMeta).attr("register")(
      qo::py::Imported(qo::py::ImportName::kOrganizationAgentRegistry), cls);
  // A star import brings in the class only; _listed must be asked for by name.
  m.attr("__all__") = py::list(py::make_tuple("InMemoryAgentRegistry"));
}

}  // namespace qo::modules
