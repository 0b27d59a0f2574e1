// quarlo.runtime.model.runtime: ModelRuntime, the facade that runs a ModelRequest by capability:
// resolve the capability, list the registered candidates, select one, call the caller's provider,
// adapt its answer, stamp identifiers, capability and latency, price the call and feed the latency
// back to the registry. Also the provider bridge (_call_provider, _call_provider_stream,
// _wrap_llm_provider_stream) and response adaptation (_adapt_response, _adapt_provider_response).
//
// Every operation is overridable: when the instance's class is ModelRuntime itself, the operations
// call one another directly in C++; for a subclass they go through the object, so an override is
// honoured. The same holds for the default registry and selector.
//
// Concurrency: event-loop thread, GIL held. execute suspends only in the selector (when it is not
// the built-in one), the provider call and the cost tracker.
#include <random>

#include "bridge/async_close.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/runtime/model/metadata/registry.hpp"
#include "quarlo/runtime/model/selection/default.hpp"
#include "quarlo/runtime/model/views.hpp"

namespace qo::mod::runtime::model::runtime {
namespace {

using qo::py::AsyncGenerator;
using qo::py::Task;
namespace info = views::info;
namespace req = views::request;
namespace registry = metadata::registry;
namespace default_selector = selection::default_selector;

// Keeps six Python collaborators per runtime and drives them from coroutines. Execute and Stream
// share the steps up to the chosen model; from there Execute adapts one answer, then stamps,
// prices and reports it in that order, while Stream passes chunks through a coordinator and does
// no pricing or latency report. Batch fans out over execute. Per-call state lives in the coroutine
// frames, so concurrent calls share the collaborators and the import-once Names table. Execute and
// Stream own `self` in their frames, which keeps the reference to its Runtime valid across
// suspensions.
constexpr const char* kOptionFields[] = {"temperature", "max_tokens", "top_p", "top_k",
                                         "stop", "seed", "frequency_penalty", "presence_penalty"};
// Parallel to kOptionFields: entry i here is the record field whose value CallProvider sends under
// name i there, for example entry 4, kStop, as "stop". Adding or moving an option in one array
// alone would send values under wrong names.
constexpr std::size_t kOptionIndex[] = {req::kTemperature, req::kMaxTokens, req::kTopP,
                                        req::kTopK, req::kStop, req::kSeed,
                                        req::kFrequencyPenalty, req::kPresencePenalty};

// The constructor fills all six members. The class binding lists them for the garbage collector; a
// member added here has to be listed there too, or cycles through it are not collected.
struct Runtime {
  py::object registry, selector, usage_tracker, cost_tracker, transformers, adapters;
};


// Classes and members the facade uses, imported once.
struct Names {
  // A py::handle owns nothing, so the objects behind these must stay alive for the life of the
  // process. N() releases the references it creates for that reason, instead of letting a
  // temporary drop them.
  py::handle model_request, model_response, token_usage, cost_info, tool_call, provider_response, llm_provider;
  py::handle capability_cls, chat, stream_chunk, coordinator;
  py::handle transformation_error;
  py::handle finish_stop, finish_unknown;
  py::handle finish_table;      // dict: value text -> member
  py::handle capability_table;  // dict: value text -> member
};

const Names& N() {
  const Names* names = qo::py::Once([] {
    auto n = std::make_unique<Names>();
    using qo::py::ImportName;
    auto imp = [](ImportName name) { return qo::py::Imported(name); };
    n->model_request = imp(ImportName::kModelRequest);
    n->model_response = imp(ImportName::kModelResponse);
    n->token_usage = imp(ImportName::kTokenUsage);
    n->cost_info = imp(ImportName::kCostInfo);
    n->tool_call = imp(ImportName::kToolCall);
    n->provider_response = imp(ImportName::kProviderResponse);
    n->llm_provider = imp(ImportName::kLLMProvider);
    n->capability_cls = imp(ImportName::kModelCapability);
    n->chat = py::object(n->capability_cls.attr("CHAT")).release();
    n->stream_chunk = imp(ImportName::kModelStreamChunk);
    n->coordinator = imp(ImportName::kStreamingCoordinator);
    n->transformation_error = imp(ImportName::kRequestTransformationError);
    py::handle finish = imp(ImportName::kFinishReason);
    n->finish_stop = py::object(finish.attr("STOP")).release();
    n->finish_unknown = py::object(finish.attr("UNKNOWN")).release();
    // The keys are the text of each member's value, so LookupValue can match with one dict access.
    // Iterating an Enum class leaves out aliases, so a value leads to a single member.
    auto table = [](py::handle enum_cls) {
      py::dict out;
      for (py::handle member : py::reinterpret_borrow<py::object>(enum_cls)) out[py::str(member.attr("value"))] = member;
      return out.release();
    };
    n->finish_table = table(finish);
    n->capability_table = table(n->capability_cls);
    return n;
  });
  return *names;
}

Runtime& Self(py::handle self) {
  Runtime* r = qo::py::SelfPtr<Runtime>(self.ptr());
  if (r == nullptr) throw py::error_already_set();
  return *r;
}

bool Exact(py::handle self) { return qo::py::IsUnpatched<Runtime>(self); }

// "resp_" and 12 lower-case hex digits: the leading 48 bits of a version-4 UUID are all random.
py::str NewResponseId() {
  static auto* rng = new std::mt19937_64(std::random_device{}());  // guarded by the GIL
  static constexpr char kHex[] = "0123456789abcdef";
  // Of the 64 bits the low 48 are used, four at a time from the top: i = 0 shifts by 44, i = 11 by
  // 0.
  std::uint64_t bits = (*rng)();
  char out[17] = {'r', 'e', 's', 'p', '_'};
  for (int i = 0; i < 12; ++i) out[5 + i] = kHex[(bits >> (44 - 4 * i)) & 0xF];
  return py::str(out, 17);
}

// The member whose value is exactly `value` (a member matches itself, a str its value text), or
// null. Values of other types match nothing.
py::handle LookupValue(py::handle table, py::handle value) {
  // A null result without a Python error means that the value is absent. The error is tested
  // separately, because a str subclass's own __hash__ or __eq__ can raise. The member returned is
  // borrowed from a table that is not freed.
  if (!PyUnicode_Check(value.ptr())) return py::handle();
  PyObject* member = PyDict_GetItemWithError(table.ptr(), value.ptr());
  if (member == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return member;
}

// A reason that is unrecognised or not a str becomes UNKNOWN. A caller that wants another result
// for a missing reason, as AdaptGeneric does with STOP, has to test for it first.
py::object FinishReason(py::handle raw) {
  py::handle member = LookupValue(N().finish_table, raw);
  return py::reinterpret_borrow<py::object>(member ? member : N().finish_unknown);
}

// Runs before any candidate is looked up, so a wrong argument raises a TypeError that names the
// operation and reaches no selector or provider. The class is tested first, since the message
// check reads its field through the ModelRequest view.
void CheckRequest(py::handle request, const char* operation) {
  int ok = PyObject_IsInstance(request.ptr(), N().model_request.ptr());
  if (ok < 0) throw py::error_already_set();
  if (ok == 0) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(operation) + "() expects a ModelRequest, got " +
                                              qo::py::TypeName(request) + " " + qo::py::Repr(request));
  }
  views::CheckMessages(views::ModelRequest().Get(request, req::kMessages));
}

[[noreturn]] void NoProvider() { qo::py::Raise(N().transformation_error, py::str("No provider provided")); }

// ---------------------------------------------------------------------------------------------
// Capability, candidates, selection

py::object ResolveCapability(py::handle request) {
  // The match is case-sensitive. A value that names no member is not refused but treated as CHAT,
  // so a misspelt capability selects among the chat models.
  py::object value = views::ModelRequest().Get(request, req::kCapability);
  py::handle member = LookupValue(N().capability_table, value);
  return py::reinterpret_borrow<py::object>(member ? member : N().chat);
}

// A subclass's _resolve_capability may return something other than a member; Execute allows for
// that when it stamps the response.
py::object CapabilityOf(py::handle self, py::handle request) {
  if (Exact(self)) return ResolveCapability(request);
  return self.attr("_resolve_capability")(request);
}

py::object Candidates(const Runtime& rt, py::handle capability) {
  if (registry::IsExactRegistry(rt.registry)) {
    return registry::RegistryOf(rt.registry)->ListModels(capability, py::none(), false);
  }
  return rt.registry.attr("list_models")(py::arg("capability") = capability);
}

// The selected model's ModelInfo.
Task<py::object> Choose(const Runtime& rt, py::object capability, py::object candidates, py::object request,
                        py::object context) {
  static py::handle model_attr = py::handle(qo::py::Name("model"));
  // The built-in selector gives the ModelInfo directly and does not suspend. Another selector may
  // answer at once or with an awaitable, and its result must have a `model` attribute. `rt` is a
  // reference, valid because the calling frame holds the runtime object while this coroutine runs;
  // the py::object arguments belong to this frame.
  if (default_selector::IsExactDefault(rt.selector)) {
    co_return default_selector::SelectModel(rt.selector, capability, candidates, request);
  }
  py::object awaitable = rt.selector.attr("select")(capability, candidates, request, context);
  py::object selected = co_await qo::py::MaybeAwait(std::move(awaitable));
  co_return selected.attr(model_attr);
}

// ---------------------------------------------------------------------------------------------
// Provider bridge

py::object MessagesOrEmpty(py::handle request) {
  py::object messages = views::ModelRequest().Get(request, req::kMessages);
  if (messages.is_none() || !qo::py::Truthy(messages)) return py::list();
  return messages;
}

// Absent, None and non-callable count alike as unsupported, which lets CallProvider go on to the
// next method. `*out` is written on success and left as it was otherwise.
bool CallableAttr(py::handle obj, const char* name, py::object* out) {
  py::object fn = qo::py::AttrOr(obj, py::handle(qo::py::Name(name)), py::none());
  if (fn.is_none() || !PyCallable_Check(fn.ptr())) return false;
  *out = std::move(fn);
  return true;
}

// Tries chat first, then conversation, and raises RequestTransformationError when the provider has
// neither. The answer may be direct or awaitable, so synchronous providers work too. The model is
// identified to the provider by the record's kProviderModelId field, not by the name it is
// registered under.
Task<py::object> CallProvider(py::object provider, py::object request, py::object model) {
  const qo::py::RecordView& rv = views::ModelRequest();
  py::object model_id = views::ModelInfo().Get(model, info::kProviderModelId);
  py::object fn;
  if (CallableAttr(provider, "chat", &fn)) {
    // One vectorcall with keyword names: the options set on the request follow the six fixed ones.
    static const char* const kFixed[] = {"messages", "tools", "tool_choice", "response_format", "images", "model"};
    // `values` holds borrowed pointers for the call, `owned` keeps the objects behind them alive,
    // and `names` has the keyword of the same position. The sizes cover the case of all eight
    // options set: 14 arguments, plus one leading slot in `values`.
    PyObject* values[1 + 6 + std::size(kOptionFields)];
    py::object owned[6 + std::size(kOptionFields)];
    PyObject* names[6 + std::size(kOptionFields)];
    std::size_t n = 0;
    owned[n++] = MessagesOrEmpty(request);
    owned[n++] = rv.Get(request, req::kTools);
    owned[n++] = rv.Get(request, req::kToolChoice);
    owned[n++] = rv.Get(request, req::kResponseFormat);
    owned[n++] = rv.Get(request, req::kImages);
    owned[n++] = model_id;
    for (std::size_t i = 0; i < 6; ++i) names[i] = qo::py::Name(kFixed[i]);
    // The six fixed arguments are sent even when None, but an unset option is left out, so the
    // provider's own default applies. With temperature and seed set, names[6] is "temperature",
    // names[7] is "seed" and n ends at 8.
    for (std::size_t i = 0; i < std::size(kOptionFields); ++i) {
      py::object value = rv.Get(request, kOptionIndex[i]);
      if (value.is_none()) continue;
      names[n] = qo::py::Name(kOptionFields[i]);
      owned[n++] = std::move(value);
    }
    py::tuple kwnames(n);
    for (std::size_t i = 0; i < n; ++i) {
      // PyTuple_SET_ITEM takes over a reference, so a new one is made for it; the pointer in
      // `names` stays borrowed.
      PyTuple_SET_ITEM(kwnames.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(names[i]));
      values[1 + i] = owned[i].ptr();
    }
    // PY_VECTORCALL_ARGUMENTS_OFFSET lets the callee overwrite the slot before the first argument
    // during the call, so values + 1 is passed and slot 0 has to exist. The flag stands without a
    // positional count because all the arguments are keywords.
    values[0] = nullptr;
    py::object call = qo::py::Steal(PyObject_Vectorcall(fn.ptr(), values + 1, PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames.ptr()));
    py::object result = co_await qo::py::MaybeAwait(std::move(call));
    co_return result;
  }
  // This narrower call has four arguments: tools, images and the remaining options are not passed,
  // while temperature and max_tokens are passed even when None.
  if (CallableAttr(provider, "conversation", &fn)) {
    py::object call = fn(py::arg("messages") = MessagesOrEmpty(request), py::arg("model") = model_id,
                         py::arg("temperature") = rv.Get(request, req::kTemperature),
                         py::arg("max_tokens") = rv.Get(request, req::kMaxTokens));
    py::object result = co_await qo::py::MaybeAwait(std::move(call));
    co_return result;
  }
  qo::py::Raise(N().transformation_error,
                py::str("Provider does not support chat: " + py::cast<std::string>(py::str(py::type::handle_of(provider)))));
}

AsyncGenerator<> WrapTextStream(py::object str_stream, py::object request, py::object model) {
  const Names& n = N();
  py::object request_id = views::ModelRequest().Get(request, req::kRequestId);
  py::object name = views::ModelInfo().Get(model, info::kName);
  py::object provider_name = views::ModelInfo().Get(model, info::kProvider);
  // Closed with this stream when the consumer stops early.
  qo::py::AsyncIteration source(str_stream);
  // Indexes run from 0 without a gap, the closing chunk included: pieces "a" and "b" give chunks 0
  // and 1 and a closing chunk 2. An empty source gives just the closing chunk, with index 0.
  long long index = 0;
  while (true) {
    std::optional<py::object> piece = co_await source.Next();
    if (!piece) break;
    py::object chunk = n.stream_chunk(request_id, index, *piece, py::none(), py::none(), name, provider_name);
    co_yield chunk;
    ++index;
  }
  // Reached when the source ends normally. An exception from the source skips it, so the closing
  // chunk with its STOP reason tells a consumer that the text is complete.
  py::object closing = n.stream_chunk(request_id, index, py::str(""), py::none(), py::none(), name, provider_name,
                                      py::none(), py::none(), n.finish_stop, py::bool_(true));
  co_yield closing;
}

// Reduces a request to one prompt: its input if that is set, otherwise the non-empty message
// contents joined by newlines, without their roles. Contents "Hi", None and "Bye" give two lines,
// Hi and Bye; a request with neither input nor contents gives an empty text. Contents must be str,
// since str.join raises TypeError on anything else.
py::object PromptOf(py::handle request) {
  const qo::py::RecordView& rv = views::ModelRequest();
  py::object input = rv.Get(request, req::kInput);
  if (qo::py::Truthy(input)) return input;
  py::object messages = rv.Get(request, req::kMessages);
  py::list contents;
  if (!messages.is_none()) {
    const qo::py::RecordView& mv = views::ChatMessage();
    for (py::handle message : messages) {
      py::object content = mv.Get(message, views::message::kContent);
      if (!content.is_none() && qo::py::Truthy(content)) contents.append(content);
    }
  }
  return py::str("\n").attr("join")(contents);
}

// The text pieces wrapped as chunks: by the class's own wrapper, or through a subclass's override of it.
py::object WrapStream(py::handle self, py::object text_stream, py::handle request, py::handle model) {
  if (!qo::py::KeepsOperations<Runtime>(self, {"_wrap_llm_provider_stream"})) {
    return self.attr("_wrap_llm_provider_stream")(text_stream, request, model);
  }
  return WrapTextStream(std::move(text_stream), py::reinterpret_borrow<py::object>(request),
                        py::reinterpret_borrow<py::object>(model))
      .ToPython("ModelRuntime._wrap_llm_provider_stream");
}

// Returns the stream without reading from it. The class test comes first because the two kinds of
// provider have their `stream` called differently: an LLMProvider takes a prompt and yields text
// pieces that still need wrapping, while any other takes messages and its stream is returned as it
// is.
py::object CallProviderStream(py::handle self, py::handle provider, py::handle request, py::handle model) {
  const qo::py::RecordView& rv = views::ModelRequest();
  int is_llm = PyObject_IsInstance(provider.ptr(), N().llm_provider.ptr());
  if (is_llm < 0) throw py::error_already_set();
  if (is_llm == 1) {
    py::object prompt = PromptOf(request);
    // Unset options are left out here, while the branch below passes them as None.
    py::dict options;
    py::object temperature = rv.Get(request, req::kTemperature);
    py::object max_tokens = rv.Get(request, req::kMaxTokens);
    if (!temperature.is_none()) options["temperature"] = temperature;
    if (!max_tokens.is_none()) options["max_tokens"] = max_tokens;
    return WrapStream(self, provider.attr("stream")(prompt, **options), request, model);
  }
  py::object fn;
  if (CallableAttr(provider, "stream", &fn)) {
    return fn(py::arg("messages") = MessagesOrEmpty(request),
              py::arg("model") = views::ModelInfo().Get(model, info::kProviderModelId),
              py::arg("temperature") = rv.Get(request, req::kTemperature),
              py::arg("max_tokens") = rv.Get(request, req::kMaxTokens));
  }
  qo::py::Raise(N().transformation_error, py::str("Provider does not support streaming: " +
                                                  py::cast<std::string>(py::str(py::type::handle_of(provider)))));
}

// ---------------------------------------------------------------------------------------------
// Response adaptation

py::object AdapterFor(const Runtime& rt, py::handle model) {
  py::object provider_name = views::ModelInfo().Get(model, info::kProvider);
  // The table may be any mapping that the caller gave. A dict, subclasses included, is read with a
  // single lookup that does not call __missing__, so a defaultdict gains no entry. Another mapping
  // is asked with `in` and then indexed.
  if (!PyDict_Check(rt.adapters.ptr())) {
    int has = PySequence_Contains(rt.adapters.ptr(), provider_name.ptr());
    if (has < 0) throw py::error_already_set();
    return has ? py::object(rt.adapters[provider_name]) : py::object(py::none());
  }
  PyObject* found = PyDict_GetItemWithError(rt.adapters.ptr(), provider_name.ptr());
  if (found == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  return py::reinterpret_borrow<py::object>(found);
}

// Builds the response that both built-in mappings share. The arguments are positional, so they
// have to follow the parameter order of ModelResponse. Identifiers, capability and latency are set
// later by Execute, so a direct call to _adapt_response returns a response without them.
py::object NewResponse(py::handle content, py::handle tool_calls, py::handle model, py::handle finish,
                       py::handle usage) {
  const Names& n = N();
  const qo::py::RecordView& iv = views::ModelInfo();
  py::str empty("");
  return n.model_response(empty, empty, content, tool_calls, iv.Get(model, info::kName),
                          iv.Get(model, info::kProvider), empty, finish, usage, n.cost_info(), py::float_(0.0));
}

py::object AdaptProviderResponse(py::handle raw, py::handle model) {
  const Names& n = N();
  const qo::py::RecordView& rv = views::ProviderResponse();
  const qo::py::RecordView& uv = views::ProviderUsage();
  const qo::py::RecordView& tv = views::ProviderToolCall();
  // Stays None, and does not become an empty list, when the provider reports no tool calls.
  py::object tool_calls = py::none();
  py::object calls = rv.Get(raw, views::presponse::kToolCalls);
  if (!calls.is_none() && qo::py::Truthy(calls)) {
    py::list out;
    for (py::handle call : calls) {
      out.append(n.tool_call(tv.Get(call, views::ptool::kId), tv.Get(call, views::ptool::kName),
                             tv.Get(call, views::ptool::kArguments)));
    }
    tool_calls = std::move(out);
  }
  py::object usage;
  py::object u = rv.Get(raw, views::presponse::kUsage);
  if (u.is_none()) {
    // A provider that reports no usage: counts unknown, recorded as zero like an answer without a
    // usage field (the generic mapping), rather than failing the whole call.
    usage = n.token_usage();
  } else {
    py::object input = uv.Get(u, views::pusage::kInputTokens);
    py::object output = uv.Get(u, views::pusage::kOutputTokens);
    py::object total = uv.Get(u, views::pusage::kTotalTokens);
    // A total of None or 0 is replaced by the sum, so 12 input and 30 output tokens give 42. A
    // non-zero total is kept as reported, even when it differs from the sum.
    if (!qo::py::Truthy(total)) {
      total = qo::py::Steal(PyNumber_Add(input.ptr(), output.ptr()));
    }
    usage = n.token_usage(input, output, total);
  }
  py::object finish = FinishReason(rv.Get(raw, views::presponse::kFinishReason));
  return NewResponse(rv.Get(raw, views::presponse::kText), tool_calls, model, finish, usage);
}

py::object AdaptGeneric(py::handle raw, py::handle model) {
  const Names& n = N();
  py::handle missing = sentinel::Missing();
  auto field = [&](py::handle obj, const char* name) { return qo::py::AttrOr(obj, py::handle(qo::py::Name(name)), missing); };
  // `present` accepts 0 and empty values, `set` does not. The fallbacks below rest on the
  // difference: an empty value under the first name gives way to the second name, while a 0 under
  // the second name is kept.
  auto present = [&](const py::object& v) { return !v.is(missing) && !v.is_none(); };
  auto set = [&](const py::object& v) { return present(v) && qo::py::Truthy(v); };
  // Takes the first non-empty one of `content` and `text`, or the str of the whole answer when
  // neither has a value. A plain str answer thus becomes its own content.
  py::object content = field(raw, "content");
  if (!set(content)) {
    content = field(raw, "text");
    if (!set(content)) content = py::str(raw);
  }
  py::object usage;
  py::object u = field(raw, "usage");
  if (set(u)) {
    // With prompt_tokens 0 and input_tokens 12 the count is 12; with neither present it is 0.
    // completion_tokens and output_tokens follow the same rule.
    py::object prompt = field(u, "prompt_tokens");
    if (!set(prompt)) {
      prompt = field(u, "input_tokens");
      if (!present(prompt)) prompt = py::int_(0);
    }
    py::object completion = field(u, "completion_tokens");
    if (!set(completion)) {
      completion = field(u, "output_tokens");
      if (!present(completion)) completion = py::int_(0);
    }
    py::object total = field(u, "total_tokens");
    if (!present(total)) total = py::int_(0);
    usage = n.token_usage(prompt, completion, total);
  } else {
    usage = n.token_usage();
  }
  // A missing reason counts as a normal stop; one that is given but not recognised becomes
  // UNKNOWN.
  py::object finish = field(raw, "finish_reason");
  py::object reason = set(finish) ? FinishReason(finish) : py::reinterpret_borrow<py::object>(n.finish_stop);
  return NewResponse(content, py::none(), model, reason, usage);
}

// A filed adapter takes precedence over both built-in mappings and its result is returned as it
// is. Execute then writes the stamped fields into that result, so it must be an object that
// accepts them.
py::object AdaptResponse(py::handle self, py::handle raw, py::handle model, py::handle provider) {
  const Runtime& rt = Self(self);
  py::object adapter = AdapterFor(rt, model);
  if (!adapter.is_none()) return adapter.attr("adapt")(raw, model, provider);
  int is_response = PyObject_IsInstance(raw.ptr(), N().provider_response.ptr());
  if (is_response < 0) throw py::error_already_set();
  if (is_response == 1) {
    if (Exact(self)) return AdaptProviderResponse(raw, model);
    return self.attr("_adapt_provider_response")(raw, model);
  }
  return AdaptGeneric(raw, model);
}

// The calculator the built-in CostTracker would price this provider's call with, or null when the
// tracker is not exactly CostTracker or has none (then its own calculate_cost runs: unpriced count
// and warning, or an override).
py::object PricedInline(py::handle tracker, py::handle provider_name) {
  py::handle tracker_cls = qo::py::Imported(qo::py::ImportName::kCostTracker);
  static py::handle calculators_name = py::handle(qo::py::Name("_calculators"));
  auto* tracker_type = reinterpret_cast<PyTypeObject*>(tracker_cls.ptr());
  // An exact type comparison, since a subclass may price in its own way. Returning null, not None,
  // tells Execute to call calculate_cost instead.
  if (Py_TYPE(tracker.ptr()) != tracker_type || !qo::py::HoldsOwnNamespace(tracker_type)) return py::object();
  py::object table = qo::py::AttrOr(tracker, calculators_name, py::none());
  if (!PyDict_CheckExact(table.ptr())) return py::object();
  PyObject* found = PyDict_GetItemWithError(table.ptr(), provider_name.ptr());
  if (found == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::object();
  }
  return py::reinterpret_borrow<py::object>(found);
}

// ---------------------------------------------------------------------------------------------
// The facade's operations

Task<py::object> Execute(py::object self, py::object request, py::object context, py::object provider) {
  // Taken before the checks, so the latency covers selection, the provider call and the
  // adaptation. Pricing comes after the second reading and is not counted.
  const double start = ::qo::telemetry::MonotonicSeconds();
  CheckRequest(request, "execute");
  const bool exact = Exact(self);
  const Runtime& rt = Self(self);
  py::object capability = CapabilityOf(self, request);
  py::object candidates = Candidates(rt, capability);
  py::object model = co_await Choose(rt, capability, candidates, request, context);
  // Tested after the selection, so when there is neither a provider nor a suitable model, the
  // selector's error is the one raised. Nothing has been sent to a provider yet.
  if (provider.is_none()) NoProvider();
  py::object raw;
  if (exact) {
    raw = co_await CallProvider(provider, request, model);
  } else {
    py::object awaitable = self.attr("_call_provider")(provider, request, model);
    raw = co_await qo::py::Await(std::move(awaitable));
  }
  py::object response = exact ? AdaptResponse(self, raw, model, provider)
                              : py::object(self.attr("_adapt_response")(raw, model, provider));
  namespace resp = views::response;
  const qo::py::RecordView& out = views::ModelResponse();
  out.Set(response, resp::kRequestId, views::ModelRequest().Get(request, req::kRequestId));
  out.Set(response, resp::kResponseId, NewResponseId());
  // A member is stored as its value; anything else, which an overridden _resolve_capability can
  // return, is stored unchanged.
  int is_member = PyObject_IsInstance(capability.ptr(), N().capability_cls.ptr());
  if (is_member < 0) throw py::error_already_set();
  out.Set(response, resp::kCapability, is_member ? py::object(capability.attr("value")) : capability);
  // Seconds become milliseconds: 0.25 s is stored as 250.0. The same object goes to the registry
  // below, so the response and the metrics agree.
  py::float_ latency((::qo::telemetry::MonotonicSeconds() - start) * 1000.0);
  out.Set(response, resp::kLatencyMs, latency);
  const qo::py::RecordView& iv = views::ModelInfo();
  // Both names come from the chosen ModelInfo and not from the response, so an adapter that fills
  // in other names does not change which model is priced and measured.
  py::object name = iv.Get(model, info::kName);
  py::object provider_name = iv.Get(model, info::kProvider);
  py::object usage = out.Get(response, resp::kUsage);
  if (!usage.is_none()) {
    py::object calculator = PricedInline(rt.cost_tracker, provider_name);
    if (calculator) {
      // The built-in tracker with a calculator for this provider: what its calculate_cost does, without
      // a coroutine round trip.
      static py::handle k_calculate = py::handle(qo::py::Name("calculate_actual_cost"));
      static py::handle k_record = py::handle(qo::py::Name("record"));
      // The counts 3 and 4 include the receiver, which PyObject_VectorcallMethod takes as the
      // first element. The arrays hold borrowed pointers to objects that this frame keeps alive.
      PyObject* price_args[] = {calculator.ptr(), name.ptr(), usage.ptr()};
      py::object cost = qo::py::Steal(
          PyObject_VectorcallMethod(k_calculate.ptr(), price_args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
      PyObject* record_args[] = {rt.cost_tracker.ptr(), name.ptr(), provider_name.ptr(), cost.ptr()};
      py::object recorded = qo::py::Steal(
          PyObject_VectorcallMethod(k_record.ptr(), record_args, 4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
      if (!recorded) throw py::error_already_set();
    } else {
      // The cost returned is not used here, but the call has to be awaited for its work to run.
      py::object pricing = rt.cost_tracker.attr("calculate_cost")(name, provider_name, usage);
      py::object cost = co_await qo::py::Await(std::move(pricing));
      (void)cost;
    }
  }
  // Comes last, so a call that failed in the provider, the adaptation or the pricing leaves the
  // averages alone. With an old average of 100 ms and a latency of 250 ms, the built-in registry
  // stores 175.
  if (registry::IsExactRegistry(rt.registry)) {
    registry::RegistryOf(rt.registry)->UpdateMetrics(name, provider_name, latency, py::none());
  } else {
    rt.registry.attr("update_metrics")(name, provider_name, py::arg("latency_ms") = latency);
  }
  co_return response;
}

AsyncGenerator<> Stream(py::object self, py::object request, py::object context, py::object provider) {
  // Runs when the first chunk is asked for and not when stream is called, so a wrong request or a
  // missing provider is raised from the iteration.
  CheckRequest(request, "stream");
  const bool exact = Exact(self);
  const Runtime& rt = Self(self);
  py::object capability = CapabilityOf(self, request);
  py::object candidates = Candidates(rt, capability);
  py::object model = co_await Choose(rt, capability, candidates, request, context);
  if (provider.is_none()) NoProvider();
  py::object raw_stream;
  if (exact) {
    raw_stream = CallProviderStream(self, provider, request, model);
  } else {
    py::object awaitable = self.attr("_call_provider_stream")(provider, request, model);
    raw_stream = co_await qo::py::Await(std::move(awaitable));
  }
  py::object adapter = AdapterFor(rt, model);
  py::object normalized = adapter.is_none() ? raw_stream : py::object(adapter.attr("adapt_stream")(raw_stream, model, provider));
  // The source is closed with this stream when the consumer stops early.
  qo::py::AsyncIteration source(normalized);
  // The coordinator gets the iterator that `source` already holds, not a second one, so closing
  // `source` closes what the coordinator reads from.
  py::object coordinator = N().coordinator(py::arg("raw_stream") = source.iterator());
  qo::py::AsyncIteration chunks(coordinator);
  while (true) {
    std::optional<py::object> chunk = co_await chunks.Next();
    if (!chunk) break;
    co_yield std::move(*chunk);
  }
  // After the last chunk the source is closed explicitly, whether or not the coordinator read it
  // to its end.
  co_await source.Close();
}

// A str, bytes or dict where the list of requests goes is refused before anything runs: iterating it
// would start one execution per character or key. So is a value that is not iterable at all.
void CheckRequests(py::handle requests) {
  PyObject* r = requests.ptr();
  bool refused = PyUnicode_Check(r) || PyBytes_Check(r) || PyByteArray_Check(r) || PyDict_Check(r);
  if (!refused) {
    // The iterator is dropped unread, which takes no element from a generator, so Batch can still
    // go through it. A TypeError is taken as not iterable and replaced by the clearer message
    // below; any other exception from __iter__ is passed on.
    PyObject* it = PyObject_GetIter(r);
    if (it == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();
      refused = true;
    }
    Py_XDECREF(it);
  }
  if (refused) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "requests must be a list of ModelRequest objects, not " +
                                              qo::py::TypeName(requests) +
                                              ": for one request use [request] or execute(request)");
  }
}

Task<py::object> Batch(py::object self, py::object requests, py::object context, py::object provider) {
  CheckRequests(requests);
  py::list tasks;
  // Looked up on the object even for the built-in class, so an override of execute serves batches
  // as well.
  py::object execute = self.attr("execute");
  for (py::handle request : requests) {
    // The interface's execute has no provider parameter. Leaving the argument out when it is None
    // lets a subclass with that shorter signature run batches.
    if (provider.is_none()) {
      tasks.append(execute(request, context));
    } else {
      tasks.append(execute(request, context, py::arg("provider") = provider));
    }
  }
  if (tasks.empty()) co_return py::list();
  std::vector<py::object> awaitables;
  for (py::handle t : tasks) awaitables.push_back(py::reinterpret_borrow<py::object>(t));
  py::object results = co_await qo::py::Gather(awaitables);
  co_return py::list(results);
}

py::object GetModelInfo(const Runtime& rt, py::handle model, py::handle provider) {
  if (registry::IsExactRegistry(rt.registry)) return registry::RegistryOf(rt.registry)->Get(model, provider);
  return rt.registry.attr("get")(model, provider);
}

// An empty mapping counts as not given: the runtime then uses a new dict and the caller's object
// is not connected to it. A non-empty one is kept by reference, so later changes by either side
// are seen by both.
py::object NewDictUnlessGiven(py::object given) {
  if (given.is_none() || !qo::py::Truthy(given)) return py::dict();
  return given;
}

}  // namespace

}  // namespace qo::mod::runtime::model::runtime

namespace qo::modules {

void BindRuntimeModelRuntime(py::module_& m) {
  namespace rt = qo::mod::runtime::model::runtime;
  namespace sentinel = qo::mod::runtime::model::sentinel;
  using rt::Runtime;
  m.doc() = "The model runtime facade.";
  py::object interface = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kModelRuntimeInterface));
  py::handle registry_cls = qo::py::Imported(qo::py::ImportName::kModelMetadataRegistry);
  py::handle selector_cls = qo::py::Imported(qo::py::ImportName::kDefaultModelSelector);
  py::handle usage_cls = qo::py::Imported(qo::py::ImportName::kTokenUsageTracker);
  py::handle cost_cls = qo::py::Imported(qo::py::ImportName::kCostTracker);
  qo::py::ImportModule("quarlo.runtime.model.streaming.coordinator");
  // Made from kOptionFields itself, so the Python tuple cannot differ from the options that
  // CallProvider sends.
  py::list option_fields;
  for (const char* f : rt::kOptionFields) option_fields.append(f);
  m.attr("_CHAT_OPTION_FIELDS") = py::tuple(option_fields);

  py::class_<Runtime> cls(
      m, "ModelRuntime",
      "Runs model requests by capability: selects a registered model, calls the caller's provider, adapts and "
      "stamps the answer, prices the call and records its latency. Also streams answers and runs batches. "
      "A model is chosen only among the ModelInfo records of its metadata registry: until one offering the "
      "request's capability is registered, every request raises NoModelAvailableError.",
      qo::py::GcMembers<Runtime, &Runtime::registry, &Runtime::selector, &Runtime::usage_tracker, &Runtime::cost_tracker,
                        &Runtime::transformers, &Runtime::adapters>());
  // The four default classes are looked up when the module is bound and captured as handles. A
  // collaborator is replaced by a default when it is None, not when it is merely falsy; the two
  // tables follow NewDictUnlessGiven. Defaults are made per runtime, so two runtimes have separate
  // registries unless the same one is given to both.
  cls.def(py::init([registry_cls, selector_cls, usage_cls, cost_cls](
                       py::object registry, py::object selector, py::object usage_tracker, py::object cost_tracker,
                       py::object transformers, py::object adapters) {
    Runtime r;
    r.registry = registry.is_none() ? py::object(registry_cls()) : registry;
    r.selector = selector.is_none() ? py::object(selector_cls()) : selector;
    r.usage_tracker = usage_tracker.is_none() ? py::object(usage_cls()) : usage_tracker;
    r.cost_tracker = cost_tracker.is_none() ? py::object(cost_cls()) : cost_tracker;
    r.transformers = rt::NewDictUnlessGiven(transformers);
    r.adapters = rt::NewDictUnlessGiven(adapters);
    return r;
  }));
  qo::py::PythonInit(cls,
                  "metadata_registry=None, selector=None, usage_tracker=None, cost_tracker=None, transformers=None, "
                  "adapters=None",
                  "Holds the given collaborators; each one not given is made new (an empty registry, a "
                  "DefaultModelSelector, default trackers, empty tables).");

  qo::py::DefAsync(cls, "execute", qo::py::MakeFast("execute", &rt::Execute), "self, request, context=None, provider=None",
                   "Runs `request` with `provider` (an LLMProvider or any object with chat or conversation) on the "
                   "model the selector chooses; the adapted ModelResponse with request_id, response_id, capability "
                   "and latency_ms set. Raises NoModelAvailableError when no registered model qualifies and "
                   "RequestTransformationError without a provider.");
  // Builds the generator and returns before its body has run. The arguments are moved into its
  // frame, which keeps them alive until the stream ends.
  qo::py::DefFunction(
      cls, "stream",
      [](py::object self, py::object request, py::object context, py::object provider) {
        return rt::Stream(std::move(self), std::move(request), std::move(context), std::move(provider))
            .ToPython("ModelRuntime.stream");
      },
      "self, request, context=None, provider=None",
      "An asynchronous iterator of the answer's ModelStreamChunk records; nothing runs until the first chunk is "
      "asked for. Closing it early releases the provider's stream.");
  qo::py::DefAsync(cls, "batch", qo::py::MakeFast("batch", &rt::Batch), "self, requests, context=None, provider=None",
                   "Runs every request concurrently through execute (with `provider` when given); the responses in "
                   "request order. The first failure is raised.");
  qo::py::DefFunction(
      cls, "list_models",
      [](py::handle self, py::handle capability) {
        const Runtime& r = rt::Self(self);
        if (qo::mod::runtime::model::metadata::registry::IsExactRegistry(r.registry)) {
          return py::object(qo::mod::runtime::model::metadata::registry::RegistryOf(r.registry)
                                ->ListModels(capability, py::none(), false));
        }
        return py::object(r.registry.attr("list_models")(py::arg("capability") = capability));
      },
      "self, capability=None", "The registry's non-deprecated models offering `capability` (all when None).");
  qo::py::DefFunction(
      cls, "get_model_info",
      [](py::handle self, py::handle model, py::handle provider) { return rt::GetModelInfo(rt::Self(self), model, provider); },
      "self, model, provider=None",
      "The ModelInfo of `model` (of the first provider holding it when `provider` is None), or None.");
  qo::py::DefFunction(
      cls, "supports_streaming",
      [](py::handle self, py::handle model, py::handle) {
        // A subclass's get_model_info is honoured. The capability argument is left unnamed because
        // it has no effect on the answer.
        py::object found = rt::Exact(self) ? rt::GetModelInfo(rt::Self(self), model, py::none())
                                           : py::object(self.attr("get_model_info")(model));
        if (found.is_none()) return py::object(py::bool_(false));
        return py::object(found.attr("supports_streaming"));
      },
      "self, model, capability", "The registered model's supports_streaming flag; False for an unknown model.");
  qo::py::DefFunction(
      cls, "_resolve_capability", [](py::handle, py::handle request) { return rt::ResolveCapability(request); },
      "self, request",
      "The request's capability as a ModelCapability: a member, or a str equal to a member's value (exactly); "
      "anything else is CHAT.");
  qo::py::DefAsync(
      cls, "_call_provider",
      qo::py::MakeFast("_call_provider", [](py::handle, py::object provider, py::object request, py::object model) {
        return rt::CallProvider(std::move(provider), std::move(request), std::move(model));
      }),
      "self, provider, request, model", "The provider's raw answer for `request` on `model`.");
  // The work is done at the call, without suspending. Stream awaits an override of this operation,
  // so the override has to return an awaitable that gives the stream.
  qo::py::DefAsyncImmediate(
      cls, "_call_provider_stream",
      qo::py::MakeFast("_call_provider_stream",
                       [](py::handle self, py::handle provider, py::handle request, py::handle model) {
                         return rt::CallProviderStream(self, provider, request, model);
                       }),
      "self, provider, request, model", "The provider's stream for `request` on `model`, not yet started.");
  qo::py::DefFunction(
      cls, "_wrap_llm_provider_stream",
      [](py::handle, py::object str_stream, py::object request, py::object model) {
        return rt::WrapTextStream(std::move(str_stream), std::move(request), std::move(model))
            .ToPython("ModelRuntime._wrap_llm_provider_stream");
      },
      "self, str_stream, request, model",
      "The text pieces of `str_stream` as numbered ModelStreamChunk records, closed by a final chunk.");
  qo::py::DefFunction(
      cls, "_adapt_response",
      [](py::handle self, py::handle raw, py::handle model, py::handle provider) {
        return rt::AdaptResponse(self, raw, model, provider);
      },
      "self, raw_response, model, provider",
      "The raw answer as a ModelResponse: through the adapter filed for the model's provider, the ProviderResponse "
      "mapping, or the generic mapping.");
  qo::py::DefFunction(
      cls, "_adapt_provider_response",
      [](py::handle, py::handle raw, py::handle model) { return rt::AdaptProviderResponse(raw, model); },
      "self, raw, model", "A ProviderResponse as a ModelResponse.");
  // This property and the five after it return the collaborators themselves, not copies.
  // ModelRuntimeRegistrar depends on that: it reads five of them to reach the live tables.
  qo::py::DefPlainProperty(
      cls, "_metadata_registry", [](py::handle self) { return rt::Self(self).registry; }, "The model registry.");
  qo::py::DefPlainProperty(
      cls, "_selector", [](py::handle self) { return rt::Self(self).selector; }, "The model selector.");
  qo::py::DefPlainProperty(
      cls, "_usage_tracker", [](py::handle self) { return rt::Self(self).usage_tracker; }, "The token usage tracker.");
  qo::py::DefPlainProperty(
      cls, "_cost_tracker", [](py::handle self) { return rt::Self(self).cost_tracker; }, "The cost tracker.");
  qo::py::DefPlainProperty(
      cls, "_transformers", [](py::handle self) { return rt::Self(self).transformers; },
      "Request transformers by provider name.");
  qo::py::DefPlainProperty(
      cls, "_adapters", [](py::handle self) { return rt::Self(self).adapters; },
      "Response adapters by provider name (streaming adapters under the name + \"_streaming\").");
  // Makes ModelRuntime a virtual subclass: isinstance and issubclass hold against the interface,
  // but nothing is inherited and Python does not check that the abstract methods are there. An
  // operation added to the interface has to be added to this class by hand.
  interface.attr("register")(cls);
}

}  // namespace qo::modules
