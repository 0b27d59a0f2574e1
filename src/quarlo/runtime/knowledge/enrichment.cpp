// quarlo.runtime.knowledge.enrichment: the language detector interface, the enriched chunk record,
// the enrichment provider interface and the basic provider (tf-idf keywords over the batch, content
// type, capitalised entities, the detector's language).
#include "quarlo/runtime/knowledge/enrichment.hpp"
#include "lib/base/stepped_map.hpp"

#include <algorithm>

#include "bridge/numbers.hpp"
#include "bridge/gc_pause.hpp"
#include "bridge/names.hpp"
#include "bridge/record_untrack.hpp"
#include "lib/knowledge/enrichment.hpp"
#include "lib/memory/text.hpp"
#include "quarlo/runtime/knowledge/slices.hpp"
#include "bridge/overrides.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::runtime::knowledge::enrichment {
namespace py = pybind11;
using qo::mod::runtime::knowledge::enrichment::EnrichedChunk;
using qo::mod::runtime::knowledge::contracts::models::KnowledgeChunk;

namespace {

constexpr long kMinChunksForKeywords = 5;

struct Basic {
  py::object detector;
};

using Idf = qo::SteppedMap<std::string, double>;

py::list StrList(const std::vector<std::string>& items) {
  py::list out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out[i] = qo::py::FromUtf8(items[i]);
  return out;
}

// Fills a list field with texts the provider found; none leaves it to its default (a fresh empty
// list, made on first read).
void AdoptTexts(qo::py::LazyList& field, const std::vector<std::string>& items) {
  if (!items.empty()) field.Adopt(StrList(items));
}

std::vector<std::string> Tokens(py::handle content) { return qo::memory::Tokenize(qo::py::Utf8(content, "content")); }

std::vector<std::string> TokenVector(py::handle tokens) {
  std::vector<std::string> out;
  for (py::handle t : tokens) out.push_back(qo::py::Utf8(t, "token"));
  return out;
}

std::optional<Idf> IdfOf(py::handle idf) {
  if (idf.is_none()) return std::nullopt;
  Idf out;
  for (auto [k, v] : qo::py::DictPairs(idf)) {
    // TypeError for what is no number
    const double weight = *qo::py::ReadNumber(v, "idf weight", qo::py::kAsReal);
    out[qo::py::Utf8(k, "term")] = weight;
  }
  return out;
}

// The enriched form of `chunk` whose content (read once more here) has the given keywords, and
// whose content type and entities `describe(text)` gives from its UTF-8 text.
template <class Describe>
py::object EnrichWith(py::handle self, py::handle chunk, const std::vector<std::string>& chunk_keywords,
                      Describe describe) {
  Basic& b = qo::py::Self<Basic>(self);
  // A KnowledgeChunk or EnrichedChunk itself (not a subclass) is read from its fields, anything else
  // by attribute.
  const KnowledgeChunk* exact = AsBuiltinChunk(chunk);
  auto field = [&](py::object KnowledgeChunk::*member, const char* name) {
    return exact != nullptr ? exact->*member : qo::py::Attr(chunk, name);
  };
  py::object content = field(&KnowledgeChunk::content, "content");
  // Texts every chunk shares are one object each: a record a full pass visits then points at one
  // object it has just seen rather than a copy of its own.
  static py::handle unknown = qo::py::Name("unknown");
  py::object language = b.detector.is_none() ? py::reinterpret_borrow<py::object>(unknown)
                                             : qo::py::Attr(b.detector, "detect")(content);
  auto [type, found] = describe(content);
  py::object content_type = qo::py::Steal(PyUnicode_InternFromString(type));
  EnrichedChunk e;
  e.id = field(&KnowledgeChunk::id, "id");
  e.content = content;
  e.source_id = field(&KnowledgeChunk::source_id, "source_id");
  e.source_title = field(&KnowledgeChunk::source_title, "source_title");
  e.chunk_index = field(&KnowledgeChunk::chunk_index, "chunk_index");
  e.score = field(&KnowledgeChunk::score, "score");
  e.citation = field(&KnowledgeChunk::citation, "citation");
  // An exact chunk that has made no metadata dict leaves the enriched one to make its own on first
  // read: the same fresh empty dict, and no container while no one has read it.
  if (exact == nullptr) {
    e.metadata.Set(qo::py::Attr(chunk, "metadata"));
  } else if (py::object made = exact->metadata.Stored()) {
    e.metadata.Set(made);
  }
  e.language = language;
  AdoptTexts(e.entities, found);
  AdoptTexts(e.keywords, chunk_keywords);
  e.content_type = content_type;
  e.embedding.Set(py::list());
  return qo::py::NewInstance(std::move(e));
}

py::object EnrichOne(py::handle self, py::handle chunk, const std::vector<std::string>& chunk_keywords) {
  return EnrichWith(self, chunk, chunk_keywords, [](py::handle content) {
    std::string text = qo::py::Utf8(content, "content");
    return std::make_pair(qo::knowledge::DetectContentType(text), qo::knowledge::ExtractEntities(text));
  });
}

py::list Enrich(py::handle self, py::object chunks) {
  py::list items(std::move(chunks));
  std::vector<std::vector<std::string>> tokens;
  tokens.reserve(items.size());
  for (py::handle chunk : qo::py::ItemsCopy(items)) tokens.push_back(Tokens(qo::py::Attr(chunk, "content")));
  // Keywords need the batch's idf weights, so a batch of fewer chunks gets none.
  std::vector<std::vector<std::string>> keywords =
      static_cast<long>(items.size()) >= kMinChunksForKeywords ? qo::knowledge::BatchKeywords(tokens, 5)
                                                                : std::vector<std::vector<std::string>>(items.size());
  py::list out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out[i] = EnrichOne(self, items[i], keywords[i]);
  return out;
}

void BindRecord(py::module_& m) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  qo::py::Record<EnrichedChunk> rec(m, "EnrichedChunk",
                                    "A KnowledgeChunk with its enrichment: language, entities, keywords, content type "
                                    "and embedding.",
                                    py::base<KnowledgeChunk>());
#pragma GCC diagnostic pop
  using M = py::object EnrichedChunk::*;
  rec.field("id", static_cast<M>(&EnrichedChunk::id))
      .field("content", static_cast<M>(&EnrichedChunk::content))
      .field("source_id", static_cast<M>(&EnrichedChunk::source_id))
      .field("source_title", static_cast<M>(&EnrichedChunk::source_title))
      .field("chunk_index", static_cast<M>(&EnrichedChunk::chunk_index))
      .field("score", static_cast<M>(&EnrichedChunk::score))
      .field("citation", static_cast<M>(&EnrichedChunk::citation), qo::py::kNone)
      .field("metadata", static_cast<qo::py::LazyDict EnrichedChunk::*>(&EnrichedChunk::metadata), qo::py::kNewDict)
      .field("language", &EnrichedChunk::language, py::object(py::str("unknown")))
      .field("entities", &EnrichedChunk::entities, qo::py::kNewList)
      .field("keywords", &EnrichedChunk::keywords, qo::py::kNewList)
      .field("content_type", &EnrichedChunk::content_type, py::object(py::str("TEXT")))
      .field("embedding", static_cast<qo::py::VectorField EnrichedChunk::*>(&EnrichedChunk::embedding),
             qo::py::kNewList)
      .untracked_while_atomic();
}

void Bind(py::module_& m) {
  m.doc() = "Chunk enrichment: LanguageDetector, EnrichedChunk, EnrichmentProvider and BasicEnrichmentProvider.";
  qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);  // the base record, bound first
  m.attr("MIN_CHUNKS_FOR_KEYWORDS") = kMinChunksForKeywords;
  py::object detector = qo::py::MakeAbstractClass(m, "LanguageDetector", "Tells the language of a text.");
  qo::py::AbstractMethod(detector, "detect", "self, text: str", "The language tag of `text`.");
  qo::py::FinishAbstractClass(detector);
  BindRecord(m);
  py::object provider = qo::py::MakeAbstractClass(
      m, "EnrichmentProvider", "Turns chunks into enriched chunks: `name` and synchronous `enrich(chunks)`.");
  qo::py::AbstractProperty(provider, "name", "The provider's name.");
  qo::py::AbstractMethod(provider, "enrich", "self, chunks: list[KnowledgeChunk]",
                         "One EnrichedChunk per chunk, in order.");
  qo::py::FinishAbstractClass(provider);

  py::class_<Basic> cls(m, "BasicEnrichmentProvider",
                        "Enriches with the detector's language (\"unknown\" without one), up to five tf-idf keywords "
                        "(batches of five chunks or more), a content type (CODE, TABLE or TEXT) and capitalised "
                        "phrases as entities.",
                        qo::py::GcMembers<Basic, &Basic::detector>());
  cls.def(py::init([](py::object detector) { return Basic{std::move(detector)}; }),
          py::arg("language_detector") = py::none());
  cls.def_property_readonly("_detector", [](Basic& b) { return b.detector; });
  cls.def_property_readonly("name", [](py::handle) { return "basic"; }, "\"basic\".");
  cls.def("enrich", &Enrich, py::arg("chunks"), "One EnrichedChunk per chunk, in input order.");
  cls.def(
      "_enrich_one",
      [](py::handle self, py::handle chunk, py::handle tokens, py::handle idf) {
        std::optional<Idf> weights = IdfOf(idf);
        return EnrichOne(self, chunk, qo::knowledge::ExtractKeywords(TokenVector(tokens), weights ? &*weights : nullptr, 5));
      },
      py::arg("chunk"), py::arg("tokens"), py::arg("idf"));
  cls.def(
      "_extract_keywords",
      [](py::handle, py::handle tokens, py::handle idf, long top_n) {
        std::optional<Idf> weights = IdfOf(idf);
        return StrList(qo::knowledge::ExtractKeywords(TokenVector(tokens), weights ? &*weights : nullptr, top_n));
      },
      py::arg("tokens"), py::arg("idf"), py::arg("top_n") = 5);
  cls.def(
      "_detect_content_type",
      [](py::handle, py::handle text) { return std::string(qo::knowledge::DetectContentType(qo::py::Utf8(text, "text"))); },
      py::arg("text"));
  cls.def(
      "_extract_entities",
      [](py::handle, py::handle text) { return StrList(qo::knowledge::ExtractEntities(qo::py::Utf8(text, "text"))); },
      py::arg("text"));
  provider.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("BasicEnrichmentProvider", "EnrichedChunk", "EnrichmentProvider",
                                              "LanguageDetector", "MIN_CHUNKS_FOR_KEYWORDS"));
}

}  // namespace

const KnowledgeChunk* AsBuiltinChunk(py::handle obj) {
  if (const EnrichedChunk* e = qo::py::AsExactly<EnrichedChunk>(obj)) return e;
  return qo::py::AsExactly<KnowledgeChunk>(obj);
}

void LeaveOutOfCollector(py::handle chunk) {
  if (!qo::py::IsExactly<EnrichedChunk>(chunk)) return;
  qo::py::LazyDict& metadata = qo::py::Self<EnrichedChunk>(chunk).metadata;
  if (metadata.held() != nullptr && Py_REFCNT(metadata.held()) == 1) {
    py::object own = metadata.TakeHeld();
    metadata.Adopt(own);
  }
  qo::py::UntrackIfOwnedAtomic(chunk);
}

bool IsBasic(py::handle provider) { return qo::py::IsUnpatched<Basic>(provider); }

qo::py::Task<py::object> EnrichOffLoop(py::object provider, py::object chunks) {
  py::list items(std::move(chunks));
  // What the worker reads: the texts, copied while the loop is free between slices.
  auto texts = std::make_shared<std::vector<std::string>>();
  texts->reserve(items.size());
  for (py::handle chunk : qo::py::ItemsCopy(items)) {
    const KnowledgeChunk* exact = AsBuiltinChunk(chunk);
    texts->push_back(qo::py::Utf8(exact != nullptr ? exact->content : qo::py::Attr(chunk, "content"), "content"));
    co_await knowledge::SlicePass();
  }
  auto describe = [texts]() {
    // Keywords need the batch's idf weights, so a batch of fewer chunks gets none.
    bool with_keywords = static_cast<long>(texts->size()) >= kMinChunksForKeywords;
    qo::knowledge::BatchDescription d = qo::knowledge::DescribeBatch(*texts, 5, with_keywords);
    texts->clear();
    return d;
  };
  qo::knowledge::BatchDescription d = co_await qo::py::ToThreadCancellable(describe);
  // The records are made a batch at a time with the cyclic collector paused (fresh records of fresh
  // lists and strings cannot form a cycle among themselves, and a collection every few hundred of
  // them would walk the whole young heap), the loop free between batches. The slicer reads the
  // clock after every batch, so a slice ends at most one batch (a few tenths of a millisecond) late.
  constexpr std::size_t kBatch = 32;
  py::list out(items.size());
  for (std::size_t start = 0; start < items.size(); start += kBatch) {
    {
      qo::py::GcPause pause;
      for (std::size_t i = start; i < std::min(items.size(), start + kBatch); ++i) {
        out[i] = EnrichWith(provider, items[i], d.keywords[i],
                            [&](py::handle) { return std::make_pair(d.types[i], std::move(d.entities[i])); });
      }
    }
    co_await knowledge::SlicePass();
  }
  co_return out;
}

}  // namespace qo::mod::runtime::knowledge::enrichment

namespace qo::modules {
void BindRuntimeKnowledgeEnrichment(pybind11::module_& m) { qo::mod::runtime::knowledge::enrichment::Bind(m); }
}  // namespace qo::modules
