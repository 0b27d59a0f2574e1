// The mailbox of one communication namespace (no module of its own: the runtime's module holds one
// per namespace). See mailbox.hpp.
#include "quarlo/swarm/communication/mailbox.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>

#include "bridge/gc_pause.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "lib/parallel/pool.hpp"

namespace qo::mod::swarm::mailbox {
namespace {

void Append(Chain& chain, Stored* st, Link Stored::*link) {
  Link& l = st->*link;
  l.prev = chain.tail;
  l.next = nullptr;
  if (chain.tail != nullptr) {
    (chain.tail->*link).next = st;
  } else {
    chain.head = st;
  }
  chain.tail = st;
}

void Remove(Chain& chain, Stored* st, Link Stored::*link) {
  Link& l = st->*link;
  if (chain.head == st) {
    // The next copy's `prev` is left as it is: a head's `prev` is never read.
    chain.head = l.next;
    if (l.next == nullptr) chain.tail = nullptr;
  } else {
    (l.prev->*link).next = l.next;
    if (l.next != nullptr) {
      (l.next->*link).prev = l.prev;
    } else {
      chain.tail = l.prev;
    }
  }
  // `next` stays: a read that stopped on this copy goes on from it to what followed it (mailbox.hpp).
  l.prev = nullptr;
}

// The hash of an exact str (cached in the str; computing it never fails).
Py_hash_t TextHash(PyObject* text) { return PyObject_Hash(text); }

// The stamp and time to live of a stored copy (null when absent or None).
void TimeFields(const StoredMessage& copy, PyObject** sent, PyObject** ttl) {
  static PyObject* const kSentAt = qo::py::Name("_sent_at");
  static PyObject* const kTtl = qo::py::Name("ttl");
  *sent = copy.metadata.Find(kSentAt);
  *ttl = copy.metadata.Find(kTtl);
  if (*sent == Py_None) *sent = nullptr;
  if (*ttl == Py_None) *ttl = nullptr;
}

// Python's `now - _sent_at > ttl` for a stored copy, read from its metadata.
bool ExpiredByPython(const Stored& st, py::handle now) {
  if (st.kind == Stored::kNever) return false;
  PyObject *sent = nullptr, *ttl = nullptr;
  TimeFields(st.msg, &sent, &ttl);
  if (sent == nullptr || ttl == nullptr) return false;
  py::object age = qo::py::Steal(PyNumber_Subtract(now.ptr(), sent));
  int gt = PyObject_RichCompareBool(age.ptr(), ttl, Py_GT);
  if (gt < 0) throw py::error_already_set();
  return gt == 1;
}

bool IsExpired(const Stored& st, py::handle now, bool plain_now, double now_value) {
  if (st.kind == Stored::kNever) return false;
  if (st.kind == Stored::kIndexed && plain_now) return now_value - st.sent > st.ttl;
  return ExpiredByPython(st, now);
}

// Whether two times to live are the same number (the same object, or equal).
bool SameTtl(PyObject* a, PyObject* b) {
  double x = 0, y = 0;
  if (a == b) return true;
  if (PlainNumber(a, &x) && PlainNumber(b, &y)) return x == y;
  return Compared(a, b, Py_EQ).value_or(false);
}

// Whether a stamp comes in order after `last`: equal to itself (not a NaN) and not before it, as
// Python's `<` tells (the comparison every deadline test makes).
bool InOrder(PyObject* sent, PyObject* last) {
  double x = 0, y = 0;
  if (last != nullptr && PlainNumber(sent, &x) && PlainNumber(last, &y)) return x >= y;
  if (!Compared(sent, sent, Py_EQ).value_or(false)) return false;
  return last == nullptr || !Compared(sent, last, Py_LT).value_or(true);
}

// Sets a flag for as long as it lives.
class FlagUp {
 public:
  explicit FlagUp(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagUp() { flag_ = false; }
  FlagUp(const FlagUp&) = delete;
  FlagUp& operator=(const FlagUp&) = delete;

 private:
  bool& flag_;
};

// Takes the entries of the map a message holds, as its reader would see it: the dict itself once
// made or given, else a new one of its items.
template <class E>
void TakeMap(E& entries, const qo::py::LazyDict& map) {
  if (map.held() != nullptr) {
    // Held while taken: a dict subclass's copy runs its code, which may set the message's field.
    entries.Take(py::reinterpret_borrow<py::object>(map.held()));
  } else {
    entries.Take(map.Peek());
  }
}

bool Concerns(const Stored& st, py::handle organization_id) {
  return qo::py::TextEqual(st.msg.sender_id, organization_id) || qo::py::TextEqual(st.msg.receiver_id, organization_id);
}

}  // namespace

std::optional<bool> Compared(py::handle a, py::handle b, int op) {
  try {
    return qo::py::Truthy(qo::py::Steal(PyObject_RichCompare(a.ptr(), b.ptr(), op)));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return std::nullopt;
  }
}

bool PlainNumber(py::handle v, double* out) {
  if (PyFloat_CheckExact(v.ptr())) {
    *out = PyFloat_AS_DOUBLE(v.ptr());
    return true;
  }
  if (PyLong_CheckExact(v.ptr())) {
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);  // own number: an exact int
    if (overflow != 0 || x < 0 || x > (1LL << 52)) return false;
    *out = static_cast<double>(x);
    return true;
  }
  return false;
}

Message CopyFields(const Message& m) {
  return Message{m.message_id, m.sender_id, m.receiver_id, qo::py::DictCopy(m.content.Peek()), m.message_type,
                 m.status, qo::py::DictCopy(m.metadata.Peek()), m.correlation_id};
}

template <std::size_t kInline>
void Entries<kInline>::Take(py::handle mapping) {
  PyObject* map = mapping.ptr();
  if (map == Py_None) return;
  if (PyDict_CheckExact(map)) {
    const Py_ssize_t size = PyDict_GET_SIZE(map);
    PyObject** out = inline_;
    if (static_cast<std::size_t>(size) > kInline) out = heap_ = new PyObject*[2 * static_cast<std::size_t>(size)];
    // Walking a dict runs no Python code, so it cannot change under the walk: it gives exactly `size`
    // entries, and the walk stops at the last rather than looking on to the table's end.
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    bool text_keys = true;
    while (static_cast<Py_ssize_t>(count_) < size && PyDict_Next(map, &pos, &key, &value)) {
      if (!PyUnicode_CheckExact(key)) {
        text_keys = false;
        break;
      }
      out[2 * count_] = Py_NewRef(key);
      out[2 * count_ + 1] = Py_NewRef(value);
      ++count_;
    }
    if (text_keys) return;
    Reset();
  }
  dict_ = qo::py::DictCopy(mapping);
}

template <std::size_t kInline>
void Entries<kInline>::Reset() {
  // Emptied before anything is let go: a decref may run a finaliser, and a collection it starts (on
  // this thread or another, while the finaliser lets the GIL go) walks these entries.
  const std::uint32_t held = std::exchange(count_, 0);
  PyObject** heap = std::exchange(heap_, nullptr);
  py::object dict = std::move(dict_);
  dict_ = py::object();
  PyObject* const* pairs = heap != nullptr ? heap : inline_;
  for (std::uint32_t i = 0; i < 2 * held; ++i) Py_DECREF(pairs[i]);
  delete[] heap;
}

template <std::size_t kInline>
py::dict Entries<kInline>::ToDict() const {
  if (dict_) return qo::py::DictCopy(dict_);
  py::dict out;
  PyObject* const* pairs = Pairs();
  for (std::uint32_t i = 0; i < count_; ++i) {
    if (PyDict_SetItem(out.ptr(), pairs[2 * i], pairs[2 * i + 1]) < 0) throw py::error_already_set();
  }
  return out;
}

template <std::size_t kInline>
void Entries<kInline>::CopyInto(qo::py::LazyDict& field) const {
  if (dict_) {
    field.Adopt(qo::py::DictCopy(dict_));
  } else if (count_ > 0) {
    field.AdoptItems(std::span<PyObject* const>(Pairs(), 2 * std::size_t{count_}));
  }
}

template <std::size_t kInline>
PyObject* Entries<kInline>::Find(PyObject* key) const {
  if (dict_) {
    PyObject* v = PyDict_GetItemWithError(dict_.ptr(), key);
    if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return v;
  }
  PyObject* const* pairs = Pairs();
  // Keys are distinct exact str: the key object itself is the usual hit, an equal str the rest.
  for (std::uint32_t i = 0; i < count_; ++i) {
    if (pairs[2 * i] == key) return pairs[2 * i + 1];
  }
  for (std::uint32_t i = 0; i < count_; ++i) {
    if (PyUnicode_Compare(pairs[2 * i], key) == 0) return pairs[2 * i + 1];
  }
  return nullptr;
}

template <std::size_t kInline>
int Entries<kInline>::Traverse(visitproc visit, void* arg) const {
  Py_VISIT(dict_.ptr());
  PyObject* const* pairs = Pairs();
  for (std::uint32_t i = 0; i < 2 * count_; ++i) Py_VISIT(pairs[i]);
  return 0;
}

py::object NewMessage(const StoredMessage& m, py::handle status) {
  // The maps are made on first read: a message of texts and numbers is made out of the collector,
  // so that a read of 100,000 gives the young collections nothing to walk and the old generation
  // nothing to grow by.
  Message made{m.message_id, m.sender_id, m.receiver_id, {}, m.message_type,
               py::reinterpret_borrow<py::object>(status ? status.ptr() : m.status.ptr()), {}, m.correlation_id};
  m.content.CopyInto(made.content);
  m.metadata.CopyInto(made.metadata);
  return qo::py::NewInstance(std::move(made));
}

int TraverseStored(const Stored& st, visitproc visit, void* arg) {
  const StoredMessage& m = st.msg;
  for (const py::object* f : {&m.message_id, &m.sender_id, &m.receiver_id, &m.message_type, &m.status,
                              &m.correlation_id}) {
    Py_VISIT(f->ptr());
  }
  if (int r = m.content.Traverse(visit, arg)) return r;
  return m.metadata.Traverse(visit, arg);
}

OrgEntry& Mailbox::EntryFor(Py_hash_t hash) {
  auto [it, inserted] = by_org_.try_emplace(hash);
  if (inserted) it->second.hash = hash;
  return it->second;
}

void Mailbox::Release(OrgEntry* entry) {
  if (--entry->count > 0) return;
  by_org_.erase(entry->hash);
}

void Mailbox::Index(Stored& st) {
  PyObject* sender = st.msg.sender_id.ptr();
  PyObject* receiver = st.msg.receiver_id.ptr();
  const bool sender_text = PyUnicode_CheckExact(sender);
  const bool receiver_text = PyUnicode_CheckExact(receiver);
  if (sender_text) {
    OrgEntry& e = EntryFor(TextHash(sender));
    Append(e.sent, &st, &Stored::by_sender);
    ++e.count;
    st.sender_org = &e;
  }
  // A copy on both chains of one entry (sent to itself, or between ids of one hash) is read once.
  if (receiver_text) {
    OrgEntry& e = EntryFor(TextHash(receiver));
    Append(e.received, &st, &Stored::by_receiver);
    ++e.count;
    st.receiver_org = &e;
  }
  if (!sender_text || !receiver_text) {
    Append(odd_, &st, &Stored::by_odd);
    st.odd = true;
  }
}

void Mailbox::Unindex(Stored& st) {
  if (st.sender_org != nullptr) {
    Remove(st.sender_org->sent, &st, &Stored::by_sender);
    Release(std::exchange(st.sender_org, nullptr));
  }
  if (st.receiver_org != nullptr) {
    Remove(st.receiver_org->received, &st, &Stored::by_receiver);
    Release(std::exchange(st.receiver_org, nullptr));
  }
  if (st.odd) {
    Remove(odd_, &st, &Stored::by_odd);
    st.odd = false;
  }
}

void Mailbox::File(const Message& source) {
  // Built in place: a stored copy's entries may sit inside it, so it never moves.
  Stored& st = mail_.emplace_back();
  StoredMessage& copy = st.msg;
  try {
    copy.message_id = source.message_id;
    copy.sender_id = source.sender_id;
    copy.receiver_id = source.receiver_id;
    copy.message_type = source.message_type;
    copy.status = source.status;
    copy.correlation_id = source.correlation_id;
    TakeMap(copy.content, source.content);
    TakeMap(copy.metadata, source.metadata);
  } catch (...) {
    mail_.pop_back();
    throw;
  }
  st.seq = next_seq_++;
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
  ++size_;
  MailIt it = std::prev(mail_.end());
  if (indexed_) {
    Index(*it);
  } else if (size_ > kIndexFrom) {
    // Walking the mailbox in order keeps every chain in delivery order.
    indexed_ = true;
    for (Stored& held : mail_) {
      if (!Gone(held)) Index(held);
    }
  }
  IndexExpiry(it);
}

// A copy of the caller's own number types joins the run of its time to live when its stamp is not
// before the run's last (InOrder); a time to live without a run takes an idle one, or a new one
// while there are fewer than kMaxRuns; the side list takes the rest, and a copy whose stamp is not
// equal to itself (a NaN). The comparisons run Python code, which may file other copies: each
// run is looked up again after them.
void Mailbox::FileGeneric(MailIt it) {
  if (comparing_) {
    generic_.push_back(it);
    return;
  }
  FlagUp comparing(comparing_);
  PyObject *sent = nullptr, *ttl = nullptr;
  TimeFields(it->msg, &sent, &ttl);
  std::size_t idle = SIZE_MAX;
  for (std::size_t r = 0; r < generic_runs_.size(); ++r) {
    if (generic_runs_[r].empty()) {
      if (idle == SIZE_MAX) idle = r;
      continue;
    }
    const MailIt last = generic_runs_[r].back();
    PyObject *last_sent = nullptr, *last_ttl = nullptr;
    TimeFields(last->msg, &last_sent, &last_ttl);
    if (!SameTtl(ttl, last_ttl)) continue;
    if (InOrder(sent, last_sent) && generic_runs_[r].back() == last) {
      generic_runs_[r].push_back(it);
    } else {
      generic_.push_back(it);  // the clock went back for this time to live
    }
    return;
  }
  if (InOrder(sent, nullptr)) {
    if (idle < generic_runs_.size() && generic_runs_[idle].empty()) {
      generic_runs_[idle].push_back(it);
      return;
    }
    if (generic_runs_.size() < kMaxRuns) {
      generic_runs_.emplace_back().push_back(it);
      return;
    }
  }
  generic_.push_back(it);
}

void Mailbox::IndexExpiry(MailIt it) {
  if (it->kind == Stored::kGeneric) {
    FileGeneric(it);
    return;
  }
  if (it->kind != Stored::kIndexed) return;
  // The run of its time to live takes the copy unless the clock went back; a time to live without a
  // run gets an idle one, or a new one while there are fewer than kMaxRuns. The heap takes the rest.
  std::size_t idle = runs_.size();
  bool refused = false;
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    Run& run = runs_[r];
    if (run.entries.empty()) {
      if (idle == runs_.size()) idle = r;
      continue;
    }
    if (run.ttl == it->ttl) {
      if (it->sent >= run.entries.back().sent) {
        it->run = static_cast<std::uint32_t>(r);
        it->run_pos = run.base + run.entries.size();
        run.entries.push_back(RunEntry{it->sent, it});
        return;
      }
      refused = true;
      break;
    }
  }
  if (!refused) {
    if (idle == runs_.size() && runs_.size() < kMaxRuns) runs_.emplace_back();
    if (idle < runs_.size()) {
      Run& run = runs_[idle];
      run.ttl = it->ttl;
      it->run = static_cast<std::uint32_t>(idle);
      it->run_pos = run.base;
      run.entries.push_back(RunEntry{it->sent, it});
      return;
    }
  }
  expiry_.push_back(Deadline{it->sent + it->ttl, it});
  std::push_heap(expiry_.begin(), expiry_.end(), std::greater<>());
}

// The expired copies, taken out of the expiry indexes: into `gone` (with `collect`, also those of the
// runs), and counted in `*run_expired` for the runs, whose live marks move past them.
void Mailbox::FindExpired(py::handle now, bool collect, std::vector<MailIt>& gone, std::size_t& run_expired) {
  double now_value = 0;
  const bool plain = PlainNumber(now, &now_value);
  // In a run, `now - sent > ttl` holds for a prefix of its live copies: the stamps only grow along
  // it. Dropping that prefix is moving the live mark past it.
  for (std::size_t r = 0; !plain && r < runs_.size(); ++r) {
    // A reading of another number type: each copy tested the way Python would, from the first live.
    while (runs_[r].live - runs_[r].base < runs_[r].entries.size()) {
      const MailIt it = runs_[r].entries[runs_[r].live - runs_[r].base].it;
      if (!ExpiredByPython(*it, now)) break;
      if (collect) gone.push_back(it);
      ++run_expired;
      ++runs_[r].live;
    }
  }
  for (Run& run : runs_) {
    if (!plain) break;
    const std::size_t count = run.entries.size();
    const auto first = static_cast<std::size_t>(run.live - run.base);
    if (first == count) continue;
    auto expired_at = [&](std::size_t i) { return now_value - run.entries[i].sent > run.ttl; };
    if (!expired_at(first)) continue;
    // Galloping from the front: the cost follows what expired, not the length of the run. Entries
    // first..known have expired; the first live one is past known and at most at known + step.
    std::size_t known = first, step = 1;
    while (known + step < count && expired_at(known + step)) {
      known += step;
      step *= 2;
    }
    std::size_t lo = known + 1, hi = std::min(known + step, count);
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (expired_at(mid)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (collect) {
      for (std::size_t i = first; i < lo; ++i) gone.push_back(run.entries[i].it);
    }
    run_expired += lo - first;
    run.live = run.base + lo;
  }
  if (!plain && !expiry_.empty()) {
    // The copies no run took, each tested the way Python would (the heap's order is by plain sums).
    std::vector<MailIt> held;
    for (const Deadline& d : expiry_) held.push_back(d.it);
    std::vector<MailIt> out;
    for (MailIt it : held) {
      if (ExpiredByPython(*it, now)) out.push_back(it);
    }
    if (!out.empty()) {
      auto by_seq = [](MailIt a, MailIt b) { return a->seq < b->seq; };
      std::sort(out.begin(), out.end(), by_seq);
      std::erase_if(expiry_,
                    [&](const Deadline& d) { return std::binary_search(out.begin(), out.end(), d.it, by_seq); });
      std::make_heap(expiry_.begin(), expiry_.end(), std::greater<>());
      gone.insert(gone.end(), out.begin(), out.end());
    }
  }
  if (plain && !expiry_.empty()) {
    // Deadlines within a relative slack of now are popped and tested exactly, so rounding in the
    // deadline's sum never decides.
    const double slack = 1e-9 * std::max({1.0, std::fabs(now_value)});
    std::vector<Deadline> keep;
    while (!expiry_.empty() && expiry_.front().at <= now_value + slack) {
      std::pop_heap(expiry_.begin(), expiry_.end(), std::greater<>());
      Deadline d = expiry_.back();
      expiry_.pop_back();
      if (now_value - d.it->sent > d.it->ttl) {
        gone.push_back(d.it);
      } else {
        keep.push_back(d);
      }
    }
    for (const Deadline& d : keep) {
      expiry_.push_back(d);
      std::push_heap(expiry_.begin(), expiry_.end(), std::greater<>());
    }
  }
  for (std::size_t r = 0; r < generic_runs_.size(); ++r) {
    while (!generic_runs_[r].empty() && ExpiredByPython(*generic_runs_[r].front(), now)) {
      gone.push_back(generic_runs_[r].front());
      generic_runs_[r].pop_front();
    }
  }
  for (std::size_t i = 0; i < generic_.size();) {
    if (ExpiredByPython(*generic_[i], now)) {
      gone.push_back(generic_[i]);
      generic_[i] = generic_.back();
      generic_.pop_back();
    } else {
      ++i;
    }
  }
}

py::object Mailbox::Sweep(py::handle now, bool collect, py::handle expired) {
  if (size_ == 0 || comparing_) return collect ? py::list() : py::object();
  // Python code run by the tests below may file copies (appending to runs, adding one), never take
  // any out: each run is looked up again after it.
  FlagUp comparing(comparing_);
  std::vector<MailIt> gone;  // with `collect`, every expired copy; else those outside the runs
  std::size_t run_expired = 0;
  try {
    FindExpired(now, collect, gone, run_expired);
  } catch (...) {
    // A test that raised (the caller's number type) ends the sweep: what it found expired before
    // is dropped, as a sending operation's sweep drops it, so the mailbox stays whole.
    std::size_t outside = 0;
    for (MailIt it : gone) {
      if (it->run != UINT32_MAX) continue;
      MarkDropped(*it);
      doomed_.push_back(it);
      ++outside;
    }
    size_ -= outside + run_expired;
    dropped_count_ += outside + run_expired;
    throw;
  }
  if (!collect) {
    for (MailIt it : gone) {
      MarkDropped(*it);
      doomed_.push_back(it);
    }
    size_ -= gone.size() + run_expired;
    dropped_count_ += gone.size() + run_expired;
    return py::object();
  }
  py::list removed;
  if (gone.empty()) return removed;
  MailList freed;  // let go after the sweep, with the mailbox whole
  std::sort(gone.begin(), gone.end(), [](MailIt a, MailIt b) { return a->seq < b->seq; });
  qo::py::GcPause pause;  // many new records, none of which can be part of a cycle yet
  for (MailIt it : gone) {
    Unindex(*it);
    removed.append(NewMessage(it->msg, expired));
    --size_;
    // A run's copy stays, emptied, in the run's dropped prefix until FreeDropped frees it.
    if (it->run == UINT32_MAX) {
      Erase(it, freed);
    } else {
      ++dropped_count_;
    }
  }
  return removed;
}

Mailbox::~Mailbox() {
  while (!mail_.empty()) {
    mail_.pop_front();  // the node is off the list before what the copy held is let go
    qo::py::OfferWhileFreeing();
  }
  // A large organization index (C++ data alone, an allocation per entry: 200,000 take tens of
  // milliseconds to free) is freed on a pool thread.
  constexpr std::size_t kFreeOnPoolEntries = 16 * 1024;
  if (by_org_.size() > kFreeOnPoolEntries) qo::parallel::FreeOnPool(std::move(by_org_));
}

std::size_t Mailbox::FreeDropped(std::size_t limit) {
  if (comparing_) return dropped_count_;  // the sweep under way may hold some of them
  MailList freed;
  const std::size_t left = FreeDroppedInto(limit, freed);
  return left;  // `freed` is let go here, with the mailbox whole
}

std::size_t Mailbox::FreeDroppedInto(std::size_t limit, MailList& freed) {
  // Before the organization index exists no copy is on its chains, and freeing a copy need not
  // touch the part of it that holds its links.
  std::size_t n = 0;
  for (; n < limit && !doomed_.empty(); ++n) {
    MailIt it = doomed_.front();
    doomed_.pop_front();
    if (indexed_) Unindex(*it);
    Erase(it, freed);
  }
  for (Run& run : runs_) {
    for (; n < limit && run.base < run.live; ++n) {
      MailIt it = run.entries.front().it;
      run.entries.pop_front();
      ++run.base;
      if (indexed_) Unindex(*it);
      Erase(it, freed);
    }
  }
  dropped_count_ -= n;
  return dropped_count_;
}

// Counts a read under way (see Erase). The last read to end frees the copies taken out meanwhile,
// stepping the read's turns as it goes (or at once when the read failed); once another read has begun
// it leaves the rest to that one, whose place may be on them.
class Mailbox::ReadHold {
 public:
  explicit ReadHold(Mailbox& box) : box_(box) { ++box_.readers_; }
  ReadHold(const ReadHold&) = delete;
  ReadHold& operator=(const ReadHold&) = delete;
  ~ReadHold() {
    if (!ended_) End(nullptr);
  }
  void End(qo::py::GilTurns* turns) {
    ended_ = true;
    --box_.readers_;
    // Freeing a copy may run Python code (a finaliser of what it held), which may begin a read.
    while (box_.readers_ == 0 && !box_.kept_.empty()) {
      MailIt it = box_.kept_.back();
      box_.kept_.pop_back();
      box_.mail_.erase(it);
      if (turns != nullptr) turns->Step();
    }
  }

 private:
  Mailbox& box_;
  bool ended_ = false;
};

py::list Mailbox::Read(py::handle organization_id, py::handle now) {
  py::list out;
  if (size_ == 0) return out;
  double now_value = 0;
  const bool plain = PlainNumber(now, &now_value);
  ReadHold hold(*this);
  // The mailbox as it is now: copies delivered from here on come after every copy it held, and a
  // copy it held was live unless dropped before (a mark below `begun`, or before its run's live mark).
  const std::uint64_t end = next_seq_;
  const std::uint64_t begun = ++drops_;
  std::array<std::uint64_t, kMaxRuns> run_live{};
  const std::size_t runs = runs_.size();  // a run added later holds none of these copies
  for (std::size_t r = 0; r < runs; ++r) run_live[r] = runs_[r].live;
  auto gone_before = [&](const Stored& st) {
    return (st.dropped && st.drop_mark < begun) || (st.run < runs && st.run_pos < run_live[st.run]);
  };
  qo::py::GilTurns turns;
  // Each record is made with the collector paused (a new copy of a stored record: no cycle yet), never
  // across a step, so threads let in meanwhile collect as they would.
  auto take = [&](const Stored& st) {
    if (Concerns(st, organization_id) && !gone_before(st) && !IsExpired(st, now, plain, now_value)) {
      qo::py::GcPause pause;
      out.append(NewMessage(st.msg));
    }
    turns.Step();
  };
  if (!indexed_ || !PyUnicode_CheckExact(organization_id.ptr())) {
    for (auto it = mail_.begin(); it != mail_.end() && it->seq < end; ++it) take(*it);
    hold.End(&turns);
    return out;
  }
  // The two chains of the id's hash and the side list of odd ids, merged in delivery order; a copy
  // on two of them is taken once, and only when it concerns this very id.
  auto before_end = [end](const Stored* c) { return c != nullptr && c->seq < end ? c : nullptr; };
  auto found = by_org_.find(TextHash(organization_id.ptr()));
  const OrgEntry* entry = found != by_org_.end() ? &found->second : nullptr;
  const Stored* sent = before_end(entry != nullptr ? entry->sent.head : nullptr);
  const Stored* received = before_end(entry != nullptr ? entry->received.head : nullptr);
  const Stored* odd = before_end(odd_.head);
  while (sent != nullptr || received != nullptr || odd != nullptr) {
    std::uint64_t next = UINT64_MAX;
    for (const Stored* c : {sent, received, odd}) {
      if (c != nullptr) next = std::min(next, c->seq);
    }
    const Stored* pick = nullptr;
    if (sent != nullptr && sent->seq == next) {
      pick = sent;
      sent = before_end(sent->by_sender.next);
    }
    if (received != nullptr && received->seq == next) {
      pick = received;
      received = before_end(received->by_receiver.next);
    }
    if (odd != nullptr && odd->seq == next) {
      pick = odd;
      odd = before_end(odd->by_odd.next);
    }
    take(*pick);
  }
  hold.End(&turns);
  return out;
}

int Mailbox::Traverse(visitproc visit, void* arg) const {
  for (const Stored& st : mail_) {
    if (int r = TraverseStored(st, visit, arg)) return r;
  }
  return 0;
}

template class Entries<2>;
template class Entries<6>;

}  // namespace qo::mod::swarm::mailbox
