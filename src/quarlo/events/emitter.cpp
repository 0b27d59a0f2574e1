// quarlo.events.emitter: the in-process event bus. Subscriptions are kept per exact event name and
// every emission is delivered in line, handler after handler, in registration order.
//
// Concurrency: event loop thread, GIL held. A walk holds the registration list it started with:
// `on` and `once` append to the current list (a walk under way reaches those), while `off` and the
// removal of fired once-registrations put a new list in place (a walk under way keeps its own).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/await_method.hpp"
#include "bridge/methods.hpp"
#include "quarlo/events/base.hpp"
#include "quarlo/events/emitter.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::events::emitter {
namespace py = pybind11;
using namespace ::qo::mod::events;
namespace {

struct Registration {
  py::object handler;
  bool once = false;
  uint64_t id = 0;  // identifies the registration itself, so a removal never takes another one
};

using RegList = std::vector<Registration>;

class EventEmitter {
 public:
  void On(const std::string& event, py::object handler, bool once) {
    auto& list = handlers_[event];
    if (!list) list = std::make_shared<RegList>();
    list->push_back(Registration{std::move(handler), once, ++next_id_});
  }

  void Off(const std::string& event, py::handle handler) {
    auto it = handlers_.find(event);
    if (it == handlers_.end()) return;
    auto fresh = std::make_shared<RegList>();
    for (const Registration& r : *it->second) {
      if (r.handler.ptr() != handler.ptr()) fresh->push_back(r);
    }
    it->second = std::move(fresh);
  }

  std::shared_ptr<RegList> ListFor(const std::string& event) const {
    auto it = handlers_.find(event);
    return it == handlers_.end() ? nullptr : it->second;
  }

  // Takes the fired once-registrations out of the event's current list, last fired first.
  void RemoveFired(const std::string& event, const std::vector<uint64_t>& fired) {
    if (fired.empty()) return;
    auto it = handlers_.find(event);
    if (it == handlers_.end()) return;
    auto fresh = std::make_shared<RegList>(*it->second);
    for (auto f = fired.rbegin(); f != fired.rend(); ++f) {
      for (auto r = fresh->begin(); r != fresh->end(); ++r) {
        if (r->id == *f) {
          fresh->erase(r);
          break;
        }
      }
    }
    it->second = std::move(fresh);
  }

  py::dict HandlersSnapshot() const {
    py::dict out;
    for (const auto& [name, list] : handlers_) {
      py::list regs;
      for (const Registration& r : *list) regs.append(py::make_tuple(r.handler, r.once));
      out[py::str(name)] = regs;
    }
    return out;
  }

  // GC support: every handler is a Python object the emitter owns.
  int Traverse(visitproc visit, void* arg) const {
    for (const auto& [name, list] : handlers_) {
      for (const Registration& r : *list) Py_VISIT(r.handler.ptr());
    }
    return 0;
  }
  void Clear() {
    decltype(handlers_) dropped;
    dropped.swap(handlers_);  // released after the member is empty: a finaliser may reach this emitter
  }

 private:
  std::unordered_map<std::string, std::shared_ptr<RegList>> handlers_;
  uint64_t next_id_ = 0;
};

py::object MakeEvent(const std::string& name, py::object data) {
  Event ev;
  ev.name = name;
  if (PyDict_Check(data.ptr())) {
    ev.data = py::reinterpret_borrow<py::dict>(data);
  } else {
    py::dict wrapped;
    wrapped["value"] = data;
    ev.data = std::move(wrapped);
  }
  ev.timestamp = UtcNowIso();
  return py::cast(std::move(ev));
}

qo::py::Task<void> Emit(py::object self, std::string name, py::object data) {
  EventEmitter* em_ptr = qo::py::SelfPtr<EventEmitter>(self.ptr());
  if (em_ptr == nullptr) throw py::error_already_set();
  EventEmitter& em = *em_ptr;
  std::shared_ptr<RegList> list = em.ListFor(name);
  if (!list || list->empty()) co_return;  // nobody listens: no event to build
  py::object event = MakeEvent(name, std::move(data));
  std::vector<uint64_t> fired;
  std::exception_ptr failure;
  try {
    for (std::size_t i = 0; i < list->size(); ++i) {
      py::object handler = (*list)[i].handler;
      bool once = (*list)[i].once;
      uint64_t id = (*list)[i].id;
      co_await qo::py::CallMaybeAsync(handler, event);
      if (once) fired.push_back(id);
    }
  } catch (...) {
    failure = ::qo::py::CurrentError();
  }
  // A once-registration that ran to completion is spent even when a later handler failed: running
  // it again on the next emission would repeat its effects.
  em.RemoveFired(name, fired);
  if (failure) std::rethrow_exception(failure);
}

qo::py::Task<void> EmitPartitioned(py::object self, std::string name, std::string partition_key,
                                   py::object data) {
  py::dict payload;
  if (PyDict_Check(data.ptr())) {
    payload = qo::py::Steal<py::dict>(PyDict_Copy(data.ptr()));
    payload["__partition_key"] = py::str(partition_key);
  } else {
    payload["value"] = data;
    payload["__partition_key"] = py::str(partition_key);
  }
  co_await Emit(std::move(self), std::move(name), std::move(payload));
}

}  // namespace

bool MayDeliver(py::handle emitter, const std::string& event) {
  if (!qo::py::IsUnpatched<EventEmitter>(emitter)) return true;
  static PyObject* const kEmit = qo::py::Name("emit");
  bool immediate = false;
  if (qo::py::ShimImpl(emitter, kEmit, 2, &immediate) == nullptr) return true;  // emit patched on the class
  EventEmitter* em = qo::py::SelfPtr<EventEmitter>(emitter.ptr());
  if (em == nullptr) {
    PyErr_Clear();  // uninitialised: emit itself reports that
    return true;
  }
  std::shared_ptr<RegList> list = em->ListFor(event);
  return list && !list->empty();
}

}  // namespace qo::mod::events::emitter

namespace qo::modules {

void BindEventsEmitter(py::module_& m) {
  using ::qo::mod::events::emitter::EventEmitter;
  qo::py::ImportModule("quarlo.events.base");
  py::class_<EventEmitter> cls(
      m, "EventEmitter",
      "In-process event bus: subscriptions by exact event name, delivered in line in registration order.",
      qo::py::GcType<EventEmitter>());
  cls.def(py::init<>());
  cls.def(
      "on", [](EventEmitter& self, const std::string& event, py::object handler) { self.On(event, std::move(handler), false); },
      py::arg("event"), py::arg("handler"), "Subscribes `handler` to every later emission of `event`.");
  cls.def(
      "once", [](EventEmitter& self, const std::string& event, py::object handler) { self.On(event, std::move(handler), true); },
      py::arg("event"), py::arg("handler"),
      "Subscribes `handler` until the first emission of `event` that runs it to completion.");
  cls.def("off", &EventEmitter::Off, py::arg("event"), py::arg("handler"),
          "Removes every registration of `event` that holds this very handler object; silent when there is none.");
  cls.def(
      "on_filter",
      [](EventEmitter& self, const std::string& event, py::object filter_fn, py::object handler) {
        py::cpp_function filtered_handler(
            [filter_fn, handler](py::object ev) -> py::object {
              if (py::bool_(filter_fn(ev))) return handler(ev);
              return py::none();
            },
            py::name("filtered_handler"));
        self.On(event, std::move(filtered_handler), false);
      },
      py::arg("event"), py::arg("filter_fn"), py::arg("handler"),
      "Subscribes `handler` to the emissions of `event` for which `filter_fn(event)` is true. The "
      "subscription cannot be removed.");
  cls.def_property_readonly("_handlers", &EventEmitter::HandlersSnapshot,
                            "A snapshot: event name to a list of (handler, once) pairs.");
  qo::py::DefAsync(
      cls, "emit",
      [](py::object self, std::string event, py::object data) {
        return ::qo::mod::events::emitter::Emit(std::move(self), std::move(event), std::move(data));
      },
      "self, event: str, data: Any = None",
      "Builds one Event and delivers it to the event's handlers in registration order, awaiting each "
      "asynchronous one before the next. A handler's error reaches the caller.");
  qo::py::DefAsync(
      cls, "emit_partitioned",
      [](py::object self, std::string event, std::string partition_key, py::object data) {
        return ::qo::mod::events::emitter::EmitPartitioned(std::move(self), std::move(event), std::move(partition_key),
                                           std::move(data));
      },
      "self, event: str, partition_key: str, data: Any = None",
      "Emits `event` with the partition key added to the data under \"__partition_key\".");
  m.attr("__all__") = py::list(py::make_tuple("EventEmitter"));
}

}  // namespace qo::modules
