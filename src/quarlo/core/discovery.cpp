// quarlo.core.discovery: loads an application's package with every module below it, so that the
// registration decorators written there are applied, and hands back what the decorator tables hold.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::core::discovery {
namespace py = pybind11;
namespace {

// import_module(name); false when it fails with ImportError (other errors pass through).
bool TryImport(py::handle import_module, py::handle name, py::object* module) {
  try {
    *module = import_module(name);
    return true;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    return false;
  }
}

py::dict ScanPackage(py::object package_name) {
  py::handle import_module = qo::py::Imported(qo::py::ImportName::kImportlibImportModule);
  py::object package;
  if (!TryImport(import_module, package_name, &package)) return py::dict();
  py::object path = qo::py::AttrOr(package, "__path__", py::none());
  if (!path.is_none()) {
    std::string prefix = qo::py::Str(package.attr("__name__")) + ".";
    py::handle walk = qo::py::Imported(qo::py::ImportName::kPkgutilWalkPackages);
    for (py::handle entry : walk(path, prefix)) {
      py::object ignored;
      TryImport(import_module, py::reinterpret_borrow<py::tuple>(entry)[1], &ignored);
    }
  }
  using qo::py::ImportName;
  using qo::py::Imported;
  py::dict result;
  result["services"] = Imported(ImportName::kCoreDecoratorsGetAllServices)();
  result["plugins"] = Imported(ImportName::kCoreDecoratorsGetAllPlugins)();
  result["middleware"] = Imported(ImportName::kCoreDecoratorsGetAllMiddleware)();
  result["commands"] = Imported(ImportName::kCoreDecoratorsGetAllCommands)();
  result["event_handlers"] = Imported(ImportName::kCoreDecoratorsGetEventHandlers)();
  return result;
}

void ScanAndRegister(py::object container, py::args package_names) {
  for (py::handle name : package_names) {
    py::dict found = ScanPackage(py::reinterpret_borrow<py::object>(name));
    if (!found.contains("services")) continue;
    py::dict services = found["services"];
    for (auto [implementation, record] : qo::py::DictPairs(services)) {
      py::object service_type = record["service_type"];
      py::object key = service_type.attr("__name__");
      // The service registered first under a name keeps it.
      if (qo::py::Contains(qo::py::Attr(container, "_custom_services"), key)) continue;
      container.attr("register")(py::arg("service_type") = service_type,
                                 py::arg("implementation") = record["implementation"],
                                 py::arg("lifetime") = record["lifetime"]);
    }
  }
}

}  // namespace
}  // namespace qo::mod::core::discovery

namespace qo::modules {

void BindCoreDiscovery(py::module_& m) {
  using namespace ::qo::mod::core::discovery;
  m.doc() = "Package discovery: load an application's modules and collect what their decorators declared.";
  m.def("scan_package", &ScanPackage, py::arg("package_name"),
        "Loads the package `package_name` and every module below it, and returns the decorator\n"
        "listings: {\"services\", \"plugins\", \"middleware\", \"commands\", \"event_handlers\"}. An empty\n"
        "dict when the package cannot be imported; sub-modules that fail to import are skipped.");
  m.def("scan_and_register", &ScanAndRegister, py::arg("container"),
        "Scans each package named and registers every declared service with `container` whose type\n"
        "name it does not hold yet.");
  m.attr("__all__") = py::list(py::make_tuple("scan_package", "scan_and_register"));
}

}  // namespace qo::modules
