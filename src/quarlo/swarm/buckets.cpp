// quarlo.swarm.buckets: open_bucket and read_bucket, how every swarm component reaches one tenant's
// state, with a cap on the number of namespaces.
#include "quarlo/swarm/buckets.hpp"

#include "bridge/gil_turns.hpp"
#include "bridge/names.hpp"
#include "bridge/object_keys.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::swarm {
namespace {

// RefuseAtCap for a new namespace `ns` of `keys` (an iterable of the namespaces held): the default
// namespace is never counted or refused.
void RefuseNewNamespace(py::handle keys, py::handle ns, py::handle max_namespaces, py::handle resource) {
  if (!CapSet(max_namespaces) || qo::mod::core::tenancy::IsDefaultTenant(ns)) return;
  Py_ssize_t others = 0;
  for (py::handle key : keys) {
    if (!PyUnicode_Check(key.ptr()) || !qo::mod::core::tenancy::IsDefaultTenant(key)) ++others;
  }
  RefuseAtCap(others, max_namespaces, py::str(qo::py::Str(resource) + " namespace"));
}

}  // namespace

py::object OpenBucket(py::handle buckets, py::handle tenant, py::handle factory, py::handle max_namespaces,
                      py::handle resource) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  const auto make = [&] {
    RefuseNewNamespace(buckets, ns, max_namespaces, resource);
    return factory();
  };
  // A dict files the new bucket in the lookup that missed it: one filed meanwhile by the code the
  // namespace's hash or the factory ran is the one kept.
  if (PyDict_CheckExact(buckets.ptr())) return qo::py::DictItemOrAdd(buckets, ns, make);
  if (py::object found = qo::py::MappingItem(buckets, ns)) return found;
  py::object bucket = make();
  buckets[ns] = bucket;
  return bucket;
}

py::object ReadBucket(py::handle buckets, py::handle tenant, py::handle empty) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  if (py::object found = qo::py::MappingItem(buckets, ns)) return found;
  return empty ? py::reinterpret_borrow<py::object>(empty) : py::object();
}

qo::py::SteppedDict* SteppedBuckets::In(py::handle ns) {
  py::object key = qo::py::ExactText(ns);  // no Python code runs in the index
  PyObject* at = PyDict_GetItemWithError(index_.ptr(), key.ptr());
  if (at == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return nullptr;
  }
  return &tables_[PyLong_AsSize_t(at)];  // own number: a position in this index
}

qo::py::SteppedDict* SteppedBuckets::Read(py::handle tenant) {
  return In(qo::mod::core::tenancy::ResolveTenant(tenant));
}

qo::py::SteppedDict& SteppedBuckets::Open(py::handle tenant, py::handle max_namespaces, py::handle resource) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  if (qo::py::SteppedDict* found = In(ns)) return *found;
  RefuseNewNamespace(index_, ns, max_namespaces, resource);
  return OpenIn(ns);
}

qo::py::SteppedDict& SteppedBuckets::OpenIn(py::handle ns) {
  if (qo::py::SteppedDict* found = In(ns)) return *found;
  // The index holds the namespace's text as an exact str: filing it runs no Python code, so no other
  // namespace is made between this look and this write, and the listing names it by that text too.
  py::object key = qo::py::ExactText(ns);
  py::int_ at(tables_.size());
  names_.push_back(key);
  qo::py::SteppedDict& made = tables_.emplace_back();
  if (PyDict_SetItem(index_.ptr(), key.ptr(), at.ptr()) < 0) {
    tables_.pop_back();
    names_.pop_back();
    throw py::error_already_set();
  }
  return made;
}

py::object SteppedBuckets::Find(py::handle tenant, py::handle key) {
  qo::py::SteppedDict* table = Read(tenant);
  if (table == nullptr) {
    if (PyObject_Hash(key.ptr()) == -1) throw py::error_already_set();
    return py::object();
  }
  return py::reinterpret_borrow<py::object>(table->Find(key.ptr()));
}

// Walks of a large table let threads that wait for the GIL have it between entries; the cursor holds
// its entry meanwhile.
py::list SteppedBuckets::Values(py::handle tenant) {
  py::list out;
  qo::py::SteppedDict* table = Read(tenant);
  if (table == nullptr) return out;
  qo::py::GilTurns turns;
  qo::py::SteppedDict::Cursor cursor(*table, qo::py::SteppedDict::Cursor::kPresentOnly);
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  for (;;) {
    turns.Step();
    if (!cursor.Next(&key, &value)) return out;
    if (PyList_Append(out.ptr(), value) < 0) throw py::error_already_set();
  }
}

py::dict SteppedBuckets::KeySets() {
  py::dict out;
  qo::py::GilTurns turns;
  for (std::size_t i = 0; i < tables_.size(); ++i) {
    py::set keys;
    qo::py::SteppedDict::Cursor cursor(tables_[i], qo::py::SteppedDict::Cursor::kPresentOnly);
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    for (;;) {
      turns.Step();
      if (!cursor.Next(&key, &value)) break;
      // By its text, as the table matches it (a key of a caller's subclass would merge in the set
      // with another entry its own == calls equal); held while the copy is made.
      py::object held = qo::py::TextKey(key);
      if (PySet_Add(keys.ptr(), held.ptr()) < 0) throw py::error_already_set();
    }
    out[names_[i]] = keys;
  }
  return out;
}

int SteppedBuckets::Traverse(visitproc visit, void* arg) const {
  Py_VISIT(index_.ptr());
  for (const py::object& n : names_) Py_VISIT(n.ptr());
  for (const qo::py::SteppedDict& t : tables_) {
    if (int r = t.Traverse(visit, arg)) return r;
  }
  return 0;
}

void SteppedBuckets::Clear() {
  for (qo::py::SteppedDict& t : tables_) t.ReleaseAll();
}

}  // namespace qo::mod::swarm

namespace qo::modules {

void BindSwarmBuckets(py::module_& m) {
  m.doc() = "Per-tenant state buckets of the swarm components, with a cap on the number of namespaces.";
  m.attr("B") = qo::py::Imported(qo::py::ImportName::kTypingTypeVar)("B");
  py::object open = qo::py::MakeFast("open_bucket", [](py::object buckets, py::object tenant, py::object factory,
                                                       py::object max_namespaces, py::object resource) {
    return qo::mod::swarm::OpenBucket(buckets, tenant, factory, max_namespaces, resource);
  });
  qo::py::DefFunction(m, "open_bucket", open,
                      "buckets, tenant, factory, *, max_namespaces=None, resource='namespace'",
                      "The bucket of the tenant's namespace, made by factory() and stored when missing. Opening a "
                      "namespace other than the default one when max_namespaces (not 0) such namespaces exist "
                      "raises SwarmCapacityError naming `resource` + \" namespace\"; existing namespaces always open.");
  qo::py::DefFunction(m, "read_bucket",
                      qo::py::MakeFast("read_bucket", [](py::object buckets, py::object tenant, py::object empty) {
                        return qo::mod::swarm::ReadBucket(buckets, tenant, empty);
                      }),
                      "buckets, tenant, empty",
                      "The stored bucket of the tenant's namespace, or `empty` (not stored).");
  m.attr("__all__") = py::list(py::make_tuple("open_bucket", "read_bucket"));
}

}  // namespace qo::modules
