// The value helpers for Python objects read by shape: attribute look-ups with a default, truth,
// equality, dict and mapping look-ups, int() and float(), caps, vectors (numbers are read by the
// readers of bridge/numbers.hpp, included here), text comparison, a recursion guard for
// C++ recursions, UTF-8 text in and out, and JSON written from Python values (json.dumps's rules)
// and read back.
//
// Every helper lets interrupts and cancellation through: only AttributeError counts as "missing",
// and an error raised by the object itself (a property that raises, a __bool__ that raises,
// KeyboardInterrupt, CancelledError) reaches the caller.
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/imports.hpp"
#include "bridge/numbers.hpp"
#include "bridge/refs.hpp"
#include "lib/json/json.hpp"

namespace qo::py {
namespace py = pybind11;

// getattr(obj, name, fallback): only AttributeError yields `fallback`; any other error propagates.
// No error object is made when the attribute is missing.
py::object AttrOr(py::handle obj, PyObject* name, py::handle fallback);
py::object AttrOr(py::handle obj, py::handle name, py::handle fallback);
py::object AttrOr(py::handle obj, const char* name, py::handle fallback);  // REQUIRES: name is a literal

// getattr(obj, name): the missing-attribute error propagates.
py::object Attr(py::handle obj, PyObject* name);
py::object Attr(py::handle obj, py::handle name);
py::object Attr(py::handle obj, const char* name);  // REQUIRES: name is a literal

// hasattr(obj, name) with Python's rule: only AttributeError means absent.
bool HasAttr(py::handle obj, const char* name);  // REQUIRES: name is a literal

// bool(obj), raising what Python raises.
bool Truthy(py::handle obj);

// isinstance(obj, cls), raising what Python raises.
bool IsInstance(py::handle obj, py::handle cls);

// Refuses `obj` unless it is an instance of `cls` (or None, with `none_ok`), before anything reads
// it: TypeError "<what>: expected <Cls> (or None), got <type>", with the classes' own names.
void RequireInstance(py::handle obj, py::handle cls, const char* what, bool none_ok = false);

// isinstance(obj, collections.abc.Mapping); a dict answers without the look-up.
bool IsMapping(py::handle obj);

// os.fspath(path) as a str: bytes are decoded as os.fsdecode does. TypeError (Python's) for what
// is not a path.
py::str FsPathText(py::handle path);

// a == b by Python's rules.
bool Equal(py::handle a, py::handle b);

// dict(mapping): a new dict holding the entries of `mapping`; an empty new dict for None. (Beware
// py::dict(obj): for a dict it is the same object, not a copy.)
py::dict DictCopy(py::handle mapping);

// dict[key], or a null object when the key is absent: no KeyError is made, and only a key that
// fails to hash or to compare raises. A dict subclass's __missing__ is not consulted.
// REQUIRES: `dict` is a dict (or a subclass).
py::object DictItem(py::handle dict, py::handle key);
py::object DictItem(py::handle dict, const char* key);  // REQUIRES: key is a literal

// dict[key], filed first as `make()` when the key is absent: a dict's setdefault. The key's hash
// and `==` may run a caller's code that files the same key meanwhile (a re-entrant call, another
// thread let in); the filing looks again and files in that same lookup, so what was filed then is
// kept and given back, never replaced by this call's own. REQUIRES: `dict` is a dict (or subclass).
template <class Make>
py::object DictItemOrAdd(py::handle dict, py::handle key, Make&& make) {
  if (py::object found = DictItem(dict, key)) return found;
  py::object made = make();
  PyObject* kept = PyDict_SetDefault(dict.ptr(), key.ptr(), made.ptr());
  if (kept == nullptr) throw py::error_already_set();
  return py::reinterpret_borrow<py::object>(kept);
}

// The same with `fallback` for an absent key.
py::object DictItemOr(py::handle dict, py::handle key, py::handle fallback);
py::object DictItemOr(py::handle dict, const char* key, py::handle fallback);  // REQUIRES: key is a literal

// del dict[key] when the key is present; an absent key is left alone. REQUIRES: `dict` is a dict.
void DictDiscard(py::handle dict, py::handle key);

// mapping[key] = value: a dict (or subclass) is stored into directly, as DictItem reads it; any other
// mapping through its __setitem__.
void SetItem(py::handle mapping, py::handle key, py::handle value);

// mapping[key] of any mapping, or a null object when the key is absent or `mapping` is None: a dict
// (or subclass) answers directly, any other mapping through `key in mapping`, then mapping[key].
py::object MappingItem(py::handle mapping, py::handle key);
py::object MappingItem(py::handle mapping, const char* key);  // REQUIRES: key is a literal

// The same with `fallback` for an absent key (and for a None `mapping`).
py::object MappingItemOr(py::handle mapping, py::handle key, py::handle fallback);
py::object MappingItemOr(py::handle mapping, const char* key, py::handle fallback);  // REQUIRES: key is a literal

// mapping.get(key): None when the key is absent, and for a falsy `mapping` (None, an empty mapping).
// A dict (or subclass) answers directly; any other object through its own get method.
py::object MappingGet(py::handle mapping, py::handle key);
py::object MappingGet(py::handle mapping, const char* key);  // REQUIRES: key is a literal

// item in container, by Python's rules (__contains__, else iteration).
bool Contains(py::handle container, py::handle item);

// list(iterable): a new list of its items. (Beware py::list(obj): for a list it is the same object.)
py::list ListCopy(py::handle iterable);

// int(value) and float(value) as Python computes them: always an exact int or float (True gives 1,
// a float subclass a plain float), raising what Python raises for a value they refuse.
py::object IntOf(py::handle value);
py::object FloatOf(py::handle value);

// What a vector's components may be: with NaN or an infinity among them, or a norm past a double,
// the vector's norm and every cosine it takes part in are NaN (or 0), and a ranking by them is
// arbitrary.
enum class VectorRange {
  // Finite, of magnitude at most FLT_MAX: what a float32 index holds (the memory stores' vectors).
  kSingle,
  // Finite, the sum of their squares finite (so is any cosine with another such vector): double
  // precision throughout (the knowledge vector store).
  kDouble,
};

// A vector given as an argument (a query vector, a vector to store), as doubles: any iterable of
// numbers (a float, an int, a bool, or an object with __float__ or __index__). ValueError
// "<what>[i] is <repr>, which no similarity orders; vector components must be finite numbers[ of
// magnitude at most 3.4028234663852886e+38 (single precision)]" for a component out of `range`, and
// "<what> is too large for a similarity: its norm overflows a double (<what>[i] is <repr>); scale it
// down" for a kDouble vector whose norm does. TypeError "<what> must be a sequence of numbers, not
// <type>", or "<what>[i] must be a number, not <type>", for anything else.
std::vector<double> VectorArg(py::handle value, const char* what, VectorRange range);

// The repr of a value an error message shows (a refused argument, a refused field): at most `limit`
// code points of it, one cut short ending in "...", lone surrogates written as escapes. A value whose
// repr fails with an ordinary error, or gives no str, is shown as "<T object>" (T its type's name), the
// error cleared: a refusal is never replaced by the refused value's own failure. A KeyboardInterrupt
// or SystemExit its repr raises goes on. The value is held for the call, so a repr that drops the last
// other reference to it (by emptying the container it came from) leaves it whole.
std::string ShownRepr(py::handle value, Py_ssize_t limit = 80);
// The same, empty when the repr fails as above.
std::string ShownReprOrEmpty(py::handle value, Py_ssize_t limit = 80);

// True when `value` is a str (or subclass) equal to `text`; false for anything else, with no
// comparison run. REQUIRES: `text` is ASCII.
bool IsText(py::handle value, const char* text);

// a == b for values that are usually text (ids, names): the same object or two exact strs with the
// same code points answer without a rich comparison; anything else by Python's ==.
bool TextEqual(py::handle a, py::handle b);

// A cap given as an optional number (None: no cap). PositiveCap: `cap` is not None and cap > 0 by
// Python's comparison, so it caps something. OverCap: held > cap by Python's comparison.
bool PositiveCap(py::handle cap);
bool OverCap(Py_ssize_t held, py::handle cap);

// One level of a recursion that runs in C++ with no Python frame of its own (a provider building
// its inputs, a constructor resolving its parameters, a nested value being walked), counted
// against Python's recursion limit for the guard's lifetime: past the limit the constructor raises
// RecursionError ("maximum recursion depth exceeded" followed by `where`, which reads
// " while ..."), so a cycle or a very deep chain never runs the C stack out.
class RecursionGuard {
 public:
  explicit RecursionGuard(const char* where) {
    if (Py_EnterRecursiveCall(where) != 0) throw py::error_already_set();
  }
  ~RecursionGuard() { Py_LeaveRecursiveCall(); }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
};

// The UTF-8 bytes of a str; lone surrogates kept in their three-byte form ("surrogatepass").
// REQUIRES: `text` is a str.
std::string Utf8(py::handle text);

// The same, raising TypeError "<what> must be str, not <type>" for anything else.
std::string Utf8(py::handle text, const char* what);

// The UTF-8 bytes of a str without a copy where it can: a view of the str's own UTF-8 form (valid
// while the str lives), or, for text holding lone surrogates, of `spill` holding their three-byte
// form ("surrogatepass"). REQUIRES: `text` is a str.
std::string_view Utf8View(py::handle text, std::string& spill);

// For text that must be valid UTF-8 where it goes (a store, a peer, a digest): the UTF-8 bytes of a
// str; TypeError "<what> must be str, not <type>" for anything else, and for text holding a lone
// surrogate a UnicodeEncodeError (a ValueError) at its position whose reason reads "<what> holds a
// lone surrogate, which UTF-8 cannot encode".
std::string Utf8Strict(py::handle text, const char* what);

// The same without a copy: a view of the str's own UTF-8 form, valid while the str lives.
std::string_view Utf8StrictView(py::handle text, const char* what);

// The code points of a str, one UTF-32 unit each (lone surrogates kept as the code points they are);
// TypeError "<what> must be str, not <type>" for anything else.
std::u32string CodePoints(py::handle text, const char* what);

// A str of code points, the inverse of CodePoints (any code point up to U+10FFFF, surrogates too).
py::str FromCodePoints(std::u32string_view text);

// A str from UTF-8 bytes: surrogates written back ("surrogatepass"), other malformed bytes replaced.
py::str FromUtf8(std::string_view bytes);

// A str from UTF-8 bytes, malformed sequences replaced by U+FFFD.
py::str DecodeLenient(std::string_view bytes);

// How the JSON writer treats a value JSON cannot represent.
enum class Unrepresentable {
  kRaise,   // TypeError "Object of type X is not JSON serializable", as json.dumps does
  kUseStr,  // the JSON string of str(value), as json.dumps(default=str) does
};

struct JsonOptions {
  Unrepresentable unrepresentable = Unrepresentable::kRaise;
  // json.dumps(default=fallback): called with a value JSON cannot represent, its result written in
  // the value's place (it may be a container holding more such values); set, it takes precedence
  // over `unrepresentable`. Borrowed: the caller keeps it alive for the call.
  py::handle fallback;
  bool sort_keys = false;    // json.dumps(sort_keys=True)
  int indent = -1;           // json.dumps(indent=N) when N >= 0: one member per line, "," and ": " separators
  bool ensure_ascii = true;  // json.dumps(ensure_ascii=False) when false: other characters as they are
  // Refuse dict keys that are not str (TypeError "keys must be str, not X"), for text that must read
  // back equal to what was written: json.dumps turns 1, 1.5, True and None keys into strings.
  bool str_keys_only = false;
  // Lets threads waiting for the GIL in between the members and items written (gil_turns.hpp), for a
  // large value of a caller's that is written in one call: a value another thread changes meanwhile
  // is written container by container as the writer comes to it, each as it was at one moment (a
  // dict's pairs, a list's items: moment_read.hpp), never a mix of two of its versions, with no
  // object freed under the writer. The caller holds no borrowed reference or C++ iterator across
  // the call.
  bool lets_threads_in = false;
  // For a request body, which strict readers refuse with NaN or an infinity in it: such a float is
  // refused with ValueError "<where> must be finite (a request body holds no NaN or infinity), not
  // <repr>", <where> being this name followed by the float's place in the value ("stop[0]",
  // "tools[0]['parameters']"); "" names a body written whole by its members ("response_format[...]").
  // Null: written as json.dumps writes them (NaN, Infinity).
  const char* request_body = nullptr;
};

// Appends the JSON text of a Python value as json.dumps writes it with its default separators
// (", " and ": ") and the options given, byte for byte: dict keys that are int, float, bool or None
// become their JSON text; a dict subclass is written as its items() lists it (a list or tuple
// subclass as its own storage holds it); tuples are arrays; a container that contains itself raises ValueError
// "Circular reference detected". The text is UTF-8, lone surrogates in their three-byte form
// ("surrogatepass") where ensure_ascii is off. Module code writes JSON through these, never through
// json.dumps.
void WriteJson(std::string& out, py::handle obj, JsonOptions options = {});
std::string DumpJson(py::handle obj, JsonOptions options = {});

// json.dumps(obj, ...) itself: the same text as a str.
py::str DumpJsonStr(py::handle obj, JsonOptions options = {});

// Appends the JSON string of a str.
void WriteJsonString(std::string& out, py::handle str);

// The JSON value of a Python value, with the same rules.
qo::Json ToJson(py::handle obj, JsonOptions options = {});

// The Python value of a JSON value (dicts keep member order); a big-integer value is the int of its
// digits, raising json.loads's ValueError past the interpreter's limit on the digits it converts.
// No recursion: a value of any depth converts, so what the reader accepts (qo::json::kMaxDepth
// levels) never meets the interpreter's recursion limit on the way to Python.
py::object FromJson(const qo::Json& value);

// Parses JSON text (the UTF-8 of a str, lone surrogates in their three-byte form) as json.loads
// would; raises json.JSONDecodeError on bad text, naming `what` (for example "response body") in its
// message when given, and RecursionError (as json.loads does) on text nesting arrays and objects
// deeper than qo::json::kMaxDepth, its message naming that limit and where the text passed it.
py::object LoadsJson(std::string_view text, const char* what = nullptr);

// json.loads(doc) itself, for whatever json.loads takes: a str, or bytes or a bytearray whose
// encoding (UTF-8 with or without a byte order mark, UTF-16, UTF-32) is detected as json.loads
// detects it, malformed bytes raising its UnicodeDecodeError; TypeError for anything else. Errors
// are renamed with `what` as above.
py::object LoadsJson(py::handle doc, const char* what = nullptr);

// The C++ value of JSON text, for code that reads a reply body or a file without making Python
// values (any thread; no Python, no GIL needed): json.loads's grammar, a \u escape of a lone
// surrogate kept in its three-byte form. A discarded value (is_discarded()) for text that is not
// JSON, that holds a NUL byte (the reader would take it for the end of the text and drop the rest),
// or that only Python's reader takes (NaN, Infinity): callers wanting json.loads's error or value
// for such text pass it to LoadsJson. Integers past 64 bits come out as doubles. Text nesting arrays
// and objects deeper than qo::json::kMaxDepth is discarded too. When `error` is given it says why a
// value was discarded (a NUL byte leaves it empty). Module code parses JSON through this, never
// through qo::Json::parse.
qo::Json ParseJson(std::string_view text, qo::json::ReadError* error = nullptr);

// warnings.warn(text, category, stacklevel) from C++, the one way module code raises a warning.
// `stacklevel` counts Python frames as warnings.warn counts them from its caller: C++ has no frame of
// its own, so 1 is the Python code that called into C++. Throws py::error_already_set with what the
// warning filters make of it (the warning itself under "error"). The str form keeps lone
// surrogates and NUL characters of the text.
void Warn(py::handle category, py::handle text, int stacklevel = 1);
void Warn(py::handle category, std::string_view text, int stacklevel = 1);

// The logging calls, one per level: LogWarning(logger, message, args...). `logger` is the name of a
// Python logger (the module's name: logging.getLogger(logger)) or a logger object in hand (a
// structured logger, a user's logger). The message and its arguments stay apart, as logging keeps
// them, so nothing is formatted below the level; keyword arguments (py::arg("key") = value) pass
// through to the logger. With ExcInfo{error} before the message, the record carries the error and
// its traceback (exc_info=error). DEBUG is the level for texts that may carry user content
// (prompts, records): never log them above it.
struct ExcInfo {
  py::handle error;
};

namespace internal {
template <class Message, class... Args>
  requires(!std::is_same_v<std::remove_cvref_t<Message>, ExcInfo>)
void LogAt(py::handle logger, const char* level, Message&& message, Args&&... args) {
  Attr(logger, level)(std::forward<Message>(message), std::forward<Args>(args)...);
}
template <class... Args>
void LogAt(py::handle logger, const char* level, ExcInfo exc, Args&&... args) {
  Attr(logger, level)(std::forward<Args>(args)..., py::arg("exc_info") = exc.error);
}
}  // namespace internal

template <class... Args>
void LogDebug(const char* logger, Args&&... args) {
  internal::LogAt(HostLogger(logger), "debug", std::forward<Args>(args)...);
}
template <class... Args>
void LogDebug(py::handle logger, Args&&... args) {
  internal::LogAt(logger, "debug", std::forward<Args>(args)...);
}

template <class... Args>
void LogInfo(const char* logger, Args&&... args) {
  internal::LogAt(HostLogger(logger), "info", std::forward<Args>(args)...);
}
template <class... Args>
void LogInfo(py::handle logger, Args&&... args) {
  internal::LogAt(logger, "info", std::forward<Args>(args)...);
}

template <class... Args>
void LogWarning(const char* logger, Args&&... args) {
  internal::LogAt(HostLogger(logger), "warning", std::forward<Args>(args)...);
}
template <class... Args>
void LogWarning(py::handle logger, Args&&... args) {
  internal::LogAt(logger, "warning", std::forward<Args>(args)...);
}

template <class... Args>
void LogError(const char* logger, Args&&... args) {
  internal::LogAt(HostLogger(logger), "error", std::forward<Args>(args)...);
}
template <class... Args>
void LogError(py::handle logger, Args&&... args) {
  internal::LogAt(logger, "error", std::forward<Args>(args)...);
}

// The wall clock's current time (lib/telemetry/clock.hpp, so tests can drive it) as datetime gives
// it: UtcNow is datetime.now(timezone.utc), LocalNow the naive local time of datetime.now().
py::object UtcNow();
py::object LocalNow();

}  // namespace qo::py
