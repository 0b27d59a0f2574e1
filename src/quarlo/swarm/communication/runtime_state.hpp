// The communication runtime's state (InMemoryCommunicationRuntime, in_memory.cpp): its tenant
// namespaces, each with its mailbox, topics, subscriptions and open requests, and the small helpers
// every part of the runtime uses: the enumeration members it stamps and compares, the message
// fields read through the built-in record's slots, and the lookup and creation of namespaces.
//
// Concurrency: event loop thread, GIL held. Nothing here suspends.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "bridge/record.hpp"
#include "bridge/record_fields.hpp"
#include "bridge/stepped_dict.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/swarm/communication/mailbox.hpp"
#include "quarlo/swarm/types/handles.hpp"
#include "quarlo/swarm/types/models.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;

// A new asyncio.Event: a `_Pending` record's `arrived`.
inline py::object NewEvent() { return qo::py::Imported(qo::py::ImportName::kAsyncioEvent)(); }

// An open request awaiting its reply (the module's `_Pending` record). Its event is made when
// first read (an await, an answer, a caller's read): an open request no one waits on holds only its
// requester and deadline, and stays out of the cyclic collector. C++ code that stores a reply or
// reads `arrived` tells the record kit (TrackAgain).
struct Pending {
  py::object requester, expires_at, reply;
  qo::py::LazyObject<&NewEvent> arrived;
};

using models::Message;
using models::MessageEnvelope;
using mailbox::PlainNumber;

struct PendingDeadline {
  double at;
  py::object correlation, record;
  bool operator>(const PendingDeadline& o) const { return at > o.at; }
};

// The deadline of an open request that is not a plain number (a clock or a time to live of the
// caller's own number type), ordered by Python's `<` (expiry.hpp).
struct GenericDeadline {
  py::object at, correlation, record;
};

struct Namespace {
  py::object name;
  bool has_mail = false, has_topics = false, has_subs = false, has_pending = false;
  mailbox::Mailbox mail;
  py::dict topics;                   // topic -> {subscription id -> subscriber id}
  py::dict sub_topic;                // subscription id -> topic
  qo::py::SteppedDict pending;       // correlation id -> _Pending (never handed out: grows in steps)
  std::vector<PendingDeadline> pending_expiry;  // min-heap; entries may be stale (collected)
  // The deadlines that are not plain numbers: a min-heap by Python's `<`, and those it could not
  // order (a comparison raised, or one was filed while the heap's comparisons ran), which every
  // sweep tests one by one. Entries of both may be stale.
  std::vector<GenericDeadline> pending_generic;
  std::vector<GenericDeadline> pending_unordered;
  bool pending_comparing = false;    // Python code is comparing deadlines: the heaps stay as they are
};

struct Runtime {
  py::object registry, clock, max_pending, max_namespaces;
  py::dict index;  // namespace -> position in `spaces`
  std::vector<std::unique_ptr<Namespace>> spaces;  // in creation order
  std::vector<Namespace*> mail_order;              // namespaces with a mailbox, in mailbox creation order
  bool freeing = false;     // the freeing of dropped copies (FreeDroppedSliced) is pending on `freeing_loop`
  py::object freeing_loop;  // the loop that freeing runs on

  int Traverse(visitproc visit, void* arg) const {
    Py_VISIT(registry.ptr());
    Py_VISIT(clock.ptr());
    Py_VISIT(max_pending.ptr());
    Py_VISIT(max_namespaces.ptr());
    Py_VISIT(index.ptr());
    Py_VISIT(freeing_loop.ptr());
    for (const auto& s : spaces) {
      Py_VISIT(s->name.ptr());
      if (int r = s->mail.Traverse(visit, arg)) return r;
      Py_VISIT(s->topics.ptr());
      Py_VISIT(s->sub_topic.ptr());
      if (int r = s->pending.Traverse(visit, arg)) return r;
      for (const PendingDeadline& d : s->pending_expiry) {
        Py_VISIT(d.correlation.ptr());
        Py_VISIT(d.record.ptr());
      }
      for (const auto* list : {&s->pending_generic, &s->pending_unordered}) {
        for (const GenericDeadline& d : *list) {
          Py_VISIT(d.at.ptr());
          Py_VISIT(d.correlation.ptr());
          Py_VISIT(d.record.ptr());
        }
      }
    }
    return 0;
  }
  // Everything is taken out of the state before any of it is let go: what it lets go may run a
  // finaliser's Python code, which may start a collection walking this state.
  void Clear() {
    py::object held[] = {std::move(registry), std::move(clock), std::move(freeing_loop), std::move(index)};
    registry = clock = freeing_loop = py::object();
    index = py::dict();
    mail_order.clear();
    std::vector<std::unique_ptr<Namespace>> gone = std::move(spaces);
    spaces.clear();
    gone.clear();
  }
};

enum class Map { kMail, kTopics, kSubs, kPending };

inline Runtime& State(py::handle self) { return qo::py::Self<Runtime>(self); }

// ---------------------------------------------------------------------------------------------
// Small helpers

namespace types = qo::mod::swarm::types;

// The members of MessageStatus and MessageType this module stamps and compares, looked up once (the
// enumerations keep them for the process).
struct Members {
  PyObject *sent, *delivered, *failed, *expired, *pending;
  PyObject *request_response, *broadcast, *multicast, *pubsub;
  // Every MessageType member with its hash: the enumeration's __hash__ is Python code, and the
  // protocol table is looked up by message type on every delivery.
  std::vector<std::pair<PyObject*, Py_hash_t>> type_hashes;
};

const Members& BuildKept();

// Read on every delivery: a plain pointer once built, rather than a guarded static.
inline const Members* g_kept = nullptr;
inline const Members& Kept() {
  if (g_kept == nullptr) [[unlikely]] g_kept = &BuildKept();
  return *g_kept;
}

// Whether `v` is one of the MessageType members themselves: distinct members are never equal, so
// for a member identity answers what `==` would (without the enumeration's Python __eq__).
inline bool IsTypeMember(py::handle v) {
  for (const auto& [member, hash] : Kept().type_hashes) {
    if (member == v.ptr()) return true;
  }
  return false;
}

inline PyObject* Sent() { return Kept().sent; }
inline PyObject* Delivered() { return Kept().delivered; }
inline PyObject* Failed() { return Kept().failed; }
inline PyObject* Expired() { return Kept().expired; }
inline PyObject* PendingStatus() { return Kept().pending; }
inline PyObject* BroadcastType() { return Kept().broadcast; }
inline PyObject* MulticastType() { return Kept().multicast; }
inline PyObject* PubSubType() { return Kept().pubsub; }

inline bool IsFailed(py::handle status) { return status.ptr() == Failed() || qo::py::Equal(status, Failed()); }

inline py::str Quoted(py::handle v) { return py::repr(v); }

// CommunicationError(message, code, details); without a code, the error's own default.
[[noreturn]] void RaiseComm(const std::string& message, const char* code, py::dict details);

inline std::string Text(py::handle v) { return qo::py::Str(v); }

// Fields of a message: the record's own slots when it is exactly the built-in Message, else attributes.
inline Message* AsMessage(py::handle msg) { return const_cast<Message*>(qo::py::AsExactly<Message>(msg)); }

// The forms taking `m` are for a caller that reads several fields in one step: `m` is AsMessage(msg),
// resolved once.
inline py::object Get(Message* m, py::handle msg, py::object Message::*member, const char* name) {
  if (m != nullptr) return m->*member;
  return qo::py::Attr(msg, py::str(name));
}

inline py::object Get(py::handle msg, py::object Message::*member, const char* name) {
  return Get(AsMessage(msg), msg, member, name);
}

// A map of the message (content, metadata), made and kept on first read as the attribute's read does:
// the message, out of the collector while it held only atomic values, is tracked again once it holds
// the dict, which the caller may fill with anything.
inline py::object Get(Message* m, py::handle msg, qo::py::LazyDict Message::*member, const char* name) {
  if (m == nullptr) return qo::py::Attr(msg, py::str(name));
  py::object value = (m->*member).Get();
  if (!PyObject_GC_IsTracked(msg.ptr()) && PyObject_IS_GC(value.ptr())) qo::py::TrackAfterRead(msg);
  return value;
}

inline py::object Get(py::handle msg, qo::py::LazyDict Message::*member, const char* name) {
  return Get(AsMessage(msg), msg, member, name);
}

// A store into a field of the built-in record tells the record kit when the value is one the
// collector must see (a message out of it is tracked again, and the field visited).
inline void Set(Message* m, py::handle msg, py::object Message::*member, const char* name, py::handle value) {
  if (m != nullptr) {
    m->*member = py::reinterpret_borrow<py::object>(value);
    // A member of the message's enumerations lives with the package: like a text, it takes no part
    // in a cycle.
    if (PyObject_IS_GC(value.ptr()) && !qo::py::internal::IsPermanent(value.ptr())) {
      qo::py::TrackAgainAt(msg, &(m->*member));
    }
    return;
  }
  py::setattr(msg, name, value);
}

inline void Set(py::handle msg, py::object Message::*member, const char* name, py::handle value) {
  Set(AsMessage(msg), msg, member, name, value);
}

// ---------------------------------------------------------------------------------------------
// Namespaces

inline py::object Now(Runtime& rt) {
  if (rt.clock.is_none()) return py::float_(qo::telemetry::MonotonicSeconds());
  return qo::py::Steal(PyObject_CallNoArgs(rt.clock.ptr()));
}

inline Namespace* Find(Runtime& rt, py::handle ns) {
  PyObject* v = PyDict_GetItemWithError(rt.index.ptr(), ns.ptr());
  if (v == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return nullptr;
  }
  return rt.spaces[PyLong_AsSize_t(v)].get();  // own number: a position in this index
}

inline bool Has(const Namespace& s, Map map) {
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
Namespace* Read(Runtime& rt, py::handle tenant, Map map);

// Admission of an already resolved namespace under the namespace cap: every namespace counts once,
// whichever maps hold it. SwarmCapacityError when a new one would pass the cap.
void Admit(Runtime& rt, py::handle ns);

// The namespace's state for writing, admitted under the namespace cap and created on first use.
Namespace& Write(Runtime& rt, py::handle tenant, Map map);

}  // namespace qo::mod::swarm::communication
