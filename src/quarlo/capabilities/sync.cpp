// quarlo.capabilities.sync: capabilities from the LLM provider classes of a provider registry.
#include "quarlo/capabilities/entries.hpp"

#include "bridge/names.hpp"

namespace qo::mod::capabilities::sync {
namespace py = pybind11;
using qo::mod::capabilities::Category;

struct CategoryRow {
  const char* name;
  Category category;
};
constexpr CategoryRow kCategoryMap[] = {
    {"chat", Category::kLanguageModel},     {"completion", Category::kLanguageModel},
    {"embedding", Category::kEmbedding},    {"rerank", Category::kEmbedding},
    {"vision", Category::kVision},          {"image_generation", Category::kVision},
    {"audio", Category::kAudio},            {"speech_to_text", Category::kAudio},
    {"text_to_speech", Category::kAudio},   {"moderation", Category::kSafety},
    {"tool_use", Category::kTool},          {"mcp", Category::kTool},
};

Category CategoryOf(const std::string& name) {
  for (const auto& row : kCategoryMap) {
    if (name == row.name) return row.category;
  }
  return Category::kLanguageModel;
}

bool IsRegistered(py::handle capability_registry, py::handle name) {
  py::object names = capability_registry.attr("list")();
  return names.contains(name);
}

void SyncProvider(py::handle capability_registry, py::handle provider_registry, py::handle provider_name) {
  py::handle descriptor_cls = qo::py::Imported(qo::py::ImportName::kCapabilityDescriptor);
  py::handle entry_cls = qo::py::Imported(qo::py::ImportName::kImplementationEntry);
  py::object provider_cls = provider_registry.attr("get")(provider_name);
  py::object declared = py::getattr(provider_cls, "capabilities", py::list());
  std::string provider = py::cast<std::string>(py::str(provider_name));
  for (py::handle capability : declared) {
    if (IsRegistered(capability_registry, capability)) continue;
    std::string name = py::cast<std::string>(py::str(capability));
    py::object descriptor = descriptor_cls(
        py::arg("name") = capability, py::arg("version") = "1.0.0",
        py::arg("category") = qo::py::ToPython(CategoryOf(name)), py::arg("owner") = provider,
        py::arg("description") = name + " capability from " + provider);
    py::object entry = entry_cls(py::arg("name") = provider, py::arg("plugin") = provider,
                                 py::arg("implementation") = provider_cls, py::arg("priority") = 50);
    py::object health = entry.attr("health");
    health.attr("status") = qo::py::ToPython(qo::mod::capabilities::HealthState::kHealthy);
    health.attr("health_score") = 1.0;
    py::list entries;
    entries.append(entry);
    capability_registry.attr("register")(py::arg("descriptor") = descriptor, py::arg("implementations") = entries);
  }
}

void Sync(py::object capability_registry, py::object provider_registry) {
  py::object names = provider_registry.attr("list")();
  for (py::handle provider_name : names) {
    try {
      SyncProvider(capability_registry, provider_registry, provider_name);
    } catch (py::error_already_set& e) {
      if (!qo::py::IsOrdinary(e)) throw;
      // The provider is skipped and the sync goes on; the reason is logged rather than lost.
      py::handle logger = qo::py::Once([&] { return qo::py::HostLogger("quarlo.capabilities.sync"); });
      qo::py::LogWarning(logger, "capability sync skipped provider %r: %s: %s", provider_name,
                             qo::py::TypeName(e.value()), py::str(e.value()));
    }
  }
}

}  // namespace qo::mod::capabilities::sync

namespace qo::modules {

void BindCapabilitiesSync(py::module_& m) {
  namespace sy = qo::mod::capabilities::sync;
  m.doc() = "Capabilities from the provider classes of an LLM provider registry.";
  qo::py::ImportModule("quarlo.capabilities.descriptor");
  qo::py::ImportModule("quarlo.capabilities.implementation");
  py::dict table;
  for (const auto& row : sy::kCategoryMap) table[row.name] = qo::py::ToPython(row.category);
  m.attr("_CAPABILITY_CATEGORY_MAP") = qo::py::Imported(qo::py::ImportName::kTypesMappingProxyType)(table);
  m.def("sync_from_provider_registry", &sy::Sync, py::arg("capability_registry"), py::arg("provider_registry"),
        "Registers, for each provider class that declares `capabilities`, every declared capability name not yet "
        "registered, with one HEALTHY entry whose implementation is the class. A provider that fails is skipped "
        "(logged as a warning).");
  qo::mod::capabilities::DefSignature(m, "sync_from_provider_registry", "capability_registry, provider_registry");
  m.attr("__all__") = py::list(py::make_tuple("sync_from_provider_registry"));
}

}  // namespace qo::modules
