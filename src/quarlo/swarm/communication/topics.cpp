// Subscriptions and publishing. See topics.hpp.
#include "quarlo/swarm/communication/topics.hpp"
#include "bridge/owned_items.hpp"

#include "lib/telemetry/ids.hpp"
#include "quarlo/swarm/communication/expiry.hpp"
#include "quarlo/swarm/communication/fan_out.hpp"
#include "quarlo/swarm/registry/in_memory.hpp"

namespace qo::mod::swarm::communication {
namespace py = pybind11;

// Subscribing writes two entries, the subscriber in its topic's inner dict and the topic under the
// subscription id, and unsubscribing removes both, so the two maps must change together.
// Publishing takes a fresh list from TopicSubscribers and hands it to FanOut, so a subscription
// added or dropped while the sends are awaited does not alter that list.
py::object TopicSubscribers(Runtime& rt, py::handle topic, py::handle tenant) {
  Namespace* s = Read(rt, tenant, Map::kTopics);
  py::list out;
  if (s == nullptr) return out;
  py::object inner = qo::py::DictItem(s->topics, topic);
  if (!inner) return out;
  for (auto [sid, subscriber] : py::reinterpret_borrow<py::dict>(inner)) out.append(subscriber);
  return out;
}

qo::py::Task<py::object> Subscribe(py::object self, py::object topic, py::object subscriber, py::object tenant) {
  Runtime& rt = State(self);
  if (!rt.registry.is_none()) {
    py::object found;
    // The built-in lookup needs no await; only when it returns false is the registry's own `get`
    // called and awaited.
    if (!qo::mod::swarm::registry::LookupBuiltin(rt.registry, subscriber, tenant, &found)) {
      found = co_await qo::py::MaybeAwait(rt.registry.attr("get")(subscriber, py::arg("tenant") = tenant));
    }
    if (found.is_none()) qo::py::Raise(types::Error(types::SwarmErrorClass::kOrganizationNotFound), subscriber);
  }
  // Fetched after the await above, and nothing below suspends, so no other task can come between
  // the search for an existing subscription and the insert.
  Namespace& s = Write(rt, tenant, Map::kTopics);
  py::object inner = qo::py::DictItemOrAdd(s.topics, topic, [] { return py::dict(); });
  for (auto [sid, held] : qo::py::DictPairs(inner)) {
    // A second subscribe by an equal subscriber returns the id it already has, so one publish
    // lists it once.
    if (qo::py::Equal(held, subscriber)) co_return py::reinterpret_borrow<py::object>(sid);
  }
  py::str sid(qo::telemetry::NewUuid4Hex());
  inner[sid] = subscriber;
  Write(rt, tenant, Map::kSubs).sub_topic[sid] = topic;
  co_return sid;
}

void Unsubscribe(py::object self, py::object sid, py::object subscriber, py::object tenant) {
  Runtime& rt = State(self);
  Namespace* subs = Read(rt, tenant, Map::kSubs);
  py::object topic = subs != nullptr ? qo::py::DictItem(subs->sub_topic, sid) : py::object();
  if (!topic) {
    py::dict details;
    details["subscription_id"] = sid;
    RaiseComm("unknown subscription " + Text(Quoted(sid)), "SUBSCRIPTION_NOT_FOUND", details);
  }
  Namespace* topics = Read(rt, tenant, Map::kTopics);
  py::object inner = topics != nullptr ? qo::py::DictItem(topics->topics, topic) : py::object();
  py::object owner = inner ? qo::py::DictItem(inner, sid) : py::object();
  // A missing inner entry is reported like another subscriber's: only the id's owner gets past
  // this point, and nothing has been removed yet.
  if (!owner || !qo::py::Equal(owner, subscriber)) {
    py::dict details;
    details["subscription_id"] = sid;
    details["subscriber_id"] = subscriber;
    RaiseComm("subscription " + Text(Quoted(sid)) + " does not belong to " + Text(Quoted(subscriber)),
              "SUBSCRIPTION_NOT_OWNED", details);
  }
  qo::py::DictDiscard(inner, sid);
  qo::py::DictDiscard(subs->sub_topic, sid);
}

qo::py::Task<py::object> Publish(py::object self, py::object topic, py::object sender, py::object content,
                                 py::object tenant) {
  Runtime& rt = State(self);
  SweepBeforeSending(self, tenant);
  py::object receivers = TopicSubscribers(rt, topic, tenant);
  py::dict metadata;
  metadata["topic"] = topic;
  py::object out = co_await FanOut(self, sender, content, receivers,
                                    py::reinterpret_borrow<py::object>(PubSubType()), "publish", metadata,
                                    tenant);
  co_return out;
}

}  // namespace qo::mod::swarm::communication
