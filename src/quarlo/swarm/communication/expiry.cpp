// Expiry and the freeing of dropped copies. See expiry.hpp.
#include "quarlo/swarm/communication/expiry.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "bridge/gil_turns.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;

bool ExpiredNow(Runtime& rt, py::handle msg) {
  py::object metadata = Get(msg, &Message::metadata, "metadata");
  py::object sent = metadata.attr("get")(py::handle(qo::py::Name("_sent_at")));
  py::object ttl = metadata.attr("get")(py::handle(qo::py::Name("ttl")));
  if (sent.is_none() || ttl.is_none()) return false;
  py::object age = qo::py::Steal(PyNumber_Subtract(Now(rt).ptr(), sent.ptr()));
  const int gt = PyObject_RichCompareBool(age.ptr(), ttl.ptr(), Py_GT);
  if (gt < 0) throw py::error_already_set();
  return gt == 1;
}

py::object Sweep(Runtime& rt, py::handle tenant, bool collect, Namespace** swept,
                 py::object* read, py::object* resolved) {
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
  if (s->has_pending && s->pending.size() > 0) {
    now = Now(rt);
    double now_value = 0;
    const bool plain = PlainNumber(now, &now_value);
    // Many requests may close in one sweep: threads waiting for the GIL are let in between them.
    qo::py::GilTurns turns;
    if (plain) {
      while ((turns.Step(), !s->pending_expiry.empty()) && s->pending_expiry.front().at < now_value) {
        std::pop_heap(s->pending_expiry.begin(), s->pending_expiry.end(), std::greater<>());
        PendingDeadline d = std::move(s->pending_expiry.back());
        s->pending_expiry.pop_back();
        if (s->pending.Find(d.correlation.ptr()) == d.record.ptr()) s->pending.Erase(d.correlation.ptr());
      }
    }
    if (!plain || s->pending_generic > 0) {
      py::list stale;
      qo::py::SteppedDict::Cursor cursor(s->pending, qo::py::SteppedDict::Cursor::kPresentOnly);
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      for (;;) {
        turns.Step();
        if (!cursor.Next(&key, &value)) break;
        py::object correlation = py::reinterpret_borrow<py::object>(key);
        py::object at = qo::py::AsExactly<Pending>(value)->expires_at;
        double v = 0;
        if (at.is_none() || (plain && PlainNumber(at, &v))) continue;
        int lt = PyObject_RichCompareBool(at.ptr(), now.ptr(), Py_LT);
        if (lt < 0) throw py::error_already_set();
        if (lt == 1) stale.append(correlation);
      }
      for (py::handle correlation : stale) {
        turns.Step();
        py::object record = py::reinterpret_borrow<py::object>(s->pending.Find(correlation.ptr()));
        const Pending* p = record ? qo::py::AsExactly<Pending>(record) : nullptr;
        double v = 0;
        if (p != nullptr && !p->expires_at.is_none() && !PlainNumber(p->expires_at, &v)) --s->pending_generic;
        s->pending.Erase(correlation.ptr());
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

namespace {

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
    // By place: a finaliser run by the freeing may add a namespace.
    for (std::size_t i = 0; i < rt.spaces.size(); ++i) rt.spaces[i]->mail.FreeDropped(SIZE_MAX);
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

}  // namespace

void FreeAfterSweep(py::handle self, Runtime& rt, Namespace* s) {
  if (s == nullptr || s->mail.dropped() == 0 || FreeingScheduled(rt)) return;
  if (s->mail.dropped() <= kFreeSlice) {
    s->mail.FreeDropped(kFreeSlice);
    return;
  }
  FreeSlice(self);
}

Namespace* SweepBeforeSending(py::handle self, Runtime& rt, py::handle tenant, py::object* read,
                              py::object* resolved) {
  Namespace* s = nullptr;
  Sweep(rt, tenant, false, &s, read, resolved);
  FreeAfterSweep(self, rt, s);
  return s;
}

Namespace* SweepBeforeSending(py::handle self, py::handle tenant) {
  return SweepBeforeSending(self, State(self), tenant);
}

}  // namespace qo::mod::swarm::communication
