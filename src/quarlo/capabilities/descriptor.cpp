// quarlo.capabilities.descriptor: the capability categories and the capability descriptor.
#include "quarlo/capabilities/entries.hpp"

namespace qo::modules {

void BindCapabilitiesDescriptor(py::module_& m) {
  using qo::mod::capabilities::Category;
  using qo::mod::capabilities::Descriptor;
  m.doc() = "What a capability is: its category and its descriptor.";
  qo::py::Enum<Category>(m, "CapabilityCategory",
                         {{Category::kLanguageModel, "LANGUAGE_MODEL", "language_model"},
                          {Category::kEmbedding, "EMBEDDING", "embedding"},
                          {Category::kVision, "VISION", "vision"},
                          {Category::kAudio, "AUDIO", "audio"},
                          {Category::kSafety, "SAFETY", "safety"},
                          {Category::kTool, "TOOL", "tool"},
                          {Category::kAgent, "AGENT", "agent"},
                          {Category::kMemory, "MEMORY", "memory"},
                          {Category::kKnowledge, "KNOWLEDGE", "knowledge"},
                          {Category::kWorkflow, "WORKFLOW", "workflow"}},
                         qo::py::EnumKind::kStr, "The ten capability categories; a member equals its text.");
  qo::py::Record<Descriptor> rec(m, "CapabilityDescriptor",
                                 "A capability: name (the registry key), version, category, owner, description, "
                                 "tags, flags, UTC creation and update times and two hook lists (stored only).");
  rec.untracked_while_atomic()
      .field("name", &Descriptor::name)
      .field("version", &Descriptor::version)
      .field("category", &Descriptor::category)
      .field("owner", &Descriptor::owner)
      .field("description", &Descriptor::description)
      .field("tags", &Descriptor::tags, qo::py::kNewList)
      .field("streaming_support", &Descriptor::streaming_support, false)
      .field("disabled", &Descriptor::disabled, false)
      .field("created_at", &Descriptor::created_at, qo::py::UnshownFactory(&qo::mod::capabilities::UtcNow))
      .field("updated_at", &Descriptor::updated_at, qo::py::UnshownFactory(&qo::mod::capabilities::UtcNow))
      .field("before_hooks", &Descriptor::before_hooks, qo::py::kNewList)
      .field("after_hooks", &Descriptor::after_hooks, qo::py::kNewList);
  rec.cls().def(
      "disable",
      [](Descriptor& d) {
        d.disabled = true;
        d.updated_at = qo::mod::capabilities::UtcNow();
      },
      "Marks the capability disabled and stamps updated_at (on every call).");
  rec.cls().def(
      "enable",
      [](Descriptor& d) {
        d.disabled = false;
        d.updated_at = qo::mod::capabilities::UtcNow();
      },
      "Marks the capability enabled and stamps updated_at (on every call).");
  qo::mod::capabilities::DefSignature(rec.cls(), "disable", "self");
  qo::mod::capabilities::DefSignature(rec.cls(), "enable", "self");
  m.attr("__all__") = py::list(py::make_tuple("CapabilityCategory", "CapabilityDescriptor"));
}

}  // namespace qo::modules
