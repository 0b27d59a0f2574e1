// quarlo.runtime.agent.conversation: the in-memory conversation store. Histories live in one
// dictionary from conversation id to the list of its messages, oldest first; messages are kept as
// the very dictionaries given.
//
// Concurrency: event loop thread, GIL held. No operation suspends, so each is whole for every
// other task on the loop.
#include "bridge/methods.hpp"

#include <climits>
#include "bridge/names.hpp"
#include "quarlo/runtime/agent/values.hpp"

namespace qo::mod::runtime::agent::conversation {
namespace py = pybind11;

class InMemoryConversationManager {
 public:
  InMemoryConversationManager() : store_(py::dict()) {}
  py::dict& store() { return store_; }

  // The collector's slots over the members that hold Python objects (a function of the class,
  // which may name its private members).
  static auto GcSlots() {
    return qo::py::GcMembers<InMemoryConversationManager, &InMemoryConversationManager::store_>();
  }

 private:
  py::dict store_;
};

inline InMemoryConversationManager& Self(py::handle self) {
  auto* p = qo::py::SelfPtr<InMemoryConversationManager>(self.ptr());
  if (p == nullptr) throw py::error_already_set();
  return *p;
}

inline py::object GetHistory(py::handle self, py::handle conversation_id, py::handle limit) {
  // The slice [-limit:]: 0 keeps all, -k all but the first k.
  long long lim = qo::py::ReadCount(limit, "limit", LLONG_MIN);
  PyObject* entry = PyDict_GetItemWithError(Self(self).store().ptr(), conversation_id.ptr());
  if (entry == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::list();
  }
  if (lim == LLONG_MIN) lim = -LLONG_MAX;  // -lim below must not overflow
  if (lim > PY_SSIZE_T_MAX) lim = PY_SSIZE_T_MAX;
  if (lim < -PY_SSIZE_T_MAX) lim = -PY_SSIZE_T_MAX;
  Py_ssize_t n = PyList_GET_SIZE(entry);
  Py_ssize_t start = -lim;
  if (start < 0) start += n;
  if (start < 0) start = 0;
  if (start > n) start = n;
  return qo::py::Steal(PyList_GetSlice(entry, start, n));
}

inline py::object AddMessage(py::handle self, py::handle conversation_id, py::handle message) {
  py::dict& store = Self(self).store();
  py::object entry = qo::py::DictItemOrAdd(store, conversation_id, [] { return py::list(); });
  if (PyList_Append(entry.ptr(), message.ptr()) != 0) throw py::error_already_set();
  return py::none();
}

inline py::object Reset(py::handle self, py::handle conversation_id) {
  py::dict& store = Self(self).store();
  if (PyDict_Contains(store.ptr(), conversation_id.ptr()) == 1) {
    if (PyDict_DelItem(store.ptr(), conversation_id.ptr()) != 0) throw py::error_already_set();
  } else if (PyErr_Occurred()) {
    throw py::error_already_set();
  }
  return py::none();
}

}  // namespace qo::mod::runtime::agent::conversation

namespace qo::modules {

void BindRuntimeAgentConversation(py::module_& m) {
  namespace conversation = qo::mod::runtime::agent::conversation;
  m.doc() = "The in-memory conversation store the agent runtime uses by default.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kConversationManager));
  py::class_<conversation::InMemoryConversationManager> cls(
      m, "InMemoryConversationManager",
      "Conversation histories in process memory, keyed by conversation id; nothing expires, reset drops one.",
      conversation::InMemoryConversationManager::GcSlots());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "An empty conversation store.");
  cls.def_property_readonly(
      "_store", [](conversation::InMemoryConversationManager& self) { return self.store(); },
      "The dictionary from conversation id to its list of messages.");
  qo::py::DefAsyncImmediate(cls, "get_history", qo::py::MakeFast("get_history", &conversation::GetHistory),
                            "self, conversation_id: str, limit: int = 50",
                            "A new list of the conversation's newest `limit` messages, oldest first (0: all; "
                            "-k: all but the first k); empty for an unknown id.");
  qo::py::DefAsyncImmediate(cls, "add_message", qo::py::MakeFast("add_message", &conversation::AddMessage),
                            "self, conversation_id: str, message: dict[str, Any]",
                            "Appends the message itself to the conversation, creating it when new.");
  qo::py::DefAsyncImmediate(cls, "reset", qo::py::MakeFast("reset", &conversation::Reset), "self, conversation_id: str",
                            "Drops the conversation with its whole history; an unknown id is ignored.");
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryConversationManager"));
}

}  // namespace qo::modules
