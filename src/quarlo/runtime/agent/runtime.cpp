// quarlo.runtime.agent.runtime: the entry point of every agent request. Owns one instance of each
// loop, picks the loop by the request's name, builds the run's context, passes `execute` through the
// optional middleware and bounds the run by the request's time-out.
//
// Concurrency: event loop thread, GIL held. The runtime's state is fixed at construction; runs keep
// their state in their own coroutine frames.
#include "quarlo/runtime/agent/loops/common.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::runtime::agent::runtime {
namespace py = pybind11;
namespace contracts = qo::mod::runtime::agent::contracts;
namespace cm = qo::mod::runtime::agent::loops::common;

// A sentence fragment without a full stop, because MissingConditionalLoop puts text before and
// after it. The module's requirement table exposes the same constant, so the two wordings agree.
inline constexpr const char* kSwarmRequirement =
    "it requires a SwarmCoordinator (AgentRuntime(coordinator=...)); a DI override that replaces agent.runtime "
    "without one drops this loop";

// `loops_` is a dictionary from loop name to loop: "chat", "react" and "tool", plus "swarm" when a
// coordinator was given. The constructor fills all three members, and the binding lists each of
// them for the garbage collector.
class AgentRuntime {
 public:
  py::object conversation_, middleware_, loops_;
};

// The reference points into the Python object, so the caller must keep that object alive while
// using it. The coroutines below do so by holding it in their frames.
inline AgentRuntime& Self(py::handle self) {
  auto* p = qo::py::SelfPtr<AgentRuntime>(self.ptr());
  if (p == nullptr) throw py::error_already_set();
  return *p;
}

// Only None is replaced; an empty string comes back unchanged. Runs take their id from
// RunConversation, which does not call this.
inline py::object ConversationId(py::handle id) {
  if (id.is_none()) return py::str("default");
  return py::reinterpret_borrow<py::object>(id);
}

// The refusal of a conditional loop this runtime lacks, or a null object.
py::object MissingConditionalLoop(const AgentRuntime& rt, py::handle name) {
  // The type check comes first because the ASCII comparison needs a str. Any name other than
  // "swarm" gives a null object, even an unknown one, which ChooseLoop then maps to chat.
  if (!PyUnicode_Check(name.ptr()) || PyUnicode_CompareWithASCIIString(name.ptr(), "swarm") != 0) return py::object();
  if (PyDict_Contains(rt.loops_.ptr(), name.ptr()) == 1) return py::object();
  // Listing a dictionary gives its keys. Sorting them makes the message independent of insertion
  // order: without a coordinator it ends in "available: chat, react, tool."
  py::list sorted = qo::py::Steal<py::list>(PySequence_List(rt.loops_.ptr()));
  if (PyList_Sort(sorted.ptr()) != 0) throw py::error_already_set();
  std::string available;
  for (py::handle n : sorted) {
    if (!available.empty()) available += ", ";
    available += qo::py::Str(n);
  }
  std::string text = "agent loop '" + qo::py::Str(name) + "' is not available on this runtime: " + kSwarmRequirement +
                     ". Refusing to answer with a different loop; available: " + available + ".";
  py::dict md;
  md["missing_loop"] = name;
  // A new list in the table's own order, separate from the sorted one used for the text.
  md["available_loops"] = qo::py::Steal<py::list>(PySequence_List(rt.loops_.ptr()));
  py::object n = py::reinterpret_borrow<py::object>(name);
  // The requested name fills both name arguments, since no loop was chosen. The time-out result
  // differs there: it passes the chosen loop's own name second.
  return contracts::MakeResult(py::str(text), n, n, py::int_(0), py::list(), contracts::NewUsage(), py::float_(0.0),
                               contracts::Status(contracts::AgentStatus::kError), md);
}

// Call MissingConditionalLoop first: on its own this function would answer a missing "swarm" with
// chat. With the three basic loops, "react" gives the react loop and "foo" gives chat. A name that
// cannot be hashed raises, because the lookup error is kept apart from a plain miss.
py::object ChooseLoop(const AgentRuntime& rt, py::handle name) {
  PyObject* loop = PyDict_GetItemWithError(rt.loops_.ptr(), name.ptr());
  if (loop == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    // The constructor puts "chat" in the table, and this fallback relies on the key staying there.
    loop = PyDict_GetItemString(rt.loops_.ptr(), "chat");
  }
  // Both lookups return borrowed references. Taking a new one keeps the loop alive while a run is
  // suspended, whatever happens to the table.
  return py::reinterpret_borrow<py::object>(loop);
}

// The conversation of a run: the request's, else "default" shared by requests without a user id, else
// "default:" and the user id, so that one user's history never reaches another user's prompt.
py::object RunConversation(py::handle request) {
  py::object id = request.attr("conversation_id");
  if (!id.is_none()) return id;
  py::object user = request.attr("user_id");
  // An empty user id counts as no user, otherwise the id would become a bare "default:". The
  // length macro needs a str, hence the type check before it. User "u1" gives "default:u1", and a
  // non-text id such as 0 gives "default:0".
  if (user.is_none() || (PyUnicode_Check(user.ptr()) && PyUnicode_GET_LENGTH(user.ptr()) == 0)) {
    return py::str("default");
  }
  return py::str("default:" + qo::py::Str(user));
}

// ExecuteImpl and Stream both build their context here, so a request reaches the same conversation
// either way.
py::object ContextFor(py::handle request) {
  return contracts::MakeContext(RunConversation(request), request.attr("user_id"), request.attr("session_id"),
                                request.attr("max_iterations"), request.attr("timeout"));
}

// The parameters are taken by value so that the coroutine frame owns them: `rt` refers into
// `loops_owner` and must stay valid across the await. Execute calls this directly, and middleware
// reaches it as `_execute_impl`.
qo::py::Task<py::object> ExecuteImpl(py::object loops_owner, py::object request) {
  AgentRuntime& rt = Self(loops_owner);
  py::object name = request.attr("name");
  py::object refusal = MissingConditionalLoop(rt, name);
  if (refusal) co_return refusal;
  py::object loop = ChooseLoop(rt, name);
  py::object context = ContextFor(request);
  py::object timeout = request.attr("timeout");
  std::optional<double> seconds;
  // The test is for None, not for truth, so a time-out of 0 is still read and passed to WaitFor.
  if (!timeout.is_none()) seconds = *qo::py::ReadTime(timeout, "AgentRequest timeout", {.negative_ok = true});
  py::object result;
  bool timed_out = false;
  // Both the call and the wait are covered, so a TimeoutError that the loop raises itself is also
  // reported as a time-out, even when the request set none. Any other exception goes on to the
  // caller.
  try {
    py::object awaitable = loop.attr("execute")(request, context);
    result = co_await qo::py::WaitFor(std::move(awaitable), seconds);
  } catch (py::error_already_set& e) {
    if (!e.matches(qo::py::TimeoutError())) throw;
    // The handler only sets a flag, so the exception has been released by the time the result is
    // built.
    timed_out = true;
  }
  if (!timed_out) co_return result;
  py::dict md;
  md["timeout"] = timeout;
  // The text shows the time-out as a float while the metadata keeps the original object: 30 reads
  // "Agent timed out after 30.0s" next to a stored 30. "None" appears when the loop raised
  // TimeoutError without a request time-out.
  std::string shown = timeout.is_none() ? "None" : qo::py::Str(py::float_(timeout));
  // The requested name and the chosen loop's name can differ: for "foo" the first stays "foo" and
  // the second comes from the chat loop. Iterations, calls, usage and cost start from zero or
  // empty, so partial work is not reported.
  co_return contracts::MakeResult(py::str("Agent timed out after " + shown + "s"), name, loop.attr("name"), py::int_(0),
                                  py::list(), contracts::NewUsage(), py::float_(0.0),
                                  contracts::Status(contracts::AgentStatus::kTimeout), md);
}

// The time-out sits inside ExecuteImpl, so it bounds the loop but not the time the middleware
// itself spends before or after calling its handler.
qo::py::Task<py::object> Execute(py::object self, py::object request) {
  AgentRuntime& rt = Self(self);
  py::object middleware = rt.middleware_;
  if (!middleware.is_none()) {
    py::object registered = middleware.attr("middleware");
    // A middleware object with nothing registered is skipped, and the request goes straight to
    // ExecuteImpl.
    if (qo::py::Truthy(registered)) {
      // The handler is the bound Python method, which middleware can call with a request alone
      // because it carries `self`.
      py::object handler = self.attr("_execute_impl");
      py::object awaitable = middleware.attr("execute")(request, handler);
      py::object result = co_await qo::py::MaybeAwait(std::move(awaitable));
      co_return result;
    }
  }
  py::object result = co_await ExecuteImpl(self, request);
  co_return result;
}

// The chunk is taken by value because the body runs only when the caller iterates, after Stream
// has returned.
qo::py::AsyncGenerator<py::object> OneChunk(py::object chunk) { co_yield chunk; }

// This is a plain function, so the refusal check, the loop choice and the context are done at the
// call, and their errors surface there rather than at the first iteration.
py::object Stream(py::handle self, py::handle request) {
  AgentRuntime& rt = Self(self);
  py::object name = request.attr("name");
  py::object refusal = MissingConditionalLoop(rt, name);
  if (refusal) {
    py::object status = refusal.attr("status");
    // A refusal becomes a stream of one chunk, so callers iterate as usual. It carries the
    // refusal's text, status value, usage and cost, but not its metadata.
    py::object chunk = contracts::MakeChunk(refusal.attr("output"), py::none(), name, py::int_(0), status.attr("value"),
                                            refusal.attr("usage"), refusal.attr("cost"));
    return OneChunk(chunk).ToPython("stream");
  }
  py::object loop = ChooseLoop(rt, name);
  return loop.attr("stream")(request, ContextFor(request));
}

}  // namespace qo::mod::runtime::agent::runtime

namespace qo::modules {

void BindRuntimeAgentRuntime(py::module_& m) {
  namespace runtime = qo::mod::runtime::agent::runtime;
  namespace cm = qo::mod::runtime::agent::loops::common;
  m.doc() = "The agent runtime: loop choice by name, middleware, time-out and streaming.";
  qo::py::ImportModule("quarlo.runtime.agent.loops");  // the loops package loaded before the runtime
  py::object conversation_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kInMemoryConversationManager));
  // MissingConditionalLoop compares with its own literal and does not read this set, so a further
  // conditional loop needs a change in both places and in the requirement table.
  m.attr("_CONDITIONAL_LOOPS") = qo::py::Steal(PyFrozenSet_New(py::make_tuple("swarm").ptr()));
  py::dict requirement;
  requirement["swarm"] = py::str(runtime::kSwarmRequirement);
  m.attr("_CONDITIONAL_LOOP_REQUIREMENT") = requirement;
  qo::py::DefFunction(m, "_conversation",
                      qo::py::MakeFast("_conversation", [](py::handle id) { return runtime::ConversationId(id); }),
                      "conversation_id", "The id unchanged, or \"default\" when it is None.");

  py::class_<runtime::AgentRuntime> cls(
      m, "AgentRuntime",
      "The entry point of agent requests: picks the loop named by the request (chat for "
      "unknown names), passes execute through the middleware and applies the time-out.",
      qo::py::GcMembers<runtime::AgentRuntime, &runtime::AgentRuntime::conversation_,
                        &runtime::AgentRuntime::middleware_, &runtime::AgentRuntime::loops_>());
  // These three classes are looked up once, at binding, and the constructor's lambda keeps them.
  // The swarm class is looked up only when a runtime is built with a coordinator.
  py::object chat_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kChatLoop));
  py::object react_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kReActLoop));
  py::object tool_cls = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kToolCallingLoop));
  cls.def(py::init([conversation_cls, chat_cls, react_cls, tool_cls](
                       py::object conversation, py::object provider, py::object tools, py::object middleware,
                       py::object runtime, py::object permissions, py::object coordinator, py::object catalog) {
            runtime::AgentRuntime rt;
            // The default is settled before any loop is built, so chat, react and tool share one
            // conversation manager and see the same histories.
            if (conversation.is_none()) conversation = conversation_cls();
            rt.conversation_ = conversation;
            rt.middleware_ = middleware;
            py::dict table;
            py::dict chat_kw;
            chat_kw["provider"] = provider;
            chat_kw["conversation"] = conversation;
            table["chat"] = cm::CallKw(chat_cls, py::tuple(), chat_kw);
            // One set of arguments serves both react and tool. Chat gets only the provider and the
            // conversation, so it has no tools or permissions to work with.
            py::dict kw;
            kw["provider"] = provider;
            kw["tools"] = tools;
            kw["conversation"] = conversation;
            kw["runtime"] = runtime;
            kw["permissions"] = permissions;
            kw["catalog"] = catalog;
            table["react"] = cm::CallKw(react_cls, py::tuple(), kw);
            table["tool"] = cm::CallKw(tool_cls, py::tuple(), kw);
            // Without a coordinator the key is left out altogether, and its absence is what
            // MissingConditionalLoop tests. The swarm loop is given the coordinator alone.
            if (!coordinator.is_none()) {
              table["swarm"] = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kSwarmLoop))(coordinator);
            }
            rt.loops_ = table;
            return rt;
          }),
          py::arg("conversation") = py::none(), py::arg("provider") = py::none(), py::arg("tools") = py::none(),
          py::arg("middleware") = py::none(), py::arg("runtime") = py::none(),
          py::arg("permissions") = cm::DefaultPermissions(), py::arg("coordinator") = py::none(),
          py::arg("catalog") = false);
  // This text repeats the defaults of the py::arg list above, so change the two together.
  qo::py::PythonInit(cls, "conversation=None, provider=None, tools=None, middleware=None, runtime=None, permissions=('*',), coordinator=None, catalog=False", "An agent runtime; a coordinator adds the \"swarm\" loop.");
  cls.def_property_readonly("_conversation", [](runtime::AgentRuntime& s) { return s.conversation_; });
  cls.def_property_readonly("_middleware", [](runtime::AgentRuntime& s) { return s.middleware_; });
  // Returns the table itself, not a copy: a change made through it affects which loop later
  // requests get.
  cls.def_property_readonly("_loops", [](runtime::AgentRuntime& s) { return s.loops_; });
  qo::py::DefAsync(cls, "execute",
                   qo::py::MakeFast("execute",
                                    [](py::object self, py::object request) {
                                      return runtime::Execute(std::move(self), std::move(request));
                                    }),
                   "self, request: AgentRequest",
                   "Runs the request through the middleware and the chosen loop under the request's time-out; "
                   "returns an AgentResult.");
  // Execute looks this method up by name to hand it to the middleware, so the two names must
  // match.
  qo::py::DefAsync(cls, "_execute_impl",
                   qo::py::MakeFast("_execute_impl",
                                    [](py::object self, py::object request) {
                                      return runtime::ExecuteImpl(std::move(self), std::move(request));
                                    }),
                   "self, request", "Loop choice, context and time-out, without the middleware.");
  // Bound as an ordinary function because Stream returns the iterator directly, with nothing to
  // await first.
  qo::py::DefFunction(
      cls, "stream",
      qo::py::MakeFast("stream", [](py::handle self, py::handle request) { return runtime::Stream(self, request); }),
      "self, request: AgentRequest", "Streams the chosen loop's chunks (no middleware, no time-out; not awaited).");
  qo::py::DefFunction(
      cls, "get",
      qo::py::MakeFast("get",
                       [](py::handle self, py::handle name) {
                         // A plain lookup with no fallback to chat: "foo" gives None, and so does
                         // "swarm" on a runtime without a coordinator.
                         PyObject* v = PyDict_GetItemWithError(runtime::Self(self).loops_.ptr(), name.ptr());
                         if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
                         return v != nullptr ? py::reinterpret_borrow<py::object>(v) : py::object(py::none());
                       }),
      "self, name: str", "The loop held under `name`, or None.");
  qo::py::DefFunction(cls, "all",
                   qo::py::MakeFast("all",
                                    [](py::handle self, py::handle type) {
                                      py::list out;
                                      // The filter compares each loop's own `name` attribute, not
                                      // its key in the table. No match gives an empty list.
                                      for (auto item : qo::py::DictPairs(runtime::Self(self).loops_)) {
                                        if (type.is_none() ||
                                            PyObject_RichCompareBool(py::object(item.second.attr("name")).ptr(),
                                                                     type.ptr(), Py_EQ) == 1) {
                                          out.append(item.second);
                                        }
                                      }
                                      return py::object(out);
                                    }),
                   "self, type: str | None = None", "Every loop, or those whose name equals `type`.");
  qo::py::DefFunction(cls, "_missing_conditional_loop",
                      qo::py::MakeFast("_missing_conditional_loop",
                                       [](py::handle self, py::handle name) {
                                         py::object r = runtime::MissingConditionalLoop(runtime::Self(self), name);
                                         // A null object cannot be returned to Python, so "no
                                         // refusal" becomes None here.
                                         return r ? r : py::object(py::none());
                                       }),
                      "self, name", "The refusal of a conditional loop this runtime lacks, or None.");
  qo::py::DefAsyncImmediate(cls, "health_check",
                            qo::py::MakeFast("health_check", [](py::handle) { return py::object(py::bool_(true)); }),
                            "self", "True; checks nothing.");
  m.attr("__all__") = py::list(py::make_tuple("AgentRuntime"));
}

}  // namespace qo::modules
