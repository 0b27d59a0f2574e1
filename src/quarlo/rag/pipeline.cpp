// quarlo.rag.pipeline: the deprecated simple RAG pipeline (retrieve from a knowledge runtime, answer
// with an LLM provider over the hits) and its answer record. Loading the module warns once that it
// is deprecated in favour of the orchestrator.
//
// Concurrency: event loop thread, GIL held; suspends on the knowledge runtime and the provider.
#include "bridge/names.hpp"
#include "quarlo/rag/retrieval_flow.hpp"

namespace qo::mod::rag::pipeline {

namespace py = pybind11;
using qo::py::ImportName;
using qo::py::Imported;

namespace {

constexpr const char* kDeprecation =
    "DefaultRAGPipeline is deprecated. Use quarlo.rag.orchestrator.RAGOrchestrator instead.";

// Query builds this record with positional arguments (answer, hits, metadata), so the members and
// their registration in Bind have to keep this order.
struct RAGResult {
  py::object answer, sources, metadata;
};

// Any member may be None: Retrieve and Ingest test knowledge, and Generate tests provider, before
// use. Each member is also listed in GcMembers in Bind; a new Python member belongs there too, or
// the garbage collector cannot see a reference cycle that runs through it.
struct Pipeline {
  py::object knowledge, provider, model;
};


// item[key] for a mapping item, item.<key> for any other, or `fallback` when missing.
// REQUIRES: key is a literal (names are interned once).
py::object Read(py::handle item, bool is_map, const char* key, py::handle fallback) {
  // The callers set is_map with PyDict_Check, so a dict or a subclass is read by key, while a
  // mapping type that is no dict is read through its attributes.
  if (is_map) return qo::py::DictItemOr(item, key, fallback);
  return qo::py::AttrOr(item, key, fallback);
}

// None and an empty list both give "". Contents "a" and "b" give "a\n\nb". The join is Python's
// str.join, so a content that is not a str raises TypeError instead of being converted.
py::object JoinContents(py::handle hits) {
  py::list parts;
  if (!hits.is_none()) {
    for (py::handle hit : hits) parts.append(qo::py::Attr(hit, "content"));
  }
  return py::str("\n\n").attr("join")(parts);
}

qo::py::Task<py::object> Retrieve(py::object self, py::object query, py::object top_k, py::object sources) {
  qo::py::CheckCount(top_k, "top_k", LLONG_MIN, true);  // before a pipeline without knowledge answers no hits
  // A counted reference of its own keeps the runtime alive while the coroutine is suspended,
  // whatever happens to the pipeline object meanwhile.
  py::object knowledge = qo::py::Self<Pipeline>(self).knowledge;
  py::list hits;
  if (knowledge.is_none()) co_return hits;
  py::object pending = knowledge.attr("retrieve")(py::arg("query") = query, py::arg("sources") = sources,
                                                  py::arg("top_k") = top_k);
  py::object result = co_await qo::py::Await(std::move(pending));
  py::object items;
  // Three reply shapes are reduced to one iterable. A `documents` member is looked for first, so
  // it wins even on a list subclass; a plain list is used as it is; anything else, a tuple
  // included, counts as one single item.
  if (qo::py::HasAttr(result, "documents")) {
    items = qo::py::Attr(result, "documents");
  } else if (PyList_Check(result.ptr())) {
    items = result;
  } else {
    py::list one;
    one.append(result);
    items = one;
  }
  py::handle make = Imported(ImportName::kInterfacesRetrievalResult);
  for (py::handle item : items) {
    bool is_map = PyDict_Check(item.ptr());
    py::object content = Read(item, is_map, "content", py::none());
    // Read gives None both for a missing content and for one that is None, so presence is tested
    // again. Only a missing content is replaced by the item's text: {"id": 7} becomes a hit with
    // content "{'id': 7}", document_id 7, score 0.0 and metadata {}, while {"content": None} keeps
    // None.
    if (content.is_none() && !(is_map ? PyDict_GetItemString(item.ptr(), "content") != nullptr
                                      : qo::py::HasAttr(item, "content"))) {
      content = py::str(item);
    }
    py::object metadata = Read(item, is_map, "metadata", py::none());
    // The same distinction for metadata: a value that was given, even None, is passed on
    // unchanged, and a missing one becomes a dict made for this hit alone, so hits never share
    // one.
    bool metadata_given = is_map ? PyDict_GetItemString(item.ptr(), "metadata") != nullptr : qo::py::HasAttr(item, "metadata");
    hits.append(make(py::arg("content") = content, py::arg("score") = Read(item, is_map, "score", py::float_(0.0)),
                     py::arg("document_id") = Read(item, is_map, "id", py::none()),
                     py::arg("metadata") = metadata_given ? metadata : py::object(py::dict())));
  }
  co_return hits;
}

qo::py::Task<py::object> Generate(py::object self, py::object query, py::object context) {
  const Pipeline& p = qo::py::Self<Pipeline>(self);
  // Both members are copied before the first suspension, so nothing after the await reads through
  // `p`.
  py::object provider = p.provider, model = p.model;
  if (provider.is_none()) co_return py::str("No provider configured.");
  // Contents "a" and "b" with the question "q" give "Context:\na\n\nb\n\nQuestion: q\n\nAnswer:".
  // A context of None leaves the part after "Context:" empty. The query passes through TextForm,
  // so one that is not a str is converted instead of failing in the concatenation.
  py::object prompt = py::str("Context:\n") + JoinContents(context) + py::str("\n\nQuestion: ") + retrieval_flow::TextForm(query) +
                      py::str("\n\nAnswer:");
  // A provider without `complete` is not called at all; its own text form is the answer.
  if (!qo::py::HasAttr(provider, "complete")) co_return py::str(provider);
  py::object pending = provider.attr("complete")(prompt, py::arg("model") = model);
  py::object result = co_await qo::py::Await(std::move(pending));
  // A `text` member is returned with whatever type it has; only a reply without one is turned into
  // text.
  if (qo::py::HasAttr(result, "text")) co_return qo::py::Attr(result, "text");
  co_return retrieval_flow::TextForm(result);
}

qo::py::Task<py::object> Query(py::object self, py::object query, py::object top_k) {
  qo::py::CheckCount(top_k, "top_k", LLONG_MIN, true);
  // retrieve and generate are looked up on `self` instead of calling the C++ functions, so a
  // Python subclass that overrides either one takes effect here. `sources` is not passed, which
  // leaves it at its default of None.
  py::object retrieving = self.attr("retrieve")(query, top_k);
  py::object hits = co_await qo::py::Await(std::move(retrieving));
  // This text only serves context_length; generate receives the hits and joins them itself. The
  // separators count: contents "ab" and "c" give 2 + 2 + 1 = 5, and no hits give 0.
  py::object context = JoinContents(hits);
  py::object generating = self.attr("generate")(query, hits);
  py::object answer = co_await qo::py::Await(std::move(generating));
  py::dict metadata;
  metadata["query"] = query;
  metadata["top_k"] = top_k;
  metadata["context_length"] = py::len(context);
  co_return qo::py::Imported(qo::py::ImportName::kRagPipelineRAGResult)(answer, hits, metadata);
}

qo::py::Task<py::object> Ingest(py::object self, py::object documents) {
  py::object knowledge = qo::py::Self<Pipeline>(self).knowledge;
  py::handle make = Imported(ImportName::kInterfacesIngestResult);
  // Taken outside the try block, so an argument without a length raises to the caller instead of
  // being reported as a failed ingest.
  py::int_ count(py::len(documents));
  // Without a runtime all documents count as failed, and no error text is given.
  if (knowledge.is_none()) co_return make(py::arg("documents_failed") = count);
  py::object built;
  try {
    py::object pending = knowledge.attr("ingest")(documents);
    py::object result = co_await qo::py::Await(std::move(pending));
    // A result that has no documents_added but raised nothing counts as full success: three
    // documents give documents_added=3. A result that has it supplies its own counts, and its
    // errors are optional.
    if (qo::py::HasAttr(result, "documents_added")) {
      py::object errors = qo::py::HasAttr(result, "errors") ? qo::py::Attr(result, "errors") : py::object(py::list());
      built = make(py::arg("documents_added") = qo::py::Attr(result, "documents_added"),
                   py::arg("documents_failed") = qo::py::Attr(result, "documents_failed"), py::arg("errors") = errors);
    } else {
      built = make(py::arg("documents_added") = count);
    }
  } catch (py::error_already_set& e) {
    // Only ordinary errors become a result; the others go on to the caller. For three documents an
    // ordinary error gives 0 added, 3 failed and its message as the one entry in errors.
    if (!qo::py::IsOrdinary(e)) throw;
    py::list errors;
    errors.append(py::str(e.value()));
    built = make(py::arg("documents_added") = 0, py::arg("documents_failed") = count, py::arg("errors") = errors);
  }
  co_return built;
}

bool Holds(PyObject* text, const char* part) {
  py::str needle(part);
  // A negative return means that Python has set an exception, which must be thrown here and not
  // read as "not found".
  int found = PySequence_Contains(text, needle.ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

// The stack level that names the code whose access loaded this module: the frames of the import
// system and of the package's attribute fallback above it are skipped. (The module body runs from
// C++ under the import system's frames, so the host's own skipping of those frames does not apply.)
int CallerStackLevel() {
  py::object fallback_code = py::none();
  // A null return without an error means that the package is not loaded. fallback_code then stays
  // None, which no frame's code object can be, so only import system frames are skipped.
  if (PyObject* package = PyImport_GetModule(py::str("quarlo.rag").ptr())) {
    py::object pkg = py::reinterpret_steal<py::object>(package);
    py::object fallback = qo::py::AttrOr(pkg, "__getattr__", py::none());
    if (!fallback.is_none()) fallback_code = qo::py::AttrOr(fallback, "__code__", py::none());
  } else if (PyErr_Occurred()) {
    throw py::error_already_set();
  }
  // Level 1 is the innermost Python frame, and each skipped frame adds one. With two import system
  // frames, then the package's `__getattr__`, then user code, the result is 4.
  int level = 1;
  py::object keep;
  // PyEval_GetFrame lends its reference, while PyFrame_GetBack hands over a new one. `keep` owns
  // that one for as long as `frame` points to it; the previous frame is released only after its
  // back link has been read.
  PyFrameObject* frame = PyEval_GetFrame();
  while (frame != nullptr) {
    py::object code = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
    py::object filename = code.attr("co_filename");
    // Both parts are required, which matches names such as "<frozen importlib._bootstrap>" and
    // "<frozen importlib._bootstrap_external>" but not just any file below a directory called
    // importlib.
    bool internal = Holds(filename.ptr(), "importlib") && Holds(filename.ptr(), "_bootstrap");
    if (!internal && !code.is(fallback_code)) break;
    keep = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetBack(frame)));
    frame = reinterpret_cast<PyFrameObject*>(keep.ptr());
    ++level;
  }
  return level;
}

void Bind(py::module_& m) {
  // The level has to be computed here, during the module body, while the frames of the import are
  // still on the stack.
  qo::py::Warn(PyExc_DeprecationWarning, kDeprecation, CallerStackLevel());
  m.doc() = "The deprecated simple RAG pipeline: DefaultRAGPipeline and its RAGResult.";
  qo::py::Record<RAGResult> result(m, "RAGResult", "The answer of the deprecated pipeline, with its hits.");
  result.field("answer", &RAGResult::answer)
      .field("sources", &RAGResult::sources, qo::py::kNewList)
      .field("metadata", &RAGResult::metadata, qo::py::kNewDict);
  py::class_<Pipeline> cls(m, "DefaultRAGPipeline",
                           "Deprecated: retrieves hits from a knowledge runtime and answers over them with an LLM "
                           "provider. Use quarlo.rag.orchestrator.RAGOrchestrator.",
                           qo::py::GcMembers<Pipeline, &Pipeline::knowledge, &Pipeline::provider, &Pipeline::model>());
  // The parameters carry no defaults of their own; those stand in the signature text given to
  // PythonInit, whose order has to match.
  cls.def(py::init([](py::object knowledge, py::object provider, py::object model) {
    return Pipeline{knowledge, provider, model};
  }));
  qo::py::PythonInit(cls, "knowledge_runtime=None, provider=None, model='default'",
                     "Keeps the knowledge collaborator, the LLM provider and the model name; no call, no warning.");
  cls.def_property_readonly("_knowledge", [](Pipeline& p) { return p.knowledge; });
  cls.def_property_readonly("_provider", [](Pipeline& p) { return p.provider; });
  cls.def_property_readonly("_model", [](Pipeline& p) { return p.model; });
  qo::py::DefAsync(cls, "query", qo::py::MakeFast("query", &Query), "self, query: str, top_k: int = 5",
                   "retrieve, then generate over the hits; the answer, the hits and query, top_k and context_length.");
  // The signature text holds the Python defaults, and its parameter order has to match that of the
  // C++ function.
  qo::py::DefAsync(cls, "retrieve", qo::py::MakeFast("retrieve", &Retrieve),
                   "self, query: str, top_k: int = 5, sources: list[str] | None = None",
                   "The knowledge runtime's hits as RetrievalResult records ([] without a knowledge runtime).");
  qo::py::DefAsync(cls, "generate", qo::py::MakeFast("generate", &Generate),
                   "self, query: str, context: list[RetrievalResult] | None = None",
                   "The provider's answer over the hits; 'No provider configured.' without a provider.");
  qo::py::DefAsync(cls, "ingest", qo::py::MakeFast("ingest", &Ingest), "self, documents: list[Document]",
                   "Hands the documents to the knowledge runtime; every failure becomes a failed IngestResult.");
  m.attr("__all__") = py::list(py::make_tuple("RAGResult", "DefaultRAGPipeline"));
}

}  // namespace

}  // namespace qo::mod::rag::pipeline

namespace qo::modules {
void BindRagPipeline(pybind11::module_& m) { qo::mod::rag::pipeline::Bind(m); }
}  // namespace qo::modules
