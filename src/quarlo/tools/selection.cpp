// quarlo.tools.selection: BM25 ranking of tool descriptors against a free-text query
// (rank_descriptors), and ProviderBackedTool, a Tool that runs every call through a ToolRuntime.
#include "bridge/gil.hpp"
#include "bridge/names.hpp"
#include "lib/tools/selection.hpp"

#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/typed_state.hpp"
#include "bridge/gil_turns.hpp"
#include "quarlo/tools/contracts.hpp"
#include "quarlo/tools/selection.hpp"

namespace qo::mod::tools::selection {
namespace py = pybind11;
using namespace ::qo::mod::tools;
namespace {

using qo::py::Task;

// The text fields of a descriptor (name, description, tags), non-texts dropped.
qo::selection::DocumentFields Fields(py::handle descriptor) {
  qo::selection::DocumentFields fields;
  auto add = [&](py::handle v) {
    if (PyUnicode_Check(v.ptr())) fields.push_back(qo::py::Utf8(v));
  };
  py::object tags;
  // A native descriptor is read through its fields; any other object needs the attributes name,
  // description and tags, and a missing one raises.
  if (const ToolDescriptor* d = AsToolDescriptor(descriptor)) {
    add(d->name);
    add(d->description);
    tags = d->tags.Peek();
  } else {
    add(descriptor.attr("name"));
    add(descriptor.attr("description"));
    tags = descriptor.attr("tags");
  }
  // None means no tags. With name "search", description None and tags ["web", 3] the result is
  // {"search", "web"}.
  if (!tags.is_none()) {
    for (py::handle tag : py::iter(tags)) add(tag);
  }
  return fields;
}

py::list Tokenize(py::handle text) {
  py::list out;
  for (const std::string& t : qo::selection::Tokenize(qo::py::Utf8(text))) out.append(py::str(t));
  return out;
}

}  // namespace

// Works in three phases: the texts are copied out of the Python objects, ranked without the GIL,
// and the ranks mapped back to the objects the caller passed in.
py::list RankDescriptors(py::handle query, py::handle descriptors, py::object top_k) {
  std::string q = qo::py::Utf8(query);
  // `items` and `docs` grow in step, so an index into one is valid for the other. `items` also
  // owns the descriptors, which a generator might otherwise drop after yielding them.
  std::vector<py::object> items;
  std::vector<qo::selection::DocumentFields> docs;
  qo::py::GilTurns turns;
  for (py::handle d : py::iter(descriptors)) {
    turns.Step();
    items.push_back(py::reinterpret_borrow<py::object>(d));
    docs.push_back(Fields(d));
  }
  std::optional<int64_t> k;
  if (!top_k.is_none()) k = qo::py::ReadCount(top_k, "top_k", qo::py::kNoFloor);  // past 64 bits: every descriptor
  std::vector<qo::selection::Ranked> ranked;
  bool empty_query = false;
  {
    // Only C++ strings and numbers may be touched in this block, since other Python threads can
    // run meanwhile.
    qo::py::ReleasedGil release;
    try {
      ranked = qo::selection::Rank(q, docs, k);
    } catch (const qo::selection::EmptyQuery&) {
      // Raising a Python exception needs the GIL, so the catch only sets a flag, and the
      // ValueError is raised once the block has ended.
      empty_query = true;
    }
  }
  if (empty_query) qo::py::RaiseBuiltin(PyExc_ValueError, "selection query is empty");
  py::list out;
  for (const auto& r : ranked) {
    turns.Step();
    // Ranks holding the indexes 2 and 0 return the third descriptor, then the first: the same
    // objects, not copies.
    out.append(items[r.index]);
  }
  return out;
}

namespace {

// The provider-backed tool.

// What a provider-backed tool runs through and describes, fixed at construction.
struct BackedState {
  // Each of these is an empty object after Clear, which is why readers go through HeldBy.
  py::object runtime, descriptor, required;
  std::vector<py::object> permissions;

  // Must visit every Python reference the state owns, or a cycle such as a runtime that refers
  // back to its tool could not be collected. Py_VISIT skips null pointers and returns early when
  // the visitor gives a nonzero result.
  int Traverse(visitproc visit, void* arg) const {
    Py_VISIT(runtime.ptr());
    Py_VISIT(descriptor.ptr());
    Py_VISIT(required.ptr());
    for (const py::object& p : permissions) Py_VISIT(p.ptr());
    return 0;
  }
  // Dropping a reference can run Python code that reaches this tool again. Each field is therefore
  // moved into a temporary first, so it is already empty when the old object is released.
  void Clear() {
    (void)py::object(std::move(runtime));
    (void)py::object(std::move(descriptor));
    (void)py::object(std::move(required));
    // The same order for the vector: the member is empty before its elements are released at the
    // end of the function.
    std::vector<py::object> dropped;
    dropped.swap(permissions);
  }
};

// Turns a field emptied by Clear into a RuntimeError instead of a null pointer passed on to
// Python. The returned object is a reference of its own, so it stays valid if the state changes
// later.
py::object HeldBy(const py::object& value, const char* what) {
  if (!value) qo::py::RaiseBuiltin(PyExc_RuntimeError, std::string("ProviderBackedTool ") + what + " is gone (the tool is being collected)");
  return value;
}

py::object Descriptor(py::handle self) { return HeldBy(qo::py::State<BackedState>(self).descriptor, "descriptor"); }

// Returns the types.SimpleNamespace class itself; callers call the result to make an instance.
py::object SimpleNamespace() {
  return py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTypesSimpleNamespace));
}

// Builds a tool call and a context from the keyword arguments, awaits the runtime's execute and
// unwraps the result: its output on success, an exception on failure. `self` and `kwargs` are
// taken by value so that the coroutine owns them while it is suspended.
Task<> BackedExecute(py::object self, py::kwargs kwargs) {
  py::handle tool_call_cls = qo::py::Imported(qo::py::ImportName::kToolCall);
  py::handle uuid4 = qo::py::Imported(qo::py::ImportName::kUuidUuid4);
  py::handle execution_error = qo::py::Imported(qo::py::ImportName::kToolExecutionError);
  // Copied out first: the state may be replaced while the call is suspended.
  BackedState& state = qo::py::State<BackedState>(self);
  py::object descriptor = HeldBy(state.descriptor, "descriptor");
  py::object runtime = HeldBy(state.runtime, "runtime");
  // A new list for each call, so a runtime that changes it does not change the tool's own
  // permissions.
  py::list permissions;
  for (const py::object& p : state.permissions) permissions.append(p);
  std::string hex = uuid4().attr("hex").cast<std::string>();
  // The hex form has 32 digits, of which the first 12 are kept: one starting 0123456789ab gives
  // "select_0123456789ab". The same id serves as the call's id and the context's request_id.
  py::str call_id("select_" + hex.substr(0, 12));
  py::object name = descriptor.attr("name");
  py::dict arguments;
  for (auto item : kwargs) arguments[item.first] = item.second;
  py::object call = tool_call_cls(call_id, name, arguments);
  // The context is a bare namespace with just these three attributes. Its token starts out as not
  // cancelled and nothing here changes that.
  py::object context = SimpleNamespace()(py::arg("user_permissions") = permissions, py::arg("request_id") = call_id,
                                         py::arg("cancellation_token") = SimpleNamespace()(py::arg("is_cancelled") = false));
  py::object provider = descriptor.attr("provider");
  // A provider that is not text, or is the empty text, is passed as None.
  if (!PyUnicode_Check(provider.ptr()) || py::len(provider) == 0) provider = py::none();
  py::object result = co_await qo::py::Await(
      runtime.attr("execute")(call, context, py::arg("provider") = provider));
  if (!py::bool_(result.attr("success"))) {
    py::object reason = py::str("tool failed");
    // The first field that is neither None nor falsy gives the reason. An empty error_message with
    // error_code "TIMEOUT" reports "TIMEOUT"; with both empty the text stays "tool failed".
    for (const char* field : {"error_message", "error_code"}) {
      py::object v = result.attr(field);
      if (!v.is_none() && py::bool_(v)) {
        reason = v;
        break;
      }
    }
    qo::py::Raise(execution_error, name, reason);
  }
  co_return result.attr("output");
}

}  // namespace
}  // namespace qo::mod::tools::selection

namespace qo::modules {

void BindToolsSelection(py::module_& m) {
  using namespace ::qo::mod::tools::selection;
  m.doc() = "BM25 ranking of tool descriptors, and tools that run through the tool runtime.";
  m.attr("_K1") = qo::selection::kK1;
  m.attr("_B") = qo::selection::kB;
  m.def("_tokenize", &Tokenize, py::arg("text"), "Lower-cased word tokens (runs of \\w) of the text.");
  // Joins the fields with a space so that the last word of one and the first of the next stay two
  // tokens: "web" and "search" must not become "websearch".
  m.def("_document", [](py::handle descriptor) {
    std::string joined;
    auto fields = Fields(descriptor);
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) joined += ' ';
      joined += fields[i];
    }
    return Tokenize(py::str(joined));
  }, py::arg("descriptor"), "The tokens of a descriptor's name, description and tags.");
  m.def("rank_descriptors", &RankDescriptors, py::arg("query"), py::arg("descriptors"), py::kw_only(),
        py::arg("top_k") = py::none(),
        "The descriptors that share a word with the query, best BM25 score first, cut to top_k.");

  py::object tool_base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTool));
  py::object cls = qo::py::MakeStateClass<BackedState>(
      m, "ProviderBackedTool", "A tool described by a descriptor whose every call runs through a ToolRuntime.",
      py::make_tuple(tool_base));
  qo::py::DefMethod(cls, "__init__", [](py::handle self, py::object runtime, py::object descriptor, py::object required,
                                        py::object permissions) {
    // The state is completed in a local and stored last, so an error while reading `permissions`
    // leaves `self` as it was.
    BackedState state{std::move(runtime), std::move(descriptor), std::move(required), {}};
    // A copy of its own, read once (a bare string is one permission).
    if (PyUnicode_Check(permissions.ptr())) {
      // Iterating a str would yield its characters, making "read" four permissions.
      state.permissions.push_back(permissions);
    } else {
      for (py::handle p : py::iter(permissions)) state.permissions.push_back(py::reinterpret_borrow<py::object>(p));
    }
    qo::py::InitState(self, std::move(state));
  }, py::arg("runtime"), py::arg("descriptor"), py::kw_only(), py::arg("required") = false,
     py::arg("permissions") = py::make_tuple("*"));
  // This property and the two below go through Descriptor, so after the state has been cleared
  // they raise RuntimeError.
  qo::py::DefPlainProperty(
      cls, "name", py::cpp_function([](py::handle self) { return Descriptor(self).attr("name"); }, py::name("name")),
      "The descriptor's name, read anew on every access.");
  qo::py::DefPlainProperty(
      cls, "description",
      py::cpp_function([](py::handle self) { return Descriptor(self).attr("description"); }, py::name("description")),
      "The descriptor's description, read anew on every access.");
  qo::py::DefPlainProperty(
      cls, "input_schema",
      py::cpp_function([](py::handle self) { return Descriptor(self).attr("input_schema"); }, py::name("input_schema")),
      "The descriptor's input_schema dict itself, not a copy.");
  qo::py::DefStateProperty(cls, "required", &BackedState::required, "The required flag given at construction.");
  qo::py::DefStateProperty(cls, "_runtime", &BackedState::runtime, "The runtime every call runs through.");
  qo::py::DefStateProperty(cls, "_descriptor", &BackedState::descriptor, "The descriptor the tool serves.");
  qo::py::DefPlainProperty(cls, "required_permissions",
                           py::cpp_function(
                               [](py::handle self) {
                                 py::object perms =
                                     qo::py::AttrOr(Descriptor(self), "required_permissions", py::none());
                                 py::list out;
                                 // A missing attribute, None and any falsy value such as an empty
                                 // tuple all give an empty list.
                                 if (perms.is_none() || !py::bool_(perms)) return out;
                                 for (py::handle p : py::iter(perms)) out.append(p);
                                 return out;
                               },
                               py::name("required_permissions")),
                           "A new list of the descriptor's required_permissions; empty when it has none. The "
                           "permissions given at construction play no part.");
  // The lambda takes the keyword arguments as one dict, so the names a tool accepts are not
  // checked here.
  qo::py::DefAsync(cls, "execute", py::cpp_function([](py::object self, py::kwargs kwargs) { return BackedExecute(self, kwargs); }),
                   "self, **kwargs", "Runs the call through the runtime; a failed result raises ToolExecutionError.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
