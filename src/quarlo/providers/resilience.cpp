// quarlo.providers.resilience: providers that wrap other providers: FallbackProvider (the first
// provider that succeeds answers), RateLimitedProvider (call starts spaced a minimum interval apart)
// and CachingProvider (repeated embed, complete and conversation calls answered from a cache).
//
// Concurrency: event-loop thread only. The only lock is the rate limiter's asyncio.Lock, held while a
// slot is reserved, never across a wait or an inner call.
#include "bridge/async_close.hpp"
#include "bridge/copies.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/typed_state.hpp"
#include "lib/cache/keys.hpp"
#include "quarlo/providers/call_options.hpp"
#include "quarlo/providers/vendor_http.hpp"

#include <array>
#include <iterator>

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::providers::resilience {
namespace py = pybind11;
namespace call_options = ::qo::mod::providers::call_options;
namespace vendor = ::qo::mod::providers::vendor;
namespace {

using qo::py::AsyncGenerator;
using qo::py::Await;
using qo::py::MaybeAwait;
using qo::py::Task;

constexpr const char* kLogger = "quarlo.providers.resilience";

py::object ClassName(py::handle obj) { return py::type::handle_of(obj).attr("__name__"); }

// ---------------------------------------------------------------------------------------------
// The forwarding table: the five operations of the provider interface that every wrapper forwards,
// bound once for each wrapper from the wrapper's own call and stream routes.

enum class Op { kComplete, kConversation, kChat, kEmbed };

struct Forwarded {
  Op op;
  const char* name;
  const char* params;  // the async shim's parameters
  size_t fixed;        // leading parameters taken by position, self included
};

constexpr Forwarded kForwarded[] = {
    {Op::kComplete, "complete", "self, prompt, **kwargs", 2},
    {Op::kConversation, "conversation", "self, messages, **kwargs", 2},
    {Op::kChat, "chat", "self, messages, *, tools=None, tool_choice=None, response_format=None, images=None, **kwargs", 6},
    {Op::kEmbed, "embed", "self, text", 2},
};

// One forwarded call: the operation, the wrapper, the positional arguments after self, and the named
// ones (for chat its four named arguments first, then the options).
struct Call {
  Op op;
  const char* method;
  py::object self;
  py::tuple args;
  py::dict kwargs;
};

struct Routes {
  Task<> (*call)(Call call);
  AsyncGenerator<> (*stream)(py::object self, py::object prompt, py::dict options);
  const char* stream_doc;
  // The docstrings of complete, conversation, chat and embed, in the order of kForwarded.
  std::array<const char*, std::size(kForwarded)> docs;
};

void DefForwarding(py::handle cls, Routes routes) {
  for (const Forwarded& f : kForwarded) {
    const Forwarded* row = &f;
    const char* doc = routes.docs[static_cast<size_t>(row - kForwarded)];
    if (row->op == Op::kEmbed) {
      // Fixed parameters: a positional builtin, which skips the general dispatcher.
      qo::py::DefAsync(
          cls, f.name,
          [row, routes](py::object self, py::object text) {
            return routes.call(Call{row->op, row->name, std::move(self), py::make_tuple(std::move(text)), py::dict()});
          },
          f.params, doc);
      continue;
    }
    qo::py::DefAsync(cls, f.name, py::cpp_function([row, routes](py::args args, py::kwargs kwargs) {
                       auto given = call_options::SplitForwarded(args, kwargs, row->fixed);
                       Call call{row->op, row->name, given.args[0], py::make_tuple(given.args[1]), given.options};
                       if (row->op == Op::kChat) {
                         py::dict kw;
                         kw["tools"] = given.args[2];
                         kw["tool_choice"] = given.args[3];
                         kw["response_format"] = given.args[4];
                         kw["images"] = given.args[5];
                         for (auto item : given.options) kw[item.first] = item.second;
                         call.kwargs = kw;
                       }
                       return routes.call(std::move(call));
                     }),
                     f.params, doc);
  }
  qo::py::DefMethod(
      cls, "stream",
      [routes](py::object self, py::object prompt, py::kwargs kwargs) {
        return routes.stream(self, prompt, py::dict(kwargs)).ToPython("stream");
      },
      py::arg("prompt"), routes.stream_doc);
}

// ---------------------------------------------------------------------------------------------
// FallbackProvider

// The fallback order and the error kinds that trigger it, both fixed at construction. The providers
// are a copy of the caller's sequence.
struct FallbackState {
  std::vector<py::object> providers;
  py::tuple exceptions;

  int Traverse(visitproc visit, void* arg) const {
    for (const py::object& p : providers) Py_VISIT(p.ptr());
    Py_VISIT(exceptions.ptr());
    return 0;
  }
  void Clear() {
    std::vector<py::object> providers_dropped;
    providers_dropped.swap(providers);
    (void)py::object(std::move(exceptions));
  }
};

// The providers and error kinds of `self`, copied: a call walks its own list.
struct FallbackPlan {
  std::vector<py::object> providers;
  py::object kinds;
};

FallbackPlan PlanOf(py::handle self) {
  FallbackState& state = qo::py::State<FallbackState>(self);
  if (state.providers.empty() || !state.exceptions) {
    qo::py::RaiseBuiltin(PyExc_RuntimeError, "FallbackProvider has no providers (its state was cleared)");
  }
  return {state.providers, state.exceptions};
}

Task<> FallbackTry(py::object self, std::string method, py::tuple args, py::dict kwargs) {
  FallbackPlan plan = PlanOf(self);
  py::object last_error;
  for (const py::object& provider : plan.providers) {
    py::object fn = provider.attr(method.c_str());
    py::object error;
    try {
      py::object result = co_await MaybeAwait(fn(*args, **kwargs));
      co_return result;
    } catch (py::error_already_set& e) {
      if (!e.matches(plan.kinds)) throw;
      error = e.value();
    }
    last_error = error;
    qo::py::LogWarning(kLogger, "provider %s.%s failed (%s); falling back", ClassName(provider), method, error);
  }
  qo::py::ThrowException(last_error);
}

AsyncGenerator<> FallbackStream(py::object self, py::object prompt, py::dict options) {
  FallbackPlan plan = PlanOf(self);
  py::object last_error;
  for (const py::object& provider : plan.providers) {
    py::object stream = provider.attr("stream")(prompt, **options);
    qo::py::AsyncIteration source(stream);
    std::optional<py::object> first;
    py::object error;
    try {
      first = co_await source.Next();
    } catch (py::error_already_set& e) {
      if (!e.matches(plan.kinds)) throw;
      error = e.value();
    }
    if (!error) {
      if (!first) co_return;  // an empty stream ends the fallback stream, without error
      co_yield std::move(*first);
      while (true) {
        std::optional<py::object> item = co_await source.Next();
        if (!item) co_return;
        co_yield std::move(*item);
      }
    }
    last_error = error;
    qo::py::LogWarning(kLogger, "provider %s.stream failed at open (%s); falling back", ClassName(provider), error);
  }
  qo::py::ThrowException(last_error);
}

void BindFallback(py::module_& m, py::object base) {
  py::object cls = qo::py::MakeStateClass<FallbackState>(
      m, "FallbackProvider",
      "Answers every request from the first of its providers that succeeds; a failure of one of the "
      "configured kinds is logged and the same request goes to the next provider. Streams fall back "
      "only until their first chunk.",
      py::make_tuple(base));
  qo::py::DefMethod(
      cls, "__init__",
      [](py::object self, py::object providers, py::object exceptions) {
        // A list of its own: the caller's list may change later without changing the fallback order.
        py::list copy = qo::py::Steal<py::list>(PySequence_List(providers.ptr()));
        if (copy.empty()) qo::py::RaiseBuiltin(PyExc_ValueError, "FallbackProvider requires at least one provider");
        FallbackState state;
        state.exceptions = exceptions.is_none() ? py::make_tuple(py::handle(PyExc_Exception)) : py::tuple(exceptions);
        for (py::handle p : copy) state.providers.push_back(py::reinterpret_borrow<py::object>(p));
        qo::py::InitState(self, std::move(state));
      },
      py::arg("providers"), py::kw_only(), py::arg("exceptions") = py::none());
  qo::py::DefStateProperty<FallbackState>(
      cls, "_providers",
      [](const FallbackState& s) {
        py::list out;
        for (const py::object& p : s.providers) out.append(p);
        return out;
      },
      "The providers in fallback order (a new list; the wrapper keeps its own).");
  qo::py::DefStateProperty(cls, "_exceptions", &FallbackState::exceptions, "The error kinds that trigger fallback.");
  qo::py::DefAsync(
      cls, "_try",
      py::cpp_function([](py::args args, py::kwargs kwargs) {
        // Shim parameters: self, method_name, *args, **kwargs.
        py::object self = args[0];
        std::string method = py::cast<std::string>(args[1]);
        py::tuple rest;
        py::dict options;
        if (args.size() == 4 && PyTuple_Check(args[2].ptr()) && PyDict_Check(args[3].ptr()) && kwargs.empty()) {
          rest = py::reinterpret_borrow<py::tuple>(args[2]);
          options = py::reinterpret_borrow<py::dict>(args[3]);
        } else {
          py::list tail;
          for (size_t i = 2; i < args.size(); ++i) tail.append(args[i]);
          rest = py::tuple(tail);
          for (auto item : kwargs) options[item.first] = item.second;
        }
        return FallbackTry(self, method, rest, options);
      }),
      "self, method_name, *args, **kwargs", "Calls the operation on each provider in turn until one succeeds.");
  DefForwarding(cls, {[](Call c) { return FallbackTry(c.self, c.method, c.args, c.kwargs); }, &FallbackStream,
                      "The first provider's stream that yields a chunk; nothing is sent until iterated.",
                      {"The completion text of `prompt` from the first provider that succeeds; a failure of a kind "
                       "in `exceptions` is logged and the next tried, and when all fail the last error is raised.",
                       "The reply text to the `messages` from the first provider that succeeds; a failure of a kind "
                       "in `exceptions` is logged and the next tried, and when all fail the last error is raised.",
                       "The ProviderResponse to the `messages` from the first provider that succeeds (tools, "
                       "tool_choice, response_format and images always passed by name); a failure of a kind in "
                       "`exceptions` is logged and the next tried, and when all fail the last error is raised.",
                       "The embedding of `text` from the first provider that succeeds; a failure of a kind in "
                       "`exceptions` is logged and the next tried, and when all fail the last error is raised."}});
  qo::py::DefCopies(m, cls, {{"providers", "_providers"}, {"exceptions", "_exceptions"}});
  qo::py::FinishAbstractClass(cls);
}

// ---------------------------------------------------------------------------------------------
// RateLimitedProvider

// The schedule of one wrapper: its collaborators, fixed at construction, and the start of the next
// free slot, which only moves forward.
struct RateLimitState {
  py::object inner;
  double min_interval = 0.0;
  py::object clock;
  py::object sleep;
  py::object lock;
  double next_allowed = 0.0;
};

// A held member of a state, or RuntimeError when the collector cleared it.
py::object Held(const py::object& member, const char* what) {
  if (!member) qo::py::RaiseBuiltin(PyExc_RuntimeError, std::string(what) + " is gone (its state was cleared)");
  return member;
}

// Reserves the next slot under the lock and waits for it. The state is looked up again after every
// call into Python, which may have replaced it.
Task<void> Acquire(py::object self) {
  py::object lock = Held(qo::py::State<RateLimitState>(self).lock, "RateLimitedProvider lock");
  co_await Await(lock.attr("acquire")());
  double wait = 0;
  try {
    py::object clock = Held(qo::py::State<RateLimitState>(self).clock, "RateLimitedProvider clock");
    // The caller's clock: a number of seconds, of either sign, never NaN (no slot orders against it).
    const double now = *qo::py::ReadTime(clock(), "RateLimitedProvider clock()", {.negative_ok = true});
    RateLimitState& state = qo::py::State<RateLimitState>(self);
    double start = std::max(now, state.next_allowed);
    state.next_allowed = start + state.min_interval;
    wait = start - now;
  } catch (...) {
    lock.attr("release")();
    throw;
  }
  lock.attr("release")();
  if (wait > 0) {
    py::object sleep = Held(qo::py::State<RateLimitState>(self).sleep, "RateLimitedProvider sleep");
    co_await MaybeAwait(sleep(wait));
  }
}

py::object InnerOf(py::handle self) {
  return Held(qo::py::State<RateLimitState>(self).inner, "RateLimitedProvider inner provider");
}

Task<> RateLimited(py::object self, std::string method, py::tuple args, py::dict kwargs) {
  co_await Acquire(self);
  co_return co_await MaybeAwait(InnerOf(self).attr(method.c_str())(*args, **kwargs));
}

AsyncGenerator<> RateLimitedStream(py::object self, py::object prompt, py::dict options) {
  co_await Acquire(self);
  qo::py::AsyncIteration source(InnerOf(self).attr("stream")(prompt, **options));
  while (true) {
    std::optional<py::object> item = co_await source.Next();
    if (!item) co_return;
    co_yield std::move(*item);
  }
}

void BindRateLimited(py::module_& m, py::object base) {
  py::object cls = qo::py::MakeStateClass<RateLimitState, &RateLimitState::inner, &RateLimitState::clock,
                                          &RateLimitState::sleep, &RateLimitState::lock>(
      m, "RateLimitedProvider",
      "Forwards every call to its inner provider, starting calls at least `min_interval` seconds apart "
      "across all callers of this wrapper. Idle time earns no credit.",
      py::make_tuple(base));
  qo::py::DefMethod(
      cls, "__init__",
      [](py::object self, py::object inner, py::object given_interval, py::object clock, py::object sleep) {
        const double min_interval = qo::py::ReadTime(given_interval, "min_interval", {.negative_ok = true}).value();
        if (min_interval < 0) qo::py::RaiseBuiltin(PyExc_ValueError, "min_interval must be non-negative");
        RateLimitState state;
        state.inner = inner;
        state.min_interval = min_interval;
        state.clock = clock.is_none()
                          ? py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTimeMonotonic))
                          : clock;
        state.sleep = sleep.is_none()
                          ? py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kAsyncioSleep))
                          : sleep;
        state.lock = qo::py::Imported(qo::py::ImportName::kAsyncioLock)();
        qo::py::InitState(self, std::move(state));
      },
      py::arg("inner"), py::kw_only(), py::arg("min_interval"), py::arg("clock") = py::none(),
      py::arg("sleep") = py::none());
  qo::py::DefStateProperty(cls, "_inner", &RateLimitState::inner, "The wrapped provider.");
  qo::py::DefStateProperty(cls, "_min_interval", &RateLimitState::min_interval,
                           "Seconds between the starts of two consecutive slots.");
  qo::py::DefStateProperty(cls, "_clock", &RateLimitState::clock, "The clock slots are measured on (seconds).");
  qo::py::DefStateProperty(cls, "_sleep", &RateLimitState::sleep, "The asynchronous sleep that waits for a slot.");
  qo::py::DefStateProperty(cls, "_lock", &RateLimitState::lock, "The lock held while a slot is reserved.");
  qo::py::DefStateProperty(cls, "_next_allowed", &RateLimitState::next_allowed,
                           "The earliest start of the next slot, on the clock's scale.");
  qo::py::DefAsync(cls, "_acquire", [](py::object self) { return Acquire(self); }, "self",
                          "Reserves the next start slot and waits for it.");
  DefForwarding(cls, {[](Call c) { return RateLimited(c.self, c.method, c.args, c.kwargs); }, &RateLimitedStream,
                      "The inner provider's stream; one slot is taken at the first pull.",
                      {"Waits for the next start slot, then returns the inner provider's completion of `prompt` "
                       "(options passed on unchanged).",
                       "Waits for the next start slot, then returns the inner provider's reply to the `messages` "
                       "(options passed on unchanged).",
                       "Waits for the next start slot, then returns the inner provider's ProviderResponse to the "
                       "`messages` (tools, tool_choice, response_format and images always passed by name).",
                       "Waits for the next start slot, then returns the inner provider's embedding of `text`."}});
  qo::py::DefCopies(m, cls, {{"inner", "_inner"}, {"min_interval", "_min_interval"}, {"clock", "_clock"}, {"sleep", "_sleep"}});
  qo::py::FinishAbstractClass(cls);
}

// ---------------------------------------------------------------------------------------------
// CachingProvider

using qo::py::Utf8;  // lone surrogates kept: a key is a digest of the text, whatever it holds

// The cache a wrapper answers from and the parts of its keys, fixed at construction.
struct CachingState {
  py::object inner;
  py::object cache;
  py::object ttl;
  py::str name_space;
  std::string name_space_utf8;
};

std::string Key(const std::string& name_space, const std::string& method, const std::string& payload) {
  std::string text = name_space;
  text += ':';
  text += method;
  text += ':';
  text += payload;
  return qo::Sha256Hex(text);
}

std::string Key(py::handle self, const std::string& method, const std::string& payload) {
  return Key(qo::py::State<CachingState>(self).name_space_utf8, method, payload);
}

py::object CachingInner(py::handle self) {
  return Held(qo::py::State<CachingState>(self).inner, "CachingProvider inner provider");
}

std::string SortedJson(const py::dict& obj) {
  return qo::json::Dumps(qo::py::ToJson(obj, {.unrepresentable = qo::py::Unrepresentable::kUseStr}), {.sort_keys = true});
}

// What a conversation's key is made of: the role and content of each message as the inner provider
// is handed them, a dict's "role" and "content" entries or any other object's `role` and `content`
// attributes; a missing role is keyed as the empty text, a missing content as None. A message with
// neither (an object without the attributes, a str, a dict without the entries) is refused naming
// it: keyed as empty, every such conversation would be answered with the first one's reply. What is
// not a list of messages (a str, bytes or a dict) is refused before a message is read, and so is a
// one-shot iterator, which the key would use up before the inner provider saw it.
void CheckKeyable(py::handle messages) {
  vendor::CheckMessages(messages);
  if (PyByteArray_Check(messages.ptr()) || PyIter_Check(messages.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "messages must be a list of Message objects (role and content), not a " +
                                              qo::py::TypeName(messages) +
                                              ": the cache reads the messages for its key before the inner provider "
                                              "does, so pass them as a list");
  }
}

py::list SerializeMessages(py::handle messages) {
  static PyObject* role_name = qo::py::Name("role");
  static PyObject* content_name = qo::py::Name("content");
  CheckKeyable(messages);
  py::list out;
  py::str empty("");
  std::size_t index = 0;
  for (py::handle message : messages) {
    py::object role, content;
    if (PyDict_Check(message.ptr())) {
      PyObject* found = PyDict_GetItemWithError(message.ptr(), role_name);
      if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
      if (found != nullptr) role = py::reinterpret_borrow<py::object>(found);
      found = PyDict_GetItemWithError(message.ptr(), content_name);
      if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
      if (found != nullptr) content = py::reinterpret_borrow<py::object>(found);
    } else {
      role = qo::py::AttrOr(message, role_name, py::handle());
      content = qo::py::AttrOr(message, content_name, py::handle());
    }
    if (!role && !content) {
      qo::py::RaiseBuiltin(PyExc_TypeError,
                           "messages[" + std::to_string(index) + "] is a " + qo::py::TypeName(message) +
                               " with neither role nor content, which the cache cannot key: each message must be "
                               "a Message (or an object with role and content attributes) or a dict with \"role\" "
                               "and \"content\", e.g. Message(role=\"user\", content=\"...\")");
    }
    py::dict item;
    item["role"] = role ? py::object(py::str(role)) : py::object(empty);
    item["content"] = content ? content : py::object(py::none());
    out.append(item);
    ++index;
  }
  return out;
}

// The one cached path: look up, produce on a miss, store, return. A failed store is logged and the
// answer returned all the same (the inner provider has already been paid for it).
template <class Produce>
Task<> Cached(py::object self, std::string method, std::string payload, Produce produce) {
  py::object cache, ttl;
  std::string key_text;
  {
    const CachingState& state = qo::py::State<CachingState>(self);
    key_text = Key(state.name_space_utf8, method, payload);
    cache = Held(state.cache, "CachingProvider cache");
    ttl = state.ttl ? state.ttl : py::none();
  }
  py::str key(key_text);
  py::object hit = co_await MaybeAwait(cache.attr("get")(key));
  if (!hit.is_none()) co_return hit;
  py::object result = co_await MaybeAwait(produce());
  try {
    co_await MaybeAwait(cache.attr("set")(key, result, ttl));
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    py::object error = qo::py::ExceptionObject(::qo::py::CurrentError());
    qo::py::LogWarning(kLogger, "cache write failed for %s (%s); returning the answer without caching it",
                        py::str(method), error);
  }
  co_return result;
}

AsyncGenerator<> PassThroughStream(py::object self, py::object prompt, py::dict options) {
  qo::py::AsyncIteration source(CachingInner(self).attr("stream")(prompt, **options));
  while (true) {
    std::optional<py::object> item = co_await source.Next();
    if (!item) co_return;
    co_yield std::move(*item);
  }
}

Task<> PassThrough(Call c) {
  py::object inner = CachingInner(c.self);
  co_return co_await MaybeAwait(inner.attr(c.method)(*c.args, **c.kwargs));
}

// embed, complete and conversation are answered from the cache; chat passes straight through.
Task<> CachingCall(Call c) {
  py::object self = c.self;
  py::object first = c.args[0];
  py::dict options = c.kwargs;
  switch (c.op) {
    case Op::kEmbed:
      if (!PyUnicode_Check(first.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "embed() text must be str, not " + qo::py::TypeName(first));
      return Cached(self, "embed", Utf8(first), [self, first] { return CachingInner(self).attr("embed")(first); });
    case Op::kComplete: {
      py::dict payload;
      payload["prompt"] = first;
      payload["kwargs"] = options;
      return Cached(self, "complete", SortedJson(payload), [self, first, options] {
        return CachingInner(self).attr("complete")(first, **options);
      });
    }
    case Op::kConversation: {
      py::dict payload;
      payload["messages"] = SerializeMessages(first);
      payload["kwargs"] = options;
      return Cached(self, "conversation", SortedJson(payload), [self, first, options] {
        return CachingInner(self).attr("conversation")(first, **options);
      });
    }
    case Op::kChat:
      break;
  }
  return PassThrough(std::move(c));
}

void BindCaching(py::module_& m, py::object base) {
  py::object cls = qo::py::MakeStateClass<CachingState, &CachingState::inner, &CachingState::cache, &CachingState::ttl>(
      m, "CachingProvider",
      "Answers repeated identical embed, complete and conversation calls from a cache; chat and stream "
      "pass straight through. Keys are SHA-256 digests of the namespace, the operation and its arguments. "
      "`ttl` (seconds, or None) goes unchanged with every store: on a MemoryCache None or 0 selects the "
      "cache's default_ttl, a negative one has passed at once (nothing is served from the cache) and inf "
      "never passes; text, a bool and NaN are refused at construction.",
      py::make_tuple(base));
  qo::py::DefMethod(
      cls, "__init__",
      [](py::object self, py::object inner, py::object cache, py::object ttl, py::object ns) {
        if (!PyUnicode_Check(ns.ptr())) {
          qo::py::RaiseBuiltin(PyExc_TypeError, "CachingProvider() namespace must be str, not " + qo::py::TypeName(ns));
        }
        // Passed unchanged to every store, so the cache gives it its meaning; a value no cache can
        // read as seconds (text, a bool, NaN) is refused here rather than caching nothing.
        qo::py::ReadTime(ttl, "CachingProvider ttl", {.none_ok = true, .negative_ok = true});
        CachingState state;
        state.inner = inner;
        state.cache = cache.is_none() ? qo::py::Imported(qo::py::ImportName::kMemoryCache)() : cache;
        state.ttl = ttl;
        state.name_space = py::reinterpret_borrow<py::str>(ns);
        state.name_space_utf8 = Utf8(ns);
        qo::py::InitState(self, std::move(state));
      },
      py::arg("inner"), py::kw_only(), py::arg("cache") = py::none(), py::arg("ttl") = py::none(),
      py::arg("namespace") = "");
  qo::py::DefStateProperty(cls, "_inner", &CachingState::inner, "The wrapped provider.");
  qo::py::DefStateProperty(cls, "_cache", &CachingState::cache, "The cache answers come from.");
  qo::py::DefStateProperty(cls, "_ttl", &CachingState::ttl, "The time-to-live given with every store, or None.");
  qo::py::DefStateProperty(cls, "_namespace", &CachingState::name_space, "The first part of every hashed key text.");
  qo::py::DefMethod(
      cls, "_key",
      [](py::object self, py::str method, py::str payload) { return Key(self, Utf8(method), Utf8(payload)); },
      py::arg("method"), py::arg("payload"), "The cache key of an operation name and its payload text.");
  qo::py::DefAsync(
      cls, "_cached",
      [](py::object self, py::str method, py::str payload, py::object produce) {
        return Cached(self, Utf8(method), Utf8(payload), [produce] { return produce(); });
      },
      "self, method, payload, produce", "The cached result, or produce()'s result stored and returned.");
  call_options::DefStatic(cls, "_serialize_messages",
                     py::cpp_function([](py::object messages) { return SerializeMessages(messages); }, py::arg("messages")));
  DefForwarding(cls, {&CachingCall, &PassThroughStream, "The inner provider's stream, chunk by chunk; never cached.",
                      {"The completion of `prompt`: the cached answer for the same prompt and options, else the "
                       "inner provider's, then stored under `ttl`.",
                       "The reply to the `messages`: the cached answer for the same messages and options, else the "
                       "inner provider's, then stored under `ttl`. Each message is keyed by its role and content (a "
                       "dict's \"role\" and \"content\" entries, any other object's attributes); a message with "
                       "neither, and what is not a list of messages (a str, bytes, a dict, a one-shot iterator), "
                       "raise TypeError before the cache or the inner provider is asked.",
                       "The inner provider's ProviderResponse to the `messages`, never cached (tools, tool_choice, "
                       "response_format and images always passed by name).",
                       "The embedding of `text` (TypeError for a non-str): the cached vector, else the inner "
                       "provider's, then stored under `ttl`."}});
  qo::py::DefCopies(m, cls, {{"inner", "_inner"}, {"cache", "_cache"}, {"ttl", "_ttl"}, {"namespace", "_namespace"}});
  qo::py::FinishAbstractClass(cls);
}

}  // namespace
}  // namespace qo::mod::providers::resilience

namespace qo::modules {

void BindProvidersResilience(py::module_& m) {
  using namespace ::qo::mod::providers::resilience;
  m.doc() = "Providers that wrap other providers: fallback, rate limit and cache.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLLMProvider));
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  BindFallback(m, base);
  BindRateLimited(m, base);
  BindCaching(m, base);
}

}  // namespace qo::modules
