// quarlo.runtime.prediction.runtime: the prediction ledger's one entry point. PredictionRuntime
// files predictions and their evidence in a store, answers reads and abandons, and derives every
// view afresh from the stored prediction, its ledger and one clock reading.
//
// Concurrency: every operation runs on the event loop and suspends only at the store's awaitables.
// The runtime holds no lock and no mutable state: atomic decisions (the not-found, abandoned and
// replay tests of an append, the abandon guard) are the store's, made inside its write section.
#include <cstdio>
#include <mutex>
#include <random>
#include <string>

#include "bridge/gil_turns.hpp"
#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"
#include "quarlo/runtime/prediction/derivation.hpp"
#include "quarlo/runtime/prediction/tenancy.hpp"

namespace qo::mod::runtime::prediction::runtime {

namespace py = pybind11;
namespace contracts = qo::mod::runtime::prediction::contracts;
namespace derivation = qo::mod::runtime::prediction::derivation;
using qo::py::Task;

// A plain holder of Python references with no checks of its own; the record binding below makes it
// frozen. Predict reads the plan through Python attributes, not through this struct, so a new
// field has to be added here, in that binding and in the keyword list Predict passes to the
// prediction class.
struct Plan {
  py::object question, hypothesis, falsifier, horizon_at, created_by, stated_confidence, opens_at, assumptions, basis,
      reference_class, hypothesis_set, origin;
};

// These references are listed again in GcMembers where the class is bound, so that Python's cycle
// collector can see them. A member added here has to be added there too, or a cycle through it
// could not be collected.
struct Runtime {
  // due_default_limit is None or an int of at least 1, because the constructor passes it through
  // DueDefaultLimit first.
  py::object store, comparators, clock, due_default_limit;  // clock: None for the host's local time
};


// The reference points into the Python object, so it is good only while that object lives. The
// coroutines below take `self` by value for this reason: their frame then owns a reference across
// every suspension.
Runtime& State(py::handle self) { return qo::py::Self<Runtime>(self); }

// Each call is a new reading. An operation that must compare several things against one moment
// reads once and hands that value on.
py::object ReadClock(const Runtime& rt) { return rt.clock.is_none() ? qo::py::LocalNow() : rt.clock(); }

using contracts::Member;

// An id is "pr_" followed by 48 random bits as 12 lower-case hex digits, zero padded: bits of 0x1f
// give "pr_00000000001f". Nothing here compares it with earlier ids; distinctness rests on the
// random draw.
std::string NewId() {
  // The device is shared by the whole process, and the standard does not promise that concurrent
  // calls on one random_device are free of data races, so the draws are made under this lock.
  static std::mutex mu;
  static std::random_device* device = new std::random_device();  // leaked: lives for the process
  uint64_t bits = 0;
  {
    std::lock_guard<std::mutex> lock(mu);
    // The shift leaves the low 32 bits zero, so the XOR simply places the second draw there. Draws
    // of 0xaaaabbbb and 0xccccdddd make 0xaaaabbbbccccdddd, of which the mask below keeps
    // bbbbccccdddd. The order in which the two draws are evaluated does not matter.
    bits = (static_cast<uint64_t>((*device)()) << 32) ^ (*device)();
  }
  char buf[16];
  // The mask is needed because %012llx sets a minimum width, not a maximum: unmasked bits could
  // print 16 digits and be cut by the buffer. Masked, the text takes 12 digits and a terminator,
  // 13 of the 16 bytes.
  std::snprintf(buf, sizeof(buf), "%012llx", static_cast<unsigned long long>(bits & 0xFFFFFFFFFFFFULL));
  return std::string("pr_") + buf;
}

// The attribute holds only because contracts::Refuse leaves by an exception. Callers rely on that
// and put no return after the call.
[[noreturn]] void RefuseText(const char* text) {
  contracts::Message m;
  m << text;
  contracts::Refuse(m);
}

// Runs before Predict makes an id or calls the store, so a refused plan leaves nothing behind. It
// looks at the comparator's name only; the expected outcome in the falsifier is not examined here.
void CheckFalsifiable(const Runtime& rt, py::handle plan) {
  py::object name = plan.attr("falsifier").attr("comparator");
  // The type test must come first, since PyUnicode_CompareWithASCIIString requires a str. The
  // match is exact and case-sensitive, so "Semantic" is not caught here and goes on to resolve()
  // like any other name.
  if (PyUnicode_Check(name.ptr()) && PyUnicode_CompareWithASCIIString(name.ptr(), "semantic") == 0) {
    contracts::Message m;
    m << "spec 8.2 refuses comparator " << contracts::Render(name)
      << " as a prediction's only settlement route: a semantic judgement may decide WHAT the verdict is, never "
         "WHETHER one may issue. Give this prediction a falsifier a non-model observer could settle";
    contracts::Refuse(m);
  }
  // The comparator found is discarded. The call is made so that whatever resolve() raises for this
  // name ends predict() now, and not at the first attempt to derive a view of a stored prediction.
  rt.comparators.attr("resolve")(name);
}

// A store with no `durable` attribute counts as not durable and gets the horizon limit. A truthy
// `durable` skips the test altogether.
void CheckDurability(const Runtime& rt, py::handle plan, py::handle now) {
  if (qo::py::Truthy(qo::py::AttrOr(rt.store, "durable", py::bool_(false)))) return;
  // Python cannot subtract a naive datetime from an aware one, so Predict calls
  // RequireComparableDatetimes before this function and the caller gets that refusal instead of a
  // bare TypeError.
  py::object duration = py::reinterpret_borrow<py::object>(plan.attr("horizon_at")) - py::reinterpret_borrow<py::object>(now);
  // The comparison is strict: with a limit of 24 hours, a horizon exactly 24 hours after `now`
  // passes and one a second later is refused.
  if (contracts::Less(qo::py::Imported(qo::py::ImportName::kPredictionNonDurableMaxHorizon), duration)) {
    contracts::Message m;
    m << "store is not durable: a horizon beyond "
      << py::str(qo::py::Imported(qo::py::ImportName::kPredictionNonDurableMaxHorizon))
      << " would be lost on restart, which is indistinguishable from 'nothing is due'";
    contracts::Refuse(m);
  }
}

// What the store's operation `op` returns (usually an awaitable). Callers await it in a statement of
// its own: temporaries of a co_await operand (keyword arguments here) live across the suspension,
// where g++ 12 may relocate them bitwise.
template <class... Args>
py::object StoreCall(const Runtime& rt, const char* op, Args&&... args) {
  return rt.store.attr(op)(std::forward<Args>(args)...);
}

// Turns the store's None into PredictionNotFoundError, so callers can use the result without a
// test of their own. Exceptions raised by the store itself pass through unchanged. The tenant goes
// to the store as the caller gave it, without ResolveTenant.
Task<py::object> Require(py::object self, py::object id, py::object tenant) {
  Runtime& rt = State(self);
  py::object pending1 = StoreCall(rt, "get", id, py::arg("tenant") = tenant);
  py::object found = co_await qo::py::MaybeAwait(std::move(pending1));
  if (found.is_none()) {
    contracts::Message m;
    m << "no prediction " << contracts::Render(id) << " in this namespace";
    qo::py::Raise(qo::py::Imported(qo::py::ImportName::kPredictionNotFoundError), m.Text());
  }
  co_return found;
}

// Builds the view from its parts without translating failures; View wraps this for callers who
// need them as ledger errors. Nothing is written, so a failed derivation leaves the stored
// prediction and its ledger as they were.
Task<py::object> DeriveView(py::object self, py::object prediction, py::object tenant, py::object ledger) {
  Runtime& rt = State(self);
  // The one reading serves both the verdict and the status, so a window that closes between those
  // two calls cannot make them disagree. It is taken before the ledger is fetched, so time spent
  // waiting on the store does not move it.
  py::object now = ReadClock(rt);
  // None means "fetch the ledger". An empty ledger handed in by the caller is not None and is used
  // as it is, without a second read.
  if (ledger.is_none()) {
    py::object pending2 = StoreCall(rt, "list_evidence", prediction.attr("id"), py::arg("tenant") = tenant);
    ledger = co_await qo::py::MaybeAwait(std::move(pending2));
  }
  py::object falsifier = prediction.attr("falsifier");
  py::object window = prediction.attr("window");
  // The name is resolved anew for each view, so a stored prediction depends on the comparators
  // this runtime was built with, not on those present when it was filed.
  py::object comparator = rt.comparators.attr("resolve")(falsifier.attr("comparator"));
  py::object outcome = derivation::DeriveVerdict(prediction, ledger, comparator, now);
  py::object created_by = prediction.attr("created_by");
  bool self_observed = false;
  qo::py::GilTurns turns;
  // Only settling evidence counts towards self_observed: a row by the prediction's maker that does
  // not settle leaves it false, and so does an empty ledger. One match is enough, hence the break.
  for (py::handle item : contracts::SettlingEvidence(ledger, falsifier, window)) {
    turns.Step();
    // Returns 1, 0 or -1; -1 means the comparison raised and the Python error is still pending, so
    // it has to be thrown before any other Python call. Identical objects count as equal without
    // __eq__ being asked.
    int equal = PyObject_RichCompareBool(py::object(item.attr("observer")).ptr(), created_by.ptr(), Py_EQ);
    if (equal < 0) throw py::error_already_set();
    if (equal == 1) {
      self_observed = true;
      break;
    }
  }
  Py_ssize_t count = py::len(ledger);
  // What the falsifier and window do not admit: a ledger of 5 rows with 3 usable gives 2. The cast
  // keeps the subtraction signed.
  Py_ssize_t unusable = count - static_cast<Py_ssize_t>(contracts::UsableEvidence(ledger, falsifier, window).size());
  py::object status = derivation::DeriveStatus(prediction, ledger, now);
  py::object verdict = outcome.attr("verdict");
  py::object error = outcome.attr("error");
  py::object error_kind = derivation::DeriveErrorKind(ledger, falsifier, window);
  py::object highest = derivation::HighestGrade(ledger, falsifier, window);
  // Statuses are compared by identity, which works because enum members are singletons. An equal
  // but distinct object, such as the member's plain value, would not match.
  bool settled = status.ptr() == Member(contracts::StatusClass(), "SETTLED").ptr();
  py::object settled_at = settled ? contracts::SettlementTime(ledger, falsifier, window) : py::object(py::none());
  // Most arguments are positional, so their order must follow the view class's own. The literal
  // None and NO_MAP are the same for every view made here, whatever the ledger holds.
  co_return py::handle(contracts::ViewClass())(prediction, status, verdict, error, error_kind, py::none(),
                                   Member(contracts::CalibrationBasisClass(), "NO_MAP"), prediction.attr("prior_at_creation"),
                                   py::int_(count), highest, py::bool_(self_observed), py::int_(unusable),
                                   py::arg("settled_at") = settled_at);
}

// Gives callers one family of errors to catch. Abandon and Views handle only the prediction error
// class, so an ordinary failure left unwrapped, say a TypeError from a comparator, would end a
// whole listing instead of becoming one placeholder.
Task<py::object> View(py::object self, py::object prediction, py::object tenant, py::object ledger) {
  try {
    // The co_await has to stand inside the try block. Handing back the inner task unawaited would
    // let its exception surface outside this handler.
    co_return co_await DeriveView(self, prediction, tenant, ledger);
  } catch (py::error_already_set& e) {
    // Two kinds pass through untouched: exceptions that IsOrdinary rejects, and prediction errors,
    // which already say what went wrong and would only lose their class by wrapping. A failed
    // ledger read inside DeriveView is wrapped like any other ordinary failure.
    if (!qo::py::IsOrdinary(e) || e.matches(contracts::PredictionErrorClass())) throw;
    py::object cause = e.value();
    contracts::Message m;
    m << "prediction " << contracts::Render(prediction.attr("id")) << " cannot be derived: " << contracts::TypeName(cause) << ": "
      << py::str(cause);
    // The original exception is attached as the cause, so its traceback stays reachable from
    // Python; the message repeats its type and text for those who see only that.
    contracts::RaiseFrom(qo::py::Imported(qo::py::ImportName::kPredictionDerivationError), m.Text(), cause);
  }
}

// Every check made here comes before the put, so a refusal files nothing. The view is derived
// after it, so an error from View reaches the caller with the prediction already in the store.
Task<py::object> Predict(py::object self, py::object plan, py::object tenant) {
  Runtime& rt = State(self);
  // This reading becomes created_at, the default opens_at and the base of the durability test. The
  // view at the end takes its own, later reading.
  py::object now = ReadClock(rt);
  CheckFalsifiable(rt, plan);
  py::object horizon = plan.attr("horizon_at");
  py::object opens = plan.attr("opens_at");
  // Must precede CheckDurability, which subtracts two of these stamps. The labels name the culprit
  // in a refusal. opens_at joins the list only when given, since its default is the clock reading
  // already in it.
  contracts::Stamps stamps{{py::str("clock()"), now}, {py::str("plan.horizon_at"), horizon}};
  if (!opens.is_none()) stamps.emplace_back(py::str("plan.opens_at"), opens);
  contracts::RequireComparableDatetimes(stamps);
  CheckDurability(rt, plan, now);
  // The default is the same object as created_at, so the window opens exactly at creation and not
  // a moment after it.
  if (opens.is_none()) opens = now;
  py::object id = py::str(NewId());
  // The record carries the resolved namespace, while the store call below receives the tenant
  // argument as given, as the other store calls in this file do.
  py::object ns = tenancy::ResolveTenant(tenant);
  py::object record = py::handle(contracts::PredictionClass())(
      py::arg("id") = id, py::arg("tenant") = ns, py::arg("question") = plan.attr("question"),
      py::arg("hypothesis") = plan.attr("hypothesis"), py::arg("falsifier") = plan.attr("falsifier"),
      py::arg("assumptions") = plan.attr("assumptions"), py::arg("basis") = plan.attr("basis"),
      py::arg("stated_confidence") = plan.attr("stated_confidence"), py::arg("opens_at") = opens,
      py::arg("horizon_at") = horizon, py::arg("created_at") = now, py::arg("created_by") = plan.attr("created_by"),
      py::arg("origin") = plan.attr("origin"), py::arg("reference_class") = plan.attr("reference_class"),
      py::arg("hypothesis_set") = plan.attr("hypothesis_set"));
  py::object pending3 = StoreCall(rt, "put", record, py::arg("tenant") = tenant);
  co_await qo::py::MaybeAwait(std::move(pending3));
  // Named before the co_await so that no py::none() temporary has to live in the awaited
  // expression across a suspension; the same pattern returns wherever `no_ledger` appears.
  py::object no_ledger = py::none();
  co_return co_await View(self, record, tenant, no_ledger);
}

// Runs after append_evidence to confirm two things: that the row the store acknowledged can be
// read back, and that it carries this call's grade. If settle() filed operation "a" and observe()
// reuses it, a store that answers with the first row's seq is caught here, because that row says
// CONFIRMED and not OBSERVED.
Task<py::object> CheckOperationGrade(py::object self, py::object id, py::object seq, py::object grade,
                                     py::object tenant) {
  Runtime& rt = State(self);
  // after_seq is exclusive, so the lookup starts one below: for seq 7 it asks for one row after 6
  // and expects row 7.
  py::object before = seq - py::int_(1);
  py::object pending4 = StoreCall(rt, "list_evidence", id, py::arg("after_seq") = before, py::arg("limit") = 1,
                                       py::arg("tenant") = tenant);
  py::object rows = co_await qo::py::MaybeAwait(std::move(pending4));
  // Starts as a null handle, which is not Python's None and serves as the "not found" mark tested
  // after the loop.
  py::object stored;
  // The row is picked by its seq and not by position, so a store that ignores `limit` and sends
  // more rows still passes as long as the wanted one is among them.
  for (py::handle row : rows) {
    int equal = PyObject_RichCompareBool(py::object(row.attr("seq")).ptr(), seq.ptr(), Py_EQ);
    if (equal < 0) throw py::error_already_set();
    if (equal == 1) {
      stored = py::reinterpret_borrow<py::object>(row);
      break;
    }
  }
  if (!stored) {
    contracts::Message m;
    m << "store " << contracts::TypeName(rt.store) << " returned seq " << py::str(seq) << " for evidence on prediction "
      << contracts::Render(id) << ", then answered list_evidence(after_seq=" << py::str(before) << ", limit=1) with [";
    // The seqs actually returned are listed so the contradiction can be read from the message:
    // rows 3 and 4 print as "3, 4", and an empty answer leaves the brackets empty.
    bool first = true;
    for (py::handle row : rows) {
      if (!first) m << ", ";
      m << py::str(row.attr("seq"));
      first = false;
    }
    m << "]. Both answers came from the same store and they cannot both be true, so nothing here can tell a write "
         "that landed from one that did not — and this check is what stops two evidence routes sharing one "
         "operation_id (7.7). A store that cannot show the row it just acknowledged is refused rather than assumed "
         "benign. This is a POINT lookup, so paging is not the explanation: `after_seq` must be applied before any "
         "cap the store imposes on itself.";
    qo::py::Raise(qo::py::Imported(qo::py::ImportName::kPredictionStoreError), m.Text());
  }
  py::object stored_grade = stored.attr("grade");
  // Grades are compared by identity, as enum members. The None is a bare "nothing to object to";
  // Append discards it.
  if (stored_grade.ptr() == grade.ptr()) co_return py::none();
  contracts::Message m;
  m << "operation_id " << contracts::Render(stored.attr("operation_id")) << " on prediction " << contracts::Render(id)
    << " already carries grade " << contracts::Render(stored_grade.attr("value")) << "; this call stamps "
    << contracts::Render(grade.attr("value"))
    << ". One operation_id is one event (7.7), and two evidence routes are not one event — give the second "
       "observation its own operation_id.";
  // Refuse throws, so control does not run off the end of the coroutine. The append has been
  // answered by this time: the refusal reports the clash, it does not undo anything in the store.
  contracts::Refuse(m);
}

// The shared path of Settle, Observe and Infer, which differ in the grade they pass. It appends
// first, then cross-checks the answer, then reads ledger and prediction back, so the view shows
// what the store holds and not what this call believes it wrote.
Task<py::object> Append(py::object self, py::object id, py::object grade, py::object actual, py::object observer,
                        py::object operation_id, py::object event_at, py::object confidence, py::object source_type,
                        py::object source_id, py::object error_kind, py::object tenant) {
  Runtime& rt = State(self);
  py::object prediction = co_await Require(self, id, tenant);
  // An early answer for the common case. It cannot be the deciding test, because the prediction
  // may be abandoned while this coroutine is suspended further down; that decision belongs to the
  // store's write section.
  if (!py::object(prediction.attr("abandoned_reason")).is_none()) {
    RefuseText("prediction was abandoned; evidence cannot be appended");
  }
  py::object now = ReadClock(rt);
  // seq is passed as 0 because the row has no number yet; the one used from here on is what
  // append_evidence returns. Without an event_at the event is taken to have happened at the
  // reading used for observed_at, and a missing error_kind is filed as UNKNOWN.
  py::object evidence = py::handle(contracts::EvidenceClass())(
      py::arg("seq") = 0, py::arg("grade") = grade, py::arg("observer") = observer,
      py::arg("source_type") = source_type, py::arg("source_id") = source_id, py::arg("content") = actual,
      py::arg("observed_at") = now, py::arg("event_at") = event_at.is_none() ? now : event_at,
      py::arg("confidence") = confidence, py::arg("operation_id") = operation_id,
      py::arg("error_kind") = error_kind.is_none() ? Member(contracts::ErrorKindClass(), "UNKNOWN") : error_kind);
  py::object pending5 = StoreCall(rt, "append_evidence", id, evidence, py::arg("tenant") = tenant);
  py::object seq = co_await qo::py::MaybeAwait(std::move(pending5));
  // Comes before the view is built, so a caller whose operation_id belongs to another grade gets a
  // refusal and not a view that looks like success.
  co_await CheckOperationGrade(self, id, seq, grade, tenant);
  // Asked for without after_seq or limit, because verdict, status and counts are derived from the
  // ledger as a whole. Handing it to View also spares DeriveView a second read.
  py::object pending6 = StoreCall(rt, "list_evidence", id, py::arg("tenant") = tenant);
  py::object ledger = co_await qo::py::MaybeAwait(std::move(pending6));
  // The copy fetched at the start may be out of date after the awaits in between, for example if
  // the prediction has since been abandoned, so the view is built on a new one.
  py::object fresh = co_await Require(self, id, tenant);
  co_return co_await View(self, fresh, tenant, ledger);
}

Task<py::object> Settle(py::object self, py::object id, py::object actual, py::object observer, py::object operation_id,
                        py::object event_at, py::object confidence, py::object source_type, py::object source_id,
                        py::object error_kind, py::object tenant) {
  // A named local and not a temporary in the call, since the arguments of the awaited call live
  // across its suspension.
  py::object grade = Member(contracts::GradeClass(), "CONFIRMED");
  co_return co_await Append(self, id, grade, actual, observer, operation_id, event_at,
                            confidence, source_type, source_id, error_kind, tenant);
}

Task<py::object> Observe(py::object self, py::object id, py::object actual, py::object observer,
                         py::object operation_id, py::object event_at, py::object confidence, py::object source_type,
                         py::object source_id, py::object error_kind, py::object tenant) {
  py::object grade = Member(contracts::GradeClass(), "OBSERVED");
  co_return co_await Append(self, id, grade, actual, observer, operation_id, event_at,
                            confidence, source_type, source_id, error_kind, tenant);
}

Task<py::object> Infer(py::object self, py::object id, py::object actual, py::object observer, py::object operation_id,
                       py::object event_at, py::object confidence, py::object source_type, py::object source_id,
                       py::object tenant) {
  py::object grade = Member(contracts::GradeClass(), "INFERRED");
  // Infer takes no error_kind from its caller. The None passed here becomes UNKNOWN in Append.
  py::object no_kind = py::none();
  co_return co_await Append(self, id, grade, actual, observer, operation_id, event_at,
                            confidence, source_type, source_id, no_kind, tenant);
}

// The abandon guard: refuses a prediction that settled by the clock reading `now`.
py::object RefuseIfSettled(py::object now) {
  // The store calls this with the prediction and ledger it sees inside its write section, so no
  // evidence can slip in between the test and the abandonment. Returning means "go ahead"; raising
  // stops it. `now` is captured by value, so the test uses Abandon's reading however late the
  // store gets to run it.
  return py::cpp_function(
      [now](py::object prediction, py::object ledger) {
        py::object status = derivation::DeriveStatus(prediction, ledger, now);
        if (status.ptr() == Member(contracts::StatusClass(), "SETTLED").ptr()) {
          RefuseText(
              "cannot abandon a prediction that has already settled: once the world has spoken the question may "
              "not be un-asked");
        }
      },
      py::name("refuse_if_settled"), py::arg("prediction"), py::arg("evidence"));
}

// The reason is tested before the clock or the store is touched. Whether the prediction may be
// abandoned is not tested here but in the guard, so there is no earlier read whose answer could
// have gone stale.
Task<py::object> Abandon(py::object self, py::object id, py::object reason, py::object tenant) {
  Runtime& rt = State(self);
  contracts::RequireAbandonReason(py::str("abandon() reason"), reason);
  py::object now = ReadClock(rt);
  py::object guard = RefuseIfSettled(now);
  py::object pending7 = StoreCall(rt, "abandon", id, py::arg("reason") = reason, py::arg("guard") = guard,
                                         py::arg("tenant") = tenant);
  py::object result = co_await qo::py::MaybeAwait(std::move(pending7));
  // A placeholder from the store has no prediction to derive a view from, so it is handed back as
  // it came.
  if (contracts::IsInstance(result, contracts::UnreadableClass())) co_return result;
  py::object error;
  try {
    py::object no_ledger = py::none();
    co_return co_await View(self, result, tenant, no_ledger);
  } catch (py::error_already_set& e) {
    // The abandonment is already stored at this point. Raising a derivation error would make it
    // look as if it had failed, so the caller gets a placeholder carrying the prediction and the
    // error. Errors outside the prediction family still propagate.
    if (!e.matches(contracts::PredictionErrorClass())) throw;
    error = e.value();
  }
  co_return py::handle(contracts::UnreadableClass())(py::arg("prediction") = result, py::arg("error") = error);
}

// Unlike Abandon and Views, this lets a derivation error reach the caller: a single prediction was
// asked for, and there is no list to protect and no completed write to report.
Task<py::object> Get(py::object self, py::object id, py::object tenant) {
  py::object prediction = co_await Require(self, id, tenant);
  py::object no_ledger = py::none();
  co_return co_await View(self, prediction, tenant, no_ledger);
}

Task<py::object> Evidence(py::object self, py::object id, py::object after_seq, py::object limit, py::object tenant) {
  Runtime& rt = State(self);
  // The result is dropped; the call is made for its exception, so an unknown id is reported as not
  // found and cannot be mistaken for a prediction with an empty ledger.
  co_await Require(self, id, tenant);
  py::object pending8 = StoreCall(rt, "list_evidence", id, py::arg("after_seq") = after_seq, py::arg("limit") = limit,
                               py::arg("tenant") = tenant);
  co_return co_await qo::py::MaybeAwait(std::move(pending8));
}

// The views of `rows` in order: placeholders kept, a view that cannot be derived made a placeholder,
// and views kept when keep(status) says so. A store that answers without suspending (the in-memory
// one) leaves every view to be derived in one step: the rows are taken a slice at a time.
template <class Keep>
Task<py::list> Views(py::object self, py::object rows, py::object tenant, Keep keep) {
  py::list answer;
  qo::py::LoopSlicer slicer;
  for (py::handle row : rows) {
    // The loop variable only borrows its row, and the body suspends, so an owned reference is
    // taken before the first co_await.
    py::object candidate = py::reinterpret_borrow<py::object>(row);
    co_await slicer.Pass();
    // Placeholders skip the `keep` test, as they have no derived status to test. A listing
    // filtered by status can therefore still contain them.
    if (contracts::IsInstance(candidate, contracts::UnreadableClass())) {
      answer.append(candidate);
      continue;
    }
    py::object error;
    py::object view;
    // The try block is per row, so one prediction that cannot be derived does not cost the caller
    // the others. Each row's view reads its own ledger and clock.
    try {
      py::object no_ledger = py::none();
      view = co_await View(self, candidate, tenant, no_ledger);
    } catch (py::error_already_set& e) {
      // Anything that is not a prediction error, a cancellation for instance, ends the whole
      // listing, and the views gathered so far are discarded.
      if (!e.matches(contracts::PredictionErrorClass())) throw;
      error = e.value();
    }
    // Tests for a null handle: `error` is set only in the handler above, and in that case `view`
    // was not assigned and must not be used.
    if (error) {
      answer.append(py::handle(contracts::UnreadableClass())(py::arg("prediction") = candidate, py::arg("error") = error));
    } else if (keep(view.attr("status"))) {
      answer.append(view);
    }
  }
  co_return answer;
}

// The store selects by `before`; the derived status then removes what is settled or abandoned. The
// limit is applied last because the store cannot know which rows will drop out: with limit 2 and
// candidates settled, pending, overdue, cutting first would answer one view instead of two.
Task<py::object> Due(py::object self, py::object before, py::object limit, py::object tenant) {
  Runtime& rt = State(self);
  py::object pending9 = StoreCall(rt, "list_due", before, py::arg("tenant") = tenant);
  py::object candidates = co_await qo::py::MaybeAwait(std::move(pending9));
  py::object settled = Member(contracts::StatusClass(), "SETTLED");
  py::object abandoned = Member(contracts::StatusClass(), "ABANDONED");
  // Named before the co_await: a lambda temporary in the operand is relocated bitwise by g++ 12.
  auto keep = [settled, abandoned](py::handle status) {
    return status.ptr() != settled.ptr() && status.ptr() != abandoned.ptr();
  };
  py::list answer = co_await Views(self, candidates, tenant, keep);
  // An explicit limit wins over the runtime's default. When both are None the bound is None and
  // the queue is not cut.
  py::object bound = limit.is_none() ? State(self).due_default_limit : limit;
  co_return contracts::TruncateRows(answer, bound);
}

Task<py::object> List(py::object self, py::object status, py::object limit, py::object tenant) {
  Runtime& rt = State(self);
  py::object wanted = contracts::CoerceStatus(status);
  py::object filter = wanted;
  // The store is asked for PENDING for any wanted status but ABANDONED, since the others depend on
  // ledger and clock and are worked out per view. Asking for SETTLED thus fetches the PENDING rows
  // and keeps those whose derived status is SETTLED. None is passed on as None.
  if (!wanted.is_none() && wanted.ptr() != Member(contracts::StatusClass(), "ABANDONED").ptr()) {
    filter = Member(contracts::StatusClass(), "PENDING");
  }
  py::object pending10 = StoreCall(rt, "list_by_status", filter, py::arg("tenant") = tenant);
  py::object rows = co_await qo::py::MaybeAwait(std::move(pending10));
  auto keep = [wanted](py::handle s) { return wanted.is_none() || s.ptr() == wanted.ptr(); };
  py::list answer = co_await Views(self, rows, tenant, keep);
  // The limit is used as given. The runtime's due_default_limit applies to Due alone, so None here
  // leaves the listing uncut.
  co_return contracts::TruncateRows(answer, limit);
}

// Validates once, at construction, so Due can use the stored value without testing it. None passes
// straight through and means unbounded.
py::object DueDefaultLimit(py::object value) {
  if (value.is_none()) return value;
  // bool is a subclass of int in Python, so it is ruled out by name; otherwise True would be
  // accepted as a limit of 1.
  if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr())) {
    contracts::Message m;
    m << "due_default_limit is a " << contracts::TypeName(value) << " (" << contracts::Render(value) << "), not an int or None";
    contracts::Refuse(m);
  }
  py::object plain = contracts::ExactNumber(value);
  // Tests the normalised value, which is also the one returned and stored: 0 and negative numbers
  // are refused, 1 is the smallest accepted.
  if (contracts::Less(plain, py::int_(1))) {
    contracts::Message m;
    m << "due_default_limit is " << contracts::Render(plain)
      << ": a queue bounded at fewer than one row can never be cleared. Pass None for unbounded";
    contracts::Refuse(m);
  }
  return plain;
}

}  // namespace qo::mod::runtime::prediction::runtime

namespace qo::modules {

// The signature texts below list their parameters in the same order as the C++ coroutines they are
// bound to. When a parameter is added or moved, both have to change together.
void BindRuntimePredictionRuntime(py::module_& m) {
  namespace runtime = qo::mod::runtime::prediction::runtime;
  using qo::py::DefAsync;
  using qo::py::MakeFast;
  m.doc() = "PredictionRuntime: records predictions and evidence, answers derived views, abandons.";
  qo::py::ImportModule("quarlo.runtime.prediction.contracts");
  qo::py::ImportModule("quarlo.runtime.prediction.errors");
  qo::py::ImportModule("quarlo.runtime.prediction.derivation");
  // A timedelta, made on its first lookup (the datetime module loads then, not with the runtime).
  qo::py::BindHostNamesOnFirstLookup(m, {{"_NON_DURABLE_MAX_HORIZON", nullptr, nullptr, [](py::module_&) {
                                           return py::object(qo::py::Imported(qo::py::ImportName::kDatetimeTimedelta)(
                                               py::arg("hours") = 24));
                                         }}});

  // The five fields without a default come first and must be supplied. The two empty tuples can be
  // shared by all plans because tuples are immutable.
  qo::py::Record<runtime::Plan> plan(m, "PredictionPlan",
                                     "A caller's declaration of a falsifiable prediction; tested when predict() uses it.");
  plan.field("question", &runtime::Plan::question,
             "The question asked.")
      .field("hypothesis", &runtime::Plan::hypothesis,
             "The claim made in answer.")
      .field("falsifier", &runtime::Plan::falsifier,
             "The Falsifier: the comparator that judges settling evidence and the expected outcome.")
      .field("horizon_at", &runtime::Plan::horizon_at,
             "When the settlement window closes; it must lie after the creation time.")
      .field("created_by", &runtime::Plan::created_by,
             "Who makes the prediction (non-empty); evidence observed by the same party is self-observed.")
      .field("stated_confidence", &runtime::Plan::stated_confidence, qo::py::kNone,
             "The maker's confidence in the claim, in [0, 1], or None when none is stated.")
      .field("opens_at", &runtime::Plan::opens_at, qo::py::kNone,
             "When the settlement window opens; None opens it at the creation time.")
      .field("assumptions", &runtime::Plan::assumptions, py::tuple(),
             "The assumptions the claim rests on (a sequence of texts).")
      .field("basis", &runtime::Plan::basis, py::tuple(),
             "The records the prediction stands on, BasisRef values; an empty basis is refused when predict() builds it.")
      .field("reference_class", &runtime::Plan::reference_class, qo::py::kNone,
             "An opaque label grouping predictions in calibration reports, or None.")
      .field("hypothesis_set", &runtime::Plan::hypothesis_set, qo::py::kNone,
             "An opaque label naming the set of rival hypotheses the prediction belongs to, or None.")
      .field("origin", &runtime::Plan::origin,
             py::object(qo::py::Imported(qo::py::ImportName::kPredictionOrigin).attr("REASONING")),
             "How the prediction was made, a PredictionOrigin (REASONING by default).")
      .frozen();

  qo::py::DefFunction(m, "_local_now", [] { return qo::py::LocalNow(); }, "",
                      "The default clock: the host's current local date and time, naive.");

  py::class_<runtime::Runtime> cls(m, "PredictionRuntime",
                                   "The prediction ledger's entry point: records predictions and evidence in one store,\n"
                                   "answers reads as views derived afresh from the stored prediction, its ledger and the\n"
                                   "clock, and abandons unsettled predictions. Holds no lock and no mutable state.\n\n"
                                   "`clock` (no arguments, answering a datetime) gives every reading; without one the\n"
                                   "clock is the host's local time, naive, and so is the ledger the service container\n"
                                   "builds (it passes no clock). Naive and aware datetimes are never compared: on a naive\n"
                                   "clock a plan whose horizon_at or opens_at carries a tzinfo is refused with\n"
                                   "PredictionValidationError (\"timezone-aware and naive datetimes cannot be compared ...\").\n"
                                   "For aware datetimes pass an aware clock:\n"
                                   "PredictionRuntime(store, builtin_comparators(), clock=lambda: datetime.now(timezone.utc)).",
                                   qo::py::GcMembers<runtime::Runtime, &runtime::Runtime::store, &runtime::Runtime::comparators,
                                               &runtime::Runtime::clock, &runtime::Runtime::due_default_limit>());
  // Only the limit is checked, so a bad one fails here and not at the first due(). The store, the
  // comparators and the clock are kept as given, and a mistake in them shows when an operation
  // first uses them.
  cls.def(py::init([](py::object store, py::object comparators, py::object clock, py::object due_default_limit) {
            py::object limit = runtime::DueDefaultLimit(due_default_limit);
            return runtime::Runtime{store, comparators, clock, limit};
          }),
          py::arg("store"), py::arg("comparators"), py::kw_only(), py::arg("clock") = py::none(),
          py::arg("due_default_limit") = py::none());
  cls.def_property_readonly("_store", [](runtime::Runtime& rt) { return rt.store; });
  cls.def_property_readonly("_comparators", [](runtime::Runtime& rt) { return rt.comparators; });
  // Answers a callable even when no clock was given, so a reader need not test for None. ReadClock
  // does not go through this property: it tests the member itself.
  cls.def_property_readonly("_clock", [](runtime::Runtime& rt) {
    return rt.clock.is_none()
               ? py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kPredictionLocalNow))
               : rt.clock;
  });
  cls.def_property_readonly("_due_default_limit", [](runtime::Runtime& rt) { return rt.due_default_limit; });

  DefAsync(cls, "predict", MakeFast("predict", &runtime::Predict), "self, plan, *, tenant: str | None = None",
           "Validates the plan, files a new prediction under the tenant's namespace and answers its view. The "
           "plan's horizon_at (and opens_at) must be naive or aware as the runtime's clock is: the default clock "
           "(and the container's ledger) is naive, so an aware horizon_at raises PredictionValidationError there; "
           "build the runtime with an aware clock to use aware datetimes.");
  // The three %s take, in order, the default confidence, the default source_type and an optional
  // error_kind parameter. For infer() the last is empty, so the text runs from source_id directly
  // to tenant, matching the coroutine that has no such parameter.
  const char* evidence_params =
      "self, id: str, *, actual: str, observer: str, operation_id: str, event_at=None, confidence: float = %s, "
      "source_type: str = '%s', source_id: str = ''%s, tenant: str | None = None";
  auto params = [evidence_params](const char* confidence, const char* source, bool error_kind) {
    // The filled text is roughly 200 characters, well within the buffer. snprintf would cut a
    // longer one silently, so the size needs another look if the template grows much.
    char buf[512];
    std::snprintf(buf, sizeof(buf), evidence_params, confidence, source, error_kind ? ", error_kind=None" : "");
    return std::string(buf);
  };
  // Static, so the c_str() pointers given to DefAsync below stay valid after this function
  // returns.
  static const std::string settle = params("1.0", "application", true);
  static const std::string observe = params("1.0", "monitoring", true);
  static const std::string infer = params("0.5", "model", false);
  DefAsync(cls, "settle", MakeFast("settle", &runtime::Settle), settle.c_str(),
           "Appends CONFIRMED evidence and answers the view over the whole ledger.");
  DefAsync(cls, "observe", MakeFast("observe", &runtime::Observe), observe.c_str(),
           "Appends OBSERVED evidence and answers the view over the whole ledger.");
  DefAsync(cls, "infer", MakeFast("infer", &runtime::Infer), infer.c_str(),
           "Appends INFERRED evidence (it never settles) and answers the view over the whole ledger.");
  DefAsync(cls, "abandon", MakeFast("abandon", &runtime::Abandon), "self, id: str, *, reason: str, tenant: str | None = None",
           "Withdraws an unsettled prediction (the store runs the settled-guard inside its write section); answers\n"
           "the view, or an UnreadablePrediction when it cannot be derived.");
  DefAsync(cls, "get", MakeFast("get", &runtime::Get), "self, id: str, *, tenant: str | None = None",
           "The view of one prediction; PredictionNotFoundError when the namespace has no such id.");
  DefAsync(cls, "due", MakeFast("due", &runtime::Due), "self, *, before, limit: int | None = None, tenant: str | None = None",
           "Pending and overdue views whose horizon has come by `before`, placeholders first, cut to limit (or the\n"
           "runtime's due_default_limit).");
  DefAsync(cls, "evidence", MakeFast("evidence", &runtime::Evidence),
           "self, id: str, *, after_seq: int | None = None, limit: int | None = None, tenant: str | None = None",
           "The prediction's evidence ledger; PredictionNotFoundError for an unknown id.");
  DefAsync(cls, "list", MakeFast("list", &runtime::List),
           "self, *, status=None, limit: int | None = None, tenant: str | None = None",
           "Views with the given derived status (all when None), placeholders first, cut to limit.");
  // Exposes the check on its own, against this runtime's comparators. Predict calls the C++
  // function directly.
  cls.def(
      "_check_falsifiable", [](py::object self, py::object plan) { runtime::CheckFalsifiable(runtime::State(self), plan); },
      py::arg("plan"));
  cls.def(
      "_check_durability",
      [](py::object self, py::object plan, py::object now) { runtime::CheckDurability(runtime::State(self), plan, now); },
      py::arg("plan"), py::arg("now"));
  // The underscored methods from here on give Python access to the inner steps. The public
  // operations call the C++ coroutines directly, so overriding one of these in a Python subclass
  // does not change what settle() or get() does.
  DefAsync(cls, "_require", MakeFast("_require", &runtime::Require), "self, id, *, tenant", "The stored prediction or not found.");
  DefAsync(cls, "_append", MakeFast("_append", &runtime::Append),
           "self, id, grade, *, actual, observer, operation_id, event_at, confidence, source_type, source_id, "
           "error_kind, tenant",
           "The common evidence route.");
  DefAsync(cls, "_check_operation_grade", MakeFast("_check_operation_grade", &runtime::CheckOperationGrade),
           "self, id, seq, grade, *, tenant", "Cross-examines the store's answer to an append.");
  // Leaving out `ledger` makes DeriveView fetch it from the store; passing one derives the view
  // from exactly those rows.
  DefAsync(cls, "_view", MakeFast("_view", &runtime::View), "self, prediction, *, tenant, ledger=None",
           "The view, with ordinary derivation failures as PredictionDerivationError.");
  DefAsync(cls, "_derive_view", MakeFast("_derive_view", &runtime::DeriveView), "self, prediction, *, tenant, ledger=None",
           "The view derived from the prediction, its ledger and one clock reading.");
}

}  // namespace qo::modules
