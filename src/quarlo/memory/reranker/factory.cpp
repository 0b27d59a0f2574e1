// quarlo.memory.reranker.factory: RerankerFactory, a reranker for a search plan by its strategy:
// a registered instance first, then the default table, then a new keyword reranker.
#include <string>

#include "quarlo/module_globals.hpp"
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"
#include "bridge/names.hpp"

namespace qo::mod::memory::reranker::factory {

namespace py = pybind11;

namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;  // _DEFAULT_RERANKERS, KeywordReranker and _logger, read when used

// Looks the strategy up in _custom, then in _DEFAULT_RERANKERS, and builds a KeywordReranker when
// both miss. The name and source gathered on the way serve just the debug entry.
py::object Resolve(py::object cls, py::object plan, py::object debug) {
  py::object strategy = plan.attr("strategy");
  // Read through cls, so a subclass that defines its own _custom uses that dict, while one that
  // does not shares the inherited dict.
  py::object custom = cls.attr("_custom");
  py::object defaults = g_globals.Get("_DEFAULT_RERANKERS");
  py::object answer;
  std::string name;
  const char* source;
  // A null result means either an absent key or an error, such as an unhashable strategy, so the
  // error indicator has to be checked before treating it as a miss. The result is a borrowed
  // reference.
  PyObject* found = PyDict_GetItemWithError(custom.ptr(), strategy.ptr());
  if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
  if (found != nullptr) {
    // Takes a reference at once: the Python code run below could drop the registration, and the
    // dict would then no longer keep the instance alive. The same instance is returned on each
    // call until it is replaced or cleared.
    answer = py::reinterpret_borrow<py::object>(found);
    source = "custom";
    name = py::str(py::type::handle_of(answer).attr("__name__")).cast<std::string>();
  } else {
    PyObject* made = PyDict_GetItemWithError(defaults.ptr(), strategy.ptr());
    if (made == nullptr && PyErr_Occurred()) throw py::error_already_set();
    if (made != nullptr) {
      // The table holds classes, not instances, so calling the entry makes a new reranker for each
      // call.
      answer = py::reinterpret_borrow<py::object>(made)();
      source = "default";
      name = py::str(py::type::handle_of(answer).attr("__name__")).cast<std::string>();
    } else {
      answer = g_globals.Get("KeywordReranker")();
      source = "fallback";
      name = "KeywordReranker";
    }
  }
  py::object logger = g_globals.Get("_logger");
  // The label is built only when it will be logged; _logger is None when its import failed in
  // Bind.
  if (qo::py::Truthy(debug) && !logger.is_none()) {
    // An enum member is logged by its value; a strategy without a value, or whose value is None,
    // is logged as its own str().
    py::object value = qo::py::AttrOr(strategy, "value", Py_None);
    py::object text = value.is_none() ? py::object(py::str(strategy)) : py::object(py::str(value));
    qo::py::LogDebug(logger, "reranker_factory_resolved", py::arg("strategy") = text, py::arg("reranker") = name,
                         py::arg("source") = source);
  }
  return answer;
}

void Bind(py::module_& m) {
  m.doc() = "The reranker factory: a memory reranker for a plan's retrieval strategy.";
  // Resolve reads its globals through this module, so it must be set before resolve can be called.
  g_globals.Set(m);
  py::object keyword = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kKeywordReranker));
  py::object strategy = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kStrategyType));
  m.attr("KeywordReranker") = keyword;
  qo::py::ImportNames(m, "quarlo.memory.reranker.base", {"MemoryReranker"});
  m.attr("StrategyType") = strategy;
  py::dict defaults;
  // Both strategies map to the class that the fallback also uses; listing them makes the logged
  // source "default" instead of "fallback".
  defaults[strategy.attr("KEYWORD")] = keyword;
  defaults[strategy.attr("RECENT")] = keyword;
  m.attr("_DEFAULT_RERANKERS") = defaults;
  py::object logger = py::none();
  // A missing logger module must not stop this one from loading, so an ImportError or a subclass
  // of it leaves the logger None. Other errors still propagate.
  try {
    logger = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLogger))("memory.reranker.factory");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
  }
  m.attr("_logger") = logger;
  py::dict ns;
  // Created once in the class namespace, so registrations belong to the class and not to an
  // instance.
  ns["_custom"] = py::dict();
  py::object cls = qo::py::MakePlainClass(
      m, "RerankerFactory", py::tuple(), ns,
      "Picks a memory reranker for a plan's strategy: the instance registered for it, else a new instance of the "
      "default for keyword and recent plans, else a new KeywordReranker. Registrations are process-wide.");
  qo::py::DefEagerClassMethod(cls, "resolve", py::cpp_function(&Resolve), "cls, plan, debug=False",
                       "The reranker for plan.strategy (never None). With `debug` a \"reranker_factory_resolved\" "
                       "debug entry names the strategy, the reranker and its source.");
  // Assigns into the existing dict and does not rebind _custom, so classes that inherit the dict
  // see the registration too.
  qo::py::DefEagerClassMethod(cls, "register", py::cpp_function([](py::object klass, py::object strategy_value, py::object reranker) {
                         klass.attr("_custom")[strategy_value] = reranker;
                       }),
                       "cls, strategy, reranker",
                       "Makes `reranker` (an instance) the answer for `strategy`, replacing an earlier one.");
  // Empties the dict in place, so references already held to it see the registrations go.
  qo::py::DefEagerClassMethod(cls, "clear", py::cpp_function([](py::object klass) { klass.attr("_custom").attr("clear")(); }),
                       "cls", "Removes every registration.");
  m.attr("__all__") = py::list(py::make_tuple("RerankerFactory"));
}

}  // namespace

}  // namespace qo::mod::memory::reranker::factory

namespace qo::modules {
void BindMemoryRerankerFactory(pybind11::module_& m) { qo::mod::memory::reranker::factory::Bind(m); }
}  // namespace qo::modules
