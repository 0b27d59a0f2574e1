// quarlo.prompt.formatter: PromptFormatter, chat messages in the message shape of the OpenAI, Gemini
// or Anthropic chat API.

#include "bridge/bridge.hpp"
#include "lib/telemetry/clock.hpp"
#include "bridge/names.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::prompt::formatter {

namespace py = pybind11;

namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;  // this module: its _logger, which tests rebind

// Reshapes messages into the dictionaries one chat API expects. Format compares the stored
// provider with known names, picks one of three shaping methods and calls it through `self`, so an
// override in a subclass takes effect. Is makes the comparisons for providers and roles alike, by
// Python equality, and passes on an error raised by the comparison. The shaping functions build
// new containers and read just role and content, which is how metadata gets dropped.
bool Is(py::handle value, const char* text) {
  int eq = PyObject_RichCompareBool(value.ptr(), py::str(text).ptr(), Py_EQ);
  if (eq < 0) throw py::error_already_set();
  return eq == 1;
}

// Role and content are stored as the same objects the message holds, with no conversion or check.
py::list FormatOpenai(py::object, py::object messages) {
  py::list out;
  for (py::handle msg : messages) {
    py::dict d;
    d["role"] = msg.attr("role");
    d["content"] = msg.attr("content");
    out.append(d);
  }
  return out;
}

py::list FormatGemini(py::object, py::object messages) {
  py::list out;
  for (py::handle msg : messages) {
    py::object role = msg.attr("role");
    py::dict d;
    // Two roles are left in this shape: "user" and "system" become "user", and any other role,
    // such as "assistant" or "tool", becomes "model".
    d["role"] = (Is(role, "user") || Is(role, "system")) ? "user" : "model";
    // The content is wrapped in a list with one text part: role "assistant" with content "Hi"
    // gives {"role": "model", "parts": [{"text": "Hi"}]}.
    py::dict text;
    text["text"] = msg.attr("content");
    py::list parts;
    parts.append(text);
    d["parts"] = parts;
    out.append(d);
  }
  return out;
}

py::list FormatAnthropic(py::object, py::object messages) {
  py::list out;
  for (py::handle msg : messages) {
    py::object role = msg.attr("role");
    py::dict d;
    // Only "system" is rewritten; other roles pass through as they are. Both arms of the
    // conditional need one type, hence the explicit py::object. Messages are not merged, so a
    // system message followed by a user message gives two "user" entries.
    d["role"] = Is(role, "system") ? py::object(py::str("user")) : role;
    d["content"] = msg.attr("content");
    out.append(d);
  }
  return out;
}

py::list Format(py::object self, py::object messages) {
  double start = ::qo::telemetry::MonotonicSeconds();
  py::object provider = self.attr("_provider");
  // Anything but an exact match falls through to the OpenAI shape without an error: "Gemini" with
  // a capital letter ends up there, as does an unknown name.
  const char* shape = Is(provider, "gemini") ? "_format_gemini" : Is(provider, "anthropic") ? "_format_anthropic"
                                                                                              : "_format_openai";
  // The lookup by name on the instance needs the methods to be registered in Bind under exactly
  // these three names.
  py::list out = self.attr(shape)(messages);
  // Measured right after the shaping call, so neither the logger lookup nor the log entry counts
  // towards the latency.
  double ms = ::qo::telemetry::ElapsedMs(start);
  py::object logger = g_globals.Get("_logger");
  // Both conditions must hold: debug can be on while `_logger` is None because the logger could
  // not be imported.
  if (qo::py::Truthy(self.attr("_debug")) && !logger.is_none()) {
    qo::py::LogDebug(logger, "prompt_formatted", py::arg("provider") = provider,
                         py::arg("messages_count") = py::len(messages), py::arg("formatted_count") = py::len(out),
                         py::arg("latency_ms") = qo::py::Imported(qo::py::ImportName::kBuiltinsRound)(ms, 2));
  }
  return out;
}

void Bind(py::module_& m) {
  m.doc() = "The provider prompt formatter: chat messages in one chat API's message shape.";
  // Has to happen before the first call of Format, which reads `_logger` through g_globals.
  g_globals.Set(m);
  py::object logger = py::none();
  // Only an ImportError is tolerated, leaving `_logger` as None; other failures reach the
  // importer.
  try {
    logger = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLogger))("prompt.formatter");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
  }
  m.attr("_logger") = logger;
  py::dict ns;
  ns["__slots__"] = py::make_tuple("_provider", "_debug");
  py::object cls = qo::py::MakePlainClass(
      m, "PromptFormatter", py::tuple(), ns,
      "Converts Message lists to a chat API's message list: \"gemini\" (role user/model, parts), \"anthropic\" "
      "(system becomes user) or, for any other provider text, OpenAI's role/content shape. Metadata is dropped.");
  // The provider is stored unchecked; its value first matters when Format picks a shape.
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function([](py::object self, py::object provider, py::object debug) {
                         py::setattr(self, "_provider", provider);
                         py::setattr(self, "_debug", debug);
                       }),
                       "self, provider='openai', debug=False", "`provider` is compared exactly (case-sensitive).");
  qo::py::DefEagerFunction(cls, "format", py::cpp_function(&Format), "self, messages",
                       "A new list of new dictionaries, one per message, in the provider's shape.");
  // The three shaping methods are looked up by Format at call time, so renaming one here means
  // changing the name there too.
  qo::py::DefEagerFunction(cls, "_format_openai", py::cpp_function(&FormatOpenai), "self, messages", "OpenAI's shape.");
  qo::py::DefEagerFunction(cls, "_format_gemini", py::cpp_function(&FormatGemini), "self, messages", "Gemini's shape.");
  qo::py::DefEagerFunction(cls, "_format_anthropic", py::cpp_function(&FormatAnthropic), "self, messages",
                       "Anthropic's shape.");
  m.attr("__all__") = py::list(py::make_tuple("PromptFormatter"));
}

}  // namespace

}  // namespace qo::mod::prompt::formatter

namespace qo::modules {
void BindPromptFormatter(pybind11::module_& m) { qo::mod::prompt::formatter::Bind(m); }
}  // namespace qo::modules
