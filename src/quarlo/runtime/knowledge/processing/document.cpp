// quarlo.runtime.knowledge.processing.document: the staged document processing pipeline offered to
// applications (loaders, normalisers, cleaners, a chunker, enrichers, an embedder, a persister),
// the seven stage interfaces and the two records handed between the stages. The system supplies no
// stage: the application implements and registers each.
//
// Concurrency: event loop thread, GIL held. Stages are awaited one after another; a run walks the
// live stage lists by position, so a stage registered while a run is suspended may take part in it.
#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::runtime::knowledge::processing::document {

namespace py = pybind11;

namespace {

// One of each per document and per chunk of an ingest: an empty metadata dict or embedding list is
// made on first read, and a record of texts and numbers alone stays out of the cyclic collector.
struct Document {
  // The one field registered without a default; the others fall back to a new dict, "text" and
  // "plain".
  py::object content;
  qo::py::LazyDict metadata;
  py::object source_type, format;
};

// Also has `content` as its only field without a default. `source_id` starts as the empty text and
// `chunk_index` as 0, so a chunker that wants chunks to be traceable sets both itself.
struct ProcessedChunk {
  py::object content;
  qo::py::LazyList embedding;
  qo::py::LazyDict metadata;
  py::object source_id, chunk_index;
};

// The four lists run in list order and may be empty. The three single slots hold a stage or None,
// and Process skips a slot that is None.
struct Pipeline {
  py::list loaders, normalizers, cleaners, enrichers;
  py::object chunker, embedder, persister;
};

// Takes any Python iterable, so a loader or chunker may return a tuple or a generator as well as a
// list. A result that cannot be iterated, such as None, raises TypeError and ends the run.
void Extend(py::list& target, py::handle items) {
  for (py::handle item : items) target.append(item);
}

// `self` is held by value in the coroutine frame, which keeps the pipeline alive, and with it the
// reference `p`, across every suspension. `config` reaches only the loaders and the chunker,
// `source_id` only the persister. An exception from a stage leaves the run at once, and nothing
// the earlier stages did is undone.
qo::py::Task<py::object> Process(py::object self, py::object source, py::object source_id, py::object config) {
  Pipeline& p = qo::py::Self<Pipeline>(self);
  py::list documents;
  // The length is read again on each pass because a loader may be added while another is awaited.
  // Without loaders `documents` stays empty, yet the enrichers, embedder and persister are still
  // called, with an empty list.
  for (std::size_t i = 0; i < py::len(p.loaders); ++i) {
    py::object call = qo::py::Attr(p.loaders[i], "load")(source, config);
    py::object loaded = co_await qo::py::Await(std::move(call));
    Extend(documents, loaded);
  }
  py::list processed;
  // One document passes through all normalisers and then all cleaners before the next one starts,
  // so the stages never see two documents interleaved within a run.
  for (py::handle doc : documents) {
    // An owning reference is needed, since each stage's result replaces `current` and may be the
    // only reference to the new document. Without normalisers and cleaners the loaded object
    // itself moves on.
    py::object current = py::reinterpret_borrow<py::object>(doc);
    for (std::size_t i = 0; i < py::len(p.normalizers); ++i) {
      py::object call = qo::py::Attr(p.normalizers[i], "normalize")(current);
      current = co_await qo::py::Await(std::move(call));
    }
    for (std::size_t i = 0; i < py::len(p.cleaners); ++i) {
      py::object call = qo::py::Attr(p.cleaners[i], "clean")(current);
      current = co_await qo::py::Await(std::move(call));
    }
    processed.append(current);
  }
  // Without a chunker the chunk list stays empty: the processed documents are not handed on in its
  // place, and later stages receive [].
  py::object chunks = py::list();
  if (!p.chunker.is_none()) {
    py::list all;
    for (py::handle doc : processed) {
      // The slot is read again for each document, because set_chunker may change it while a chunk
      // call is awaited. The local reference keeps this chunker alive for its own call even if the
      // slot is replaced meanwhile.
      py::object chunker = p.chunker;
      // A chunker cleared during the run stops the chunking here. Chunks already made are kept:
      // with three documents and a clear during the second call, the chunks of the first two go
      // on.
      if (chunker.is_none()) break;
      py::object call = qo::py::Attr(chunker, "chunk")(doc, config);
      py::object made = co_await qo::py::Await(std::move(call));
      Extend(all, made);
    }
    chunks = all;
  }
  for (std::size_t i = 0; i < py::len(p.enrichers); ++i) {
    py::object call = qo::py::Attr(p.enrichers[i], "enrich")(chunks);
    // The return value replaces the list, so an enricher that edits the chunks in place must still
    // return them. Whatever it returns goes unchecked to the next stage; a None would arrive there
    // as None.
    chunks = co_await qo::py::Await(std::move(call));
  }
  // Tested only after the enrichers have finished, so an embedder set or cleared during their
  // awaits counts for this run. It is called even when there are no chunks.
  if (!p.embedder.is_none()) {
    py::object call = qo::py::Attr(p.embedder, "embed")(chunks);
    chunks = co_await qo::py::Await(std::move(call));
  }
  if (!p.persister.is_none()) {
    py::object call = qo::py::Attr(p.persister, "persist")(chunks, source_id);
    py::object out = co_await qo::py::Await(std::move(call));
    // The persister's own result is returned as it is, with no conversion to a list of strings.
    co_return out;
  }
  // Without a persister the chunks are dropped and the caller gets a new empty list, whatever the
  // earlier stages produced.
  co_return py::list();
}

// Builds one stage interface: an abstract class with the single abstract async method `op`.
// Process finds that method by name on the registered object and nothing here checks the object's
// class, so any object with a fitting method works as a stage.
void Stage(py::module_& m, const char* name, const char* op, const char* params, const char* doc, const char* op_doc) {
  py::object cls = qo::py::MakeAbstractClass(m, name, doc);
  qo::py::AbstractAsyncMethod(cls, op, params, op_doc);
  qo::py::FinishAbstractClass(cls);
}

// Defines a method that appends to the list `Member`. The member pointer is a template argument,
// so the bound lambda needs no capture. The stage is neither checked nor compared with those
// present, so one added twice runs twice.
template <auto Member>
void Appender(py::class_<Pipeline>& cls, const char* name, const char* arg, const char* doc) {
  cls.def(
      name,
      [](py::object self, py::object stage) {
        (qo::py::Self<Pipeline>(self).*Member).append(stage);
        // The same Python object comes back, which allows chains such as
        // add_loader(a).add_cleaner(b).
        return self;
      },
      py::arg(arg), doc);
}

// Defines a method that replaces the single slot `Member`; the earlier stage is released. None is
// accepted and switches the stage off.
template <auto Member>
void Setter(py::class_<Pipeline>& cls, const char* name, const char* arg, const char* doc) {
  cls.def(
      name,
      [](py::object self, py::object stage) {
        qo::py::Self<Pipeline>(self).*Member = std::move(stage);
        return self;
      },
      py::arg(arg), doc);
}

// Read-only means that the attribute cannot be rebound. A list property hands out the pipeline's
// own list, so Python code that appends to it changes the chain.
template <auto Member>
void Field(py::class_<Pipeline>& cls, const char* name) {
  cls.def_property_readonly(name, [](Pipeline& p) -> py::object { return p.*Member; });
}

void Bind(py::module_& m) {
  m.doc() = "The document processing pipeline offered to applications: DocumentProcessingPipeline, its seven stage\n"
            "interfaces and the records Document and ProcessedChunk.";
  // The dict default is a marker that gives each record a dict of its own; one shared dict would
  // leak metadata between documents. The two text defaults are immutable, so one object can serve
  // all records.
  qo::py::Record<Document>(m, "Document", "One loaded document as it passes through the document stages.")
      .field("content", &Document::content)
      .field("metadata", &Document::metadata, qo::py::kNewDict)
      .field("source_type", &Document::source_type, py::object(py::str("text")))
      .field("format", &Document::format, py::object(py::str("plain")))
      .untracked_while_atomic();
  qo::py::Record<ProcessedChunk>(m, "ProcessedChunk",
                                 "One chunk as it passes through chunking, enrichment, embedding and persistence.")
      .field("content", &ProcessedChunk::content)
      .field("embedding", &ProcessedChunk::embedding, qo::py::kNewList)
      .field("metadata", &ProcessedChunk::metadata, qo::py::kNewDict)
      .field("source_id", &ProcessedChunk::source_id, py::object(py::str("")))
      .field("chunk_index", &ProcessedChunk::chunk_index, py::object(py::int_(0)))
      .untracked_while_atomic();

  Stage(m, "DocumentLoader", "load", "self, source: Any, config: dict[str, Any] | None = None",
        "Loads documents from a source.", "The documents of `source`.");
  Stage(m, "TextNormalizer", "normalize", "self, document: Document", "Rewrites a document's text.",
        "The normalised document.");
  Stage(m, "TextCleaner", "clean", "self, document: Document", "Cleans a document's text.", "The cleaned document.");
  Stage(m, "DocumentChunker", "chunk", "self, document: Document, config: dict[str, Any] | None = None",
        "Cuts a document into chunks.", "The chunks of `document`.");
  Stage(m, "ChunkEnricher", "enrich", "self, chunks: list[ProcessedChunk]", "Rewrites the chunk list.",
        "The enriched chunks.");
  Stage(m, "ChunkEmbedder", "embed", "self, chunks: list[ProcessedChunk]", "Embeds the chunks.",
        "The embedded chunks.");
  Stage(m, "ChunkPersister", "persist", "self, chunks: list[ProcessedChunk], source_id: str", "Stores the chunks.",
        "The persister's strings (for example the stored ids).");

  // A stage may hold a reference back to its pipeline. Listing every member here lets Python's
  // cyclic collector see and free such cycles, so a new member that holds Python objects belongs
  // in this list too.
  py::class_<Pipeline> cls(m, "DocumentProcessingPipeline",
                           "Runs a source through the registered loaders, normalisers, cleaners, chunker, enrichers, "
                           "embedder and persister, in that order, awaiting each; catches nothing.",
                           qo::py::GcMembers<Pipeline, &Pipeline::loaders, &Pipeline::normalizers, &Pipeline::cleaners,
                                             &Pipeline::enrichers, &Pipeline::chunker, &Pipeline::embedder,
                                             &Pipeline::persister>());
  // The values follow the member order: four lists, then the three slots. The slots must start as
  // None and not as null objects, because Process tests is_none() and a null object would pass for
  // a registered stage.
  cls.def(py::init([] {
    return Pipeline{py::list(), py::list(), py::list(), py::list(), py::none(), py::none(), py::none()};
  }));
  Field<&Pipeline::loaders>(cls, "_loaders");
  Field<&Pipeline::normalizers>(cls, "_normalizers");
  Field<&Pipeline::cleaners>(cls, "_cleaners");
  Field<&Pipeline::chunker>(cls, "_chunker");
  Field<&Pipeline::enrichers>(cls, "_enrichers");
  Field<&Pipeline::embedder>(cls, "_embedder");
  Field<&Pipeline::persister>(cls, "_persister");
  Appender<&Pipeline::loaders>(cls, "add_loader", "loader", "Appends a loader; returns the pipeline.");
  Appender<&Pipeline::normalizers>(cls, "add_normalizer", "normalizer", "Appends a normaliser; returns the pipeline.");
  Appender<&Pipeline::cleaners>(cls, "add_cleaner", "cleaner", "Appends a cleaner; returns the pipeline.");
  Setter<&Pipeline::chunker>(cls, "set_chunker", "chunker", "Sets (None: clears) the chunker; returns the pipeline.");
  Appender<&Pipeline::enrichers>(cls, "add_enricher", "enricher", "Appends an enricher; returns the pipeline.");
  Setter<&Pipeline::embedder>(cls, "set_embedder", "embedder", "Sets (None: clears) the embedder; returns the pipeline.");
  Setter<&Pipeline::persister>(cls, "set_persister", "persister",
                               "Sets (None: clears) the persister; returns the pipeline.");
  qo::py::DefAsync(cls, "process", &Process,
                   "self, source: Any, source_id: str, config: dict[str, Any] | None = None",
                   "Loads, normalises, cleans, chunks, enriches, embeds and persists; the persister's result, or [] "
                   "without a persister.");
  m.attr("__all__") = py::list(py::make_tuple("ChunkEmbedder", "ChunkEnricher", "ChunkPersister", "Document",
                                              "DocumentChunker", "DocumentLoader", "DocumentProcessingPipeline",
                                              "ProcessedChunk", "TextCleaner", "TextNormalizer"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::processing::document

namespace qo::modules {
// The binding itself sits in an unnamed namespace; this function is its entry point from outside
// the file.
void BindRuntimeKnowledgeProcessingDocument(pybind11::module_& m) {
  qo::mod::runtime::knowledge::processing::document::Bind(m);
}
}  // namespace qo::modules
