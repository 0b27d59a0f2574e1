// The extension's entry point: guards the common base of the bound classes before any class is
// made, sets up the async bridge and the lazy module tree, then binds the top package.
#include "bridge/bridge.hpp"
#include "bridge/class_guards.hpp"

PYBIND11_MODULE(quarlo, m) {
  qo::py::GuardCommonBase();
  qo::py::InitAsync(m);
  qo::py::TranslateLibraryErrors();
  qo::py::InitModuleTree(m);
}
