// quarlo.testing.container: TestContainer, the service container with per-class overrides. Its
// `resolve` answers an overridden class (or the registered name of one) with the override's product;
// the base container resolves constructor parameters through the instance's own `resolve`, so
// injected dependencies get the override too.
//
// Concurrency: the test's thread with the GIL held; no locking.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::testing::container {
namespace py = pybind11;
namespace {

py::dict Overrides(py::handle self) { return qo::py::Attr(self, "_overrides").cast<py::dict>(); }

// The factory stored for `key`, or null.
PyObject* OverrideFor(py::handle self, py::handle key) {
  py::dict overrides = Overrides(self);
  PyObject* found = PyDict_GetItemWithError(overrides.ptr(), key.ptr());
  if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return found;
}

py::object Resolve(py::handle self, py::handle base, py::object service_type, py::object scope, py::object stack) {
  if (PyType_Check(service_type.ptr())) {
    if (PyObject* factory = OverrideFor(self, service_type)) return py::reinterpret_borrow<py::object>(factory)();
  } else if (PyUnicode_Check(service_type.ptr())) {
    // A registration matches by its name, or else by its class's __name__; one without an override
    // does not end the walk.
    py::dict services = qo::py::Attr(self, "_custom_services").cast<py::dict>();
    for (auto item : services) {
      py::object registered = item.second["service_type"];
      bool match = py::reinterpret_borrow<py::object>(item.first).equal(service_type);
      if (!match) match = qo::py::AttrOr(registered, "__name__", py::none()).equal(service_type);
      if (!match) continue;
      if (PyObject* factory = OverrideFor(self, registered)) return py::reinterpret_borrow<py::object>(factory)();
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
  py::module_::import("quarlo.core.scope");
  py::object cls = qo::py::MakeClass(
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
        py::setattr(self, "_overrides", py::dict());
      },
      "Builds the base container, with no overrides.");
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
