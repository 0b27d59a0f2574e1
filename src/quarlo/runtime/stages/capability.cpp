// quarlo.runtime.stages.capability: CapabilityResolutionStage and the capability type names.
#include "quarlo/runtime/stages/base.hpp"
#include "quarlo/runtime/state.hpp"

namespace qo::mod::runtime::stages::capability {
namespace py = pybind11;

using qo::py::IsMapping;

// Hints must be a mapping; anything else is refused with the value named.
py::object CheckedHints(py::handle hints, const char* where) {
  // The same check serves the hints and the metadata that holds them, so the error names the field
  // "capability_hints" in both cases; `where` tells the sources apart.
  if (!IsMapping(hints)) {
    qo::py::ThrowException(qo::mod::runtime::MakeValidation(
        py::str("capability_hints"), py::str(std::string("expected a mapping in ") + where + ", got " +
                                             qo::py::TypeName(hints) + " " + qo::py::Repr(hints))));
  }
  // This is a new reference to the caller's own mapping, not a copy.
  return py::reinterpret_borrow<py::object>(hints);
}

// mapping.get(key), or null when the key is absent.
py::object Entry(py::handle mapping, const char* key) {
  // A null return means the key is absent, while a key that holds None gives a non-null object.
  // Execute relies on this difference.
  py::str k(key);
  // Only an exact dict takes the direct lookup. A dict subclass goes through the general protocol
  // below, so its own __contains__ and __getitem__ are honoured.
  if (PyDict_CheckExact(mapping.ptr())) {
    // The lookup gives null both for an absent key and for a failed one (a key comparison may
    // raise), so the error indicator decides. The reference found is borrowed, hence
    // reinterpret_borrow.
    PyObject* found = PyDict_GetItemWithError(mapping.ptr(), k.ptr());
    if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return found == nullptr ? py::object() : py::reinterpret_borrow<py::object>(found);
  }
  // Asking first keeps an absent key from raising KeyError, or from adding an entry to a
  // defaultdict.
  int has = PySequence_Contains(mapping.ptr(), k.ptr());
  if (has < 0) throw py::error_already_set();
  if (has == 0) return py::object();
  return qo::py::Steal(PyObject_GetItem(mapping.ptr(), k.ptr()));
}

// One source is used as a whole and the two are not merged. With {"type": "embed"} in the
// extensions and {"type": "search", "model": "m1"} in the metadata, the result is {"type":
// "embed"} and no model is set.
py::object Hints(qo::mod::runtime::Context& c) {
  // 1: hints in the context's extensions win when present and not empty.
  if (c.extensions && !c.extensions.is_none()) {
    py::object hints = Entry(c.extensions, "capability_hints");
    // Truthiness is tested before the mapping check, so an empty list here falls through to the
    // metadata, while a non-empty list is refused.
    if (hints && !hints.is_none() && qo::py::Truthy(hints)) return CheckedHints(hints, "the context's extensions");
  }
  // 2: else the request's metadata. None under "capability_hints" counts as no hints.
  py::object request = c.request ? c.request : py::none();
  // Having no hints is expressed as a new empty dict, so Execute can look up its keys without a
  // null check.
  if (request.is_none()) return py::dict();
  py::object metadata = qo::py::AttrOr(request, "metadata", py::none());
  if (metadata.is_none() || !qo::py::Truthy(metadata)) return py::dict();
  // The metadata must itself be a mapping before it is searched. Unlike in the extensions, an
  // empty list under the key is refused here, because only None counts as no hints.
  py::object hints = Entry(CheckedHints(metadata, "the request's metadata"), "capability_hints");
  if (!hints || hints.is_none()) return py::dict();
  return CheckedHints(hints, "the request's metadata");
}

class CapabilityResolutionStage final : public qo::mod::runtime::NativeStage {
 public:
  py::handle NameObject() const override {
    static py::handle name = qo::py::Name(Name());
    return name;
  }
  const char* Name() const override { return "capability_resolution"; }
  long long Priority() const override { return 30; }

  // Copies the capability type ("chat" by default) and the provider, model and agent hints into
  // the context.
  qo::py::Task<py::object> Execute(py::object context, py::object next_stage) override {
    qo::mod::runtime::Context& c = qo::mod::runtime::ContextOf(context);
    // This comes before the first write to the context, so refused hints leave the context as it
    // was. The refusal leaves Execute as an exception, not as an ERROR result.
    py::object hints = Hints(c);
    py::object type = Entry(hints, "type");
    // {} and {"type": None} both give "chat"; {"type": "embed"} gives "embed". The value is not
    // compared with the CapabilityType names.
    c.capability_type = (!type || type.is_none()) ? py::str("chat") : type;
    // The condition tests the pointer, not the value: {"provider": None} sets provider_name to
    // None, while an absent key leaves the name already in the context. The same goes for model
    // and agent.
    if (py::object v = Entry(hints, "provider")) c.provider_name = v;
    if (py::object v = Entry(hints, "model")) c.model_name = v;
    if (py::object v = Entry(hints, "agent")) c.agent_name = v;
    // CallNext takes plain handles, so the references stay with this coroutine's parameters and
    // keep both objects alive across the await.
    auto pending = qo::mod::runtime::CallNext(std::move(next_stage), std::move(context));
    py::object result = co_await pending;
    co_return result;
  }
};

}  // namespace qo::mod::runtime::stages::capability

namespace qo::modules {

void BindRuntimeStagesCapability(py::module_& m) {
  namespace stages_capability = qo::mod::runtime::stages::capability;
  m.doc() = "CapabilityResolutionStage: reads the capability hints into the request context.";
  py::dict ns;
  // Each pair becomes a class attribute, so CapabilityType.EMBED is the string "embed".
  for (auto [name, value] : {std::pair{"CHAT", "chat"}, std::pair{"COMPLETE", "complete"},
                             std::pair{"EMBED", "embed"}, std::pair{"SEARCH", "search"}, std::pair{"TOOL", "tool"},
                             std::pair{"WORKFLOW", "workflow"}}) {
    ns[name] = value;
  }
  qo::py::MakePlainClass(m, "CapabilityType", py::tuple(), ns,
                         "The capability type names (plain strings, not an enumeration).");
  auto cls = qo::mod::runtime::BindNativeStage<stages_capability::CapabilityResolutionStage>(
      m, "CapabilityResolutionStage",
      "The third built-in stage (\"capability_resolution\", priority 30): takes the hints under\n"
      "\"capability_hints\" of the context's extensions (when present and not empty) or else of the request's\n"
      "metadata, and sets the context's capability_type (\"chat\" unless given) and, for the hints given,\n"
      "provider_name, model_name and agent_name. Hints that are no mapping are refused with a ValidationError.");
  cls.def(py::init([]() { return stages_capability::CapabilityResolutionStage(); }));
  qo::py::DefPositionalSignature(cls, "__init__", "self");
  m.attr("__all__") = py::list(py::make_tuple("CapabilityType", "CapabilityResolutionStage"));
}

}  // namespace qo::modules
