// The communication runtime's state: the enumeration members it keeps, its errors, and the lookup
// and creation of tenant namespaces. See runtime_state.hpp.
#include "quarlo/swarm/communication/runtime_state.hpp"

#include "quarlo/core/tenancy.hpp"
#include "quarlo/swarm/buckets.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;

// Keeps the enumeration members, raises the runtime's errors and maps tenants to their namespaces.
// Read and Write both resolve the tenant and look it up with Find; Read creates nothing, while
// Write passes a new namespace through Admit, creates it and marks the requested map as used. The
// index stores positions in spaces, so the two must grow together.
const Members& BuildKept() {
  return *qo::py::Once([] {
    // The pointer is borrowed and outlives the temporary because the enumeration keeps its
    // members.
    auto status = [](const char* name) { return types::Enum(types::SwarmEnum::kMessageStatus).attr(name).ptr(); };
    auto type = [](const char* name) { return types::Enum(types::SwarmEnum::kMessageType).attr(name).ptr(); };
    // Positional: the order must match the fields of Members.
    Members m{status("SENT"),     status("DELIVERED"),       status("FAILED"),
              status("EXPIRED"),  status("PENDING"),         type("REQUEST_RESPONSE"),
              type("BROADCAST"),  type("MULTICAST"),         type("PUBSUB"), {}};
    for (py::handle member : types::Enum(types::SwarmEnum::kMessageType)) {
      const Py_hash_t hash = PyObject_Hash(member.ptr());
      if (hash == -1) throw py::error_already_set();
      m.type_hashes.emplace_back(member.ptr(), hash);
    }
    return std::make_unique<const Members>(std::move(m));
  });
}

[[noreturn]] void RaiseComm(const std::string& message, const char* code, py::dict details) {
  py::handle cls = types::Error(types::SwarmErrorClass::kCommunication);
  // Passing details by keyword leaves the code at the error's default.
  if (code == nullptr) qo::py::Raise(cls, qo::py::FromUtf8(message), py::arg("details") = details);
  qo::py::Raise(cls, qo::py::FromUtf8(message), py::str(code), details);
}

Namespace* Read(Runtime& rt, py::handle tenant, Map map) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  Namespace* s = Find(rt, ns);
  // A namespace created for mail alone still reads as null for kPending.
  return s != nullptr && Has(*s, map) ? s : nullptr;
}

void Admit(Runtime& rt, py::handle ns) {
  if (!CapSet(rt.max_namespaces) || Find(rt, ns) != nullptr) return;
  RefuseAtCap(static_cast<Py_ssize_t>(rt.spaces.size()), rt.max_namespaces, py::str("communication namespace"));
}

Namespace& Write(Runtime& rt, py::handle tenant, Map map) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  Namespace* s = Find(rt, ns);
  if (s == nullptr) {
    // Runs before anything is stored, so a refusal leaves the state unchanged.
    Admit(rt, ns);
    auto made = std::make_unique<Namespace>();
    made->name = ns;
    s = made.get();
    // Taken before the push: with two namespaces held, 2 is stored and the new one lands at
    // spaces[2].
    rt.index[ns] = py::int_(rt.spaces.size());
    rt.spaces.push_back(std::move(made));
  }
  switch (map) {
    case Map::kMail:
      // The flag keeps each namespace in mail_order once; the raw pointer survives growth of
      // spaces, which moves only the owning pointers.
      if (!s->has_mail) rt.mail_order.push_back(s);
      s->has_mail = true;
      break;
    case Map::kTopics:
      s->has_topics = true;
      break;
    case Map::kSubs:
      s->has_subs = true;
      break;
    case Map::kPending:
      s->has_pending = true;
      break;
  }
  return *s;
}

}  // namespace qo::mod::swarm::communication
