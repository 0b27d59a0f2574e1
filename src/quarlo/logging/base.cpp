// quarlo.logging.base: the structured logger and the logging core it writes through.
#include "quarlo/logging/base.hpp"

#include "bridge/methods.hpp"
#include "bridge/names.hpp"
#include "lib/telemetry/clock.hpp"
#include "bridge/overrides.hpp"
#include "bridge/owned_items.hpp"

#include <ctime>
#include <utility>

namespace qo::mod::logging::base {
namespace py = pybind11;
using namespace ::qo::mod::logging;
namespace {

// Turns a level call into one log line. A level method finds the settings in force, checks the
// level, gathers the keyword fields and hands them to Emit, which passes an entry dict through the
// settings' steps, then prints the resulting text or gives it to the standard library's logger.
// Settings are shared through one process-wide pointer that Configure replaces; a logger keeps the
// first configured settings it resolves. Values bound to the context live in one context variable
// and enter through the merge step. The step class has to be bound before a step can be made.
std::shared_ptr<const Settings>& CurrentSettings() {
  static auto* settings = [] {
    auto* s = new std::shared_ptr<const Settings>(std::make_shared<Settings>());
    return s;
  }();
  return *settings;
}

// Values bound through _bind_contextvars, one dict per context.
py::handle ContextVar() {
  // Two ContextVar objects of the same name are separate variables, so binding, clearing and
  // merging have to go through this one object.
  PyObject* var = qo::py::Once([] {
    py::object cv = qo::py::Imported(qo::py::ImportName::kContextvarsContextVar)("quarlo_logging_context");
    return cv;
  }).ptr();
  return var;
}

std::string UtcIsoZ() {
  const ::qo::telemetry::CivilTime t = ::qo::telemetry::CivilFromUnixMicros(::qo::telemetry::NowUnixMicros());
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.microsecond);
  return buf;
}

// A field's text in a rendered line: a str as it is (a lone surrogate written as its escape, so the
// line can be written anywhere), anything else by its repr.
std::string ValueText(py::handle v) {
  if (PyUnicode_Check(v.ptr())) return qo::py::Str(v);
  return qo::py::Repr(v);
}

// "k1=v1 k2=v2" over the entry's keys in sorted order, skipping `skip` keys.
std::string KeyValues(const py::dict& entry, std::initializer_list<const char*> skip) {
  py::list keys = py::list(entry.attr("keys")());
  try {
    // Keys of types that can't be compared make the sort raise; an ordinary error is dropped and
    // the line is written in whatever order the list was left.
    keys.attr("sort")();
  } catch (const py::error_already_set&) {
    qo::py::RethrowUnlessOrdinary();
  }
  std::string out;
  for (py::handle k : qo::py::ItemsCopy(keys)) {
    std::string key = qo::py::Str(k);
    bool skipped = false;
    for (const char* s : skip) skipped = skipped || key == s;
    if (skipped) continue;
    if (!out.empty()) out += ' ';
    out += key;
    out += '=';
    out += ValueText(entry[k]);
  }
  return out;
}

// The multi-line texts follow the rendered line, stack before exception, each starting on a new
// line. Trailing newlines go, and an entry with neither key gives an empty string.
std::string Trailer(const py::dict& entry) {
  std::string out;
  for (const char* key : {"stack", "exception"}) {
    if (entry.contains(key)) {
      out += '\n';
      out += qo::py::Str(entry[key]);
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Accepts the forms of exc_info: an exception instance becomes a (type, value, traceback) tuple, a
// tuple is taken as it is, and anything else, such as True, means the exception being handled.
// With no such exception sys.exc_info starts with None and the result is a null object, which the
// caller tests before storing.
py::object FormatException(py::handle request) {
  py::object info;
  if (PyExceptionInstance_Check(request.ptr())) {
    info = py::make_tuple(py::type::handle_of(request), request, request.attr("__traceback__"));
  } else if (PyTuple_Check(request.ptr())) {
    info = py::reinterpret_borrow<py::object>(request);
  } else {
    info = qo::py::Imported(qo::py::ImportName::kSysExcInfo)();
  }
  if (info[py::int_(0)].is_none()) return py::object();
  py::object lines = qo::py::Imported(qo::py::ImportName::kTracebackFormatException)(*info);
  py::str text = py::str("").attr("join")(lines);
  return text.attr("rstrip")("\n");
}

// Non-rendering steps change the dict they are given and return the same one; the three renderers
// return text, which the other built-in steps can't take as input.
py::object RunBuiltin(StepKind kind, py::dict entry, const char* method) {
  switch (kind) {
    case StepKind::kMergeContext: {
      py::object bound = ContextVar().attr("get")(py::none());
      if (!bound.is_none()) {
        for (auto item : qo::py::DictPairs(bound)) {
          // The call's own fields win: with user=1 bound and user=2 passed, the entry keeps 2.
          if (!entry.contains(item.first)) entry[item.first] = item.second;
        }
      }
      return entry;
    }
    case StepKind::kAddLogLevel:
      entry["level"] = py::str(method);
      return entry;
    case StepKind::kStackInfo: {
      // Popped whether true or not, so the request flag doesn't show up as a field in the rendered
      // line.
      py::object req = entry.attr("pop")("stack_info", py::none());
      if (py::bool_(req)) {
        py::object frames = qo::py::Imported(qo::py::ImportName::kTracebackFormatStack)();
        entry["stack"] = py::str("").attr("join")(frames).attr("rstrip")("\n");
      }
      return entry;
    }
    case StepKind::kTimeStamper:
      entry["timestamp"] = py::str(UtcIsoZ());
      return entry;
    case StepKind::kFormatExcInfo: {
      py::object req = entry.attr("pop")("exc_info", py::none());
      if (py::bool_(req)) {
        py::object text = FormatException(req);
        if (text) entry["exception"] = text;
      }
      return entry;
    }
    case StepKind::kJsonRenderer: {
      py::handle repr = qo::py::Imported(qo::py::ImportName::kBuiltinsRepr);
      return qo::py::DumpJsonStr(entry, {.fallback = repr});
    }
    case StepKind::kConsoleRenderer: {
      std::string line;
      if (entry.contains("timestamp")) line += qo::py::Str(entry["timestamp"]) + " ";
      if (entry.contains("level")) {
        std::string level = qo::py::Str(entry["level"]);
        // Pads to a width of 9 and does not cut: "info" gets 5 spaces inside the brackets, a
        // longer name keeps its length.
        level.resize(std::max<std::size_t>(level.size(), 9), ' ');
        line += "[" + level + "] ";
      }
      std::string event = entry.contains("event") ? ValueText(entry["event"]) : std::string();
      std::string rest = KeyValues(entry, {"timestamp", "level", "event", "stack", "exception", "exc_info"});
      // The event is padded to 30 just when fields follow, to line them up: "started" gets 23
      // spaces, then one more and the fields.
      if (!rest.empty()) event.resize(std::max<std::size_t>(event.size(), 30), ' ');
      line += event;
      if (!rest.empty()) line += " " + rest;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      return py::str(line + Trailer(entry));
    }
    case StepKind::kKeyValueRenderer: {
      std::string line = entry.contains("event") ? ValueText(entry["event"]) : std::string();
      std::string rest = KeyValues(entry, {"event", "stack", "exception"});
      if (!rest.empty()) line += " " + rest;
      return py::str(line + Trailer(entry));
    }
  }
  return entry;
}

// Built once, at the first call, and never freed, so its Python objects are not released by a
// static destructor after the interpreter has shut down. configured stays false, which keeps
// Resolve from pinning these settings to a logger; a later Configure is then picked up.
std::shared_ptr<const Settings> DefaultSettings() {
  static auto* settings = [] {
    auto s = std::make_shared<Settings>();
    for (StepKind k : {StepKind::kMergeContext, StepKind::kStackInfo, StepKind::kFormatExcInfo,
                       StepKind::kKeyValueRenderer}) {
      s->processors.append(MakeStep(k));
    }
    s->threshold = 0;
    s->output = Output::kHostLogger;
    s->configured = false;
    return new std::shared_ptr<const Settings>(std::move(s));
  }();
  return *settings;
}

// The library's logger for one name: assembles the settings in force at its first write under a
// set-up and keeps them.
class StructLogger {
 public:
  explicit StructLogger(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // The settings this logger writes under: its own assembly, else the set-up in force (assembled
  // now), else the default before any set-up.
  const Settings* Resolve() {
    // Once set, assembled_ is not replaced, so the returned pointer holds for the logger's life,
    // but a later Configure doesn't reach this logger. Level methods resolve before checking the
    // threshold, so a call too low to be written pins the settings too.
    if (assembled_) return assembled_.get();
    std::shared_ptr<const Settings> current = CurrentSettings();
    if (current->configured) {
      assembled_ = std::move(current);
      return assembled_.get();
    }
    return DefaultSettings().get();
  }

  // Whether an entry at `level` is written at all; nothing is built otherwise.
  bool Enabled(const Settings& settings, int level) {
    if (level < settings.threshold) return false;
    if (settings.output == Output::kHostLogger) {
      return qo::py::Truthy(HostLogger().attr("isEnabledFor")(level));
    }
    return true;
  }

  void Write(int level, const char* method, py::handle self, py::object event, py::dict fields) {
    const Settings* settings = Resolve();
    if (!Enabled(*settings, level)) return;
    Emit(*settings, method, self, std::move(event), std::move(fields));
  }

  // Builds the entry from the event and `fields`, runs the steps and writes the line.
  void Emit(const Settings& s, const char* method, py::handle self, py::object event, py::dict fields) {
    const Settings* settings = &s;
    py::object event_obj = event;
    py::dict fields_obj = fields;
    py::dict entry;
    entry["event"] = event;
    // Fields go into a fresh dict, so steps that add or pop entry keys leave the fields dict
    // untouched for the raw record below.
    for (auto item : fields) entry[item.first] = item.second;
    py::object value = std::move(entry);
    py::str method_name(method);
    static py::handle step_type = py::type::of<Step>();
    for (py::handle proc : settings->processors) {
      // A step of exactly the built-in class runs in C++ without a Python call; a subclass,
      // another callable, or a built-in step once HoldsOwnNamespace fails for the class, is called
      // with the logger, the method name and the value.
      if (Py_TYPE(proc.ptr()) == reinterpret_cast<PyTypeObject*>(step_type.ptr()) &&
          qo::py::HoldsOwnNamespace(reinterpret_cast<PyTypeObject*>(step_type.ptr()))) {
        // A renderer has to come after the other built-in steps: a timestamp step behind the JSON
        // one would get text and end here.
        if (!PyDict_Check(value.ptr())) {
          qo::py::RaiseBuiltin(PyExc_TypeError, "a logging step received a rendered line where an entry was expected");
        }
        value = RunBuiltin(proc.cast<const Step&>().kind, py::reinterpret_borrow<py::dict>(value), method);
      } else {
        value = proc(self, method_name, value);
      }
    }
    // Without a renderer the value is still a dict, and its str() becomes the line.
    py::str line(value);
    if (settings->output == Output::kPrint) {
      py::object out = qo::py::SysStdout();
      if (out.is_none()) return;
      out.attr("write")(py::str(qo::py::Str(line) + "\n"));
      out.attr("flush")();
    } else {
      // The record carries the entry itself too (event and fields, before any step), for handlers
      // and tests that read fields rather than the rendered line.
      py::dict raw;
      raw["event"] = event_obj;
      for (auto item : fields_obj) raw[item.first] = item.second;
      py::dict extra;
      extra["quarlo_entry"] = raw;
      // No formatting arguments are passed, so logging applies no % formatting and a line with
      // "100%" comes out as it stands. extra makes quarlo_entry an attribute of the log record.
      HostLogger().attr(method)(line, py::arg("extra") = extra);
    }
  }

 private:
  py::object HostLogger() {
    if (!host_) host_ = py::reinterpret_borrow<py::object>(qo::py::HostLogger(name_));
    return host_;
  }

  std::string name_;
  std::shared_ptr<const Settings> assembled_;
  py::object host_;
};

// Wraps a StructLogger held as a Python object; the level methods unwrap it and write through that
// core.
struct Logger {
  std::string name;
  py::object logger;  // the StructLogger object
};

// The level operations of both logger classes, as fast method descriptors: the threshold is checked
// before any entry is built, so a call below it costs little more than the call itself.
//   debug(event, **fields), info(...), warning(...), error(event, error=None, **fields)
// `with_error` selects error()'s optional second argument (on Logger only).
template <int kLevel, bool kWithError, bool kOnLogger>
PyObject* LevelMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kMethod = kLevel == 10 ? "debug" : kLevel == 20 ? "info" : kLevel == 30 ? "warning" : "error";
  try {
    PyObject* core_obj = self;
    if constexpr (kOnLogger) {
      Logger* lg = qo::py::SelfPtr<Logger>(self);
      if (lg == nullptr) return nullptr;
      core_obj = lg->logger.ptr();
    }
    StructLogger* core = qo::py::SelfPtr<StructLogger>(core_obj);
    if (core == nullptr) return nullptr;

    Py_ssize_t max_pos = kWithError ? 2 : 1;
    if (nargs > max_pos) {
      qo::py::RaiseBuiltin(PyExc_TypeError, std::string(kMethod) + "() takes from 1 to " + std::to_string(max_pos) +
                                                " positional arguments but " + std::to_string(nargs) + " were given");
    }
    PyObject* event = nargs >= 1 ? args[0] : nullptr;
    PyObject* error = nargs >= 2 ? args[1] : nullptr;
    Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    // In the fast call convention keyword values follow the positional ones in args: with nargs =
    // 1, the second keyword (i = 1) has its value at args[2].
    for (Py_ssize_t i = 0; i < nkw; ++i) {
      PyObject* name = PyTuple_GET_ITEM(kwnames, i);
      bool is_event = PyUnicode_CompareWithASCIIString(name, "event") == 0;
      bool is_error = kWithError && PyUnicode_CompareWithASCIIString(name, "error") == 0;
      if ((is_event && event != nullptr) || (is_error && error != nullptr)) {
        qo::py::RaiseBuiltin(PyExc_TypeError, std::string(kMethod) + "() got multiple values for argument '" +
                                                  py::cast<std::string>(py::handle(name)) + "'");
      }
      if (is_event) event = args[nargs + i];
      if (is_error) error = args[nargs + i];
    }
    // Argument errors are raised before the level check, so a wrong call fails even when its level
    // is off.
    if (event == nullptr) {
      qo::py::RaiseBuiltin(PyExc_TypeError, std::string(kMethod) + "() missing 1 required positional argument: 'event'");
    }

    const Settings* settings = core->Resolve();
    if (!core->Enabled(*settings, kLevel)) Py_RETURN_NONE;

    py::dict fields;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
      PyObject* name = PyTuple_GET_ITEM(kwnames, i);
      PyObject* value = args[nargs + i];
      // Already taken as an argument above, as is error on the next line. Without kWithError the
      // name error isn't special and stays an ordinary field.
      if (PyUnicode_CompareWithASCIIString(name, "event") == 0) continue;
      if (kWithError && PyUnicode_CompareWithASCIIString(name, "error") == 0) continue;
      if (PyDict_SetItem(fields.ptr(), name, value) < 0) return nullptr;
    }
    // error=None adds nothing. This runs after the keyword loop, so error_type here replaces one
    // passed as a field.
    if (kWithError && error != nullptr && error != Py_None) {
      fields["error"] = py::str(error);
      fields["error_type"] = py::type::handle_of(error).attr("__name__");
    }
    core->Emit(*settings, kMethod, core_obj, py::reinterpret_borrow<py::object>(event), std::move(fields));
    Py_RETURN_NONE;
  } catch (...) {
    // A C++ exception must not pass into CPython's C code; it becomes the pending Python error,
    // which the null return signals.
    qo::py::SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
}

// The cast hides a four-argument function behind PyCFunction; CPython calls it with the right
// arguments because of the flags in kFastKw, so the two have to change together.
template <int kLevel, bool kWithError, bool kOnLogger>
PyCFunction LevelFn() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&LevelMethod<kLevel, kWithError, kOnLogger>));
}

constexpr int kFastKw = METH_FASTCALL | METH_KEYWORDS;

// A CPython method descriptor keeps a pointer to its definition, so these tables have to outlive
// the classes, hence static storage.
PyMethodDef kLoggerMethods[] = {
    {"debug", LevelFn<10, false, true>(), kFastKw, "debug($self, event, /, **fields)\n--\n\nWrites a debug entry: the event text and the key-value fields."},
    {"info", LevelFn<20, false, true>(), kFastKw, "info($self, event, /, **fields)\n--\n\nWrites an info entry: the event text and the key-value fields."},
    {"warning", LevelFn<30, false, true>(), kFastKw, "warning($self, event, /, **fields)\n--\n\nWrites a warning entry: the event text and the key-value fields."},
    {"error", LevelFn<40, true, true>(), kFastKw,
     "error($self, event, /, error=None, **fields)\n--\n\nWrites an error entry; with `error`, adds its text as \"error\" and "
     "its class name as \"error_type\"."},
};

PyMethodDef kCoreMethods[] = {
    {"debug", LevelFn<10, false, false>(), kFastKw, "Writes a debug entry."},
    {"info", LevelFn<20, false, false>(), kFastKw, "Writes an info entry."},
    {"warning", LevelFn<30, false, false>(), kFastKw, "Writes a warning entry."},
    {"error", LevelFn<40, false, false>(), kFastKw, "Writes an error entry."},
};

}  // namespace
}  // namespace qo::mod::logging::base

namespace qo::mod::logging {

// py::cast needs the Step class to be registered, which BindLoggingBase does.
py::object MakeStep(StepKind kind) { return py::cast(Step{kind}); }

// Builds new settings rather than editing the current ones, since loggers may still hold those.
// The processors list is shared, not copied.
void Configure(py::list processors, int threshold, Output output) {
  auto s = std::make_shared<Settings>();
  s->processors = std::move(processors);
  s->threshold = threshold;
  s->output = output;
  s->configured = true;
  ::qo::mod::logging::base::CurrentSettings() = std::move(s);
}

// Upper-cases the name, so "debug" finds DEBUG and gives 10; a name outside logging's table gives
// 20, the info level.
int LevelNumber(py::handle name) {
  py::object upper = name.attr("upper")();
  py::dict table = py::reinterpret_borrow<py::dict>(qo::py::Imported(qo::py::ImportName::kLoggingNameToLevel));
  if (table.contains(upper)) {
    py::object v = table[upper];
    // own number: a level of logging's own table
    if (PyLong_Check(v.ptr())) return v.cast<int>();
  }
  return 20;
}

}  // namespace qo::mod::logging

namespace qo::modules {

void BindLoggingBase(py::module_& m) {
  using namespace qo::mod::logging;
  using namespace ::qo::mod::logging::base;

  py::class_<Step>(m, "_Step", "A built-in processing step of the structured-logging core.")
      .def_property_readonly("kind", [](const Step& s) { return static_cast<int>(s.kind); })
      .def("__call__", [](const Step& s, py::object, py::str method, py::dict entry) {
        // Same code as the direct path in Emit; the logger argument is ignored. The temporary
        // string lives until RunBuiltin returns, which is long enough because the name is copied
        // into the entry.
        return RunBuiltin(s.kind, std::move(entry), py::cast<std::string>(method).c_str());
      });

  py::class_<StructLogger> sl(m, "_StructLogger",
                              "The structured-logging core's logger for one name: debug, info, warning and "
                              "error take an event text and key-value fields.");
  sl.def(py::init<std::string>(), py::arg("name"));
  sl.def_property_readonly("name", &StructLogger::name);
  for (PyMethodDef& def : kCoreMethods) qo::py::AddMethod(sl, &def);

  py::class_<Logger> lg(m, "Logger",
                        "The structured logger: writes an event text with key-value fields through the "
                        "logging set-up (JSON or console lines, on standard output or appended to a file).");
  lg.def(py::init([](std::string name) {
           // The core copies the name before the next line moves it away; in the other order it
           // could get an emptied string.
           py::object core = py::cast(StructLogger(name));
           return Logger{std::move(name), std::move(core)};
         }),
         py::arg("name"));
  lg.def_property_readonly("name", [](const Logger& self) { return self.name; }, "The name given at construction.");
  lg.def_property_readonly("_name", [](const Logger& self) { return self.name; });
  lg.def_property_readonly("_logger", [](const Logger& self) { return self.logger; });
  for (PyMethodDef& def : kLoggerMethods) qo::py::AddMethod(lg, &def);
  lg.def("__repr__", [](const Logger& self) { return "Logger(name=" + qo::py::Repr(py::str(self.name)) + ")"; });

  m.def(
      "_bind_contextvars",
      [](py::kwargs values) {
        py::object current = ContextVar().attr("get")(py::none());
        // Copies before merging: copied contexts refer to the same dict, so changing it in place
        // would show the new values in other contexts. With a=1 bound, binding a=3 and b=2 gives
        // a=3, b=2.
        py::dict merged = current.is_none() ? py::dict() : qo::py::Steal<py::dict>(PyDict_Copy(current.ptr()));
        for (auto item : values) merged[item.first] = item.second;
        ContextVar().attr("set")(merged);
      },
      "Binds values that every entry written in the current context carries.");
  // None reads as nothing bound, both in the merge step and in the next bind.
  m.def(
      "_clear_contextvars", [] { ContextVar().attr("set")(py::none()); },
      "Removes the values bound in the current context.");
  // Loggers that already keep settings in assembled_ go on with them.
  m.def(
      "_reset_configuration",
      [] { ::qo::mod::logging::base::CurrentSettings() = std::make_shared<Settings>(); },
      "Returns the process to the set-up in force before any configuration: loggers that have not yet written "
      "under a configuration write through the standard library's logging again. For test isolation.");
  m.attr("__all__") = py::list(py::make_tuple("Logger"));
}

}  // namespace qo::modules
