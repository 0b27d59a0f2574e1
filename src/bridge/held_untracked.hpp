// Objects a call makes one after another and hands out together when it returns (100,000 result
// pairs, a broadcast's messages), kept out of the cyclic collector until then.
//
//   qo::py::HeldUntracked held;
//   for (...) { py::object pair = Make(...); held.Hold(pair); out.append(pair); }
//   held.Hold(out);  // held too: a tracked list of held tuples could be found meanwhile
//   held.TrackAll();
//   return out;
//
// A call that makes one object per item of a long list spans many young collections; every object
// it has made so far survives them and moves on to the old generation, so that a call over 100,000
// items adds 100,000 objects to what the next full collection walks, and by itself brings that
// collection on (CPython runs a full one once the old generation has grown by a quarter). Held out,
// they take no part in the young collections the call meets: a caller that takes what it needs of
// the result and drops the rest frees them before they ever reach the old generation, and a caller
// that keeps them has them tracked from the return on, as any object it made itself.
//
// Why this is sound: Hold keeps a strong reference to each object it takes out, which the
// collector cannot see (it is no container's). Everything that object refers to, directly or not,
// is then reachable from outside the collector's view whether the object is tracked or not, so the
// collector finds the same objects unreachable either way: leaving it out frees nothing too early
// and keeps nothing that would be freed. Every object is tracked again before that reference goes:
// by TrackAll, or by the destructor on any other way out (an error, a coroutine destroyed
// unfinished). An object someone else tracked again meanwhile (the record kit does when a record's
// referents are asked for) is left as it is.
//
// What may be held: an instance of a record class, whoever else refers to it (the collector and the
// record kit take an untracked record for one that may be tracked, unless it is a frozen record of
// atomic values, which is left as it is); and an exact tuple, list or dict the caller made, that
// nothing refers to but the caller and containers it holds here too, until TrackAll. An untracked
// tuple is one of atomic values for good to CPython and the kit alike: a dict or record that came to
// hold a held tuple meanwhile would stay out of the collector after the tuple went back in, so no one
// else may see it while it is out (a tracked list holding it could be found through gc.get_objects).
// An untracked dict is never taken for one of atomic values (a dict, record or tuple that comes to
// hold one is tracked, or stays so), but a store into it would track it again: it is held once
// filled. Anything else, or an object already untracked, is left as it is.
//
// Concurrency: the GIL held throughout; TrackAll lets waiting threads in every kTrackStretch objects
// (LetWaitingThreadsIn), the destructor does not (it may run during an error's unwinding).
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace qo::py {

class HeldUntracked {
 public:
  HeldUntracked() = default;
  HeldUntracked(const HeldUntracked&) = delete;
  HeldUntracked& operator=(const HeldUntracked&) = delete;
  ~HeldUntracked();

  // Takes `obj` out of the collector until TrackAll, when it is a tracked record, or an exact tuple
  // or list as the top of the file says; nothing otherwise.
  void Hold(pybind11::handle obj);
  // Tracks every held object again (unless tracked already) and lets go of it.
  void TrackAll();
  std::size_t size() const { return held_.size(); }

 private:
  void Track(bool offer);

  // Objects tracked between two offers of the GIL: about a millisecond's worth. Each offer
  // lets other threads fill the young generation with what they make, and a collection then moves
  // on whatever was tracked so far, so the offers are as rare as the GIL rules allow.
  static constexpr std::size_t kTrackStretch = std::size_t{1} << 17;

  std::vector<pybind11::object> held_;
};

}  // namespace qo::py
