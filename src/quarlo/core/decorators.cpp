// quarlo.core.decorators: registration decorators and their process-wide tables.
//
// Five module-level dicts record what the decorators were applied to; they are the module's own
// attributes (`_services`, `_plugins`, `_event_handlers`, `_middleware`, `_commands`), created when
// the module is first imported and emptied only by reset(). Callers get single records or shallow
// copies, never the tables.
#include "bridge/bridge.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::core::decorators {
namespace py = pybind11;
namespace {

constexpr const char* kLifetimes[] = {"singleton", "scoped", "transient"};

struct Tables {
  py::dict services;
  py::dict plugins;
  py::dict event_handlers;
  py::dict middleware;
  py::dict commands;
};

py::dict Copy(const py::dict& table) { return qo::py::Steal<py::dict>(PyDict_Copy(table.ptr())); }

py::dict NewRecord() { return py::dict(); }

}  // namespace
}  // namespace qo::mod::core::decorators

namespace qo::modules {

void BindCoreDecorators(py::module_& m) {
  using namespace ::qo::mod::core::decorators;
  m.doc() =
      "Registration decorators: declare services, plugins, event handlers, middleware and commands on\n"
      "application classes and functions, for a later package scan to collect.";
  // Shared by the functions of this module object; each import of the module makes its own tables.
  auto tables = std::make_shared<Tables>();
  m.attr("_services") = tables->services;
  m.attr("_plugins") = tables->plugins;
  m.attr("_event_handlers") = tables->event_handlers;
  m.attr("_middleware") = tables->middleware;
  m.attr("_commands") = tables->commands;
  py::tuple lifetimes(std::size(kLifetimes));
  for (std::size_t i = 0; i < std::size(kLifetimes); ++i) lifetimes[i] = py::str(kLifetimes[i]);
  m.attr("_VALID_LIFETIMES") = lifetimes;

  m.def(
      "provides",
      [tables, lifetimes](py::object service_type, py::object lifetime) {
        // The lifetime is checked when the decorator is applied, not here.
        return py::cpp_function(
            [tables, lifetimes, service_type, lifetime](py::object cls) {
              bool valid = false;
              for (py::handle allowed : lifetimes) {
                int eq = PyObject_RichCompareBool(lifetime.ptr(), allowed.ptr(), Py_EQ);
                if (eq < 0) throw py::error_already_set();
                valid = valid || eq == 1;
              }
              if (!valid) {
                qo::py::RaiseBuiltin(PyExc_ValueError, "Invalid lifetime '" + qo::py::Str(lifetime) +
                                                           "'. Must be one of " + qo::py::Repr(lifetimes));
              }
              py::dict record = NewRecord();
              record["service_type"] = service_type;
              record["lifetime"] = lifetime;
              record["implementation"] = cls;
              tables->services[cls] = record;
              return cls;
            },
            py::name("decorator"), py::arg("cls"));
      },
      py::arg("service_type"), py::arg("lifetime") = "singleton",
      "Decorator: declares the decorated class an implementation of `service_type` with `lifetime`\n"
      "(\"singleton\", \"scoped\" or \"transient\"; ValueError when the decorator is applied otherwise).");
  m.def(
      "plugin",
      [tables](py::object cls) {
        py::dict record = NewRecord();
        record["name"] = cls.attr("__name__");
        record["is_config"] = false;
        tables->plugins[cls] = record;
        return cls;
      },
      py::arg("cls"), "Decorator: declares the decorated class a plugin.");
  m.def(
      "pluginconfig",
      [tables](py::object schema, py::object defaults) {
        return py::cpp_function(
            [tables, schema, defaults](py::object cls) {
              py::dict record = NewRecord();
              record["name"] = cls.attr("__name__");
              record["is_config"] = true;
              record["schema"] = schema;
              // Non-empty defaults are shared as given; otherwise each class gets a dict of its own.
              bool keep = !defaults.is_none() && qo::py::Truthy(defaults);
              record["defaults"] = keep ? defaults : py::dict();
              tables->plugins[cls] = record;
              return cls;
            },
            py::name("decorator"), py::arg("cls"));
      },
      py::arg("schema"), py::arg("defaults") = py::none(),
      "Decorator: declares the decorated class a plugin with the configuration schema `schema` and\n"
      "`defaults`.");
  m.def(
      "onevent",
      [tables](py::object event_name) {
        return py::cpp_function(
            [tables, event_name](py::object func) {
              tables->event_handlers[event_name] = func;
              return func;
            },
            py::name("decorator"), py::arg("func"));
      },
      py::arg("event_name"), "Decorator: declares the decorated function the handler of `event_name`.");
  m.def(
      "middleware",
      [tables](py::object name) {
        return py::cpp_function(
            [tables, name](py::object cls) {
              py::dict record = NewRecord();
              record["name"] = name;
              tables->middleware[cls] = record;
              return cls;
            },
            py::name("decorator"), py::arg("cls"));
      },
      py::arg("name"), "Decorator: declares the decorated class a middleware named `name`.");
  m.def(
      "command",
      [tables](py::object name) {
        return py::cpp_function(
            [tables, name](py::object func) {
              py::dict record = NewRecord();
              record["name"] = name;
              tables->commands[func] = record;
              return func;
            },
            py::name("decorator"), py::arg("func"));
      },
      py::arg("name"), "Decorator: declares the decorated function a command named `name`.");

  m.def(
      "get_service_metadata",
      [tables](py::object cls) { return qo::py::DictItemOr(tables->services, cls, py::none()); }, py::arg("cls"),
      "The service record of `cls`, or None.");
  m.def(
      "get_plugin_metadata",
      [tables](py::object cls) { return qo::py::DictItemOr(tables->plugins, cls, py::none()); }, py::arg("cls"),
      "The plugin record of `cls`, or None.");
  m.def(
      "get_middleware_metadata", [tables](py::object cls) { return qo::py::DictItemOr(tables->middleware, cls, py::none()); },
      py::arg("cls"), "The middleware record of `cls`, or None.");
  m.def(
      "get_command_metadata", [tables](py::object func) { return qo::py::DictItemOr(tables->commands, func, py::none()); },
      py::arg("func"), "The command record of `func`, or None.");

  m.def(
      "get_all_services", [tables] { return Copy(tables->services); }, "Implementation class to service record.");
  m.def(
      "get_all_plugins", [tables] { return Copy(tables->plugins); }, "Class to plugin record.");
  m.def(
      "get_all_middleware", [tables] { return Copy(tables->middleware); }, "Class to middleware record.");
  m.def(
      "get_all_commands", [tables] { return Copy(tables->commands); }, "Function to command record.");
  m.def(
      "get_event_handlers", [tables] { return Copy(tables->event_handlers); }, "Event name to handler function.");
  m.def(
      "reset",
      [tables] {
        tables->services.clear();
        tables->plugins.clear();
        tables->event_handlers.clear();
        tables->middleware.clear();
        tables->commands.clear();
      },
      "Empties every table.");
  m.attr("__all__") = py::list(py::make_tuple(
      "provides", "plugin", "pluginconfig", "onevent", "middleware", "command", "get_service_metadata",
      "get_plugin_metadata", "get_middleware_metadata", "get_command_metadata", "get_all_services",
      "get_all_plugins", "get_all_middleware", "get_all_commands", "get_event_handlers", "reset"));
}

}  // namespace qo::modules
