// quarlo.swarm.communication.protocols: the protocol table PROTOCOLS (one shared protocol per
// MessageType member, built once at import) and the protocol classes. The import fails when a member
// has no protocol, so a lookup by member never misses.
#include "bridge/reexport.hpp"
#include "quarlo/swarm/communication/protocols/base.hpp"
#include "quarlo/swarm/types/handles.hpp"

namespace qo::modules {

void BindSwarmCommunicationProtocols(py::module_& m) {
  m.doc() = "The swarm's message protocols and PROTOCOLS, the protocol of every MessageType member.";
  qo::py::ImportNames(m, "quarlo.swarm.communication.protocols.base", {"MessageProtocol"});
  static constexpr std::pair<const char*, const char*> kTable[] = {
      {"DIRECT", "direct:DirectProtocol"},
      {"BROADCAST", "broadcast:BroadcastProtocol"},
      {"MULTICAST", "multicast:MulticastProtocol"},
      {"PUBSUB", "pubsub:PubSubProtocol"},
      {"EVENT", "event:EventProtocol"},
      {"REQUEST_RESPONSE", "request_response:RequestResponseProtocol"},
      {"STREAMING", "streaming:StreamingProtocol"},
  };
  py::module_::import("quarlo.swarm.types.enums");
  namespace t = qo::mod::swarm::types;
  py::object message_type = py::reinterpret_borrow<py::object>(t::Enum(t::SwarmEnum::kMessageType));
  py::dict protocols;
  for (const auto& [member, where] : kTable) {
    std::string text = where;
    std::string module = text.substr(0, text.find(':'));
    std::string cls = text.substr(text.find(':') + 1);
    qo::py::ImportNames(m, ("quarlo.swarm.communication.protocols." + module).c_str(), {cls.c_str()});
    protocols[message_type.attr(member)] = m.attr(cls.c_str())();
  }
  // Every member needs a protocol: a member added without one stops the import here.
  py::set missing;
  for (py::handle member : message_type) {
    int has = PyDict_Contains(protocols.ptr(), member.ptr());
    if (has < 0) throw py::error_already_set();
    if (has == 0) missing.add(member);
  }
  m.attr("_missing") = missing;
  if (!missing.empty()) {
    py::list values;
    for (py::handle member : missing) values.append(member.attr("value"));
    values.attr("sort")();
    std::string text = "MessageType members with no protocol: [";
    bool first = true;
    for (py::handle v : values) {
      if (!first) text += ", ";
      first = false;
      text += "'" + qo::py::Utf8(v) + "'";
    }
    text += "]";
    qo::py::RaiseBuiltin(PyExc_RuntimeError, text);
  }
  m.attr("PROTOCOLS") = protocols;
  qo::mod::swarm::protocols::KeepProtocolTable(protocols);
  py::list ordered;
  for (const char* name : {"MessageProtocol", "PROTOCOLS", "DirectProtocol", "BroadcastProtocol", "MulticastProtocol",
                           "PubSubProtocol", "EventProtocol", "RequestResponseProtocol", "StreamingProtocol"}) {
    ordered.append(name);
  }
  m.attr("__all__") = ordered;
}

}  // namespace qo::modules
