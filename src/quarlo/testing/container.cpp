// quarlo.testing.container: TestContainer, the service container with per-class overrides. Its
// `resolve` answers an overridden class (or the registered name of one) with the override's product;
// the base container resolves constructor parameters through the instance's own `resolve`, so
// injected dependencies get the override too.
//
// The overrides are typed state of the class (bridge/typed_state.hpp), read through the read-only
// property `_overrides` (the very dict); the registrations are read from the base container's own
// C++ state.
//
// Concurrency: the test's thread with the GIL held; no locking.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/core/container.hpp"

namespace qo::mod::testing::container {
namespace py = pybind11;
namespace {

struct Overriding {
  py::dict overrides;  // service type -> factory, in insertion order
};

py::dict Overrides(py::handle self) {
  const py::dict& overrides = qo::py::State<Overriding>(self).overrides;
  if (!overrides) qo::py::RaiseBuiltin(PyExc_AttributeError, "'TestContainer' object has no attribute '_overrides'");
  return overrides;
}

// The factory stored for `key`, or null.
py::object OverrideFor(py::handle self, py::handle key) { return qo::py::DictItem(Overrides(self), key); }

py::object Resolve(py::handle self, py::handle base, py::object service_type, py::object scope, py::object stack) {
  if (PyType_Check(service_type.ptr())) {
    if (py::object factory = OverrideFor(self, service_type)) return factory();
  } else if (PyUnicode_Check(service_type.ptr())) {
    // A registration matches by its name, or else by its class's __name__; one without an override
    // does not end the walk.
    qo::mod::core::Container* state = qo::mod::core::ContainerState(self);
    if (state == nullptr || !state->custom_services) {
      qo::py::RaiseBuiltin(PyExc_AttributeError, "'TestContainer' object has no attribute '_custom_services'");
    }
    py::dict services = state->custom_services;
    for (auto item : qo::py::DictPairs(services)) {
      py::object registered = item.second["service_type"];
      bool match = py::reinterpret_borrow<py::object>(item.first).equal(service_type);
      if (!match) match = qo::py::AttrOr(registered, "__name__", py::none()).equal(service_type);
      if (!match) continue;
      if (py::object factory = OverrideFor(self, registered)) return factory();
    }
  }
  return base.attr("resolve")(self, service_type, scope, stack);
}

}  // namespace
}  // namespace qo::mod::testing::container

namespace qo::modules {

void BindTestingContainer(py::module_& m) {
  namespace tc = qo::mod::testing::container;
  m.doc() = "TestContainer: a service container whose classes tests override with factories or fakes.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kCoreContainer));
  qo::py::ImportModule("quarlo.core.scope");
  py::object cls = qo::py::MakeStateClass<tc::Overriding, &tc::Overriding::overrides>(
      m, "TestContainer",
      "A Container for tests: `override(cls, factory)` or `fake(cls, fake_class)` puts a replacement in\n"
      "the place of a service class. Every resolution of that class, by the class, by its registered\n"
      "name or as an injected constructor parameter, then yields a new product of the replacement.",
      py::make_tuple(base));
  cls.attr("__test__") = false;
  py::handle base_handle = base.release();  // the class lives for the process
  qo::py::DefMethod(
      cls, "__init__",
      [base_handle](py::handle self) {
        base_handle.attr("__init__")(self);
        qo::py::InitState(self, tc::Overriding{py::dict()});
      },
      "Builds the base container, with no overrides.");
  qo::py::DefPlainProperty(
      cls, "_overrides", py::cpp_function([](py::handle self) { return tc::Overrides(self); }),
      "The overrides: service class -> factory, in the order they were given.");
  qo::py::DefMethod(
      cls, "override",
      [](py::handle self, py::object service_type, py::object factory) {
        tc::Overrides(self)[service_type] = factory;
      },
      py::arg("service_type"), py::arg("factory"),
      "Resolves `service_type` by calling `factory()` from now on (replacing an earlier override or fake).");
  qo::py::DefMethod(
      cls, "fake",
      [](py::handle self, py::object service_type, py::object fake_class) {
        tc::Overrides(self)[service_type] = py::cpp_function([fake_class]() { return fake_class(); });
      },
      py::arg("service_type"), py::arg("fake_class"),
      "Resolves `service_type` to a new `fake_class()` on every resolution from now on.");
  qo::py::DefMethod(
      cls, "resolve",
      [base_handle](py::handle self, py::object service_type, py::object scope, py::object stack) {
        return tc::Resolve(self, base_handle, std::move(service_type), std::move(scope), std::move(stack));
      },
      py::arg("service_type"), py::arg("scope") = py::none(), py::arg("_stack") = py::none(),
      "The override's product for an overridden class (or the registered name of one); otherwise what\n"
      "the base container resolves.");
  qo::py::DefMethod(
      cls, "create_test_scope",
      [](py::handle self, py::object name) { return self.attr("create_scope")(name); },
      py::arg("name") = "test_request", "A new scope named `name` under the container's root scope.");
}

}  // namespace qo::modules
