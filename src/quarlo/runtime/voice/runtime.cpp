// quarlo.runtime.voice.runtime: VoiceRuntime, one spoken turn from audio to audio. The turn
// transcribes the utterance, streams the agent's reply through a background producer that relays it
// on a loop queue and speaks each sentence as the chunker completes it, and reports every step as a
// VoiceChunk and as a "voice." event.
//
// Concurrency: event loop thread, GIL held. Per turn, three tasks meet: the reader's (which drives
// the turn's stream), the reply producer and the cancellation watcher; the queue is unbounded, so
// the producer never waits for the reader.
#include <optional>

#include "bridge/async_close.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "lib/telemetry/clock.hpp"
#include "lib/voice/sentence_chunker.hpp"
#include "quarlo/runtime/voice/chunker.hpp"
#include "quarlo/runtime/voice/contracts.hpp"
#include "quarlo/runtime/voice/session.hpp"

namespace qo::mod::runtime::voice::runtime {

namespace py = pybind11;
namespace vc = qo::mod::runtime::voice::contracts;
using qo::py::AsyncGenerator;
using qo::py::Task;

namespace {


// Drives a voice turn as an async generator: speech to text first, then the agent's reply, which a
// separate task produces while the generator waits on a queue. Relay puts reply items and spoken
// audio on that queue, Produce closes it with None after success or failure, and Turn passes items
// on until None or the cancel event. How the reply ended travels beside the queue in a shared
// outcome record, which Turn reads only after the producer has settled. Each runtime also keeps
// its own table of sessions by conversation id.
struct Runtime {
  py::object agents, events, min_sentence_chars;
  int64_t min_chars = 20;
  py::dict sessions;
};

// Shared by reference between the producer side, which writes it, and Turn. `finish_reason` is the
// last reason the agent gave, `error` any message that makes the turn fail, `sentences` the number
// of syntheses that returned.
struct TurnOutcome {
  py::object finish_reason, error, sentences;
};

// The text of a failure: str(exc), its message as text (possibly empty).
py::object FailureText(const py::error_already_set& e) { return py::str(e.value()); }

// The returned task must be kept by the caller, because the event loop itself holds tasks only
// weakly.
py::object CreateTask(py::object coroutine) {
  return qo::py::Imported(qo::py::ImportName::kAsyncioEnsureFuture)(std::move(coroutine));
}

// Also true for a task that failed or was cancelled, so it says nothing about a result being
// there.
bool Done(py::handle task) { return qo::py::Truthy(task.attr("done")()); }

// Cancels `task` when it is still running; never raises (it runs in teardown paths).
void CancelQuietly(py::handle task) {
  // Accepts a null object as well as None: TurnTasks leaves a slot null when no such task is
  // running.
  if (!task || task.is_none()) return;
  try {
    // cancel() only requests the end; the task stops when the loop next runs it. Paths that can
    // still await therefore follow up with Settle.
    if (!Done(task)) task.attr("cancel")();
  } catch (py::error_already_set&) {
  }
}

// Awaits a task that was cancelled, ignoring its cancellation (and any ordinary error it ends with).
Task<void> Settle(py::object task) {
  try {
    co_await qo::py::Await(task);
  } catch (py::error_already_set& e) {
    // The cancellation is tested first because it does not count as an ordinary error and would
    // otherwise be rethrown.
    if (!e.matches(qo::py::CancelledError())) qo::py::RethrowUnlessOrdinary();
  }
}

// Seconds to milliseconds: 0.25 becomes 250.0.
py::object Ms(double seconds) { return py::float_(seconds * 1000.0); }

// The type check must come first, since the length macro may only be used on a str. None, "" and
// other types all give false, which sends callers to their fallback text.
bool IsNonEmptyText(py::handle value) { return PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) > 0; }

// Uses Python equality, so a member of a str enumeration with the value "error" matches as the
// plain text does.
bool EqualsText(py::handle value, const char* text) {
  if (value.is_none()) return false;
  return qo::py::Equal(value, py::str(text));
}

Runtime& StateOf(py::handle self) { return qo::py::Self<Runtime>(self); }

}  // namespace

// The emitter is awaited, so a slow one holds up its caller, and an error it raises is not
// swallowed: from Relay it reaches Produce and fails the turn, from Turn itself it leaves the
// stream. `action` is a bare pointer and must stay valid until the event name is built.
Task<void> Emit(py::object self, const char* action, py::dict data) {
  py::object events = StateOf(self).events;
  if (!events || events.is_none()) co_return;
  py::object awaitable = events.attr("emit")(py::str(std::string("voice.") + action), std::move(data));
  co_await qo::py::Await(std::move(awaitable));
}

// Owns the action text in its own frame while Emit, which takes only a pointer, is awaited. The
// string made for `_emit` is a temporary and could not be lent out directly.
Task<void> EmitText(py::object self, std::string action, py::dict data) {
  co_await Emit(std::move(self), action.c_str(), std::move(data));
}

namespace {

py::dict Data(std::initializer_list<std::pair<const char*, py::object>> entries) {
  py::dict d;
  for (const auto& [key, value] : entries) d[key] = value;
  return d;
}

}  // namespace

// Gives True whatever `speaking` was, so that the caller can store the answer as its new flag; the
// SPEAKING state is thus queued once per reply, ahead of the first audio.
Task<py::object> Speak(py::object queue, py::object tts, py::object sentence, py::object voice, bool speaking,
                       py::object outcome) {
  // Relay does not call this without a provider; the check serves direct calls of `_speak`.
  if (!tts || tts.is_none()) qo::py::RaiseBuiltin(PyExc_AssertionError, "_speak needs a text-to-speech provider");
  // Queued before the synthesis is awaited, so the reader hears of the new state while the audio
  // is still being made.
  if (!speaking) queue.attr("put_nowait")(vc::StateChunk(vc::State::kSpeaking));
  // With no voice chosen the keyword is left out altogether, and the provider's own default
  // applies.
  py::object call = voice.is_none() ? tts.attr("synthesize")(sentence)
                                    : tts.attr("synthesize")(sentence, py::arg("voice") = voice);
  py::object audio = co_await qo::py::Await(std::move(call));
  // Counted only once the synthesis has returned: a failure in the third sentence leaves 2. Python
  // ints are immutable, so the sum has to be stored back.
  outcome.attr("sentences") = qo::py::Steal(PyNumber_Add(py::object(outcome.attr("sentences")).ptr(), py::int_(1).ptr()));
  py::object chunk = vc::NewChunk(vc::Kind::kAudio);
  chunk.attr("text") = sentence;
  chunk.attr("audio") = audio.attr("data");
  chunk.attr("media_type") = audio.attr("media_type");
  queue.attr("put_nowait")(chunk);
  co_return py::object(py::bool_(true));
}

namespace {

// The reply: agent chunks relayed as they stream, sentences spoken as they complete.
Task<void> Relay(py::object self, py::object agent_request, py::object request, py::object tts, py::object queue,
             py::object outcome) {
  // The reference outlives the awaits below because this frame holds `self`.
  const Runtime& rt = StateOf(self);
  qo::voice::SentenceChunker chunker(rt.min_chars);
  bool speaking = false;
  std::optional<double> synthesis_started;
  // Speech needs both a provider and the request's wish. It is read once, before the stream
  // starts, so a later change to the request does not affect this reply.
  const bool synthesize = !tts.is_none() && qo::py::Truthy(request.attr("synthesize"));
  py::object voice = request.attr("voice");
  qo::py::AsyncIteration reply(rt.agents.attr("stream")(agent_request));
  while (true) {
    std::optional<py::object> next = co_await reply.Next();
    if (!next) break;
    py::object item = std::move(*next);
    py::object tool_call = item.attr("tool_call_delta");
    // One agent item may carry a tool call, a finish reason and text together, so the branches do
    // not exclude each other; the tool call is queued ahead of the text.
    if (!tool_call.is_none()) {
      py::object chunk = vc::NewChunk(vc::Kind::kToolCall);
      chunk.attr("tool_call") = tool_call;
      queue.attr("put_nowait")(chunk);
    }
    py::object finish = item.attr("finish_reason");
    py::object delta = item.attr("delta");
    const bool error_finish = EqualsText(finish, "error");
    if (!finish.is_none()) {
      outcome.attr("finish_reason") = finish;
      // On an error finish the text is the failure message. It is still relayed as a delta below,
      // but not spoken.
      if (error_finish && IsNonEmptyText(delta)) outcome.attr("error") = delta;
    }
    if (delta.is_none() || !qo::py::Truthy(delta)) continue;
    py::object chunk = vc::NewChunk(vc::Kind::kAgentDelta);
    chunk.attr("text") = delta;
    queue.attr("put_nowait")(chunk);
    if (!synthesize || error_finish) continue;
    // Often empty, sometimes several. With a minimum of 20, "Sure. " is held back (5 code points
    // trimmed) and comes out joined to the next sentence.
    std::vector<std::u32string> sentences = chunker.Push(qo::py::CodePoints(delta, "AgentChunk.delta"));
    for (const std::u32string& sentence : sentences) {
      // Set by the first sentence only, so the reported latency runs from the first synthesis to
      // the end of the reply, waits for the agent included.
      if (!synthesis_started) synthesis_started = qo::telemetry::MonotonicSeconds();
      py::object text = qo::py::FromCodePoints(sentence);
      // Awaited inside the loop: the agent's next item is not fetched until this sentence is
      // spoken, which keeps the audio in reply order.
      py::object spoken = co_await Speak(queue, tts, text, voice, speaking, outcome);
      speaking = qo::py::Truthy(spoken);
    }
  }
  // A reply that stops right after its last "." has no following whitespace to complete the
  // sentence, so the tail is spoken from here. After an error it is left unspoken.
  if (synthesize && !EqualsText(outcome.attr("finish_reason"), "error") && outcome.attr("error").is_none()) {
    bool has_text = false;
    std::u32string rest = chunker.Flush(&has_text);
    if (has_text) {
      if (!synthesis_started) synthesis_started = qo::telemetry::MonotonicSeconds();
      py::object text = qo::py::FromCodePoints(rest);
      py::object spoken = co_await Speak(queue, tts, text, voice, speaking, outcome);
      speaking = qo::py::Truthy(spoken);
    }
  }
  py::object sentences = outcome.attr("sentences");
  // A count of 0 is false, so a reply without speech sends no synthesis event.
  if (qo::py::Truthy(sentences) && synthesis_started) {
    py::dict data = Data({{"sentences", sentences},
                          {"latency_ms", Ms(qo::telemetry::MonotonicSeconds() - *synthesis_started)}});
    co_await Emit(self, "synthesis.completed", std::move(data));
  }
}

}  // namespace

Task<void> Produce(py::object self, py::object agent_request, py::object request, py::object tts, py::object queue,
               py::object outcome) {
  std::optional<py::object> failure;
  try {
    co_await Relay(self, agent_request, request, tts, queue, outcome);
  } catch (py::error_already_set& e) {
    // A cancellation, for one, takes this way: None still wakes a waiting reader, and the rethrow
    // lets the task end as cancelled instead of as a normal return.
    if (!qo::py::IsOrdinary(e)) {
      queue.attr("put_nowait")(py::none());
      throw;
    }
    failure = FailureText(e);
  } catch (const std::exception& e) {
    failure = py::str(e.what());
  }
  // Replaces any message Relay stored earlier. An empty text still fails the turn, because Turn
  // tests for None and then puts its general message in place of "".
  if (failure) outcome.attr("error") = *failure;
  // Must follow the outcome's last write: the reader stops at None and then takes the outcome as
  // final.
  queue.attr("put_nowait")(py::none());
}

namespace {

// The turn's background tasks. Whatever ends the turn's stream, none outlives it: the awaited
// teardown cancels and settles them (aclose() throws GeneratorExit at the turn's co_yield, so a
// closed stream runs it too, before aclose() returns); only a stream dropped unclosed has its frame
// destroyed without resuming, and then they are cancelled here and end at the loop's next pass.
struct TurnTasks {
  // `waiter` is set only when a cancel event was given, `get_next` only while an item is being
  // fetched.
  py::object producer, waiter, get_next;
  ~TurnTasks() {
    CancelQuietly(get_next);
    CancelQuietly(producer);
    CancelQuietly(waiter);
  }
};

py::object NewOutcome() { return qo::py::Imported(qo::py::ImportName::kVoiceTurnOutcome)(); }

// Only None is replaced; an empty id is kept as given.
py::object ConversationOf(py::handle request) {
  py::object id = request.attr("conversation_id");
  return id.is_none() ? py::object(py::str("default")) : id;
}

py::object ErrorChunk(py::object message) {
  py::object chunk = vc::StateChunk(vc::State::kError);
  chunk.attr("text") = std::move(message);
  chunk.attr("finish_reason") = py::str("error");
  return chunk;
}

// State and reason share one item, so a reader learns from a single chunk that the turn is over
// and why.
py::object EndChunk(vc::State state, py::object finish_reason) {
  py::object chunk = vc::StateChunk(state);
  chunk.attr("finish_reason") = std::move(finish_reason);
  return chunk;
}

}  // namespace

// A full turn yields TRANSCRIBING, the transcript, THINKING, the relayed items and one closing
// item: FINISHED, CANCELLED or ERROR. The closing event is emitted before the closing item is
// yielded, because a reader may stop at that item and code after the yield would then not run.
AsyncGenerator<py::object> Turn(py::object self, py::object request, py::object stt, py::object tts,
                                py::object cancel) {
  const double started = qo::telemetry::MonotonicSeconds();
  py::object conversation = ConversationOf(request);
  {
    py::dict data = Data({{"conversation_id", conversation}, {"agent_name", request.attr("agent_name")}});
    co_await Emit(self, "turn.started", std::move(data));
  }
  co_yield vc::StateChunk(vc::State::kTranscribing);

  const double stt_started = qo::telemetry::MonotonicSeconds();
  py::object transcription;
  // C++ allows no co_await or co_yield inside a catch handler, so the failure text is carried out
  // and reported after it.
  std::optional<py::object> stt_failure;
  try {
    py::object call = stt.attr("transcribe")(request.attr("audio"), py::arg("media_type") = request.attr("media_type"),
                                             py::arg("language") = request.attr("language"));
    transcription = co_await qo::py::Await(std::move(call));
  } catch (py::error_already_set& e) {
    // The cancellation of the reader's own task is not a transcription failure: it leaves here
    // without any event.
    qo::py::RethrowUnlessOrdinary();
    stt_failure = FailureText(e);
  }
  if (stt_failure) {
    {
      py::dict data = Data({{"error", *stt_failure}});
      co_await Emit(self, "transcription.failed", std::move(data));
    }
    {
      py::dict data = Data({{"error", *stt_failure}, {"conversation_id", conversation}});
      co_await Emit(self, "turn.failed", std::move(data));
    }
    co_yield ErrorChunk(*stt_failure);
    co_return;
  }

  // A transcript of blanks alone becomes "" and takes the early exit below, so the agent is not
  // asked about silence.
  py::object text = transcription.attr("text").attr("strip")();
  py::object language = transcription.attr("language");
  {
    py::dict data = Data({{"latency_ms", Ms(qo::telemetry::MonotonicSeconds() - stt_started)},
                      {"chars", py::int_(py::len(text))},
                      {"language", language}});
    co_await Emit(self, "transcription.completed", std::move(data));
  }
  py::object transcript = vc::NewChunk(vc::Kind::kTranscript);
  transcript.attr("text") = text;
  transcript.attr("metadata") = Data({{"language", language}});
  co_yield transcript;

  // An empty transcript ends as FINISHED, not as an error, and the reader has already been given
  // the empty TRANSCRIPT item.
  if (py::len(text) == 0) {
    {
      py::dict data = Data({{"latency_ms", Ms(qo::telemetry::MonotonicSeconds() - started)},
                        {"status", py::str("empty_transcript")},
                        {"conversation_id", conversation}});
      co_await Emit(self, "turn.completed", std::move(data));
    }
    co_yield EndChunk(vc::State::kFinished, py::str("empty_transcript"));
    co_return;
  }
  co_yield vc::StateChunk(vc::State::kThinking);

  py::object agent_request = qo::py::Imported(qo::py::ImportName::kAgentRequest)(
      py::arg("name") = request.attr("agent_name"), py::arg("input") = text, py::arg("conversation_id") = conversation,
      py::arg("metadata") = request.attr("metadata"));
  py::object outcome = NewOutcome();
  py::object queue = qo::py::Imported(qo::py::ImportName::kAsyncioQueue)();
  // Declared before any task is made: should creating the watcher throw, the destructor still
  // cancels the producer.
  TurnTasks tasks;
  tasks.producer = CreateTask(Produce(self, agent_request, request, tts, queue, outcome).ToPython("_produce"));
  // An event's wait() ends once the event is set, and a done task stays done, so each pass of the
  // loop can test this same task.
  if (!cancel.is_none()) tasks.waiter = CreateTask(cancel.attr("wait")());
  bool cancelled = false;

  // Holds whatever breaks the loop, including the GeneratorExit of a closed stream, because the
  // awaited teardown cannot run inside the handler.
  std::exception_ptr left_by;
  try {
    py::handle wait = qo::py::Imported(qo::py::ImportName::kAsyncioWait);
    py::handle first_completed = qo::py::Imported(qo::py::ImportName::kAsyncioFIRSTCOMPLETED);
    while (true) {
      tasks.get_next = CreateTask(queue.attr("get")());
      py::list waiting;
      waiting.append(tasks.get_next);
      if (tasks.waiter) waiting.append(tasks.waiter);
      // asyncio's wait neither cancels the task that lost nor raises the error of the one that
      // finished, so both are examined by hand below.
      py::object both = wait(waiting, py::arg("return_when") = first_completed);
      co_await qo::py::Await(std::move(both));
      // Tested before the item: when both are ready in the same pass, the item is dropped and the
      // turn ends as cancelled.
      if (tasks.waiter && Done(tasks.waiter)) {
        tasks.get_next.attr("cancel")();
        co_await Settle(tasks.get_next);
        cancelled = true;
        break;
      }
      py::object item = tasks.get_next.attr("result")();
      // Cleared before the yield, so a stream closed at that point does not find a finished fetch
      // to settle.
      tasks.get_next = py::object();
      if (item.is_none()) break;
      co_yield item;
    }
  } catch (...) {
    left_by = ::qo::py::CurrentError();
  }

  // Teardown: the producer, then the watcher, cancelled (a no-op when done) and settled.
  CancelQuietly(tasks.get_next);
  // Still set when the wait itself was interrupted, or after the cancel branch, where settling
  // again does no harm.
  if (tasks.get_next) co_await Settle(tasks.get_next);
  tasks.producer.attr("cancel")();
  // From here on nothing writes to `outcome`, which makes the reads below final.
  co_await Settle(tasks.producer);
  if (tasks.waiter && !Done(tasks.waiter)) {
    tasks.waiter.attr("cancel")();
    co_await Settle(tasks.waiter);
  }
  // Comes after the tasks are settled and before any event: a closed stream or a cancelled reader
  // sends no "turn.cancelled", which is kept for the cancel event.
  if (left_by) std::rethrow_exception(left_by);

  // Wins over an error the producer may have recorded in the meantime.
  if (cancelled) {
    {
      py::dict data = Data({{"conversation_id", conversation}});
      co_await Emit(self, "turn.cancelled", std::move(data));
    }
    co_yield EndChunk(vc::State::kCancelled, py::str("cancelled"));
    co_return;
  }
  py::object error = outcome.attr("error");
  py::object finish = outcome.attr("finish_reason");
  // Either sign is enough: a message without the reason, as when the agent stream raised, or the
  // reason "error" without any text, which gets the general message.
  if (!error.is_none() || EqualsText(finish, "error")) {
    py::object message = IsNonEmptyText(error) ? error : py::object(py::str("agent reported an error"));
    {
      py::dict data = Data({{"error", message}, {"conversation_id", conversation}});
      co_await Emit(self, "turn.failed", std::move(data));
    }
    co_yield ErrorChunk(message);
    co_return;
  }
  // A reply that named no reason counts as "stop"; a text such as "length" passes through
  // unchanged.
  py::object status = IsNonEmptyText(finish) ? finish : py::object(py::str("stop"));
  {
    py::dict data = Data({{"latency_ms", Ms(qo::telemetry::MonotonicSeconds() - started)},
                      {"status", status},
                      {"conversation_id", conversation}});
    co_await Emit(self, "turn.completed", std::move(data));
  }
  co_yield EndChunk(vc::State::kFinished, status);
}

namespace {

void Bind(py::module_& m) {
  m.doc() = "VoiceRuntime: one spoken turn from audio to audio, reported as VoiceChunk items and \"voice.\" events.";
  // Registered although private, because NewOutcome creates the record through its Python class.
  qo::py::Record<TurnOutcome>(m, "_TurnOutcome", "How a turn's reply ended: written by its producer, read by the turn.")
      .field("finish_reason", &TurnOutcome::finish_reason, qo::py::kNone)
      .field("error", &TurnOutcome::error, qo::py::kNone)
      .field("sentences", &TurnOutcome::sentences, py::int_(0));

  py::class_<Runtime> cls(
      m, "VoiceRuntime",
      "Runs voice turns: transcribes an utterance, streams the agent's reply, speaks it sentence by sentence as it "
      "arrives, and reports each step as a VoiceChunk and a \"voice.\" event. Holds no speech provider: each turn "
      "is given its own.",
      qo::py::GcMembers<Runtime, &Runtime::agents, &Runtime::events, &Runtime::min_sentence_chars,
                        &Runtime::sessions>());
  cls.def(py::init([](py::object agents, py::object events, py::object min_sentence_chars) {
            Runtime r;
            // Converted before the object is moved away further down, and a wrong type raises
            // before the runtime exists. Relay works with the integer; the object only backs the
            // property.
            r.min_chars = qo::mod::runtime::voice::chunker::MinChars(min_sentence_chars, "min_sentence_chars");
            r.agents = std::move(agents);
            r.events = std::move(events);
            r.min_sentence_chars = std::move(min_sentence_chars);
            return r;
          }),
          py::arg("agents"), py::kw_only(), py::arg("events") = py::none(), py::arg("min_sentence_chars") = 20);
  cls.def_property_readonly("_agents", [](const Runtime& r) { return r.agents; }, "The agent runtime that answers.");
  cls.def_property_readonly("_events", [](const Runtime& r) { return r.events; }, "The event emitter, or None.");
  cls.def_property_readonly("_min_sentence_chars", [](const Runtime& r) { return r.min_sentence_chars; },
                            "The least length of a spoken chunk.");
  cls.def_property_readonly("_sessions", [](const Runtime& r) { return r.sessions; },
                            "Conversation id to its VoiceSession (the table itself).");
  cls.def(
      "session",
      [](py::object self, py::object conversation_id) -> py::object {
        py::dict sessions = StateOf(self).sessions;
        // The factory runs only for an id not yet in the table, so repeated calls with one id give
        // the same session.
        return qo::py::DictItemOrAdd(sessions, conversation_id, [&] {
          return qo::mod::runtime::voice::session::NewSession(self, conversation_id);
        });
      },
      py::arg("conversation_id"),
      "The voice session of a conversation: the one made before for this id, else a new one kept for the "
      "runtime's lifetime.");
  cls.def(
      "turn",
      [](py::object self, py::object request, py::object stt, py::object tts, py::object cancel) {
        return Turn(std::move(self), std::move(request), std::move(stt), std::move(tts), std::move(cancel));
      },
      py::arg("request"), py::kw_only(), py::arg("stt"), py::arg("tts") = py::none(), py::arg("cancel") = py::none(),
      "One voice turn as an async stream of VoiceChunk, run as it is read (not awaited). `cancel` is an "
      "asyncio.Event: once set, the turn ends as cancelled at its next wait for the reply.");
  // A dict is handed to the emitter as it is; other input is first turned into a new dict.
  qo::py::DefAsync(
      cls, "_emit",
      [](py::object self, py::object action, py::object data) -> Task<void> {
        return EmitText(std::move(self), qo::py::Utf8Strict(action, "action"), py::dict(data));
      },
      "self, action, data", "Sends the event \"voice.<action>\" with `data` to the emitter, when there is one.");
  qo::py::DefAsync(cls, "_produce", &Produce, "self, agent_request, request, tts, queue, outcome",
                   "The reply producer: streams the agent's reply onto `queue`, speaking it when asked, and always "
                   "ends the queue with None.");
  // `self` goes unused: Speak works on its arguments alone, and `speaking` may be any object with
  // a truth value.
  qo::py::DefAsync(
      cls, "_speak",
      [](py::object, py::object queue, py::object tts, py::object sentence, py::object voice, py::object speaking,
         py::object outcome) {
        return Speak(std::move(queue), std::move(tts), std::move(sentence), std::move(voice), qo::py::Truthy(speaking),
                     std::move(outcome));
      },
      "self, queue, tts, sentence, voice, speaking, outcome", "Speaks one sentence onto `queue`; returns True.");
  m.attr("__all__") = py::list(py::make_tuple("VoiceRuntime"));
}

}  // namespace

}  // namespace qo::mod::runtime::voice::runtime

namespace qo::modules {
void BindRuntimeVoiceRuntime(pybind11::module_& m) { qo::mod::runtime::voice::runtime::Bind(m); }
}  // namespace qo::modules
