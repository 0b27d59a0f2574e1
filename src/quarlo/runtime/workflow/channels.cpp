// quarlo.runtime.workflow.channels: the state channels of a workflow run. One process-wide table of
// named reducers (`_REDUCERS`, a dict applications may extend through register_reducer) with the
// four built-ins, the check that a channel map names only registered reducers, and apply_writes,
// which merges one node's writes into a run's channels.
//
// Channel values stay Python values: the built-in reducers follow Python's own operations
// (list(), +, dict.update) on them, and a reducer an application registers is called with them.
// apply_writes applies the writes of one call all together or not at all: every new value is
// computed first, and only when all reducers have succeeded are they stored. An "append" to a
// channel's list, or a "merge" of text keys into a channel's dict of text keys, that nothing but
// the channels map refers to changes that very container when it is stored instead of copying it
// first: a log that grows by one entry per node costs one append per write, not a copy of the
// whole log, and no one can tell the difference (no other reference exists to see the old value or
// the identity change, and text keys run no Python code while the container changes).
//
// Concurrency: event loop thread, GIL held; the table is shared by every run and takes no lock.
#include "quarlo/runtime/workflow/channels.hpp"

#include <vector>

#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::runtime::workflow::channels {
namespace py = pybind11;

namespace {

// The _REDUCERS dict and the built-in reducer functions (called directly when a channel names one),
// through the import table: the engine applies writes through this module's header.
PyObject* Reducers() { return qo::py::Imported(qo::py::ImportName::kWorkflowReducers).ptr(); }

using qo::py::Steal;

py::object Last(py::handle, py::handle incoming) { return py::reinterpret_borrow<py::object>(incoming); }

// A new list: the current value's elements as list() gives them (none: empty), then the incoming
// list's elements, or the incoming value as one element.
py::object Append(py::handle current, py::handle incoming) {
  py::object out;
  if (current.is_none()) {
    out = Steal(PyList_New(0));
  } else if (PyList_CheckExact(current.ptr())) {
    out = Steal(PyList_GetSlice(current.ptr(), 0, PyList_GET_SIZE(current.ptr())));
  } else {
    out = Steal(PySequence_List(current.ptr()));
  }
  if (PyList_Check(incoming.ptr())) {
    Py_ssize_t n = PyList_GET_SIZE(out.ptr());
    if (PyList_SetSlice(out.ptr(), n, n, incoming.ptr()) < 0) throw py::error_already_set();
  } else if (PyList_Append(out.ptr(), incoming.ptr()) < 0) {
    throw py::error_already_set();
  }
  return out;
}

// start + incoming, where start is the current value when it is true, else 0: Python's `+`.
py::object Add(py::handle current, py::handle incoming) {
  static PyObject* zero = qo::py::Steal(PyLong_FromLong(0)).release().ptr();
  PyObject* start = qo::py::Truthy(current) ? current.ptr() : zero;
  return Steal(PyNumber_Add(start, incoming.ptr()));
}

// A new dict: a copy of the current value when it is true (else empty), updated with the incoming
// value as dict.update does (a mapping, or key/value pairs).
py::object Merge(py::handle current, py::handle incoming) {
  py::object out;
  if (!qo::py::Truthy(current)) {
    out = Steal(PyDict_New());
  } else if (PyDict_Check(current.ptr())) {
    out = Steal(PyDict_Copy(current.ptr()));
  } else {
    out = Steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), current.ptr()));
  }
  if (PyDict_Check(incoming.ptr())) {
    if (PyDict_Update(out.ptr(), incoming.ptr()) < 0) throw py::error_already_set();
  } else {
    Steal(PyObject_CallMethodOneArg(out.ptr(), qo::py::Name("update"), incoming.ptr()));
  }
  return out;
}

// The registered reducer under `name`, or ValueError "unknown channel reducer: 'name'".
PyObject* Reducer(PyObject* name) {
  PyObject* fn = PyDict_GetItemWithError(Reducers(), name);
  if (fn != nullptr) return fn;
  if (PyErr_Occurred()) throw py::error_already_set();
  py::object text = Steal(PyUnicode_FromFormat("unknown channel reducer: %R", name));
  qo::py::Raise(py::handle(PyExc_ValueError), text);
}

py::object Call(PyObject* fn, py::handle current, py::handle incoming) {
  using qo::py::ImportName;
  if (fn == qo::py::Imported(ImportName::kWorkflowReducerLast).ptr()) return Last(current, incoming);
  if (fn == qo::py::Imported(ImportName::kWorkflowReducerAppend).ptr()) return Append(current, incoming);
  if (fn == qo::py::Imported(ImportName::kWorkflowReducerAdd).ptr()) return Add(current, incoming);
  if (fn == qo::py::Imported(ImportName::kWorkflowReducerMerge).ptr()) return Merge(current, incoming);
  PyObject* args[] = {current.ptr(), incoming.ptr()};
  return Steal(PyObject_Vectorcall(fn, args, 2, nullptr));
}

// mapping.get(key): borrowed from a dict, a new reference otherwise; null when absent.
py::object Lookup(PyObject* mapping, PyObject* key) {
  if (PyDict_Check(mapping)) {
    PyObject* v = PyDict_GetItemWithError(mapping, key);
    if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return v != nullptr ? py::reinterpret_borrow<py::object>(v) : py::object();
  }
  PyObject* v = PyObject_GetItem(mapping, key);
  if (v == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
  }
  return py::reinterpret_steal<py::object>(v);
}

// Calls fn(key, value) for each entry of a mapping, in its order.
template <class F>
void ForEachItem(py::handle mapping, F&& fn) {
  if (PyDict_Check(mapping.ptr())) {
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(mapping.ptr(), &pos, &k, &v)) {
      py::object key = py::reinterpret_borrow<py::object>(k), value = py::reinterpret_borrow<py::object>(v);
      fn(key, value);
    }
    return;
  }
  py::object items = qo::py::Attr(mapping, "items")();
  for (py::handle item : items) {
    // Unpacked as `for key, value in mapping.items()` would: exactly two values.
    py::tuple kv = Steal<py::tuple>(PySequence_Tuple(item.ptr()));
    if (PyTuple_GET_SIZE(kv.ptr()) != 2) {
      qo::py::RaiseBuiltin(PyExc_ValueError, "items() of the map must yield (key, value) pairs");
    }
    fn(py::object(kv[0]), py::object(kv[1]));
  }
}

// One computed write waiting to be stored. With `extend` set, `value` is the incoming value of an
// "append" to the list `extend`, or of a "merge" into the dict `extend` (the channel's value when
// the write was computed), joined when it is stored.
struct Pending {
  py::object key, value;
  py::object extend;
};

// True when every key of the dict `d` is exactly a str.
bool TextKeysOnly(PyObject* d) {
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(d, &pos, &k, &v)) {
    if (!PyUnicode_CheckExact(k)) return false;
  }
  return true;
}

// Up to this many writes of one call are kept without a heap allocation (a node writes a few
// channels: every call pays for the inline slots it does not use).
constexpr std::size_t kInlineWrites = 8;

class PendingWrites {
 public:
  explicit PendingWrites(Py_ssize_t expected) {
    if (expected > static_cast<Py_ssize_t>(kInlineWrites)) spill_.reserve(static_cast<std::size_t>(expected));
  }
  void Add(Pending write) {
    if (spill_.empty() && size_ < kInlineWrites) {
      inline_[size_++] = std::move(write);
    } else {
      if (spill_.empty()) {
        for (std::size_t i = 0; i < size_; ++i) spill_.push_back(std::move(inline_[i]));
      }
      spill_.push_back(std::move(write));
    }
  }
  template <class F>
  void ForEach(F&& fn) const {
    if (!spill_.empty()) {
      for (const Pending& p : spill_) fn(p);
    } else {
      for (std::size_t i = 0; i < size_; ++i) fn(inline_[i]);
    }
  }

 private:
  Pending inline_[kInlineWrites];
  std::size_t size_ = 0;
  std::vector<Pending> spill_;
};

// The write of one channel: the reducer named for `key` (or "last") applied to the channel's
// current value and `incoming`, or, for the built-in "append" to a plain list or "merge" of a
// plain dict of text keys into a plain dict of text keys, under a text key of a plain dict, the
// container and `incoming` for Store to join. References are held across the reducer call, which
// may run Python code that changes any of the maps.
Pending Reduce(py::handle channels, py::handle reducers, py::object key, py::object incoming) {
  static PyObject* last = qo::py::Name("last");
  py::object name = Lookup(reducers.ptr(), key.ptr());
  py::object fn = py::reinterpret_borrow<py::object>(Reducer(name ? name.ptr() : last));
  py::object current = Lookup(channels.ptr(), key.ptr());
  if (current && PyDict_CheckExact(channels.ptr()) && PyUnicode_CheckExact(key.ptr())) {
    using qo::py::ImportName;
    const bool append = fn.ptr() == qo::py::Imported(ImportName::kWorkflowReducerAppend).ptr() &&
                        PyList_CheckExact(current.ptr());
    const bool merge = fn.ptr() == qo::py::Imported(ImportName::kWorkflowReducerMerge).ptr() &&
                       PyDict_CheckExact(current.ptr()) && PyDict_CheckExact(incoming.ptr()) &&
                       TextKeysOnly(incoming.ptr()) && TextKeysOnly(current.ptr());
    if (append || merge) return {std::move(key), std::move(incoming), std::move(current)};
  }
  py::object value = Call(fn.ptr(), current ? current : py::none(), incoming);
  return {std::move(key), std::move(value), py::object()};
}

// Stores one computed write in `channels`. An "append" or "merge" changes its container in place
// when the only references to it are the pending write's and the channel's own (a text key of a
// plain dict: the look-up runs no Python code), else joins a copy as Append and Merge do.
void Store(py::handle channels, bool dict, const Pending& p) {
  py::handle value = p.value;
  py::object joined;
  // The values a merge in place replaces are let go only once the channel is stored, as they are
  // when a merged copy replaces the old dict: code their release runs sees the merge complete.
  constexpr Py_ssize_t kInlineReplaced = 2;
  py::object replaced[kInlineReplaced];
  std::vector<py::object> more_replaced;
  Py_ssize_t replaced_count = 0;
  if (p.extend) {
    PyObject* container = p.extend.ptr();
    const bool list = PyList_CheckExact(container);
    PyObject* stored = PyDict_GetItemWithError(channels.ptr(), p.key.ptr());
    if (stored == nullptr && PyErr_Occurred()) throw py::error_already_set();
    const Py_ssize_t ours = stored == container ? 2 : 1;
    if (Py_REFCNT(container) != ours) {
      joined = list ? Append(p.extend, p.value) : Merge(p.extend, p.value);
    } else if (!list) {
      // Owned pairs: filing a key hashes and compares it, which may change the update.
      for (const auto& pair : qo::py::DictPairs(p.value)) {
        PyObject* k = pair.first.ptr();
        PyObject* old = PyDict_GetItemWithError(container, k);
        if (old != nullptr) {
          py::object held = py::reinterpret_borrow<py::object>(old);
          if (replaced_count < kInlineReplaced) {
            replaced[replaced_count++] = std::move(held);
          } else {
            more_replaced.push_back(std::move(held));
          }
        } else if (PyErr_Occurred()) {
          throw py::error_already_set();
        }
      }
      if (PyDict_Update(container, p.value.ptr()) < 0) throw py::error_already_set();
      joined = p.extend;
    } else {
      if (PyList_Check(p.value.ptr())) {
        const Py_ssize_t n = PyList_GET_SIZE(container);
        if (PyList_SetSlice(container, n, n, p.value.ptr()) < 0) throw py::error_already_set();
      } else if (PyList_Append(container, p.value.ptr()) < 0) {
        throw py::error_already_set();
      }
      joined = p.extend;
    }
    value = joined;
  }
  int rc = dict ? PyDict_SetItem(channels.ptr(), p.key.ptr(), value.ptr())
                : PyObject_SetItem(channels.ptr(), p.key.ptr(), value.ptr());
  if (rc < 0) throw py::error_already_set();
}

}  // namespace

void ApplyWrites(py::handle channels, py::handle writes, py::handle reducers) {
  const bool writes_dict = PyDict_Check(writes.ptr());
  PendingWrites pending(writes_dict ? PyDict_GET_SIZE(writes.ptr()) : 0);
  if (writes_dict) {
    // A snapshot of the entries first: a reducer may run Python code that changes `writes`.
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    const Py_ssize_t n = PyDict_GET_SIZE(writes.ptr());
    if (n == 0) return;
    py::object items[kInlineWrites * 2];
    std::vector<py::object> spill;
    Py_ssize_t i = 0;
    while (PyDict_Next(writes.ptr(), &pos, &k, &v)) {
      if (n <= static_cast<Py_ssize_t>(kInlineWrites)) {
        items[2 * i] = py::reinterpret_borrow<py::object>(k);
        items[2 * i + 1] = py::reinterpret_borrow<py::object>(v);
      } else {
        spill.push_back(py::reinterpret_borrow<py::object>(k));
        spill.push_back(py::reinterpret_borrow<py::object>(v));
      }
      ++i;
    }
    py::object* entries = n <= static_cast<Py_ssize_t>(kInlineWrites) ? items : spill.data();
    for (Py_ssize_t j = 0; j < i; ++j) {
      pending.Add(Reduce(channels, reducers, entries[2 * j], entries[2 * j + 1]));
    }
  } else {
    ForEachItem(writes, [&](py::object key, py::object incoming) {
      pending.Add(Reduce(channels, reducers, std::move(key), std::move(incoming)));
    });
  }
  const bool dict = PyDict_Check(channels.ptr());
  pending.ForEach([&](const Pending& p) { Store(channels, dict, p); });
}

py::object ValidateReducers(py::handle reducers) {
  if (PyDict_Check(reducers.ptr()) && PyDict_GET_SIZE(reducers.ptr()) == 0) return py::none();
  py::object values = PyDict_Check(reducers.ptr()) ? Steal(PyDict_Values(reducers.ptr()))
                                                   : py::object(qo::py::Attr(reducers, "values")());
  for (py::handle name : values) {
    int has = PyDict_Contains(Reducers(), name.ptr());
    if (has < 0) {
      // An unhashable name cannot be registered: it is the one to report.
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();
      has = 0;
    }
    if (has == 0) return py::reinterpret_borrow<py::object>(name);
  }
  return py::none();
}

}  // namespace qo::mod::runtime::workflow::channels

namespace qo::modules {

void BindRuntimeWorkflowChannels(py::module_& m) {
  namespace ch = qo::mod::runtime::workflow::channels;
  m.doc() = "State channels of a workflow run: the process-wide table of named reducers (built in: \"last\", "
            "\"append\", \"add\", \"merge\"), its check, and applying a node's writes to a run's channels.";
  m.attr("_REDUCERS") = py::dict();

  struct Builtin {
    const char* attr;
    const char* name;
    py::object (*fn)(py::handle, py::handle);
    const char* doc;
  };
  const Builtin builtins[] = {
      {"_last", "last", &ch::Last, "The incoming value; the current one is ignored."},
      {"_append", "append", &ch::Append,
       "A new list: the current value's elements (none: empty), then the incoming list's elements or the incoming "
       "value."},
      {"_add", "add", &ch::Add, "current + incoming, starting from 0 when the current value is false."},
      {"_merge", "merge", &ch::Merge,
       "A new dict: a copy of the current value (false: empty) updated with the incoming mapping or pairs."},
  };
  for (const Builtin& b : builtins) {
    py::object fn = qo::py::MakeFast(b.attr, b.fn, b.doc);
    qo::py::DefEagerFunction(m, b.attr, fn, "current, incoming", b.doc);
  }

  qo::py::DefEagerFunction(
      m, "register_reducer",
      qo::py::MakeFast("register_reducer",
                       [](py::handle name, py::handle fn) {
                         if (PyDict_SetItem(ch::Reducers(), name.ptr(), fn.ptr()) < 0) throw py::error_already_set();
                       }),
      "name, fn", "Stores `fn` under `name` for every run of the process, replacing what was there.");
  // Registered under interned names, as the names in applications' code are: a look-up then finds
  // the key by identity.
  for (const Builtin& b : builtins) m.attr("register_reducer")(py::handle(qo::py::Name(b.name)), m.attr(b.attr));

  qo::py::DefEagerFunction(
      m, "get_reducer",
      qo::py::MakeFast("get_reducer",
                       [](py::handle name) { return py::reinterpret_borrow<py::object>(ch::Reducer(name.ptr())); }),
      "name", "The reducer registered under `name`; ValueError for a name that is not registered.");
  qo::py::DefEagerFunction(m, "validate_reducers", qo::py::MakeFast("validate_reducers", &ch::ValidateReducers),
                           "reducers",
                           "The first reducer name among the map's values that is not registered, or None.");
  qo::py::DefEagerFunction(
      m, "apply_writes", qo::py::MakeFast("apply_writes", &ch::ApplyWrites), "channels, writes, reducers",
      "Merges `writes` (channel -> value) into `channels` in place, each with the reducer `reducers` names for its "
      "channel (\"last\" when none). All writes of the call are applied, or none when one fails.");

  m.attr("__all__") = py::list(py::make_tuple("register_reducer", "get_reducer", "validate_reducers", "apply_writes"));
}

}  // namespace qo::modules
