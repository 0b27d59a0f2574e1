// quarlo.tools.builtin.web_search: WebSearchTool ("web_search"), a web search through the search
// backend of the web-access package (one backend per tool instance), hits returned unchanged.
#include "bridge/bridge.hpp"

#include <climits>
#include "bridge/copies.hpp"
#include "bridge/reexport.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::tools::builtin::web_search {
namespace py = pybind11;
namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;

// The module global DuckDuckGoSearch (read on each search, so that a rebinding takes effect); when
// it is None, the class is imported now and bound there.
py::object Backend() {
  py::object cls = g_globals.Get("DuckDuckGoSearch");
  if (!cls.is_none()) return cls;
  try {
    cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kDuckDuckGoSearch));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
    qo::py::RaiseBuiltin(PyExc_RuntimeError,
                         "web_search needs quarlo.infrastructure.web.duckduckgo.DuckDuckGoSearch, which is not "
                         "available in this build");
  }
  g_globals.Put("DuckDuckGoSearch", cls);
  return cls;
}

// The tool's search backend: the one given, or one made on the first search and kept.
struct WebSearchState {
  py::object backend;
};

qo::py::Task<> Execute(py::object self, py::object query, py::object max_results) {
  // max_results goes to the backend's search exactly as given: the backend reads it.
  if (py::len(query.attr("strip")()) == 0) qo::py::RaiseBuiltin(PyExc_ValueError, "query must not be empty");
  py::object backend = qo::py::State<WebSearchState>(self).backend;
  if (!backend || backend.is_none()) {
    backend = Backend()();
    qo::py::State<WebSearchState>(self).backend = backend;  // looked up again: making it ran Python code
  }
  co_return co_await qo::py::Await(backend.attr("search")(query, py::arg("max_results") = max_results));
}

py::dict Schema() {
  py::dict query;
  query["type"] = "string";
  query["description"] = "Search query";
  py::dict max_results;
  max_results["type"] = "integer";
  max_results["default"] = 5;
  py::dict properties;
  properties["query"] = query;
  properties["max_results"] = max_results;
  py::dict schema;
  schema["type"] = "object";
  schema["properties"] = properties;
  py::list required;
  required.append("query");
  schema["required"] = required;
  return schema;
}

}  // namespace
}  // namespace qo::mod::tools::builtin::web_search

namespace qo::modules {

void BindToolsBuiltinWebSearch(py::module_& m) {
  using namespace ::qo::mod::tools::builtin::web_search;
  m.doc() = "The web search tool.";
  g_globals.Set(m);
  try {
    qo::py::ImportNames(m, "quarlo.infrastructure.web.duckduckgo", {"DuckDuckGoSearch"});
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
    m.attr("DuckDuckGoSearch") = py::none();
  }
  py::object tool = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTool));
  py::object cls = qo::py::MakeStateClass<WebSearchState, &WebSearchState::backend>(m, "WebSearchTool",
                                                          "Searches the web; hits carry title, url and snippet.",
                                                          py::make_tuple(tool));
  qo::py::DefMethod(cls, "__init__", [](py::handle self, py::object backend) {
    qo::py::InitState(self, WebSearchState{std::move(backend)});
  }, py::arg("search_backend") = py::none());
  qo::py::DefStateProperty(cls, "_search_backend", &WebSearchState::backend,
                           "The search backend (None until the first search when none was given).");
  qo::py::DefPlainProperty(cls, "name", py::cpp_function([](py::handle) { return "web_search"; }, py::name("name")),
                           "Always \"web_search\": the tool's name in a registry and in a model's tool calls.");
  qo::py::DefPlainProperty(
      cls, "description",
      py::cpp_function([](py::handle) { return "Search the web and return results with title, url, and snippet."; },
                       py::name("description")),
      "The fixed text a model choosing tools reads.");
  qo::py::DefPlainProperty(cls, "input_schema",
                           py::cpp_function([](py::handle) { return Schema(); }, py::name("input_schema")), nullptr);
  qo::py::DefAsync(cls, "execute", py::cpp_function([](py::object self, py::object query, py::object max_results, py::kwargs) {
    return Execute(self, query, max_results);
  }), "self, query, max_results=5, **kwargs", "The backend's list of hits for the query.");
  qo::py::DefCopies(m, cls, {{"search_backend", "_search_backend"}});
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
