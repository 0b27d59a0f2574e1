// quarlo.swarm.session.in_memory: InMemorySessionManager, the swarm's collaboration sessions per
// tenant namespace, held by reference, with lazy expiry, a soft cap that removes only terminal
// sessions, and a hard cap on named namespaces.
#include "quarlo/swarm/session/in_memory.hpp"
#include <climits>

#include <vector>

#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/core/tenancy.hpp"
#include "quarlo/swarm/buckets.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::swarm::session {
namespace {

// Keeps collaboration sessions in two parallel maps per namespace, one of session objects and one
// of the clock readings taken when they were filed. Creating a session runs expiry, filing, time
// stamp and eviction in that order, so that an overdue session is already terminal when eviction
// looks for something to remove. Reading and listing run the expiry pass themselves, since no
// timer does it. Expiry changes only a session's status; eviction alone takes sessions out of the
// maps. The Python class and the C++ entry points share these functions and the same store.
constexpr const char* kLogger = "quarlo.swarm.session.in_memory";

// Releases its reference and returns a bare handle that nothing decrements. That suits the Once
// wrappers below, which keep the member for good; any other caller would leak a reference per
// call.
py::handle Status(const char* member) {
  py::object value = qo::py::Imported(qo::py::ImportName::kSwarmSessionStatus).attr(member);
  return value.release();
}

py::handle Completed() {
  py::handle v = qo::py::Once([&] { return Status("COMPLETED"); });
  return v;
}
py::handle Failed() {
  py::handle v = qo::py::Once([&] { return Status("FAILED"); });
  return v;
}
py::handle Expired() {
  py::handle v = qo::py::Once([&] { return Status("EXPIRED"); });
  return v;
}

// Whether a status is terminal: equal to COMPLETED, FAILED or EXPIRED.
bool Terminal(py::handle status) {
  for (py::handle t : {Completed(), Failed(), Expired()}) {
    // Identity settles the enum members without a comparison; equality also accepts a session
    // whose status is plain text, since "failed" equals FAILED.
    if (status.ptr() == t.ptr() || qo::py::Equal(status, t)) return true;
  }
  return false;
}

}  // namespace

// Both maps use the resolved namespace, then the session id, as keys. A session may lack an entry
// in touched, and the code below tolerates that.
struct SessionStore {
  py::dict buckets;  // namespace -> {session id -> the caller's session}
  py::dict touched;  // namespace -> {session id -> clock reading when stored}
  py::object max_sessions, session_timeout, max_namespaces, clock;
  // Nothing here takes a namespace out again, so one that drops under the cap and later exceeds it
  // stays silent.
  py::set over_capacity_warned;
};

namespace {

// The opening path for writes: it passes max_namespaces, so a new namespace can be refused here.
// Read passes no cap.
py::object Bucket(SessionStore& s, py::handle tenant) {
  return qo::mod::swarm::OpenDictBucket(s.buckets, tenant, s.max_namespaces, py::str("session"));
}

// Adds the inner dict when missing and checks no cap, so it relies on Bucket having admitted the
// namespace first.
py::object Times(SessionStore& s, py::handle tenant) {
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  return qo::py::DictItemOrAdd(s.touched, ns, [] { return py::dict(); });
}

py::object Read(SessionStore& s, py::handle tenant) {
  return qo::mod::swarm::ReadDictBucket(s.buckets, tenant);
}

py::object ReadTimes(SessionStore& s, py::handle tenant) {
  return qo::mod::swarm::ReadDictBucket(s.touched, tenant);
}

// None and 0 switch a cap off. A negative number is truthy and therefore counts as a cap, one that
// any size exceeds.
bool CapOn(py::handle cap) { return !cap.is_none() && qo::py::Truthy(cap); }

// CreateSession is the one caller, so a session's age runs from its last filing; get and
// list_sessions do not prolong its life.
void Touch(SessionStore& s, py::handle session_id, py::handle tenant) {
  py::object now = s.clock();
  py::object times = Times(s, tenant);
  if (PyObject_SetItem(times.ptr(), session_id.ptr(), now.ptr()) < 0) throw py::error_already_set();
}

// Marks overdue sessions as expired but leaves them filed, so get can still return them. With a
// timeout of 30 and a session filed at 100, the age at 130 is 30 and it stays live; at 130.5 it
// expires.
void ExpireOverdue(SessionStore& s, py::handle tenant) {
  if (s.session_timeout.is_none()) return;
  py::float_ zero(0.0);
  int positive = PyObject_RichCompareBool(s.session_timeout.ptr(), zero.ptr(), Py_GT);
  if (positive < 0) throw py::error_already_set();
  if (positive == 0) return;
  // One reading serves the whole pass, so all sessions are judged against the same moment.
  py::object now = s.clock();
  py::object times = ReadTimes(s, tenant);
  py::object sessions = Read(s, tenant);
  // A snapshot is walked because reading or setting a status can run Python code that changes the
  // dict. The list also keeps its tuples alive, and with them the borrowed id and session handles.
  py::list held = py::reinterpret_borrow<py::list>(qo::py::Steal(PyDict_Items(sessions.ptr())));
  static PyObject* status_name = qo::py::Name("status");
  for (py::handle item : held) {
    py::handle id = PyTuple_GET_ITEM(item.ptr(), 0);
    py::handle session = PyTuple_GET_ITEM(item.ptr(), 1);
    // Without this skip an old completed or failed session would be overwritten as expired.
    if (Terminal(qo::py::Attr(session, status_name))) continue;
    py::object at = qo::py::DictItem(times, id);
    // With no filing time there is no age to compare, so such a session is left as it is.
    if (!at) continue;
    py::object age = qo::py::Steal(PyNumber_Subtract(now.ptr(), at.ptr()));
    int over = PyObject_RichCompareBool(age.ptr(), s.session_timeout.ptr(), Py_GT);
    if (over < 0) throw py::error_already_set();
    if (over == 1 && PyObject_SetAttr(session.ptr(), status_name, Expired().ptr()) < 0) throw py::error_already_set();
  }
}

// Removes terminal sessions in dict order until the namespace fits. With a cap of 2 and A active,
// B completed, C failed, D active, it passes over A, deletes B and C, and stops at D with two
// left. A session just created is not exempt: if it is terminal and the rest are live, it goes at
// once.
void Evict(SessionStore& s, py::handle tenant) {
  if (!CapOn(s.max_sessions)) return;
  py::object sessions = Read(s, tenant);
  py::object times = ReadTimes(s, tenant);
  // Measures the dict anew at each call, because the loop below shrinks it.
  auto over_cap = [&] {
    py::int_ size(PyDict_GET_SIZE(sessions.ptr()));
    int over = PyObject_RichCompareBool(size.ptr(), s.max_sessions.ptr(), Py_GT);
    if (over < 0) throw py::error_already_set();
    return over == 1;
  };
  if (!over_cap()) return;
  // Keys are copied first, since deleting from a dict while iterating over it is not allowed.
  py::list ids = py::reinterpret_borrow<py::list>(qo::py::Steal(PyDict_Keys(sessions.ptr())));
  static PyObject* status_name = qo::py::Name("status");
  for (py::handle id : ids) {
    if (!over_cap()) return;
    py::object session = qo::py::DictItem(sessions, id);
    // The lookup can come back empty if Python code run by an earlier status read dropped the id.
    if (!session || !Terminal(qo::py::Attr(session, status_name))) continue;
    if (PyDict_DelItem(sessions.ptr(), id.ptr()) < 0) throw py::error_already_set();
    if (PyDict_DelItem(times.ptr(), id.ptr()) < 0) {
      // A missing time is harmless and its KeyError must be cleared, or it would stay pending into
      // later Python calls. Other errors propagate.
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
      PyErr_Clear();
    }
  }
  // The loop can end right after the deletion that brought the size down to the cap, so it is
  // tested once more before warning.
  if (!over_cap()) return;
  py::object ns = qo::mod::core::tenancy::ResolveTenant(tenant);
  int seen = PySet_Contains(s.over_capacity_warned.ptr(), ns.ptr());
  if (seen < 0) throw py::error_already_set();
  if (seen == 1) return;
  // The namespace is recorded before logging, so a failure while logging does not bring the
  // warning back at the next create.
  if (PySet_Add(s.over_capacity_warned.ptr(), ns.ptr()) < 0) throw py::error_already_set();
  qo::py::LogWarning(kLogger,
                     "swarm session store holds %d sessions in namespace %r, over max_sessions=%d, and none of the "
                     "excess is terminal \xe2\x80\x94 live sessions are never evicted, so the cap is not enforced while "
                     "they run",
                     py::int_(PyDict_GET_SIZE(sessions.ptr())), ns, s.max_sessions);
}

// Expiry runs before the lookup, so the object handed out already shows its expired status.
py::object Get(SessionStore& s, py::object session_id, py::object tenant) {
  ExpireOverdue(s, tenant);
  py::object found = qo::py::DictItem(Read(s, tenant), session_id);
  return found ? found : py::object(py::none());
}

// Needs no expiry pass, as the status is overwritten anyway. The session stays filed, now open to
// eviction.
void Close(SessionStore& s, py::object session_id, py::object tenant) {
  py::object found = qo::py::DictItem(Read(s, tenant), session_id);
  if (found) py::setattr(found, "status", Completed());
}

// Copies the dicts but not the sessions: adding or deleting keys in the result leaves the store
// alone, while changing a session changes the filed one. No expiry runs, so an overdue session may
// still look live.
py::dict Namespaces(SessionStore& s) {
  py::dict out;
  for (auto [ns, bucket] : s.buckets) out[ns] = qo::py::DictCopy(bucket);
  return out;
}

// One callable is made and shared; each call returns a new reference to it for the store to own.
py::object MonotonicClock() {
  py::handle clock = qo::py::Once([] {
    return qo::py::MakeFast("monotonic", [] { return qo::telemetry::MonotonicSeconds(); },
                            "The host's monotonic clock, in seconds.");
  });
  return py::reinterpret_borrow<py::object>(clock);
}

}  // namespace

SessionStore* AsExactSessionManager(py::handle obj) {
  // The const is dropped because callers change the store: even listing can set statuses through
  // expiry.
  return const_cast<SessionStore*>(qo::py::AsUnpatched<SessionStore>(obj));
}

// With a cap of 2, a timeout of 30 and two live sessions filed at 0, a create at 31 expires both,
// files the third, then evicts the first, leaving two.
void CreateSession(SessionStore& s, py::handle session, py::handle tenant) {
  ExpireOverdue(s, tenant);
  // Opened before anything is filed, so a refused namespace leaves no session and no time behind.
  py::object bucket = Bucket(s, tenant);
  py::object id = qo::py::Attr(session, "session_id");
  // Refiling an id keeps its old place in the dict, so eviction follows the order of first filing,
  // not the renewed times.
  if (PyObject_SetItem(bucket.ptr(), id.ptr(), session.ptr()) < 0) throw py::error_already_set();
  Touch(s, id, tenant);
  Evict(s, tenant);
}

py::list ListSessions(SessionStore& s, py::handle status, py::handle tenant) {
  ExpireOverdue(s, tenant);
  py::list all = py::reinterpret_borrow<py::list>(qo::py::Steal(PyDict_Values(Read(s, tenant).ptr())));
  if (status.is_none()) return all;
  py::list out;
  static PyObject* status_name = qo::py::Name("status");
  static PyObject* value_name = qo::py::Name("value");
  for (py::handle session : all) {
    py::object st = qo::py::Attr(session, status_name);
    // A status without a value attribute, such as plain text, stands for itself. The filter may be
    // text or a member, since the two compare equal.
    py::object value = qo::py::AttrOr(st, value_name, st);
    if (qo::py::Equal(value, status)) out.append(session);
  }
  return out;
}

}  // namespace qo::mod::swarm::session

namespace qo::modules {

void BindSwarmSessionInMemory(py::module_& m) {
  namespace ss = qo::mod::swarm::session;
  using ss::SessionStore;
  using qo::py::DefAsyncImmediate;
  using qo::py::MakeFast;
  m.doc() = "InMemorySessionManager: the swarm's collaboration sessions per tenant namespace, in process memory.";
  qo::py::BindLoggerOnFirstLookup(m, "quarlo.swarm.session.in_memory");
  // Holds the same three members that Terminal tests, but Terminal does not read it, so changing
  // this attribute alters no decision.
  m.attr("_TERMINAL") = py::frozenset(py::make_tuple(ss::Completed(), ss::Failed(), ss::Expired()));
  // GcMembers names every Python field of the store. A field added there belongs here too, or the
  // collector cannot see cycles through it, such as a clock that refers back to its manager.
  py::class_<SessionStore> cls(
      m, "InMemorySessionManager",
      "Collaboration sessions per tenant namespace, held by reference: create files the caller's own session "
      "object, and get / list_sessions hand the filed objects out. create, get and list_sessions first mark the "
      "namespace's live sessions older than session_timeout (seconds on `clock`, the host's monotonic clock by "
      "default; None, 0 or negative: never; NaN is refused with ValueError) as expired. max_sessions is a soft cap: a create over it removes "
      "terminal sessions, oldest first, and never a live one (a warning, once per namespace, reports a namespace "
      "left over the cap). max_namespaces caps the named namespaces (SwarmCapacityError beyond; the default one is "
      "exempt). No operation suspends.",
      qo::py::GcMembers<SessionStore, &SessionStore::buckets, &SessionStore::touched, &SessionStore::max_sessions,
                        &SessionStore::session_timeout, &SessionStore::max_namespaces, &SessionStore::clock,
                        &SessionStore::over_capacity_warned>());
  // The arguments are checked before the store is built, so a rejected one leaves no half-made
  // manager.
  cls.def(py::init([](py::object max_sessions, py::object session_timeout, py::object clock, py::object max_namespaces) {
            // None, 0 or negative: sessions never expire.
            qo::py::ReadTime(session_timeout, "session_timeout", {.none_ok = true, .negative_ok = true});
            qo::py::CheckCount(max_sessions, "max_sessions", LLONG_MIN, true);  // None or 0: no cap
            qo::py::CheckCount(max_namespaces, "max_namespaces", LLONG_MIN, true);  // None or 0: no cap
            bool given = !clock.is_none() && qo::py::Truthy(clock);
            // The values follow the struct's field order, not the parameter order: max_namespaces
            // comes before clock. Both are py::object, so swapping them would still compile.
            return SessionStore{py::dict(), py::dict(), max_sessions, session_timeout, max_namespaces,
                                given ? clock : ss::MonotonicClock(), py::set()};
          }),
          py::arg("max_sessions") = py::none(), py::arg("session_timeout") = py::none(), py::arg("clock") = py::none(),
          py::arg("max_namespaces") = py::none());
  DefAsyncImmediate(cls, "create",
                    MakeFast("create", [](SessionStore& s, py::object session, py::object tenant) {
                      ss::CreateSession(s, session, tenant);
                    }),
                    "self, session, *, tenant=None",
                    "Files the session object itself under its session_id (replacing one filed there, in its place) "
                    "and starts its timeout; then removes terminal sessions while the namespace is over max_sessions.");
  DefAsyncImmediate(cls, "get", MakeFast("get", &ss::Get), "self, session_id, *, tenant=None",
                    "The filed session object, or None.");
  DefAsyncImmediate(cls, "close", MakeFast("close", &ss::Close), "self, session_id, *, tenant=None",
                    "Marks the filed session completed, whatever its status; an unknown id does nothing.");
  DefAsyncImmediate(cls, "list_sessions",
                    MakeFast("list_sessions", [](SessionStore& s, py::object status, py::object tenant) {
                      return ss::ListSessions(s, status, tenant);
                    }),
                    "self, status=None, *, tenant=None",
                    "A new list of the namespace's session objects in filing order, those whose status value equals "
                    "`status` when given.");
  qo::py::DefFunction(cls, "namespaces", MakeFast("namespaces", &ss::Namespaces), "self",
                      "A new map of every namespace to a new map of its session ids to the session objects.");
  // Serves the fields declared as py::object. The dict and set fields have other member pointer
  // types and get their own lambdas below.
  auto prop = [&](const char* name, py::object SessionStore::*member, const char* doc) {
    qo::py::DefPlainProperty(cls, name, py::cpp_function([member](py::object self) {
                               return py::object(qo::py::Self<SessionStore>(self).*member);
                             }),
                             doc);
  };
  prop("_max_sessions", &SessionStore::max_sessions, "The soft cap on one namespace's sessions.");
  prop("_session_timeout", &SessionStore::session_timeout, "Seconds after which a live session expires.");
  prop("_max_namespaces", &SessionStore::max_namespaces, "The cap on named namespaces.");
  prop("_clock", &SessionStore::clock, "The clock giving touch times.");
  // Hands out the live dict, not a copy as namespaces does, so a change made through it reaches
  // the store.
  qo::py::DefPlainProperty(
      cls, "_buckets", [](py::object self) { return py::object(qo::py::Self<SessionStore>(self).buckets); },
      "Namespace -> {session id -> session}.");
  qo::py::DefPlainProperty(
      cls, "_touched", [](py::object self) { return py::object(qo::py::Self<SessionStore>(self).touched); },
      "Namespace -> {session id -> touch time}.");
  qo::py::DefPlainProperty(
      cls, "_over_capacity_warned",
      [](py::object self) { return py::object(qo::py::Self<SessionStore>(self).over_capacity_warned); },
      "Namespaces that had the over-capacity warning.");
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kSwarmSessionManagerInterface), cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemorySessionManager"));
}

}  // namespace qo::modules
