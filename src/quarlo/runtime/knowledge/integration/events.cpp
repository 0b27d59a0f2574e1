// quarlo.runtime.knowledge.integration.events: typed records of one change to the knowledge base,
// each an Event (name, data, timestamp) with the source, the chunks and the kind of change.
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/events/base.hpp"

namespace qo::mod::runtime::knowledge::integration::events {

namespace py = pybind11;

namespace {

// One struct per record class (pybind11 binds one class per C++ type).
template <int Kind>
struct Changed {
  std::string name;
  py::dict data;
  std::string timestamp;
  // Held as plain Python objects, so the C++ types set no limit on what these three store, unlike
  // the string and dict members above.
  py::object source_id, chunk_ids, change_type;
};

// Each call needs its own Kind, because pybind11 refuses to register one C++ type twice. The
// returned class handle can serve as the base of a later call.
template <int Kind>
py::handle BindOne(py::module_& m, py::handle base, const char* name, const char* change_type, const char* doc) {
  using T = Changed<Kind>;
  // The instantiations are unrelated C++ types; the class hierarchy exists only in Python, through
  // `base`.
  qo::py::Record<T> rec(m, name, doc, base);
  // `name` is the one field without a default. The dict and list defaults are made anew for each
  // event, so two events do not share a container.
  rec.field("name", &T::name)
      .field("data", &T::data, qo::py::kNewDict)
      .field("timestamp", &T::timestamp, qo::py::UnshownFactory([] { return qo::mod::events::UtcNowIso(); }))
      .field("source_id", &T::source_id, py::object(py::str("")))
      .field("chunk_ids", &T::chunk_ids, qo::py::kNewList)
      .field("change_type", &T::change_type, py::object(py::str(change_type)));
  return rec.cls();
}

void Bind(py::module_& m) {
  m.doc() = "Knowledge change events: KnowledgeChangedEvent and its ingested, updated, deleted and reindexed kinds.";
  py::handle event = qo::py::Imported(qo::py::ImportName::kEvent);
  // Bound first because its class is the base of the four kinds below; an isinstance test against
  // it therefore matches all of them. Its own change_type defaults to an empty string.
  py::handle changed = BindOne<0>(m, event, "KnowledgeChangedEvent", "",
                                  "One change to the knowledge base: an Event with the source id, chunk ids and kind.");
  BindOne<1>(m, changed, "KnowledgeIngestedEvent", "ingested", "A source was ingested.");
  BindOne<2>(m, changed, "KnowledgeUpdatedEvent", "updated", "Chunks were updated.");
  BindOne<3>(m, changed, "KnowledgeDeletedEvent", "deleted", "Chunks or a source were deleted.");
  BindOne<4>(m, changed, "KnowledgeReindexedEvent", "reindexed", "A source was reindexed.");
  m.attr("__all__") = py::list(py::make_tuple("KnowledgeChangedEvent", "KnowledgeIngestedEvent", "KnowledgeUpdatedEvent",
                                              "KnowledgeDeletedEvent", "KnowledgeReindexedEvent"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::integration::events

namespace qo::modules {
void BindRuntimeKnowledgeIntegrationEvents(pybind11::module_& m) {
  qo::mod::runtime::knowledge::integration::events::Bind(m);
}
}  // namespace qo::modules
