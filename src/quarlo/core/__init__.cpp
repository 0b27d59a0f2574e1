// quarlo.core: shared records (quarlo.core.types) and the generic registry (quarlo.core.registry).
//
// So far only what the provider layer uses: Message, ToolCall, Registry and RegistryError.
#include "bridge/bridge.hpp"
#include "quarlo/providers/support.hpp"

namespace qo::modules {
namespace {

struct Message {
  py::object role;
  py::object content;
  py::object metadata;
};

struct ToolCall {
  py::object id;
  py::object name;
  py::object arguments;
};

// Names in the order first registered; replacing an entry keeps its place.
class Registry {
 public:
  void Register(const std::string& name, py::object item) {
    auto it = items_.find(name);
    if (it == items_.end()) order_.push_back(name);
    items_[name] = std::move(item);
  }
  void Unregister(const std::string& name) {
    if (items_.erase(name) == 0) return;
    order_.erase(std::find(order_.begin(), order_.end(), name));
  }
  py::object Get(const std::string& name) const {
    auto it = items_.find(name);
    if (it == items_.end()) {
      py::object error = py::module_::import("quarlo.core.registry").attr("RegistryError");
      qo::py::Raise(error, "'" + name + "' is not registered");
    }
    return it->second;
  }
  std::vector<std::string> List() const { return order_; }
  bool Contains(py::handle name) const {
    if (!PyUnicode_Check(name.ptr())) return false;
    return items_.count(name.cast<std::string>()) > 0;
  }

 private:
  std::vector<std::string> order_;
  std::unordered_map<std::string, py::object> items_;
};

}  // namespace

void BindCore(py::module_& m) { m.doc() = "Core types and services."; }

void BindCoreTypes(py::module_& m) {
  m.doc() = "Shared message and tool-call records.";
  qo::py::Record<Message>(m, "Message", "A chat message: role, content and a metadata map.")
      .field("role", &Message::role)
      .field("content", &Message::content)
      .field("metadata", &Message::metadata, qo::py::kNewDict);
  qo::py::Record<ToolCall>(m, "ToolCall", "A requested tool call: id, name and an arguments map.")
      .field("id", &ToolCall::id)
      .field("name", &ToolCall::name)
      .field("arguments", &ToolCall::arguments, qo::py::kNewDict);
}

void BindCoreRegistry(py::module_& m) {
  m.doc() = "The generic name-to-item registry.";
  py::object root = py::module_::import("quarlo.errors.base").attr("QuarloError");
  py::object error = qo::py::DefineException(m, "RegistryError", root, "A registry operation failed.");
  support::DefMethod(
      error, "__init__",
      [root](py::object self, py::object message) {
        py::dict details;
        details["message"] = message;
        root.attr("__init__")(self, message, "REGISTRY_ERROR", details);
      },
      py::arg("message") = "Registry operation failed");
  py::class_<Registry>(m, "Registry", py::dynamic_attr(), "Items keyed by name, listed in the order first registered.")
      .def(py::init<>())
      .def("register", &Registry::Register, py::arg("name"), py::arg("item"),
           "Stores `item` under `name`, replacing an entry of that name in its place.")
      .def("unregister", &Registry::Unregister, py::arg("name"), "Removes the entry; nothing when absent.")
      .def("get", &Registry::Get, py::arg("name"), "The item registered under `name`; RegistryError when absent.")
      .def("list", &Registry::List, "The registered names, in the order first registered.")
      .def("__contains__", &Registry::Contains)
      .def("__len__", [](const Registry& r) { return r.List().size(); });
}

}  // namespace qo::modules
