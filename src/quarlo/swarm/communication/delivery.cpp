// Protocol checks, delivery status and point-to-point delivery. See delivery.hpp.
#include "quarlo/swarm/communication/delivery.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "quarlo/swarm/buckets.hpp"
#include "quarlo/swarm/communication/expiry.hpp"
#include "quarlo/swarm/communication/protocols/base.hpp"
#include "quarlo/swarm/communication/stamping.hpp"
#include "quarlo/swarm/registry/in_memory.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;
namespace {

namespace protocols = qo::mod::swarm::protocols;

[[noreturn]] void RefuseChannel(py::handle name, py::handle expected, py::handle reason, const char* channel) {
  py::dict details;
  details["message_type"] = name;
  details["channel"] = py::str(channel);
  if (qo::py::Truthy(expected)) {
    details["expected_channel"] = expected;
    RaiseComm("message_type " + Text(Quoted(name)) + " cannot be delivered by " + channel + "(); it is carried by " +
                  Text(expected) + "()",
              "MESSAGE_TYPE_WRONG_CHANNEL", details);
  }
  RaiseComm("message_type " + Text(Quoted(name)) + " is not supported: " + Text(reason), "MESSAGE_TYPE_UNSUPPORTED",
            details);
}

// A time to live is None (the copy never expires) or a real number of seconds. Anything else is
// refused before the message is stamped or stored: a copy whose ttl cannot be compared with the
// clock would make every later expiry test of its tenant raise.
void CheckTtl(py::handle ttl) {
  PyObject* p = ttl.ptr();
  if (p == Py_None || PyFloat_Check(p) || (PyLong_Check(p) && !PyBool_Check(p))) return;
  if (!PyBool_Check(p) && qo::py::IsInstance(ttl, qo::py::Imported(qo::py::ImportName::kNumbersReal))) return;
  // Shown as every refusal shows a value: a repr that raises or holds a lone surrogate still gives
  // this error, never its own.
  qo::py::RaiseBuiltin(PyExc_TypeError, "the envelope's ttl must be a real number of seconds or None, not " +
                                            qo::py::TypeName(ttl) + " (" + qo::py::ShownRepr(ttl, 60) + ")");
}

}  // namespace

py::object ProtocolFor(py::handle message_type) {
  py::handle table = protocols::ProtocolTable();
  py::object found;
  for (const auto& [member, hash] : Kept().type_hashes) {
    if (member != message_type.ptr() || !PyDict_CheckExact(table.ptr())) continue;
    found = qo::py::Borrow(_PyDict_GetItem_KnownHash(table.ptr(), member, hash));
    if (!found && PyErr_Occurred()) throw py::error_already_set();
    if (!found) qo::py::Raise(PyExc_KeyError, message_type);
    return found;
  }
  found = qo::py::DictItem(table, message_type);
  if (!found) qo::py::Raise(PyExc_KeyError, message_type);
  return found;
}

bool ApplyProtocolNow(Message* m, py::handle msg, const char* channel, py::object* prepare) {
  py::object protocol = ProtocolFor(Get(m, msg, &Message::message_type, "message_type"));
  if (const protocols::ProtocolSpec* spec = protocols::BuiltinSpec(protocol)) {
    if (std::strcmp(spec->channel, channel) != 0) {
      RefuseChannel(py::str(spec->name), py::str(spec->channel), py::str(spec->unsupported_reason), channel);
    }
    if (spec->kind == protocols::ProtocolKind::kRequestResponse) protocols::FillCorrelation(msg);
    return true;
  }
  py::object expected = qo::py::Attr(protocol, "channel");
  if (!qo::py::Equal(expected, py::str(channel))) {
    RefuseChannel(qo::py::Attr(protocol, "name"), expected, qo::py::Attr(protocol, "unsupported_reason"), channel);
  }
  *prepare = protocol.attr("prepare")(msg);
  return false;
}

PyObject* StatusNow(Runtime& rt, py::handle receiver, py::handle tenant, py::object* ask,
                    py::handle ns) {
  if (rt.registry.is_none()) return Sent();
  py::object found;
  if (ns ? qo::mod::swarm::registry::LookupBuiltinIn(rt.registry, receiver, ns, &found)
         : qo::mod::swarm::registry::LookupBuiltin(rt.registry, receiver, tenant, &found)) {
    return found.is_none() ? Failed() : Delivered();
  }
  *ask = rt.registry.attr("get")(receiver, py::arg("tenant") = tenant);
  return nullptr;
}

py::object PendingRequest(Runtime& rt, py::handle tenant, py::handle correlation) {
  Namespace* s = Read(rt, tenant, Map::kPending);
  if (s == nullptr) {
    if (PyObject_Hash(correlation.ptr()) == -1) throw py::error_already_set();
    return py::object();
  }
  return py::reinterpret_borrow<py::object>(s->pending.Find(correlation.ptr()));
}

qo::py::Task<py::object> Deliver(py::object self, py::object envelope, bool opens_exchange, py::object tenant) {
  Runtime& rt = State(self);
  py::object msg, ttl, guarantee, retries;
  if (const MessageEnvelope* e = qo::py::AsExactly<MessageEnvelope>(envelope)) {
    msg = e->message;
    ttl = e->ttl;
    guarantee = e->delivery_guarantee;
    retries = e->retry_count;
  } else {
    msg = qo::py::Attr(envelope, "message");
    ttl = qo::py::Attr(envelope, "ttl");
    guarantee = qo::py::Attr(envelope, "delivery_guarantee");
    retries = qo::py::Attr(envelope, "retry_count");
  }
  CheckTtl(ttl);
  const Members& kept = Kept();
  // The message's record, resolved again after any suspension (a protocol's own prepare may give
  // another message).
  Message* m = AsMessage(msg);
  // A caller's message is usually cold by the time it is sent (built well before): its ids and maps
  // are fetched now, so that those loads run while the sweep works instead of one after another.
  if (m != nullptr) {
    for (const PyObject* f : {m->sender_id.ptr(), m->receiver_id.ptr(), m->content.held(), m->metadata.held()}) {
      __builtin_prefetch(f);
    }
  }
  // The sweep and the stamp happen in one step, nothing suspending between them: they share one
  // clock reading.
  py::object now, ns_name;
  Namespace* ns = SweepBeforeSending(self, rt, tenant, &now, &ns_name);
  // The content map's entries, which the copy takes, are fetched while the stamp and the checks run.
  if (m != nullptr && m->content.held() != nullptr && PyDict_CheckExact(m->content.held())) {
    __builtin_prefetch(reinterpret_cast<PyDictObject*>(m->content.held())->ma_keys);
  }
  Stamp(rt, m, msg, ttl, guarantee, retries, now);
  py::object prepare;
  if (!ApplyProtocolNow(m, msg, "send", &prepare)) {
    msg = co_await qo::py::MaybeAwait(std::move(prepare));
    m = AsMessage(msg);
  }
  py::object receiver = Get(m, msg, &Message::receiver_id, "receiver_id");
  py::object ask;
  PyObject* status = StatusNow(rt, receiver, tenant, &ask, ns_name);
  if (status == nullptr) {
    py::object found = co_await qo::py::MaybeAwait(std::move(ask));
    status = found.is_none() ? kept.failed : kept.delivered;
    m = AsMessage(msg);
  }
  // From here to the return nothing suspends.
  Set(m, msg, &Message::status, "status", status);
  if (status == kept.failed) co_return msg;
  py::object type = Get(m, msg, &Message::message_type, "message_type");
  const bool opens = opens_exchange && (type.ptr() == kept.request_response ||
                                        (!IsTypeMember(type) && qo::py::Equal(type, kept.request_response)));
  py::object correlation, expires_at;
  if (opens) {
    correlation = Get(m, msg, &Message::correlation_id, "correlation_id");
    if (PendingRequest(rt, tenant, correlation)) {
      py::dict details;
      details["correlation_id"] = correlation;
      RaiseComm("correlation " + Text(Quoted(correlation)) +
                    " is already awaiting a reply \xe2\x80\x94 choose another id or collect the outstanding one first",
                nullptr, details);
    }
    if (CapSet(rt.max_pending)) {
      Namespace* open = Read(rt, tenant, Map::kPending);
      RefuseAtCap(open != nullptr ? static_cast<Py_ssize_t>(open->pending.size()) : 0, rt.max_pending,
                  py::str("pending request"));
    }
    // The deadline is computed before anything is stored, so a time to live that cannot be added to
    // the clock fails the send whole. A request without a time to live stays open until collected.
    if (ttl.is_none()) {
      expires_at = py::none();
    } else {
      expires_at = qo::py::Steal(PyNumber_Add(Now(rt).ptr(), ttl.ptr()));
    }
  }
  // The namespace the sweep found still exists (namespaces are never removed); a tenant without a
  // mailbox yet is admitted here.
  FileCopy(rt, ns, tenant, m, msg);
  if (opens) {
    Namespace& s = Write(rt, tenant, Map::kPending);
    py::object record =
        qo::py::NewInstance(Pending{Get(msg, &Message::sender_id, "sender_id"), expires_at, py::none(), {}});
    s.pending.Set(correlation.ptr(), record.ptr());
    double at = 0;
    const bool plain = PlainNumber(expires_at, &at);
    if (plain && !std::isnan(at) && !s.pending_comparing) {
      s.pending_expiry.push_back(PendingDeadline{at, correlation, record});
      std::push_heap(s.pending_expiry.begin(), s.pending_expiry.end(), std::greater<>());
    } else if (plain) {
      s.pending_unordered.push_back(GenericDeadline{expires_at, correlation, record});
    } else if (!expires_at.is_none()) {
      FileGenericDeadline(s, GenericDeadline{expires_at, correlation, record});
    }
  }
  co_return msg;
}

qo::py::Task<py::object> Send(py::object self, py::object envelope, py::object tenant) {
  return Deliver(std::move(self), std::move(envelope), true, std::move(tenant));
}

}  // namespace qo::mod::swarm::communication
