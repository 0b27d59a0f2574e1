#include "quarlo/providers/vendor_adapter.hpp"

#include <cstring>

#include "quarlo/providers/step_results.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "quarlo/providers/call_options.hpp"
#include "quarlo/providers/contracts.hpp"
#include "quarlo/providers/reply_body.hpp"

namespace qo::mod::providers::vendor {
namespace {

using qo::py::Task;

template <class F>
auto Reading(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const qo::llm::WireError& e) {
    RaiseWireError(e);
  }
}

Task<> Refuse(const char* why) {
  qo::py::RaiseBuiltin(PyExc_NotImplementedError, why);
  co_return py::none();
}

}  // namespace

py::dict PairsDict(NamePairs pairs) {
  py::dict out;
  for (size_t i = 0; i < pairs.size; ++i) out[py::str(pairs.rows[i][0])] = py::str(pairs.rows[i][1]);
  return out;
}

py::dict MapOptions(py::handle options, NamePairs pairs) {
  py::dict out;
  if (options.is_none()) return out;
  for (size_t i = 0; i < pairs.size; ++i) {
    py::str name(pairs.rows[i][0]);
    if (!options.contains(name)) continue;
    py::object value = options[name];
    call_options::CheckGenerationOption(pairs.rows[i][0], value);
    out[py::str(pairs.rows[i][1])] = value;
  }
  return out;
}

qo::llm::JsonKind PyAccess::Kind(const Value& v) {
  PyObject* o = v.ptr();
  if (o == Py_None) return qo::llm::JsonKind::kNull;
  if (PyBool_Check(o)) return qo::llm::JsonKind::kBoolean;
  if (PyLong_Check(o) || PyFloat_Check(o)) return qo::llm::JsonKind::kNumber;
  if (PyUnicode_Check(o)) return qo::llm::JsonKind::kString;
  if (PyList_Check(o)) return qo::llm::JsonKind::kArray;
  if (PyDict_Check(o)) return qo::llm::JsonKind::kObject;
  return qo::llm::JsonKind::kOther;
}

std::string PyAccess::TypeWord(const Value& v) {
  switch (Kind(v)) {
    case qo::llm::JsonKind::kNull: return "null";
    case qo::llm::JsonKind::kBoolean: return "a boolean";
    case qo::llm::JsonKind::kNumber: return "a number";
    case qo::llm::JsonKind::kString: return "a string";
    case qo::llm::JsonKind::kArray: return "a list";
    case qo::llm::JsonKind::kObject: return "an object";
    case qo::llm::JsonKind::kOther: break;
  }
  return "a " + qo::py::TypeName(v);
}

std::optional<PyAccess::Value> PyAccess::Member(const Value& object, const char* key) {
  PyObject* found = PyDict_GetItemWithError(object.ptr(), qo::py::Name(key));
  if (found == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return std::nullopt;
  }
  return py::reinterpret_borrow<py::object>(found);
}

bool PyAccess::Equals(const Value& string, std::string_view text) {
  // The texts compared with are ASCII words of the wire format.
  PyObject* s = string.ptr();
  return PyUnicode_IS_ASCII(s) && static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)) == text.size() &&
         std::memcmp(PyUnicode_1BYTE_DATA(s), text.data(), text.size()) == 0;
}

namespace {

void AppendPart(PyAccess::Text& out, py::object part) {
  if (!out.single && !out.parts) {
    out.single = std::move(part);
    return;
  }
  if (!out.parts) {
    out.parts = py::list();
    if (PyList_Append(out.parts.ptr(), out.single.ptr()) != 0) throw py::error_already_set();
    out.single = py::object();
  }
  if (PyList_Append(out.parts.ptr(), part.ptr()) != 0) throw py::error_already_set();
}

}  // namespace

void PyAccess::AppendStr(Text& out, const Value& v) {
  // str() of the value as the JSON reader gives it, but arrays and objects as their JSON text, as
  // the reading of a JSON tree converts them.
  PyObject* o = v.ptr();
  if (PyList_Check(o) || PyDict_Check(o)) return AppendPart(out, qo::py::DumpJsonStr(v));
  if (PyUnicode_CheckExact(o)) return AppendPart(out, v);
  AppendPart(out, qo::py::Steal(PyObject_Str(o)));
}

void PyAccess::AppendText(Text& out, std::string_view text) { AppendPart(out, qo::py::FromUtf8(text)); }

std::int64_t PyAccess::Int(const Value& v, std::string_view what) {
  PyObject* o = v.ptr();
  if (PyBool_Check(o)) return o == Py_True ? 1 : 0;
  if (PyLong_Check(o)) {
    int overflow = 0;
    // own number: a reply's int, by the wire rules JsonAccess::Int shares
    const long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0) qo::llm::wire::IntTooLarge(what, qo::py::Str(v));
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    return n;
  }
  if (PyFloat_Check(o)) return qo::llm::wire::IntOfFloat(PyFloat_AS_DOUBLE(o), what, qo::py::Str(v));
  if (PyUnicode_Check(o)) {
    std::string spill;
    return qo::llm::wire::IntOfText(qo::py::Utf8View(v, spill), what);
  }
  qo::llm::wire::TypeFail(what, "a number", TypeWord(v));
}

PyAccess::Copy PyAccess::CopyObject(const Value& v) { return qo::py::Steal(PyDict_Copy(v.ptr())); }

py::str PyAccess::Finish(const Text& text) {
  if (text.parts) {
    py::object joined = qo::py::Steal(PyUnicode_Join(qo::py::Name(""), text.parts.ptr()));
    return py::reinterpret_borrow<py::str>(joined);
  }
  if (text.single) return py::reinterpret_borrow<py::str>(text.single);
  return py::str();
}

py::object ResponseOf(const PyReply& reply, py::object raw) {
  py::object tool_calls = py::none();
  if (!reply.tool_calls.empty()) {
    py::list calls;
    for (const auto& call : reply.tool_calls) {
      py::object extras = py::none();
      if (call.thought_signature) {
        py::dict e;
        e["thoughtSignature"] = call.thought_signature;
        extras = e;
      }
      calls.append(qo::py::NewInstance(providers::ProviderToolCall{PyAccess::Finish(call.id), PyAccess::Finish(call.name),
                                                                   call.arguments, extras}));
    }
    tool_calls = calls;
  }
  py::str text = PyAccess::Finish(reply.text);
  py::int_ input(reply.input_tokens), output(reply.output_tokens);
  // A total the answer does not carry is the sum of the counts, in Python's integers (exact past 64 bits).
  py::object total = reply.total_is_sum ? qo::py::Steal(PyNumber_Add(input.ptr(), output.ptr()))
                                        : py::object(py::int_(reply.total_tokens));
  return providers::MakeResponse(PyUnicode_GET_LENGTH(text.ptr()) == 0 ? py::object(py::none()) : py::object(text),
                                 tool_calls, providers::MakeUsage(input, output, total),
                                 py::str(reply.finish_reason), std::move(raw));
}

py::object ReadResponse(const VendorTable& vendor, py::object raw) {
  return Reading([&] { return ResponseOf(vendor.read_reply(raw), raw); });
}

py::str ReadText(const VendorTable& vendor, py::object raw) {
  return Reading([&] { return PyAccess::Finish(vendor.read_text(raw)); });
}

Task<> ExchangeJson(std::shared_ptr<qo::http::Client> client, std::shared_ptr<const qo::http::Request> request,
                    RetryPolicy policy) {
  Task<Outcome> post = PostJson(std::move(client), std::move(request), std::move(policy));
  Outcome outcome = co_await std::move(post);
  if (!outcome.reply) RaiseFailure(*outcome.error);
  if (::qo::mod::providers::ReadsInOneStep(outcome.reply->body.size())) co_return DecodedValue(*outcome.reply);
  Task<> read = DecodeReply(std::move(*outcome.reply));
  py::object value = co_await std::move(read);
  co_return value;
}

unsigned ReplacedSteps(py::handle obj, PyTypeObject* base, std::initializer_list<const char*> steps) {
  if (qo::py::KeepsOperations(obj, base, steps)) return 0;
  unsigned replaced = 0;
  unsigned bit = 1;
  for (const char* step : steps) {
    if (!qo::py::KeepsOperations(obj, base, {step})) replaced |= bit;
    bit <<= 1;
  }
  return replaced;
}

Task<> CallStep(py::object fn, py::tuple args, py::dict kwargs) {
  py::object call = fn;
  if (!kwargs.empty()) {
    call = py::cpp_function([fn, args, kwargs]() { return fn(*args, **kwargs); });
    args = py::tuple();
  }
  Task<py::object> run = qo::py::CallOnWorker(std::move(call), std::move(args));
  py::object result = co_await std::move(run);
  co_return result;
}

qo::py::AsyncGenerator<> PulledStream(std::function<StreamOpening()> prepare, py::object end) {
  StreamOpening opening = prepare();
  py::object opener = opening.fn;
  const char* const step = "_stream_request";
  Task<> opened = CallStep(std::move(opening.fn), std::move(opening.args), std::move(opening.kwargs));
  py::object chunks = co_await std::move(opened);
  PyObject* iterator = PyObject_GetIter(chunks.ptr());
  if (iterator == nullptr) {
    py::error_already_set failed;
    if (!failed.matches(PyExc_TypeError)) throw failed;
    RefuseStepResult(opener, step, chunks, "a stream's reader must be an iterable of text pieces (str)", failed.value());
  }
  py::object reader = qo::py::Steal(iterator);
  // next(reader, end), run on a worker thread once per pull.
  py::cpp_function advance([](py::object it, py::object marker) -> py::object {
    PyObject* piece = PyIter_Next(it.ptr());
    if (piece != nullptr) return qo::py::Steal(piece);
    if (PyErr_Occurred()) throw py::error_already_set();
    return marker;
  });
  for (;;) {
    Task<py::object> pull = qo::py::CallOnWorker(advance, py::make_tuple(reader, end));
    py::object piece = co_await std::move(pull);
    if (piece.is(end)) co_return;
    if (!PyUnicode_Check(piece.ptr())) {
      RefuseStepResult(opener, step, piece, "a stream's pieces must be str", py::handle(), "yielded");
    }
    co_yield piece;
  }
}

py::list OneUserMessage(py::object prompt) {
  py::object message_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kCoreMessage));
  py::list messages;
  messages.append(message_cls(py::arg("role") = "user", py::arg("content") = prompt));
  return messages;
}

void BindModule(py::module_& m, const VendorTable& vendor) {
  m.doc() = vendor.module_doc;
  qo::py::ImportModule("quarlo.providers.contracts");
  qo::py::BindLoggerOnFirstLookup(m, vendor.logger);
  m.attr("_STREAM_END") = qo::py::Imported(qo::py::ImportName::kBuiltinsObject)();
  m.attr("_GENERATION_OPTIONS") = PairsDict(vendor.generation_options);
}

void DefOperations(py::handle cls, const VendorTable& vendor) {
  const VendorTable* v = &vendor;
  qo::py::DefAsync(cls, "chat", py::cpp_function([v](py::args args, py::kwargs kwargs) {
                     auto f = call_options::SplitForwarded(args, kwargs, 6);
                     return v->chat(f.args[0], f.args[1], f.args[2], f.args[3], f.args[4], f.args[5], f.options);
                   }),
                   "self, messages, *, tools=None, tool_choice=None, response_format=None, images=None, **kwargs",
                   "One model turn with tools, tool choice, images and structured output.");
  qo::py::DefAsync(cls, "complete", py::cpp_function([v](py::args args, py::kwargs kwargs) {
                     auto f = call_options::SplitForwarded(args, kwargs, 2);
                     return v->complete(f.args[0], f.args[1], f.options);
                   }),
                   "self, prompt, **kwargs", "One user prompt answered with text.");
  qo::py::DefAsync(cls, "conversation", py::cpp_function([v](py::args args, py::kwargs kwargs) {
                     auto f = call_options::SplitForwarded(args, kwargs, 2);
                     return v->conversation(f.args[0], f.args[1], f.options);
                   }),
                   "self, messages, **kwargs", "A conversation answered with text.");
  qo::py::DefMethod(
      cls, "stream",
      [v](py::object self, py::object prompt, py::kwargs kwargs) {
        return v->stream(self, prompt, py::dict(kwargs)).ToPython("stream");
      },
      py::arg("prompt"), "The answer to `prompt` as an async iterator of text pieces; nothing is sent until iterated.");
  qo::py::DefAsync(cls, "embed", [v](py::object, py::object) { return Refuse(v->embed_error); },
                   "self, text", vendor.embed_doc);
  qo::py::DefMethod(
      cls, "_parse_chat_response",
      [v](py::object, py::object raw) { return ReadResponse(*v, raw); }, py::arg("raw"),
      "The ProviderResponse of a decoded answer.");
}

}  // namespace qo::mod::providers::vendor
