// quarlo.swarm.communication.protocols: the protocol table PROTOCOLS (one shared protocol per
// MessageType member, built once at import) and the protocol classes. The import fails when a member
// has no protocol, so a lookup by member never misses.
#include "bridge/owned_items.hpp"
#include "bridge/reexport.hpp"
#include "quarlo/swarm/communication/protocols/base.hpp"
#include "quarlo/swarm/types/handles.hpp"

namespace qo::mod::swarm::protocol_table {
namespace {

namespace py = pybind11;

// The members of `message_type` that are not keys of `table`.
py::set Missing(py::handle message_type, py::handle table) {
  py::set missing;
  for (py::handle member : message_type) {
    int has = PySequence_Contains(table.ptr(), member.ptr());
    if (has < 0) throw py::error_already_set();
    if (has == 0) qo::py::SetAdd(missing, member);
  }
  return missing;
}

// RuntimeError "MessageType members with no protocol: ['a', 'b']" (values sorted) unless `missing`
// is empty.
void RefuseMissing(py::handle missing) {
  if (PySet_GET_SIZE(missing.ptr()) == 0) return;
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

}  // namespace
}  // namespace qo::mod::swarm::protocol_table

namespace qo::modules {

void BindSwarmCommunicationProtocols(py::module_& m) {
  using qo::mod::swarm::protocol_table::Missing;
  using qo::mod::swarm::protocol_table::RefuseMissing;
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
  qo::py::ImportModule("quarlo.swarm.types.enums");
  namespace types = qo::mod::swarm::types;
  py::object message_type = py::reinterpret_borrow<py::object>(types::Enum(types::SwarmEnum::kMessageType));
  py::dict protocols;
  for (const auto& [member, where] : kTable) {
    std::string text = where;
    std::string module = text.substr(0, text.find(':'));
    std::string cls = text.substr(text.find(':') + 1);
    qo::py::ImportNames(m, ("quarlo.swarm.communication.protocols." + module).c_str(), {cls.c_str()});
    protocols[message_type.attr(member)] = m.attr(cls.c_str())();
  }
  // Every member needs a protocol: a member added without one stops the import here.
  m.attr("_missing") = Missing(message_type, protocols);
  RefuseMissing(m.attr("_missing"));
  m.attr("PROTOCOLS") = protocols;
  qo::py::DefFunction(m, "_check_table",
                      qo::py::MakeFast("_check_table",
                                       [message_type](py::object table) {
                                         py::set missing = Missing(message_type, table);
                                         RefuseMissing(missing);
                                         return missing;
                                       }),
                      "table",
                      "The load-time check of a protocol table: the set of MessageType members without an entry "
                      "(empty), or RuntimeError naming them.");
  py::list ordered;
  for (const char* name : {"MessageProtocol", "PROTOCOLS", "DirectProtocol", "BroadcastProtocol", "MulticastProtocol",
                           "PubSubProtocol", "EventProtocol", "RequestResponseProtocol", "StreamingProtocol"}) {
    ordered.append(name);
  }
  m.attr("__all__") = ordered;
}

}  // namespace qo::modules
