// quarlo.prompt.builder: PromptBuilder, the chat messages of one assembled context: a system message
// (instruction, memory, knowledge, tool results), the conversation turns, then the user input.
#include <cmath>

#include "bridge/bridge.hpp"
#include "lib/telemetry/clock.hpp"
#include "bridge/names.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::prompt::builder {

namespace py = pybind11;

namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;  // this module: its _logger, which tests rebind

// Turns one assembled context into a list of chat messages. Build collects the instruction and the
// non-empty memory, knowledge and tool sections into a single system message, then appends the
// conversation turns and the user input. Bind registers the module with g_globals, sets `_logger`
// and creates the class whose `__init__` fills the two slots Build reads. The logger is fetched
// anew in each build, so rebinding the module's `_logger` affects the next call.
py::object Concat(py::handle a, py::handle b) {
  return qo::py::Steal(PyUnicode_Concat(a.ptr(), b.ptr()));
}

// PyObject_Length signals failure with a negative number and a pending Python error; the throw
// passes that error on to the caller.
Py_ssize_t Length(py::handle v) {
  Py_ssize_t n = PyObject_Length(v.ptr());
  if (n < 0) throw py::error_already_set();
  return n;
}

// Each item goes through Python's str(), so documents and tool results decide their own text.
py::object Rendered(py::handle items) {
  py::list texts;
  for (py::handle item : items) texts.append(py::str(item));
  return py::str("\n").attr("join")(texts);
}

py::list Build(py::object self, py::object context) {
  double start = ::qo::telemetry::MonotonicSeconds();
  // A plain handle takes no reference, so the message class has to stay alive elsewhere for the
  // whole call.
  py::handle message(qo::py::Imported(qo::py::ImportName::kCoreMessage).ptr());
  py::list parts;
  parts.append(self.attr("_system_instruction"));
  py::object memory = context.attr("memory");
  py::object entries = memory.attr("entries");
  // The heading's own leading newline adds to the one from the later join and leaves a blank line
  // between sections: instruction "A" and memory "m" give "A\n\nRelevant memory:\nm".
  if (Length(entries) > 0) parts.append(Concat(py::str("\nRelevant memory:\n"), py::object(memory.attr("to_text")())));
  py::object documents = context.attr("knowledge").attr("documents");
  if (Length(documents) > 0) parts.append(Concat(py::str("\nKnowledge:\n"), Rendered(documents)));
  py::object results = context.attr("tools").attr("results");
  if (Length(results) > 0) parts.append(Concat(py::str("\nTool results:\n"), Rendered(results)));
  py::list out;
  // Added even when all three sections are empty, so the result has at least this message. The
  // join needs strings, so an instruction of another type raises TypeError here.
  out.append(message(py::arg("role") = "system", py::arg("content") = py::str("\n").attr("join")(parts)));
  for (py::handle turn : context.attr("conversation").attr("messages")) {
    // Turns are read through their `get` method, not as attributes; a missing role counts as
    // "user" and a missing content as empty text.
    py::object get = turn.attr("get");
    out.append(message(py::arg("role") = get("role", "user"), py::arg("content") = get("content", "")));
  }
  py::object user_input = context.attr("user_input");
  // None and the empty string both add no message. The flag is kept because the log entry below
  // may take the input's length only when there is one.
  bool has_input = qo::py::Truthy(user_input);
  if (has_input) out.append(message(py::arg("role") = "user", py::arg("content") = user_input));
  // Taken before the logger is looked up, so the reported latency leaves out the cost of logging.
  double ms = ::qo::telemetry::ElapsedMs(start);
  py::object logger = g_globals.Get("_logger");
  if (qo::py::Truthy(self.attr("_debug")) && !logger.is_none()) {
    qo::py::LogDebug(logger, "prompt_built", py::arg("messages_count") = Length(out),
                         py::arg("memory_entries") = Length(entries), py::arg("knowledge_docs") = Length(documents),
                         py::arg("tool_results") = Length(results),
                         py::arg("user_input_len") = has_input ? Length(user_input) : 0,
                         py::arg("latency_ms") = qo::py::Imported(qo::py::ImportName::kBuiltinsRound)(ms, 2));
  }
  return out;
}

void Bind(py::module_& m) {
  m.doc() = "The prompt builder: the chat messages of one assembled context.";
  g_globals.Set(m);
  py::object logger = py::none();
  // A logger that cannot be imported leaves `_logger` as None, which Build treats as logging
  // switched off; any other error stops the import of this module.
  try {
    logger = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLogger))("prompt.builder");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
  }
  m.attr("_logger") = logger;
  py::dict ns;
  // These must cover the attributes `__init__` sets, as a class with slots and no instance
  // dictionary rejects other names.
  ns["__slots__"] = py::make_tuple("_system_instruction", "_debug");
  py::object cls = qo::py::MakePlainClass(
      m, "PromptBuilder", py::tuple(), ns,
      "Turns an AIContext (of quarlo.context.base) into chat messages: one system message carrying the "
      "instruction, the memory, the knowledge documents and the tool results, then the conversation turns, then "
      "the user input. Memory content goes into the prompt, never into logs.");
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function([](py::object self, py::object instruction, py::object debug) {
                         py::setattr(self, "_system_instruction", instruction);
                         py::setattr(self, "_debug", debug);
                       }),
                       "self, system_instruction='You are a helpful assistant.', debug=False",
                       "`debug` writes one \"prompt_built\" debug entry (counts and latency only) per build.");
  qo::py::DefEagerFunction(cls, "build", py::cpp_function(&Build), "self, context",
                       "The list of Message for `context`; the first is always the system message.");
  m.attr("__all__") = py::list(py::make_tuple("PromptBuilder"));
}

}  // namespace

}  // namespace qo::mod::prompt::builder

namespace qo::modules {
void BindPromptBuilder(pybind11::module_& m) { qo::mod::prompt::builder::Bind(m); }
}  // namespace qo::modules
