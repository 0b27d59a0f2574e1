// quarlo.runtime.knowledge.context.session: knowledge sessions (chunks shown, accepted and rejected,
// sources visited, tokens spent against the session's budget, one history entry per recorded
// retrieval) and the in-memory manager of sessions.
//
// The manager keeps sessions by (tenant, id): every operation works in the one namespace its
// `tenant` names (None is the default namespace, as everywhere in the knowledge base), so one
// manager shared by several tenants (the knowledge runtime holds one) never hands a tenant another
// tenant's session, whatever id it asks for. It keeps at most `max_sessions` (10,000 unless told):
// creating one more forgets the session least recently created or fetched, which stays usable by
// whoever holds it, as after `close`.
//
// Concurrency: event loop thread, GIL held. No operation suspends, so operations from several tasks
// interleave only between whole operations.
#include "quarlo/runtime/knowledge/context/session.hpp"

#include <climits>
#include <string>

#include "quarlo/core/tenancy.hpp"

namespace qo::mod::runtime::knowledge::context::session {

namespace {

// Keeps a knowledge session's running record and stores sessions per tenant in a dict whose
// insertion order doubles as the order of use. A recorded retrieval goes through TrackRetrieval,
// which updates the session's shared state object and appends one entry to its history; the
// exclusion checks, the remaining budget and the summary then read that same state. In the
// manager, `create` and `get` move a session to the end of the dict, and Evict removes from the
// front once the bound is exceeded. Arguments are checked before any state is touched.
struct HistoryEntry {
  py::object query, chunk_ids, sources, strategy, tokens_used, timestamp, accepted;
};

// The totals are Python ints that are replaced on each update, while the four sets are changed in
// place. Each session has one instance, held as a Python object, so C++ code and holders of the
// `state` property see the same values.
struct SessionState {
  py::object total_tokens_used, total_retrievals, shown_chunks, accepted_chunks, rejected_chunks, visited_sources;
};

constexpr int64_t kDefaultMaxSessions = 10000;

// The dict's order is the eviction order, so code that stores or fetches a session must put its
// key last. Assigning to an existing key would leave it in its old place, which is why `create`
// and `get` delete the key before they insert it again.
struct Manager {
  py::dict sessions;  // (namespace, session id) -> session, least recently used first
  int64_t max_sessions = kDefaultMaxSessions;  // < 0: no bound
};

// The key of a session: its tenant's namespace and its id. TypeError or ValueError (the tenancy
// rules') for a tenant that is neither a str nor None, or the reserved default name.
py::tuple SessionKey(py::handle session_id, py::handle tenant) {
  // The tenant is resolved first, so None and a named tenant give different keys for the same id.
  // The tuple is built anew on each call and matches the stored one by value, not by identity.
  return py::make_tuple(qo::mod::core::tenancy::ResolveTenant(tenant), session_id);
}

// Forgets the least recently used sessions beyond the bound.
void Evict(Manager& mgr) {
  // A negative bound is the internal mark for no bound. Any other value is at least 1, as
  // MaxSessions ensures, so the newest session, which sits last, is never removed here.
  if (mgr.max_sessions < 0) return;
  while (PyDict_GET_SIZE(mgr.sessions.ptr()) > mgr.max_sessions) {  // the oldest key is owned before its delete
    // The scan restarts at position 0 on each pass because the delete changes the dict; the first
    // entry found is then the least recently used one. With a bound of 2 and keys A, B, C, the
    // size 3 exceeds 2, A goes, and the loop ends with B, C.
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    if (!PyDict_Next(mgr.sessions.ptr(), &pos, &key, &value)) break;
    py::object oldest = py::reinterpret_borrow<py::object>(key);
    if (PyDict_DelItem(mgr.sessions.ptr(), oldest.ptr()) != 0) throw py::error_already_set();
  }
}

// Turns the Python argument into the bound stored in Manager: None gives -1, 500 gives 500. A
// caller's own -1 does not mean "no bound": it falls under the check for values below 1 and raises
// ValueError, as 0 does.
int64_t MaxSessions(py::handle value) {
  if (value.is_none()) return -1;
  const long long bound = *qo::py::ReadCount(value, "max_sessions", LLONG_MIN, true);
  if (bound == LLONG_MAX) return -1;  // more sessions than memory holds: no bound in effect
  if (bound < 1) {
    qo::py::RaiseBuiltin(PyExc_ValueError,
                         "max_sessions must be at least 1 (or None for no bound), got " + qo::py::ShownRepr(value));
  }
  return bound;
}

// Returns a reference into the Python-held state, not a copy, so writes through it are lasting. It
// stays valid as long as the session keeps its `state` object.
SessionState& StateOf(const Session& s) { return qo::py::Self<SessionState>(s.state); }

// A new list of the items of `items` (py::list(x) of a list is that same list).
py::list NewList(py::handle items) {
  // PySequence_List returns a new reference, which Steal takes over without adding another count.
  return qo::py::Steal<py::list>(PySequence_List(items.ptr()));
}

// Adds every element of `items` to `target` (a set, or anything with an `add`).
void AddAll(py::handle target, py::handle items) {
  // A real set, or a subclass of it, is filled through the C API, which does not call an `add`
  // overridden in Python; for other targets `add` is looked up once and called per item.
  // Duplicates leave a set unchanged. `items` must be an iterable of ids: a bare string "ab" would
  // add "a" and "b".
  bool is_set = PySet_Check(target.ptr());
  py::object add = is_set ? py::object() : qo::py::Attr(target, "add");
  for (py::handle item : items) {
    if (is_set) {
      if (PySet_Add(target.ptr(), item.ptr()) != 0) throw py::error_already_set();
    } else {
      add(item);
    }
  }
}

using qo::py::Contains;

// Adds with Python's own `+`, so token totals grow as Python ints and cannot overflow a C++
// integer.
py::object Add(py::handle a, py::handle b) {
  return qo::py::Steal(PyNumber_Add(a.ptr(), b.ptr()));
}

// Subtracts with Python arithmetic and clamps at zero: a budget of 4000 with 1500 used gives 2500,
// with 4200 used it gives 0 rather than -200. Overspending is therefore visible in the totals but
// not here.
py::object RemainingTokens(Session& s) {
  py::object d = qo::py::Steal(PyNumber_Subtract(s.max_tokens.ptr(), StateOf(s).total_tokens_used.ptr()));
  py::int_ zero(0);
  // The comparison has three outcomes: 1 for below zero, 0 for not below, and -1 for a Python
  // exception, which has to be rethrown before the result is used as a truth value.
  int below = PyObject_RichCompareBool(d.ptr(), zero.ptr(), Py_LT);
  if (below < 0) throw py::error_already_set();
  return below == 1 ? py::object(zero) : d;
}

// Takes a snapshot: the chunk sets are reduced to their sizes.
py::dict Summary(Session& s) {
  SessionState& st = StateOf(s);
  py::dict out;
  out["session_id"] = s.session_id;
  out["total_tokens_used"] = st.total_tokens_used;
  out["total_retrievals"] = st.total_retrievals;
  out["shown_chunks"] = py::int_(py::len(st.shown_chunks));
  out["accepted_chunks"] = py::int_(py::len(st.accepted_chunks));
  out["rejected_chunks"] = py::int_(py::len(st.rejected_chunks));
  // A set is not a list, so this conversion builds a new list, and later retrievals do not alter a
  // summary already handed out.
  out["visited_sources"] = py::list(st.visited_sources);
  return out;
}

// Builds a session directly from C++ without running the Python constructor, so the caller must
// have checked `max_tokens` already. The starting state equals the one in the constructor in
// BindSession, and the two have to be changed together.
py::object NewSession(py::object session_id, py::object conversation_id, py::object user_id, py::object max_tokens) {
  py::object state = qo::py::NewInstance(SessionState{py::int_(0), py::int_(0), py::set(), py::set(), py::set(), py::set()});
  return qo::py::NewInstance(Session{std::move(session_id), std::move(conversation_id), std::move(user_id),
                                     std::move(max_tokens), std::move(state), py::list()});
}

void BindRecords(py::module_& m) {
  auto now = qo::py::UnshownFactory([] { return qo::py::LocalNow(); });
  // TrackRetrieval fills all seven members itself, in the order HistoryEntry declares them. The
  // defaults for `timestamp` and `accepted` therefore matter only to entries constructed through
  // the Python class.
  qo::py::Record<HistoryEntry>(m, "RetrievalHistoryEntry",
                               "One recorded retrieval of a session: query, chunk ids, sources, strategy, tokens, the "
                               "local time it was recorded (no time zone) and an `accepted` flag for the application.")
      .field("query", &HistoryEntry::query)
      .field("chunk_ids", &HistoryEntry::chunk_ids)
      .field("sources", &HistoryEntry::sources)
      .field("strategy", &HistoryEntry::strategy)
      .field("tokens_used", &HistoryEntry::tokens_used).count()
      .field("timestamp", &HistoryEntry::timestamp, now)
      .field("accepted", &HistoryEntry::accepted, qo::py::kNone);
  // A callable that makes a set for each state. A ready-made set passed as the default would be
  // one object shared by the states, and ids of one session would appear in another. The zero
  // defaults of the totals can be shared because ints are immutable.
  auto new_set = qo::py::Factory([] { return py::set(); });
  qo::py::Record<SessionState>(m, "KnowledgeSessionState",
                               "The running totals of one session: tokens used, retrievals, and the sets of chunk ids "
                               "shown, accepted and rejected and of source ids visited.")
      .field("total_tokens_used", &SessionState::total_tokens_used, py::object(py::int_(0))).count()
      .field("total_retrievals", &SessionState::total_retrievals, py::object(py::int_(0))).count()
      .field("shown_chunks", &SessionState::shown_chunks, new_set)
      .field("accepted_chunks", &SessionState::accepted_chunks, new_set)
      .field("rejected_chunks", &SessionState::rejected_chunks, new_set)
      .field("visited_sources", &SessionState::visited_sources, new_set);
}

void BindSession(py::module_& m) {
  // GcMembers names each Python object the session holds, so the garbage collector can follow
  // cycles that run through them. A new object member of Session has to be added to this list as
  // well.
  py::class_<Session> cls(m, "KnowledgeSession",
                          "How one application session used the knowledge base: chunks shown, accepted and rejected, "
                          "sources visited, tokens spent against its own budget, and one history entry per recorded "
                          "retrieval. Nothing is validated but a NaN max_tokens (ValueError); nothing is ever removed.",
                          qo::py::GcMembers<Session, &Session::session_id, &Session::conversation_id,
                                            &Session::user_id, &Session::max_tokens, &Session::state,
                                            &Session::history>());
  cls.def(py::init([](py::object session_id, py::object conversation_id, py::object user_id, py::object max_tokens) {
            // The budget is checked before the state is built. The manager's `create` makes the
            // same check itself, since NewSession does not pass through this constructor.
            qo::py::CheckCount(max_tokens, "max_tokens", LLONG_MIN, true);
            py::object state = qo::py::NewInstance(
                SessionState{py::int_(0), py::int_(0), py::set(), py::set(), py::set(), py::set()});
            return Session{std::move(session_id), std::move(conversation_id), std::move(user_id),
                           std::move(max_tokens), std::move(state), py::list()};
          }),
          py::arg("session_id"), py::arg("conversation_id") = py::none(), py::arg("user_id") = py::none(),
          py::arg("max_tokens") = 4000);
  cls.def_property_readonly("_session_id", [](Session& s) { return s.session_id; });
  cls.def_property_readonly("_conversation_id", [](Session& s) { return s.conversation_id; });
  cls.def_property_readonly("_user_id", [](Session& s) { return s.user_id; });
  cls.def_property_readonly("_max_tokens", [](Session& s) { return s.max_tokens; });
  cls.def_property_readonly("remaining_tokens", &RemainingTokens,
                            "The budget minus the tokens recorded so far, never below 0.");
  // Whoever holds this object shares it with the session: an id added to its shown set is seen by
  // the next `was_shown` or `should_exclude` call.
  cls.def_property_readonly("state", [](Session& s) { return s.state; },
                            "The session's own KnowledgeSessionState (not a copy).");
  cls.def_property_readonly("history", [](Session& s) { return NewList(s.history); },
                            "A new list of the session's history entries, oldest first (the entries are the "
                            "session's own).");
  qo::py::DefAsyncImmediate(
      cls, "track_retrieval",
      qo::py::MakeFast("track_retrieval",
                       [](py::handle self, py::handle query, py::handle chunk_ids, py::handle sources,
                          py::handle strategy, py::handle tokens_used) {
                         // Checked before TrackRetrieval runs, so a refused token count leaves
                         // totals, sets and history as they were. TrackRetrieval makes no such
                         // check, which leaves it to its C++ callers.
                         qo::py::CheckCount(tokens_used, "tokens_used", LLONG_MIN);
                         TrackRetrieval(qo::py::Self<Session>(self), query, chunk_ids, sources, strategy,
                                        tokens_used);
                       }),
      "self, query: str, chunk_ids: list[str], sources: list[str], strategy: str, tokens_used: int",
      "Records one retrieval: adds the tokens and one retrieval to the totals, the chunk ids to the shown set, the "
      "sources to the visited set, and appends a history entry. Nothing is checked against the budget.");
  // Makes the body of both marking methods, with the choice of set fixed at binding time. Marking
  // only adds: an id marked rejected and later accepted is in both sets, and `should_exclude`
  // still answers true for it.
  auto mark = [](bool accepted) {
    return [accepted](py::handle self, py::handle chunk_ids) {
      SessionState& st = StateOf(qo::py::Self<Session>(self));
      AddAll(accepted ? st.accepted_chunks : st.rejected_chunks, chunk_ids);
    };
  };
  qo::py::DefAsyncImmediate(cls, "mark_accepted", qo::py::MakeFast("mark_accepted", mark(true)),
                            "self, chunk_ids: list[str]", "Adds the ids to the accepted set.");
  qo::py::DefAsyncImmediate(cls, "mark_rejected", qo::py::MakeFast("mark_rejected", mark(false)),
                            "self, chunk_ids: list[str]", "Adds the ids to the rejected set.");
  cls.def(
      "was_shown", [](Session& s, py::handle chunk_id) { return Contains(StateOf(s).shown_chunks, chunk_id); },
      py::arg("chunk_id"), "Whether the chunk id was shown in a recorded retrieval.");
  cls.def(
      "should_exclude",
      [](Session& s, py::handle chunk_id) {
        SessionState& st = StateOf(s);
        // The accepted set plays no part. A chunk shown and then accepted is excluded because it
        // was shown; a chunk rejected without having been shown is excluded by the first test.
        return Contains(st.rejected_chunks, chunk_id) || Contains(st.shown_chunks, chunk_id);
      },
      py::arg("chunk_id"),
      "Whether a later context should leave the chunk out: it was rejected, or it was shown already.");
  qo::py::DefAsyncImmediate(
      cls, "get_context_summary",
      qo::py::MakeFast("get_context_summary", [](py::handle self) { return Summary(qo::py::Self<Session>(self)); }),
      "self",
      "A new dict: session_id, total_tokens_used, total_retrievals, the numbers of shown, accepted and rejected "
      "chunk ids, and the visited source ids as a list (in no defined order).");
}

void BindManagers(py::module_& m) {
  // The abstract interface only declares the operations. The in-memory class below does not derive
  // from it and is tied to it by the registration at the end of this function.
  py::object base = qo::py::MakeAbstractClass(m, "KnowledgeSessionManager",
                                              "Creates, finds and closes knowledge sessions by tenant and id.");
  qo::py::AbstractAsyncMethod(
      base, "create",
      "self, session_id: str, *, conversation_id: str | None = None, user_id: str | None = None, "
      "max_tokens: int = 4000, tenant: str | None = None",
      "A new session stored under `session_id` in the tenant's namespace.");
  qo::py::AbstractAsyncMethod(base, "get", "self, session_id: str, *, tenant: str | None = None",
                              "The session stored under the id in the tenant's namespace, or None.");
  qo::py::AbstractAsyncMethod(base, "close", "self, session_id: str, *, tenant: str | None = None",
                              "Forgets the session stored under the id in the tenant's namespace.");
  qo::py::FinishAbstractClass(base);

  py::class_<Manager> cls(m, "InMemoryKnowledgeSessionManager",
                          "Sessions in memory by tenant and id, until closed, replaced by another create of the same "
                          "id in the same tenant, or forgotten as the least recently used beyond `max_sessions` "
                          "(None: no bound). Each operation works in the namespace of its `tenant` (None: the "
                          "default namespace); no tenant reaches another's sessions.",
                          qo::py::GcMembers<Manager, &Manager::sessions>());
  // The default passes through MaxSessions like a given value. The argument is keyword-only, so a
  // call has to name the bound.
  cls.def(py::init([](py::object max_sessions) { return Manager{py::dict(), MaxSessions(max_sessions)}; }),
          py::kw_only(), py::arg("max_sessions") = py::int_(kDefaultMaxSessions));
  cls.def_property_readonly(
      "_sessions", [](Manager& s) { return s.sessions; },
      "The sessions by (namespace, session id), least recently created or fetched first (not a copy).");
  // Translates the internal -1 back to None. A bound of LLONG_MAX, which MaxSessions stored as -1,
  // therefore also reads back as None.
  cls.def_property_readonly(
      "max_sessions",
      [](Manager& s) -> py::object { return s.max_sessions < 0 ? py::object(py::none()) : py::int_(s.max_sessions); },
      "The most sessions kept, or None for no bound.");
  qo::py::DefAsyncImmediate(
      cls, "create",
      qo::py::MakeFast("create",
                       [](py::handle self, py::object session_id, py::object conversation_id, py::object user_id,
                          py::object max_tokens, py::object tenant) {
                         qo::py::CheckCount(max_tokens, "max_tokens", LLONG_MIN, true);  // as the session's constructor
                         // The key and the new session are made before the dict is touched, so a
                         // bad tenant raises while a session stored under the same id is still in
                         // place.
                         py::tuple key = SessionKey(session_id, tenant);
                         py::object session = NewSession(session_id, std::move(conversation_id), std::move(user_id),
                                                         std::move(max_tokens));
                         Manager& mgr = qo::py::Self<Manager>(self);
                         // An existing key is deleted first so that the replacement goes to the
                         // end of the dict. With A, B, C stored, creating A again gives B, C, A;
                         // at a bound of 3, creating D then forgets B and not the new A.
                         int has = PyDict_Contains(mgr.sessions.ptr(), key.ptr());
                         if (has < 0 || (has == 1 && PyDict_DelItem(mgr.sessions.ptr(), key.ptr()) != 0)) {
                           throw py::error_already_set();
                         }
                         if (PyDict_SetItem(mgr.sessions.ptr(), key.ptr(), session.ptr()) != 0) {
                           throw py::error_already_set();
                         }
                         // Runs after the insert, so the count includes the new session. Replacing
                         // a stored id leaves the size unchanged and normally evicts nothing.
                         Evict(mgr);
                         return session;
                       }),
      "self, session_id: str, *, conversation_id: str | None = None, user_id: str | None = None, "
      "max_tokens: int = 4000, tenant: str | None = None",
      "A new KnowledgeSession stored under `session_id` in the tenant's namespace (replacing one stored there). The "
      "session takes only these three settings.");
  qo::py::DefAsyncImmediate(
      cls, "get",
      qo::py::MakeFast("get",
                       [](py::handle self, py::handle session_id, py::handle tenant) -> py::object {
                         py::tuple key = SessionKey(session_id, tenant);
                         Manager& mgr = qo::py::Self<Manager>(self);
                         // Null can mean a missing key or a failed lookup, such as an id that
                         // cannot be hashed; only the pending Python error tells them apart. A
                         // missing key gives None and leaves the order alone.
                         PyObject* found = PyDict_GetItemWithError(mgr.sessions.ptr(), key.ptr());
                         if (found == nullptr) {
                           if (PyErr_Occurred()) throw py::error_already_set();
                           return py::none();
                         }
                         // The lookup returns a borrowed reference, and the delete below may drop
                         // the last other one. Owning the session here keeps it alive until it is
                         // stored again and returned.
                         py::object session = py::reinterpret_borrow<py::object>(found);
                         // The most recently used goes last, the last to be forgotten.
                         if (PyDict_DelItem(mgr.sessions.ptr(), key.ptr()) != 0 ||
                             PyDict_SetItem(mgr.sessions.ptr(), key.ptr(), session.ptr()) != 0) {
                           throw py::error_already_set();
                         }
                         return session;
                       }),
      "self, session_id: str, *, tenant: str | None = None",
      "The session stored under `session_id` in the tenant's namespace, or None.");
  qo::py::DefAsyncImmediate(
      cls, "close",
      qo::py::MakeFast("close",
                       [](py::handle self, py::handle session_id, py::handle tenant) {
                         py::tuple key = SessionKey(session_id, tenant);
                         py::dict& sessions = qo::py::Self<Manager>(self).sessions;
                         // The membership test comes first because PyDict_DelItem raises KeyError
                         // for a missing key. Closing removes only the manager's entry: the
                         // session object is not changed, and its holder can go on recording into
                         // it.
                         int has = PyDict_Contains(sessions.ptr(), key.ptr());
                         if (has < 0 || (has == 1 && PyDict_DelItem(sessions.ptr(), key.ptr()) != 0)) {
                           throw py::error_already_set();
                         }
                       }),
      "self, session_id: str, *, tenant: str | None = None",
      "Forgets the session stored under `session_id` in the tenant's namespace; an unknown id is no error.");
  qo::py::RegisterImplementation(base, cls);
}

void Bind(py::module_& m) {
  m.doc() = "Knowledge sessions: RetrievalHistoryEntry, KnowledgeSessionState, KnowledgeSession,\n"
            "KnowledgeSessionManager and InMemoryKnowledgeSessionManager.";
  BindRecords(m);
  BindSession(m);
  BindManagers(m);
  // The public names are listed by hand, so a class added by one of the three binding functions
  // needs its name here to be exported by a star import.
  m.attr("__all__") = py::list(py::make_tuple("InMemoryKnowledgeSessionManager", "KnowledgeSession",
                                              "KnowledgeSessionManager", "KnowledgeSessionState",
                                              "RetrievalHistoryEntry"));
}

}  // namespace

// Updates the totals and sets first and appends the history entry last. With 300 tokens used and
// one retrieval, recording 200 more gives 500 and 2. A chunk id recorded twice counts once in the
// shown set, while both history entries keep it.
void TrackRetrieval(Session& session, py::handle query, py::handle chunk_ids, py::handle sources, py::handle strategy,
                    py::handle tokens_used) {
  SessionState& st = StateOf(session);
  st.total_tokens_used = Add(st.total_tokens_used, tokens_used);
  st.total_retrievals = Add(st.total_retrievals, py::int_(1));
  AddAll(st.shown_chunks, chunk_ids);
  AddAll(st.visited_sources, sources);
  // The handles are borrowed from the caller, and the entry outlives the call, so each needs its
  // own reference. This does not copy: the entry keeps the very list objects passed in, and a
  // later change to them shows in the history.
  auto own = [](py::handle h) { return py::reinterpret_borrow<py::object>(h); };
  session.history.append(qo::py::NewInstance(HistoryEntry{own(query), own(chunk_ids), own(sources), own(strategy),
                                                          own(tokens_used), qo::py::LocalNow(), py::none()}));
}

}  // namespace qo::mod::runtime::knowledge::context::session

namespace qo::modules {
void BindRuntimeKnowledgeContextSession(pybind11::module_& m) { qo::mod::runtime::knowledge::context::session::Bind(m); }
}  // namespace qo::modules
