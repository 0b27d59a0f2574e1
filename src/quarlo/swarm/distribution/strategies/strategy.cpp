// The bodies of the nine distribution strategies (no module of its own: each strategy's module binds
// its class from here).
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

#include "bridge/owned_items.hpp"
#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "quarlo/swarm/types/models.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace qo::mod::swarm::distribution {
namespace {

// Ranks, rotates or draws among candidate organizations and exposes each way of choosing as a
// Python class. BindDistributionStrategy turns a runtime kind into a BindOne instantiation, whose
// select goes to SelectScored, SelectRoundRobin or SelectRandom. Scored kinds compute one number
// per candidate and let PickBy keep the best, with ties settled by organization id. Only round
// robin and random use state between calls, the cursor and the generator in State. Field reads
// take a short way for the built-in descriptor and go through Python attributes otherwise, so
// other candidate objects work too.
const char* NameOf(DistKind kind) {
  switch (kind) {
    case DistKind::kCapability: return "capability";
    case DistKind::kCost: return "cost";
    case DistKind::kPriority: return "priority";
    case DistKind::kLatency: return "latency";
    case DistKind::kLoad: return "load";
    case DistKind::kAvailability: return "availability";
    case DistKind::kConfidence: return "confidence";
    case DistKind::kRoundRobin: return "round_robin";
    case DistKind::kRandom: return "random";
  }
  return "";
}

// A descriptor's field as float() reads a number (a bool 0 or 1, NaN kept); text and None refused.
double AsFloat(py::handle value, const char* what) {
  // An exact float is returned as it is, without the general number reader; NaN therefore reaches
  // the ranking unchanged.
  if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
  return *qo::py::ReadNumber(value, what, qo::py::kAsReal);
}

using Descriptor = qo::mod::swarm::models::OrganizationDescriptor;

// A numeric field of a descriptor as a float: read from the built-in record directly, else by
// attribute.
double Field(py::handle org, py::object Descriptor::*member, const char* name) {
  if (const Descriptor* d = qo::py::AsExactly<Descriptor>(org)) return AsFloat(d->*member, name);
  return AsFloat(qo::py::Attr(org, qo::py::Name(name)), name);
}

// Serves both the tie-break of the pickers and the sort of round robin, so the two agree on what a
// candidate's id is.
py::object IdOf(py::handle org) {
  if (const Descriptor* d = qo::py::AsExactly<Descriptor>(org)) return d->organization_id;
  return qo::py::Attr(org, "organization_id");
}

// Ordinal comparison of two ids (code points): Python's own comparison of the texts.
bool IdLess(py::handle a, py::handle b) {
  int less = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  // A negative result means the comparison itself raised; the pending Python error is thrown on
  // instead of being taken as "not less".
  if (less < 0) throw py::error_already_set();
  return less == 1;
}

// Calls `fn(item)` for the items of `seq` until it returns true; a list or tuple is read in place
// (each item held while `fn` runs, and the length read afresh, so a callback that changes the list
// cannot make it read past the end), anything else iterated.
template <class F>
void Each(py::handle seq, F&& fn) {
  PyObject* p = seq.ptr();
  if (PyList_CheckExact(p) || PyTuple_CheckExact(p)) {
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(p); ++i) {
      py::object item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(p, i));
      if (fn(py::handle(item))) return;
    }
    return;
  }
  for (py::handle item : seq) {
    if (fn(item)) return;
  }
}

// The most required entries tested by comparing texts; a larger set is asked as a set.
constexpr std::size_t kTextScan = 8;

// The smallest key of `candidates` as Pick states it, with the score inlined.
template <class Score>
py::object PickBy(py::handle candidates, Score&& score, bool largest) {
  // Negating the score lets one "smaller wins" loop serve both directions: confidences 0.4 and 0.9
  // become -0.4 and -0.9, and -0.9 is the smaller key.
  const double sign = largest ? -1.0 : 1.0;
  py::object best, best_id;
  double best_key = 0.0;
  Each(candidates, [&](py::handle c) {
    const double key = sign * score(c);
    // The first candidate is taken whatever its key. A NaN key compares false in both tests, so a
    // later NaN never displaces the held candidate, and a NaN that came first stays.
    if (!best || key < best_key) {
      best = py::reinterpret_borrow<py::object>(c);
      best_id = py::object();  // read only when a tie needs it
      best_key = key;
    } else if (key == best_key) {
      // The held candidate's id is fetched at the first tie and kept for further ties, so a run
      // without ties reads no id at all.
      if (!best_id) best_id = IdOf(best);
      py::object id = IdOf(c);
      // The test is strict, so of two candidates with equal key and equal id the earlier one
      // stays.
      if (IdLess(id, best_id)) {
        best = py::reinterpret_borrow<py::object>(c);
        best_id = std::move(id);
      }
    }
    // Returning false keeps Each going: a better candidate may still come last.
    return false;
  });
  if (!best) qo::py::RaiseBuiltin(PyExc_ValueError, "pick: no candidates to choose from");
  return best;
}

// The state behind every strategy class. The cursor starts as an empty dict and rng as a null
// handle; the constructors in BindOne set the kind, and for random the generator.
struct State {
  DistKind kind = DistKind::kCapability;
  py::dict cursor;  // round robin: tuple of sorted ids -> next position
  py::object rng;   // random: the generator drawn from
};

// pybind11 ties one Python class to one C++ type, so each kind needs a type of its own although
// the data is the same.
template <DistKind K>
struct StateOf : State {};

// Gives the capabilities as the candidate holds them; CountShared does the reduction to distinct
// entries.
py::object CapabilitiesOf(py::handle org) {
  if (const Descriptor* d = qo::py::AsExactly<Descriptor>(org)) return d->capabilities;
  return qo::py::Attr(org, "capabilities");
}

// Maps each scoring kind to its number and direction: lowest wins for cost, priority, latency and
// load, highest for capability, availability and confidence. Round robin and random would reach
// the default and give None, but BindOne sends them elsewhere.
py::object SelectScored(DistKind kind, py::handle task, py::handle candidates) {
  switch (kind) {
    case DistKind::kCapability: {
      // Built once before the scan, so the task's attribute is read and its set made a single time
      // however many candidates follow.
      RequiredCapabilities required(qo::py::Attr(task, "required_capabilities"));
      return PickBy(candidates, [&required](py::handle org) {
        return static_cast<double>(required.CountShared(CapabilitiesOf(org)));
      }, true);
    }
    case DistKind::kCost: return PickBy(candidates, [](py::handle o) { return Field(o, &Descriptor::cost_per_request, "cost_per_request"); }, false);
    case DistKind::kPriority: return PickBy(candidates, [](py::handle o) { return Field(o, &Descriptor::priority, "priority"); }, false);
    case DistKind::kLatency: return PickBy(candidates, [](py::handle o) { return Field(o, &Descriptor::avg_latency_ms, "avg_latency_ms"); }, false);
    case DistKind::kLoad: return PickBy(candidates, [](py::handle o) { return LoadRatio(o); }, false);
    case DistKind::kAvailability:
      // Free slots are an absolute count, unlike the load ratio: 2 of 5 in use leaves 3 and beats
      // 90 of 92, which leaves 2. A candidate over its limit gets a negative count and ranks below
      // a full one.
      return PickBy(candidates, [](py::handle o) { return Field(o, &Descriptor::max_concurrent, "max_concurrent") - Field(o, &Descriptor::current_load, "current_load"); }, true);
    case DistKind::kConfidence: return PickBy(candidates, [](py::handle o) { return Field(o, &Descriptor::confidence, "confidence"); }, true);
    default: break;
  }
  return py::none();
}

// The UTF-8 form of an exact str without a copy, when it has one (not for lone surrogates). Byte
// order of UTF-8 is code-point order, so comparing these compares the texts as Python does.
bool Utf8Of(PyObject* text, std::string_view* out) {
  if (!PyUnicode_CheckExact(text)) return false;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) {
    // A text that cannot be encoded is no failure here; the error is cleared so that it does not
    // surface in a later Python call, and the caller compares through Python instead.
    PyErr_Clear();
    return false;
  }
  *out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

// Sorts the candidates by id, looks up the position stored for that tuple of ids, returns the
// candidate there and stores the next position. Ids c, a, b sort to (a, b, c); calls then give a,
// b, c, and after index 2 the position is (2 + 1) % 3 = 0 again. Input order does not matter, and
// a different set of ids has its own position, starting at 0.
py::object SelectRoundRobin(State& s, py::handle candidates) {
  // A new list is made, so attribute reads that run Python code work on a snapshot and not on the
  // caller's own sequence.
  py::list ordered = qo::py::Steal<py::list>(PySequence_List(candidates.ptr()));
  if (ordered.empty()) qo::py::RaiseBuiltin(PyExc_ValueError, "round robin: no candidates to choose from");
  struct Item {
    py::object id, candidate;
    std::string_view text;
  };
  std::vector<Item> items;  // input order
  items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(ordered.ptr())));
  bool texts = true;
  for (py::handle c : ordered) {
    Item item{IdOf(c), py::reinterpret_borrow<py::object>(c), {}};
    // The view points into UTF-8 data owned by the id's str, which Item keeps alive. One id
    // without such a form turns the flag off for good, and the later ids are not converted.
    texts = texts && Utf8Of(item.id.ptr(), &item.text);
    items.push_back(std::move(item));
  }
  if (texts) {
    // Stable, so candidates with equal ids keep their input order and each still gets its turn.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.text < b.text; });
  } else {
    // One odd id sends the whole sort through Python's comparison, as the two orderings must not
    // be mixed within a sort.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return IdLess(a.id, b.id); });
  }
  py::tuple key(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // PyTuple_SET_ITEM takes over a reference, hence the inc_ref: the item keeps its own id as
    // well.
    PyTuple_SET_ITEM(key.ptr(), static_cast<Py_ssize_t>(i), items[i].id.inc_ref().ptr());
  }
  PyObject* stored = PyDict_GetItemWithError(s.cursor.ptr(), key.ptr());
  // A null result means either "not stored yet" or a failed lookup, for instance an unhashable id;
  // only the pending error tells them apart.
  if (stored == nullptr && PyErr_Occurred()) throw py::error_already_set();
  const std::size_t index = stored != nullptr ? py::cast<std::size_t>(stored) : 0;  // own number: a cursor this strategy keeps
  // The position written is below the item count, and the key holds one id per item, so it fits
  // the next call that finds this key. It is advanced before the candidate is returned.
  s.cursor[key] = py::int_((index + 1) % items.size());
  return items[index].candidate;
}

// Copies the candidates into a list to get a length and indexing from any iterable, then makes one
// draw per selection.
py::object SelectRandom(State& s, py::handle candidates) {
  py::list list = qo::py::Steal<py::list>(PySequence_List(candidates.ptr()));
  if (!list) throw py::error_already_set();
  if (list.empty()) qo::py::RaiseBuiltin(PyExc_ValueError, "random: no candidates to choose from");
  // randrange(n) gives 0 to n - 1, so each position can be drawn. The method is looked up by name,
  // so an injected object needs nothing but randrange.
  py::object position = s.rng.attr("randrange")(list.size());
  return list[position];
}

// Builds the Python class of one kind. The `if constexpr` branches give the rng argument and _rng
// to random only and _cursor to round robin only; the other classes take no arguments.
template <DistKind K>
void BindOne(py::module_& m, const char* class_name, const char* doc) {
  using T = StateOf<K>;
  py::class_<T> cls(m, class_name, doc, qo::py::GcMembers<T, &State::cursor, &State::rng>());
  if constexpr (K == DistKind::kRandom) {
    cls.def(py::init([](py::object rng) {
              T s;
              s.kind = K;
              // None gives each instance a fresh generator. A generator passed in is kept itself,
              // so a seeded one makes the draws repeatable and shares its state with the caller.
              s.rng = rng.is_none() ? py::object(qo::py::Imported(qo::py::ImportName::kRandomRandom)()) : rng;
              return s;
            }),
            py::arg("rng") = py::none());
    qo::py::DefPlainProperty(cls, "_rng", py::cpp_function([](py::object self) { return qo::py::Self<T>(self).rng; }),
                             "The generator drawn from.");
  } else {
    cls.def(py::init([] {
      T s;
      s.kind = K;
      return s;
    }));
  }
  if constexpr (K == DistKind::kRoundRobin) {
    qo::py::DefPlainProperty(cls, "_cursor",
                             py::cpp_function([](py::object self) { return py::object(qo::py::Self<T>(self).cursor); }),
                             "Sorted candidate ids -> the position of the next candidate.");
  }
  // The getter captures this string by value, since it outlives BindOne.
  std::string name = NameOf(K);
  qo::py::DefPlainProperty(cls, "name", py::cpp_function([name](py::object) { return name; }), "The strategy's name.");
  qo::py::DefAsyncImmediate(cls, "select",
                            qo::py::MakeFast("select",
                                             [](T& self, py::object task, py::object candidates) {
                                               // K is known at compile time, so each class holds
                                               // just its own branch. Round robin and random never
                                               // look at `task`.
                                               if constexpr (K == DistKind::kRoundRobin) {
                                                 return SelectRoundRobin(self, candidates);
                                               } else if constexpr (K == DistKind::kRandom) {
                                                 return SelectRandom(self, candidates);
                                               } else {
                                                 return SelectScored(K, task, candidates);
                                               }
                                             }),
                            "self, task, candidates", "One of `candidates`, itself: the organization for the task.");
}

}  // namespace

// The form for callers that pass a std::function. It ranks as PickBy does but reads every
// candidate's id up front, so a candidate without an id raises even when there is no tie.
py::object Pick(py::handle candidates, const std::function<double(py::handle)>& score, bool largest) {
  const double sign = largest ? -1.0 : 1.0;
  py::object best, best_id;
  double best_key = 0.0;
  for (py::handle c : candidates) {
    const double key = sign * score(c);
    py::object id = IdOf(c);
    if (!best || key < best_key || (key == best_key && IdLess(id, best_id))) {
      best = py::reinterpret_borrow<py::object>(c);
      best_id = id;
      best_key = key;
    }
  }
  if (!best) qo::py::RaiseBuiltin(PyExc_ValueError, "pick: no candidates to choose from");
  return best;
}

// Load 3 of 4 gives 0.75. With a limit of 0 and a load of 2 the divisor becomes 1 and the ratio
// 2.0.
double LoadRatio(py::handle org) {
  const double load = Field(org, &Descriptor::current_load, "current_load");
  // The floor of 1.0 prevents a division by zero and keeps a negative limit from turning the
  // ratio's sign.
  const double limit = std::max(Field(org, &Descriptor::max_concurrent, "max_concurrent"), 1.0);
  return load / limit;
}

// Collects the entries into a set, which drops duplicates, then decides once whether the direct
// text comparison may be used. With no entries the text mode stays on and nothing ever matches, so
// the capability strategy scores all candidates 0 and the smallest id wins.
RequiredCapabilities::RequiredCapabilities(py::handle required) {
  for (py::handle c : required) qo::py::SetAdd(set_, c);
  for (py::handle c : set_) {
    // The size is tested before adding, so eight texts are kept and a ninth switches to the set.
    if (!PyUnicode_CheckExact(c.ptr()) || texts_.size() == kTextScan) {
      all_text_ = false;
      texts_.clear();
      break;
    }
    texts_.emplace_back(c.ptr(), PyObject_Hash(c.ptr()));  // held by set_; a str's hash never fails
  }
}

// Stops at the first match: the lambda's return value is also the signal that ends Each.
bool RequiredCapabilities::SharedWith(py::handle capabilities) const {
  bool found = false;
  Each(capabilities, [&](py::handle c) {
    if (all_text_ && PyUnicode_CheckExact(c.ptr())) {
      const Py_hash_t h = PyObject_Hash(c.ptr());
      for (const auto& [text, hash] : texts_) {
        // The hash rejects most different texts cheaply; identity then spares the character
        // comparison for the same object.
        if (hash == h && (text == c.ptr() || PyUnicode_Compare(text, c.ptr()) == 0)) return found = true;
      }
      return false;
    }
    // Reached for a required set that is not all text or too large, or for a capability that is
    // not an exact str; a subclass may define its own hash and equality, which the set respects.
    const int has = PySet_Contains(set_.ptr(), c.ptr());
    if (has < 0) throw py::error_already_set();
    return found = has == 1;
  });
  return found;
}

// Counts directly when both sides are exact strs in a list or tuple, and otherwise builds a set of
// the capabilities and tests each required entry against it.
std::size_t RequiredCapabilities::CountShared(py::handle capabilities) const {
  PyObject* p = capabilities.ptr();
  if (all_text_ && (PyList_CheckExact(p) || PyTuple_CheckExact(p))) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(p);
    bool texts = true;
    for (Py_ssize_t i = 0; i < n && texts; ++i) texts = PyUnicode_CheckExact(PySequence_Fast_GET_ITEM(p, i));
    if (texts) {
      // Nothing below runs Python code, so the items stay where they are.
      std::size_t shared = 0;
      // The required entries form the outer loop, and the break ends the search at a match, so
      // repeated capabilities count once: {a, b} against [a, a, c] gives 1.
      for (const auto& [text, hash] : texts_) {
        for (Py_ssize_t i = 0; i < n; ++i) {  // exact str only: no Python code runs
          PyObject* c = PySequence_Fast_GET_ITEM(p, i);
          if (c == text || (PyObject_Hash(c) == hash && PyUnicode_Compare(text, c) == 0)) {
            ++shared;
            break;
          }
        }
      }
      return shared;
    }
  }
  py::set held;
  for (py::handle c : capabilities) qo::py::SetAdd(held, c);
  std::size_t shared = 0;
  for (py::handle c : set_) {
    const int has = PySet_Contains(held.ptr(), c.ptr());
    if (has < 0) throw py::error_already_set();
    shared += has == 1 ? 1 : 0;
  }
  return shared;
}

bool IsActiveStatus(py::handle status) {
  static PyObject* const active = py::str("active").release().ptr();
  static PyObject* equal_seen = nullptr;
  static PyObject* unequal_seen = nullptr;
  PyObject* p = status.ptr();
  // Identity is tested first, so a repeated status object costs no Python comparison.
  if (p == active || p == equal_seen) return true;
  if (p == unequal_seen) return false;
  const bool equal = qo::py::Equal(status, active);
  // Only a str whose comparison is str's own keeps its answer: its text cannot change.
  if (PyUnicode_Check(p) && Py_TYPE(p)->tp_richcompare == PyUnicode_Type.tp_richcompare) {
    PyObject*& seen = equal ? equal_seen : unequal_seen;
    // The cache owns a reference. Without it the object could be freed and its address reused by
    // another status, which would then get the old answer.
    Py_INCREF(p);
    Py_XSETREF(seen, p);
  }
  return equal;
}

bool BelowLimit(py::handle load, py::handle limit) {
  if (PyLong_CheckExact(load.ptr()) && PyLong_CheckExact(limit.ptr())) {
    int a_over = 0, b_over = 0;
    // own number: exact ints, compared as they are
    const long long a = PyLong_AsLongLongAndOverflow(load.ptr(), &a_over);
    const long long b = PyLong_AsLongLongAndOverflow(limit.ptr(), &b_over);  // own number: the same
    // A nonzero flag means the value does not fit a long long; such a pair falls through to
    // Python's comparison, as do bools and floats.
    if (a_over == 0 && b_over == 0) return a < b;
  }
  const int below = PyObject_RichCompareBool(load.ptr(), limit.ptr(), Py_LT);
  if (below < 0) throw py::error_already_set();
  return below == 1;
}

void BindDistributionStrategy(py::module_& m, DistKind kind, const char* class_name) {
  // Indexed by the enum's value, so the order must follow DistKind: kLoad is 4 and takes the fifth
  // text. A new kind needs an entry here, in NameOf and in the switch below.
  static const char* const kDocs[] = {
      "Chooses the candidate sharing the most distinct required capabilities with the task.",
      "Chooses the candidate with the lowest cost_per_request.",
      "Chooses the candidate with the lowest priority number.",
      "Chooses the candidate with the lowest avg_latency_ms.",
      "Chooses the candidate with the lowest load ratio (current_load / max(max_concurrent, 1)).",
      "Chooses the candidate with the most free slots (max_concurrent - current_load).",
      "Chooses the candidate with the highest confidence.",
      "Rotates through the candidates in organization_id order, one rotation per set of candidate ids.",
      "Chooses a candidate uniformly at random from its generator."};
  const char* doc = kDocs[static_cast<int>(kind)];
  switch (kind) {
    case DistKind::kCapability: return BindOne<DistKind::kCapability>(m, class_name, doc);
    case DistKind::kCost: return BindOne<DistKind::kCost>(m, class_name, doc);
    case DistKind::kPriority: return BindOne<DistKind::kPriority>(m, class_name, doc);
    case DistKind::kLatency: return BindOne<DistKind::kLatency>(m, class_name, doc);
    case DistKind::kLoad: return BindOne<DistKind::kLoad>(m, class_name, doc);
    case DistKind::kAvailability: return BindOne<DistKind::kAvailability>(m, class_name, doc);
    case DistKind::kConfidence: return BindOne<DistKind::kConfidence>(m, class_name, doc);
    case DistKind::kRoundRobin: return BindOne<DistKind::kRoundRobin>(m, class_name, doc);
    case DistKind::kRandom: return BindOne<DistKind::kRandom>(m, class_name, doc);
  }
}

}  // namespace qo::mod::swarm::distribution
