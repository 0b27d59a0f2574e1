/*
 * Renders the pieces of a prompt from a context object and wraps each renderer in a Python class.
 * `BindComponent` reaches `Bind`, which creates the class and records it with its descriptors in
 * the `g_` tables. `Identify` compares a component object with those tables and fills an
 * `Identity`, `Render` uses that to produce a `Rendered`, and `ToSegment` converts it to a Python
 * record. The tables start out null, so a kind is recognised only once its class has been bound.
 * Renderers return None when they have nothing to contribute, and Python errors travel as
 * `py::error_already_set`.
 */
#include "quarlo/runtime/prompt/components/builtin/components.hpp"

#include <string>
#include <utility>

#include "lib/prompt/text.hpp"
#include "quarlo/runtime/prompt/context_types.hpp"
#include "quarlo/runtime/prompt/text_forms.hpp"
#include "quarlo/runtime/prompt/types.hpp"
#include "bridge/reexport.hpp"
#include "bridge/names.hpp"
#include "bridge/instance_dict.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::runtime::prompt::components::builtin {
namespace {

namespace text_forms = qo::mod::runtime::prompt::text_forms;
namespace ct = qo::mod::runtime::prompt::context_types;

// Sizes every per-kind table, so `kCount` has to stay the last enumerator of `Kind`.
constexpr int kKinds = static_cast<int>(Kind::kCount);
constexpr const char* kDefaultRefusalMarker = "INSUFFICIENT_EVIDENCE";

// The compile-time facts of one kind; `Bind`, `NameOf`, `PriorityOf` and `RequiredOf` all read
// them from here, so a change in a row reaches both C++ and Python.
struct Spec {
  const char* cls;
  const char* name;
  int priority;
  bool required;
  const char* doc;
};

// Indexed by the value of `Kind`, so the rows must keep the order of the enum. The compiler does
// not check this: a swapped row gives a class the wrong name, and a missing row leaves null
// strings. Row order is unrelated to priority: the capability row is eleventh, yet its 35 places
// it before memory at 40.
const Spec kSpecs[kKinds] = {
    {"SafetyInstructionComponent", "safety_instruction", 10, true,
     "Lists the context's safety rules under \"Safety rules:\"."},
    {"SystemPromptComponent", "system_prompt", 20, true, "The runtime object's `system_prompt`, unchanged (role \"system\")."},
    {"DeveloperPromptComponent", "developer_prompt", 30, false,
     "The runtime object's `developer_prompt`, unchanged (role \"system\")."},
    {"UserPromptComponent", "user_prompt", 80, true, "The runtime object's `user_input`, unchanged (role \"user\")."},
    {"MemoryContextComponent", "memory_context", 40, false,
     "The context's memories: lessons from past experience first, then the other memories."},
    {"GroundingRulesComponent", "grounding_rules", 40, false,
     "Fixed grounding rules (answer only from the numbered chunks, cite them, refuse with the marker) whenever the "
     "context carries knowledge chunks."},
    {"KnowledgeContextComponent", "knowledge_context", 50, false,
     "The context's knowledge chunks as one numbered, citable CONTEXT block."},
    {"ToolContextComponent", "tool_context", 60, false,
     "The available tools and the results of the tool calls that succeeded."},
    {"ConversationContextComponent", "conversation_context", 70, false, "The conversation history, one line per message."},
    {"RuntimeContextComponent", "runtime_context", 75, false, "The runtime object's user id and session id."},
    {"CapabilityInstructionComponent", "capability_instruction", 35, false,
     "One line naming the capability the prompt is built for."},
    {"OutputInstructionComponent", "output_instruction", 85, false, "The output context's `format_instructions`, unchanged."},
    {"StructuredOutputComponent", "structured_output", 86, false,
     "The output context's `structured_schema` as indented JSON under \"Output schema:\"."},
    {"JSONSchemaInstructionComponent", "json_schema_instruction", 87, false,
     "The output context's `json_schema_instruction`, unchanged."},
};

// Per kind: the bound class, its render function and its constants as Python objects (leaked).
PyTypeObject* g_types[kKinds] = {};
// `Bind` stores strong references here, so an address in the table cannot be reused by another
// object and pointer comparison in `Identify` stays meaningful.
PyObject* g_render[kKinds] = {};
// This and the next two tables hold the entries of the class `__dict__`, not the values they
// return. A subclass that redefines `name` with the very same string still counts as having its
// own.
PyObject* g_name_props[kKinds] = {};
PyObject* g_priority_props[kKinds] = {};
PyObject* g_filter_props[kKinds] = {};

// The C++ object of a built-in component; only the grounding rules use the two fields.
template <int K>
struct Component {
  // Kept exactly as the caller passed it, without conversion to text; for the other kinds it stays
  // a null object.
  py::object refusal_marker;
  // Built once in the constructor, so each render of a grounding component hands out this same
  // object.
  py::object rules;
};

// Text assembled from pieces: literals are interned strs that live for the process.
class Text {
 public:
  void Lit(PyObject* s) { b_.Add(s); }
  void Value(py::handle v) { b_.AddValue(v); }
  void Int(long long n) { b_.AddInt(n); }
  // The renderers ask this before adding a separator or a heading, which is how they avoid a
  // leading line break and headings with nothing under them.
  bool empty() const { return b_.empty(); }
  py::object Build() const { return b_.Build(); }

 private:
  text_forms::TextBuilder b_;
};

// Iterates `iterable`, calling fn(item) for each.
template <class F>
void ForEach(py::handle iterable, F&& fn) {
  // Only an exact list takes this road; a list subclass may define its own `__iter__`, which the
  // iterator protocol below respects.
  if (PyList_CheckExact(iterable.ptr())) {
    // Index each time: the list may change under a callback that runs Python code.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(iterable.ptr()); ++i) {
      // Takes its own reference, because the callback may run Python code that removes the item
      // from the list while it is still in use.
      py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(iterable.ptr(), i));
      fn(item);
    }
    return;
  }
  py::object it = qo::py::Steal(PyObject_GetIter(iterable.ptr()));
  while (PyObject* raw = PyIter_Next(it.ptr())) {
    py::object item = py::reinterpret_steal<py::object>(raw);
    fn(item);
  }
  // `PyIter_Next` returns null both at the end and on an error. Without this check an iterator
  // that fails halfway would pass for a shorter one, and the prompt would lose items silently.
  if (PyErr_Occurred()) throw py::error_already_set();
}

// A part of the context read leniently: a missing field reads as None.
py::object ContextField(py::handle context, PyObject* name, py::object ct::PromptContext::*member) {
  // The exact record type is read through the member pointer, with no attribute lookup; any other
  // object is asked for `name` instead. Both arguments must therefore name the same field.
  if (const ct::PromptContext* c = qo::py::AsExactly<ct::PromptContext>(context)) {
    const py::object& v = c->*member;
    // An unset member is a null object; turning it into None lets callers test `is_none()` alone.
    return v ? v : py::none();
  }
  return qo::py::AttrOr(context, name, py::none());
}

// metadata.get(key) of a memory item's metadata (a dict, or anything with .get).
py::object MetaGet(py::handle metadata, PyObject* key) {
  // Dict subclasses come this way too, so a `get` or `__missing__` they define is not consulted.
  if (PyDict_Check(metadata.ptr())) {
    // The result is borrowed, and null can mean either a missing key or a failed lookup, for
    // instance from a key comparison that raised. Only the pending error tells them apart.
    PyObject* v = PyDict_GetItemWithError(metadata.ptr(), key);
    if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return v != nullptr ? py::reinterpret_borrow<py::object>(v) : py::none();
  }
  static PyObject* get = qo::py::Name("get");
  return qo::py::Attr(metadata, get)(py::handle(key));
}

Rendered Segment(py::object name, py::object priority, py::object content, py::object role) {
  Rendered r;
  r.present = true;
  // Has to come before `content` is moved into the record below, since the move leaves the
  // parameter a null object.
  r.token_estimate = text_forms::EstimateTokens(content);
  r.component_name = std::move(name);
  r.priority = std::move(priority);
  r.content = std::move(content);
  r.role = std::move(role);
  return r;
}

// Shared by the system, developer and user kinds, which differ only in `attr`. The value goes back
// as the object found, and an empty string counts as absent.
py::object RenderRole(py::handle context, PyObject* attr) {
  static PyObject* runtime_name = qo::py::Name("runtime");
  py::object runtime = ContextField(context, runtime_name, &ct::PromptContext::runtime);
  if (runtime.is_none()) return py::none();
  py::object value = qo::py::AttrOr(runtime, attr, py::none());
  if (value.is_none() || !qo::py::Truthy(value)) return py::none();
  return value;
}

// The line break goes in front of each rule, so the text ends without one. Rules described as "Be
// kind" and "Cite law" give "Safety rules:\n- Be kind\n- Cite law".
py::object RenderSafety(py::handle context) {
  static PyObject* safety_name = qo::py::Name("safety");
  static PyObject* rules_name = qo::py::Name("rules");
  static PyObject* description = qo::py::Name("description");
  static PyObject* heading = qo::py::Name("Safety rules:");
  static PyObject* nl = qo::py::Name("\n");
  static PyObject* dash = qo::py::Name("- ");
  py::object safety = ContextField(context, safety_name, &ct::PromptContext::safety);
  if (safety.is_none()) return py::none();
  py::object rules = text_forms::FieldOf(safety, &ct::SafetyContext::rules, rules_name);
  // An empty rule list drops the whole segment, so the heading does not stand alone.
  if (!qo::py::Truthy(rules)) return py::none();
  Text t;
  t.Lit(heading);
  ForEach(rules, [&](py::handle rule) {
    t.Lit(nl);
    t.Lit(dash);
    t.Value(text_forms::FieldOf(rule, &ct::SafetyRule::description, description));
  });
  return t.Build();
}

// A capability of "chat" gives "Capability: chat"; None or an empty string gives no segment.
py::object RenderCapability(py::handle context) {
  static PyObject* capability = qo::py::Name("capability");
  static PyObject* lead = qo::py::Name("Capability: ");
  py::object value = ContextField(context, capability, &ct::PromptContext::capability);
  if (value.is_none() || !qo::py::Truthy(value)) return py::none();
  Text t;
  t.Lit(lead);
  t.Value(value);
  return t.Build();
}

// Decides whether the grounding rules appear, by the truth of the same `chunks` field that
// `RenderKnowledge` prints. A knowledge object without that attribute counts as having no chunks.
bool HasChunks(py::handle context) {
  static PyObject* knowledge_name = qo::py::Name("knowledge");
  static PyObject* chunks_name = qo::py::Name("chunks");
  py::object knowledge = ContextField(context, knowledge_name, &ct::PromptContext::knowledge);
  if (knowledge.is_none()) return false;
  py::object chunks = qo::py::AttrOr(knowledge, chunks_name, py::none());
  return !chunks.is_none() && qo::py::Truthy(chunks);
}

// Sorts the memories in one pass into two builders, each keeping the input order, and joins them
// at the end. An experience with category "sql", outcome "failed" and content "Add an index"
// becomes "- [sql, failed] Add an index"; with the outcome alone it starts "- [failed] ".
py::object RenderMemory(py::handle context) {
  static PyObject* memory_name = qo::py::Name("memory");
  static PyObject* memories_name = qo::py::Name("memories");
  static PyObject* content_name = qo::py::Name("content");
  static PyObject* metadata_name = qo::py::Name("metadata");
  static PyObject* source_type = qo::py::Name("source_type");
  static PyObject* category = qo::py::Name("category");
  static PyObject* outcome = qo::py::Name("outcome");
  static PyObject* experience = qo::py::Name("experience");
  static PyObject* lessons_heading =
      qo::py::Name("Lessons from past experience \u2014 follow what worked, do not repeat past failures:");
  static PyObject* plain_heading = qo::py::Name("Relevant memories:");
  static PyObject* nl = qo::py::Name("\n");
  static PyObject* blank_line = qo::py::Name("\n\n");
  static PyObject* dash = qo::py::Name("- ");
  static PyObject* open = qo::py::Name("- [");
  static PyObject* close = qo::py::Name("] ");
  static PyObject* comma = qo::py::Name(", ");
  py::object memory = ContextField(context, memory_name, &ct::PromptContext::memory);
  if (memory.is_none()) return py::none();
  py::object memories = text_forms::FieldOf(memory, &ct::MemoryContext::memories, memories_name);
  if (!qo::py::Truthy(memories)) return py::none();
  Text lessons, plain;
  ForEach(memories, [&](py::handle item) {
    py::object content = text_forms::FieldOf(item, &ct::MemoryItem::content, content_name);
    py::object metadata = text_forms::FieldOf(item, &ct::MemoryItem::metadata, metadata_name);
    py::object kind = MetaGet(metadata, source_type);
    bool lesson = false;
    // Only strings are compared, so a `source_type` of another type makes the item a plain memory
    // without running that type's own equality. A str subclass can still raise from `__eq__`,
    // hence the test for a negative result.
    if (PyUnicode_Check(kind.ptr())) {
      int eq = PyObject_RichCompareBool(kind.ptr(), experience, Py_EQ);
      if (eq < 0) throw py::error_already_set();
      lesson = eq == 1;
    }
    if (!lesson) {
      if (!plain.empty()) plain.Lit(nl);
      plain.Lit(dash);
      plain.Value(content);
      // Leaves the callback for this item only; the rest of the body deals with lessons.
      return;
    }
    if (!lessons.empty()) lessons.Lit(nl);
    py::object cat = MetaGet(metadata, category);
    py::object out = MetaGet(metadata, outcome);
    bool has_cat = !cat.is_none() && qo::py::Truthy(cat);
    bool has_out = !out.is_none() && qo::py::Truthy(out);
    // With neither a category nor an outcome the bullet falls back to "- ", which avoids an empty
    // pair of brackets.
    if (has_cat || has_out) {
      lessons.Lit(open);
      if (has_cat) lessons.Value(cat);
      // The comma needs both parts, so a single label stands in the brackets by itself.
      if (has_cat && has_out) lessons.Lit(comma);
      if (has_out) lessons.Value(out);
      lessons.Lit(close);
    } else {
      lessons.Lit(dash);
    }
    lessons.Value(content);
  });
  Text t;
  if (!lessons.empty()) {
    t.Lit(lessons_heading);
    t.Lit(nl);
    t.Value(lessons.Build());
  }
  if (!plain.empty()) {
    // `t` is non-empty here only if lessons were written, so plain memories alone start directly
    // with their heading.
    if (!t.empty()) t.Lit(blank_line);
    t.Lit(plain_heading);
    t.Lit(nl);
    t.Value(plain.Build());
  }
  return t.Build();
}

// Numbers the chunks from 1 in list order, which gives the [n] that the heading asks to be cited.
// Content "A" from source "doc1" followed by "B" without a source gives "[1] (source: doc1) A", a
// blank line, then "[2] B". Reordering the chunks changes what a citation points to.
py::object RenderKnowledge(py::handle context) {
  static PyObject* knowledge_name = qo::py::Name("knowledge");
  static PyObject* chunks_name = qo::py::Name("chunks");
  static PyObject* source_id = qo::py::Name("source_id");
  static PyObject* content_name = qo::py::Name("content");
  // Ends with a line break, and the closing line starts with one, so the loop adds separators only
  // between chunks.
  static PyObject* heading = qo::py::Name("CONTEXT (the only permitted source of facts \u2014 cite as [n]):\n");
  static PyObject* closing = qo::py::Name("\nEND OF CONTEXT");
  static PyObject* blank_line = qo::py::Name("\n\n");
  static PyObject* source_open = qo::py::Name(" (source: ");
  static PyObject* source_close = qo::py::Name(")");
  static PyObject* space = qo::py::Name(" ");
  py::object knowledge = ContextField(context, knowledge_name, &ct::PromptContext::knowledge);
  if (knowledge.is_none()) return py::none();
  py::object chunks = text_forms::FieldOf(knowledge, &ct::KnowledgeContext::chunks, chunks_name);
  if (!qo::py::Truthy(chunks)) return py::none();
  Text t;
  t.Lit(heading);
  long position = 0;
  ForEach(chunks, [&](py::handle chunk) {
    py::object source, content;
    // Null members of the record become None here, because the calls below need a real object. The
    // other branch reads both attributes without a fallback value.
    if (const ct::KnowledgeChunk* c = qo::py::AsExactly<ct::KnowledgeChunk>(chunk)) {
      source = c->source_id ? c->source_id : py::none();
      content = c->content ? c->content : py::none();
    } else {
      source = qo::py::Attr(chunk, source_id);
      content = qo::py::Attr(chunk, content_name);
    }
    // Tested before the increment, so 0 marks the first chunk, which needs no separator.
    if (position > 0) t.Lit(blank_line);
    ++position;
    static PyObject* open_bracket = qo::py::Name("[");
    static PyObject* close_bracket = qo::py::Name("]");
    t.Lit(open_bracket);
    t.Int(position);
    t.Lit(close_bracket);
    if (!source.is_none() && qo::py::Truthy(source)) {
      t.Lit(source_open);
      t.Value(source);
      t.Lit(source_close);
    }
    t.Lit(space);
    t.Value(content);
  });
  t.Lit(closing);
  return t.Build();
}

// Writes up to two blocks, definitions first. A tool "search" described as "Find pages" with the
// successful result "3 hits" gives "Available tools:\n- search: Find pages", a blank line, then
// "Tool results:\n- search: 3 hits".
py::object RenderTools(py::handle context) {
  static PyObject* tools_name = qo::py::Name("tools");
  static PyObject* definitions_name = qo::py::Name("definitions");
  static PyObject* results_name = qo::py::Name("results");
  static PyObject* name_name = qo::py::Name("name");
  static PyObject* description = qo::py::Name("description");
  static PyObject* success = qo::py::Name("success");
  static PyObject* tool_name = qo::py::Name("tool_name");
  static PyObject* result_name = qo::py::Name("result");
  static PyObject* tools_heading = qo::py::Name("Available tools:");
  static PyObject* results_heading = qo::py::Name("Tool results:");
  static PyObject* nl = qo::py::Name("\n");
  static PyObject* blank_line = qo::py::Name("\n\n");
  static PyObject* dash = qo::py::Name("- ");
  static PyObject* colon = qo::py::Name(": ");
  py::object tools = ContextField(context, tools_name, &ct::PromptContext::tools);
  if (tools.is_none()) return py::none();
  Text t;
  py::object definitions = text_forms::FieldOf(tools, &ct::ToolContext::definitions, definitions_name);
  if (qo::py::Truthy(definitions)) {
    t.Lit(tools_heading);
    ForEach(definitions, [&](py::handle d) {
      t.Lit(nl);
      t.Lit(dash);
      t.Value(qo::py::Attr(d, name_name));
      t.Lit(colon);
      t.Value(qo::py::Attr(d, description));
    });
  }
  py::object results = text_forms::FieldOf(tools, &ct::ToolContext::results, results_name);
  if (qo::py::Truthy(results)) {
    // Collected apart from `t`, because only after the loop is it known whether any call succeeded
    // and the heading is wanted.
    Text lines;
    ForEach(results, [&](py::handle r) {
      // Skips this one result; a failed call leaves no trace in the prompt.
      if (!qo::py::Truthy(text_forms::FieldOf(r, &ct::ToolResult::success, success))) return;
      if (!lines.empty()) lines.Lit(nl);
      lines.Lit(dash);
      lines.Value(text_forms::FieldOf(r, &ct::ToolResult::tool_name, tool_name));
      lines.Lit(colon);
      lines.Value(text_forms::FieldOf(r, &ct::ToolResult::result, result_name));
    });
    if (!lines.empty()) {
      // Separates the results from the definitions, and is left out when no definitions were
      // written.
      if (!t.empty()) t.Lit(blank_line);
      t.Lit(results_heading);
      t.Lit(nl);
      t.Value(lines.Build());
    }
  }
  // Reached with nothing written when there are no definitions and no successful result, even if
  // failed results exist.
  if (t.empty()) return py::none();
  return t.Build();
}

// Keeps the messages in their given order. A user "Hi" and an assistant "Hello" give "Conversation
// history:\nuser: Hi\nassistant: Hello".
py::object RenderConversation(py::handle context) {
  static PyObject* conversation_name = qo::py::Name("conversation");
  static PyObject* messages_name = qo::py::Name("messages");
  static PyObject* role = qo::py::Name("role");
  static PyObject* content = qo::py::Name("content");
  static PyObject* heading = qo::py::Name("Conversation history:");
  static PyObject* nl = qo::py::Name("\n");
  static PyObject* colon = qo::py::Name(": ");
  py::object conversation = ContextField(context, conversation_name, &ct::PromptContext::conversation);
  if (conversation.is_none()) return py::none();
  py::object messages = text_forms::FieldOf(conversation, &ct::ConversationContext::messages, messages_name);
  if (messages.is_none() || !qo::py::Truthy(messages)) return py::none();
  Text t;
  t.Lit(heading);
  ForEach(messages, [&](py::handle message) {
    t.Lit(nl);
    t.Value(text_forms::FieldOf(message, &ct::ConversationMessage::role, role));
    t.Lit(colon);
    t.Value(text_forms::FieldOf(message, &ct::ConversationMessage::content, content));
  });
  return t.Build();
}

py::object RenderRuntime(py::handle context) {
  static PyObject* runtime_name = qo::py::Name("runtime");
  static PyObject* user_id = qo::py::Name("user_id");
  static PyObject* session_id = qo::py::Name("session_id");
  static PyObject* heading = qo::py::Name("Runtime context:");
  static PyObject* user_line = qo::py::Name("\nUser ID: ");
  static PyObject* session_line = qo::py::Name("\nSession ID: ");
  py::object runtime = ContextField(context, runtime_name, &ct::PromptContext::runtime);
  if (runtime.is_none()) return py::none();
  Text t;
  t.Lit(heading);
  // The heading is already in `t`, so `t.empty()` cannot tell whether an id followed it; this flag
  // does.
  bool any = false;
  py::object user = qo::py::AttrOr(runtime, user_id, py::none());
  // Tested by truth, so an id of 0 or an empty string counts as absent, just like None. With user
  // "u1" and no session the text is "Runtime context:\nUser ID: u1".
  if (!user.is_none() && qo::py::Truthy(user)) {
    t.Lit(user_line);
    t.Value(user);
    any = true;
  }
  py::object session = qo::py::AttrOr(runtime, session_id, py::none());
  if (!session.is_none() && qo::py::Truthy(session)) {
    t.Lit(session_line);
    t.Value(session);
    any = true;
  }
  if (!any) return py::none();
  return t.Build();
}

// Serves the three output kinds. Two of them use the returned object directly as their content,
// while `RenderStructured` turns it into JSON first. An empty value gives None, so a schema of
// `{}` produces no segment.
py::object OutputValue(py::handle context, PyObject* field) {
  static PyObject* output_name = qo::py::Name("output");
  py::object output = ContextField(context, output_name, &ct::PromptContext::output);
  if (output.is_none()) return py::none();
  py::object value = qo::py::Attr(output, field);
  if (value.is_none() || !qo::py::Truthy(value)) return py::none();
  return value;
}

py::object RenderStructured(py::handle context) {
  static PyObject* field = qo::py::Name("structured_schema");
  static PyObject* heading = qo::py::Name("Output schema:\n");
  py::object schema = OutputValue(context, field);
  if (schema.is_none()) return py::none();
  qo::py::JsonOptions indented;
  indented.indent = 2;
  py::object json = py::str(qo::py::DumpJson(schema, indented));
  Text t;
  t.Lit(heading);
  t.Value(json);
  return t.Build();
}

template <int K>
Component<K>* SelfOf(py::handle self) {
  auto* c = qo::py::SelfPtr<Component<K>>(self.ptr());
  // Relies on `SelfPtr` having left a Python error pending, which this exception picks up. Callers
  // can then dereference the result without a null test.
  if (c == nullptr) throw py::error_already_set();
  return c;
}

}  // namespace

// Tries the cheap exact type match first, then looks for a subclass by its `render`. `out` is
// written only when the result is true.
bool Identify(py::handle component, Identity* out) {
  PyTypeObject* type = Py_TYPE(component.ptr());
  for (int k = 0; k < kKinds; ++k) {
    // The built-in class itself, as the package made it: every constant holds.
    if (g_types[k] == type && qo::py::HoldsOwnNamespace(type)) {
      *out = Identity{static_cast<Kind>(k), true};
      return true;
    }
  }
  // A subclass (or the built-in class with something patched on it) whose `render` is still the
  // package's own, on its class and not set on the object. The class's `render` names the kind.
  static PyObject* render = qo::py::Name("render");
  // Walks the base classes of the type and returns the raw entry, without binding it and without
  // looking at the object's own attributes. That is why the object is checked separately below.
  PyObject* fn = _PyType_Lookup(type, render);  // borrowed; no error is set
  if (fn == nullptr) return false;
  for (int k = 0; k < kKinds; ++k) {
    // Sharing the function is not enough: an unrelated class can assign a built-in `render` to
    // itself, yet it lacks the C++ object behind it. The subtype test rules that out, and the null
    // test keeps kinds not yet bound away from it.
    if (g_render[k] != fn || g_types[k] == nullptr || !PyType_IsSubtype(type, g_types[k])) continue;
    // A plain function on the class yields to an attribute of the same name on the object, so such
    // an object must not be rendered by kind. The lookup hands over a reference, released before
    // returning.
    if (PyObject* own = qo::py::InstanceDictGet(component, render)) {  // set on the object: the Python road
      Py_DECREF(own);
      return false;
    }
    // Each constant is judged separately. A subclass that overrides only `priority` gets
    // `own_name` true and `own_priority` false, so `Render` uses the fixed name but asks the
    // object for its priority.
    static PyObject* name = qo::py::Name("name");
    static PyObject* priority = qo::py::Name("priority");
    static PyObject* filter = qo::py::Name("capability_filter");
    *out = Identity{static_cast<Kind>(k), false, _PyType_Lookup(type, name) == g_name_props[k],
                    _PyType_Lookup(type, priority) == g_priority_props[k],
                    _PyType_Lookup(type, filter) == g_filter_props[k]};
    return true;
  }
  return false;
}

// The kinds' names and priorities are constants, made on first use (other modules ask for them).
py::handle NameOf(Kind kind) {
  static PyObject* names[kKinds] = {};
  // A reference to the slot, so the assignment below fills the cache. The cache keeps its
  // reference for the life of the process, which is what lets the function return a bare handle.
  PyObject*& slot = names[static_cast<int>(kind)];
  if (slot == nullptr) slot = qo::py::Name(kSpecs[static_cast<int>(kind)].name);
  return slot;
}
py::object PriorityOf(Kind kind) {
  static PyObject* priorities[kKinds] = {};
  PyObject*& slot = priorities[static_cast<int>(kind)];
  if (slot == nullptr) slot = PyLong_FromLong(kSpecs[static_cast<int>(kind)].priority);
  // A failed allocation leaves the slot null, so the exception goes out and a later call tries
  // again.
  if (slot == nullptr) throw py::error_already_set();
  return py::reinterpret_borrow<py::object>(slot);
}
// Only reports the flag: `Render` does not consult it, and an exception leaves `Render` whatever
// its value.
bool RequiredOf(Kind kind) { return kSpecs[static_cast<int>(kind)].required; }

// Picks the renderer by kind, and settles name and priority only once there is content, so a
// component with nothing to say costs no lookups on `self`. Exceptions from the renderers pass
// through.
Rendered Render(const Identity& id, py::handle self, py::handle context) {
  static PyObject* system_prompt = qo::py::Name("system_prompt");
  static PyObject* developer_prompt = qo::py::Name("developer_prompt");
  static PyObject* user_input = qo::py::Name("user_input");
  static PyObject* format_instructions = qo::py::Name("format_instructions");
  static PyObject* json_schema_instruction = qo::py::Name("json_schema_instruction");
  static PyObject* role_system = qo::py::Name("system");
  static PyObject* role_user = qo::py::Name("user");
  // Starts as a null object and stays so for `kCount`; the check after the switch treats that like
  // None.
  py::object content;
  py::object role = py::none();
  switch (id.kind) {
    case Kind::kSafety: content = RenderSafety(context); break;
    case Kind::kSystem:
      content = RenderRole(context, system_prompt);
      role = py::reinterpret_borrow<py::object>(role_system);
      break;
    case Kind::kDeveloper:
      content = RenderRole(context, developer_prompt);
      role = py::reinterpret_borrow<py::object>(role_system);
      break;
    case Kind::kUser:
      content = RenderRole(context, user_input);
      role = py::reinterpret_borrow<py::object>(role_user);
      break;
    case Kind::kMemory: content = RenderMemory(context); break;
    case Kind::kGrounding:
      // The one case that reads state from `self`, which must therefore really be a grounding
      // component or an instance of a subclass. The context decides only whether the rules appear,
      // not what they say.
      content = HasChunks(context) ? SelfOf<static_cast<int>(Kind::kGrounding)>(self)->rules : py::none();
      break;
    case Kind::kKnowledge: content = RenderKnowledge(context); break;
    case Kind::kTools: content = RenderTools(context); break;
    case Kind::kConversation: content = RenderConversation(context); break;
    case Kind::kRuntime: content = RenderRuntime(context); break;
    case Kind::kCapability: content = RenderCapability(context); break;
    case Kind::kOutput: content = OutputValue(context, format_instructions); break;
    case Kind::kStructured: content = RenderStructured(context); break;
    case Kind::kJsonSchema: content = OutputValue(context, json_schema_instruction); break;
    case Kind::kCount: break;
  }
  if (!content || content.is_none()) return Rendered{};
  py::object name, priority;
  static PyObject* name_attr = qo::py::Name("name");
  static PyObject* priority_attr = qo::py::Name("priority");
  // The cached constant is used when the class is untouched or still has the built-in property;
  // otherwise the object is asked. A safety subclass with its own priority of 5 is thus placed by
  // 5 and not by 10.
  name = id.exact || id.own_name ? py::reinterpret_borrow<py::object>(NameOf(id.kind)) : qo::py::Attr(self, name_attr);
  priority = id.exact || id.own_priority ? PriorityOf(id.kind) : qo::py::Attr(self, priority_attr);
  return Segment(std::move(name), std::move(priority), std::move(content), std::move(role));
}

py::object ToSegment(const Rendered& r) {
  if (!r.present) return py::none();
  namespace prompt_types = qo::mod::runtime::prompt::types;
  prompt_types::PromptSegment s;
  s.component_name = r.component_name;
  s.content = r.content;
  s.role = r.role;
  s.priority = r.priority;
  s.token_estimate = py::int_(r.token_estimate);
  // A new dict for each segment, so writing to one segment's metadata does not show up in another.
  s.metadata = py::dict();
  return qo::py::NewInstance(std::move(s));
}

namespace {

// Creates the class for kind `K`, then records it for `Identify`, registers it and sets the
// module's exports. `K` is a template parameter so that each kind gets its own C++ type and so its
// own Python class.
template <int K>
void Bind(py::module_& m) {
  const Spec& spec = kSpecs[K];
  constexpr bool kGrounding = K == static_cast<int>(Kind::kGrounding);
  py::class_<Component<K>> cls(m, spec.cls, spec.doc, qo::py::GcMembers<Component<K>, &Component<K>::refusal_marker, &Component<K>::rules>());
  // Only the grounding component takes a constructor argument and exposes its two fields; the
  // other kinds are built without arguments.
  if constexpr (kGrounding) {
    cls.def(py::init([](py::object refusal_marker) {
              Component<K> c;
              c.refusal_marker = std::move(refusal_marker);
      // Uses the text form of the marker for the rules, while the field keeps the original object,
      // so `_refusal_marker` returns what the caller gave.
      c.rules = qo::py::FromUtf8(qo::prompt::BuildGroundingRules(qo::py::Utf8(text_forms::TextOf(c.refusal_marker))));
              return c;
            }),
            py::arg("refusal_marker") = py::str(kDefaultRefusalMarker));
    py::setattr(cls, "__signature__", qo::py::ClassSignature("refusal_marker: str = 'INSUFFICIENT_EVIDENCE'"));
    qo::py::DefPlainProperty(
        cls, "_refusal_marker", [](py::handle self) { return SelfOf<K>(self)->refusal_marker; },
        "The refusal marker given at construction.");
    qo::py::DefPlainProperty(
        cls, "_rules", [](py::handle self) { return SelfOf<K>(self)->rules; }, "The complete grounding rules text.");
  } else {
    cls.def(py::init([] { return Component<K>(); }));
    py::setattr(cls, "__signature__", qo::py::ClassSignature(""));
  }
  // Captured by value in the getters below, so the Python properties return the same cached
  // objects that the C++ side uses.
  py::object name = py::reinterpret_borrow<py::object>(NameOf(static_cast<Kind>(K)));
  py::object priority = PriorityOf(static_cast<Kind>(K));
  bool required = spec.required;
  qo::py::DefPlainProperty(cls, "name", [name](py::handle) { return name; }, "The component's name.");
  qo::py::DefPlainProperty(cls, "priority", [priority](py::handle) { return priority; },
                       "The placement key: lower comes first.");
  qo::py::DefPlainProperty(cls, "required", [required](py::handle) { return py::object(py::bool_(required)); },
                       "Whether a failure of render fails the whole composition.");
  qo::py::DefPlainProperty(cls, "capability_filter", [](py::handle) { return py::object(py::none()); },
                       "None: offered for every capability.");
  qo::py::DefFunction(
      cls, "render",
      [](py::handle self, py::handle context) {
        // The kind comes from the method and not from the object, so a subclass that calls the
        // inherited `render` gets this renderer. For a subclass or a patched class the `own_`
        // flags stay false, and name and priority are read from `self`.
        Identity id{static_cast<Kind>(K), Py_TYPE(self.ptr()) == g_types[K] && qo::py::HoldsOwnNamespace(g_types[K])};
        return ToSegment(Render(id, self, context));
      },
      "self, context: Any",
      "The component's PromptSegment for `context`, or None when it has nothing to contribute.");
  qo::py::DefFunction(
      cls, "estimate_tokens",
      &text_forms::EstimateRenderedTokens,
      "self, context: Any", "estimate_token_count of what render would contribute; 0 when it renders nothing.");
  // Has to follow the definitions above: the entries read from `__dict__` next do not exist before
  // them.
  g_types[K] = reinterpret_cast<PyTypeObject*>(cls.ptr());
  // Read from `__dict__` because `_PyType_Lookup` returns that same raw entry, so the pointers
  // match. `release()` gives the reference to the table for good.
  g_render[K] = py::object(cls.attr("__dict__")["render"]).release().ptr();
  g_name_props[K] = py::object(cls.attr("__dict__")["name"]).release().ptr();
  g_priority_props[K] = py::object(cls.attr("__dict__")["priority"]).release().ptr();
  g_filter_props[K] = py::object(cls.attr("__dict__")["capability_filter"]).release().ptr();
  // The class is created without a Python base, so its tie to `PromptComponent` comes from this
  // call alone.
  py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kPromptComponent)).attr("register")(cls);
  if constexpr (kGrounding) {
    m.attr("_DEFAULT_REFUSAL_MARKER") = kDefaultRefusalMarker;
    // Runs the same builder as the constructor, so for the same marker it returns the same text as
    // `_rules`.
    qo::py::DefFunction(
        m, "_build_rules",
        [](py::handle marker) { return py::object(qo::py::FromUtf8(qo::prompt::BuildGroundingRules(qo::py::Utf8(text_forms::TextOf(marker))))); },
        "marker: str", "The eight lines of grounding rules around the refusal marker.");
  }
  qo::py::ImportModule("quarlo.runtime.prompt.types");
  qo::py::ImportNames(m, "quarlo.runtime.prompt.components.base", {"PromptComponent"});
  // Lists the component class alone, so a star import brings in neither `PromptComponent` nor the
  // extra names of the grounding module.
  m.attr("__all__") = py::list(py::make_tuple(spec.cls));
}

// Turns the runtime `kind` into a template argument by comparing it with each `K` in turn. For
// kind 10, the capability, only `Bind<10>` runs. A value outside the sequence binds nothing and
// raises no error.
template <int... K>
void BindAny(py::module_& m, int kind, std::integer_sequence<int, K...>) {
  ((kind == K ? Bind<K>(m) : void()), ...);
}

}  // namespace

void BindComponent(py::module_& m, Kind kind) {
  // The sequence runs from 0 to 13, so an enumerator added before `kCount` is covered here by
  // itself, but it still needs a row in `kSpecs` and a case in `Render`.
  BindAny(m, static_cast<int>(kind), std::make_integer_sequence<int, kKinds>{});
}

}  // namespace qo::mod::runtime::prompt::components::builtin
