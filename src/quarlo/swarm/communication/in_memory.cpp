// quarlo.swarm.communication.in_memory: InMemoryCommunicationRuntime, the swarm's in-process messaging:
// point to point, broadcast and multicast, topics, request and reply, per tenant namespace, with
// expiry applied when mail is read and by the sweep every sending operation runs first.
//
// Each namespace keeps one mailbox (the runtime's own copies of delivered messages, in delivery order,
// mailbox.hpp) with an index by expiry time and one by organization, so a sweep costs what expired and
// a read what the organization holds, rather than a walk of the whole mailbox. Copies that a sending
// operation's sweep drops in a large batch are freed on the loop's slice clock, in later passes.
//
// Concurrency: event loop thread, GIL held. Operations suspend only on a registry's `get` /
// `list_organizations` that is not the built-in registry, on a protocol's `prepare` that is not a
// built-in one, and in await_reply's bounded wait. From the status check to the store, a delivery does
// not suspend: duplicate-correlation and capacity checks, the append and the open request are one step.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "lib/telemetry/clock.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/core/tenancy.hpp"
#include "quarlo/swarm/buckets.hpp"
#include "quarlo/swarm/communication/mailbox.hpp"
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

using mailbox::PlainNumber;

struct PendingDeadline {
  double at;
  py::object correlation, record;
  bool operator>(const PendingDeadline& o) const { return at > o.at; }
};

struct Namespace {
  py::object name;
  bool has_mail = false, has_topics = false, has_subs = false, has_pending = false;
  mailbox::Mailbox mail;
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
    freeing_loop = py::object();
    index = py::dict();
  }
};

enum class Map { kMail, kTopics, kSubs, kPending };

Runtime& State(py::handle self) { return qo::py::Self<Runtime>(self); }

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

const Members& BuildKept() {
  static const Members members = [] {
    auto status = [](const char* name) { return types::Enum(types::SwarmEnum::kMessageStatus).attr(name).ptr(); };
    auto type = [](const char* name) { return types::Enum(types::SwarmEnum::kMessageType).attr(name).ptr(); };
    Members m{status("SENT"),     status("DELIVERED"),       status("FAILED"),
              status("EXPIRED"),  status("PENDING"),         type("REQUEST_RESPONSE"),
              type("BROADCAST"),  type("MULTICAST"),         type("PUBSUB"), {}};
    for (py::handle member : types::Enum(types::SwarmEnum::kMessageType)) {
      const Py_hash_t hash = PyObject_Hash(member.ptr());
      if (hash == -1) throw py::error_already_set();
      m.type_hashes.emplace_back(member.ptr(), hash);
    }
    return m;
  }();
  return members;
}

// Read on every delivery: a plain pointer once built, rather than a guarded static.
const Members* g_kept = nullptr;
inline const Members& Kept() {
  if (g_kept == nullptr) [[unlikely]] g_kept = &BuildKept();
  return *g_kept;
}

// Whether `v` is one of the MessageType members themselves: distinct members are never equal, so
// for a member identity answers what `==` would (without the enumeration's Python __eq__).
bool IsTypeMember(py::handle v) {
  for (const auto& [member, hash] : Kept().type_hashes) {
    if (member == v.ptr()) return true;
  }
  return false;
}

PyObject* Sent() { return Kept().sent; }
PyObject* Delivered() { return Kept().delivered; }
PyObject* Failed() { return Kept().failed; }
PyObject* Expired() { return Kept().expired; }
PyObject* PendingStatus() { return Kept().pending; }
PyObject* BroadcastType() { return Kept().broadcast; }
PyObject* MulticastType() { return Kept().multicast; }
PyObject* PubSubType() { return Kept().pubsub; }

bool IsFailed(py::handle status) { return status.ptr() == Failed() || qo::py::Equal(status, Failed()); }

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

// The forms taking `m` are for a caller that reads several fields in one step: `m` is AsMessage(msg),
// resolved once.
py::object Get(Message* m, py::handle msg, py::object Message::*member, const char* name) {
  if (m != nullptr) return m->*member;
  return qo::py::Attr(msg, py::str(name));
}

py::object Get(py::handle msg, py::object Message::*member, const char* name) {
  return Get(AsMessage(msg), msg, member, name);
}

void Set(Message* m, py::handle msg, py::object Message::*member, const char* name, py::handle value) {
  if (m != nullptr) {
    m->*member = py::reinterpret_borrow<py::object>(value);
    return;
  }
  py::setattr(msg, name, value);
}

void Set(py::handle msg, py::object Message::*member, const char* name, py::handle value) {
  Set(AsMessage(msg), msg, member, name, value);
}

// ---------------------------------------------------------------------------------------------
// Namespaces

py::object Now(Runtime& rt) {
  if (rt.clock.is_none()) return py::float_(qo::telemetry::MonotonicSeconds());
  PyObject* now = PyObject_CallNoArgs(rt.clock.ptr());
  if (now == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(now);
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
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  Namespace* s = Find(rt, ns);
  return s != nullptr && Has(*s, map) ? s : nullptr;
}

// Admission of an already resolved namespace under the namespace cap: every namespace counts once,
// whichever maps hold it. SwarmCapacityError when a new one would pass the cap.
void Admit(Runtime& rt, py::handle ns) {
  if (!CapSet(rt.max_namespaces) || Find(rt, ns) != nullptr) return;
  RefuseAtCap(static_cast<Py_ssize_t>(rt.spaces.size()), rt.max_namespaces, py::str("communication namespace"));
}

// The namespace's state for writing, admitted under the namespace cap and created on first use.
Namespace& Write(Runtime& rt, py::handle tenant, Map map) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  Namespace* s = Find(rt, ns);
  if (s == nullptr) {
    Admit(rt, ns);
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

// A fresh message id, its 32 hex digits written straight into a new ASCII string.
py::str NewMessageId() {
  PyObject* id = PyUnicode_New(32, 127);
  if (id == nullptr) throw py::error_already_set();
  qo::telemetry::NewUuid4HexTo(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(id)));
  return py::reinterpret_steal<py::str>(id);
}

// Values a stamp table may keep between stamps: none of them can hold a reference to anything, be
// weakly referenced or run code when freed, and all are small, so keeping the last stamp's values is
// unobservable.
bool Inert(PyObject* v) {
  if (v == Py_None || PyFloat_CheckExact(v)) return true;
  if (PyUnicode_CheckExact(v)) return PyUnicode_GET_LENGTH(v) <= 64;
  if (!PyLong_CheckExact(v)) return false;
  int overflow = 0;
  (void)PyLong_AsLongAndOverflow(v, &overflow);
  return overflow == 0;
}

// Writes the four stamps into `metadata`, an exact dict, in one step when it is empty (a new message's
// usual metadata): a private dict holding the stamps in their order is merged into it, which for an
// empty dict copies that dict's table whole instead of growing one entry by entry. The result is the
// one four inserts in order give. Only the stamps that changed since the last message are written into
// the private dict (usually the clock reading alone). False, with nothing written, when `metadata` is
// not empty or a value is not inert (the private dict would keep it alive).
bool StampEmpty(PyObject* metadata, PyObject* const keys[4], PyObject* const values[4]) {
  if (PyDict_GET_SIZE(metadata) != 0) return false;
  for (int i = 0; i < 4; ++i) {
    if (!Inert(values[i])) return false;
  }
  // `held` borrows the values the table holds: identity with a new value means the entry is current.
  static PyObject* table = nullptr;
  static PyObject* held[4] = {};
  if (table == nullptr) {
    PyObject* made = PyDict_New();
    if (made == nullptr) throw py::error_already_set();
    for (int i = 0; i < 4; ++i) {
      if (PyDict_SetItem(made, keys[i], values[i]) < 0) {
        Py_DECREF(made);
        throw py::error_already_set();
      }
      held[i] = values[i];
    }
    table = made;
  } else {
    // Overwriting a present key keeps the table's order and never deletes an entry, so it stays one a
    // merge into an empty dict copies whole.
    for (int i = 0; i < 4; ++i) {
      if (held[i] == values[i]) continue;
      if (PyDict_SetItem(table, keys[i], values[i]) < 0) throw py::error_already_set();
      held[i] = values[i];
    }
  }
  if (PyDict_Update(metadata, table) < 0) throw py::error_already_set();
  return true;
}

// Gives an empty message id a fresh one and writes the delivery stamps into the message's metadata.
// `now`, when given, is a clock reading taken in the same step (nothing suspended since); else the
// clock is read here.
// `m` is AsMessage(msg).
void Stamp(Runtime& rt, Message* m, py::handle msg, py::handle ttl, py::handle guarantee, py::handle retries,
           py::handle now_read = py::handle()) {
  // The built-in record's id is usually the empty str (no call into Python to tell).
  const bool has_id = m != nullptr && PyUnicode_CheckExact(m->message_id.ptr())
                          ? PyUnicode_GET_LENGTH(m->message_id.ptr()) > 0
                          : qo::py::Truthy(Get(m, msg, &Message::message_id, "message_id"));
  if (!has_id) Set(m, msg, &Message::message_id, "message_id", NewMessageId());
  py::object now = now_read ? py::reinterpret_borrow<py::object>(now_read) : Now(rt);
  py::object metadata = Get(m, msg, &Message::metadata, "metadata");
  static PyObject* const keys[] = {qo::py::Name("_sent_at"), qo::py::Name("ttl"), qo::py::Name("delivery_guarantee"),
                                   qo::py::Name("retry_count")};
  PyObject* const values[] = {now.ptr(), ttl.ptr(), guarantee.ptr(), retries.ptr()};
  const bool exact = PyDict_CheckExact(metadata.ptr());
  if (exact && StampEmpty(metadata.ptr(), keys, values)) return;
  for (int i = 0; i < 4; ++i) {
    const int rc = exact ? PyDict_SetItem(metadata.ptr(), keys[i], values[i])
                         : PyObject_SetItem(metadata.ptr(), keys[i], values[i]);
    if (rc < 0) throw py::error_already_set();
  }
}

// The fields of `msg` with new content and metadata maps holding the same entries.
Message Copy(const Message* m, py::handle msg) {
  if (m != nullptr) return mailbox::CopyFields(*m);
  return Message{qo::py::Attr(msg, "message_id"),   qo::py::Attr(msg, "sender_id"),
                 qo::py::Attr(msg, "receiver_id"),  qo::py::DictCopy(qo::py::Attr(msg, "content")),
                 qo::py::Attr(msg, "message_type"), qo::py::Attr(msg, "status"),
                 qo::py::DictCopy(qo::py::Attr(msg, "metadata")), qo::py::Attr(msg, "correlation_id")};
}

Message Copy(py::handle msg) { return Copy(AsMessage(msg), msg); }

// Files the runtime's copy of `msg` (`m` is AsMessage(msg)) in the tenant's mailbox: `box` when the
// caller holds it, else the tenant's, admitted and created on first use. A message that is not
// exactly the built-in record with two exact dicts is copied first, before the namespace is
// admitted, so that a field that cannot be read or copied refuses the message whole.
void FileCopy(Runtime& rt, Namespace* box, py::handle tenant, const Message* m, py::handle msg) {
  Message staged;
  const Message* source = m;
  if (m == nullptr || !PyDict_CheckExact(m->content.ptr()) || !PyDict_CheckExact(m->metadata.ptr())) {
    staged = Copy(m, msg);
    source = &staged;
  }
  Namespace& s = box != nullptr && box->has_mail ? *box : Write(rt, tenant, Map::kMail);
  s.mail.File(*source);
}

// A new Message with the fields of `msg` and new content and metadata maps holding the same entries.
py::object Snapshot(py::handle msg) { return qo::py::NewInstance(Copy(msg)); }

// The expiry test of one message by the runtime's clock: `now - _sent_at > ttl`, never when either
// is absent or None.
bool ExpiredNow(Runtime& rt, py::handle msg) {
  py::object metadata = Get(msg, &Message::metadata, "metadata");
  py::object sent = metadata.attr("get")(py::handle(qo::py::Name("_sent_at")));
  py::object ttl = metadata.attr("get")(py::handle(qo::py::Name("ttl")));
  if (sent.is_none() || ttl.is_none()) return false;
  py::object age = py::reinterpret_steal<py::object>(PyNumber_Subtract(Now(rt).ptr(), sent.ptr()));
  if (!age) throw py::error_already_set();
  const int gt = PyObject_RichCompareBool(age.ptr(), ttl.ptr(), Py_GT);
  if (gt < 0) throw py::error_already_set();
  return gt == 1;
}

// Drops the namespace's stale open requests and expired mail; gives the removed copies, marked
// EXPIRED, in mailbox order. The sending operations, which ignore that list, pass `collect` false: the
// mailbox then drops the removed copies, freed by FreeAfterSweep, and no list is made (the result is a
// null object). The clock is read once, when there is anything to test; `*read`, when given, receives
// that reading (null when none was taken), and `*resolved` the tenant's namespace name.
py::object Sweep(Runtime& rt, py::handle tenant, bool collect = true, Namespace** swept = nullptr,
                 py::object* read = nullptr, py::object* resolved = nullptr) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  Namespace* s = Find(rt, ns);
  if (resolved != nullptr) *resolved = ns;
  // A namespace's state is usually cold by its tenant's next operation (others ran in between): its
  // lines are fetched together rather than one by one as the sweep reaches them.
  if (s != nullptr) {
    const char* at = reinterpret_cast<const char*>(s);
    for (std::size_t off = 0; off < sizeof(Namespace); off += 64) __builtin_prefetch(at + off);
  }
  if (swept != nullptr) *swept = s;
  if (s == nullptr) return collect ? py::list() : py::object();
  py::object now;
  if (s->has_pending && PyDict_GET_SIZE(s->pending.ptr()) > 0) {
    now = Now(rt);
    double now_value = 0;
    const bool plain = PlainNumber(now, &now_value);
    if (plain) {
      while (!s->pending_expiry.empty() && s->pending_expiry.front().at < now_value) {
        std::pop_heap(s->pending_expiry.begin(), s->pending_expiry.end(), std::greater<>());
        PendingDeadline d = std::move(s->pending_expiry.back());
        s->pending_expiry.pop_back();
        py::object held = qo::py::DictItem(s->pending, d.correlation);
        if (held && held.ptr() == d.record.ptr()) qo::py::DictDiscard(s->pending, d.correlation);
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
        const Pending* p = qo::py::AsExactly<Pending>(qo::py::DictItem(s->pending, correlation));
        double v = 0;
        if (p != nullptr && !p->expires_at.is_none() && !PlainNumber(p->expires_at, &v)) --s->pending_generic;
        qo::py::DictDiscard(s->pending, correlation);
      }
    }
  }
  if (!s->has_mail || s->mail.size() == 0) {
    if (read != nullptr) *read = std::move(now);
    return collect ? py::list() : py::object();
  }
  if (!now) now = Now(rt);
  py::object removed = s->mail.Sweep(now, collect, Expired());
  if (read != nullptr) *read = std::move(now);
  return removed;
}

// Frees the copies the sending operations' sweeps dropped: a small batch at once, a large one a unit
// at a time on the thread's slice clock (bridge LoopSlicer), by a task of the runtime's own that
// frees units while the loop's current slice lasts and steps aside when it is spent, so freeing
// never holds the loop for long and shares the slice with every other sliced loop. Without a
// running loop, all at once.
constexpr std::size_t kFreeSlice = 4096;  // freed at once when no more than this was dropped
constexpr std::size_t kFreeUnit = 256;    // freed between two looks at the slice clock

// Frees one unit of dropped copies; false when there were none left to free.
bool FreeUnit(Runtime& rt) {
  for (const auto& s : rt.spaces) {
    if (s->mail.dropped() == 0) continue;
    s->mail.FreeDropped(kFreeUnit);
    return true;
  }
  return false;
}

// Marks the runtime's freeing ended, however its frame ends (done, cancelled, or dropped with
// a loop that closed before running it).
struct FreeingEnds {
  py::handle owner;
  ~FreeingEnds() {
    Runtime& rt = State(owner);
    rt.freeing = false;
    rt.freeing_loop = py::object();
  }
};

qo::py::Task<void> FreeDroppedSliced(py::object owner) {
  FreeingEnds ends{owner};
  qo::py::LoopSlicer slicer;
  while (FreeUnit(State(owner))) co_await slicer.Pass();
}

void PostFreeingStep(py::handle loop, py::object coroutine);

// One step of the freeing coroutine, run as a callback of its loop. The coroutine is stepped by
// loop callbacks, not wrapped in an asyncio task: a loop closed before the next step drops that
// callback and, with it, the unfinished coroutine, silently (a task dropped so would report itself
// destroyed while pending). The waits of a sliced loop are asyncio.sleep(0), a bare yield that asks
// for a step in the loop's next pass; anything else yielded is a future, stepped on once done.
void StepFreeing(const py::object& coroutine) {
  PyObject* yielded = nullptr;
  const PySendResult sent = PyIter_Send(coroutine.ptr(), Py_None, &yielded);
  py::object out = py::reinterpret_steal<py::object>(yielded);
  if (sent == PYGEN_ERROR) throw py::error_already_set();
  if (sent == PYGEN_RETURN) return;
  if (out.is_none()) {
    PostFreeingStep(
        py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kAsyncioPrivateGetRunningLoop))(),
        coroutine);
    return;
  }
  out.attr("add_done_callback")(py::cpp_function([coroutine](py::args) {
    PostFreeingStep(
        py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kAsyncioPrivateGetRunningLoop))(),
        coroutine);
  }));
}

void PostFreeingStep(py::handle loop, py::object coroutine) {
  loop.attr("call_soon")(py::cpp_function([coroutine = std::move(coroutine)] { StepFreeing(coroutine); }));
}

void FreeSlice(py::handle self) {
  Runtime& rt = State(self);
  FreeUnit(rt);
  bool left = false;
  for (const auto& s : rt.spaces) left = left || s->mail.dropped() > 0;
  if (!left) return;
  py::object loop =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kAsyncioPrivateGetRunningLoop))();
  if (loop.is_none()) {
    for (const auto& s : rt.spaces) s->mail.FreeDropped(SIZE_MAX);
    return;
  }
  // A loop closed before the freeing ends drops it: the copies stay dropped, and the next sending
  // operation on a running loop starts freeing them again.
  PostFreeingStep(loop, FreeDroppedSliced(py::reinterpret_borrow<py::object>(self)).ToPython());
  rt.freeing = true;
  rt.freeing_loop = std::move(loop);
}

// Whether the freeing can still run: its loop is the one running now and open. (A
// loop closed with the freeing pending never runs it.)
bool FreeingScheduled(Runtime& rt) {
  if (!rt.freeing) return false;
  py::object loop =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kAsyncioPrivateGetRunningLoop))();
  if (loop.ptr() == rt.freeing_loop.ptr() && !qo::py::Truthy(loop.attr("is_closed")())) return true;
  rt.freeing = false;
  rt.freeing_loop = py::object();
  return false;
}

// After a sweep of `s`: frees what it dropped, at once when that is little.
void FreeAfterSweep(py::handle self, Runtime& rt, Namespace* s) {
  if (s == nullptr || s->mail.dropped() == 0 || FreeingScheduled(rt)) return;
  if (s->mail.dropped() <= kFreeSlice) {
    s->mail.FreeDropped(kFreeSlice);
    return;
  }
  FreeSlice(self);
}

// The sweep a sending operation runs first: its removed copies are dropped, not handed out. Gives the
// tenant's namespace (null when it has none yet) and, in `*read` and `*resolved`, the clock reading the
// sweep took and the namespace's name.
Namespace* SweepBeforeSending(py::handle self, Runtime& rt, py::handle tenant, py::object* read = nullptr,
                              py::object* resolved = nullptr) {
  Namespace* s = nullptr;
  Sweep(rt, tenant, false, &s, read, resolved);
  FreeAfterSweep(self, rt, s);
  return s;
}

Namespace* SweepBeforeSending(py::handle self, py::handle tenant) {
  return SweepBeforeSending(self, State(self), tenant);
}

// ---------------------------------------------------------------------------------------------
// Protocols and status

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
// `m` is AsMessage(msg).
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

// The delivery status at once when the registry is absent or the built-in one; else null, with
// `*ask` set to the awaitable of the registry's `get`. `ns`, when given, is the tenant's namespace,
// resolved in the same step.
PyObject* StatusNow(Runtime& rt, py::handle receiver, py::handle tenant, py::object* ask,
                    py::handle ns = py::handle()) {
  if (rt.registry.is_none()) return Sent();
  py::object found;
  if (ns ? qo::mod::swarm::registry::LookupBuiltinIn(rt.registry, receiver, ns, &found)
         : qo::mod::swarm::registry::LookupBuiltin(rt.registry, receiver, tenant, &found)) {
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

// A time to live is None (the copy never expires) or a real number of seconds. Anything else is
// refused before the message is stamped or stored: a copy whose ttl cannot be compared with the
// clock would make every later expiry test of its tenant raise.
void CheckTtl(py::handle ttl) {
  PyObject* p = ttl.ptr();
  if (p == Py_None || PyFloat_Check(p) || (PyLong_Check(p) && !PyBool_Check(p))) return;
  if (!PyBool_Check(p) && qo::py::IsInstance(ttl, qo::py::Imported(qo::py::ImportName::kNumbersReal))) return;
  std::string shown = qo::py::Repr(ttl);
  if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
  qo::py::RaiseBuiltin(PyExc_TypeError, "the envelope's ttl must be a real number of seconds or None, not " +
                                            qo::py::TypeName(ttl) + " (" + shown + ")");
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
    for (const py::object* f : {&m->sender_id, &m->receiver_id, &m->content, &m->metadata}) {
      __builtin_prefetch(f->ptr());
    }
  }
  // The sweep and the stamp happen in one step, nothing suspending between them: they share one
  // clock reading.
  py::object now, ns_name;
  Namespace* ns = SweepBeforeSending(self, rt, tenant, &now, &ns_name);
  // The content map's entries, which the copy takes, are fetched while the stamp and the checks run.
  if (m != nullptr && PyDict_CheckExact(m->content.ptr())) {
    __builtin_prefetch(reinterpret_cast<PyDictObject*>(m->content.ptr())->ma_keys);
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
    if (CapSet(rt.max_pending)) RefuseAtCap(PyDict_GET_SIZE(open.ptr()), rt.max_pending, py::str("pending request"));
    // The deadline is computed before anything is stored, so a time to live that cannot be added to
    // the clock fails the send whole. A request without a time to live stays open until collected.
    if (ttl.is_none()) {
      expires_at = py::none();
    } else {
      expires_at = py::reinterpret_steal<py::object>(PyNumber_Add(Now(rt).ptr(), ttl.ptr()));
      if (!expires_at) throw py::error_already_set();
    }
  }
  // The namespace the sweep found still exists (namespaces are never removed); a tenant without a
  // mailbox yet is admitted here.
  FileCopy(rt, ns, tenant, m, msg);
  if (opens) {
    Namespace& s = Write(rt, tenant, Map::kPending);
    py::object record = qo::py::NewInstance(Pending{Get(msg, &Message::sender_id, "sender_id"), expires_at, py::none(),
                                                    qo::py::Imported(qo::py::ImportName::kAsyncioEvent)()});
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
  return Deliver(std::move(self), std::move(envelope), true, std::move(tenant));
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
    Stamp(rt, AsMessage(msg), msg, ttl, guarantee, retries);
    py::object prepare;
    if (!ApplyProtocolNow(AsMessage(msg), msg, channel, &prepare)) {
      msg = co_await qo::py::MaybeAwait(std::move(prepare));
    }
    py::object ask;
    PyObject* status = StatusNow(rt, receiver, tenant, &ask);
    if (status == nullptr) {
      py::object found = co_await qo::py::MaybeAwait(std::move(ask));
      status = found.is_none() ? Failed() : Delivered();
    }
    Message* m = AsMessage(msg);
    Set(m, msg, &Message::status, "status", status);
    if (status != Failed()) FileCopy(rt, nullptr, tenant, m, msg);
    result.append(msg);
  }
  co_return result;
}

qo::py::Task<py::object> Broadcast(py::object self, py::object sender, py::object content, py::object receiver_ids,
                                   py::object tenant) {
  Runtime& rt = State(self);
  SweepBeforeSending(self, tenant);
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
                                    py::reinterpret_borrow<py::object>(BroadcastType()), "broadcast",
                                    py::none(), tenant);
  co_return out;
}

qo::py::Task<py::object> Multicast(py::object self, py::object sender, py::object content, py::object receiver_ids,
                                   py::object tenant) {
  SweepBeforeSending(self, tenant);
  py::list receivers;
  for (py::handle id : receiver_ids) receivers.append(id);
  py::object out = co_await FanOut(self, sender, content, receivers,
                                    py::reinterpret_borrow<py::object>(MulticastType()), "multicast",
                                    py::none(), tenant);
  co_return out;
}

// ---------------------------------------------------------------------------------------------
// Topics

py::object TopicSubscribers(Runtime& rt, py::handle topic, py::handle tenant) {
  Namespace* s = Read(rt, tenant, Map::kTopics);
  py::list out;
  if (s == nullptr) return out;
  py::object inner = qo::py::DictItem(s->topics, topic);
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
  py::object inner = qo::py::DictItem(s.topics, topic);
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
  py::object topic = subs != nullptr ? qo::py::DictItem(subs->sub_topic, sid) : py::object();
  if (!topic) {
    py::dict details;
    details["subscription_id"] = sid;
    RaiseComm("unknown subscription " + Text(Quoted(sid)), "SUBSCRIPTION_NOT_FOUND", details);
  }
  Namespace* topics = Read(rt, tenant, Map::kTopics);
  py::object inner = topics != nullptr ? qo::py::DictItem(topics->topics, topic) : py::object();
  py::object owner = inner ? qo::py::DictItem(inner, sid) : py::object();
  if (!owner || !qo::py::Equal(owner, subscriber)) {
    py::dict details;
    details["subscription_id"] = sid;
    details["subscriber_id"] = subscriber;
    RaiseComm("subscription " + Text(Quoted(sid)) + " does not belong to " + Text(Quoted(subscriber)),
              "SUBSCRIPTION_NOT_OWNED", details);
  }
  qo::py::DictDiscard(inner, sid);
  qo::py::DictDiscard(subs->sub_topic, sid);
}

qo::py::Task<py::object> Publish(py::object self, py::object topic, py::object sender, py::object content,
                                 py::object tenant) {
  Runtime& rt = State(self);
  SweepBeforeSending(self, tenant);
  py::object receivers = TopicSubscribers(rt, topic, tenant);
  py::dict metadata;
  metadata["topic"] = topic;
  py::object out = co_await FanOut(self, sender, content, receivers,
                                    py::reinterpret_borrow<py::object>(PubSubType()), "publish", metadata,
                                    tenant);
  co_return out;
}

// ---------------------------------------------------------------------------------------------
// Request and reply

py::object OpenRequest(Runtime& rt, py::handle correlation, py::handle tenant, const char* ending) {
  py::object record = qo::py::DictItem(PendingMap(rt, tenant), correlation);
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
    py::object held = qo::py::DictItem(s->pending, correlation);
    if (held && held.ptr() == record.ptr()) qo::py::DictDiscard(s->pending, correlation);
  }
  co_return answered.reply;
}

// ---------------------------------------------------------------------------------------------
// Reads

py::list GetMessages(py::object self, py::object organization_id, py::object tenant) {
  Runtime& rt = State(self);
  Namespace* s = Read(rt, tenant, Map::kMail);
  if (s == nullptr || s->mail.size() == 0) return py::list();
  return s->mail.Read(organization_id, Now(rt));
}

py::dict Namespaces(py::object self) {
  Runtime& rt = State(self);
  py::dict out;
  for (Namespace* s : rt.mail_order) out[s->name] = py::int_(s->mail.size());
  return out;
}

}  // namespace
}  // namespace qo::mod::swarm::communication

namespace qo::modules {

void BindSwarmCommunicationInMemory(py::module_& m) {
  namespace communication = qo::mod::swarm::communication;
  using communication::Runtime;
  m.doc() = "InMemoryCommunicationRuntime: the swarm's in-process messaging between organizations.";
  py::module_::import("quarlo.swarm.types.models");
  py::module_::import("quarlo.swarm.types.errors");
  py::module_::import("quarlo.swarm.communication.protocols");
  qo::py::Record<communication::Pending>(m, "_Pending", "An open request awaiting its reply.")
      .field("requester", &communication::Pending::requester)
      .field("expires_at", &communication::Pending::expires_at)
      .field("reply", &communication::Pending::reply, qo::py::kNone)
      .field("arrived", &communication::Pending::arrived, qo::py::UnshownFactory([] {
               return py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kAsyncioEvent))();
             }));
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
  qo::py::DefAsync(cls, "send", MakeFast("send", &communication::Send), "self, envelope, *, tenant=None",
                   "Delivers the envelope's message to its receiver and gives the message itself, stamped (a fresh "
                   "message_id when it had none; \"_sent_at\", \"ttl\", \"delivery_guarantee\" and \"retry_count\" in "
                   "its metadata) with status SENT (no registry), DELIVERED, or FAILED (receiver unknown: nothing "
                   "stored). A request_response message opens an exchange under its correlation_id (its message_id "
                   "when empty). CommunicationError for a type that send() does not carry or a correlation id still "
                   "open; SwarmCapacityError beyond a cap.");
  qo::py::DefAsync(cls, "broadcast", MakeFast("broadcast", &communication::Broadcast),
                   "self, sender_id, content, receiver_ids=None, *, tenant=None",
                   "One BROADCAST message per receiver, in receiver order: the list given, or every organization of "
                   "the tenant in the registry except the sender.");
  qo::py::DefAsync(cls, "multicast", MakeFast("multicast", &communication::Multicast),
                   "self, sender_id, content, receiver_ids, *, tenant=None",
                   "One MULTICAST message per listed receiver, in order (duplicates included).");
  qo::py::DefAsync(cls, "subscribe", MakeFast("subscribe", &communication::Subscribe),
                   "self, topic, subscriber_id, *, tenant=None",
                   "The subscription id of the organization on the topic (the existing one when it already "
                   "subscribed). OrganizationNotFoundError when the registry does not know it.");
  qo::py::DefAsyncImmediate(cls, "unsubscribe", MakeFast("unsubscribe", &communication::Unsubscribe),
                            "self, subscription_id, subscriber_id, *, tenant=None",
                            "Drops the subscriber's own subscription (CommunicationError SUBSCRIPTION_NOT_FOUND or "
                            "SUBSCRIPTION_NOT_OWNED otherwise).");
  qo::py::DefAsyncImmediate(cls, "subscribers",
                            MakeFast("subscribers",
                                     [](py::object self, py::object topic, py::object tenant) {
                                       return communication::TopicSubscribers(communication::State(self), topic,
                                                                              tenant);
                                     }),
                            "self, topic, *, tenant=None", "A new list of the topic's subscribers, oldest first.");
  qo::py::DefAsync(cls, "publish", MakeFast("publish", &communication::Publish),
                   "self, topic, sender_id, content, *, tenant=None",
                   "One PUBSUB message per current subscriber of the topic (the sender too when subscribed), each "
                   "with the topic under \"topic\" in its metadata.");
  qo::py::DefAsync(cls, "reply", MakeFast("reply", &communication::Reply),
                   "self, envelope, correlation_id, *, tenant=None",
                   "Delivers the answer under the open correlation id (setting the message's correlation_id) and "
                   "wakes the requester unless the delivery FAILED.");
  qo::py::DefAsync(cls, "await_reply", MakeFast("await_reply", &communication::AwaitReply),
                   "self, correlation_id, requester_id, timeout=30.0, *, tenant=None",
                   "The answer to the requester's open exchange, waiting at most `timeout` seconds "
                   "(CommunicationError REPLY_TIMEOUT, the exchange left open); closes the exchange.");
  qo::py::DefAsyncImmediate(cls, "get_messages", MakeFast("get_messages", &communication::GetMessages),
                            "self, organization_id, *, tenant=None",
                            "Copies of the unexpired stored messages the organization sent or received, in delivery "
                            "order.");
  qo::py::DefFunction(cls, "namespaces", MakeFast("namespaces", &communication::Namespaces), "self",
                      "A new map of every namespace with a mailbox to the number of messages it holds.");
  qo::py::DefFunction(
      cls, "protocol_for",
      MakeFast("protocol_for", [](py::object, py::object type) { return communication::ProtocolFor(type); }),
      "self, message_type", "The shared protocol of the message type (from PROTOCOLS).");
  qo::py::DefFunction(cls, "sweep",
                      MakeFast("sweep",
                               [](py::object self, py::object tenant) {
                                 communication::Namespace* s = nullptr;
                                 py::object removed =
                                     communication::Sweep(communication::State(self), tenant, true, &s);
                                 communication::FreeAfterSweep(self, communication::State(self), s);
                                 return removed;
                               }),
                      "self, *, tenant=None",
                      "Closes the namespace's open requests past their deadline and removes its expired messages, "
                      "giving those (status EXPIRED) in mailbox order.");
  qo::py::DefFunction(cls, "_known_namespaces", MakeFast("_known_namespaces", [](py::object self) {
                        return py::set(py::iter(communication::State(self).index));
                      }),
                      "self", "A new set of every namespace the runtime holds state for.");
  qo::py::DefFunction(cls, "_admit", MakeFast("_admit", [](py::object self, py::object ns) {
                        communication::Admit(communication::State(self), ns);
                        return py::object(py::none());
                      }),
                      "self, ns", "Nothing, or SwarmCapacityError when the new namespace `ns` would pass the cap.");
  struct MapAccessor {
    const char* name;
    py::dict communication::Namespace::*map;
    communication::Map which;
    bool write;
  };
  for (MapAccessor a :
       {MapAccessor{"_topic_map", &communication::Namespace::topics, communication::Map::kTopics, true},
        MapAccessor{"_read_topics", &communication::Namespace::topics, communication::Map::kTopics, false},
        MapAccessor{"_sub_index", &communication::Namespace::sub_topic, communication::Map::kSubs, true},
        MapAccessor{"_read_sub_index", &communication::Namespace::sub_topic, communication::Map::kSubs, false}}) {
    qo::py::DefFunction(cls, a.name, MakeFast(a.name, [a](py::object self, py::object tenant) {
                          communication::Runtime& rt = communication::State(self);
                          if (a.write) return py::object(communication::Write(rt, tenant, a.which).*(a.map));
                          communication::Namespace* s = communication::Read(rt, tenant, a.which);
                          return s != nullptr ? py::object(s->*(a.map)) : py::object(py::dict());
                        }),
                        "self, tenant",
                        a.write ? "The tenant's map itself, created (and the namespace admitted) on first use."
                                : "The tenant's map itself, or a new empty one that is not stored.");
  }
  qo::py::DefFunction(cls, "_stamp",
                      MakeFast("_stamp",
                               [](py::object self, py::object msg, py::object ttl, py::object guarantee,
                                  py::object retries) {
                                 communication::Stamp(communication::State(self), communication::AsMessage(msg), msg,
                                                      ttl, guarantee, retries);
                                 return py::object(py::none());
                               }),
                      "self, msg, *, ttl, guarantee, retries",
                      "Gives an empty message_id a fresh one and writes \"_sent_at\" (the clock), \"ttl\", "
                      "\"delivery_guarantee\" and \"retry_count\" into the message's metadata.");
  qo::py::DefFunction(cls, "_snapshot",
                      MakeFast("_snapshot", [](py::object, py::object msg) { return communication::Snapshot(msg); }),
                      "self, msg", "A new Message with the same fields and new content and metadata maps.");
  qo::py::DefFunction(
      cls, "_expired",
      MakeFast("_expired", [](py::object self,
                              py::object msg) { return communication::ExpiredNow(communication::State(self), msg); }),
      "self, msg", "Whether the clock has moved more than the message's \"ttl\" past its \"_sent_at\".");
  auto prop = [&](const char* name, py::object Runtime::*member, const char* doc) {
    qo::py::DefPlainProperty(
        cls, name, py::cpp_function([member](py::object self) { return communication::State(self).*member; }), doc);
  };
  prop("_registry", &Runtime::registry, "The organization registry, or None.");
  prop("_max_pending_requests", &Runtime::max_pending, "Cap on the open requests of one namespace.");
  prop("_max_namespaces", &Runtime::max_namespaces, "Cap on the namespaces.");
  qo::py::RegisterImplementation(
      qo::py::Imported(qo::py::ImportName::kSwarmCommunicationRuntime), cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryCommunicationRuntime"));
}

}  // namespace qo::modules
