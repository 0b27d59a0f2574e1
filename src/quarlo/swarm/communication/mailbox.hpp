// One tenant namespace's mailbox in the communication runtime: the runtime's own copies of delivered
// messages in delivery order (each its fields and the entries of its two maps, held without dicts),
// with two indexes that keep every operation's cost in proportion to what it touches rather than to
// the whole mailbox:
//   - by expiry time, so a sweep costs what expired: per time to live, a run of copies in stamp order
//     (a clock that only moves forward files every copy there, and what has expired is a prefix of
//     its run), and a min-heap of deadlines for the copies no run takes;
//   - by organization (the hash of each exact-str sender and receiver id to its copies, in delivery
//     order), so a read of one organization's mail walks that organization's copies only (and those
//     of any id of the same hash, which the read tells apart). A small mailbox is read by walking it,
//     which costs less than keeping the index on every delivery: the index is built once the mailbox
//     first holds more than kIndexFrom copies, and kept from then on.
// A copy whose stamp or time to live is not a plain number (a clock of the caller's own number type)
// is tested the way Python would, and filed the same way: per time to live, a run in stamp order as
// Python compares the stamps, and a side list for the copies no run takes, which every sweep tests.
// A clock reading of another number type meets the runs of plain copies the same way: from their
// first live copy, up to the first that has not expired. So a sweep costs what expired, whatever the
// clock's number type. A copy whose sender or receiver id is not an exact str sits on a short side
// list that every read tests, so a read gives exactly what a walk of the whole mailbox would.
// While a sweep or a filing runs Python code (a comparison of the caller's numbers), a sweep or a
// freeing started meanwhile does nothing: the one under way does the work.
//
// A sweep that drops its copies (the sending operations' sweep) takes them out of the mailbox at
// once (uncounted, never read again) but frees them later, through FreeDropped, so that a large
// batch can be freed in slices. Dropping a run's expired prefix moves the run's live mark past it
// and touches none of its copies, so a sweep that drops a large batch costs a binary search per run.
//
// A read gives the organization's copies as the mailbox held them when it began, letting threads
// waiting for the GIL have it as it walks them and makes their records (and running Python code
// where an id or a stamp needs it, which may change the mailbox too). While any read is under way no
// copy leaves the mailbox's list: one that a sweep or FreeDropped takes out is marked dropped and
// kept in place, its chain links leading on to what followed it, and the last read to end frees
// those. A read tells what was live when it began by the marks it noted then: the count of drops
// (each dropped copy keeps the count at its drop) and each run's live mark. So its place stays good
// whatever happens between its steps, it gives each copy once, in mailbox order, and it neither
// restarts nor fails because the mailbox changed.
//
// Concurrency: event loop thread, GIL held. Nothing here suspends; a read lets other threads have the
// GIL between its steps (see above).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/base/stepped_map.hpp"
#include "quarlo/swarm/types/models.hpp"

namespace qo::mod::swarm::mailbox {
namespace py = pybind11;
using models::Message;

struct Stored;

// Links of one copy in one of the organization chains. `prev` is meaningful only while the copy is
// not its chain's head, so taking the head off (copies mostly leave in delivery order) touches no
// other copy.
struct Link {
  Stored* prev = nullptr;
  Stored* next = nullptr;
};

struct Chain {
  Stored* head = nullptr;
  Stored* tail = nullptr;
};

// The copies of the organizations whose ids have one hash: those they sent and those they received.
struct OrgEntry {
  Py_hash_t hash = 0;
  Chain sent, received;
  std::size_t count = 0;
};

// The entries of one map of a stored copy: what a copy of the map would hold, kept without a dict
// while the copy is stored (filing and freeing a copy then allocate and free no dict). An exact dict
// whose keys are all exact str is kept as its keys and values in order, owned, in the copy itself
// when they are few; any other mapping is kept as a dict copy, so that turning the entries back into
// a dict never hashes or compares a key by Python code.
template <std::size_t kInline>
class Entries {
 public:
  Entries() = default;
  Entries(const Entries&) = delete;
  Entries& operator=(const Entries&) = delete;
  ~Entries() { Reset(); }

  // Takes the entries of `mapping` (a dict copy's entries; none for None).
  // REQUIRES: empty (a fresh Entries).
  void Take(py::handle mapping);
  // A new dict holding the entries, in order.
  py::dict ToDict() const;
  // Gives `field`, a map of a message being made that no one else sees yet, the entries: kept as
  // its items while they are all texts and numbers (the dict made on first read), else as a new
  // dict; nothing for no entries (the field's empty dict, made on first read).
  void CopyInto(qo::py::LazyDict& field) const;
  // The value under the str `key` (borrowed), or null when there is none.
  PyObject* Find(PyObject* key) const;
  int Traverse(visitproc visit, void* arg) const;

 private:
  PyObject* const* Pairs() const { return heap_ != nullptr ? heap_ : inline_; }
  void Reset();

  py::object dict_;               // the copy, for a map kept as a dict
  PyObject** heap_ = nullptr;     // the pairs when more than kInline
  std::uint32_t count_ = 0;       // pairs held
  PyObject* inline_[2 * kInline];  // key, value, key, value, ...
};

// A stored copy's message fields.
struct StoredMessage {
  py::object message_id, sender_id, receiver_id, message_type, status, correlation_id;
  Entries<2> content;
  Entries<6> metadata;  // the four delivery stamps and a couple of the caller's own
};

// One stored copy, with its time fields read once when it was filed. Its fields become a Message
// object only when it leaves the mailbox through the public sweep or is read: no caller ever sees
// a stored copy itself, so it need not be an object while it is stored.
struct Stored {
  StoredMessage msg;
  std::uint64_t seq = 0;
  double sent = 0, ttl = 0;
  enum Kind : std::uint8_t { kNever, kIndexed, kGeneric } kind = kNever;
  bool odd = false;                  // set when the copy is on the side list of odd ids
  bool dropped = false;              // out of the mailbox, waiting for FreeDropped
  std::uint32_t run = UINT32_MAX;    // the run holding the copy, if any
  OrgEntry* sender_org = nullptr;    // set when the copy is in sender_org->sent
  OrgEntry* receiver_org = nullptr;  // set when the copy is in receiver_org->received
  std::uint64_t drop_mark = 0;       // the mailbox's count of drops when it was dropped
  std::uint64_t run_pos = 0;         // its position in that run (counted from the run's first copy)
  Link by_sender, by_receiver, by_odd;
};

// The allocator of the mailboxes' list nodes: every delivery files a copy and its sweep usually frees
// one, so freed nodes (up to kKept) are handed out again instead of going to the general allocator
// for each. Stateless: every instance shares one cache, which the GIL guards (nodes are made and
// freed only with it held); the cache is never destroyed, so a node freed at exit still finds it.
template <class T>
struct NodeAllocator {
  using value_type = T;
  static constexpr std::size_t kKept = 1024;

  NodeAllocator() = default;
  template <class U>
  NodeAllocator(const NodeAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    Cache& c = Kept();
    if (n == 1 && c.count > 0) return static_cast<T*>(c.nodes[--c.count]);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    Cache& c = Kept();
    if (n == 1 && c.count < kKept) {
      c.nodes[c.count++] = p;
      return;
    }
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const NodeAllocator&, const NodeAllocator&) noexcept { return true; }

 private:
  struct Cache {
    void* nodes[kKept];
    std::size_t count;
  };
  static Cache& Kept() {
    static Cache* cache = new Cache{{}, 0};
    return *cache;
  }
};
using MailList = std::list<Stored, NodeAllocator<Stored>>;

// The value as a double when it is a float, or an int small enough that every difference and
// comparison of such values gives in C++ exactly what it gives in Python.
bool PlainNumber(py::handle v, double* out);

// The truth of Python's `a op b`; nothing when it raised an Exception, which is discarded (anything
// else, such as KeyboardInterrupt, propagates).
std::optional<bool> Compared(py::handle a, py::handle b, int op);

// The fields of `m` with new content and metadata maps holding the same entries.
Message CopyFields(const Message& m);

// A new Message record with the fields of a stored copy and new maps holding its entries; `status`,
// when given, in place of the copy's own.
py::object NewMessage(const StoredMessage& m, py::handle status = py::handle());

// Visits the Python objects one stored copy holds (for the owner's GC traverse).
int TraverseStored(const Stored& st, visitproc visit, void* arg);

class Mailbox {
 public:
  Mailbox() = default;
  // Frees the copies one at a time, offering the GIL between them as a dealloc of many records does
  // (OfferWhileFreeing): a mailbox is destroyed only once nothing can reach it (its runtime let go,
  // or its namespaces taken out by the runtime's clear), so other threads may run meanwhile.
  ~Mailbox();
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  std::size_t size() const { return size_; }

  // Files the runtime's copy of `source` at the end of the mailbox: its fields, and the entries its
  // content and metadata maps hold now.
  void File(const Message& source);

  // Removes the copies that have expired at `now` (`now - _sent_at > ttl`, tested exactly). With
  // `collect`, gives them as new Message records whose status is `expired`, in mailbox order.
  // Without, drops them (uncounted and never read again, freed by FreeDropped) and gives no list (a
  // null object), so the sweep every send runs makes no Python object.
  py::object Sweep(py::handle now, bool collect, py::handle expired);

  // Frees up to `limit` dropped copies; gives how many are left to free.
  std::size_t FreeDropped(std::size_t limit);
  std::size_t dropped() const { return dropped_count_; }

  // New copies of the live copies that `organization_id` sent or received, in mailbox order (see the
  // top of the file for a mailbox that changes meanwhile).
  py::list Read(py::handle organization_id, py::handle now);

  int Traverse(visitproc visit, void* arg) const;

 private:
  using MailIt = MailList::iterator;
  struct Deadline {
    double at;
    MailIt it;
    bool operator>(const Deadline& o) const { return at > o.at; }
  };
  struct RunEntry {
    double sent;
    MailIt it;
  };
  // The copies of one time to live in nondecreasing stamp order. Positions count from the run's
  // first copy ever: `entries[i]` is at `base + i`; those before `live` are dropped.
  struct Run {
    double ttl = 0;
    std::deque<RunEntry> entries;
    std::uint64_t base = 0, live = 0;
  };
  static constexpr std::size_t kMaxRuns = 8;
  static constexpr std::size_t kIndexFrom = 1024;

  class ReadHold;

  bool Gone(const Stored& st) const {
    return st.dropped || (st.run != UINT32_MAX && st.run_pos < runs_[st.run].live);
  }
  void IndexExpiry(MailIt it);
  void FileGeneric(MailIt it);
  void FindExpired(py::handle now, bool collect, std::vector<MailIt>& gone, std::size_t& run_expired);
  void MarkDropped(Stored& st) {
    if (st.dropped) return;
    st.dropped = true;
    st.drop_mark = drops_;
  }
  // Takes the copy out of the mailbox onto `freed`, which the caller lets go once the mailbox is whole
  // again: freeing a copy may run a finaliser's Python code, which may use this mailbox. While a
  // read is under way, marks it dropped and keeps it in place for the last read to free.
  void Erase(MailIt it, MailList& freed) {
    if (readers_ > 0) [[unlikely]] {
      MarkDropped(*it);
      kept_.push_back(it);
      return;
    }
    freed.splice(freed.end(), mail_, it);
  }
  std::size_t FreeDroppedInto(std::size_t limit, MailList& freed);
  void Index(Stored& st);
  void Unindex(Stored& st);
  OrgEntry& EntryFor(Py_hash_t hash);
  void Release(OrgEntry* entry);

  MailList mail_;
  std::size_t size_ = 0;
  std::size_t dropped_count_ = 0;  // dropped copies not yet freed
  std::uint64_t next_seq_ = 0;
  std::vector<Run> runs_;         // kIndexed copies, per time to live
  std::vector<Deadline> expiry_;  // min-heap on `at` over the kIndexed copies no run took
  // kGeneric copies: per time to live, in nondecreasing stamp order as Python compares them (what
  // has expired is a prefix of each run); and those no run took.
  std::vector<std::deque<MailIt>> generic_runs_;
  std::vector<MailIt> generic_;
  bool comparing_ = false;        // a sweep or a filing is running Python code on the copies' times
  qo::SteppedMap<Py_hash_t, OrgEntry> by_org_;  // by the hash of the id; grows a few entries a step
  bool indexed_ = false;          // by_org_ and odd_ are kept (see kIndexFrom)
  Chain odd_;                     // copies whose sender or receiver id is not an exact str
  std::deque<MailIt> doomed_;     // dropped copies outside the runs, oldest first
  std::uint32_t readers_ = 0;     // reads under way
  std::vector<MailIt> kept_;      // copies taken out while reads were under way, not freed yet
  std::uint64_t drops_ = 0;       // counts up as each read begins: tells drops before it from those after
};

}  // namespace qo::mod::swarm::mailbox
