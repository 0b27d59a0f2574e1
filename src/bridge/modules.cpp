#include "bridge/modules.hpp"
#include "bridge/surface.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/error.hpp"
#include "bridge/imports.hpp"
#include "bridge/static_untrack.hpp"
#include "bridge/uninitialised.hpp"

namespace qo::modules {
#define QO_MODULE(name, fn) void fn(py::module_& m);
#define QO_PACKAGE(name, fn) void fn(py::module_& m);
#include "quarlo/modules.inc"
#undef QO_MODULE
#undef QO_PACKAGE
}  // namespace qo::modules

namespace qo::py {
namespace {

const ModuleDef kModules[] = {
#define QO_MODULE(name, fn) {name, &qo::modules::fn, false},
#define QO_PACKAGE(name, fn) {name, &qo::modules::fn, true},
#include "quarlo/modules.inc"
#undef QO_MODULE
#undef QO_PACKAGE
};

// The modules whose C++ classes a module builds or casts through pybind11's generic casters (derived
// from the source includes at build time by scripts/module-deps): a class is registered only when the
// module binding it has run, and nothing else makes that module run before the first cast. Names are
// NUL-terminated, the list ends at an empty name; `after` holds the modules of one import cycle with
// the module, loaded once its bind function has run.
struct ModuleDeps {
  const char* name;
  const char* before;
  const char* after;
};

const ModuleDeps kModuleDeps[] = {
#define QO_MODULE_DEPS(name, before, after) {name, before, after},
#include "module_deps.inc"
#undef QO_MODULE_DEPS
};

const ModuleDeps* FindDeps(std::string_view name) {
  static auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, const ModuleDeps*>();
    for (const ModuleDeps& deps : kModuleDeps) m->emplace(deps.name, &deps);
    return m;
  }();
  auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

// Imports each module of a NUL-separated list; a module already in sys.modules (one being imported
// further up this chain included) costs a dictionary lookup.
void ImportAll(const char* list) {
  for (const char* name = list; *name != '\0'; name += std::char_traits<char>::length(name) + 1) {
    PyObject* module = PyImport_ImportModule(name);
    if (module == nullptr) throw py::error_already_set();
    Py_DECREF(module);
  }
}

// How many bind functions are running, one inside another (GIL held).
int g_bind_depth = 0;

// Guards the classes bound meanwhile once the outermost bind is over, failed or not: the guard
// scans every class pybind11 knows, so once per import rather than once per module; no caller can
// make an instance of a class before the import that binds it returns.
struct OutermostBind {
  OutermostBind() { ++g_bind_depth; }
  ~OutermostBind() {
    if (--g_bind_depth != 0) return;
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);  // an error on its way up stays as it is
    GuardUninitialisedInstances();
    PyErr_Restore(type, value, trace);
  }
  OutermostBind(const OutermostBind&) = delete;
  OutermostBind& operator=(const OutermostBind&) = delete;
};

// Runs the bind function of `def` into `m` between its dependencies.
void BindWithDeps(const ModuleDef& def, py::module_& m) {
  OutermostBind outermost;
  const ModuleDeps* deps = FindDeps(def.name);
  if (deps != nullptr) ImportAll(deps->before);
  {
    BindingScope scope(m);
    def.bind(m);
  }
  FinishSurface(m);
  UntrackBoundFunctions(m.ptr());
  if (deps != nullptr) ImportAll(deps->after);
}

// Path entries of packages are "<quarlo>/" followed by the package's dotted name.
constexpr std::string_view kPathPrefix = "<quarlo>/";

const std::unordered_map<std::string_view, const ModuleDef*>& Index() {
  static auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, const ModuleDef*>();
    for (const ModuleDef& def : kModules) m->emplace(def.name, &def);
    return m;
  }();
  return *index;
}

py::list PathOf(std::string_view package) {
  py::list path;
  path.append(py::str(std::string(kPathPrefix) + std::string(package)));
  return path;
}

// The loader: module creation is importlib's default; execution runs the bind function. importlib
// itself puts the module into sys.modules, removes it again when the bind function fails, and sets
// it as an attribute of its parent package.
class Loader {
 public:
  py::object CreateModule(py::handle) { return py::none(); }
  void ExecModule(py::module_ m) {
    std::string name = py::cast<std::string>(m.attr("__name__"));
    const ModuleDef* def = FindModule(name);
    if (def == nullptr) RaiseBuiltin(PyExc_ImportError, "quarlo has no module named '" + name + "'");
    BindWithDeps(*def, m);
  }
};

py::object g_loader;  // set once; leaked with the module state

py::object SpecFor(const ModuleDef& def) {
  static py::handle module_spec = ImportAttr("importlib.machinery", "ModuleSpec");
  py::object spec = module_spec(def.name, g_loader, py::arg("is_package") = def.package);
  if (def.package) spec.attr("submodule_search_locations") = PathOf(def.name);
  return spec;
}

// sys.meta_path entry: answers for the modules of the table, passes on everything else fast.
class MetaFinder {
 public:
  py::object FindSpec(py::handle fullname, py::handle, py::handle) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(fullname.ptr(), &size);
    if (data == nullptr) {
      PyErr_Clear();
      return py::none();
    }
    std::string_view name(data, static_cast<std::size_t>(size));
    if (name.substr(0, 7) != "quarlo.") return py::none();
    const ModuleDef* def = FindModule(name);
    if (def == nullptr) return py::none();
    return SpecFor(*def);
  }
  void InvalidateCaches() {}
};

// Path-entry finder for "<quarlo>/pkg" entries of a package's __path__: pkgutil.iter_modules and
// walk_packages list the package's children through iter_modules.
class PathFinder {
 public:
  explicit PathFinder(std::string package) : package_(std::move(package)) {}
  py::object FindSpec(py::handle fullname, py::handle) {
    const ModuleDef* def = FindModule(py::cast<std::string>(fullname));
    if (def == nullptr) return py::none();
    return SpecFor(*def);
  }
  py::list IterModules(const std::string& prefix) {
    py::list out;
    std::string parent = package_ + ".";
    for (const ModuleDef& def : kModules) {
      std::string_view name(def.name);
      if (name.size() <= parent.size() || name.substr(0, parent.size()) != parent) continue;
      std::string_view rest = name.substr(parent.size());
      if (rest.find('.') != std::string_view::npos) continue;
      out.append(py::make_tuple(prefix + std::string(rest), def.package));
    }
    return out;
  }
  void InvalidateCaches() {}

 private:
  std::string package_;
};

py::object PathHook(const std::string& entry) {
  if (entry.compare(0, kPathPrefix.size(), kPathPrefix) != 0) {
    RaiseBuiltin(PyExc_ImportError, "not a quarlo path entry");
  }
  std::string package = entry.substr(kPathPrefix.size());
  if (FindModule(package) == nullptr) RaiseBuiltin(PyExc_ImportError, "not a quarlo path entry");
  return py::cast(PathFinder(package));
}

}  // namespace

const ModuleDef* FindModule(std::string_view name) {
  const auto& index = Index();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

void InitModuleTree(py::module_& top) {
  // The classes are registered once per process: an import of the package that failed is retried
  // on a fresh top module, which gets the same classes.
  static PyObject* classes[3] = {nullptr, nullptr, nullptr};
  static const char* const kClassNames[3] = {"_ModuleLoader", "_ModuleFinder", "_PathEntryFinder"};
  if (classes[0] == nullptr) {
    py::class_<Loader>(top, "_ModuleLoader", py::module_local())
        .def(py::init<>())
        .def("create_module", &Loader::CreateModule)
        .def("exec_module", &Loader::ExecModule);
    py::class_<MetaFinder>(top, "_ModuleFinder", py::module_local())
        .def(py::init<>())
        .def("find_spec", &MetaFinder::FindSpec, py::arg("fullname"), py::arg("path") = py::none(),
             py::arg("target") = py::none())
        .def("invalidate_caches", &MetaFinder::InvalidateCaches);
    py::class_<PathFinder>(top, "_PathEntryFinder", py::module_local())
        .def("find_spec", &PathFinder::FindSpec, py::arg("fullname"), py::arg("target") = py::none())
        .def("iter_modules", &PathFinder::IterModules, py::arg("prefix") = "")
        .def("invalidate_caches", &PathFinder::InvalidateCaches);
    for (int i = 0; i < 3; ++i) classes[i] = py::object(top.attr(kClassNames[i])).release().ptr();  // kept for the process
  } else {
    for (int i = 0; i < 3; ++i) top.attr(kClassNames[i]) = py::handle(classes[i]);
  }
  g_loader = py::cast(Loader());
  g_loader.inc_ref();  // module state lives as long as the process

  py::module_ sys = py::module_::import("sys");
  py::list meta_path = sys.attr("meta_path");
  bool installed = false;
  for (py::handle f : meta_path) {
    if (py::isinstance(f, top.attr("_ModuleFinder"))) installed = true;
  }
  if (!installed) {
    meta_path.insert(0, py::cast(MetaFinder()));
    py::list hooks = sys.attr("path_hooks");
    hooks.insert(0, py::cpp_function(&PathHook, py::arg("path")));
    sys.attr("path_importer_cache").attr("pop")(py::str(std::string(kPathPrefix) + "quarlo"), py::none());
  }

  const ModuleDef* def = FindModule("quarlo");
  top.attr("__path__") = PathOf("quarlo");
  // Submodules imported by the top package's bind function find their parent in sys.modules.
  py::dict modules = sys.attr("modules");
  modules["quarlo"] = top;
  try {
    BindWithDeps(*def, top);
  } catch (...) {
    PyDict_DelItemString(modules.ptr(), "quarlo");
    PyErr_Clear();
    throw;
  }
}

}  // namespace qo::py
