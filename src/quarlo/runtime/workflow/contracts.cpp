// quarlo.runtime.workflow.contracts: the workflow definition records with their dictionary form,
// the run statuses and the run records. Records are plain mutable value records that store every
// value unchanged; nothing is validated on construction or on reading the dictionary form, but for
// the durations a node or a request gives (time-outs, retry delays): NaN there is refused.
#include "quarlo/runtime/workflow/contracts.hpp"

#include <cmath>

#include "bridge/names.hpp"
#include "bridge/plain.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::workflow::contracts {

namespace {


// Gives the C++ record inside a Python object only when the object is of the bound class itself;
// for other objects, and for a record that is not constructed yet, the result is null. OutputOf,
// PeekContextMap, ContextMapForWrite and EachToDict take null as the sign to go through the
// object's Python attributes instead, so null is an ordinary answer and not an error. The pointer
// refers into the Python object and owns nothing: it is good only while the caller keeps that
// object alive.
template <class T>
T* Exactly(py::handle obj) {
  if (!qo::py::IsExactly<T>(obj)) return nullptr;
  // An instance of the class itself has pybind11's simple layout: its value pointer is read
  // directly, without the registry lookups of the general path. It is null until the holder is
  // made (the collector may visit an instance before its __init__ has run).
  auto* inst = reinterpret_cast<py::detail::instance*>(obj.ptr());
  if (inst->simple_layout) {
    // In the simple layout the first slot of simple_value_holder is the value pointer and the
    // holder comes after it, so slot 0 can be cast to T* as it is.
    return inst->simple_holder_constructed ? static_cast<T*>(inst->simple_value_holder[0]) : nullptr;
  }
  // An instance without the simple layout keeps its value pointers elsewhere, so slot 0 must not
  // be read for it; the general lookup is used.
  return qo::py::ValueOrNull<T>(obj.ptr());
}

// Reads the keys of one dictionary form. A dict is read directly; any other mapping through the
// mapping protocol; anything else is refused with TypeError naming the record.
class Reader {
 public:
  // Both arguments are kept as plain pointers without a reference: the caller has to hold `data`
  // and the text of `record` for as long as the Reader lives. The FromDict functions do so by
  // passing their own argument and a literal.
  Reader(py::handle data, const char* record) : data_(data), record_(record) {
    // PyDict_Check also accepts subclasses of dict, so these are read from the dict storage
    // itself: an overridden __getitem__ or a __missing__ of such a subclass is not called.
    is_dict_ = PyDict_Check(data.ptr());
    if (!is_dict_) {
      py::handle mapping = qo::py::Imported(qo::py::ImportName::kCollectionsAbcMapping);
      // The instance test can run Python code and fail, which gives -1. That error is passed on as
      // it is, apart from the 0 of an object that simply is no mapping.
      int ok = PyObject_IsInstance(data.ptr(), mapping.ptr());
      if (ok < 0) throw py::error_already_set();
      if (ok == 0) {
        qo::py::RaiseBuiltin(PyExc_TypeError, std::string(record) + ".from_dict: data must be a dict with str keys, not " +
                                                  qo::py::TypeName(data));
      }
    }
  }

  // The value under `key`, or null when the key is absent.
  py::object Get(const char* key) const {
    // Absent and None are kept apart throughout: an absent key gives a null object, while
    // {"timeout": None} gives None as a present value. Required, Or, DictOrFresh, ListOrFresh and
    // ReadEach all rest on this difference.
    PyObject* k = qo::py::Name(key);
    if (is_dict_) {
      // The lookup returns null both for a missing key and for a failed hash or comparison; only
      // PyErr_Occurred tells them apart. The value it returns is borrowed from the dict, so a
      // reference is taken before any other code can change the dict.
      PyObject* v = PyDict_GetItemWithError(data_.ptr(), k);
      if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
      return v != nullptr ? py::reinterpret_borrow<py::object>(v) : py::object();
    }
    // Membership is asked first, so that a mapping without the key yields null here and not a
    // KeyError from its subscript. The price is two calls into the mapping for a key that is
    // present.
    int has = PySequence_Contains(data_.ptr(), k);
    if (has < 0) throw py::error_already_set();
    if (has == 0) return py::object();
    return qo::py::Steal(PyObject_GetItem(data_.ptr(), k));
  }

  // Present or KeyError(key), as a subscript of the map raises it.
  py::object Required(const char* key) const {
    // Only presence is tested: {"name": None} passes and hands on None, while {} raises KeyError
    // with the key as its argument.
    py::object v = Get(key);
    if (!v) qo::py::Raise(py::handle(PyExc_KeyError), py::str(key));
    return v;
  }

  // The fallback stands in for an absent key only. With {"max_visits": None} the result is None
  // and not the fallback 1; with {} it is 1.
  py::object Or(const char* key, py::object fallback) const {
    py::object v = Get(key);
    return v ? v : fallback;
  }

  // Absent or empty-like: a fresh dict; otherwise the value itself.
  py::object DictOrFresh(const char* key) const {
    // None, {}, 0 and "" all count as empty-like and give a new dict, so an empty dict of the
    // caller's is not shared with the record. A value with content is shared: a later change to it
    // shows in both places. Its type is not looked at here.
    py::object v = Get(key);
    if (!v || !qo::py::Truthy(v)) return py::dict();
    return v;
  }

  // Absent or empty-like: a fresh list; otherwise a new list of the value's elements.
  py::object ListOrFresh(const char* key) const {
    // In contrast to DictOrFresh, a value with content is copied as well, so the record's list can
    // grow without touching the caller's. The elements themselves are shared. A tuple ("a", "b")
    // comes out as the list ["a", "b"], and a value that cannot be iterated raises.
    py::object v = Get(key);
    if (!v || !qo::py::Truthy(v)) return py::list();
    return qo::py::Steal(PySequence_List(v.ptr()));
  }

 private:
  // Borrowed, see the constructor: no reference is held.
  py::handle data_;
  const char* record_;
  // Settled once in the constructor; it decides which of the two read paths Get takes for every
  // key.
  bool is_dict_ = false;
};

// Reads all nine keys and then calls `cls` with keywords, so a subclass gets an instance of its
// own kind and the checks attached to __init__ run for the dictionary form too. Keys it does not
// know are ignored without an error. WorkflowFromDict uses it for each element of "nodes".
py::object NodeFromDict(py::handle cls, py::handle data) {
  Reader r(data, "NodeDefinition");
  // The required keys are read first and in this order: with both missing, the KeyError names
  // "name".
  py::object name = r.Required("name");
  py::object node_type = r.Required("node_type");
  py::object config = r.DictOrFresh("config");
  py::object timeout = r.Or("timeout", py::none());
  py::object retry_policy = r.Or("retry_policy", py::none());
  py::object compensation = r.Or("compensation", py::none());
  py::object dependencies = r.ListOrFresh("dependencies");
  // This fallback repeats the default which the binding of NodeDefinition gives the field. Because
  // the value is always passed on explicitly, the default of the binding does not apply here, and
  // the two have to be changed together.
  py::object max_visits = r.Or("max_visits", py::int_(1));
  py::object metadata = r.DictOrFresh("metadata");
  return cls(py::arg("name") = name, py::arg("node_type") = node_type, py::arg("config") = config,
             py::arg("timeout") = timeout, py::arg("retry_policy") = retry_policy,
             py::arg("compensation") = compensation, py::arg("dependencies") = dependencies,
             py::arg("max_visits") = max_visits, py::arg("metadata") = metadata);
}

// Works as NodeFromDict does, with "source" and "target" as the required keys. Neither name is
// compared with the nodes of a workflow, since an edge is read on its own.
py::object EdgeFromDict(py::handle cls, py::handle data) {
  Reader r(data, "EdgeDefinition");
  py::object source = r.Required("source");
  py::object target = r.Required("target");
  // The same default as in the binding of EdgeDefinition; keep both equal, or an edge read from a
  // dict would differ from one made by the constructor.
  py::object edge_type = r.Or("edge_type", py::str("success"));
  py::object condition = r.Or("condition", py::none());
  py::object config = r.DictOrFresh("config");
  py::object metadata = r.DictOrFresh("metadata");
  return cls(py::arg("source") = source, py::arg("target") = target, py::arg("edge_type") = edge_type,
             py::arg("condition") = condition, py::arg("config") = config, py::arg("metadata") = metadata);
}

// Each element of `items` (absent: none) read by `read` into a new list.
py::list ReadEach(py::handle items, py::handle cls, py::object (*read)(py::handle, py::handle)) {
  py::list out;
  // `items` is a null object when the key was absent, and this gives an empty list. A present None
  // is not null: it goes on to PyObject_GetIter, which refuses it with TypeError.
  if (!items) return out;
  py::object iter = qo::py::Steal(PyObject_GetIter(items.ptr()));
  // Any iterable is taken, and each step yields a new reference that `element` owns. A dict of
  // nodes by name is iterated by its keys, so `read` receives the text of a name and the Reader
  // refuses it with TypeError.
  while (PyObject* item = PyIter_Next(iter.ptr())) {
    py::object element = py::reinterpret_steal<py::object>(item);
    out.append(read(cls, element));
  }
  // PyIter_Next returns null at the end and also when the iterator raised. Without this test a
  // failure halfway would pass for a shorter list.
  if (PyErr_Occurred()) throw py::error_already_set();
  return out;
}

// Only "name" is required here, though the constructor also wants version, description, nodes and
// edges: {"name": "a"} gives version "1.0.0", an empty description and no nodes or edges.
py::object WorkflowFromDict(py::handle cls, py::handle data) {
  Reader r(data, "WorkflowDefinition");
  py::object name = r.Required("name");
  py::object version = r.Or("version", py::str("1.0.0"));
  py::object description = r.Or("description", py::str(""));
  // The elements are built as NodeDefinition and EdgeDefinition themselves, even when `cls` is a
  // subclass of WorkflowDefinition. Nodes come before edges, so when both lists hold a bad element
  // the error of the node is the one raised.
  py::list nodes = ReadEach(r.Get("nodes"), py::type::of<NodeDefinition>(), &NodeFromDict);
  py::list edges = ReadEach(r.Get("edges"), py::type::of<EdgeDefinition>(), &EdgeFromDict);
  py::object input_schema = r.Or("input_schema", py::none());
  py::object output_schema = r.Or("output_schema", py::none());
  py::object variables = r.DictOrFresh("variables");
  py::object tags = r.ListOrFresh("tags");
  py::object category = r.Or("category", py::none());
  py::object enabled = r.Or("enabled", py::bool_(true));
  py::object max_concurrency = r.Or("max_concurrency", py::none());
  py::object channels = r.DictOrFresh("channels");
  py::object channel_defaults = r.DictOrFresh("channel_defaults");
  py::object max_total_visits = r.Or("max_total_visits", py::none());
  py::object metadata = r.DictOrFresh("metadata");
  // The keywords go through the __init__ of `cls`, so the checks of max_concurrency and
  // max_total_visits attached to the class apply to a workflow read from a dict as well.
  return cls(py::arg("name") = name, py::arg("version") = version, py::arg("description") = description,
             py::arg("nodes") = nodes, py::arg("edges") = edges, py::arg("input_schema") = input_schema,
             py::arg("output_schema") = output_schema, py::arg("variables") = variables, py::arg("tags") = tags,
             py::arg("category") = category, py::arg("enabled") = enabled,
             py::arg("max_concurrency") = max_concurrency, py::arg("channels") = channels,
             py::arg("channel_defaults") = channel_defaults, py::arg("max_total_visits") = max_total_visits,
             py::arg("metadata") = metadata);
}

// Returns a reference where Exactly returns a pointer that may be null: the to_dict methods below
// work on their own `self` and have no other path to fall back on.
template <class T>
const T& Own(py::handle self) {
  return qo::py::Self<T>(self);
}

// Writes the keys that NodeFromDict reads, so the result can be given back to from_dict. The
// insertion order is the order of the keys in the dict. The values are the record's own objects:
// changing d["config"] in place changes the node. A new field has to be added here, in
// NodeFromDict, in the struct and in the binding.
py::dict NodeToDict(const NodeDefinition& n) {
  py::dict d;
  d["name"] = n.name;
  d["node_type"] = n.node_type;
  d["config"] = n.config;
  d["timeout"] = n.timeout;
  d["retry_policy"] = n.retry_policy;
  d["compensation"] = n.compensation;
  d["dependencies"] = n.dependencies;
  d["max_visits"] = n.max_visits;
  d["metadata"] = n.metadata;
  return d;
}

// The counterpart of EdgeFromDict, with the same six keys and, as in NodeToDict, values shared
// with the record.
py::dict EdgeToDict(const EdgeDefinition& e) {
  py::dict d;
  d["source"] = e.source;
  d["target"] = e.target;
  d["edge_type"] = e.edge_type;
  d["condition"] = e.condition;
  d["config"] = e.config;
  d["metadata"] = e.metadata;
  return d;
}

// The dictionary form of each element: the record's own for a bound record, else its to_dict().
template <class T>
py::list EachToDict(py::handle items, const T* (*as)(py::handle), py::dict (*write)(const T&)) {
  py::list out;
  for (py::handle item : items) {
    // The direct path is taken only for an instance of the bound class itself. A subclass gives
    // null here and is asked for its to_dict(), so an override of that method is respected.
    if (const T* rec = as(item)) {
      out.append(write(*rec));
    } else {
      // Any object with a to_dict method may stand in the list; its result is appended unchecked.
      // An object without one raises AttributeError and the whole conversion is given up.
      out.append(qo::py::Attr(item, "to_dict")());
    }
  }
  return out;
}

// Only nodes and edges are converted; variables, tags, channels and the other values go in as the
// same objects the record holds. The two lists are therefore new on each call, while a change to
// d["tags"] in place reaches the workflow.
py::dict WorkflowToDict(const WorkflowDefinition& w) {
  py::dict d;
  d["name"] = w.name;
  d["version"] = w.version;
  d["description"] = w.description;
  d["nodes"] = EachToDict<NodeDefinition>(w.nodes, &AsNode, &NodeToDict);
  d["edges"] = EachToDict<EdgeDefinition>(w.edges, &AsEdge, &EdgeToDict);
  d["input_schema"] = w.input_schema;
  d["output_schema"] = w.output_schema;
  d["variables"] = w.variables;
  d["tags"] = w.tags;
  d["category"] = w.category;
  d["enabled"] = w.enabled;
  d["max_concurrency"] = w.max_concurrency;
  d["channels"] = w.channels;
  d["channel_defaults"] = w.channel_defaults;
  d["max_total_visits"] = w.max_total_visits;
  d["metadata"] = w.metadata;
  return d;
}

}  // namespace

// These lookups give null for a subclass or a foreign object, and the caller must test for it. The
// pointers stay valid only as long as the Python object does.
const NodeDefinition* AsNode(py::handle obj) { return Exactly<NodeDefinition>(obj); }
const EdgeDefinition* AsEdge(py::handle obj) { return Exactly<EdgeDefinition>(obj); }
const WorkflowDefinition* AsWorkflow(py::handle obj) { return Exactly<WorkflowDefinition>(obj); }
const NodeOutput* AsNodeOutput(py::handle obj) { return Exactly<NodeOutput>(obj); }
// Reads the output of a node from either kind of object. For a bound record the dict may not have
// been made yet, and reading it here makes it, so that the caller and the record share one dict.
py::object OutputOf(py::handle node_output) {
  NodeOutput* rec = Exactly<NodeOutput>(node_output);
  if (rec == nullptr) return qo::py::Attr(node_output, qo::py::Name("output"));
  // Has to be asked before Get(), which makes the dict: afterwards Stored() would be set in both
  // cases, and the new dict could not be noticed.
  const bool made = static_cast<bool>(rec->output.Stored());
  py::object output = rec->output.Get();
  // NodeOutput is bound with untracked_while_atomic, so a record without containers may be unknown
  // to the cycle collector. With a dict that the caller can fill, a cycle such as output["self"] =
  // record becomes possible, and the collector can free it only if the record is tracked.
  if (!made) qo::py::TrackAgain(node_output);  // the new dict may come to refer to the record
  return output;
}
const WorkflowContext* AsContext(py::handle obj) { return Exactly<WorkflowContext>(obj); }
// The same lookup as AsContext, without const, for callers that change the context.
WorkflowContext* MutableContext(py::handle obj) { return Exactly<WorkflowContext>(obj); }

namespace {

// Maps a ContextMap value to the field of the record. MapName has to give the attribute of the
// same field, because the two serve the bound record and any other object in turn.
qo::py::LazyDict& MapOf(WorkflowContext& rec, ContextMap which) {
  switch (which) {
    case ContextMap::kVariables:
      return rec.variables;
    case ContextMap::kChannels:
      return rec.channels;
    case ContextMap::kNodeOutputs:
      return rec.node_outputs;
    case ContextMap::kExtensions:
      // Leaves the switch for the return below it, so each path returns a field. With no default
      // label a compiler can warn when a new ContextMap value lacks a case; without a case such a
      // value would end up at extensions.
      break;
  }
  return rec.extensions;
}

// These texts are the attribute names under which the binding of WorkflowContext exposes the
// fields. A renamed field has to be renamed here too, or objects that are not the bound class
// itself would be asked for an attribute that does not exist.
const char* MapName(ContextMap which) {
  switch (which) {
    case ContextMap::kVariables:
      return "variables";
    case ContextMap::kChannels:
      return "channels";
    case ContextMap::kNodeOutputs:
      return "node_outputs";
    case ContextMap::kExtensions:
      break;
  }
  return "extensions";
}

}  // namespace

// Looks without creating: for a bound context whose dict was never used the result is a null
// object, which the caller has to test before use and may treat as an empty map. For any other
// object the attribute is read and returned as it is.
py::object PeekContextMap(py::handle context, ContextMap which) {
  WorkflowContext* rec = Exactly<WorkflowContext>(context);
  if (rec == nullptr) return qo::py::Attr(context, MapName(which));
  return MapOf(*rec, which).Stored();
}

// Unlike PeekContextMap this makes the dict when there is none yet, so what the caller writes
// lands in the record and not in a temporary. WorkflowContext is not bound with
// untracked_while_atomic, so the TrackAgain step of OutputOf is not needed.
py::object ContextMapForWrite(py::handle context, ContextMap which) {
  WorkflowContext* rec = Exactly<WorkflowContext>(context);
  if (rec == nullptr) return qo::py::Attr(context, MapName(which));
  return MapOf(*rec, which).Get();
}
// The one As lookup here that returns a non-const pointer, so that a caller can change a state in
// place.
NodeState* AsNodeState(py::handle obj) { return Exactly<NodeState>(obj); }

// `d` is an lvalue, so pybind11 copies it: the Python object does not depend on the lifetime of
// `d`. The values in its fields are shared, since copying a py::object copies the reference.
py::object MakeDescriptor(const WorkflowDescriptor& d) { return py::cast(d); }

// Answers only whether the value is NaN. Text is converted as float() does it: "nan" gives true,
// "5" gives false, and "abc" raises ValueError inside and so gives false as well.
bool IsNanDuration(py::handle value) {
  // An int is never NaN, and leaving early also avoids a pointless conversion: float() of a very
  // large int such as 10**400 would raise OverflowError. bool is a subclass of int and ends here
  // too.
  if (value.is_none() || PyLong_Check(value.ptr())) return false;
  // Floats and their subclasses are read directly, without calling a __float__ that a subclass may
  // define.
  if (PyFloat_Check(value.ptr())) return std::isnan(PyFloat_AS_DOUBLE(value.ptr()));
  py::object f;
  try {
    // own number: float() of a duration, only to see whether it is NaN
    f = qo::py::Steal(PyNumber_Float(value.ptr()));
  } catch (py::error_already_set& e) {
    // Only errors that count as ordinary are taken to mean "not a number"; the others go on to the
    // caller and must not be swallowed.
    if (!qo::py::IsOrdinary(e)) throw;
    return false;  // not a number float() reads: its use says so
  }
  return std::isnan(PyFloat_AS_DOUBLE(f.ptr()));
}

// Does nothing unless the value is NaN, so infinity, negative numbers and values that are no
// numbers pass. The text is put together from the parts: with what =
// "WorkflowRequest.checkpoint_interval" and accepted = "a number of seconds" it starts
// "WorkflowRequest.checkpoint_interval must be a number of seconds, not " and ends with the
// value's repr.
void RefuseNan(py::handle value, const std::string& what, const char* accepted) {
  if (!IsNanDuration(value)) return;
  qo::py::RaiseBuiltin(PyExc_ValueError, what + " must be " + accepted + ", not " + qo::py::ShownRepr(value));
}

// Checks the timeout and then the retry policy, and stops at the first NaN: if both hold one, the
// timeout is reported. `owner` serves the messages only and has no influence on what is refused.
void CheckNodeDurations(py::handle timeout, py::handle retry_policy, const std::string& owner) {
  // rfind with position 0 can match only at the start, so this is a test for the prefix "node ".
  // It is case-sensitive and includes the space, hence "NodeDefinition" is not taken for a named
  // node.
  const bool named = owner.rfind("node ", 0) == 0;  // "timeout of node 'a'", "NodeDefinition.timeout"
  // The field may itself be a subscript: with owner "node 'a'" the result is
  // "retry_policy['multiplier'] of node 'a'", with owner "NodeDefinition" it is
  // "NodeDefinition.retry_policy['multiplier']".
  auto what = [&](const std::string& field) { return named ? field + " of " + owner : owner + "." + field; };
  RefuseNan(timeout, what("timeout"), kTimeoutAccepted);
  // None, the default, and any policy that is not a dict are passed over without an error; their
  // shape is not judged here.
  if (!PyDict_Check(retry_policy.ptr())) return;
  // Each key comes with the words that describe its accepted values in the message. max_retries is
  // not among them: it is a count, not a delay or a factor.
  static constexpr std::pair<const char*, const char*> kKeys[] = {
      {"initial_delay_ms", kDelayAccepted}, {"multiplier", kFactorAccepted}, {"max_delay_ms", kDelayAccepted}};
  for (const auto& [key, accepted] : kKeys) {
    // A null result means the key is absent, and then there is nothing to check: {"multiplier":
    // nan} is refused for that key alone, though the two delays are missing.
    py::object v = qo::py::DictItem(retry_policy, qo::py::Name(key));
    if (v) RefuseNan(v, what(std::string("retry_policy['") + key + "']"), accepted);
  }
}

// Turns a status into its text: an enum member gives its value, so WorkflowStatus.RUNNING becomes
// "running", and anything else, such as the text "running", is returned unchanged and unchecked. A
// member of any Enum class is accepted. CheckpointState relies on this to store plain text, which
// InstanceFromState turns back into a member by calling WorkflowStatus.
py::object StatusText(py::handle status) {
  py::handle enum_type = qo::py::Imported(qo::py::ImportName::kEnumEnum);
  int is_member = PyObject_IsInstance(status.ptr(), enum_type.ptr());
  if (is_member < 0) throw py::error_already_set();
  if (is_member == 1) return qo::py::Attr(status, "value");
  return py::reinterpret_borrow<py::object>(status);
}

}  // namespace qo::mod::runtime::workflow::contracts

namespace qo::modules {

// Registers everything on the module in an order that matters: the enums exist before they are
// marked permanent, each class before the checks, signatures and methods attached to it, and all
// records before the loop at the end that looks them up by name.
void BindRuntimeWorkflowContracts(py::module_& m) {
  namespace contracts = qo::mod::runtime::workflow::contracts;
  using contracts::NodeStatus;
  using contracts::WorkflowStatus;
  using qo::py::kNewDict;
  using qo::py::kNewList;
  using qo::py::kNone;
  m.doc() = "The workflow records: node, edge and workflow definitions with their dictionary form, the run and "
            "node statuses, and the records of a run (request, context, node outputs and states, usage, result, "
            "failure record, streamed events, instances and listing rows).";

  // Each row gives the C++ value, the Python member name and the text. The texts are also the
  // stored form: checkpoint states carry them, InstanceFromState looks a member up by them, and
  // IsCompletedState compares with "completed". Changing one makes existing states unreadable or
  // misjudged.
  qo::py::Enum<WorkflowStatus>(m, "WorkflowStatus",
                               {{WorkflowStatus::kCreated, "CREATED", "created"},
                                {WorkflowStatus::kQueued, "QUEUED", "queued"},
                                {WorkflowStatus::kRunning, "RUNNING", "running"},
                                {WorkflowStatus::kWaiting, "WAITING", "waiting"},
                                {WorkflowStatus::kPaused, "PAUSED", "paused"},
                                {WorkflowStatus::kCheckpointed, "CHECKPOINTED", "checkpointed"},
                                {WorkflowStatus::kCompleted, "COMPLETED", "completed"},
                                {WorkflowStatus::kFailed, "FAILED", "failed"},
                                {WorkflowStatus::kCancelled, "CANCELLED", "cancelled"},
                                {WorkflowStatus::kArchived, "ARCHIVED", "archived"}},
                               qo::py::EnumKind::kStr, "The status of a workflow run.");
  qo::py::Enum<NodeStatus>(m, "NodeStatus",
                           {{NodeStatus::kPending, "PENDING", "pending"},
                            {NodeStatus::kRunning, "RUNNING", "running"},
                            {NodeStatus::kCompleted, "COMPLETED", "completed"},
                            {NodeStatus::kFailed, "FAILED", "failed"},
                            {NodeStatus::kSkipped, "SKIPPED", "skipped"},
                            {NodeStatus::kWaiting, "WAITING", "waiting"},
                            {NodeStatus::kRetrying, "RETRYING", "retrying"}},
                           qo::py::EnumKind::kStr, "The status of one node of a workflow run.");

  // Statuses are members of these classes, which live with the package: a state or a streamed event
  // of texts, numbers and statuses cannot be part of a cycle, so a fresh one stays out of the collector.
  qo::py::TreatInstancesAsPermanent(m.attr("WorkflowStatus"));
  qo::py::TreatInstancesAsPermanent(m.attr("NodeStatus"));

  // Definitions.
  using N = contracts::NodeDefinition;
  // Kept in a variable, unlike most records below, because the signature and the check after
  // __init__ are attached to its class before the methods are added.
  qo::py::Record<N> node_record(
      m, "NodeDefinition",
      "One step of a workflow graph. It runs when the first of its incoming edges fires (see WorkflowDefinition). "
      "`dependencies` orders nothing: the record, from_dict and WorkflowRuntime.register_workflow accept it, and "
      "a run of a definition in which a node declares dependencies is refused only when it starts: it ends FAILED, "
      "before any node runs, with the error code \"UNSUPPORTED_DEPENDENCIES\". Declare an "
      "EdgeDefinition(source=..., target=...) for each instead.");
  // The order of the fields is repeated by hand in the text signature below. Fields without a
  // default come first, as Python requires of parameters.
  node_record.field("name", &N::name)
      .field("node_type", &N::node_type)
      .field("config", &N::config, kNewDict)
      .field("timeout", &N::timeout, kNone,
             "Seconds one attempt of the node may take (an int or a float; 0 or less times out at once), or None "
             "for no time-out. NaN is refused.")
      .field("retry_policy", &N::retry_policy, kNone,
             "How a failed run of the node is retried: max_retries (0), initial_delay_ms (0), multiplier (2.0) and "
             "max_delay_ms (5000), and no other key; a max_retries past what a count holds counts as the largest one. "
             "NaN is refused for the delays and the multiplier.")
      .field("compensation", &N::compensation, kNone)
      .field("dependencies", &N::dependencies, kNewList,
             "Not supported: a run of a definition in which a node declares any fails when it starts, with the "
             "error code \"UNSUPPORTED_DEPENDENCIES\" (ordering is edge-driven).")
      .field("max_visits", &N::max_visits, py::int_(1))
      .field("metadata", &N::metadata, kNewDict);
  // The number counts the leading fields without a default, here name and node_type. It has to
  // agree with the row for this class in the table near the end of the function.
  qo::py::SetRecordSignature(node_record.cls(), 2);
  // Runs once __init__ has filled the record. As NodeFromDict creates nodes by calling the class,
  // a NaN in a dictionary form is refused at the same place and with the same text, under the
  // owner "NodeDefinition".
  qo::py::CheckAfterInit(node_record.cls(), "NodeDefinition", [](const N& n) {
    contracts::CheckNodeDurations(n.timeout, n.retry_policy, "NodeDefinition");
    qo::py::CheckCount(n.max_visits, "NodeDefinition max_visits", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  // The text that stands in a signature for a default made anew for each instance. It is used for
  // NodeDefinition and again for WorkflowRequest.
  const std::string fresh = qo::py::SignatureDefault(py::handle(), true);
  // Written out by hand, so a new field or a changed default has to be entered here as well;
  // otherwise the signature shown to users differs from what the constructor accepts.
  qo::py::SetTextSignature(node_record.cls().attr("__init__"),
                           "self, name, node_type, config=" + fresh +
                               ", timeout=None, retry_policy=None, compensation=None, dependencies=" + fresh +
                               ", max_visits=1, metadata=" + fresh);
  py::object node = node_record.cls();
  using E = contracts::EdgeDefinition;
  // Source and target have no default. The defaults of edge_type and condition are also written in
  // EdgeFromDict and must stay the same there.
  py::object edge =
      qo::py::Record<E>(
          m, "EdgeDefinition",
          "A directed, typed connection from one node to another. edge_type \"success\" (the default) is followed "
          "when the source node succeeded, \"failure\" when it failed, \"condition\" when `condition` holds; a type "
          "the engine has no router for is followed like \"success\". An edge whose target is no node of the "
          "workflow queues nothing, and one whose source is no node is never followed, yet it still counts as an "
          "incoming edge of its target. `condition` is one == or != test of a value's text, not the policy "
          "condition language.")
          .field("source", &E::source)
          .field("target", &E::target)
          .field("edge_type", &E::edge_type, py::str("success"))
          .field("condition", &E::condition, kNone,
                 "The condition of a \"condition\" edge: `key == value` or `key != value` compares str() of the "
                 "value under key (looked up in the source node's output, then the run's variables, then its "
                 "channels; None when missing) with value, its quotes removed, character by character: "
                 "`count == 3` holds for 3 but not for 3.0, `ok == True` for True and `ok == true` never. There is "
                 "no other operator and no numeric comparison: `amount > 1000` looks up the key \"amount > 1000\" "
                 "and so is false. A condition without == or != is the truth of the value under the whole text; "
                 "None or \"\" follows the edge when the source node succeeded.")
          .field("config", &E::config, kNewDict)
          .field("metadata", &E::metadata, kNewDict)
          .cls();
  using W = contracts::WorkflowDefinition;
  // The first five fields have no default in the constructor, while WorkflowFromDict supplies
  // values for all of them but the name. The remaining defaults stand in both places.
  py::object workflow =
      qo::py::Record<W>(
          m, "WorkflowDefinition",
          "A workflow graph with its channels, limits and catalogue data. Nothing checks the graph, not the "
          "constructor, from_dict or WorkflowRuntime.register_workflow: an edge to or from a name that is no node, "
          "an edge_type without a router (followed like \"success\") and a node_type without an executor (the node "
          "fails when it is reached, with \"no executor registered for node_type '...'\") are all accepted. A run "
          "starts at every node that no edge from another node leads to, so a misspelt name changes the run "
          "without an error: when an edge's target is misspelt, the node it was meant for has no incoming edge and "
          "starts at once; when the source of a node's only incoming edge is misspelt, the node never runs (it is "
          "counted in nodes_skipped, and the run completes). Ordering is edge-driven: a node runs as soon as one of "
          "its incoming edges fires, and nothing waits for the others, so a node that edges from several nodes lead "
          "to runs when the first of them fires (before a longer branch ends, and before a human_approval node "
          "among its sources is approved).")
          .field("name", &W::name)
          .field("version", &W::version)
          .field("description", &W::description)
          .field("nodes", &W::nodes)
          .field("edges", &W::edges)
          .field("input_schema", &W::input_schema, kNone)
          .field("output_schema", &W::output_schema, kNone)
          .field("variables", &W::variables, kNewDict)
          .field("tags", &W::tags, kNewList)
          .field("category", &W::category, kNone)
          .field("enabled", &W::enabled, py::bool_(true))
          .field("max_concurrency", &W::max_concurrency, kNone)
          .field("channels", &W::channels, kNewDict)
          .field("channel_defaults", &W::channel_defaults, kNewDict)
          .field("max_total_visits", &W::max_total_visits, kNone)
          .field("metadata", &W::metadata, kNewDict)
          .cls();
  // The chain above ends in a plain py::object, but the check needs the typed class. This takes
  // another reference to the same Python type under its C++ type and registers nothing new.
  auto workflow_cls = py::reinterpret_borrow<py::class_<W>>(workflow);
  qo::mod::time_checks::CheckTimesAfterInit(workflow_cls, "WorkflowDefinition", [](const W& w) {
    // Both limits default to None, so the check sees None for every workflow that sets no limit
    // and must go on accepting it.
    qo::py::CheckCount(w.max_concurrency, "WorkflowDefinition max_concurrency", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(w.max_total_visits, "WorkflowDefinition max_total_visits", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });

  // The methods are attached once the class is complete. The lambda takes `self` as a bare handle
  // and fetches the record itself, so the function works on the instance's own data and not on a
  // copy.
  qo::py::DefEagerFunction(
      node, "to_dict", py::cpp_function([](py::handle self) { return contracts::NodeToDict(contracts::Own<N>(self)); }),
      "self", "The dictionary form: all nine fields by name, in field order, values as they are.");
  qo::py::DefEagerClassMethod(node, "from_dict", py::cpp_function(&contracts::NodeFromDict), "cls, data",
                              "A node from its dictionary form; KeyError when \"name\" or \"node_type\" is missing.");
  qo::py::DefEagerFunction(
      edge, "to_dict", py::cpp_function([](py::handle self) { return contracts::EdgeToDict(contracts::Own<E>(self)); }),
      "self", "The dictionary form: all six fields by name, in field order, values as they are.");
  qo::py::DefEagerClassMethod(edge, "from_dict", py::cpp_function(&contracts::EdgeFromDict), "cls, data",
                              "An edge from its dictionary form; KeyError when \"source\" or \"target\" is missing.");
  qo::py::DefEagerFunction(
      workflow, "to_dict",
      py::cpp_function([](py::handle self) { return contracts::WorkflowToDict(contracts::Own<W>(self)); }), "self",
      "The dictionary form: all sixteen fields by name, nodes and edges as lists of their own forms.");
  // The bound function receives the class as its first argument, so calling from_dict on a
  // subclass returns an instance of that subclass, though its nodes and edges are of the base
  // record classes.
  qo::py::DefEagerClassMethod(
      workflow, "from_dict", py::cpp_function(&contracts::WorkflowFromDict), "cls, data",
      "A workflow from its dictionary form, nodes read before edges; KeyError when a required key is missing, "
      "TypeError when data, \"nodes\" or \"edges\" has the wrong shape.");

  // Run records.
  using Err = contracts::WorkflowError;
  qo::py::Record<Err>(m, "WorkflowError", "The failure record of a run (a record, not an exception).")
      .field("code", &Err::code)
      .field("message", &Err::message)
      .field("node_name", &Err::node_name, kNone)
      .field("details", &Err::details, kNewDict);
  using Req = contracts::WorkflowRequest;
  qo::py::Record<Req> request_record(m, "WorkflowRequest", "What a caller asks to run.");
  // metadata defaults to None here, where the other records with that field start with a new dict;
  // code that reads it from a request has to expect None.
  request_record.field("workflow_name", &Req::workflow_name)
      .field("workflow_version", &Req::workflow_version, kNone)
      .field("input", &Req::input, kNewDict)
      .field("user_id", &Req::user_id, kNone)
      .field("session_id", &Req::session_id, kNone)
      .field("tenant_id", &Req::tenant_id, kNone)
      .field("timeout", &Req::timeout, py::float_(600.0),
             "Seconds the whole run may take; 0, less or None runs it without a limit. NaN is refused.")
      .field("checkpoint_interval", &Req::checkpoint_interval, py::float_(30.0),
             "Not read: checkpoints are written after every completed node and at the end. NaN is refused.")
      .field("metadata", &Req::metadata, kNone);
  qo::py::SetRecordSignature(request_record.cls(), 1);
  // Both values are refused only when they are NaN. None passes for either, because IsNanDuration
  // answers false for it, and so do zero and negative numbers.
  qo::py::CheckAfterInit(request_record.cls(), "WorkflowRequest", [](const Req& r) {
    contracts::RefuseNan(r.timeout, "WorkflowRequest.timeout", contracts::kRunTimeoutAccepted);
    contracts::RefuseNan(r.checkpoint_interval, "WorkflowRequest.checkpoint_interval", "a number of seconds");
  });
  // As with NodeDefinition the text is written by hand and repeats the field order and the
  // defaults above, 600.0 and 30.0 included.
  qo::py::SetTextSignature(request_record.cls().attr("__init__"),
                           "self, workflow_name, workflow_version=None, input=" + fresh +
                               ", user_id=None, session_id=None, tenant_id=None, timeout=600.0, "
                               "checkpoint_interval=30.0, metadata=None");
  using Ctx = contracts::WorkflowContext;
  // variables, channels, node_outputs and extensions are the fields that MapOf selects, and their
  // names here must match MapName. PeekContextMap can find such a field still without a dict,
  // while ContextMapForWrite makes it.
  py::object context = qo::py::Record<Ctx>(m, "WorkflowContext", "The shared state of one workflow run.")
                           .field("workflow_id", &Ctx::workflow_id)
                           .field("workflow_name", &Ctx::workflow_name)
                           .field("input", &Ctx::input)
                           .field("variables", &Ctx::variables, kNewDict)
                           .field("channels", &Ctx::channels, kNewDict)
                           .field("node_outputs", &Ctx::node_outputs, kNewDict)
                           .field("user_id", &Ctx::user_id, kNone)
                           .field("session_id", &Ctx::session_id, kNone)
                           .field("tenant_id", &Ctx::tenant_id, kNone)
                           .field("extensions", &Ctx::extensions, kNewDict)
                           .cls();
  using Out = contracts::NodeOutput;
  // untracked_while_atomic keeps a record out of the cycle collector while its values cannot form
  // a cycle. Whoever puts a container into it from C++ must have it tracked again, as OutputOf
  // does when it makes the output dict.
  py::object output = qo::py::Record<Out>(m, "NodeOutput", "What one execution of a node produced.")
                          .untracked_while_atomic()
                          .field("node_name", &Out::node_name)
                          .field("success", &Out::success)
                          .field("output", &Out::output, kNewDict)
                          .field("error", &Out::error, kNone)
                          .field("duration_ms", &Out::duration_ms, py::float_(0.0))
                          .field("waiting", &Out::waiting, py::bool_(false))
                          .field("metadata", &Out::metadata, kNewDict)
                          .cls();
  using St = contracts::NodeState;
  // output defaults to None here and not to a new dict as in NodeOutput, so a state with no output
  // can be told from one whose output is empty.
  py::object state = qo::py::Record<St>(m, "NodeState", "Where one node stands in a run.")
      .untracked_while_atomic()
      .field("node_name", &St::node_name)
      .field("status", &St::status)
      .field("output", &St::output, kNone)
      .field("started_at", &St::started_at, kNone)
      .field("completed_at", &St::completed_at, kNone)
      .field("retry_count", &St::retry_count, py::int_(0))
      .field("error", &St::error, kNone)
      .cls();
  using NU = contracts::NodeUsage;
  qo::py::Record<NU>(m, "NodeUsage", "Usage counters of one node.")
      .field("tokens", &NU::tokens, py::int_(0))
      .field("cost", &NU::cost, py::float_(0.0))
      .field("duration_ms", &NU::duration_ms, py::float_(0.0));
  using WU = contracts::WorkflowUsage;
  qo::py::Record<WU>(m, "WorkflowUsage", "Usage counters of one run; durations in milliseconds.")
      .field("total_nodes_executed", &WU::total_nodes_executed, py::int_(0))
      .field("total_duration_ms", &WU::total_duration_ms, py::float_(0.0))
      .field("total_tokens", &WU::total_tokens, py::int_(0))
      .field("total_cost", &WU::total_cost, py::float_(0.0))
      .field("node_usage", &WU::node_usage, kNewDict);
  using Res = contracts::WorkflowResult;
  // Eleven fields, workflow_name to cost, have no default and have to be given; the table below
  // carries the same number.
  qo::py::Record<Res>(m, "WorkflowResult", "The outcome of a workflow run. A plain value record: every field, its numbers included, is stored as given, with no validation.")
      .field("workflow_name", &Res::workflow_name)
      .field("workflow_version", &Res::workflow_version)
      .field("output", &Res::output)
      .field("status", &Res::status)
      .field("nodes_executed", &Res::nodes_executed)
      .field("nodes_succeeded", &Res::nodes_succeeded)
      .field("nodes_failed", &Res::nodes_failed)
      .field("nodes_skipped", &Res::nodes_skipped)
      .field("total_duration_ms", &Res::total_duration_ms)
      .field("usage", &Res::usage)
      .field("cost", &Res::cost)
      .field("checkpoint_id", &Res::checkpoint_id, kNone)
      .field("error", &Res::error, kNone)
      .field("metadata", &Res::metadata, kNewDict);
  using Ch = contracts::WorkflowChunk;
  qo::py::Record<Ch>(m, "WorkflowChunk", "One event streamed while a run goes on.")
      .untracked_while_atomic()
      .field("event_type", &Ch::event_type)
      .field("workflow_id", &Ch::workflow_id)
      .field("node_name", &Ch::node_name, kNone)
      .field("status", &Ch::status, kNone)
      .field("node_status", &Ch::node_status, kNone)
      .field("output", &Ch::output, kNone)
      .field("error", &Ch::error, kNone)
      .field("timestamp", &Ch::timestamp, py::float_(0.0));
  using In = contracts::WorkflowInstance;
  // These defaults serve the Python constructor. InstanceFromState fills the C++ record itself and
  // sets each of the sixteen fields, so a field added here needs a value there too.
  qo::py::Record<In>(m, "WorkflowInstance", "A live or checkpointed workflow run.")
      .field("workflow_id", &In::workflow_id)
      .field("workflow_name", &In::workflow_name)
      .field("workflow_version", &In::workflow_version)
      .field("status", &In::status)
      .field("input", &In::input)
      .field("output", &In::output, kNewDict)
      .field("node_states", &In::node_states, kNewDict)
      .field("channels", &In::channels, kNewDict)
      .field("visits", &In::visits, kNewDict)
      .field("context", &In::context, kNone)
      .field("checkpoint_id", &In::checkpoint_id, kNone)
      .field("created_at", &In::created_at, py::float_(0.0))
      .field("updated_at", &In::updated_at, py::float_(0.0))
      .field("completed_at", &In::completed_at, kNone)
      .field("error", &In::error, kNone)
      .field("metadata", &In::metadata, kNewDict);
  using D = contracts::WorkflowDescriptor;
  // No field has a default, so all nine must be given. MakeDescriptor fills the C++ record first
  // and does not go through this constructor.
  qo::py::Record<D>(m, "WorkflowDescriptor", "One row of a listing of registered workflows.")
                              .field("name", &D::name)
                              .field("version", &D::version)
                              .field("description", &D::description)
                              .field("tags", &D::tags)
                              .field("category", &D::category)
                              .field("enabled", &D::enabled)
                              .field("node_count", &D::node_count)
                              .field("created_at", &D::created_at)
                              .field("updated_at", &D::updated_at);

  // One row of the table below: a class name as registered on the module and the number of its
  // fields without a default.
  struct Sig {
    const char* name;
    int required;
  };
  // The numbers are kept by hand and follow from the field lists above: WorkflowContext has 3 for
  // workflow_id, workflow_name and input, NodeUsage has 0 as every field has a default. Giving a
  // field a default, or adding a required one, changes the number here.
  for (const Sig& s : {Sig{"NodeDefinition", 2}, Sig{"EdgeDefinition", 2}, Sig{"WorkflowDefinition", 5},
                       Sig{"WorkflowError", 2}, Sig{"WorkflowRequest", 1}, Sig{"WorkflowContext", 3},
                       Sig{"NodeOutput", 2}, Sig{"NodeState", 2}, Sig{"NodeUsage", 0}, Sig{"WorkflowUsage", 0},
                       Sig{"WorkflowResult", 11}, Sig{"WorkflowChunk", 2}, Sig{"WorkflowInstance", 5},
                       Sig{"WorkflowDescriptor", 9}}) {
    // The class is looked up by its name, so a misspelt row raises AttributeError while the module
    // is being set up, and not later in use.
    qo::py::SetRecordSignature(m.attr(s.name), s.required);
  }

  // The public names: the fourteen records and the two status enums. A class registered above but
  // not listed here is left out of a star import.
  m.attr("__all__") = py::list(py::make_tuple(
      "NodeDefinition", "EdgeDefinition", "WorkflowDefinition", "WorkflowStatus", "NodeStatus", "WorkflowError",
      "WorkflowRequest", "WorkflowContext", "NodeOutput", "NodeState", "NodeUsage", "WorkflowUsage",
      "WorkflowResult", "WorkflowChunk", "WorkflowInstance", "WorkflowDescriptor"));
}

}  // namespace qo::modules
