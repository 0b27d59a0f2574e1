// quarlo.testing.fakes: recording doubles of the logger, the event emitter and a cache. Plain classes
// with no base: they record what they are given in fields a test reads back, and do nothing else.
// The logger's and the emitter's records are public attributes; the cache's store is typed state
// (bridge/typed_state.hpp), read through the read-only property `_store`.
//
// Concurrency: the test's event loop, GIL held; no locking.
#include "bridge/bridge.hpp"
#include "bridge/typed_state.hpp"

namespace qo::mod::testing::fakes {
namespace py = pybind11;
namespace {

struct CacheState {
  py::dict store;  // key -> value
};

py::dict Store(py::handle self) {
  const py::dict& store = qo::py::State<CacheState>(self).store;
  if (!store) qo::py::RaiseBuiltin(PyExc_AttributeError, "'FakeCache' object has no attribute '_store'");
  return store;
}

}  // namespace
}  // namespace qo::mod::testing::fakes

namespace qo::modules {

void BindTestingFakes(py::module_& m) {
  m.doc() = "Recording test doubles: FakeLogger (calls), FakeEventEmitter (events, handlers), FakeCache.";

  py::object logger = qo::py::MakeClass(
      m, "FakeLogger",
      "Records every logging call in `calls` as (level, event, keyword dictionary), oldest first.");
  qo::py::DefMethod(
      logger, "__init__", [](py::handle self) { py::setattr(self, "calls", py::list()); }, "An empty record.");
  for (const char* level : {"info", "error", "warning", "debug"}) {
    qo::py::DefMethod(
        logger, level,
        [level](py::handle self, py::object event, py::kwargs fields) {
          py::dict copy(fields);
          qo::py::Attr(self, "calls").cast<py::list>().append(py::make_tuple(level, event, copy));
        },
        py::arg("event"), "Records the call; logs nothing.");
  }

  py::object emitter = qo::py::MakeClass(
      m, "FakeEventEmitter",
      "Records emitted events in `events` as (name, data) and handlers in `handlers`; calls no handler.");
  qo::py::DefMethod(
      emitter, "__init__",
      [](py::handle self) {
        py::setattr(self, "events", py::list());
        py::setattr(self, "handlers", py::dict());
      },
      "Empty records.");
  qo::py::DefMethod(
      emitter, "on",
      [](py::handle self, py::object event, py::object handler) {
        py::dict handlers = qo::py::Attr(self, "handlers").cast<py::dict>();
        if (!handlers.contains(event)) handlers[event] = py::list();
        handlers[event].cast<py::list>().append(handler);
      },
      py::arg("event"), py::arg("handler"), "Stores `handler` under `event` (it is never called).");
  py::object emit_impl = qo::py::MakeFast("emit", [](py::handle self, py::object event, py::object data) {
    qo::py::Attr(self, "events").cast<py::list>().append(py::make_tuple(event, data));
  });
  qo::py::DefAsyncImmediate(emitter, "emit", emit_impl, "self, event, data=None",
                            "Records (event, data); calls no handler.");

  namespace fk = qo::mod::testing::fakes;
  py::object cache = qo::py::MakeStateClass<fk::CacheState, &fk::CacheState::store>(
      m, "FakeCache", "A dictionary behind get, set and delete.");
  qo::py::DefMethod(
      cache, "__init__", [](py::handle self) { qo::py::InitState(self, fk::CacheState{py::dict()}); }, "An empty store.");
  qo::py::DefPlainProperty(cache, "_store", [](py::handle self) { return fk::Store(self); }, "The stored values: key -> value.");
  qo::py::DefMethod(
      cache, "get", [](py::handle self, py::object key) { return qo::py::DictItemOr(fk::Store(self), key, py::none()); },
      py::arg("key"), "The value stored under `key`, or None.");
  qo::py::DefMethod(
      cache, "set", [](py::handle self, py::object key, py::object value) { fk::Store(self)[key] = value; },
      py::arg("key"), py::arg("value"), "Stores `value` under `key`.");
  qo::py::DefMethod(
      cache, "delete", [](py::handle self, py::object key) { qo::py::DictDiscard(fk::Store(self), key); },
      py::arg("key"), "Removes `key` when present.");
}

}  // namespace qo::modules
