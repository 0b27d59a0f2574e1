// Expiry and the freeing of dropped copies. See expiry.hpp.
#include "quarlo/swarm/communication/expiry.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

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

namespace {

// Python's `a < b`; nothing when it raised an Exception.
std::optional<bool> Before(PyObject* a, PyObject* b) { return mailbox::Compared(a, b, Py_LT); }

// Python's `at < now` for a deadline and the clock's reading; its error propagates, as a deadline
// that cannot be compared with the clock makes the sweep raise.
bool Passed(py::handle at, py::handle now) {
  const int lt = PyObject_RichCompareBool(at.ptr(), now.ptr(), Py_LT);
  if (lt < 0) throw py::error_already_set();
  return lt == 1;
}

// Marks the namespace's deadlines as being compared by Python code, which may run anything: a
// sweep started meanwhile (from that code, or from a thread let in) leaves the open requests to the
// one under way, and a deadline filed meanwhile goes to the unordered list.
struct Comparing {
  explicit Comparing(Namespace& ns) : s(ns) { s.pending_comparing = true; }
  ~Comparing() { s.pending_comparing = false; }
  Comparing(const Comparing&) = delete;
  Comparing& operator=(const Comparing&) = delete;
  Namespace& s;
};

// Takes the first deadline off the heap of those that are not plain numbers, moving entries by
// swaps only, so that the heap holds every other entry whatever a comparison does. A comparison
// that raises leaves the heap's order unknown: its entries all move to the unordered list.
// REQUIRES: the heap is not empty; the caller holds Comparing.
void PopGeneric(Namespace& s) {
  std::vector<GenericDeadline>& heap = s.pending_generic;
  std::swap(heap.front(), heap.back());
  heap.pop_back();
  const std::size_t n = heap.size();
  for (std::size_t i = 0;;) {
    std::size_t least = i;
    for (const std::size_t child : {2 * i + 1, 2 * i + 2}) {
      if (child >= n) continue;
      const std::optional<bool> lt = Before(heap[child].at.ptr(), heap[least].at.ptr());
      if (!lt) {
        for (GenericDeadline& d : heap) s.pending_unordered.push_back(std::move(d));
        heap.clear();
        return;
      }
      if (*lt) least = child;
    }
    if (least == i) return;
    std::swap(heap[i], heap[least]);
    i = least;
  }
}

}  // namespace

void FileGenericDeadline(Namespace& s, GenericDeadline d) {
  if (s.pending_comparing) {
    s.pending_unordered.push_back(std::move(d));
    return;
  }
  std::vector<GenericDeadline>& heap = s.pending_generic;
  // Its place: above every ancestor it comes before. The comparisons all run before anything moves.
  std::size_t place = heap.size();
  try {
    Comparing comparing(s);
    // A deadline unequal to itself (a NaN of some number type) has no place in an order.
    if (!mailbox::Compared(d.at, d.at, Py_EQ).value_or(false)) {
      s.pending_unordered.push_back(std::move(d));
      return;
    }
    while (place > 0) {
      const std::size_t parent = (place - 1) / 2;
      const std::optional<bool> lt = Before(d.at.ptr(), heap[parent].at.ptr());
      if (!lt) {
        s.pending_unordered.push_back(std::move(d));
        return;
      }
      if (!*lt) break;
      place = parent;
    }
  } catch (...) {
    s.pending_unordered.push_back(std::move(d));  // the request is open: its deadline is kept
    throw;
  }
  heap.push_back(std::move(d));
  for (std::size_t i = heap.size() - 1; i > place; i = (i - 1) / 2) std::swap(heap[i], heap[(i - 1) / 2]);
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
  if (s->has_pending && s->pending.size() > 0 && !s->pending_comparing) {
    now = Now(rt);
    double now_value = 0;
    const bool plain = PlainNumber(now, &now_value);
    Comparing comparing(*s);
    auto close = [s](const py::object& correlation, const py::object& record) {
      if (s->pending.Find(correlation.ptr()) == record.ptr()) s->pending.Erase(correlation.ptr());
    };
    // Each heap is taken in deadline order, up to the first deadline the clock has not passed, so a
    // sweep costs what it closes. Many requests may close in one sweep: threads waiting for the GIL
    // are let in between them.
    qo::py::GilTurns turns;
    while ((turns.Step(), !s->pending_expiry.empty())) {
      const PendingDeadline& first = s->pending_expiry.front();
      // A reading of another number type meets the plain deadlines as Python compares them.
      if (plain ? !(first.at < now_value)
                : !Passed(qo::py::AsExactly<Pending>(first.record)->expires_at, now)) {
        break;
      }
      std::pop_heap(s->pending_expiry.begin(), s->pending_expiry.end(), std::greater<>());
      PendingDeadline d = std::move(s->pending_expiry.back());
      s->pending_expiry.pop_back();
      close(d.correlation, d.record);
    }
    while ((turns.Step(), !s->pending_generic.empty()) && Passed(s->pending_generic.front().at, now)) {
      GenericDeadline d = s->pending_generic.front();
      PopGeneric(*s);
      close(d.correlation, d.record);
    }
    // Walked by place: what Python code files meanwhile goes on the list's end.
    for (std::size_t i = 0; i < s->pending_unordered.size();) {
      turns.Step();
      GenericDeadline d = s->pending_unordered[i];
      const bool open = s->pending.Find(d.correlation.ptr()) == d.record.ptr();
      if (!open || Passed(d.at, now)) {
        s->pending_unordered[i] = std::move(s->pending_unordered.back());
        s->pending_unordered.pop_back();
        if (open) close(d.correlation, d.record);
      } else {
        ++i;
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
