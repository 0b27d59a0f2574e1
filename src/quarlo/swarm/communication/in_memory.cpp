// quarlo.swarm.communication.in_memory: InMemoryCommunicationRuntime, the swarm's in-process messaging:
// point to point, broadcast and multicast, topics, request and reply, per tenant namespace, with
// expiry applied when mail is read and by the sweep every sending operation runs first.
//
// Each namespace keeps one mailbox (the runtime's own copies of delivered messages, in delivery order)
// with an index by expiry time, so a sweep costs what expired rather than a walk of the whole mailbox.
// The time fields stamped on a message are plain numbers in practice; a copy whose stamp or time to live
// is some other numeric type is kept on a short list that every sweep tests the way Python would.
//
// Concurrency: event loop thread, GIL held. Operations suspend only on a registry's `get` /
// `list_organizations` that is not the built-in registry, on a protocol's `prepare` that is not a
// built-in one, and in await_reply's bounded wait. From the status check to the store, a delivery does
// not suspend: duplicate-correlation and capacity checks, the append and the open request are one step.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "lib/telemetry/clock.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/runtime/knowledge/tenancy.hpp"
#include "quarlo/swarm/communication/protocols/base.hpp"
#include "quarlo/swarm/registry/in_memory.hpp"
#include "quarlo/swarm/types/handles.hpp"
#include "quarlo/swarm/types/models.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;

// An open request awaiting its reply (the module's `_Pending` record).
struct Pending {
  py::object requester, expires_at, reply, arrived;
};

namespace {

using models::Message;
using models::MessageEnvelope;
namespace protocols = qo::mod::swarm::protocols;

// One stored copy in a mailbox, with its time fields read once when it was filed. The copy's fields are
// held here and become a Message object only when it leaves the mailbox (swept): no caller ever sees a
// stored copy itself, so it need not be an object while it is stored.
struct Stored {
  Message msg;
  std::uint64_t seq = 0;
  double sent = 0, ttl = 0;
  enum Kind : std::uint8_t { kNever, kIndexed, kGeneric } kind = kNever;
};
using MailList = std::list<Stored>;
using MailIt = MailList::iterator;

struct Deadline {
  double at;
  MailIt it;
  bool operator>(const Deadline& o) const { return at > o.at; }
};

struct PendingDeadline {
  double at;
  py::object correlation, record;
  bool operator>(const PendingDeadline& o) const { return at > o.at; }
};

struct Namespace {
  py::object name;
  bool has_mail = false, has_topics = false, has_subs = false, has_pending = false;
  MailList mail;
  std::size_t mail_size = 0;
  std::uint64_t next_seq = 0;
  std::vector<Deadline> expiry;      // min-heap on `at` over kIndexed copies
  std::vector<MailIt> generic;       // kGeneric copies
  py::dict topics;                   // topic -> {subscription id -> subscriber id}
  py::dict sub_topic;                // subscription id -> topic
  py::dict pending;                  // correlation id -> _Pending
  std::vector<PendingDeadline> pending_expiry;  // min-heap; entries may be stale (collected)
  std::size_t pending_generic = 0;   // open requests whose expires_at is not a plain number
};

struct Runtime {
  py::object registry, clock, max_pending, max_namespaces;
  py::dict index;  // namespace -> position in `spaces`
  std::vector<std::unique_ptr<Namespace>> spaces;  // in creation order
  std::vector<Namespace*> mail_order;              // namespaces with a mailbox, in mailbox creation order

  int Traverse(visitproc visit, void* arg) const {
    Py_VISIT(registry.ptr());
    Py_VISIT(clock.ptr());
    Py_VISIT(max_pending.ptr());
    Py_VISIT(max_namespaces.ptr());
    Py_VISIT(index.ptr());
    for (const auto& s : spaces) {
      Py_VISIT(s->name.ptr());
      for (const Stored& st : s->mail) {
        const Message& m = st.msg;
        for (const py::object* f : {&m.message_id, &m.sender_id, &m.receiver_id, &m.content, &m.message_type,
                                    &m.status, &m.metadata, &m.correlation_id}) {
          Py_VISIT(f->ptr());
        }
      }
      Py_VISIT(s->topics.ptr());
      Py_VISIT(s->sub_topic.ptr());
      Py_VISIT(s->pending.ptr());
      for (const PendingDeadline& d : s->pending_expiry) {
        Py_VISIT(d.correlation.ptr());
        Py_VISIT(d.record.ptr());
      }
    }
    return 0;
  }
  void Clear() {
    registry = py::object();
    clock = py::object();
    mail_order.clear();
    spaces.clear();
    index = py::dict();
  }
};

enum class Map { kMail, kTopics, kSubs, kPending };

Runtime& State(py::handle self) { return qo::py::Self<Runtime>(self); }

// ---------------------------------------------------------------------------------------------
// Small helpers

namespace types = qo::mod::swarm::types;

// A member of MessageStatus (kept for the process by the enumeration).
PyObject* StatusMember(const char* name) { return types::Enum(types::SwarmEnum::kMessageStatus).attr(name).ptr(); }
PyObject* Sent() {
  static PyObject* v = StatusMember("SENT");
  return v;
}
PyObject* Delivered() {
  static PyObject* v = StatusMember("DELIVERED");
  return v;
}
PyObject* Failed() {
  static PyObject* v = StatusMember("FAILED");
  return v;
}
PyObject* Expired() {
  static PyObject* v = StatusMember("EXPIRED");
  return v;
}
PyObject* PendingStatus() {
  static PyObject* v = StatusMember("PENDING");
  return v;
}
PyObject* TypeMember(const char* name) { return types::Enum(types::SwarmEnum::kMessageType).attr(name).ptr(); }

bool IsFailed(py::handle status) { return status.ptr() == Failed() || qo::py::Equal(status, Failed()); }

// The value as a double when it is a float, or an int small enough that every difference and comparison
// of such values gives in C++ exactly what it gives in Python.
bool PlainNumber(py::handle v, double* out) {
  if (PyFloat_CheckExact(v.ptr())) {
    *out = PyFloat_AS_DOUBLE(v.ptr());
    return true;
  }
  if (PyLong_CheckExact(v.ptr())) {
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow != 0 || x < 0 || x > (1LL << 52)) return false;
    *out = static_cast<double>(x);
    return true;
  }
  return false;
}

py::object Lookup(py::handle map, py::handle key) {
  PyObject* v = PyDict_GetItemWithError(map.ptr(), key.ptr());
  if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return v != nullptr ? py::reinterpret_borrow<py::object>(v) : py::object();
}

void DeleteKey(py::handle map, py::handle key) {
  if (PyDict_DelItem(map.ptr(), key.ptr()) < 0) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
  }
}

py::str Quoted(py::handle v) { return py::repr(v); }

// CommunicationError(message, code, details); without a code, the error's own default.
[[noreturn]] void RaiseComm(const std::string& message, const char* code, py::dict details) {
  py::handle cls = types::Error(types::SwarmErrorClass::kCommunication);
  if (code == nullptr) qo::py::Raise(cls, qo::py::FromUtf8(message), py::arg("details") = details);
  qo::py::Raise(cls, qo::py::FromUtf8(message), py::str(code), details);
}

std::string Text(py::handle v) { return qo::py::Str(v); }

// Fields of a message: the record's own slots when it is exactly the built-in Message, else attributes.
Message* AsMessage(py::handle msg) { return const_cast<Message*>(qo::py::AsExactly<Message>(msg)); }

py::object Get(py::handle msg, py::object Message::*member, const char* name) {
  if (Message* m = AsMessage(msg)) return m->*member;
  return qo::py::Attr(msg, py::str(name));
}

void Set(py::handle msg, py::object Message::*member, const char* name, py::handle value) {
  if (Message* m = AsMessage(msg)) {
    m->*member = py::reinterpret_borrow<py::object>(value);
    return;
  }
  py::setattr(msg, name, value);
}

// ---------------------------------------------------------------------------------------------
// Namespaces

py::object Now(Runtime& rt) {
  if (rt.clock.is_none()) return py::float_(qo::telemetry::MonotonicSeconds());
  return rt.clock();
}

Namespace* Find(Runtime& rt, py::handle ns) {
  PyObject* v = PyDict_GetItemWithError(rt.index.ptr(), ns.ptr());
  if (v == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return nullptr;
  }
  return rt.spaces[PyLong_AsSize_t(v)].get();
}

bool Has(const Namespace& s, Map map) {
  switch (map) {
    case Map::kMail:
      return s.has_mail;
    case Map::kTopics:
      return s.has_topics;
    case Map::kSubs:
      return s.has_subs;
    case Map::kPending:
      return s.has_pending;
  }
  return false;
}

// The namespace's state for reading: null when the tenant never wrote to that map. Resolves the tenant
// (its errors propagate); creates nothing.
Namespace* Read(Runtime& rt, py::handle tenant, Map map) {
  py::object ns = qo::knowledge::ResolveTenant(tenant);
  Namespace* s = Find(rt, ns);
  return s != nullptr && Has(*s, map) ? s : nullptr;
}

// The namespace's state for writing, admitted under the namespace cap and created on first use.
Namespace& Write(Runtime& rt, py::handle tenant, Map map) {
  py::object ns = qo::knowledge::ResolveTenant(tenant);
  Namespace* s = Find(rt, ns);
  if (s == nullptr) {
    if (!rt.max_namespaces.is_none() && qo::py::Truthy(rt.max_namespaces)) {
      py::int_ known(rt.spaces.size());
      int full = PyObject_RichCompareBool(known.ptr(), rt.max_namespaces.ptr(), Py_GE);
      if (full < 0) throw py::error_already_set();
      if (full == 1) {
        qo::py::Raise(qo::py::Imported(qo::py::ImportName::kSwarmCapacityError), py::str("communication namespace"),
                      rt.max_namespaces);
      }
    }
    auto made = std::make_unique<Namespace>();
    made->name = ns;
    s = made.get();
    rt.index[ns] = py::int_(rt.spaces.size());
    rt.spaces.push_back(std::move(made));
  }
  switch (map) {
    case Map::kMail:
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

// ---------------------------------------------------------------------------------------------
// Stamping, copying, filing, expiry

// Gives an empty message id a fresh one and writes the delivery stamps into the message's metadata.
void Stamp(Runtime& rt, py::handle msg, py::handle ttl, py::handle guarantee, py::handle retries) {
  if (!qo::py::Truthy(Get(msg, &Message::message_id, "message_id"))) {
    Set(msg, &Message::message_id, "message_id", py::str(qo::telemetry::NewUuid4Hex()));
  }
  py::object now = Now(rt);
  py::object metadata = Get(msg, &Message::metadata, "metadata");
  auto put = [&](const char* key, py::handle value) {
    if (PyObject_SetItem(metadata.ptr(), qo::py::Name(key), value.ptr()) < 0) throw py::error_already_set();
  };
  put("_sent_at", now);
  put("ttl", ttl);
  put("delivery_guarantee", guarantee);
  put("retry_count", retries);
}

Message CopyFields(const Message& m) {
  return Message{m.message_id, m.sender_id, m.receiver_id, qo::py::DictCopy(m.content), m.message_type,
                 m.status, qo::py::DictCopy(m.metadata), m.correlation_id};
}

// The fields of `msg` with new content and metadata maps holding the same entries.
Message Copy(py::handle msg) {
  if (const Message* m = AsMessage(msg)) return CopyFields(*m);
  return Message{qo::py::Attr(msg, "message_id"),   qo::py::Attr(msg, "sender_id"),
                 qo::py::Attr(msg, "receiver_id"),  qo::py::DictCopy(qo::py::Attr(msg, "content")),
                 qo::py::Attr(msg, "message_type"), qo::py::Attr(msg, "status"),
                 qo::py::DictCopy(qo::py::Attr(msg, "metadata")), qo::py::Attr(msg, "correlation_id")};
}

// A new Message with the fields of `msg` and new content and metadata maps holding the same entries.
py::object Snapshot(py::handle msg) { return qo::py::NewInstance(Copy(msg)); }

// The stamp and time to live of a stored copy (null when absent or None).
void TimeFields(const Message& copy, PyObject** sent, PyObject** ttl) {
  PyObject* metadata = copy.metadata.ptr();
  *sent = PyDict_GetItemWithError(metadata, qo::py::Name("_sent_at"));
  if (*sent == nullptr && PyErr_Occurred()) throw py::error_already_set();
  *ttl = PyDict_GetItemWithError(metadata, qo::py::Name("ttl"));
  if (*ttl == nullptr && PyErr_Occurred()) throw py::error_already_set();
  if (*sent == Py_None) *sent = nullptr;
  if (*ttl == Py_None) *ttl = nullptr;
}

// Files the runtime's copy at the end of the namespace's mailbox.
void File(Namespace& s, Message copy) {
  Stored st;
  st.msg = std::move(copy);
  st.seq = s.next_seq++;
  PyObject *sent = nullptr, *ttl = nullptr;
  TimeFields(st.msg, &sent, &ttl);
  if (sent != nullptr && ttl != nullptr) {
    if (PlainNumber(sent, &st.sent) && PlainNumber(ttl, &st.ttl) && std::isfinite(st.sent) && !std::isnan(st.ttl) &&
        !std::isnan(st.sent + st.ttl)) {
      st.kind = Stored::kIndexed;
    } else {
      st.kind = Stored::kGeneric;
    }
  }
  s.mail.push_back(std::move(st));
  ++s.mail_size;
  MailIt it = std::prev(s.mail.end());
  if (it->kind == Stored::kIndexed) {
    s.expiry.push_back(Deadline{it->sent + it->ttl, it});
    std::push_heap(s.expiry.begin(), s.expiry.end(), std::greater<>());
  } else if (it->kind == Stored::kGeneric) {
    s.generic.push_back(it);
  }
}

// Python's `now - _sent_at > ttl` for a stored copy, read from its metadata.
bool ExpiredByPython(const Stored& st, py::handle now) {
  if (st.kind == Stored::kNever) return false;
  PyObject *sent = nullptr, *ttl = nullptr;
  TimeFields(st.msg, &sent, &ttl);
  if (sent == nullptr || ttl == nullptr) return false;
  py::object age = py::reinterpret_steal<py::object>(PyNumber_Subtract(now.ptr(), sent));
  if (!age) throw py::error_already_set();
  int gt = PyObject_RichCompareBool(age.ptr(), ttl, Py_GT);
  if (gt < 0) throw py::error_already_set();
  return gt == 1;
}

bool IsExpired(const Stored& st, py::handle now, bool plain_now, double now_value) {
  if (st.kind == Stored::kNever) return false;
  if (st.kind == Stored::kIndexed && plain_now) return now_value - st.sent > st.ttl;
  return ExpiredByPython(st, now);
}

// Drops the namespace's stale open requests and expired mail; gives the removed copies, marked
// EXPIRED, in mailbox order. The sending operations, which ignore that list, pass `collect` false and
// the removed copies are simply dropped.
py::list Sweep(Runtime& rt, py::handle tenant, bool collect = true) {
  py::object ns = qo::knowledge::ResolveTenant(tenant);
  Namespace* s = Find(rt, ns);
  py::list removed;
  if (s == nullptr) return removed;
  if (s->has_pending && PyDict_GET_SIZE(s->pending.ptr()) > 0) {
    py::object now = Now(rt);
    double now_value = 0;
    const bool plain = PlainNumber(now, &now_value);
    if (plain) {
      while (!s->pending_expiry.empty() && s->pending_expiry.front().at < now_value) {
        std::pop_heap(s->pending_expiry.begin(), s->pending_expiry.end(), std::greater<>());
        PendingDeadline d = std::move(s->pending_expiry.back());
        s->pending_expiry.pop_back();
        py::object held = Lookup(s->pending, d.correlation);
        if (held && held.ptr() == d.record.ptr()) DeleteKey(s->pending, d.correlation);
      }
    }
    if (!plain || s->pending_generic > 0) {
      py::list stale;
      for (auto [correlation, record] : s->pending) {
        py::object at = qo::py::AsExactly<Pending>(record)->expires_at;
        double v = 0;
        if (at.is_none() || (plain && PlainNumber(at, &v))) continue;
        int lt = PyObject_RichCompareBool(at.ptr(), now.ptr(), Py_LT);
        if (lt < 0) throw py::error_already_set();
        if (lt == 1) stale.append(correlation);
      }
      for (py::handle correlation : stale) {
        const Pending* p = qo::py::AsExactly<Pending>(Lookup(s->pending, correlation));
        double v = 0;
        if (p != nullptr && !p->expires_at.is_none() && !PlainNumber(p->expires_at, &v)) --s->pending_generic;
        DeleteKey(s->pending, correlation);
      }
    }
  }
  if (!s->has_mail || s->mail_size == 0) return removed;
  py::object now = Now(rt);
  double now_value = 0;
  const bool plain = PlainNumber(now, &now_value);
  std::vector<MailIt> gone;
  if (plain) {
    const double slack = 1e-9 * std::max({1.0, std::fabs(now_value)});
    std::vector<Deadline> keep;
    while (!s->expiry.empty() && s->expiry.front().at <= now_value + slack) {
      std::pop_heap(s->expiry.begin(), s->expiry.end(), std::greater<>());
      Deadline d = s->expiry.back();
      s->expiry.pop_back();
      if (now_value - d.it->sent > d.it->ttl) {
        gone.push_back(d.it);
      } else {
        keep.push_back(d);
      }
    }
    for (const Deadline& d : keep) {
      s->expiry.push_back(d);
      std::push_heap(s->expiry.begin(), s->expiry.end(), std::greater<>());
    }
    for (std::size_t i = 0; i < s->generic.size();) {
      if (ExpiredByPython(*s->generic[i], now)) {
        gone.push_back(s->generic[i]);
        s->generic[i] = s->generic.back();
        s->generic.pop_back();
      } else {
        ++i;
      }
    }
  } else {
    for (MailIt it = s->mail.begin(); it != s->mail.end(); ++it) {
      if (ExpiredByPython(*it, now)) gone.push_back(it);
    }
    if (!gone.empty()) {
      // Rebuild both indexes without the expired copies.
      std::sort(gone.begin(), gone.end(), [](MailIt a, MailIt b) { return a->seq < b->seq; });
      auto is_gone = [&](MailIt it) {
        return std::binary_search(gone.begin(), gone.end(), it, [](MailIt a, MailIt b) { return a->seq < b->seq; });
      };
      std::erase_if(s->expiry, [&](const Deadline& d) { return is_gone(d.it); });
      std::make_heap(s->expiry.begin(), s->expiry.end(), std::greater<>());
      std::erase_if(s->generic, is_gone);
    }
  }
  if (gone.empty()) return removed;
  std::sort(gone.begin(), gone.end(), [](MailIt a, MailIt b) { return a->seq < b->seq; });
  py::handle expired(Expired());
  for (MailIt it : gone) {
    if (collect) {
      it->msg.status = py::reinterpret_borrow<py::object>(expired);
      removed.append(qo::py::NewInstance(std::move(it->msg)));
    }
    s->mail.erase(it);
    --s->mail_size;
  }
  return removed;
}

// ---------------------------------------------------------------------------------------------
// Protocols and status

py::object ProtocolFor(py::handle message_type) {
  py::handle table = protocols::ProtocolTable();
  PyObject* found = PyDict_GetItemWithError(table.ptr(), message_type.ptr());
  if (found == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, message_type.ptr());
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(found);
}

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

// The protocol check of one message on `channel`. Returns true when a built-in protocol has prepared
// the message in place; otherwise sets `*prepare` to the awaitable of the protocol's own prepare.
bool ApplyProtocolNow(py::handle msg, const char* channel, py::object* prepare) {
  py::object protocol = ProtocolFor(Get(msg, &Message::message_type, "message_type"));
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

// The delivery status at once when the registry is absent or the built-in one; else null, with
// `*ask` set to the awaitable of the registry's `get`.
PyObject* StatusNow(Runtime& rt, py::handle receiver, py::handle tenant, py::object* ask) {
  if (rt.registry.is_none()) return Sent();
  py::object found;
  if (qo::mod::swarm::registry::LookupBuiltin(rt.registry, receiver, tenant, &found)) {
    return found.is_none() ? Failed() : Delivered();
  }
  *ask = rt.registry.attr("get")(receiver, py::arg("tenant") = tenant);
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Point to point

py::object PendingMap(Runtime& rt, py::handle tenant) {
  Namespace* s = Read(rt, tenant, Map::kPending);
  return s != nullptr ? py::object(s->pending) : py::object(py::dict());
}

qo::py::Task<py::object> Deliver(py::object self, py::object envelope, bool opens_exchange, py::object tenant) {
  Runtime& rt = State(self);
  Sweep(rt, tenant, false);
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
  Stamp(rt, msg, ttl, guarantee, retries);
  py::object prepare;
  if (!ApplyProtocolNow(msg, "send", &prepare)) msg = co_await qo::py::MaybeAwait(std::move(prepare));
  py::object receiver = Get(msg, &Message::receiver_id, "receiver_id");
  py::object ask;
  PyObject* status = StatusNow(rt, receiver, tenant, &ask);
  if (status == nullptr) {
    py::object found = co_await qo::py::MaybeAwait(std::move(ask));
    status = found.is_none() ? Failed() : Delivered();
  }
  // From here to the return nothing suspends.
  Set(msg, &Message::status, "status", status);
  if (status == Failed()) co_return msg;
  const bool opens = opens_exchange && qo::py::Equal(Get(msg, &Message::message_type, "message_type"),
                                                     TypeMember("REQUEST_RESPONSE"));
  py::object correlation, expires_at;
  if (opens) {
    correlation = Get(msg, &Message::correlation_id, "correlation_id");
    py::object open = PendingMap(rt, tenant);
    int taken = PyDict_Contains(open.ptr(), correlation.ptr());
    if (taken < 0) throw py::error_already_set();
    if (taken == 1) {
      py::dict details;
      details["correlation_id"] = correlation;
      RaiseComm("correlation " + Text(Quoted(correlation)) +
                    " is already awaiting a reply \xe2\x80\x94 choose another id or collect the outstanding one first",
                nullptr, details);
    }
    if (!rt.max_pending.is_none() && qo::py::Truthy(rt.max_pending)) {
      py::int_ held(PyDict_GET_SIZE(open.ptr()));
      int full = PyObject_RichCompareBool(held.ptr(), rt.max_pending.ptr(), Py_GE);
      if (full < 0) throw py::error_already_set();
      if (full == 1) {
        qo::py::Raise(qo::py::Imported(qo::py::ImportName::kSwarmCapacityError), py::str("pending request"),
                      rt.max_pending);
      }
    }
    // The deadline is computed before anything is stored, so a time to live that cannot be added to
    // the clock fails the send whole. A request without a time to live stays open until collected.
    if (ttl.is_none()) {
      expires_at = py::none();
    } else {
      expires_at = py::reinterpret_steal<py::object>(PyNumber_Add(Now(rt).ptr(), ttl.ptr()));
      if (!expires_at) throw py::error_already_set();
    }
  }
  Message copy = Copy(msg);
  File(Write(rt, tenant, Map::kMail), std::move(copy));
  if (opens) {
    Namespace& s = Write(rt, tenant, Map::kPending);
    py::object record = qo::py::NewInstance(
        Pending{Get(msg, &Message::sender_id, "sender_id"), expires_at, py::none(), qo::py::ImportAttr("asyncio", "Event")()});
    s.pending[correlation] = record;
    double at = 0;
    if (PlainNumber(expires_at, &at) && !std::isnan(at)) {
      s.pending_expiry.push_back(PendingDeadline{at, correlation, record});
      std::push_heap(s.pending_expiry.begin(), s.pending_expiry.end(), std::greater<>());
    } else if (!expires_at.is_none()) {
      ++s.pending_generic;
    }
  }
  co_return msg;
}

qo::py::Task<py::object> Send(py::object self, py::object envelope, py::object tenant) {
  py::object out = co_await Deliver(std::move(self), std::move(envelope), true, std::move(tenant));
  co_return out;
}

// ---------------------------------------------------------------------------------------------
// One to many

qo::py::Task<py::object> FanOut(py::object self, py::object sender, py::object content, py::object receivers,
                                py::object message_type, const char* channel, py::object metadata, py::object tenant) {
  Runtime& rt = State(self);
  py::list result;
  static PyObject* ttl = py::float_(300.0).release().ptr();
  static PyObject* guarantee = py::str("at_least_once").release().ptr();
  static PyObject* retries = py::int_(3).release().ptr();
  static PyObject* empty = py::str("").release().ptr();
  py::handle empty_text(empty);
  for (py::handle receiver_handle : receivers) {
    py::object receiver = py::reinterpret_borrow<py::object>(receiver_handle);
    py::object msg = qo::py::NewInstance(Message{py::reinterpret_borrow<py::object>(empty_text), sender, receiver,
                                                 qo::py::DictCopy(content), message_type,
                                                 py::reinterpret_borrow<py::object>(PendingStatus()),
                                                 qo::py::DictCopy(metadata),
                                                 py::reinterpret_borrow<py::object>(empty_text)});
    Stamp(rt, msg, ttl, guarantee, retries);
    py::object prepare;
    if (!ApplyProtocolNow(msg, channel, &prepare)) msg = co_await qo::py::MaybeAwait(std::move(prepare));
    py::object ask;
    PyObject* status = StatusNow(rt, receiver, tenant, &ask);
    if (status == nullptr) {
      py::object found = co_await qo::py::MaybeAwait(std::move(ask));
      status = found.is_none() ? Failed() : Delivered();
    }
    Set(msg, &Message::status, "status", status);
    if (status != Failed()) File(Write(rt, tenant, Map::kMail), Copy(msg));
    result.append(msg);
  }
  co_return result;
}

qo::py::Task<py::object> Broadcast(py::object self, py::object sender, py::object content, py::object receiver_ids,
                                   py::object tenant) {
  Runtime& rt = State(self);
  Sweep(rt, tenant, false);
  py::object receivers = receiver_ids;
  if (receiver_ids.is_none()) {
    if (rt.registry.is_none()) {
      RaiseComm("broadcast to all organizations needs a registry; this runtime was constructed without one. Pass an "
                "explicit receiver list, or construct it with registry=",
                "BROADCAST_WITHOUT_REGISTRY", py::dict());
    }
    py::object listed = co_await qo::py::MaybeAwait(rt.registry.attr("list_organizations")(py::arg("tenant") = tenant));
    py::list ids;
    for (py::handle org : listed) {
      py::object id = qo::py::Attr(org, "organization_id");
      if (!qo::py::Equal(id, sender)) ids.append(id);
    }
    receivers = ids;
  }
  py::object out = co_await FanOut(self, sender, content, receivers,
                                    py::reinterpret_borrow<py::object>(TypeMember("BROADCAST")), "broadcast",
                                    py::none(), tenant);
  co_return out;
}

qo::py::Task<py::object> Multicast(py::object self, py::object sender, py::object content, py::object receiver_ids,
                                   py::object tenant) {
  Sweep(State(self), tenant, false);
  py::list receivers;
  for (py::handle id : receiver_ids) receivers.append(id);
  py::object out = co_await FanOut(self, sender, content, receivers,
                                    py::reinterpret_borrow<py::object>(TypeMember("MULTICAST")), "multicast",
                                    py::none(), tenant);
  co_return out;
}

// ---------------------------------------------------------------------------------------------
// Topics

py::object TopicSubscribers(Runtime& rt, py::handle topic, py::handle tenant) {
  Namespace* s = Read(rt, tenant, Map::kTopics);
  py::list out;
  if (s == nullptr) return out;
  py::object inner = Lookup(s->topics, topic);
  if (!inner) return out;
  for (auto [sid, subscriber] : py::reinterpret_borrow<py::dict>(inner)) out.append(subscriber);
  return out;
}

qo::py::Task<py::object> Subscribe(py::object self, py::object topic, py::object subscriber, py::object tenant) {
  Runtime& rt = State(self);
  if (!rt.registry.is_none()) {
    py::object found;
    if (!qo::mod::swarm::registry::LookupBuiltin(rt.registry, subscriber, tenant, &found)) {
      found = co_await qo::py::MaybeAwait(rt.registry.attr("get")(subscriber, py::arg("tenant") = tenant));
    }
    if (found.is_none()) qo::py::Raise(types::Error(types::SwarmErrorClass::kOrganizationNotFound), subscriber);
  }
  Namespace& s = Write(rt, tenant, Map::kTopics);
  py::object inner = Lookup(s.topics, topic);
  if (!inner) {
    inner = py::dict();
    s.topics[topic] = inner;
  }
  for (auto [sid, held] : py::reinterpret_borrow<py::dict>(inner)) {
    if (qo::py::Equal(held, subscriber)) co_return py::reinterpret_borrow<py::object>(sid);
  }
  py::str sid(qo::telemetry::NewUuid4Hex());
  inner[sid] = subscriber;
  Write(rt, tenant, Map::kSubs).sub_topic[sid] = topic;
  co_return sid;
}

void Unsubscribe(py::object self, py::object sid, py::object subscriber, py::object tenant) {
  Runtime& rt = State(self);
  Namespace* subs = Read(rt, tenant, Map::kSubs);
  py::object topic = subs != nullptr ? Lookup(subs->sub_topic, sid) : py::object();
  if (!topic) {
    py::dict details;
    details["subscription_id"] = sid;
    RaiseComm("unknown subscription " + Text(Quoted(sid)), "SUBSCRIPTION_NOT_FOUND", details);
  }
  Namespace* topics = Read(rt, tenant, Map::kTopics);
  py::object inner = topics != nullptr ? Lookup(topics->topics, topic) : py::object();
  py::object owner = inner ? Lookup(inner, sid) : py::object();
  if (!owner || !qo::py::Equal(owner, subscriber)) {
    py::dict details;
    details["subscription_id"] = sid;
    details["subscriber_id"] = subscriber;
    RaiseComm("subscription " + Text(Quoted(sid)) + " does not belong to " + Text(Quoted(subscriber)),
              "SUBSCRIPTION_NOT_OWNED", details);
  }
  DeleteKey(inner, sid);
  DeleteKey(subs->sub_topic, sid);
}

qo::py::Task<py::object> Publish(py::object self, py::object topic, py::object sender, py::object content,
                                 py::object tenant) {
  Runtime& rt = State(self);
  Sweep(rt, tenant, false);
  py::object receivers = TopicSubscribers(rt, topic, tenant);
  py::dict metadata;
  metadata["topic"] = topic;
  py::object out = co_await FanOut(self, sender, content, receivers,
                                    py::reinterpret_borrow<py::object>(TypeMember("PUBSUB")), "publish", metadata,
                                    tenant);
  co_return out;
}

// ---------------------------------------------------------------------------------------------
// Request and reply

py::object OpenRequest(Runtime& rt, py::handle correlation, py::handle tenant, const char* ending) {
  py::object record = Lookup(PendingMap(rt, tenant), correlation);
  if (!record) {
    py::dict details;
    details["correlation_id"] = correlation;
    RaiseComm("no request is awaiting correlation " + Text(Quoted(correlation)) + ending, "CORRELATION_NOT_PENDING",
              details);
  }
  return record;
}

Pending& PendingOf(py::handle record) { return *const_cast<Pending*>(qo::py::AsExactly<Pending>(record)); }

qo::py::Task<py::object> Reply(py::object self, py::object envelope, py::object correlation, py::object tenant) {
  py::object record =
      OpenRequest(State(self), correlation, tenant, " (never sent, already answered, or expired)");
  Set(qo::py::Attr(envelope, "message"), &Message::correlation_id, "correlation_id", correlation);
  py::object msg = co_await Deliver(self, envelope, false, tenant);
  // The record found above is resolved even when a sweep closed it meanwhile: a waiter on it still
  // gets the answer.
  if (!IsFailed(Get(msg, &Message::status, "status"))) {
    Pending& p = PendingOf(record);
    p.reply = Snapshot(msg);
    p.arrived.attr("set")();
  }
  co_return msg;
}

qo::py::Task<py::object> AwaitReply(py::object self, py::object correlation, py::object requester, py::object timeout,
                                    py::object tenant) {
  Runtime& rt = State(self);
  py::object record = OpenRequest(rt, correlation, tenant, " (never sent, already collected, or expired)");
  Pending& p = PendingOf(record);
  if (!qo::py::Equal(p.requester, requester)) {
    py::dict details;
    details["correlation_id"] = correlation;
    details["requester_id"] = requester;
    RaiseComm("correlation " + Text(Quoted(correlation)) + " belongs to " + Text(Quoted(p.requester)) + ", not " +
                  Text(Quoted(requester)),
              "CORRELATION_NOT_OWNED", details);
  }
  py::object arrived = p.arrived;
  if (!qo::py::Truthy(arrived.attr("is_set")())) {
    std::optional<double> limit;
    if (!timeout.is_none()) limit = py::cast<double>(py::float_(timeout));
    py::object timed_out;
    try {
      co_await qo::py::WaitFor(arrived.attr("wait")(), limit);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_TimeoutError)) throw;
      timed_out = e.value();
    }
    if (timed_out) {
      py::dict details;
      details["correlation_id"] = correlation;
      details["timeout"] = timeout;
      py::object error = types::Error(types::SwarmErrorClass::kCommunication)(
          py::str("no reply to correlation " + Text(Quoted(correlation)) + " within " + Text(timeout) + "s"),
          py::str("REPLY_TIMEOUT"), details);
      PyException_SetCause(error.ptr(), timed_out.release().ptr());
      qo::py::ThrowException(error);
    }
  }
  Pending& answered = PendingOf(record);
  if (answered.reply.is_none()) {
    py::dict details;
    details["correlation_id"] = correlation;
    RaiseComm("correlation " + Text(Quoted(correlation)) + " signalled with no reply", "REPLY_MISSING", details);
  }
  // Only this exchange's entry is closed: the id may have been reopened after a sweep closed it.
  Namespace* s = Read(rt, tenant, Map::kPending);
  if (s != nullptr) {
    py::object held = Lookup(s->pending, correlation);
    if (held && held.ptr() == record.ptr()) DeleteKey(s->pending, correlation);
  }
  co_return answered.reply;
}

// ---------------------------------------------------------------------------------------------
// Reads

bool SameText(py::handle a, py::handle b) {
  if (a.ptr() == b.ptr()) return true;
  if (PyUnicode_CheckExact(a.ptr()) && PyUnicode_CheckExact(b.ptr())) {
    return PyUnicode_Compare(a.ptr(), b.ptr()) == 0;
  }
  return qo::py::Equal(a, b);
}

py::list GetMessages(py::object self, py::object organization_id, py::object tenant) {
  Runtime& rt = State(self);
  Namespace* s = Read(rt, tenant, Map::kMail);
  py::list out;
  if (s == nullptr || s->mail_size == 0) return out;
  py::object now = Now(rt);
  double now_value = 0;
  const bool plain = PlainNumber(now, &now_value);
  for (const Stored& st : s->mail) {
    const Message& m = st.msg;
    if (!SameText(m.sender_id, organization_id) && !SameText(m.receiver_id, organization_id)) continue;
    if (IsExpired(st, now, plain, now_value)) continue;
    out.append(qo::py::NewInstance(CopyFields(m)));
  }
  return out;
}

py::dict Namespaces(py::object self) {
  Runtime& rt = State(self);
  py::dict out;
  for (Namespace* s : rt.mail_order) out[s->name] = py::int_(s->mail_size);
  return out;
}

}  // namespace
}  // namespace qo::mod::swarm::communication

namespace qo::modules {

void BindSwarmCommunicationInMemory(py::module_& m) {
  namespace c = qo::mod::swarm::communication;
  using c::Runtime;
  m.doc() = "InMemoryCommunicationRuntime: the swarm's in-process messaging between organizations.";
  py::module_::import("quarlo.swarm.types.models");
  py::module_::import("quarlo.swarm.types.errors");
  py::module_::import("quarlo.swarm.communication.protocols");
  qo::py::Record<c::Pending>(m, "_Pending", "An open request awaiting its reply.")
      .field("requester", &c::Pending::requester)
      .field("expires_at", &c::Pending::expires_at)
      .field("reply", &c::Pending::reply, qo::py::kNone)
      .field("arrived", &c::Pending::arrived,
             qo::py::Factory([] { return py::reinterpret_borrow<py::object>(qo::py::ImportAttr("asyncio", "Event"))(); }));
  m.attr("_SENT_AT") = py::str("_sent_at");
  m.attr("_TTL") = py::str("ttl");
  m.attr("_TOPIC") = py::str("topic");
  py::class_<Runtime> cls(
      m, "InMemoryCommunicationRuntime",
      "Messaging between the swarm's organizations inside one process, per tenant namespace: send (direct and "
      "request-response), broadcast, multicast, topics (subscribe, publish), reply and await_reply, and "
      "get_messages. Each namespace keeps one mailbox of the runtime's own copies of delivered messages; a copy "
      "expires when the clock has moved more than its \"ttl\" past its \"_sent_at\" stamp. `registry` (an "
      "AgentOrganizationRegistry, optional) decides whether a receiver exists; `clock` (seconds as a float, default "
      "the monotonic clock) times stamps, expiry and request deadlines; `max_pending_requests` caps the open "
      "requests of one namespace and `max_namespaces` the namespaces (None or 0: no cap; SwarmCapacityError "
      "beyond). No sender or reader is checked here: access control is the swarm manager's.",
      qo::py::GcType<Runtime>());
  cls.def(py::init([](py::object registry, py::object clock, py::object max_pending, py::object max_namespaces) {
            Runtime rt;
            rt.registry = registry;
            rt.clock = clock.is_none() || !qo::py::Truthy(clock) ? py::object(py::none()) : clock;
            rt.max_pending = max_pending;
            rt.max_namespaces = max_namespaces;
            return rt;
          }),
          py::arg("registry") = py::none(), py::arg("clock") = py::none(),
          py::arg("max_pending_requests") = py::none(), py::arg("max_namespaces") = py::none());
  using qo::py::MakeFast;
  qo::py::DefAsync(cls, "send", MakeFast("send", &c::Send), "self, envelope, *, tenant=None",
                   "Delivers the envelope's message to its receiver and gives the message itself, stamped (a fresh "
                   "message_id when it had none; \"_sent_at\", \"ttl\", \"delivery_guarantee\" and \"retry_count\" in "
                   "its metadata) with status SENT (no registry), DELIVERED, or FAILED (receiver unknown: nothing "
                   "stored). A request_response message opens an exchange under its correlation_id (its message_id "
                   "when empty). CommunicationError for a type that send() does not carry or a correlation id still "
                   "open; SwarmCapacityError beyond a cap.");
  qo::py::DefAsync(cls, "broadcast", MakeFast("broadcast", &c::Broadcast),
                   "self, sender_id, content, receiver_ids=None, *, tenant=None",
                   "One BROADCAST message per receiver, in receiver order: the list given, or every organization of "
                   "the tenant in the registry except the sender.");
  qo::py::DefAsync(cls, "multicast", MakeFast("multicast", &c::Multicast),
                   "self, sender_id, content, receiver_ids, *, tenant=None",
                   "One MULTICAST message per listed receiver, in order (duplicates included).");
  qo::py::DefAsync(cls, "subscribe", MakeFast("subscribe", &c::Subscribe), "self, topic, subscriber_id, *, tenant=None",
                   "The subscription id of the organization on the topic (the existing one when it already "
                   "subscribed). OrganizationNotFoundError when the registry does not know it.");
  qo::py::DefAsyncImmediate(cls, "unsubscribe", MakeFast("unsubscribe", &c::Unsubscribe),
                            "self, subscription_id, subscriber_id, *, tenant=None",
                            "Drops the subscriber's own subscription (CommunicationError SUBSCRIPTION_NOT_FOUND or "
                            "SUBSCRIPTION_NOT_OWNED otherwise).");
  qo::py::DefAsyncImmediate(cls, "subscribers",
                            MakeFast("subscribers",
                                     [](py::object self, py::object topic, py::object tenant) {
                                       return c::TopicSubscribers(c::State(self), topic, tenant);
                                     }),
                            "self, topic, *, tenant=None", "A new list of the topic's subscribers, oldest first.");
  qo::py::DefAsync(cls, "publish", MakeFast("publish", &c::Publish), "self, topic, sender_id, content, *, tenant=None",
                   "One PUBSUB message per current subscriber of the topic (the sender too when subscribed), each "
                   "with the topic under \"topic\" in its metadata.");
  qo::py::DefAsync(cls, "reply", MakeFast("reply", &c::Reply), "self, envelope, correlation_id, *, tenant=None",
                   "Delivers the answer under the open correlation id (setting the message's correlation_id) and "
                   "wakes the requester unless the delivery FAILED.");
  qo::py::DefAsync(cls, "await_reply", MakeFast("await_reply", &c::AwaitReply),
                   "self, correlation_id, requester_id, timeout=30.0, *, tenant=None",
                   "The answer to the requester's open exchange, waiting at most `timeout` seconds "
                   "(CommunicationError REPLY_TIMEOUT, the exchange left open); closes the exchange.");
  qo::py::DefAsyncImmediate(cls, "get_messages", MakeFast("get_messages", &c::GetMessages),
                            "self, organization_id, *, tenant=None",
                            "Copies of the unexpired stored messages the organization sent or received, in delivery "
                            "order.");
  qo::py::DefFunction(cls, "namespaces", MakeFast("namespaces", &c::Namespaces), "self",
                      "A new map of every namespace with a mailbox to the number of messages it holds.");
  qo::py::DefFunction(cls, "protocol_for",
                      MakeFast("protocol_for", [](py::object, py::object type) { return c::ProtocolFor(type); }),
                      "self, message_type", "The shared protocol of the message type (from PROTOCOLS).");
  qo::py::DefFunction(cls, "sweep",
                      MakeFast("sweep", [](py::object self, py::object tenant) { return c::Sweep(c::State(self), tenant); }),
                      "self, *, tenant=None",
                      "Closes the namespace's open requests past their deadline and removes its expired messages, "
                      "giving those (status EXPIRED) in mailbox order.");
  auto prop = [&](const char* name, py::object Runtime::*member, const char* doc) {
    qo::py::DefPlainProperty(cls, name, py::cpp_function([member](py::object self) { return c::State(self).*member; }),
                             doc);
  };
  prop("_registry", &Runtime::registry, "The organization registry, or None.");
  prop("_max_pending_requests", &Runtime::max_pending, "Cap on the open requests of one namespace.");
  prop("_max_namespaces", &Runtime::max_namespaces, "Cap on the namespaces.");
  qo::py::RegisterImplementation(
      qo::py::Imported(qo::py::ImportName::kSwarmCommunicationRuntime), cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryCommunicationRuntime"));
}

}  // namespace qo::modules
