// quarlo.runtime.agent.loops.chat: the loop that answers with exactly one model call and offers
// the model no tools. `execute` sends the message list to the provider's `chat` and reports the
// tokens its response counts; `stream` flattens it into one prompt for the provider's `stream` and
// relays each piece. A failure of the provider's stream reaches the stream's consumer as the error
// itself, never as a chunk of text.
//
// Concurrency: event loop thread, GIL held. The loop keeps no per-run state, so runs may overlap.
#include "quarlo/runtime/agent/loops/common.hpp"
#include "bridge/async_close.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::agent::loops::chat {
namespace py = pybind11;
namespace contracts = qo::mod::runtime::agent::contracts;
namespace cm = qo::mod::runtime::agent::loops::common;

// Gives Python a class whose two entry points, execute and stream, assemble the same context in
// the same order: the request's instructions as a system message, the stored history, then the new
// input. Both receive the loop's provider and conversation store as arguments, await the history
// before they call the model, and record the turn after the model has answered in full, so a
// failed model call stores nothing. The message, history, option and recording steps come from
// loops::common. With no provider, execute returns an error result and stream yields an error
// chunk; neither raises for it.
class ChatLoop {
 public:
  ChatLoop(py::object provider, py::object conversation)
      : provider_(std::move(provider)), conversation_(std::move(conversation)) {}
  py::object provider_, conversation_;
};

// Relies on SelfPtr leaving a Python error set when it returns null, because error_already_set
// picks up that pending error.
inline ChatLoop& Self(py::handle self) {
  auto* p = qo::py::SelfPtr<ChatLoop>(self.ptr());
  if (p == nullptr) throw py::error_already_set();
  return *p;
}

inline py::object Str(const char* s) { return py::str(s); }

// The parameters are taken by value so that the coroutine frame owns its references across every
// suspension, whatever happens to the caller's objects in the meantime.
qo::py::Task<py::object> Execute(py::object provider, py::object conversation, py::object request,
                                 py::object context) {
  // Tested before the store is touched, so a run without a provider neither loads history nor
  // records a turn.
  if (provider.is_none()) co_return cm::ErrorResult(request, Str("chat"), Str("No LLM provider configured for ChatLoop"));
  // The clock starts before the history is loaded and is read after the turn is recorded, so the
  // elapsed value covers the store's awaits as well as the model call.
  double start = values::MonotonicSeconds();
  py::list messages;
  py::object instructions = cm::Instructions(request);
  if (!instructions.is_none()) messages.append(cm::MakeMessage(Str("system"), instructions));
  py::object cid = context.attr("conversation_id");
  // This await stands outside the try below: an error from the store leaves execute as an
  // exception, while an ordinary error of the model call becomes an ERROR result.
  py::object history = co_await cm::LoadHistory(conversation, cid);
  for (py::handle h : history) messages.append(h);
  py::object input = request.attr("input");
  messages.append(cm::MakeMessage(Str("user"), input));
  // Through chat() rather than conversation(): its response carries the token counts the run reports
  // (a provider without a chat of its own answers through conversation(), with zero counts).
  py::object response;
  // Carries the error out of the handler, so the ERROR result is built after the catch block has
  // been left.
  std::exception_ptr failure;
  try {
    response = co_await cm::ChatTurn(provider, messages, cm::Options(request));
  } catch (...) {
    // An exception that does not count as ordinary continues from here to the caller; the others
    // are kept for the result.
    qo::py::RethrowUnlessOrdinary();
    failure = ::qo::py::CurrentError();
  }
  if (failure) co_return cm::ErrorResult(request, Str("chat"), values::Text(values::ErrorText(failure)));
  py::object reply = cm::ResponseText(response);
  // Reached only with a reply in hand. The stored answer is the same object the result carries, ""
  // when the response had no text.
  co_await cm::RecordTurn(conversation, cid, input, reply);
  py::object elapsed = values::Elapsed(start);
  py::object usage = contracts::NewUsage();
  cm::AddTokens(usage, response.attr("usage"));
  // Used below without a null test, which depends on NewUsage making a record that UsagePtr
  // recognises.
  contracts::AgentUsage* u = contracts::UsagePtr(usage);
  u->llm_duration_ms = elapsed;
  u->total_duration_ms = elapsed;
  co_return contracts::MakeResult(reply, request.attr("name"), Str("chat"), py::int_(1), py::list(), usage,
                                  py::float_(0.0), contracts::Status(contracts::AgentStatus::kCompleted), py::dict());
}

// The turn is recorded between the last piece and the closing chunk, so a consumer that stops
// asking before then leaves it unrecorded.
qo::py::AsyncGenerator<py::object> Stream(py::object provider, py::object conversation, py::object request,
                                          py::object context) {
  py::object name = request.attr("name");
  if (provider.is_none()) {
    co_yield contracts::MakeChunk(Str("No LLM provider configured for ChatLoop"), py::none(), name, py::int_(0),
                                  Str("error"), contracts::NewUsage(), py::float_(0.0));
    co_return;
  }
  py::list preamble;
  py::object instructions = cm::Instructions(request);
  if (!instructions.is_none()) preamble.append(cm::MakeMessage(Str("system"), instructions));
  py::object cid = context.attr("conversation_id");
  py::object history = co_await cm::LoadHistory(conversation, cid);
  for (py::handle h : history) preamble.append(h);
  py::object input = request.attr("input");
  py::object prompt;
  // With neither instructions nor history, the input object itself is the prompt, without a "user:
  // " label or conversion to text.
  if (py::len(preamble) == 0) {
    prompt = input;
  } else {
    // Joins one "role: content" line per message. Instructions "Be brief", a stored "Hi" and
    // "Hello" and the input "Bye" give "system: Be brief\nuser: Hi\nassistant: Hello\nuser: Bye".
    std::string transcript;
    bool first = true;
    for (py::handle msg : preamble) {
      if (!first) transcript += "\n";
      first = false;
      transcript += values::TextOf(msg.attr("role")) + ": " + values::TextOf(msg.attr("content"));
    }
    // The newline needs no test, since this branch has at least one message before the input.
    transcript += "\nuser: " + values::TextOf(input);
    prompt = values::Text(transcript);
  }
  py::list pieces;
  py::object stream = cm::CallKw(provider.attr("stream"), py::make_tuple(prompt), cm::Options(request));
  qo::py::AsyncIteration source(stream);
  // A failure of the provider's stream reaches the consumer as that error, after the pieces already
  // handed out: its text is never handed out as if the model had written it.
  while (true) {
    std::optional<py::object> piece = co_await source.Next();
    if (!piece) break;
    // Kept as well as handed out, because the whole answer is needed for the record once the
    // source ends.
    pieces.append(*piece);
    co_yield contracts::MakeChunk(*piece, py::none(), name, py::int_(1), py::none(), py::none(), py::none());
  }
  // str.join accepts only str items, so a piece of another type raises here, after it was handed
  // out and before anything is recorded.
  py::object answer = py::str("").attr("join")(pieces);
  co_await cm::RecordTurn(conversation, cid, input, answer);
  // The empty text lets a consumer concatenate all chunks and get exactly the answer. The usage is
  // a fresh record to which no counts are added.
  co_yield contracts::MakeChunk(Str(""), py::none(), name, py::int_(1), Str("stop"), contracts::NewUsage(),
                                py::float_(0.0));
}

}  // namespace qo::mod::runtime::agent::loops::chat

namespace qo::modules {

void BindRuntimeAgentLoopsChat(py::module_& m) {
  namespace ch = qo::mod::runtime::agent::loops::chat;
  m.doc() = "The chat loop: one model call per run, no tools.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kAgentLoop));
  // Loading the common module also imports the contracts and core types modules, whose records
  // both entry points create.
  qo::py::ImportModule("quarlo.runtime.agent.loops.common");
  // Both held references are listed as GC members; a further Python reference added to ChatLoop
  // belongs in this list too.
  py::class_<ch::ChatLoop> cls(
      m, "ChatLoop",
      "The agent loop \"chat\": answers a request with exactly one model call over the "
      "instructions, the stored history and the user's input.",
      qo::py::GcMembers<ch::ChatLoop, &ch::ChatLoop::provider_, &ch::ChatLoop::conversation_>());
  cls.def(py::init<py::object, py::object>(), py::arg("provider") = py::none(), py::arg("conversation") = py::none());
  qo::py::PythonInit(cls, "provider=None, conversation=None", "A chat loop over the provider and the conversation store.");
  cls.def_property_readonly("name", [](py::handle) { return py::str("chat"); }, "Always \"chat\".");
  cls.def_property_readonly("_provider", [](ch::ChatLoop& s) { return s.provider_; });
  cls.def_property_readonly("_conversation", [](ch::ChatLoop& s) { return s.conversation_; });
  qo::py::DefAsync(cls, "execute",
                   qo::py::MakeFast("execute",
                                    [](py::handle self, py::object request, py::object context) {
                                      ch::ChatLoop& s = ch::Self(self);
                                      return ch::Execute(s.provider_, s.conversation_, std::move(request),
                                                         std::move(context));
                                    }),
                   "self, request: AgentRequest, context: AgentContext",
                   "Runs the request with one model call (the provider's chat, without tools); returns an "
                   "AgentResult with the tokens the provider counted (ERROR when no provider is configured or the "
                   "call fails).");
  // Bound as a plain function because the call returns an async generator to iterate over, not a
  // coroutine to await.
  qo::py::DefFunction(cls, "stream",
                   qo::py::MakeFast("stream",
                                    [](py::handle self, py::object request, py::object context) {
                                      ch::ChatLoop& s = ch::Self(self);
                                      return ch::Stream(s.provider_, s.conversation_, std::move(request),
                                                        std::move(context));
                                    }),
                   "self, request: AgentRequest, context: AgentContext",
                   "Streams the model's text piece by piece, then a closing chunk (not awaited). A failure of the "
                   "provider's stream is raised to the consumer after the pieces already streamed; no turn is "
                   "stored.");
  // ChatLoop does not derive from the base in C++; the class is handed to the base's own register
  // after its members are defined.
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("ChatLoop"));
}

}  // namespace qo::modules
