// quarlo.prompt.optimizer: PromptOptimizer, a cleaned message list: empty and repeated messages
// dropped, inner white space collapsed.

#include "bridge/owned_items.hpp"
#include "bridge/bridge.hpp"
#include "lib/telemetry/clock.hpp"
#include "bridge/names.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::prompt::optimizer {

namespace py = pybind11;

namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;  // this module: its _logger, which tests rebind

// Cleans a message list in one pass: each message is type-checked, dropped if blank or already
// seen, and otherwise rebuilt with its white space collapsed. The set of role and content keys
// lives for one call, so nothing is remembered between calls. Bind registers the module with
// g_globals and sets `_logger`, which is read again on each call for the optional debug entry.
py::list Optimize(py::object self, py::object messages) {
  double start = ::qo::telemetry::MonotonicSeconds();
  // Copying into a list first lets any iterable be passed and fixes the count that the log entry
  // reports as `messages_before`.
  py::list input = qo::py::Steal<py::list>(PySequence_List(messages.ptr()));
  Py_ssize_t before = PyList_GET_SIZE(input.ptr());
  py::set seen;
  py::list kept;
  py::str space(" ");
  for (py::handle msg : input) {
    py::object content = msg.attr("content");
    // Content that is not a string ends the whole call with TypeError instead of being skipped;
    // the check also protects the unicode macros and calls below.
    if (!PyUnicode_Check(content.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "message content must be str, got " + qo::py::TypeName(content));
    }
    py::object trimmed = content.attr("strip")();
    // Blank messages leave before a key is made, so they never enter `seen`.
    if (PyUnicode_GET_LENGTH(trimmed.ptr()) == 0) continue;
    py::object role = msg.attr("role");
    // The key uses the trimmed text with its inner white space intact: " hi " and "hi" from one
    // role count as repeats, while "a  b" and "a b" do not. The role is part of it, so two roles
    // may say the same thing.
    py::object key = py::str("{}:{}").format(role, trimmed);
    // The first occurrence wins, and a repeat is dropped even when other messages stand in
    // between.
    if (seen.contains(key)) continue;
    qo::py::SetAdd(seen, key);
    // With a null separator the split works on runs of white space and ignores those at the ends,
    // so the untrimmed content will do: "  a \n b " gives "a" and "b", joined to "a b".
    PyObject* pieces = PyUnicode_Split(content.ptr(), nullptr, -1);
    if (pieces == nullptr) throw py::error_already_set();
    PyObject* joined = PyUnicode_Join(space.ptr(), pieces);
    // Released before the join result is checked, so the list is freed on the failure path as
    // well.
    Py_DECREF(pieces);
    if (joined == nullptr) throw py::error_already_set();
    // The join returned a new reference; stealing it hands ownership to the wrapper without a
    // second count.
    py::object normalised = py::reinterpret_steal<py::object>(joined);
    // A new record is made so that the input message stays unchanged; its metadata object is
    // passed along, not copied here.
    kept.append(qo::py::Imported(qo::py::ImportName::kCoreMessage)(
        py::arg("role") = role, py::arg("content") = normalised, py::arg("metadata") = msg.attr("metadata")));
  }
  double ms = ::qo::telemetry::ElapsedMs(start);
  py::object logger = g_globals.Get("_logger");
  if (qo::py::Truthy(self.attr("_debug")) && !logger.is_none()) {
    // The difference covers blanks and repeats together: five messages with one blank and one
    // repeat give 3 after and 2 removed.
    Py_ssize_t after = PyList_GET_SIZE(kept.ptr());
    qo::py::LogDebug(logger, "prompt_optimized", py::arg("messages_before") = before, py::arg("messages_after") = after,
                         py::arg("removed") = before - after,
                         py::arg("latency_ms") = qo::py::Imported(qo::py::ImportName::kBuiltinsRound)(ms, 2));
  }
  return kept;
}

void Bind(py::module_& m) {
  m.doc() = "The prompt optimizer: drops empty and repeated messages and collapses white space.";
  g_globals.Set(m);
  py::object logger = py::none();
  // Without an importable logger `_logger` stays None and Optimize skips its debug entry; errors
  // other than ImportError propagate.
  try {
    logger = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLogger))("prompt.optimizer");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
  }
  m.attr("_logger") = logger;
  py::dict ns;
  // `_debug` is the one attribute `__init__` sets; a further one would need its name added here.
  ns["__slots__"] = py::make_tuple("_debug");
  py::object cls = qo::py::MakePlainClass(
      m, "PromptOptimizer", py::tuple(), ns,
      "Cleans a Message list: drops messages whose content is only white space and later repeats of a role and "
      "trimmed content, and collapses every white-space run of the kept contents to one space.");
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function([](py::object self, py::object debug) {
                         py::setattr(self, "_debug", debug);
                       }),
                       "self, debug=False", "`debug` writes one \"prompt_optimized\" debug entry per call.");
  qo::py::DefEagerFunction(cls, "optimize", py::cpp_function(&Optimize), "self, messages",
                       "A new list of new Message records (metadata dictionaries shared with the input), in input "
                       "order; the input is left unchanged.");
  m.attr("__all__") = py::list(py::make_tuple("PromptOptimizer"));
}

}  // namespace

}  // namespace qo::mod::prompt::optimizer

namespace qo::modules {
void BindPromptOptimizer(pybind11::module_& m) { qo::mod::prompt::optimizer::Bind(m); }
}  // namespace qo::modules
