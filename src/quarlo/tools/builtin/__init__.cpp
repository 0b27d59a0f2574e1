// quarlo.tools.builtin: the four built-in tools and register_builtin_tools, which files their
// classes in a ToolRegistry under their names.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"

namespace qo::modules {

// Gathers the four built-in tool classes, offers them as module attributes and keeps them in the
// list _BUILTIN_TOOLS. The function register_builtin_tools walks that list, makes one instance of
// each class to learn its name, and files the class itself in the registry.
void BindToolsBuiltin(py::module_& m) {
  m.doc() = "The built-in tools: calculator, current time, HTTP request and web search.";
  py::object calculator = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kCalculatorTool));
  py::object current_time = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kCurrentTimeTool));
  py::object http_request = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kHttpRequestTool));
  py::object web_search = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kWebSearchTool));
  m.attr("CalculatorTool") = calculator;
  m.attr("CurrentTimeTool") = current_time;
  m.attr("HttpRequestTool") = http_request;
  m.attr("WebSearchTool") = web_search;
  py::list builtin_tools;
  // This order is the order of registration: web_search comes before http_request, unlike in the
  // attributes above and in __all__.
  for (const py::object& cls : {calculator, current_time, web_search, http_request}) builtin_tools.append(cls);
  m.attr("_BUILTIN_TOOLS") = builtin_tools;
  m.def(
      "register_builtin_tools",
      [module = py::object(m)](py::object registry) {
        // Read from the module on each call, so a rebound _BUILTIN_TOOLS takes effect; another
        // iterable, such as a tuple, is turned into a list here.
        py::list classes = module.attr("_BUILTIN_TOOLS");
        for (py::handle cls : qo::py::ItemsCopy(classes)) {
          // The instance serves only to read the name property, so a listed class must be
          // constructible without arguments. An exception here or in register ends the loop, and
          // classes filed before it stay filed.
          py::object name = cls().attr("name");
          registry.attr("register")(name, cls);
        }
      },
      py::arg("registry"), "Files the four built-in tool classes in the registry under their names.");
  py::list all;
  for (const char* n : {"CalculatorTool", "CurrentTimeTool", "HttpRequestTool", "WebSearchTool", "register_builtin_tools"}) {
    all.append(n);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
