// quarlo.testing: test doubles for applications' tests. Nothing in the package imports it.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindTesting(py::module_& m) {
  m.doc() = "Test doubles: `container.TestContainer` (a Container with per-class overrides) and the\n"
            "recording fakes of `fakes` (FakeLogger, FakeEventEmitter, FakeCache).";
  qo::py::ImportModuleAs(m, "quarlo.testing.container", "container");
  qo::py::ImportModuleAs(m, "quarlo.testing.fakes", "fakes");
  qo::py::SetExports(m, {"container", "fakes"});
}

}  // namespace qo::modules
