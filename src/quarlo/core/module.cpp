// quarlo.core.module: application modules and the module manager.
#include "quarlo/core/module.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bridge/owned_items.hpp"

namespace qo::mod::core::module {
namespace py = pybind11;
using namespace ::qo::mod::core;
namespace {

// Keeps application modules by name and drives them in dependency order. Registration asks a
// module for its name and files it in one dict; the bulk operations first work out the complete
// order from that dict, then look up and call the modules one at a time. Computing an order runs
// Python code, since it asks each stored module for its dependencies. A name that is only
// mentioned as a dependency gets a place in the order too, and it stops a bulk call with KeyError
// when its turn comes.
bool SetContains(const py::set& set, py::handle key) {
  int found = PySet_Contains(set.ptr(), key.ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

// The manager's store (the very dict); AttributeError once the collector has cleared it.
py::dict Modules(py::handle self) {
  // Returning by value takes a new reference to the same dict, not a copy of its contents, so
  // writes through the result change the manager.
  const py::dict& modules = qo::py::Self<ModuleManager>(self).modules;
  if (!modules) qo::py::RaiseBuiltin(PyExc_AttributeError, "'ModuleManager' object has no attribute '_modules'");
  return modules;
}

// Example: with `a` depending on `b`, stored a then b, entering a pushes b on top of it; b
// finishes first, giving [b, a]. If b also depends on a, a is already visited when b asks for it,
// so the order is still [b, a].
py::list RegistrationOrder(py::handle self) {
  py::dict modules = Modules(self);
  py::set visited;
  py::list order;
  // Depth-first, without recursion: each frame is a name whose dependencies are being visited.
  struct Frame {
    py::object name;
    py::list deps;
    // Index of the next dependency to look at; it lets a frame resume where it stopped once the
    // frames pushed above it are popped.
    std::size_t next = 0;
  };
  auto visit = [&](py::handle root) {
    if (SetContains(visited, root)) return;
    std::vector<Frame> stack;
    auto enter = [&](py::handle name) {
      // Marked before its dependencies are visited: a path back to it stops here.
      if (PySet_Add(visited.ptr(), name.ptr()) < 0) throw py::error_already_set();
      Frame frame{py::reinterpret_borrow<py::object>(name), py::list()};
      // A name without a module keeps the empty list, so it is appended like a leaf and no error
      // is raised here.
      if (py::object module = qo::py::DictItem(modules, name)) frame.deps = qo::py::ListCopy(module.attr("dependencies")());
      stack.push_back(std::move(frame));
    };
    enter(root);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < py::len(top.deps)) {
        // The dependency is held as an owned object and `next` is advanced before `enter`, because
        // `enter` pushes onto the vector and may move its frames. `top` must not be used after
        // that call; the loop fetches it again.
        py::object dep = top.deps[top.next++];
        if (!SetContains(visited, dep)) enter(dep);
        continue;
      }
      // Reached only when the frame's dependencies have been gone through, which puts a name after
      // what it depends on.
      order.append(top.name);
      stack.pop_back();
    }
  };
  // Loops over the result of ItemsCopy, not the live dict: `visit` calls `dependencies()` in
  // Python, which could register a module and change the dict in mid-iteration.
  for (py::handle name : qo::py::ItemsCopy(modules)) visit(name);
  return order;
}

// Looks every name of the order up (KeyError for a name without a module) and calls `op`.
template <class Op>
void ForEachInOrder(py::handle self, Op op) {
  // The order is fixed before the first call to `op`, so a module registered by one of those calls
  // is not reached in this run.
  py::list order = RegistrationOrder(self);
  py::dict modules = Modules(self);
  for (py::handle name : order) {
    // Looked up just before its call, so a failure comes midway: for the order [b, x, a] with no
    // module x, b has been called already and a never is.
    py::object module = modules[name];
    op(module);
  }
}

}  // namespace
}  // namespace qo::mod::core::module

namespace qo::mod::core {

// An exception from one module's `register` ends the loop and reaches the caller; modules earlier
// in the order stay registered.
void RegisterAllModules(py::handle manager, py::handle container) {
  ::qo::mod::core::module::ForEachInOrder(manager, [&](py::handle module) { module.attr("register")(container); });
}

}  // namespace qo::mod::core

namespace qo::modules {

void BindCoreModule(py::module_& m) {
  using qo::mod::core::ModuleManager;
  m.doc() = "Application modules and the module manager.";

  // Module is a real abstract base class (abc.ABCMeta): a subclass that leaves `name`, `register` or
  // `configure` undefined cannot be instantiated, and subclasses need not call Module.__init__.
  // Called through super(), an abstract operation does nothing and returns None.
  py::object module_cls = qo::py::MakeAbstractClass(
      m, "Module",
      "Abstract base of application modules: named units that register services with the engine's\n"
      "container and accept configuration. Subclasses define `name()`, `register(container)` and\n"
      "`configure(config)`, and may override `dependencies()`.");
  qo::py::AbstractMethod(module_cls, "name", "self", "Abstract: the module's name, under which the manager stores it.");
  qo::py::AbstractMethod(module_cls, "register", "self, container",
                         "Abstract: registers the module's services with the container given.");
  qo::py::AbstractMethod(module_cls, "configure", "self, config", "Abstract: applies the configuration given.");
  qo::py::DefMethod(module_cls, "dependencies", [](py::handle) { return py::list(); },
                    "The names of the modules to register and configure before this one (none by default).");
  qo::py::FinishAbstractClass(module_cls);

  namespace mm = ::qo::mod::core::module;
  py::class_<ModuleManager> manager(m, "ModuleManager", py::dynamic_attr(),
                                    "Stores application modules by name and registers or configures them in "
                                    "dependency order.",
                                    qo::py::GcMembers<ModuleManager, &ModuleManager::modules>());
  manager.def(
      "__init__",
      [](py::detail::value_and_holder& v_h) { v_h.value_ptr() = new ModuleManager{py::dict()}; },
      py::detail::is_new_style_constructor());
  manager.def_property_readonly(
      "_modules", [](py::handle self) { return mm::Modules(self); },
      "The stored modules: name -> module, in the order each name was first registered.");
  manager.def(
      "register",
      [](py::handle self, py::object module) {
        // The name is asked for once, here; if the module later answers with another name, it
        // stays stored under this one. Registering a, b and then a new a leaves the order a, b.
        py::object name = module.attr("name")();
        mm::Modules(self)[name] = module;
      },
      py::arg("module"), "Stores `module` under its name, replacing a module of the same name in its place.");
  manager.def(
      "get",
      [](py::handle self, py::object name) -> py::object {
        return qo::py::DictItemOr(mm::Modules(self), name, py::none());
      },
      py::arg("name"), "The module stored under `name`, or None.");
  manager.def(
      "list_modules", [](py::handle self) { return qo::py::ListCopy(mm::Modules(self)); },
      "The stored names, in the order each was first registered.");
  manager.def("get_registration_order", &::qo::mod::core::module::RegistrationOrder,
              "Every stored name, and every dependency name, after the names it depends on (cycles are "
              "broken where they close).");
  manager.def(
      "configure_all",
      [](py::handle self, py::object container, py::object config) {
        (void)container;
        ::qo::mod::core::module::ForEachInOrder(self, [&](py::handle module) { module.attr("configure")(config); });
      },
      py::arg("container"), py::arg("config"), "Calls every module's `configure(config)` in dependency order.");
  manager.def("register_all", &qo::mod::core::RegisterAllModules, py::arg("container"),
              "Calls every module's `register(container)` in dependency order.");
  m.attr("__all__") = py::list(py::make_tuple("Module", "ModuleManager"));
}

}  // namespace qo::modules
