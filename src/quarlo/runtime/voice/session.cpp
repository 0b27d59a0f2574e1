// quarlo.runtime.voice.session: VoiceSession, the turns of one conversation. It scopes each request
// to its conversation, keeps the state its turns last reported, and owns the cancellation signal of
// its newest turn: a new turn, or cancel(), sets the signal of the one before.
//
// Concurrency: event loop thread, GIL held; turn() does its bookkeeping without suspending.
#include "quarlo/runtime/voice/session.hpp"

#include "bridge/async_close.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/voice/contracts.hpp"

namespace qo::mod::runtime::voice::session {

namespace vc = qo::mod::runtime::voice::contracts;

namespace {


// Holds four strong references for one conversation. A default-constructed py::object is null, so
// a field is null until the constructor lambda in Bind fills it; from then on "no active turn" is
// None.
struct Session {
  py::object runtime, conversation_id, state, active_cancel;
};

Session& StateOf(py::handle self) { return qo::py::Self<Session>(self); }

// Tests for null as well as None, since calling attr() on either would fail. Setting the signal
// does not unregister it: that is left to the turn's Unregister, or to turn() storing a newer
// signal.
void Cancel(Session& s) {
  if (s.active_cancel && !s.active_cancel.is_none()) s.active_cancel.attr("set")();
}

// Clears the registration when this turn's signal is still the registered one, however the stream
// ends (exhausted, failed, closed or dropped).
struct Unregister {
  // Owning both references keeps the session alive as long as its stream, and keeps the signal's
  // address from being reused by a later event, which the identity test below relies on.
  py::object session, signal;
  ~Unregister() {
    Session* s = qo::py::SelfPtr<Session>(session.ptr());
    // A destructor must not throw, so a failed look-up ends here with the Python error cleared.
    if (s == nullptr) {
      PyErr_Clear();
      return;
    }
    // Compared by identity. Turn A registers signal a; turn B sets a and registers b. When A's
    // stream ends afterwards, b is not a, so B stays registered and cancel() still reaches it.
    if (s->active_cancel.ptr() == signal.ptr()) s->active_cancel = py::none();
  }
};

// The parameters are taken by value so that the coroutine frame owns them: turn() has returned by
// the time later chunks are pulled, and references to its locals would dangle.
qo::py::AsyncGenerator<py::object> Stream(py::object self, py::object request, py::object stt, py::object tts,
                                          py::object signal) {
  // Declared before the stream and its iteration, so it is destroyed after them: the signal stays
  // registered until both are released.
  Unregister guard{self, signal};
  py::object runtime = StateOf(self).runtime;
  py::object stream = runtime.attr("turn")(request, py::arg("stt") = stt, py::arg("tts") = tts,
                                           py::arg("cancel") = signal);
  qo::py::AsyncIteration turn(stream);
  py::handle state_kind = vc::KindMember(vc::Kind::kState);
  while (true) {
    std::optional<py::object> next = co_await turn.Next();
    if (!next) break;
    py::object chunk = std::move(*next);
    if (qo::py::Equal(chunk.attr("kind"), state_kind)) {
      py::object state = chunk.attr("state");
      // A state chunk that carries None leaves the last reported state in place.
      if (!state.is_none()) StateOf(self).state = state;
    }
    // Yielded after the state is stored, so a consumer that reads `state` on receiving a state
    // chunk already sees the new value.
    co_yield chunk;
  }
}

void Bind(py::module_& m) {
  m.doc() = "VoiceSession: the voice turns of one conversation, with their state and cancellation.";
  // `state` accepts any object, even the session itself, so reference cycles are possible.
  // GcMembers names all four fields for the garbage collector; a new py::object field belongs in
  // that list too.
  py::class_<Session> cls(
      m, "VoiceSession",
      "The voice turns of one conversation: every turn runs in this conversation, `state` is the state its turns "
      "last reported, and a new turn (or cancel()) cancels the one before.",
      qo::py::GcMembers<Session, &Session::runtime, &Session::conversation_id, &Session::state,
                        &Session::active_cancel>());
  cls.def(py::init([](py::object runtime, py::object conversation_id) {
            Session s;
            s.runtime = std::move(runtime);
            s.conversation_id = std::move(conversation_id);
            s.state = py::reinterpret_borrow<py::object>(vc::StateMember(vc::State::kIdle));
            s.active_cancel = py::none();
            return s;
          }),
          py::arg("runtime"), py::arg("conversation_id"));
  // turn() copies the id into its request when called, so assigning a new one affects later turns
  // and not a stream already created.
  cls.def_property(
      "conversation_id", [](const Session& s) { return s.conversation_id; },
      [](Session& s, py::object value) { s.conversation_id = std::move(value); },
      "The conversation every turn of this session belongs to.");
  cls.def_property(
      "state", [](const Session& s) { return s.state; }, [](Session& s, py::object value) { s.state = std::move(value); },
      "The state last reported by a turn of this session (IDLE before any).");
  cls.def_property_readonly("_runtime", [](const Session& s) { return s.runtime; }, "The runtime that runs the turns.");
  cls.def_property_readonly("_active_cancel", [](const Session& s) { return s.active_cancel; },
                            "The cancellation signal of the newest turn while it is registered, else None.");
  cls.def(
      "cancel", [](Session& s) { Cancel(s); },
      "Sets the signal of the registered turn, if any; the turn ends as cancelled at its next wait for the reply.");
  cls.def(
      "turn",
      [](py::object self, py::object request, py::object stt, py::object tts) {
        Session& s = StateOf(self);
        // Must come before the new signal is stored: after that the session no longer refers to
        // the old one and could not set it.
        Cancel(s);
        // Each turn gets a fresh event. Reusing one that is already set would cancel the new turn,
        // and clearing it would revive the old one.
        py::object signal = qo::py::Imported(qo::py::ImportName::kAsyncioEvent)();
        s.active_cancel = signal;
        py::handle copy = qo::py::Imported(qo::py::ImportName::kCopyCopy);
        // copy.copy is shallow: the caller's request keeps its own conversation_id, while the
        // objects its fields refer to are shared with the copy.
        py::object scoped = copy(request);
        scoped.attr("conversation_id") = s.conversation_id;
        return Stream(std::move(self), std::move(scoped), std::move(stt), std::move(tts), std::move(signal));
      },
      py::arg("request"), py::kw_only(), py::arg("stt"), py::arg("tts") = py::none(),
      "One turn of this conversation as an async stream of VoiceChunk (not awaited): the request is copied with "
      "the session's conversation id, and the previous turn's signal is set.");
  m.attr("__all__") = py::list(py::make_tuple("VoiceSession"));
}

}  // namespace

// Calls the Python class with positional arguments, so their order must match the constructor's:
// runtime, then conversation_id.
py::object NewSession(py::object runtime, py::object conversation_id) {
  return qo::py::Imported(qo::py::ImportName::kVoiceSession)(std::move(runtime), std::move(conversation_id));
}

}  // namespace qo::mod::runtime::voice::session

namespace qo::modules {
void BindRuntimeVoiceSession(pybind11::module_& m) { qo::mod::runtime::voice::session::Bind(m); }
}  // namespace qo::modules
