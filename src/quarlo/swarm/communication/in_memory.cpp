// quarlo.swarm.communication.in_memory: InMemoryCommunicationRuntime, the swarm's in-process messaging:
// point to point, broadcast and multicast, topics, request and reply, per tenant namespace, with
// expiry applied when mail is read and by the sweep every sending operation runs first.
//
// Each namespace keeps one mailbox (the runtime's own copies of delivered messages, in delivery order,
// mailbox.hpp) with an index by expiry time and one by organization, so a sweep costs what expired and
// a read what the organization holds, rather than a walk of the whole mailbox. Copies that a sending
// operation's sweep drops in a large batch are freed on the loop's slice clock, in later passes.
//
// The parts, each in a file of its own (a .cpp with its .hpp):
//   in_memory.cpp      the reads (get_messages, namespaces) and the module's bindings
//   runtime_state      the runtime's state, its errors and enumeration members, tenant namespaces
//   mailbox            one namespace's copies of delivered messages and their two indexes
//   stamping           message ids, delivery stamps, the runtime's own copies
//   expiry             the sweep of expired mail and stale requests, and freeing dropped copies
//   delivery           the protocol check, the delivery status, point-to-point sending
//   fan_out            one to many: broadcast and multicast
//   topics             subscriptions and publishing
//   requests           reply and await_reply
//
// Concurrency: event loop thread, GIL held. Operations suspend only on a registry's `get` /
// `list_organizations` that is not the built-in registry, on a protocol's `prepare` that is not a
// built-in one, and in await_reply's bounded wait. From the status check to the store, a delivery does
// not suspend: duplicate-correlation and capacity checks, the append and the open request are one step.
// get_messages does not suspend either, but lets threads waiting for the GIL have it as it reads a
// large mailbox, and gives the mail as it stood when the read began (mailbox.hpp).
#include "bridge/instance.hpp"
#include <climits>
#include "bridge/names.hpp"
#include "quarlo/swarm/communication/delivery.hpp"
#include "quarlo/swarm/communication/expiry.hpp"
#include "quarlo/swarm/communication/fan_out.hpp"
#include "quarlo/swarm/communication/requests.hpp"
#include "quarlo/swarm/communication/runtime_state.hpp"
#include "quarlo/swarm/communication/stamping.hpp"
#include "quarlo/swarm/communication/topics.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;
namespace {

// ---------------------------------------------------------------------------------------------
// Reads

py::list GetMessages(py::object self, py::object organization_id, py::object tenant) {
  Runtime& rt = State(self);
  Namespace* s = Read(rt, tenant, Map::kMail);
  if (s == nullptr || s->mail.size() == 0) return py::list();
  return s->mail.Read(organization_id, Now(rt));
}

py::dict Namespaces(py::object self) {
  Runtime& rt = State(self);
  py::dict out;
  for (Namespace* s : rt.mail_order) out[s->name] = py::int_(s->mail.size());
  return out;
}

// The runtime's operations (the swarm's communication interface).
void BindOperations(py::class_<Runtime>& cls) {
  namespace communication = qo::mod::swarm::communication;
  using qo::py::MakeFast;
  qo::py::DefAsync(cls, "send", MakeFast("send", &communication::Send), "self, envelope, *, tenant=None",
                   "Delivers the envelope's message to its receiver and gives the message itself, stamped (a fresh "
                   "message_id when it had none; \"_sent_at\", \"ttl\", \"delivery_guarantee\" and \"retry_count\" in "
                   "its metadata) with status SENT (no registry), DELIVERED, or FAILED (receiver unknown: nothing "
                   "stored). A request_response message opens an exchange under its correlation_id (its message_id "
                   "when empty). CommunicationError for a type that send() does not carry or a correlation id still "
                   "open; SwarmCapacityError beyond a cap.");
  qo::py::DefAsync(cls, "broadcast", MakeFast("broadcast", &communication::Broadcast),
                   "self, sender_id, content, receiver_ids=None, *, tenant=None",
                   "One BROADCAST message per receiver, in receiver order: the list given, or every organization of "
                   "the tenant in the registry except the sender.");
  qo::py::DefAsync(cls, "multicast", MakeFast("multicast", &communication::Multicast),
                   "self, sender_id, content, receiver_ids, *, tenant=None",
                   "One MULTICAST message per listed receiver, in order (duplicates included).");
  qo::py::DefAsync(cls, "subscribe", MakeFast("subscribe", &communication::Subscribe),
                   "self, topic, subscriber_id, *, tenant=None",
                   "The subscription id of the organization on the topic (the existing one when it already "
                   "subscribed). OrganizationNotFoundError when the registry does not know it.");
  qo::py::DefAsyncImmediate(cls, "unsubscribe", MakeFast("unsubscribe", &communication::Unsubscribe),
                            "self, subscription_id, subscriber_id, *, tenant=None",
                            "Drops the subscriber's own subscription (CommunicationError SUBSCRIPTION_NOT_FOUND or "
                            "SUBSCRIPTION_NOT_OWNED otherwise).");
  qo::py::DefAsyncImmediate(cls, "subscribers",
                            MakeFast("subscribers",
                                     [](py::object self, py::object topic, py::object tenant) {
                                       return communication::TopicSubscribers(communication::State(self), topic,
                                                                              tenant);
                                     }),
                            "self, topic, *, tenant=None", "A new list of the topic's subscribers, oldest first.");
  qo::py::DefAsync(cls, "publish", MakeFast("publish", &communication::Publish),
                   "self, topic, sender_id, content, *, tenant=None",
                   "One PUBSUB message per current subscriber of the topic (the sender too when subscribed), each "
                   "with the topic under \"topic\" in its metadata.");
  qo::py::DefAsync(cls, "reply", MakeFast("reply", &communication::Reply),
                   "self, envelope, correlation_id, *, tenant=None",
                   "Delivers the answer under the open correlation id (setting the message's correlation_id) and "
                   "wakes the requester unless the delivery FAILED.");
  qo::py::DefAsync(cls, "await_reply", MakeFast("await_reply", &communication::AwaitReply),
                   "self, correlation_id, requester_id, timeout=30.0, *, tenant=None",
                   "The answer to the requester's open exchange, waiting at most `timeout` seconds "
                   "(CommunicationError REPLY_TIMEOUT, the exchange left open); closes the exchange.");
  qo::py::DefAsyncImmediate(cls, "get_messages", MakeFast("get_messages", &communication::GetMessages),
                            "self, organization_id, *, tenant=None",
                            "Copies of the unexpired stored messages the organization sent or received, in delivery "
                            "order.");
  qo::py::DefFunction(cls, "namespaces", MakeFast("namespaces", &communication::Namespaces), "self",
                      "A new map of every namespace with a mailbox to the number of messages it holds.");
  qo::py::DefFunction(
      cls, "protocol_for",
      MakeFast("protocol_for", [](py::object, py::object type) { return communication::ProtocolFor(type); }),
      "self, message_type", "The shared protocol of the message type (from PROTOCOLS).");
  qo::py::DefFunction(cls, "sweep",
                      MakeFast("sweep",
                               [](py::object self, py::object tenant) {
                                 communication::Namespace* s = nullptr;
                                 py::object removed =
                                     communication::Sweep(communication::State(self), tenant, true, &s);
                                 communication::FreeAfterSweep(self, communication::State(self), s);
                                 return removed;
                               }),
                      "self, *, tenant=None",
                      "Closes the namespace's open requests past their deadline and removes its expired messages, "
                      "giving those (status EXPIRED) in mailbox order.");
}

// The runtime's own state and steps, for the swarm manager and the tests.
void BindInternals(py::class_<Runtime>& cls) {
  namespace communication = qo::mod::swarm::communication;
  using qo::py::MakeFast;
  qo::py::DefFunction(cls, "_known_namespaces", MakeFast("_known_namespaces", [](py::object self) {
                        return py::set(py::iter(communication::State(self).index));
                      }),
                      "self", "A new set of every namespace the runtime holds state for.");
  qo::py::DefFunction(cls, "_admit", MakeFast("_admit", [](py::object self, py::object ns) {
                        communication::Admit(communication::State(self), ns);
                        return py::object(py::none());
                      }),
                      "self, ns", "Nothing, or SwarmCapacityError when the new namespace `ns` would pass the cap.");
  struct MapAccessor {
    const char* name;
    py::dict communication::Namespace::*map;
    communication::Map which;
    bool write;
  };
  for (MapAccessor a :
       {MapAccessor{"_topic_map", &communication::Namespace::topics, communication::Map::kTopics, true},
        MapAccessor{"_read_topics", &communication::Namespace::topics, communication::Map::kTopics, false},
        MapAccessor{"_sub_index", &communication::Namespace::sub_topic, communication::Map::kSubs, true},
        MapAccessor{"_read_sub_index", &communication::Namespace::sub_topic, communication::Map::kSubs, false}}) {
    qo::py::DefFunction(cls, a.name, MakeFast(a.name, [a](py::object self, py::object tenant) {
                          communication::Runtime& rt = communication::State(self);
                          if (a.write) return py::object(communication::Write(rt, tenant, a.which).*(a.map));
                          communication::Namespace* s = communication::Read(rt, tenant, a.which);
                          return s != nullptr ? py::object(s->*(a.map)) : py::object(py::dict());
                        }),
                        "self, tenant",
                        a.write ? "The tenant's map itself, created (and the namespace admitted) on first use."
                                : "The tenant's map itself, or a new empty one that is not stored.");
  }
  qo::py::DefFunction(cls, "_stamp",
                      MakeFast("_stamp",
                               [](py::object self, py::object msg, py::object ttl, py::object guarantee,
                                  py::object retries) {
                                 communication::Stamp(communication::State(self), communication::AsMessage(msg), msg,
                                                      ttl, guarantee, retries);
                                 return py::object(py::none());
                               }),
                      "self, msg, *, ttl, guarantee, retries",
                      "Gives an empty message_id a fresh one and writes \"_sent_at\" (the clock), \"ttl\", "
                      "\"delivery_guarantee\" and \"retry_count\" into the message's metadata.");
  qo::py::DefFunction(cls, "_snapshot",
                      MakeFast("_snapshot", [](py::object, py::object msg) { return communication::Snapshot(msg); }),
                      "self, msg", "A new Message with the same fields and new content and metadata maps.");
  qo::py::DefFunction(
      cls, "_expired",
      MakeFast("_expired", [](py::object self,
                              py::object msg) { return communication::ExpiredNow(communication::State(self), msg); }),
      "self, msg", "Whether the clock has moved more than the message's \"ttl\" past its \"_sent_at\".");
  auto prop = [&](const char* name, py::object Runtime::*member, const char* doc) {
    qo::py::DefPlainProperty(
        cls, name, py::cpp_function([member](py::object self) { return communication::State(self).*member; }), doc);
  };
  prop("_registry", &Runtime::registry, "The organization registry, or None.");
  prop("_max_pending_requests", &Runtime::max_pending, "Cap on the open requests of one namespace.");
  prop("_max_namespaces", &Runtime::max_namespaces, "Cap on the namespaces.");
}

}  // namespace
}  // namespace qo::mod::swarm::communication

namespace qo::modules {

void BindSwarmCommunicationInMemory(py::module_& m) {
  namespace communication = qo::mod::swarm::communication;
  using communication::Runtime;
  m.doc() = "InMemoryCommunicationRuntime: the swarm's in-process messaging between organizations.";
  qo::py::ImportModule("quarlo.swarm.types.models");
  qo::py::ImportModule("quarlo.swarm.types.errors");
  qo::py::ImportModule("quarlo.swarm.communication.protocols");
  qo::py::Record<communication::Pending>(m, "_Pending", "An open request awaiting its reply.")
      .untracked_while_atomic()
      .field("requester", &communication::Pending::requester)
      .field("expires_at", &communication::Pending::expires_at)
      .field("reply", &communication::Pending::reply, qo::py::kNone)
      .field("arrived", &communication::Pending::arrived, qo::py::UnshownFactory(&communication::NewEvent));
  m.attr("_SENT_AT") = py::str("_sent_at");
  m.attr("_TTL") = py::str("ttl");
  m.attr("_TOPIC") = py::str("topic");
  py::class_<Runtime> cls(
      m, "InMemoryCommunicationRuntime",
      "Messaging between the swarm's organizations inside one process, per tenant namespace: send (direct and "
      "request-response), broadcast, multicast, topics (subscribe, publish), reply and await_reply, and "
      "get_messages. Each namespace keeps one mailbox of the runtime's own copies of delivered messages; a copy "
      "expires when the clock has moved more than its \"ttl\" past its \"_sent_at\" stamp. `registry` (an "
      "AgentOrganizationRegistry, optional) decides whether a receiver exists; `clock` (seconds as a float, default "
      "the monotonic clock) times stamps, expiry and request deadlines; `max_pending_requests` caps the open "
      "requests of one namespace and `max_namespaces` the namespaces (None or 0: no cap; SwarmCapacityError "
      "beyond). No sender or reader is checked here: access control is the swarm manager's.",
      qo::py::GcType<Runtime>());
  cls.def(py::init([](py::object registry, py::object clock, py::object max_pending, py::object max_namespaces) {
            qo::py::CheckCount(max_pending, "max_pending_requests", LLONG_MIN, true);  // None or 0: no cap
            qo::py::CheckCount(max_namespaces, "max_namespaces", LLONG_MIN, true);  // None or 0: no cap
            Runtime rt;
            rt.registry = registry;
            rt.clock = clock.is_none() || !qo::py::Truthy(clock) ? py::object(py::none()) : clock;
            rt.max_pending = max_pending;
            rt.max_namespaces = max_namespaces;
            return rt;
          }),
          py::arg("registry") = py::none(), py::arg("clock") = py::none(),
          py::arg("max_pending_requests") = py::none(), py::arg("max_namespaces") = py::none());
  communication::BindOperations(cls);
  communication::BindInternals(cls);
  qo::py::RegisterImplementation(
      qo::py::Imported(qo::py::ImportName::kSwarmCommunicationRuntime), cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryCommunicationRuntime"));
}

}  // namespace qo::modules
