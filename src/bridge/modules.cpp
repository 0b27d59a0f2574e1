#include "bridge/modules.hpp"
#include "bridge/surface.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bridge/entry_marks.hpp"
#include "bridge/error.hpp"
#include "bridge/imports.hpp"
#include "bridge/overrides.hpp"
#include "bridge/static_untrack.hpp"
#include "bridge/uninitialised.hpp"
#include "bridge/owned_items.hpp"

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
// make an instance of a class before the import that binds it returns. Then keeps what the package
// put in those classes (overrides.hpp), which a bind function may still add to until the import ends
// and no user code can have touched before.
//
// The cyclic collector is paused meanwhile, as it is for a bulk build (gc_pause.hpp): an import
// makes tens of thousands of objects that live as long as their module (classes, functions, their
// dicts and tuples), and would otherwise walk the growing young heap every few hundred of them. The
// next allocation after the outermost bind collects as it normally would.
struct OutermostBind {
  OutermostBind() {
    if (g_bind_depth++ == 0) collector_was_enabled_ = PyGC_Disable() == 1;
  }
  ~OutermostBind() {
    if (--g_bind_depth != 0) return;
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);  // an error on its way up stays as it is
    GuardUninitialisedInstances();
    RememberOwnNamespaces();
    if (collector_was_enabled_) PyGC_Enable();
    PyErr_Restore(type, value, trace);
  }
  OutermostBind(const OutermostBind&) = delete;
  OutermostBind& operator=(const OutermostBind&) = delete;

 private:
  bool collector_was_enabled_ = false;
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
  MarkEntries(m.ptr());
  UntrackBoundFunctions(m.ptr());
  NoteBoundModule(m);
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

// The modules directly below each package, in table order: pkgutil's walk lists every package's
// children, so a scan of the whole table per package would make the walk quadratic.
const std::vector<const ModuleDef*>& ChildrenOf(std::string_view package) {
  static auto* children = [] {
    auto* m = new std::unordered_map<std::string_view, std::vector<const ModuleDef*>>();
    for (const ModuleDef& def : kModules) {
      std::string_view name(def.name);
      std::size_t dot = name.rfind('.');
      if (dot != std::string_view::npos) (*m)[name.substr(0, dot)].push_back(&def);
    }
    return m;
  }();
  static const std::vector<const ModuleDef*> none;
  auto it = children->find(package);
  return it == children->end() ? none : it->second;
}

py::list PathOf(std::string_view package) {
  py::list path;
  path.append(py::str(std::string(kPathPrefix) + std::string(package)));
  return path;
}

// The registries that the core package's load imports (through the service container) and whose own
// bind imports quarlo.core.registry, their base class's module. Imported first while quarlo.core is
// not loaded yet, one would start the core package's load, whose container would then find the
// registry half bound; so the first import of one loads quarlo.core first, which binds it on the way
// (the order in which the package's own imports have always met them).
constexpr std::string_view kLoadedThroughCore[] = {"quarlo.agents.registry", "quarlo.memory.registry",
                                                   "quarlo.providers.registry", "quarlo.tools.registry"};

bool LoadedThroughCore(std::string_view name) {
  for (std::string_view entry : kLoadedThroughCore) {
    if (entry == name) return true;
  }
  return false;
}

// Modules that create_module handed back already bound, until their exec_module (GIL held).
std::unordered_set<PyObject*>& BoundEarly() {
  static auto* modules = new std::unordered_set<PyObject*>();
  return *modules;
}

// The loader: module creation is importlib's default, but for a registry met first (above): loading
// quarlo.core binds it, and the module made then is the one returned. Execution runs the bind
// function. importlib itself puts the module into sys.modules, removes it again when the bind
// function fails, and sets it as an attribute of its parent package.
class Loader {
 public:
  py::object CreateModule(py::handle spec) {
    py::object name = spec.attr("name");
    if (!LoadedThroughCore(py::cast<std::string>(name))) return py::none();
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    if (PyDict_GetItemString(modules, "quarlo.core") != nullptr) return py::none();
    py::module_::import("quarlo.core");
    PyObject* bound = PyDict_GetItemWithError(modules, name.ptr());  // borrowed
    if (bound == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return py::none();
    }
    BoundEarly().insert(bound);
    return py::reinterpret_borrow<py::object>(bound);
  }
  void ExecModule(py::module_ m) {
    if (BoundEarly().erase(m.ptr()) != 0) return;
    std::string name = py::cast<std::string>(m.attr("__name__"));
    const ModuleDef* def = FindModule(name);
    if (def == nullptr) RaiseBuiltin(PyExc_ImportError, "quarlo has no module named '" + name + "'");
    BindWithDeps(*def, m);
  }
};

py::object g_loader;  // set once; leaked with the module state

py::object SpecFor(const ModuleDef& def) {
  py::handle module_spec = qo::py::Once([&] { return ImportAttr("importlib.machinery", "ModuleSpec"); });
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
    const std::size_t skip = package_.size() + 1;
    for (const ModuleDef* def : ChildrenOf(package_)) {
      out.append(py::make_tuple(prefix + std::string(std::string_view(def->name).substr(skip)), def->package));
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

std::vector<std::string_view> PublicChildNames(std::string_view package) {
  std::vector<std::string_view> names;
  const std::size_t skip = package.size() + 1;
  for (const ModuleDef* def : ChildrenOf(package)) {
    std::string_view last = std::string_view(def->name).substr(skip);
    if (!last.empty() && last.front() != '_') names.push_back(last);
  }
  return names;
}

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
  for (py::handle f : qo::py::ItemsCopy(meta_path)) {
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
