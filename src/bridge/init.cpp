// The extension's entry point: refuses an interpreter started after the one the package lived in
// ended, sets SQLite's process-wide options while SQLite may not have started
// yet, guards the common base of the bound classes before any class is made, sets up the async
// bridge and the lazy module tree, then binds the top package.
#include "bridge/bridge.hpp"
#include "bridge/class_guards.hpp"
#include "bridge/gil.hpp"
#include "lib/sqlite/sqlite.hpp"

PYBIND11_MODULE(quarlo, m) {
  qo::py::OneInterpreterAProcess();
  qo::py::StopAtInterpreterEnd();
  qo::sqlite::ConfigureProcess();
  qo::py::GuardCommonBase();
  qo::py::InitAsync(m);
  qo::py::TranslateLibraryErrors();
  qo::py::InitModuleTree(m);
}
