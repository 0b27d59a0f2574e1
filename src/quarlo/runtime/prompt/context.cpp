// quarlo.runtime.prompt.context: the context collector, which turns the runtime object of a prompt
// execution into a PromptContext, translating raw knowledge and memory results on the way.
//
// Concurrency: event loop thread, GIL held. collect never suspends.
#include "quarlo/runtime/prompt/context_types.hpp"
#include "quarlo/runtime/prompt/stages.hpp"
#include "quarlo/runtime/prompt/text_forms.hpp"

namespace qo::mod::runtime::prompt::context {
namespace {

namespace py = pybind11;
namespace text_forms = qo::mod::runtime::prompt::text_forms;
namespace ct = qo::mod::runtime::prompt::context_types;

// Builds a PromptContext from a runtime object, reading its attributes with defaults so that a
// missing one is not an error. Collect sends the knowledge and memory attributes through their
// translators, which give None for absent input, the same object when it already has the prompt
// shape, or a new record filled item by item. The user's input then stands in for an empty
// knowledge query. The collector has no state, and the translators are also bound as plain module
// functions.
struct Collector {};

// Emptiness is Python truth, so 0 and 0.0 count as empty along with None and empty containers;
// callers that read ids or scores depend on that.
bool IsEmpty(py::handle v) { return v.is_none() || !qo::py::Truthy(v); }

// Item read by key (a dict) or by attribute (anything else), with a default.
py::object ItemValue(py::handle item, PyObject* key, py::handle fallback) {
  // Only a missing key gives the fallback; a key that holds None yields None. The lookup also
  // bypasses __missing__, so a defaultdict gains no entry from being read.
  if (PyDict_Check(item.ptr())) {
    PyObject* v = PyDict_GetItemWithError(item.ptr(), key);
    if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return v != nullptr ? py::reinterpret_borrow<py::object>(v) : py::reinterpret_borrow<py::object>(fallback);
  }
  return qo::py::AttrOr(item, key, fallback);
}

// True when `obj` has the attribute: only AttributeError reads as "missing".
bool HasAttr(py::handle obj, PyObject* name) {
  // A private object() serves as the marker because no attribute would hold it by chance. An
  // attribute set to None therefore counts as present, which a None default could not show.
  PyObject* missing = qo::py::Once([&] {
    return qo::py::Steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  }).ptr();  // kept
  return qo::py::AttrOr(obj, name, missing).ptr() != missing;
}

// float(value), 0.0 when the conversion fails with an ordinary error.
py::object ScoreOf(py::handle value, bool lenient) {
  // A float is returned as the same object. Other values go through float(), so the text "0.9"
  // gives 0.9, while "high" gives 0.0 when lenient and raises ValueError when not.
  if (PyFloat_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  PyObject* f = PyNumber_Float(value.ptr());  // own number: float() of a score, its failure the reading's own
  if (f != nullptr) return py::reinterpret_steal<py::object>(f);
  // Even in lenient mode an interrupt or exit request is passed on, since it is not an Exception.
  if (!lenient || !PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
  // The pending error has to go before a value is returned, or Python would report a result
  // returned with an error set.
  PyErr_Clear();
  return py::float_(0.0);
}

py::object Empty() {
  static PyObject* e = qo::py::Name("");
  return py::reinterpret_borrow<py::object>(e);
}

// Flattens the chunks of all dict documents into one list, in document order, with plain text, a
// float score and a source for each chunk.
py::object TranslateKnowledge(py::handle raw) {
  static PyObject* chunks = qo::py::Name("chunks");
  static PyObject* documents_name = qo::py::Name("documents");
  static PyObject* content = qo::py::Name("content");
  static PyObject* score = qo::py::Name("score");
  static PyObject* source_id = qo::py::Name("source_id");
  static PyObject* document_id = qo::py::Name("document_id");
  static PyObject* query = qo::py::Name("query");
  if (raw.is_none()) return py::none();
  // Having `chunks` marks the object as already translated, so it is passed on as it is, not
  // copied.
  if (HasAttr(raw, chunks)) return py::reinterpret_borrow<py::object>(raw);
  py::object documents = qo::py::AttrOr(raw, documents_name, py::none());
  // Only missing documents give None. An empty document list still gives a KnowledgeContext, with
  // no chunks, unlike TranslateMemory, which turns empty entries into None.
  if (documents.is_none()) return py::none();
  py::list out;
  py::object zero = py::float_(0.0);
  for (py::handle document : documents) {
    // Documents must be dicts to count, but the items inside them may be dicts or objects, as
    // ItemValue reads both.
    if (!PyDict_Check(document.ptr())) continue;
    py::object items = ItemValue(document, chunks, py::list());
    for (py::handle item : items) {
      py::object text = ItemValue(item, content, Empty());
      py::object raw_score = ItemValue(item, score, zero);
      py::object source = ItemValue(item, source_id, py::none());
      // The source is the first of source_id and document_id that is not empty, else an empty
      // text. An id of 0 counts as empty and falls through too.
      if (IsEmpty(source)) source = ItemValue(item, document_id, py::none());
      if (IsEmpty(source)) source = Empty();
      ct::KnowledgeChunk c;
      // Lenient, so one malformed score does not lose the whole knowledge result; the chunk stays
      // with 0.0.
      c.score = ScoreOf(raw_score, true);
      c.content = text_forms::TextOf(text);
      c.source_id = text_forms::TextOf(source);
      // The length before the append is the index, and it runs on across documents: two documents
      // with 2 and 3 chunks give 0 to 4.
      c.chunk_index = py::int_(PyList_GET_SIZE(out.ptr()));
      c.metadata = py::dict();
      out.append(qo::py::NewInstance(std::move(c)));
    }
  }
  py::object q = qo::py::AttrOr(raw, query, Empty());
  if (IsEmpty(q)) q = Empty();
  ct::KnowledgeContext k;
  // Must come before the move on the next line, which leaves `out` without its list.
  k.total_chunks = py::int_(PyList_GET_SIZE(out.ptr()));
  k.chunks = std::move(out);
  k.sources = py::list();
  k.query = q;
  k.budget = py::int_(2000);
  return qo::py::NewInstance(std::move(k));
}

py::object TranslateMemory(py::handle raw) {
  static PyObject* memories = qo::py::Name("memories");
  static PyObject* entries_name = qo::py::Name("entries");
  static PyObject* content = qo::py::Name("content");
  static PyObject* importance = qo::py::Name("importance_score");
  static PyObject* id = qo::py::Name("id");
  static PyObject* created_at = qo::py::Name("created_at");
  static PyObject* metadata_name = qo::py::Name("metadata");
  static PyObject* source_type = qo::py::Name("source_type");
  static PyObject* category = qo::py::Name("category");
  if (raw.is_none()) return py::none();
  if (HasAttr(raw, memories)) return py::reinterpret_borrow<py::object>(raw);
  py::object entries = qo::py::AttrOr(raw, entries_name, py::none());
  if (IsEmpty(entries)) return py::none();
  py::list out;
  for (py::handle entry : entries) {
    py::dict metadata;
    py::object own = qo::py::AttrOr(entry, metadata_name, py::none());
    if (!IsEmpty(own)) {
      // The entry's metadata is copied into a new dict, so the keys added below do not show up in
      // the entry itself.
      if (PyDict_Update(metadata.ptr(), own.ptr()) < 0) throw py::error_already_set();
    }
    for (PyObject* key : {source_type, category}) {
      py::object v = qo::py::AttrOr(entry, key, Empty());
      // A value on the entry wins over the same key in its metadata; an empty one leaves that key
      // as it was.
      if (!IsEmpty(v)) metadata[py::handle(key)] = v;
    }
    py::object text = qo::py::AttrOr(entry, content, Empty());
    py::object raw_score = qo::py::AttrOr(entry, importance, py::float_(0.0));
    py::object source = qo::py::AttrOr(entry, id, Empty());
    py::object when = qo::py::AttrOr(entry, created_at, py::none());
    ct::MemoryItem item;
    item.content = text_forms::TextOf(text);
    // None and 0 become 0.0 before any conversion. Unlike a knowledge score, an importance that
    // cannot be converted raises, which ends the whole translation.
    item.score = IsEmpty(raw_score) ? py::object(py::float_(0.0)) : ScoreOf(raw_score, false);
    item.source = text_forms::TextOf(source);
    item.timestamp = when;
    item.metadata = std::move(metadata);
    out.append(qo::py::NewInstance(std::move(item)));
  }
  ct::MemoryContext mc;
  // Counted before `out` is moved from, as in TranslateKnowledge.
  mc.total_memories = py::int_(PyList_GET_SIZE(out.ptr()));
  mc.memories = std::move(out);
  mc.retrieval_method = py::str("memory");
  mc.budget = py::int_(2000);
  return qo::py::NewInstance(std::move(mc));
}

py::object Collect(py::handle, py::handle runtime) {
  static PyObject* knowledge_name = qo::py::Name("knowledge");
  static PyObject* user_input = qo::py::Name("user_input");
  static PyObject* memory_name = qo::py::Name("memory");
  static PyObject* capability_name = qo::py::Name("capability");
  static PyObject* query = qo::py::Name("query");
  py::object raw_knowledge = qo::py::AttrOr(runtime, knowledge_name, py::none());
  py::object question = qo::py::AttrOr(runtime, user_input, py::none());
  if (IsEmpty(question)) question = Empty();
  py::object knowledge = TranslateKnowledge(raw_knowledge);
  if (!knowledge.is_none()) {
    py::object q = qo::py::Attr(knowledge, query);
    // Sets the query on the knowledge object in place. If the translator passed the runtime's own
    // object through, that object carries the question from now on.
    if (IsEmpty(q)) py::setattr(knowledge, query, question);
  }
  py::object memory = TranslateMemory(qo::py::AttrOr(runtime, memory_name, py::none()));
  py::object capability = qo::py::AttrOr(runtime, capability_name, py::none());
  ct::PromptContext c;
  c.runtime = py::reinterpret_borrow<py::object>(runtime);
  c.memory = memory;
  c.knowledge = knowledge;
  // The runtime is not asked for these four, so they start as None even if it has attributes of
  // those names.
  c.tools = py::none();
  c.conversation = py::none();
  c.safety = py::none();
  c.output = py::none();
  c.capability = capability;
  // A new dict for each context, so extensions added to one do not appear in another.
  c.extensions = py::dict();
  return qo::py::NewInstance(std::move(c));
}

}  // namespace
}  // namespace qo::mod::runtime::prompt::context

namespace qo::mod::runtime::prompt::stages {
// The C++ way in to the same function that Python reaches as collect; the collector argument is
// passed along but not read.
py::object Collect(py::handle collector, py::handle runtime) {
  return qo::mod::runtime::prompt::context::Collect(collector, runtime);
}
}  // namespace qo::mod::runtime::prompt::stages

namespace qo::modules {

void BindRuntimePromptContext(py::module_& m) {
  namespace cx = qo::mod::runtime::prompt::context;
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  m.doc() = "The context collector: the runtime object of a prompt execution to a PromptContext.";
  // Collect and the translators create records from that module, so it is loaded before any of
  // them can run.
  qo::py::ImportModule("quarlo.runtime.prompt.context_types");
  py::class_<cx::Collector> cls(m, "ContextCollector",
                                "Builds the PromptContext of one prompt execution from its runtime object.");
  cls.def(py::init([] { return cx::Collector(); }));
  py::setattr(cls, "__signature__", qo::py::ClassSignature(""));
  qo::py::DefAsyncImmediate(cls, "collect", qo::py::MakeFast("collect", &cx::Collect), "self, runtime: Any",
                            "The PromptContext of `runtime`: its knowledge and memory translated, its capability "
                            "copied, the object itself kept as `runtime`.");
  qo::py::DefFunction(
      m, "_translate_knowledge", [](py::handle raw) { return cx::TranslateKnowledge(raw); }, "raw: Any",
      "The prompt KnowledgeContext of raw knowledge (passed through when it has `chunks`), or None.");
  qo::py::DefFunction(
      m, "_translate_memory", [](py::handle raw) { return cx::TranslateMemory(raw); }, "raw: Any",
      "The prompt MemoryContext of raw memory (passed through when it has `memories`), or None.");
  m.attr("__all__") = py::list(py::make_tuple("ContextCollector"));
}

}  // namespace qo::modules
