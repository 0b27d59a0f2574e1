// quarlo.context.base: the working context records of one request (memory, knowledge, tools,
// workflow, conversation and the whole AIContext), with the memory part's token estimate and text.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::context::base {

namespace py = pybind11;

// One set per request, most parts left empty: their lists and dicts are made on first read, and a
// part holding only texts and numbers stays out of the cyclic collector.
struct MemoryContext {
  // Entries are read by attribute only: `content` for the estimate, and `id`, `memory_type` and
  // `content` for the text. An entry without one of these makes the reading method raise.
  qo::py::LazyList entries, citations, summaries;
  qo::py::LazyDict metadata;
  // A stored number, 0 unless given. It does not follow later changes to `entries`: after an
  // append it keeps its old value, while the property `token_estimate` counts afresh.
  py::object estimated_tokens;
};
struct KnowledgeContext {
  qo::py::LazyList documents;
  qo::py::LazyDict metadata;
};
struct ToolContext {
  qo::py::LazyList results;
  qo::py::LazyDict metadata;
};
struct WorkflowContext {
  qo::py::LazyDict state;
  qo::py::LazyList history;
  qo::py::LazyDict metadata;
};
struct ConversationContext {
  qo::py::LazyList messages;
  qo::py::LazyDict metadata;
};
struct AIContext {
  py::object memory, knowledge, tools, workflow, conversation, user_input;
  qo::py::LazyDict metadata;
};

namespace {

// len(text) // 4.
Py_ssize_t Quarter(py::handle text) {
  // For a str this counts code points, not bytes. A negative result means that Python has set an
  // error, for example for None, which has no length. Division rounds down: 3 characters give 0,
  // 10 give 2.
  Py_ssize_t n = PyObject_Length(text.ptr());
  if (n < 0) throw py::error_already_set();
  return n / 4;
}

// Each entry is rounded down before adding, so many short entries count for less than their joined
// text: three contents of 7 characters give 1 + 1 + 1 = 3, though 21 / 4 would give 5. No entries
// give 0.
Py_ssize_t EstimateEntries(py::handle entries) {
  Py_ssize_t total = 0;
  for (py::handle e : entries) total += Quarter(py::object(e.attr("content")));
  return total;
}

// A null pointer is taken to mean that a Python error is already set, which is passed on. Callers
// hold `self` for as long as they use the reference.
MemoryContext& Memory(py::handle self) {
  MemoryContext* m = qo::py::SelfPtr<MemoryContext>(self.ptr());
  if (m == nullptr) throw py::error_already_set();
  return *m;
}

// An entry with id "m1", a type whose value is "fact" and content "likes tea" becomes "[m1] (fact)
// likes tea". Content is not escaped, so line feeds inside it spread the entry over several lines.
py::str ToText(py::object self) {
  py::list lines;
  for (py::handle e : Memory(self).entries.Peek()) {
    py::object type = e.attr("memory_type");
    // The type may be an enum member or a plain value such as a str. The C call turns a missing
    // `value` into a null result to branch on; otherwise it returns a new reference, which
    // `reinterpret_steal` takes over.
    PyObject* value = PyObject_GetAttrString(type.ptr(), "value");
    py::object type_text;
    if (value != nullptr) {
      type_text = py::str(py::reinterpret_steal<py::object>(value));
    } else {
      // Only a missing attribute selects the fallback; any other error raised while reading
      // `value` goes to the caller. The error must be cleared before `py::str` runs, since Python
      // code must not be run with an exception pending.
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
      PyErr_Clear();
      type_text = py::str(type);
    }
    py::str line = py::str("[{}] ({}) {}").format(py::str(py::object(e.attr("id"))), type_text,
                                                  py::str(py::object(e.attr("content"))));
    lines.append(line);
  }
  return py::str("\n").attr("join")(lines);
}

// Hits and bare records may be mixed; order and duplicates are kept. `results` is walked once, so
// a generator works too.
py::object FromResults(py::object cls, py::object results) {
  py::list entries;
  for (py::handle item : results) {
    // The check has three outcomes: 1 for a hit, whose `entry` is taken, 0 for an item kept as it
    // is, and -1 for an error raised by the check itself.
    int is_hit = PyObject_IsInstance(item.ptr(), qo::py::Imported(qo::py::ImportName::kRetrievalResult).ptr());
    if (is_hit < 0) throw py::error_already_set();
    entries.append(is_hit == 1 ? py::object(item.attr("entry")) : py::reinterpret_borrow<py::object>(item));
  }
  // Counts the collected list, not `results`, which may be an iterator that is used up by now.
  Py_ssize_t estimate = EstimateEntries(entries);
  // Calling `cls` lets a subclass build its own type, provided that its constructor accepts these
  // two keywords.
  return cls(py::arg("entries") = entries, py::arg("estimated_tokens") = estimate);
}

// The part classes have to be registered before AIContext, whose default factories hold on to
// them.
void Bind(py::module_& m) {
  m.doc() = "The working context records of one request: memory, knowledge, tools, workflow, conversation, and "
            "the AIContext that holds one of each with the user input.";
  auto zero = qo::py::Factory([] { return py::int_(0); });

  qo::py::Record<MemoryContext> mem(m, "MemoryContext", "The memories chosen for a request, in presentation order.");
  mem.field("entries", &MemoryContext::entries, qo::py::kNewList)
      .field("citations", &MemoryContext::citations, qo::py::kNewList)
      .field("summaries", &MemoryContext::summaries, qo::py::kNewList)
      .field("metadata", &MemoryContext::metadata, qo::py::kNewDict)
      .field("estimated_tokens", &MemoryContext::estimated_tokens, zero)
      .untracked_while_atomic();
  py::object mem_cls = mem.cls();
  mem.cls().def_property_readonly(
      "entry_count", [](py::object self) { return PyObject_Length(Memory(self).entries.Peek().ptr()); },
      "The number of entries.");
  mem.cls().def_property_readonly(
      "token_estimate", [](py::object self) { return EstimateEntries(Memory(self).entries.Peek()); },
      "Sum over the current entries of len(content) // 4 (computed on every read).");
  qo::py::DefEagerFunction(mem_cls, "to_text", py::cpp_function(&ToText), "self",
                       "One line per entry, \"[id] (type) content\", joined by line feeds; '' for no entries.");
  qo::py::DefEagerClassMethod(mem_cls, "from_results", py::cpp_function(&FromResults), "cls, results",
                          "A new MemoryContext of the entries of `results` (retrieval results or memory records), "
                          "with estimated_tokens set to their token estimate.");

  qo::py::Record<KnowledgeContext> know(m, "KnowledgeContext", "Retrieved knowledge documents.");
  know.field("documents", &KnowledgeContext::documents, qo::py::kNewList)
      .field("metadata", &KnowledgeContext::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::Record<ToolContext> tools(m, "ToolContext", "Results of tool calls, one dictionary each.");
  tools.field("results", &ToolContext::results, qo::py::kNewList)
      .field("metadata", &ToolContext::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::Record<WorkflowContext> wf(m, "WorkflowContext", "Workflow state and history for the request.");
  wf.field("state", &WorkflowContext::state, qo::py::kNewDict)
      .field("history", &WorkflowContext::history, qo::py::kNewList)
      .field("metadata", &WorkflowContext::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  qo::py::Record<ConversationContext> conv(m, "ConversationContext",
                                           "Earlier turns, each a dictionary with \"role\" and \"content\".");
  conv.field("messages", &ConversationContext::messages, qo::py::kNewList)
      .field("metadata", &ConversationContext::metadata, qo::py::kNewDict)
      .untracked_while_atomic();

  // Makes a default factory that calls the class without arguments, so two contexts do not share a
  // part; this needs every field of a part to have a default. `release` gives up the owned
  // reference without dropping it, so the class stays alive for the raw pointer that the lambda
  // copies, which counts no reference itself.
  auto fresh = [](py::handle cls) {
    PyObject* c = py::reinterpret_borrow<py::object>(cls).release().ptr();
    return qo::py::Factory([c] { return py::handle(c)(); });
  };
  // `untracked_while_atomic` is left out here, unlike on the parts: by default this record holds
  // other records, not just texts and numbers.
  qo::py::Record<AIContext> ai(m, "AIContext", "The whole context of one request; every part is always present.");
  ai.field("memory", &AIContext::memory, fresh(mem.cls()))
      .field("knowledge", &AIContext::knowledge, fresh(know.cls()))
      .field("tools", &AIContext::tools, fresh(tools.cls()))
      .field("workflow", &AIContext::workflow, fresh(wf.cls()))
      .field("conversation", &AIContext::conversation, fresh(conv.cls()))
      .field("user_input", &AIContext::user_input, qo::py::Factory([] { return py::str(""); }))
      .field("metadata", &AIContext::metadata, qo::py::kNewDict);
  ai.cls().def_property_readonly(
      "total_token_estimate",
      [](py::object self) {
        // Knowledge, tools, workflow and conversation are not counted. With memory contents of 10
        // and 7 characters and a `user_input` of 9, the total is (2 + 1) + 2 = 5. The memory
        // estimate is read as a Python attribute, so a replacement for that part must offer
        // `token_estimate` as an integer.
        AIContext* c = qo::py::SelfPtr<AIContext>(self.ptr());
        if (c == nullptr) throw py::error_already_set();
        // own number: the memory part's own token estimate
        Py_ssize_t memory = py::cast<Py_ssize_t>(c->memory.attr("token_estimate"));
        return memory + Quarter(c->user_input);
      },
      "The memory part's token estimate plus len(user_input) // 4.");
  for (const char* name : {"MemoryContext", "KnowledgeContext", "ToolContext", "WorkflowContext",
                           "ConversationContext", "AIContext"}) {
    // 0 fits all six records, since each of their fields has a default. A field added without one
    // would need a different number for its record.
    qo::py::SetRecordSignature(m.attr(name), 0, {}, qo::py::EnumDefault::kFactory);
  }
  m.attr("__all__") = py::list(py::make_tuple("MemoryContext", "KnowledgeContext", "ToolContext", "WorkflowContext",
                                     "ConversationContext", "AIContext"));
}

}  // namespace

}  // namespace qo::mod::context::base

namespace qo::modules {
void BindContextBase(pybind11::module_& m) { qo::mod::context::base::Bind(m); }
}  // namespace qo::modules
