// quarlo.swarm.communication.protocols.base: MessageProtocol, the interface of the swarm's message
// protocols, and the kit that binds the seven built-in protocol classes.
#include "quarlo/swarm/communication/protocols/base.hpp"

#include <array>

#include "bridge/abc.hpp"
#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "quarlo/swarm/types/models.hpp"

namespace qo::mod::swarm::protocols {
namespace {

// The two reasons become the `unsupported_reason` class attribute of the kinds that no operation
// carries, so their wording is visible to Python callers.
constexpr char kEventReason[] =
    "the swarm has no event bus: an 'event' would be delivered exactly like a 'pubsub' publish, so accepting it "
    "would rename pubsub rather than add anything. Use publish(topic=...) for topic fan-out";
// The escapes are the UTF-8 bytes of a dash. The space after `\x94` ends the last escape: a hex
// digit written straight after it would be read as part of it.
constexpr char kStreamingReason[] =
    "the communication runtime has no streaming transport \xe2\x80\x94 every path returns a completed Message, so a "
    "'streaming' send would deliver a single message and call it a stream";

// Row order matters: SpecOf indexes by the kind's numeric value, and BuiltinSpec pairs row i with
// `g_classes[i]`, so each row must sit at its own kind's value. A row has either a channel or a
// reason, the other being empty.
constexpr std::array<ProtocolSpec, 7> kSpecs = {{
    {ProtocolKind::kDirect, "DirectProtocol", "direct", "send", ""},
    {ProtocolKind::kBroadcast, "BroadcastProtocol", "broadcast", "broadcast", ""},
    {ProtocolKind::kMulticast, "MulticastProtocol", "multicast", "multicast", ""},
    {ProtocolKind::kPubSub, "PubSubProtocol", "pubsub", "publish", ""},
    {ProtocolKind::kEvent, "EventProtocol", "event", "", kEventReason},
    {ProtocolKind::kRequestResponse, "RequestResponseProtocol", "request_response", "send", ""},
    {ProtocolKind::kStreaming, "StreamingProtocol", "streaming", "", kStreamingReason},
}};

// The classes bound so far, by kind (borrowed: classes live for the process).
std::array<PyObject*, 7> g_classes{};

py::object PrepareSame(py::object /*self*/, py::object message) { return message; }

// Changes the caller's message in place and hands back the same object, not a copy.
py::object PrepareCorrelated(py::object /*self*/, py::object message) {
  FillCorrelation(message);
  return message;
}

// Delivers nothing itself: the result is whatever `prepare` gave. Both arguments are taken by
// value, so the coroutine frame owns references to them while it is suspended.
qo::py::Task<py::object> Send(py::object self, py::object message) {
  // The protocol's own prepare, so a subclass's override is the one that runs.
  py::object prepared = co_await qo::py::MaybeAwait(self.attr("prepare")(message));
  co_return prepared;
}

}  // namespace

py::handle ProtocolTable() { return qo::py::Imported(qo::py::ImportName::kSwarmProtocols); }

// No bounds check, so `kind` must be one of the seven enumerators.
const ProtocolSpec& SpecOf(ProtocolKind kind) { return kSpecs[static_cast<std::size_t>(kind)]; }

// Gives null for anything but an unmodified instance of a built-in class; the caller must then go
// by the object's own attributes.
const ProtocolSpec* BuiltinSpec(py::handle protocol) {
  PyTypeObject* type = Py_TYPE(protocol.ptr());
  // The match is on the exact type, so an instance of a subclass finds no spec. Slots of classes
  // not bound yet are null and match nothing.
  for (std::size_t i = 0; i < g_classes.size(); ++i) {
    if (g_classes[i] != reinterpret_cast<PyObject*>(type)) continue;
    // The spec stands for the class's prepare and constants: only while the class holds what the
    // package put there and the object holds none of them itself (a patch on either is the user's).
    if (!qo::py::HoldsOwnNamespace(type) ||
        !qo::py::KeepsOperations(protocol, type, {"prepare", "name", "channel", "unsupported_reason"})) {
      return nullptr;
    }
    return &kSpecs[i];
  }
  return nullptr;
}

// Any falsy correlation id counts as empty, None and "" alike. With message_id "m1", a
// correlation_id of "" becomes "m1", while "c7" stays as it is.
void FillCorrelation(py::handle message) {
  using qo::mod::swarm::models::Message;
  // An exact Message is written through its C++ field; subclasses and other objects take the
  // attribute path below, so their own properties and setters run.
  if (auto* m = const_cast<Message*>(qo::py::AsExactly<Message>(message))) {
    if (!qo::py::Truthy(m->correlation_id)) {
      m->correlation_id = m->message_id;
      // A message out of the collector is tracked again once it holds what the collector must see.
      if (PyObject_IS_GC(m->correlation_id.ptr())) qo::py::TrackAgainAt(message, &m->correlation_id);
    }
    return;
  }
  if (!qo::py::Truthy(qo::py::Attr(message, "correlation_id"))) {
    py::setattr(message, "correlation_id", qo::py::Attr(message, "message_id"));
  }
}

// Needs the MessageProtocol class to exist already, since it is the base of the class made here.
void BindProtocol(py::module_& m, ProtocolKind kind) {
  const ProtocolSpec& spec = SpecOf(kind);
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kSwarmMessageProtocol));
  // For kDirect this gives: The protocol of "direct" messages: carried by send().
  std::string doc = std::string("The protocol of \"") + spec.name + "\" messages: " +
                    (*spec.channel != '\0' ? std::string("carried by ") + spec.channel + "()."
                                           : std::string("carried by no operation, so such messages are refused."));
  py::object cls = qo::py::MakeAbstractClass(m, spec.class_name, doc.c_str(), py::make_tuple(base));
  std::string name = spec.name;
  qo::py::DefPlainProperty(cls, "name", py::cpp_function([name](py::handle) { return py::str(name); }),
                           "The MessageType value this protocol serves.");
  // Only non-empty values are set; otherwise the class inherits the base's "". So EventProtocol
  // reads `channel` as "" and DirectProtocol reads `unsupported_reason` as "".
  if (*spec.channel != '\0') cls.attr("channel") = py::str(spec.channel);
  if (*spec.unsupported_reason != '\0') cls.attr("unsupported_reason") = py::str(spec.unsupported_reason);
  // The one kind with its own `prepare`. The inherited `send` looks `prepare` up on self, so it
  // picks this one up without being bound again.
  if (kind == ProtocolKind::kRequestResponse) {
    qo::py::DefAsyncImmediate(cls, "prepare", qo::py::MakeFast("prepare", &PrepareCorrelated), "self, message",
                              "The message itself, its empty correlation_id set to its message_id.");
  }
  qo::py::FinishAbstractClass(cls);
  // The table holds a bare pointer; the extra reference taken next keeps it valid even if the
  // class is deleted from its module.
  g_classes[static_cast<std::size_t>(kind)] = cls.ptr();
  cls.inc_ref();  // kept for the process
  m.attr("__all__") = py::list(py::make_tuple(spec.class_name));
}

}  // namespace qo::mod::swarm::protocols

namespace qo::modules {

void BindSwarmCommunicationProtocolsBase(py::module_& m) {
  namespace protocols = qo::mod::swarm::protocols;
  m.doc() = "MessageProtocol: how one swarm message type travels, why it is refused, and how it is prepared.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "MessageProtocol",
      "The protocol of one MessageType: `channel` names the communication runtime's operation that carries the type "
      "(\"send\", \"broadcast\", \"multicast\" or \"publish\"; empty when none does), `unsupported_reason` says why "
      "an uncarried type is refused, and `prepare` completes a message before delivery.");
  cls.attr("channel") = py::str("");
  cls.attr("unsupported_reason") = py::str("");
  // Abstract, so a concrete protocol has to supply `name`; the channel, the reason and `prepare`
  // have defaults.
  qo::py::AbstractProperty(cls, "name", "The MessageType value the protocol serves.");
  qo::py::DefAsyncImmediate(cls, "prepare", qo::py::MakeFast("prepare", &protocols::PrepareSame), "self, message",
                            "The message to deliver: by default the very message given, unchanged.");
  qo::py::DefAsync(cls, "send", qo::py::MakeFast("send", &protocols::Send), "self, message",
                   "What this protocol's prepare gives for the message.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("MessageProtocol"));
}

}  // namespace qo::modules
