// quarlo.runtime.prompt.context: the context collector, which turns the runtime object of a prompt
// execution into a PromptContext, translating raw knowledge and memory results on the way.
//
// Concurrency: event loop thread, GIL held. collect never suspends.
#include "quarlo/runtime/prompt/context_types.hpp"
#include "quarlo/runtime/prompt/stages.hpp"
#include "quarlo/runtime/prompt/support.hpp"

namespace qo::mod::runtime::prompt::context {
namespace {

namespace py = pybind11;
namespace support = qo::mod::runtime::prompt::support;
namespace ct = qo::mod::runtime::prompt::context_types;
using support::Intern;

struct Collector {};

bool IsEmpty(py::handle v) { return v.is_none() || !support::Truthy(v); }

// Item read by key (a dict) or by attribute (anything else), with a default.
py::object ItemValue(py::handle item, PyObject* key, py::handle fallback) {
  if (PyDict_Check(item.ptr())) {
    PyObject* v = PyDict_GetItemWithError(item.ptr(), key);
    if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return v != nullptr ? py::reinterpret_borrow<py::object>(v) : py::reinterpret_borrow<py::object>(fallback);
  }
  return support::AttrOr(item, key, fallback);
}

// True when `obj` has the attribute: only AttributeError reads as "missing".
bool HasAttr(py::handle obj, PyObject* name) {
  static PyObject* missing = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));  // kept
  return support::AttrOr(obj, name, missing).ptr() != missing;
}

// float(value), 0.0 when the conversion fails with an ordinary error.
py::object ScoreOf(py::handle value, bool lenient) {
  if (PyFloat_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  PyObject* f = PyNumber_Float(value.ptr());
  if (f != nullptr) return py::reinterpret_steal<py::object>(f);
  if (!lenient || !PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
  PyErr_Clear();
  return py::float_(0.0);
}

py::object Empty() {
  static PyObject* e = Intern("");
  return py::reinterpret_borrow<py::object>(e);
}

py::object TranslateKnowledge(py::handle raw) {
  static PyObject* chunks = Intern("chunks");
  static PyObject* documents_name = Intern("documents");
  static PyObject* content = Intern("content");
  static PyObject* score = Intern("score");
  static PyObject* source_id = Intern("source_id");
  static PyObject* document_id = Intern("document_id");
  static PyObject* query = Intern("query");
  if (raw.is_none()) return py::none();
  if (HasAttr(raw, chunks)) return py::reinterpret_borrow<py::object>(raw);
  py::object documents = support::AttrOr(raw, documents_name);
  if (documents.is_none()) return py::none();
  py::list out;
  py::object zero = py::float_(0.0);
  for (py::handle document : documents) {
    if (!PyDict_Check(document.ptr())) continue;
    py::object items = ItemValue(document, chunks, py::list());
    for (py::handle item : items) {
      py::object text = ItemValue(item, content, Empty());
      py::object raw_score = ItemValue(item, score, zero);
      py::object source = ItemValue(item, source_id, py::none());
      if (IsEmpty(source)) source = ItemValue(item, document_id, py::none());
      if (IsEmpty(source)) source = Empty();
      ct::KnowledgeChunk c;
      c.score = ScoreOf(raw_score, true);
      c.content = support::TextOf(text);
      c.source_id = support::TextOf(source);
      c.chunk_index = py::int_(PyList_GET_SIZE(out.ptr()));
      c.metadata = py::dict();
      out.append(support::Make(std::move(c)));
    }
  }
  py::object q = support::AttrOr(raw, query, Empty());
  if (IsEmpty(q)) q = Empty();
  ct::KnowledgeContext k;
  k.total_chunks = py::int_(PyList_GET_SIZE(out.ptr()));
  k.chunks = std::move(out);
  k.sources = py::list();
  k.query = q;
  k.budget = py::int_(2000);
  return support::Make(std::move(k));
}

py::object TranslateMemory(py::handle raw) {
  static PyObject* memories = Intern("memories");
  static PyObject* entries_name = Intern("entries");
  static PyObject* content = Intern("content");
  static PyObject* importance = Intern("importance_score");
  static PyObject* id = Intern("id");
  static PyObject* created_at = Intern("created_at");
  static PyObject* metadata_name = Intern("metadata");
  static PyObject* source_type = Intern("source_type");
  static PyObject* category = Intern("category");
  if (raw.is_none()) return py::none();
  if (HasAttr(raw, memories)) return py::reinterpret_borrow<py::object>(raw);
  py::object entries = support::AttrOr(raw, entries_name);
  if (IsEmpty(entries)) return py::none();
  py::list out;
  for (py::handle entry : entries) {
    py::dict metadata;
    py::object own = support::AttrOr(entry, metadata_name);
    if (!IsEmpty(own)) {
      if (PyDict_Update(metadata.ptr(), own.ptr()) < 0) throw py::error_already_set();
    }
    for (PyObject* key : {source_type, category}) {
      py::object v = support::AttrOr(entry, key, Empty());
      if (!IsEmpty(v)) metadata[py::handle(key)] = v;
    }
    py::object text = support::AttrOr(entry, content, Empty());
    py::object raw_score = support::AttrOr(entry, importance, py::float_(0.0));
    py::object source = support::AttrOr(entry, id, Empty());
    py::object when = support::AttrOr(entry, created_at);
    ct::MemoryItem item;
    item.content = support::TextOf(text);
    item.score = IsEmpty(raw_score) ? py::object(py::float_(0.0)) : ScoreOf(raw_score, false);
    item.source = support::TextOf(source);
    item.timestamp = when;
    item.metadata = std::move(metadata);
    out.append(support::Make(std::move(item)));
  }
  ct::MemoryContext mc;
  mc.total_memories = py::int_(PyList_GET_SIZE(out.ptr()));
  mc.memories = std::move(out);
  mc.retrieval_method = py::str("memory");
  mc.budget = py::int_(2000);
  return support::Make(std::move(mc));
}

py::object Collect(py::handle, py::handle runtime) {
  static PyObject* knowledge_name = Intern("knowledge");
  static PyObject* user_input = Intern("user_input");
  static PyObject* memory_name = Intern("memory");
  static PyObject* capability_name = Intern("capability");
  static PyObject* query = Intern("query");
  py::object raw_knowledge = support::AttrOr(runtime, knowledge_name);
  py::object question = support::AttrOr(runtime, user_input);
  if (IsEmpty(question)) question = Empty();
  py::object knowledge = TranslateKnowledge(raw_knowledge);
  if (!knowledge.is_none()) {
    py::object q = support::Attr(knowledge, query);
    if (IsEmpty(q)) py::setattr(knowledge, query, question);
  }
  py::object memory = TranslateMemory(support::AttrOr(runtime, memory_name));
  py::object capability = support::AttrOr(runtime, capability_name);
  ct::PromptContext c;
  c.runtime = py::reinterpret_borrow<py::object>(runtime);
  c.memory = memory;
  c.knowledge = knowledge;
  c.tools = py::none();
  c.conversation = py::none();
  c.safety = py::none();
  c.output = py::none();
  c.capability = capability;
  c.extensions = py::dict();
  return support::Make(std::move(c));
}

}  // namespace
}  // namespace qo::mod::runtime::prompt::context

namespace qo::mod::runtime::prompt::stages {
py::object Collect(py::handle collector, py::handle runtime) {
  return qo::mod::runtime::prompt::context::Collect(collector, runtime);
}
}  // namespace qo::mod::runtime::prompt::stages

namespace qo::modules {

void BindRuntimePromptContext(py::module_& m) {
  namespace cx = qo::mod::runtime::prompt::context;
  namespace support = qo::mod::runtime::prompt::support;
  m.doc() = "The context collector: the runtime object of a prompt execution to a PromptContext.";
  py::module_::import("quarlo.runtime.prompt.context_types");
  py::class_<cx::Collector> cls(m, "ContextCollector",
                                "Builds the PromptContext of one prompt execution from its runtime object.");
  cls.def(py::init([](py::args args, py::kwargs kwargs) {
    support::MatchArguments("ContextCollector", {}, 0, args, kwargs);
    return cx::Collector();
  }));
  support::SetSignature(cls, "");
  qo::py::DefAsyncImmediate(cls, "collect", qo::py::MakeFast("collect", &cx::Collect), "self, runtime: Any",
                            "The PromptContext of `runtime`: its knowledge and memory translated, its capability "
                            "copied, the object itself kept as `runtime`.");
  support::DefFunction(
      m, "_translate_knowledge", [](py::handle raw) { return cx::TranslateKnowledge(raw); }, "raw: Any",
      "The prompt KnowledgeContext of raw knowledge (passed through when it has `chunks`), or None.");
  support::DefFunction(
      m, "_translate_memory", [](py::handle raw) { return cx::TranslateMemory(raw); }, "raw: Any",
      "The prompt MemoryContext of raw memory (passed through when it has `memories`), or None.");
  m.attr("__all__") = py::list(py::make_tuple("ContextCollector"));
}

}  // namespace qo::modules
