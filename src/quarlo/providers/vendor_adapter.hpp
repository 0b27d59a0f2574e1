// The core the vendor adapters (Anthropic, Gemini) share (not a Python module of its own): each
// adapter describes itself with a VendorTable (its logger, its option and reason tables, its wire
// readers and its operations), and this core binds the module-level names and the provider
// operations from it, maps generation options, reads answers into ProviderResponse records (by the
// rules of lib/llm/vendor_reply.hpp, over the Python values the JSON reader made of the body), and
// runs the one JSON exchange both speak (vendor_http.hpp). Its test of which steps a subclass
// replaces and its pulled stream of a replaced _stream_request serve the OpenAI-compatible adapter
// too.
//
// Concurrency: event-loop thread with the GIL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/bridge.hpp"
#include "lib/llm/vendor_reply.hpp"
#include "lib/llm/vendor_wire.hpp"
#include "quarlo/providers/vendor_http.hpp"

namespace qo::mod::providers::vendor {
namespace py = pybind11;

// The access of lib/llm/vendor_reply.hpp to a decoded answer's Python values: dicts are objects,
// lists arrays, str, int, float, bool and None what JSON makes of them; anything else (a value
// handed to _parse_chat_response by hand) has a type of its own that no reading takes.
struct PyAccess {
  using Value = py::object;
  using Copy = py::object;
  // A text being built: its parts, joined once at the end.
  struct Text {
    py::object single;  // the only part so far
    py::object parts;   // a list, from the second part on
  };

  static qo::llm::JsonKind Kind(const Value& v);
  static std::string TypeWord(const Value& v);
  static std::optional<Value> Member(const Value& object, const char* key);  // REQUIRES: key is a literal
  static std::size_t Size(const Value& array) { return static_cast<std::size_t>(PyList_GET_SIZE(array.ptr())); }
  // Checked: a value handed in by hand may run code of its own (its str()) that shrinks a list.
  static Value At(const Value& array, std::size_t i) {
    PyObject* item = PyList_GetItem(array.ptr(), static_cast<Py_ssize_t>(i));
    if (item == nullptr) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(item);
  }
  static bool Equals(const Value& string, std::string_view text);
  static bool Truthy(const Value& v) { return qo::py::Truthy(v); }
  static void AppendStr(Text& out, const Value& v);
  static void AppendText(Text& out, std::string_view text);
  static std::int64_t Int(const Value& v, std::string_view what);
  static Copy NewObject() { return py::dict(); }
  static Copy CopyObject(const Value& v);
  static Copy Keep(const Value& v) { return v; }

  // The text built: "" when nothing was appended.
  static py::str Finish(const Text& text);
};

using PyReply = qo::llm::BasicWireReply<PyAccess>;

// A table of name pairs: (what callers say, what the vendor's wire says).
struct NamePairs {
  const char* const (*rows)[2];
  size_t size;
};

template <size_t N>
constexpr NamePairs Pairs(const char* const (&rows)[N][2]) {
  return {rows, N};
}

struct VendorTable {
  const char* logger;           // the module's logger name
  const char* module_doc;
  NamePairs generation_options;  // option name -> request member
  const char* embed_error;       // why embed() is refused
  const char* embed_doc;
  // The readers of a decoded answer (they throw qo::llm::WireError).
  PyReply (*read_reply)(PyAccess::Value body);
  PyAccess::Text (*read_text)(PyAccess::Value body);
  // The operations.
  qo::py::Task<> (*chat)(py::object self, py::object messages, py::object tools, py::object tool_choice,
                         py::object response_format, py::object images, py::dict options);
  qo::py::Task<> (*complete)(py::object self, py::object prompt, py::dict options);
  qo::py::Task<> (*conversation)(py::object self, py::object messages, py::dict options);
  qo::py::AsyncGenerator<> (*stream)(py::object self, py::object prompt, py::dict options);
};

// A dict of the pairs.
py::dict PairsDict(NamePairs pairs);

// The request members of the generation options among `options` (a mapping or None), renamed by
// the table; a later name of one member wins.
py::dict MapOptions(py::handle options, NamePairs pairs);

// The ProviderResponse of a read answer; `raw` is the decoded answer as given.
py::object ResponseOf(const PyReply& reply, py::object raw);

// The ProviderResponse / the text of a decoded answer, wire errors raised as TypeError or ValueError.
py::object ReadResponse(const VendorTable& vendor, py::object raw);
py::str ReadText(const VendorTable& vendor, py::object raw);

// One JSON exchange with the status retries of `policy`: the decoded answer, or the failure raised.
qo::py::Task<> ExchangeJson(std::shared_ptr<qo::http::Client> client, std::shared_ptr<const qo::http::Request> request,
                            RetryPolicy policy);

// The steps an adapter's operations are made of, as a subclass may replace them. The operations
// run as one native path for the built-in class and for any subclass that replaces none of the
// steps; where one is replaced, the operation calls the object's methods for it, in the order its
// operations name them, and keeps the native code for the others.
//
// The bits of `steps` (bit i for the i-th name) that obj replaces: defined anew on a subclass of
// `base` or in obj's own __dict__. 0 for the built-in class itself and for a subclass that keeps
// them all, found with one test; otherwise one test per name. REQUIRES: the names are literals, at
// most 32.
unsigned ReplacedSteps(py::handle obj, PyTypeObject* base, std::initializer_list<const char*> steps);

// `co_await CallStep(fn, args, kwargs)`: fn(*args, **kwargs) on a worker thread (a replaced blocking
// step, such as a subclass's own _request); its result, or its error raised unchanged.
qo::py::Task<> CallStep(py::object fn, py::tuple args, py::dict kwargs = py::dict());

// The call that opens a pulled stream: fn(*args, **kwargs).
struct StreamOpening {
  py::object fn;
  py::tuple args;
  py::dict kwargs;
};

// The pieces of the blocking iterator a subclass's own _stream_request gives, as an async iterator
// (every adapter's, the OpenAI-compatible one's included). At the first pull `prepare` runs on the
// event loop (building the arguments through the object's other steps) and the call it names runs
// on a worker thread, as a replaced opener may already reach the network; each pull then advances
// the iterator by one step on a worker thread, `end` standing for its exhaustion.
qo::py::AsyncGenerator<> PulledStream(std::function<StreamOpening()> prepare, py::object end);

// A one-element list holding the user Message `prompt`.
py::list OneUserMessage(py::object prompt);

// The module-level names: logger, _STREAM_END, _GENERATION_OPTIONS.
void BindModule(py::module_& m, const VendorTable& vendor);

// The provider operations of the interface: chat, complete, conversation, stream, embed (refused),
// and _parse_chat_response.
void DefOperations(py::handle cls, const VendorTable& vendor);

}  // namespace qo::mod::providers::vendor
