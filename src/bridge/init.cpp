// The extension's entry point: sets up the async bridge and the lazy module tree, then binds the
// top package.
#include "bridge/bridge.hpp"

PYBIND11_MODULE(quarlo, m) {
  qo::py::InitAsync(m);
  qo::py::TranslateLibraryErrors();
  qo::py::InitModuleTree(m);
}
