// quarlo.capabilities.registry: the directory of capabilities and their resolution to one
// implementation entry. Descriptors, entry lists and strategies are the caller's own objects, kept
// by reference; resolution hands out the stored entry itself so that usage reported on it is seen
// by later resolutions.
#include <list>

#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "lib/base/stepped_map.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/capabilities/entries.hpp"

namespace qo::mod::capabilities::registry {
namespace py = pybind11;
using qo::py::Task;

// Stores each capability as a slot in a list ordered by first registration, with a map from name
// to slot, and resolves a name to one entry. Register fills or updates a slot; Resolve filters its
// entries by enabled flag and health, lets a strategy choose, and returns the entry with its
// descriptor and timing. Changes and resolutions are reported through Emit to the subscribed
// handlers. Descriptors, handlers and strategies can run Python code that calls back into the
// registry, so slot references must not be used after such a call.
struct Slot {
  std::string name;
  py::object descriptor;
  // The caller's own list: entries added to it or removed later take part in the next resolution
  // without a new registration.
  py::object implementations;
  py::object strategy;  // null: none stored
};

// Typed state of a registry: capabilities in order of first registration, with an index by name.
struct Registry {
  // A linked list, because its iterators stay valid while other slots are added or erased; the
  // index relies on that.
  std::list<Slot> slots;
  // Holds one iterator per slot, under the slot's own name. List and index must change together,
  // or a lookup would follow an iterator to an erased slot.
  qo::SteppedMap<std::string, std::list<Slot>::iterator> index;  // grows a few entries a step
  std::vector<py::object> handlers;

  // Shows the garbage collector each Python reference held here, so that a cycle such as a handler
  // bound to an object that owns the registry can be found. Py_VISIT skips null, which covers a
  // slot without a strategy. A new member holding a Python object has to be added here and in
  // Clear.
  int Traverse(visitproc visit, void* arg) const {
    for (auto& s : slots) {
      Py_VISIT(s.descriptor.ptr());
      Py_VISIT(s.implementations.ptr());
      Py_VISIT(s.strategy.ptr());
    }
    for (auto& h : handlers) Py_VISIT(h.ptr());
    return 0;
  }

  // Moves everything into locals first, so the references are dropped only when the function
  // returns. Destructors that run Python code then meet an empty registry and not a half-cleared
  // one.
  void Clear() {
    std::list<Slot> dropped_slots = std::move(slots);
    std::vector<py::object> dropped_handlers = std::move(handlers);
    // A moved-from container is valid but need not be empty, so each is cleared explicitly. The
    // index goes while the slots its iterators point to still exist in the local list.
    slots.clear();
    index.clear();
    handlers.clear();
  }

  // A name that is not a string counts as unknown and gives null, not a TypeError. The pointer
  // holds until that slot is erased.
  Slot* Find(py::handle name) {
    if (!PyUnicode_Check(name.ptr())) return nullptr;
    auto it = index.find(qo::py::Utf8(name));
    return it == index.end() ? nullptr : &*it->second;
  }

  // Turns an unknown name into CapabilityNotFoundError, so callers need no null check.
  Slot& Require(py::handle name) {
    Slot* s = Find(name);
    if (s == nullptr) qo::py::Raise(qo::mod::capabilities::CapabilityNotFoundErrorClass(), name);
    return *s;
  }

  // Calls the handlers one after another before returning. All get the same dict, so a change one
  // handler makes to it is seen by the next.
  void Emit(const char* event, py::dict data) {
    if (handlers.empty()) return;
    // A subscription during the loop could reallocate the vector being walked. The copy prevents
    // that and also keeps each handler alive; one added now first hears the next event.
    std::vector<py::object> snapshot = handlers;  // a handler may subscribe another one
    py::str name(event);
    for (const auto& handler : snapshot) {
      try {
        handler(name, data);
      } catch (py::error_already_set& e) {
        // Other errors stop the delivery and reach the caller, though the change being reported
        // has already been made.
        if (!qo::py::IsOrdinary(e)) throw;
        // The operation completes all the same; the failure is logged so it is not lost.
        py::handle logger = qo::py::Once([&] { return qo::py::HostLogger("quarlo.capabilities.registry"); });
        qo::py::LogWarning(logger, "capability event handler %r failed on %s: %s: %s", handler, name,
                               qo::py::TypeName(e.value()), py::str(e.value()));
      }
    }
  }
};

py::list EntryNames(py::handle entries) {
  py::list names;
  for (py::handle e : entries) names.append(py::str(qo::mod::capabilities::EntryName(e)));
  return names;
}

// Adds a capability or updates the one already stored under that name, then reports it.
void Register(Registry& r, py::object descriptor, py::object implementations, py::object strategy) {
  // The name is read once, here. Renaming the descriptor later does not move the slot, which stays
  // under the old name.
  std::string name = qo::py::Utf8(py::str(descriptor.attr("name")));  // surrogates kept, as in the name
  py::list names = EntryNames(implementations);  // before any change: a bad list changes nothing
  auto it = r.index.find(name);
  if (it == r.index.end()) {
    // The slot is added first, since the index needs an iterator to it; std::prev(end()) is the
    // slot just appended.
    r.slots.push_back(Slot{name, descriptor, implementations, py::object()});
    r.index.emplace(name, std::prev(r.slots.end()));
    it = r.index.find(name);
  } else {
    // Updating in place keeps the capability's position in the order of registration.
    it->second->descriptor = descriptor;
    it->second->implementations = implementations;
  }
  // None means "not given", so registering a name again without a strategy keeps the one stored
  // before.
  if (!strategy.is_none()) it->second->strategy = strategy;
  py::dict data;
  data["capability_name"] = py::str(name);
  // The event carries the entry names as text, not the entries themselves.
  data["implementations"] = names;
  r.Emit("capability.registered", data);
}

// One priority strategy is created on first use and then shared. The cached handle is borrowed, so
// the caller gets a reference of its own.
py::object DefaultStrategy() {
  py::handle strategy = qo::py::Once([&] {
    return py::object(qo::py::Imported(qo::py::ImportName::kPriorityStrategy)());
  });
  return py::reinterpret_borrow<py::object>(strategy);
}

// Resolves one name as a coroutine: look up, filter, choose, report, return. It suspends only for
// a strategy that is not built in. The arguments are held by value and so survive that wait.
Task<py::object> Resolve(py::object self, py::object name, py::object context, py::object strategy_arg) {
  // Started before the lookup, so the reported time includes filtering and any wait for the
  // strategy.
  double start = ::qo::telemetry::MonotonicSeconds();
  Registry& r = self.cast<Registry&>();
  // Copy what the slot holds before any Python code runs: a property or handler may unregister it.
  Slot& slot = r.Require(name);
  py::object descriptor = slot.descriptor;
  py::object entries = slot.implementations;
  py::object stored_strategy = slot.strategy;
  // Asks the descriptor itself, which keeps this state. The test comes before the entries are
  // looked at, so a disabled capability without entries is reported as disabled.
  if (qo::py::Truthy(descriptor.attr("disabled"))) {
    qo::py::Raise(qo::mod::capabilities::CapabilityDisabledErrorClass(), name);
  }
  std::vector<py::object> all;
  // Copied with owned references because the checks below may run Python code that alters the
  // caller's list.
  for (py::handle e : entries) all.push_back(py::reinterpret_borrow<py::object>(e));
  // No entry exists at all, so no names are passed and the error's `attempted` is an empty list.
  if (all.empty()) qo::py::Raise(qo::mod::capabilities::NoImplementationErrorClass(), name);
  std::vector<py::object> available;
  for (const auto& e : all) {
    // Only UNHEALTHY rules an entry out; degraded and unknown ones remain candidates. The health
    // of a disabled entry is not read.
    if (qo::mod::capabilities::EntryEnabled(e) && qo::mod::capabilities::EntryState(e) != qo::mod::capabilities::HealthState::kUnhealthy) {
      available.push_back(e);
    }
  }
  if (available.empty()) {
    py::list attempted;
    // Lists every entry, whether it was left out for being disabled or for being unhealthy.
    for (const auto& e : all) attempted.append(py::str(qo::mod::capabilities::EntryName(e)));
    qo::py::Raise(qo::mod::capabilities::NoImplementationErrorClass(), name, attempted);
  }
  // The call's own strategy wins, then the stored one, then the default. A strategy given for one
  // call is not stored.
  py::object strategy = !strategy_arg.is_none() ? strategy_arg : stored_strategy ? stored_strategy : DefaultStrategy();
  py::object selected;
  py::object strategy_name;
  // A built-in strategy is called directly in C++, with no list to build and nothing to await; it
  // is not given `context`.
  if (const qo::mod::capabilities::Strategy* builtin = qo::mod::capabilities::AsBuiltinStrategy(strategy)) {
    // `available` has at least one entry here, since the empty case has already raised.
    selected = builtin->Choose(available);
    strategy_name = py::str(builtin->Name());
  } else {
    // A new list for the Python strategy: sorting or shortening it affects neither the caller's
    // list nor the count reported below.
    py::list candidates;
    for (const auto& e : available) candidates.append(e);
    // `select` must return an awaitable. Other code may change the registry during the wait, so
    // only the copies taken above are used afterwards.
    py::object awaitable = strategy.attr("select")(candidates, context);
    selected = co_await qo::py::Await(std::move(awaitable));
    strategy_name = strategy.attr("name");
  }
  // Taken before the event is sent, so slow handlers do not add to the reported time.
  double elapsed_ms = ::qo::telemetry::ElapsedMs(start);
  py::dict data;
  data["capability_name"] = name;
  data["selected_implementation"] = py::str(qo::mod::capabilities::EntryName(selected));
  data["resolution_strategy"] = strategy_name;
  // Counts only entries that passed the filter: five registered with three available give 2.
  data["alternatives_count"] = py::int_(static_cast<int64_t>(available.size()) - 1);
  data["resolution_time_ms"] = py::float_(elapsed_ms);
  // The registry object may have changed while a Python strategy was awaited; the event goes to the
  // handlers subscribed now.
  self.cast<Registry&>().Emit("capability.resolved", data);
  // Kept apart from the event's dict, so a handler that edits its data cannot alter the result.
  py::dict metadata;
  metadata["resolution_time_ms"] = py::float_(elapsed_ms);
  metadata["strategy"] = strategy_name;
  py::handle result_cls = qo::py::Imported(qo::py::ImportName::kCapabilityResult);
  // The descriptor is the one found at the start, even if the name was registered again during the
  // wait.
  co_return result_cls(selected, descriptor, metadata);
}

}  // namespace qo::mod::capabilities::registry

namespace qo::modules {

void BindCapabilitiesRegistry(py::module_& m) {
  namespace reg = qo::mod::capabilities::registry;
  using reg::Registry;
  m.doc() = "The capability registry: registration, events and resolution to one implementation entry.";
  // Loads the modules whose classes are used here: the errors raised, the result type returned and
  // the strategies that choose an entry.
  qo::py::ImportModule("quarlo.capabilities.errors");
  qo::py::ImportModule("quarlo.capabilities.result");
  qo::py::ImportModule("quarlo.capabilities.strategy");
  py::class_<Registry> cls(m, "CapabilityRegistry", qo::py::GcType<Registry>(),
                           "Named capabilities with their descriptors, implementation entries and optional "
                           "strategies; resolves a name to one available entry and tells subscribed handlers.");
  cls.def(py::init<>());
  cls.def(
      "register",
      [](Registry& r, py::object descriptor, py::object implementations, py::object strategy) {
        reg::Register(r, descriptor, implementations, strategy);
      },
      py::arg("descriptor"), py::arg("implementations"), py::arg("strategy") = py::none(),
      "Stores the descriptor and the entry list (itself) under the descriptor's name, and the strategy when given; "
      "replaces an earlier registration of that name in place. Emits \"capability.registered\".");
  cls.def(
      "get", [](Registry& r, py::object name) { return r.Require(name).descriptor; }, py::arg("name"),
      "The descriptor registered under `name`; CapabilityNotFoundError otherwise.");
  cls.def(
      "get_implementations", [](Registry& r, py::object name) { return r.Require(name).implementations; },
      py::arg("name"), "The entry list registered under `name` (the stored list itself).");
  cls.def(
      "list",
      [](Registry& r) {
        py::list names;
        for (const auto& s : r.slots) names.append(qo::py::FromUtf8(s.name));
        return names;
      },
      "The registered names in order of first registration, disabled ones included.");
  // Passes the registry as a Python object, not a C++ reference, so that the coroutine can keep it
  // alive.
  qo::py::DefAsync(
      cls, "resolve",
      [](py::object self, py::object name, py::object context, py::object strategy) {
        return reg::Resolve(self, name, context, strategy);
      },
      "self, name, context=None, strategy=None",
      "Resolves `name` to one available entry (enabled and not UNHEALTHY) chosen by `strategy`, else the "
      "capability's stored strategy, else the priority strategy. Emits \"capability.resolved\".");
  cls.def(
      "disable",
      [](Registry& r, py::object name) {
        reg::Slot& s = r.Require(name);
        // The last use of `s`: this call may run Python code that unregisters the slot. If it
        // raises, no event is sent.
        s.descriptor.attr("disable")();
        py::dict data;
        data["capability_name"] = name;
        r.Emit("capability.disabled", data);
      },
      py::arg("name"), "Disables the capability (resolution refuses it). Emits \"capability.disabled\".");
  cls.def(
      "enable",
      [](Registry& r, py::object name) {
        reg::Slot& s = r.Require(name);
        // The flag lives in the descriptor, so its own method changes it. As in "disable", `s` is
        // not used after this call.
        s.descriptor.attr("enable")();
        py::dict data;
        data["capability_name"] = name;
        r.Emit("capability.enabled", data);
      },
      py::arg("name"), "Enables the capability. Emits \"capability.enabled\".");
  cls.def(
      "unregister",
      [](Registry& r, py::object name) {
        // Returns without an event for an unknown name. Past this line `name` is known to be a
        // string, so it can be converted to the key.
        if (r.Find(name) == nullptr) return;
        std::string key = qo::py::Utf8(name);
        auto it = r.index.find(key);
        // Moved out so that the references are released only when the function ends, after both
        // containers are consistent and the handlers have run.
        reg::Slot dropped = std::move(*it->second);
        // Erased from the list first, because the iterator needed for that is stored in the index
        // entry removed next.
        r.slots.erase(it->second);
        r.index.erase(it);
        py::dict data;
        data["capability_name"] = name;
        // Sent after the removal, so a handler that asks for the name gets
        // CapabilityNotFoundError.
        r.Emit("capability.unregistered", data);
      },
      py::arg("name"), "Removes the capability with its entries and strategy; an unknown name is ignored.");
  cls.def(
      "set_strategy",
      [](Registry& r, py::object name, py::object strategy) {
        // Rejects an unknown name before the strategy is touched. An object without a `name`
        // attribute then raises on the next line, and the old strategy stays.
        r.Require(name);
        py::object strategy_name = strategy.attr("name");
        r.Require(name).strategy = strategy;  // looked up again: reading `name` may have run Python code
        py::dict data;
        data["capability_name"] = name;
        data["new_strategy"] = strategy_name;
        r.Emit("capability.strategy_changed", data);
      },
      py::arg("name"), py::arg("strategy"),
      "Stores `strategy` for the capability, replacing any earlier one. Emits \"capability.strategy_changed\".");
  // Duplicates are not checked: a handler subscribed twice is called twice for each event.
  cls.def(
      "on_event", [](Registry& r, py::object handler) { r.handlers.push_back(handler); }, py::arg("handler"),
      "Subscribes handler(event_name, data); handlers run in line, in subscription order, and an error one raises "
      "is logged and dropped.");
  cls.def(
      "_emit", [](Registry& r, const std::string& event, py::dict data) { r.Emit(event.c_str(), data); },
      py::arg("event_type"), py::arg("data"), "Delivers one event to the handlers.");
  // The dict is new but the descriptors in it are the stored ones: adding or removing keys leaves
  // the registry alone, while changing a descriptor does not.
  cls.def_property_readonly(
      "_capabilities",
      [](Registry& r) {
        py::dict d;
        for (const auto& s : r.slots) d[qo::py::FromUtf8(s.name)] = s.descriptor;
        return d;
      },
      "A new dict: name to descriptor, in registration order.");
  cls.def_property_readonly(
      "_implementations",
      [](Registry& r) {
        py::dict d;
        for (const auto& s : r.slots) d[qo::py::FromUtf8(s.name)] = s.implementations;
        return d;
      },
      "A new dict: name to the stored entry list.");
  cls.def_property_readonly(
      "_strategies",
      [](Registry& r) {
        py::dict d;
        for (const auto& s : r.slots) {
          // A null strategy is a missing object, not None, and cannot be put into a dict; such
          // names are left out.
          if (s.strategy) d[qo::py::FromUtf8(s.name)] = s.strategy;
        }
        return d;
      },
      "A new dict: name to stored strategy, for names that have one.");
  cls.def_property_readonly(
      "_event_handlers",
      [](Registry& r) {
        py::list l;
        for (const auto& h : r.handlers) l.append(h);
        return l;
      },
      "A new list of the subscribed handlers.");
  qo::mod::capabilities::DefSignature(cls, "__init__", "self");
  qo::mod::capabilities::DefSignature(cls, "register", "self, descriptor, implementations, strategy=None");
  // These five methods take the same single argument, so one loop sets their signature text.
  for (const char* name : {"get", "get_implementations", "disable", "enable", "unregister"}) {
    qo::mod::capabilities::DefSignature(cls, name, "self, name");
  }
  qo::mod::capabilities::DefSignature(cls, "list", "self");
  qo::mod::capabilities::DefSignature(cls, "set_strategy", "self, name, strategy");
  qo::mod::capabilities::DefSignature(cls, "on_event", "self, handler");
  qo::mod::capabilities::DefSignature(cls, "_emit", "self, event_type, data");
  m.attr("__all__") = py::list(py::make_tuple("CapabilityRegistry"));
}

}  // namespace qo::modules
