// Built outside the precompiled header (one copy for each extension): the makers come first.
#include "bridge/entry_makers.hpp"

#include "bridge/modules.hpp"
#include "bridge/refs.hpp"
#include "bridge/surface.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bridge/error.hpp"
#include "bridge/gil.hpp"
#include "bridge/imports.hpp"
#include "bridge/load_trace.hpp"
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

// The load lock: one thread at a time runs the package's bind functions, and the thread holding it
// loads every module its bind functions import itself (LoadHere), never through the interpreter's
// import. That import takes a module's lock, and a parent's under its child's, before it asks the
// finder; a thread importing a module meets the finder with those locks held and waits here for the
// load under way to end, so the loading thread must never wait on one of them. So, whichever modules
// threads import first and in whatever order, no module lock is waited on while this lock is held (no
// cycle of waits), and no bind function runs while another thread's bind function of a module it
// reads is half done.
//
// Owner and depth are read and written with the GIL held; a waiter lets the GIL go and sleeps on the
// condition until a load ends (the count of ends is written under the mutex, so a waiter that read it
// before the end cannot miss the wake-up). No thread takes the GIL while holding the mutex.
class LoadLock {
 public:
  bool HeldHere() const { return depth_ > 0 && owner_ == std::this_thread::get_id(); }
  bool Busy() const { return depth_ > 0; }

  void Acquire() {
    const std::thread::id me = std::this_thread::get_id();
    while (depth_ > 0 && owner_ != me) WaitForEnd();
    owner_ = me;
    ++depth_;
  }
  void Release() {
    if (--depth_ != 0) return;
    owner_ = std::thread::id();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++ends_;
    }
    ended_.notify_all();
  }
  // Until the outermost load under way ends (GIL held on entry and on return, let go meanwhile).
  void WaitForEnd() {
    std::uint64_t seen;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      seen = ends_;
    }
    ReleasedGil released;
    std::unique_lock<std::mutex> hold(mutex_);
    ended_.wait(hold, [&] { return ends_ != seen; });
  }  // the mutex is let go before the GIL is taken back

 private:
  std::thread::id owner_;
  int depth_ = 0;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::uint64_t ends_ = 0;
};

LoadLock& TheLoadLock() {
  static auto* lock = new LoadLock();  // runs no Python code; leaked with the module state
  return *lock;
}

class HeldLoadLock {
 public:
  HeldLoadLock() { TheLoadLock().Acquire(); }
  ~HeldLoadLock() { TheLoadLock().Release(); }
  HeldLoadLock(const HeldLoadLock&) = delete;
  HeldLoadLock& operator=(const HeldLoadLock&) = delete;
};

// The modules whose bind function is running, by name (GIL held; only the load lock's holder adds or
// removes). They stay out of sys.modules until whole: see LoadHere.
std::unordered_map<std::string, PyObject*>& Loading() {
  static auto* modules = new std::unordered_map<std::string, PyObject*>();
  return *modules;
}

std::vector<std::string>& HostImports() {
  static auto* names = new std::vector<std::string>();
  return *names;
}

// The names of the modules whose load is under way on the loading thread, innermost last (GIL held),
// and the record of loads the tests may ask for (load_trace.hpp).
std::vector<std::string>& LoadStack() {
  static auto* names = new std::vector<std::string>();
  return *names;
}

struct LoadRecord {
  bool on = false;
  std::vector<std::tuple<const char*, std::string, std::string>> events;  // kind, module, importer
};

LoadRecord& Record() {
  static auto* record = new LoadRecord();
  return *record;
}

// Marks the load of one module, from after its parent's load to its end.
class LoadMark {
 public:
  explicit LoadMark(const std::string& name) {
    if (Record().on) Record().events.emplace_back("start", name, LoadStack().empty() ? "" : LoadStack().back());
    LoadStack().push_back(name);
  }
  ~LoadMark() {
    if (Record().on) Record().events.emplace_back("end", LoadStack().back(), "");
    LoadStack().pop_back();
  }
  LoadMark(const LoadMark&) = delete;
  LoadMark& operator=(const LoadMark&) = delete;
};

py::object LoadHere(const std::string& name);

// Loads each module of a NUL-separated list; a module already in sys.modules (one being loaded
// further up this chain included) costs a dictionary lookup.
void LoadAll(const char* list) {
  for (const char* name = list; *name != '\0'; name += std::char_traits<char>::length(name) + 1) LoadHere(name);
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
  if (deps != nullptr) LoadAll(deps->before);
  {
    BindingScope scope(m);
    def.bind(m);
  }
  FinishSurface(m);
  UntrackBoundFunctions(m.ptr());
  NoteBoundModule(m);
  if (deps != nullptr) LoadAll(deps->after);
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
// bind imports quarlo.core.registry, their base class's module. Loaded first while quarlo.core is not
// loaded yet, one would start the core package's load, whose container would then find the registry
// half bound; so the first load of one loads quarlo.core first, which binds it on the way (the order
// in which the package's own imports have always met them).
constexpr std::string_view kLoadedThroughCore[] = {"quarlo.agents.registry", "quarlo.memory.registry",
                                                   "quarlo.providers.registry", "quarlo.tools.registry"};

bool LoadedThroughCore(std::string_view name) {
  for (std::string_view entry : kLoadedThroughCore) {
    if (entry == name) return true;
  }
  return false;
}

py::object g_loader;  // set once; leaked with the module state

py::object SpecFor(const ModuleDef& def) {
  py::handle module_spec = qo::py::Once([&] { return ImportAttr("importlib.machinery", "ModuleSpec"); });
  py::object spec = module_spec(def.name, g_loader, py::arg("is_package") = def.package);
  if (def.package) spec.attr("submodule_search_locations") = PathOf(def.name);
  return spec;
}

// sys.modules[name], borrowed; null when missing.
PyObject* InModules(const std::string& name) {
  PyObject* found = PyDict_GetItemWithError(PyImport_GetModuleDict(), py::str(name).ptr());  // borrowed
  if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return found;
}

[[noreturn]] void RaiseNotFound(const std::string& name, const std::string& message) {
  py::object error = Steal(PyObject_CallOneArg(PyExc_ModuleNotFoundError, py::str(message).ptr()));
  if (PyObject_SetAttrString(error.ptr(), "name", py::str(name).ptr()) < 0) throw py::error_already_set();
  PyErr_SetObject(PyExc_ModuleNotFoundError, error.ptr());
  throw py::error_already_set();
}

py::object Answer(const std::string& name, PyObject* found) {
  // How a program blocks an import, which the interpreter's import refuses so too.
  if (found == Py_None) RaiseNotFound(name, "import of " + name + " halted; None in sys.modules");
  return py::reinterpret_borrow<py::object>(found);
}

// Modules the loader made, by name (GIL held), kept as long as the process.
std::unordered_map<std::string, PyObject*>& Made() {
  static auto* modules = new std::unordered_map<std::string, PyObject*>();
  return *modules;
}

// sys.modules[name], the module whose bind function is running under that name on this thread
// (further up this chain of loads), or the module the loader made under that name while importlib
// files it away (taken out of sys.modules and put back, its spec flagged as initialising meanwhile):
// borrowed; null when none.
PyObject* Present(const std::string& name) {
  if (PyObject* found = InModules(name)) return found;
  if (auto loading = Loading().find(name); loading != Loading().end()) return loading->second;
  auto it = Made().find(name);
  if (it == Made().end()) return nullptr;
  PyObject* spec = PyObject_GetAttrString(it->second, "__spec__");
  if (spec == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  PyObject* flag = PyObject_GetAttrString(spec, "_initializing");
  Py_DECREF(spec);
  if (flag == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  const bool filing = flag == Py_True;
  Py_DECREF(flag);
  return filing ? it->second : nullptr;
}

// Loads the package's module `name` on this thread, which holds the load lock: its parent first, then
// the module itself, made as the interpreter's import makes one (the same attributes, its spec
// flagged as initialising while its bind function runs). A module already in sys.modules, or whose
// load is under way further up this chain, is answered as it is.
//
// The module enters sys.modules, and becomes an attribute of its parent, only once whole. The
// interpreter's import answers a module it finds in sys.modules at several points without a look at
// its spec (`_find_and_load_unlocked` returns one that appeared while it imported the parent, or
// while it took the module's lock): it counts on the one thread holding the module's lock being the
// only one that puts the module there half made. A load here holds no module lock (it must never
// wait on one), so another thread that reached such a point would take the module half bound, and a
// `from module import name` would fail. Kept out of sys.modules meanwhile, the module is found by
// every other thread's import only through the finder, which waits for the load to end; this
// thread's own loads find it through Present.
py::object LoadHere(const std::string& name) {
  if (PyObject* found = Present(name)) return Answer(name, found);
  const ModuleDef* def = FindModule(name);
  if (def == nullptr) RaiseNotFound(name, "No module named '" + name + "'");
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return py::module_::import(def->name);  // the top package, gone from sys.modules
  const std::string parent_name = name.substr(0, dot);
  py::object parent = LoadHere(parent_name);
  if (PyObject* found = Present(name)) return Answer(name, found);  // the parent's load made it
  if (LoadedThroughCore(name) && Present("quarlo.core") == nullptr) {
    LoadHere("quarlo.core");
    if (PyObject* found = Present(name)) return Answer(name, found);
  }

  LoadMark mark(name);
  py::object spec = SpecFor(*def);
  spec.attr("_initializing") = py::bool_(true);
  py::module_ m = Steal<py::module_>(PyModule_New(def->name));
  m.attr("__package__") = py::str(def->package ? name : parent_name);
  m.attr("__loader__") = g_loader;
  m.attr("__spec__") = spec;
  if (def->package) m.attr("__path__") = spec.attr("submodule_search_locations");
  PyObject* modules = PyImport_GetModuleDict();  // borrowed
  py::str key(name);
  Loading().emplace(name, m.ptr());
  try {
    BindWithDeps(*def, m);
  } catch (...) {
    Loading().erase(name);
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);  // the bind function's error goes on up as it is
    if (PyDict_GetItem(modules, key.ptr()) == m.ptr()) PyDict_DelItem(modules, key.ptr());  // put there by Python code it ran
    PyObject_SetAttrString(spec.ptr(), "_initializing", Py_False);
    PyErr_Clear();
    PyErr_Restore(type, value, trace);
    throw;
  }
  Loading().erase(name);
  spec.attr("_initializing") = py::bool_(false);
  if (PyDict_SetItem(modules, key.ptr(), m.ptr()) < 0) throw py::error_already_set();
  parent.attr(def->name + dot + 1) = m;
  auto [at, fresh] = Made().emplace(name, m.ptr());
  if (fresh) {
    m.inc_ref();
  } else if (at->second != m.ptr()) {  // made anew after the program took the first out of sys.modules
    PyObject* old = at->second;
    at->second = py::object(m).release().ptr();
    Py_DECREF(old);
  }
  return m;
}

// Waits until no thread holds the module lock of an ancestor of `name`: one that does is still filing
// that ancestor away in importlib (which takes it out of sys.modules and puts it back), and this
// import, once its module is made, reads the parent from sys.modules to set the module on it. A thread
// that takes the lock later finds the ancestor in sys.modules and leaves it there. Called before the
// load lock is taken: the holder may be waiting for it.
void AwaitAncestorsFiled(const std::string& name) {
  py::handle locks = ImportAttr("importlib._bootstrap", "_module_locks");
  py::handle lock_unlock = ImportAttr("importlib._bootstrap", "_lock_unlock_module");
  for (std::size_t dot = name.rfind('.'); dot != std::string::npos; dot = name.rfind('.', dot - 1)) {
    py::str ancestor(name.substr(0, dot));
    PyObject* ref = PyDict_GetItemWithError(locks.ptr(), ancestor.ptr());  // borrowed; a weak reference
    if (ref == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
    } else if (!Steal(PyObject_CallNoArgs(ref)).is_none()) {  // a lock someone holds or waits for
      lock_unlock(ancestor);
    }
    if (dot == 0) break;
  }
}

// Modules that create_module handed back already bound, until their exec_module (GIL held).
std::unordered_set<PyObject*>& BoundEarly() {
  static auto* modules = new std::unordered_set<PyObject*>();
  return *modules;
}

// The loader. Creation loads the module under the load lock (waiting, the GIL let go, for another
// thread's load to end) and hands it back whole, so execution has nothing left to do; a module made
// elsewhere from the package's spec (importlib.reload) is bound on execution. importlib itself puts
// the module into sys.modules again and sets it as an attribute of its parent package.
class Loader {
 public:
  py::object CreateModule(py::handle spec) {
    std::string name = py::cast<std::string>(spec.attr("name"));
    if (FindModule(name) == nullptr) return py::none();
    // The interpreter's import got here from inside a load: past a module lock that a waiting thread
    // could have held (LoadModule would not have taken it).
    if (TheLoadLock().HeldHere()) {
      HostImports().push_back(name);
    } else {
      AwaitAncestorsFiled(name);
    }
    HeldLoadLock held;
    py::object bound = LoadHere(name);
    // importlib goes on to file the module away under the module's lock (sys.modules emptied of it and
    // filled again): from now until then the module shows this spec, flagged as still initialising, so
    // that another thread's import waits on that lock rather than read sys.modules meanwhile.
    spec.attr("_initializing") = py::bool_(true);
    bound.attr("__spec__") = spec;
    BoundEarly().insert(bound.ptr());
    return bound;
  }
  void ExecModule(py::module_ m) {
    if (BoundEarly().erase(m.ptr()) != 0) return;
    std::string name = py::cast<std::string>(m.attr("__name__"));
    const ModuleDef* def = FindModule(name);
    if (def == nullptr) RaiseBuiltin(PyExc_ImportError, "quarlo has no module named '" + name + "'");
    HeldLoadLock held;
    BindWithDeps(*def, m);
  }
};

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

py::module_ LoadModule(const char* name) {
  if (TheLoadLock().HeldHere() && FindModule(name) != nullptr) {
    return py::reinterpret_borrow<py::module_>(LoadHere(name));
  }
  return py::module_::import(name);
}

py::module_ LoadModule(py::handle name) {
  if (TheLoadLock().HeldHere()) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
    std::string text(data, static_cast<std::size_t>(size));
    if (FindModule(text) != nullptr) return py::reinterpret_borrow<py::module_>(LoadHere(text));
  }
  return Steal<py::module_>(PyImport_Import(name.ptr()));
}

void TraceLoads(bool on) {
  Record().on = on;
  if (on) Record().events.clear();
}

py::list TracedLoads() {
  py::list out;
  for (const auto& [kind, name, importer] : Record().events) {
    out.append(py::make_tuple(kind, name, importer.empty() ? py::object(py::none()) : py::object(py::str(importer))));
  }
  return out;
}

bool StillLoading(py::handle module) {
  for (const auto& [name, loading] : Loading()) {
    if (loading == module.ptr()) return true;
  }
  return false;
}

std::vector<std::string> HostImportsInsideLoads() { return HostImports(); }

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
    HeldLoadLock held;
    BindWithDeps(*def, top);
  } catch (...) {
    PyDict_DelItemString(modules.ptr(), "quarlo");
    PyErr_Clear();
    throw;
  }
}

}  // namespace qo::py
