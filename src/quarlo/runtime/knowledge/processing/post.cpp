// quarlo.runtime.knowledge.processing.post: the result post-processors (content deduplication,
// overlap trimming at the seams of neighbouring candidates, min-max score normalisation, citation
// numbering), their configuration and interface, and the pipeline that chains them.
//
// Candidates may be any objects: the processors read the fields they need by name (a candidate's
// `content`, else its chunk's `content`, else its text form), with a fast path for the knowledge
// records. Overlap trimming compares seams with the gestalt matcher of lib/text, which gives
// difflib.SequenceMatcher's own ratios and blocks. A derived processor's helper operations are the
// ones its `process` uses.
//
// Concurrency: event loop thread, GIL held. The built-in overlap trimmer matches its seams on a
// worker thread without the GIL when they add up to more than about a millisecond of matching (the
// texts are copied first, the candidates rebuilt on the loop afterwards); no other built-in
// processor suspends.
#include "quarlo/runtime/knowledge/processing/post.hpp"
#include "lib/base/stepped_map.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>

#include "bridge/numbers.hpp"
#include "bridge/names.hpp"
#include "lib/cache/keys.hpp"
#include "lib/text/sequence_matcher.hpp"
#include "quarlo/runtime/knowledge/contracts/models.hpp"
#include "quarlo/runtime/knowledge/slices.hpp"
#include "quarlo/time_checks.hpp"
#include "bridge/overrides.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::runtime::knowledge::processing::post {

namespace {

using qo::mod::runtime::knowledge::contracts::models::Citation;
using qo::mod::runtime::knowledge::contracts::models::KnowledgeChunk;
using qo::mod::runtime::knowledge::contracts::models::RetrievalCandidate;

// The values stay the Python objects they were given as and are converted only when a processor
// reads them. A config edited between two runs therefore takes effect in the next one, and a
// switch may be any object with a truth value.
struct Config {
  py::object enable_deduplication, enable_overlap_trimming, enable_metadata_normalization,
      enable_citation_normalization, overlap_threshold, max_overlap_chars;
};

// These four hold no state. Their types alone tell the built-in processors apart, and what a run
// needs comes from the config and the candidates.
struct Deduplicator {};
struct Trimmer {};
struct MetadataNorm {};
struct CitationNorm {};

// The config is shared by all processors of the chain, which run in list order.
struct Pipeline {
  py::object config;
  py::list processors;
};

// Read by attribute name and not through the Config struct, so any object with the needed
// attributes can serve as config. A missing attribute raises.
py::object ConfigField(py::handle config, const char* name) { return qo::py::Attr(config, name); }

// Plain Python truth: 1 or a non-empty text switches on, while 0, None or an empty text switches
// off.
bool Switch(py::handle config, const char* name) { return qo::py::Truthy(ConfigField(config, name)); }

// ---- Field access by name ---------------------------------------------------------------------

// getattr(obj, name), or a null object when it has no such attribute (only AttributeError counts).
// REQUIRES: `name` is a literal.
py::object FieldOrNull(py::handle obj, const char* name) { return qo::py::AttrOr(obj, name, py::handle()); }

// The tests below ask whether the attribute exists, not whether it is true: a `content` that is
// None or empty is returned and ends the search. A candidate record whose chunk is not exactly a
// KnowledgeChunk takes the lookup by name.
py::object ExtractContent(py::handle candidate) {
  if (const auto* c = qo::py::AsExactly<RetrievalCandidate>(candidate)) {
    if (const auto* k = qo::py::AsExactly<KnowledgeChunk>(c->chunk)) return k->content;
  }
  if (const auto* k = qo::py::AsExactly<KnowledgeChunk>(candidate)) return k->content;
  if (py::object content = FieldOrNull(candidate, "content")) return content;
  if (py::object chunk = FieldOrNull(candidate, "chunk")) {
    if (py::object content = FieldOrNull(chunk, "content")) return content;
  }
  // The last resort gives any object a text, so two candidates without content still count as
  // equal when their text forms are equal.
  return py::str(candidate);
}

// A copy of `obj` with field `name` replaced by `value`, or a null object when `obj` is not a value
// record that can be copied so: the knowledge records, dataclass instances with an init field of
// that name, and the package's records (copy.copy, then the field set on the copy).
py::object ReplaceField(py::handle obj, const char* name, py::handle value) {
  auto own = [](py::handle h) { return py::reinterpret_borrow<py::object>(h); };
  std::string field(name);
  if (const auto* k = qo::py::AsExactly<KnowledgeChunk>(obj)) {
    // Only the field that trimming replaces is supported for each knowledge record; another name
    // gives null even if the record has such a field.
    if (field != "content") return py::object();
    // The change goes into a copied record, so whoever else holds the given chunk keeps seeing the
    // untrimmed text.
    KnowledgeChunk copy = *k;
    copy.content = own(value);
    return qo::py::NewInstance(std::move(copy));
  }
  if (const auto* c = qo::py::AsExactly<RetrievalCandidate>(obj)) {
    if (field != "chunk") return py::object();
    RetrievalCandidate copy = *c;
    copy.chunk = own(value);
    return qo::py::NewInstance(std::move(copy));
  }
  py::handle is_dataclass = qo::py::Imported(qo::py::ImportName::kDataclassesIsDataclass);
  py::handle fields = qo::py::Imported(qo::py::ImportName::kDataclassesFields);
  py::handle replace = qo::py::Imported(qo::py::ImportName::kDataclassesReplace);
  // is_dataclass is also true for a dataclass itself, while replace() works only on instances; the
  // type check keeps classes out.
  if (!PyType_Check(obj.ptr()) && qo::py::Truthy(is_dataclass(obj))) {
    for (py::handle f : fields(obj)) {
      // dataclasses.replace raises ValueError for a field declared with init=False. Such a field
      // is passed over here, so the caller gets null and not an exception.
      if (qo::py::Equal(qo::py::Attr(f, "name"), py::str(name)) && qo::py::Truthy(qo::py::Attr(f, "init"))) {
        py::dict kw;
        kw[py::str(name)] = value;
        return replace(obj, **kw);
      }
    }
    // A dataclass without a fitting field ends here and does not go on to the record route below.
    return py::object();
  }
  // A record of the package: its class lists its fields in __match_args__ and copies with __copy__.
  py::handle type = py::type::handle_of(obj);
  // Looked up on the type, with None for a missing attribute. Both a __match_args__ tuple and a
  // __copy__ are required, so a class that merely supports pattern matching is not copied.
  py::object match_args = qo::py::AttrOr(type, "__match_args__", py::none());
  if (PyTuple_Check(match_args.ptr()) && !qo::py::AttrOr(type, "__copy__", py::none()).is_none()) {
    int has = PySequence_Contains(match_args.ptr(), py::str(name).ptr());
    // PySequence_Contains returns -1 with a Python exception set, 0 for absent and 1 for present;
    // the exception has to be passed on before the result is used as an answer.
    if (has < 0) throw py::error_already_set();
    if (has == 1) {
      py::handle copy = qo::py::Imported(qo::py::ImportName::kCopyCopy);
      py::object dup = copy(obj);
      // Set on the duplicate only. A class that refuses the assignment raises here, and the
      // exception reaches the caller in place of a null result.
      py::setattr(dup, name, value);
      return dup;
    }
  }
  return py::object();
}

// Without a chunk the candidate's own `content` is replaced. With one, the chunk is copied first
// and then the candidate around it, so neither original changes. If a copy cannot be made the
// given candidate comes back unchanged and no error is raised, so a caller that relies on the new
// text has to compare.
py::object WithContent(py::handle candidate, py::handle new_content) {
  auto own = [](py::handle h) { return py::reinterpret_borrow<py::object>(h); };
  py::object chunk = FieldOrNull(candidate, "chunk");
  if (!chunk && FieldOrNull(candidate, "content")) {
    py::object copy = ReplaceField(candidate, "content", new_content);
    return copy ? copy : own(candidate);
  }
  if (chunk && FieldOrNull(chunk, "content")) {
    py::object new_chunk = ReplaceField(chunk, "content", new_content);
    // Stops before the candidate is copied: a copied candidate around the old chunk would be a new
    // object with the old text.
    if (!new_chunk) return own(candidate);
    py::object copy = ReplaceField(candidate, "chunk", new_chunk);
    return copy ? copy : own(candidate);
  }
  return own(candidate);
}

// The hook methods `names` of a processor that is not exactly its built-in class (a subclass may
// override them, so they are called through Python, looked up once per run); null objects for a
// built-in one, whose hooks run in C++.
template <std::size_t N>
std::array<py::object, N> Hooks(py::handle self, bool builtin, const char* const (&names)[N]) {
  std::array<py::object, N> hooks;
  if (builtin) return hooks;
  // The hooks come back in the order of `names`. Callers unpack them by position, so the name list
  // and the variables on the left must be kept in the same order.
  for (std::size_t i = 0; i < N; ++i) hooks[i] = qo::py::Attr(self, names[i]);
  return hooks;
}

// ---- Deduplication ----------------------------------------------------------------------------

py::object Deduplicate(py::handle self, py::object candidates, py::handle config) {
  // When switched off, the very list that was passed in is returned and not a copy.
  if (!Switch(config, "enable_deduplication")) return candidates;
  bool builtin = qo::py::AsUnpatched<Deduplicator>(self) != nullptr;
  py::object extract = builtin ? py::object() : qo::py::Attr(self, "_extract_content");
  // Holds digests, not texts: 64 hex characters for each distinct text, however long the texts
  // are.
  qo::SteppedSet<std::string> seen;
  py::list out;
  for (py::handle c : candidates) {
    py::object text = builtin ? ExtractContent(c) : extract(c);
    std::string digest = qo::Sha256Hex(qo::py::Utf8StrictView(text, "content"));
    // `second` is true only when the digest was not there yet. For the texts A, B, A the first two
    // candidates are kept and the third is dropped; the order of the survivors does not change.
    if (seen.insert(std::move(digest)).second) out.append(c);
  }
  return out;
}

// ---- Overlap trimming -------------------------------------------------------------------------

struct TrimLimits {
  double threshold;
  long long max_chars;  // an int beyond long long's range saturates (a negative one to -1)
};

// The config's overlap_threshold and max_overlap_chars, in that order.
TrimLimits ReadTrimLimits(py::handle config) {
  // float() and int() of them
  py::object given = ConfigField(config, "overlap_threshold");
  const double threshold = *qo::py::ReadNumber(given, "overlap_threshold", qo::py::kAsFloat);
  long long max_chars = *qo::py::ReadCount(ConfigField(config, "max_overlap_chars"), "max_overlap_chars",
                                           qo::py::kNoFloor, qo::py::kAsInt);
  // LLONG_MIN is the one long long whose negation overflows. Mapping it to -1 keeps the limit
  // negative without that hazard; a config value of exactly LLONG_MIN ends up as -1 too.
  if (max_chars == LLONG_MIN) max_chars = -1;
  return {threshold, max_chars};
}

// The text to be cut comes first and its predecessor second. Both are turned into UTF-32, so `cut`
// counts code points, the same unit in which Python indexes a str. With a cut of 5, "world peace"
// becomes " peace".
py::object TrimOverlap(py::handle text, py::handle previous, py::handle config) {
  auto [threshold, max_chars] = ReadTrimLimits(config);
  std::u32string t = qo::py::CodePoints(text, "text");
  std::u32string p = qo::py::CodePoints(previous, "previous");
  std::size_t cut = qo::text::OverlapTrimLength(t, p, threshold, max_chars);
  // With nothing to cut, the same str object is handed back, so the comparison in TrimFrom finds
  // it equal and leaves the candidate alone.
  if (cut == 0) return py::reinterpret_borrow<py::object>(text);
  return qo::py::Steal(PyUnicode_Substring(text.ptr(), static_cast<Py_ssize_t>(cut), static_cast<Py_ssize_t>(t.size())));
}

// The trimming walk over `result` from the seam after position `from` on, in place: each
// candidate's text against its predecessor's text as it stands by then.
void TrimFrom(py::handle self, py::list& result, std::size_t from, py::handle config) {
  bool builtin = qo::py::AsUnpatched<Trimmer>(self) != nullptr;
  // For a derived or patched trimmer these are the Python methods, called for every seam. For the
  // built-in one they stay null and must not be called, hence the `builtin` test before each use.
  auto [extract, trim, with] = Hooks(self, builtin, {"_extract_content", "_trim_overlap", "_with_content"});
  std::size_t n = py::len(result);
  // Written as i + 1 < n because n - 1 would wrap around for an empty list. With `from` 0 and
  // three candidates the seams are (0, 1) and (1, 2).
  for (std::size_t i = from; i + 1 < n; ++i) {
    // Read from `result` again on each pass, since the previous pass may have replaced this very
    // candidate. The third text is thus compared with the second as already trimmed.
    py::object a = builtin ? ExtractContent(result[i]) : extract(result[i]);
    py::object b = builtin ? ExtractContent(result[i + 1]) : extract(result[i + 1]);
    py::object trimmed = builtin ? TrimOverlap(b, a, config) : trim(b, a, config);
    // Only a changed text leads to a new candidate; the others stay the same objects as in the
    // input.
    if (!qo::py::Equal(trimmed, b)) {
      result[i + 1] = builtin ? WithContent(result[i + 1], trimmed) : with(result[i + 1], trimmed);
    }
  }
}

py::object Trim(py::handle self, py::object candidates, py::handle config) {
  // Fewer than two candidates have no seam. Either condition returns the given list itself, so a
  // caller must not count on a new one.
  if (!Switch(config, "enable_overlap_trimming") || py::len(candidates) < 2) return candidates;
  // The walk replaces elements, so it needs a list of its own; working on the given one would
  // alter the caller's.
  py::list result;
  for (py::handle c : candidates) result.append(c);
  TrimFrom(self, result, 0, config);
  return result;
}

// Seams adding up to more than this much work (lib/text's OverlapTrimWork units, about 1 ms) are
// matched on a worker thread.
constexpr double kInlineTrimWork = 20000.0;

// process() of the built-in trimmer: the same walk as Trim, with the matching done over copies of
// the texts (on a worker thread when it is long) and the trimmed candidates rebuilt on the loop. A
// candidate whose rebuilt copy does not carry its trimmed text (one that cannot be rebuilt) changes
// the text the next seam is matched against, so the walk goes on from there one seam at a time.
qo::py::Task<py::object> TrimProcess(py::object self, py::object candidates, py::object config) {
  // Derived or patched trimmers, a disabled switch and short lists all go to Trim. Trim tests the
  // switch and length again and uses the Python hooks where needed, so the matching of a derived
  // trimmer stays on the event loop thread.
  if (qo::py::AsUnpatched<Trimmer>(self) == nullptr || !Switch(config, "enable_overlap_trimming") ||
      py::len(candidates) < 2) {
    co_return Trim(self, std::move(candidates), config);
  }
  // Read before the first suspension, so the chained matching uses one pair of limits even if the
  // config is changed meanwhile. The one-seam-at-a-time route through TrimFrom reads the config
  // again.
  auto [threshold, max_chars] = ReadTrimLimits(config);

  // Copied before the first suspension too: another task may change the caller's list while this
  // one is suspended.
  py::list result;
  for (py::handle c : candidates) result.append(c);
  const std::size_t n = py::len(result);
  // A long list is read and rebuilt in slices, so the loop runs other tasks in between.
  std::vector<py::object> contents;
  // Keeps each text as it was read. The cuts are computed for exactly these texts and are applied
  // to them below, not to whatever a candidate holds by then.
  contents.reserve(n);
  // Shared ownership matters for the worker: a job that has been abandoned can still be reading
  // the texts after this coroutine's frame is gone.
  auto texts = std::make_shared<std::vector<std::u32string>>(n);
  // At least two candidates are certain here, so the pass with i == 1 always happens and fills
  // both texts 0 and 1. Pass 0 only stores its content, which keeps texts[0] from being left
  // empty.
  for (std::size_t i = 0; i < n; ++i) {
    contents.push_back(ExtractContent(result[i]));
    // In the order the walk reads them: the second text, then the first, then the rest.
    if (i == 1) {
      (*texts)[1] = qo::py::CodePoints(contents[1], "text");
      (*texts)[0] = qo::py::CodePoints(contents[0], "previous");
    } else if (i > 1) {
      (*texts)[i] = qo::py::CodePoints(contents[i], "text");
    }
    co_await knowledge::SlicePass();
  }
  double work = 0;
  // Sums an estimate over every seam, using the untrimmed lengths because no cut is known yet. One
  // long seam and many short ones can therefore both pass the limit.
  for (std::size_t i = 1; i < n; ++i) work += qo::text::OverlapTrimWork((*texts)[i].size(), (*texts)[i - 1].size(), max_chars);

  std::vector<std::size_t> cuts;
  // Short work stays on the loop and saves the hand-over to a thread. A sum of exactly 20000 still
  // counts as short.
  if (work <= kInlineTrimWork) {
    // Gives one cut for each text, indexed like `texts`. Each text is matched against its
    // predecessor with that one's own cut already applied; entry 0 is not used below.
    cuts = qo::text::ChainTrimLengths(*texts, threshold, max_chars);
  } else {
    // Captures only C++ values. The worker runs without the GIL, so a Python object such as
    // `config` or `contents` must not be captured here.
    auto job = [texts, threshold, max_chars] {
      // The callback lets the matcher find out that nobody waits for the result any more and stop
      // early.
      return qo::text::ChainTrimLengths(*texts, threshold, max_chars, [] { return qo::py::IsJobAbandoned(); });
    };
    std::vector<std::size_t> found = co_await qo::py::ToThreadCancellable(job);
    cuts = std::move(found);
  }
  for (std::size_t i = 1; i < n; ++i) {
    // A cut of 0 leaves the original candidate object in the list; no copy is made.
    if (cuts[i] == 0) continue;
    const std::u32string& text = (*texts)[i];
    // Cuts the Python str and not the UTF-32 copy. Both have the same length in code points, so
    // the index from the matcher fits.
    py::object trimmed = qo::py::Steal(PyUnicode_Substring(contents[i].ptr(), static_cast<Py_ssize_t>(cuts[i]),
                                         static_cast<Py_ssize_t>(text.size())));
    result[i] = WithContent(result[i], trimmed);
    // Later cuts were computed as if this candidate now carried `trimmed`. If it does not, the
    // next cut no longer fits. With three candidates, a second one that cannot be rebuilt makes
    // cuts[2] stale. The last candidate has no follower, so the check is left out for it.
    if (i + 1 < n && !qo::py::Equal(ExtractContent(result[i]), trimmed)) {
      // Starts with the seam between i and i + 1, since the seams before it are settled. TrimFrom
      // finishes the rest of the list, so the loop must end here or the old cuts would be applied
      // on top.
      TrimFrom(self, result, i, config);
      break;
    }
    co_await knowledge::SlicePass();
  }
  co_return py::object(result);
}

// ---- Score normalisation ----------------------------------------------------------------------

double ExtractScore(py::handle candidate) {
  py::object score;
  if (const auto* c = qo::py::AsExactly<RetrievalCandidate>(candidate)) {
    score = c->score;
  } else {
    score = FieldOrNull(candidate, "score");
    // Only a missing attribute counts as 0.0. A `score` that exists goes through the number
    // conversion below, whatever its value.
    if (!score) return 0.0;
  }
  // An exact Python float is read directly; ints, float subclasses and other numbers take the
  // general conversion, which names "score" as the value being read.
  const double v = PyFloat_CheckExact(score.ptr()) ? PyFloat_AS_DOUBLE(score.ptr())
                   : *qo::py::ReadNumber(score, "score", qo::py::kAsReal);
  return v;
}

// Writes into the candidate itself, so every holder of the object sees the new score. A candidate
// without a `score` attribute does not get one.
void SetScore(py::handle candidate, double score) {
  if (qo::py::AsExactly<RetrievalCandidate>(candidate) != nullptr) {
    qo::py::Self<RetrievalCandidate>(candidate).score = py::float_(score);
    return;
  }
  if (FieldOrNull(candidate, "score")) py::setattr(candidate, "score", py::float_(score));
}

void EnsureMetadata(py::handle candidate) {
  py::object chunk = FieldOrNull(candidate, "chunk");
  if (!chunk) return;
  py::object metadata = FieldOrNull(chunk, "metadata");
  if (!metadata) return;
  // Emptiness is tested for dicts only. An empty mapping of another type is neither None nor a
  // dict, so it is kept.
  bool empty = metadata.is_none() || (PyDict_Check(metadata.ptr()) && PyDict_GET_SIZE(metadata.ptr()) == 0);
  // Each call makes a new dict, so chunks that had shared one empty dict no longer share theirs
  // afterwards.
  if (empty) py::setattr(chunk, "metadata", py::dict());
}

// Works in two passes: all scores are read before the first is written. The writes happen in
// place, so a single pass would mix old and new values. It also gives an object listed twice the
// same result both times.
py::object NormalizeScores(py::handle self, py::object candidates, py::handle config) {
  if (!Switch(config, "enable_metadata_normalization")) return candidates;
  // An empty list has to leave here, as scores[0] is read below without a check.
  if (py::len(candidates) == 0) return candidates;
  bool builtin = qo::py::AsUnpatched<MetadataNorm>(self) != nullptr;
  auto [extract, set, ensure] = Hooks(self, builtin, {"_extract_score", "_set_score", "_ensure_metadata"});
  py::list items;
  for (py::handle c : candidates) items.append(c);
  std::vector<double> scores;
  for (py::handle c : items) {
    // A derived class's hook may return any number; it is converted to a double here, and a result
    // that is not a number is reported under the hook's name.
    scores.push_back(builtin ? ExtractScore(c) : *qo::py::ReadNumber(extract(c), "_extract_score()", qo::py::kAsFloat));
  }
  double lo = scores[0], hi = scores[0];
  for (double s : scores) {
    lo = std::min(lo, s);
    hi = std::max(hi, s);
  }
  double range = hi - lo;
  py::list out;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    // The scores 2, 5 and 4 have lo 2 and range 3 and become 0.0, 1.0 and about 0.67. When all are
    // equal, or there is only one, the range is 0; the fixed 1.0 avoids dividing 0 by 0.
    double normalized = range > 0 ? (scores[i] - lo) / range : 1.0;
    if (builtin) {
      SetScore(items[i], normalized);
      EnsureMetadata(items[i]);
      out.append(items[i]);
    } else {
      py::object c = set(items[i], py::float_(normalized));
      // The hooks are chained by their return values: `_ensure_metadata` receives what
      // `_set_score` returned, and its own result goes into the list. An override that returns
      // nothing puts None there.
      c = ensure(c);
      out.append(c);
    }
  }
  return out;
}

// ---- Citation numbering -----------------------------------------------------------------------

py::object ExtractCitation(py::handle candidate) {
  if (const auto* c = qo::py::AsExactly<RetrievalCandidate>(candidate)) {
    if (const auto* k = qo::py::AsExactly<KnowledgeChunk>(c->chunk)) return k->citation;
  }
  if (py::object citation = FieldOrNull(candidate, "citation")) return citation;
  if (py::object chunk = FieldOrNull(candidate, "chunk")) {
    if (py::object citation = FieldOrNull(chunk, "citation")) return citation;
  }
  return py::none();
}

py::str CitationKey(py::handle citation) {
  auto part = [&](const char* name) -> py::str {
    py::object v = FieldOrNull(citation, name);
    // A missing attribute gives the empty text, but one that exists with the value None gives the
    // text "None", so the two produce different keys.
    return v ? py::str(v) : py::str("");
  };
  // Has to build the same text as the route by name, or equal citations of the two kinds would get
  // different numbers. Source "doc1", title "Guide" and index 3 give "doc1|Guide|3".
  if (const auto* c = qo::py::AsExactly<Citation>(citation)) {
    return py::str("|").attr("join")(py::make_tuple(py::str(c->source_id), py::str(c->source_title),
                                                    py::str(c->chunk_index)));
  }
  return py::str("|").attr("join")(py::make_tuple(part("source_id"), part("source_title"), part("chunk_index")));
}

void SetCitationNumber(py::handle candidate, py::handle number) {
  py::object chunk = FieldOrNull(candidate, "chunk");
  if (chunk) {
    if (py::object citation = FieldOrNull(chunk, "citation")) {
      // A chunk with a `citation` attribute settles the matter even when that is None: nothing is
      // written and the candidate's own citation is not looked at.
      if (!citation.is_none()) py::setattr(citation, "page", number);
      return;
    }
  }
  if (py::object citation = FieldOrNull(candidate, "citation")) {
    if (!citation.is_none()) py::setattr(citation, "page", number);
  }
}

py::object NumberCitations(py::handle self, py::object candidates, py::handle config) {
  if (!Switch(config, "enable_citation_normalization")) return candidates;
  bool builtin = qo::py::AsUnpatched<CitationNorm>(self) != nullptr;
  auto [extract, key_of, set] = Hooks(self, builtin, {"_extract_citation", "_citation_key", "_set_citation_number"});
  // Maps each key to its number for this call only, so numbering starts at 1 again in every run.
  // The keys A, B, A give 1, 2, 1.
  py::dict numbers;
  long counter = 1;
  py::list out;
  for (py::handle c : candidates) {
    py::object candidate = py::reinterpret_borrow<py::object>(c);
    py::object citation = builtin ? ExtractCitation(candidate) : extract(candidate);
    // A candidate without a citation uses up no number and still goes into the result, at its
    // place.
    if (!citation.is_none()) {
      py::object key = builtin ? py::object(CitationKey(citation)) : key_of(citation);
      PyObject* found = PyDict_GetItemWithError(numbers.ptr(), key.ptr());
      // A null result means either an absent key or an error, such as an unhashable key from a
      // derived `_citation_key`; only the pending exception tells them apart.
      if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
      py::object number;
      if (found == nullptr) {
        // The counter moves on only for a new key, so the numbers have no gaps.
        number = py::int_(counter++);
        numbers[key] = number;
      } else {
        // The dictionary lookup returns a borrowed reference. An own one is taken because the
        // setter hook may run arbitrary Python code before the number is last used.
        number = py::reinterpret_borrow<py::object>(found);
      }
      if (builtin) {
        SetCitationNumber(candidate, number);
      } else {
        // The hook's return value takes the candidate's place, so an override may return a changed
        // copy but must return something.
        candidate = set(candidate, number);
      }
    }
    out.append(candidate);
  }
  return out;
}

// ---- The chain --------------------------------------------------------------------------------

// process() of a built-in processor run in C++, or null when `processor` is not exactly one.
py::object RunBuiltin(py::handle processor, py::object candidates, py::handle config) {
  // `candidates` is moved only in the branch that is taken, so the later tests still find it
  // intact. The overlap trimmer is absent because it can suspend; PipelineProcess awaits that one
  // itself.
  if (qo::py::AsUnpatched<Deduplicator>(processor)) return Deduplicate(processor, std::move(candidates), config);
  if (qo::py::AsUnpatched<MetadataNorm>(processor)) return NormalizeScores(processor, std::move(candidates), config);
  if (qo::py::AsUnpatched<CitationNorm>(processor)) return NumberCitations(processor, std::move(candidates), config);
  // Null stands only for "not one of these three". A real result, even an empty list, is a
  // non-null object.
  return py::object();
}

qo::py::Task<py::object> PipelineProcess(py::object self, py::object candidates) {
  Pipeline& p = qo::py::Self<Pipeline>(self);
  // The config object is fixed for the run, but it is not copied: changes to its fields during a
  // suspension are seen by the processors that follow.
  py::object config = p.config;
  py::list processors(p.processors);  // a snapshot: the chain of this call
  // Takes any iterable and copies only the list. The candidates are shared with the caller, so
  // scores, metadata and citation pages written in place show up on the caller's objects unless a
  // processor replaced them by copies.
  py::object current = qo::py::Steal(PySequence_List(candidates.ptr()));  // the caller's list is never changed
  // The loop goes over its own copy of the items, so a processor added while the run is suspended
  // takes part only in the next run.
  for (py::handle processor : qo::py::ItemsCopy(processors)) {
    // Awaits the C++ task directly and so skips the call through Python. An exact built-in trimmer
    // takes this route; a derived one goes on to the Python call below.
    if (qo::py::AsUnpatched<Trimmer>(processor)) {
      qo::py::Task<py::object> trim = TrimProcess(py::reinterpret_borrow<py::object>(processor), current, config);
      py::object trimmed = co_await trim;
      current = std::move(trimmed);
      continue;
    }
    py::object done = RunBuiltin(processor, current, config);
    if (done) {
      current = std::move(done);
      continue;
    }
    // Application processors and derived or patched built-in ones get here. The result is not
    // checked: what `process` returns is what the next processor receives.
    py::object call = qo::py::Attr(processor, "process")(current, config);
    py::object next = co_await qo::py::Await(std::move(call));
    current = std::move(next);
  }
  co_return current;
}

// The order matters. Deduplication has to see the untrimmed texts, as trimming could make two
// equal texts differ. Trimming may replace candidates by copies, so scores and citation numbers
// are written after it, onto the objects that are returned.
py::object NewDefaultProcessors() {
  py::list out;
  out.append(qo::py::NewInstance(Deduplicator{}));
  out.append(qo::py::NewInstance(Trimmer{}));
  out.append(qo::py::NewInstance(MetadataNorm{}));
  out.append(qo::py::NewInstance(CitationNorm{}));
  return out;
}

// Binds one built-in processor and registers it as an implementation of `interface`. `label` is
// kept as a bare pointer by the property, so it has to be a string that lives as long as the
// program, such as a literal.
template <class T>
py::class_<T> Processor(py::module_& m, py::handle interface, const char* name, const char* label, const char* doc,
                        py::object (*process)(py::handle, py::object, py::handle), const char* process_doc) {
  py::class_<T> cls(m, name, doc);
  cls.def(py::init<>());
  cls.def_property_readonly("name", [label](py::handle) { return py::str(label); }, "The processor's name.");
  // The three processors that never suspend pass their function here. The trimmer passes null and
  // gets its `process` bound separately as a real coroutine.
  if (process != nullptr) {
    qo::py::DefAsyncImmediate(cls, "process", qo::py::MakeFast("process", process),
                              "self, candidates: list[Any], config: PostProcessingConfig", process_doc);
  }
  qo::py::RegisterImplementation(interface, cls);
  return cls;
}

void Bind(py::module_& m) {
  m.doc() = "Result post-processing: PostProcessingConfig, PostProcessor, ContentDeduplicator, OverlapTrimmer,\n"
            "MetadataNormalizer, CitationNormalizer and ResultPostProcessingPipeline.";
  // Comes first because the processors work on the candidate, chunk and citation records of that
  // module, whose types have to be registered before they are used.
  qo::py::ImportModule("quarlo.runtime.knowledge.contracts.models");
  qo::py::Record<Config>(m, "PostProcessingConfig",
                         "The switches of the built-in post-processors and the thresholds of overlap trimming; "
                         "nothing is validated but a NaN max_overlap_chars (ValueError).")
      .field("enable_deduplication", &Config::enable_deduplication, py::object(py::bool_(true)))
      .field("enable_overlap_trimming", &Config::enable_overlap_trimming, py::object(py::bool_(true)))
      .field("enable_metadata_normalization", &Config::enable_metadata_normalization, py::object(py::bool_(true)))
      .field("enable_citation_normalization", &Config::enable_citation_normalization, py::object(py::bool_(true)))
      .field("overlap_threshold", &Config::overlap_threshold, py::object(py::float_(0.7)))
      .field("max_overlap_chars", &Config::max_overlap_chars, py::object(py::int_(100)));
  // Runs after construction and only checks: the field keeps the object it was given. The
  // conversion to an integer happens each time ReadTrimLimits reads it.
  qo::mod::time_checks::CheckTimesAfterInit<Config>(m, "PostProcessingConfig", [](const Config& c) {
    qo::py::CheckCount(c.max_overlap_chars, "PostProcessingConfig max_overlap_chars", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });

  py::object interface = qo::py::MakeAbstractClass(m, "PostProcessor", "Rewrites a list of retrieval candidates.");
  qo::py::AbstractProperty(interface, "name", "The processor's fixed name (OverlapTrimmer's is \"overlap_trimming\").");
  qo::py::AbstractAsyncMethod(interface, "process", "self, candidates: list[Any], config: PostProcessingConfig",
                              "The processed list.");
  qo::py::FinishAbstractClass(interface);

  auto dedup = Processor<Deduplicator>(
      m, interface, "ContentDeduplicator", "content_deduplication",
      "Drops every candidate whose text (SHA-256 of its UTF-8 form, no normalisation) repeats an earlier one's.",
      &Deduplicate,
      "A new list keeping the first candidate of each distinct text; the given list itself when "
      "`enable_deduplication` is false.");
  // Exposes the C++ helper under the name that Deduplicate looks up for derived classes. A
  // subclass can override it or call the inherited one; an unpatched built-in runs the C++
  // function without this lookup.
  dedup.def(
      "_extract_content", [](py::handle, py::handle c) { return ExtractContent(c); }, py::arg("candidate"),
      "The candidate's `content`, else its chunk's `content`, else str(candidate).");

  auto trimmer = Processor<Trimmer>(
      m, interface, "OverlapTrimmer", "overlap_trimming",
      "Cuts from the start of each candidate's text what repeats the end of the text before it (difflib's gestalt "
      "ratio at decreasing seam lengths); trimmed candidates are replaced by copies, never changed in place.",
      nullptr, nullptr);
  // Bound apart from the other three because TrimProcess can suspend, between slices of a long
  // list and while a worker thread does the matching.
  qo::py::DefAsync(trimmer, "process", &TrimProcess, "self, candidates: list[Any], config: PostProcessingConfig",
                   "A new list with each candidate after the first trimmed against its predecessor's (possibly "
                   "trimmed) text; the given list itself when switched off or shorter than 2. Long matching runs on "
                   "a worker thread.");
  trimmer.def(
      "_extract_content", [](py::handle, py::handle c) { return ExtractContent(c); }, py::arg("candidate"),
      "The candidate's `content`, else its chunk's `content`, else str(candidate).");
  trimmer.def(
      "_trim_overlap", [](py::handle, py::handle text, py::handle previous, py::handle config) {
        return TrimOverlap(text, previous, config);
      },
      py::arg("text"), py::arg("previous"), py::arg("config"),
      "`text` without the leading characters that repeat the end of `previous`, or `text` unchanged.");
  trimmer.def(
      "_with_content", [](py::handle, py::handle c, py::handle content) { return WithContent(c, content); },
      py::arg("candidate"), py::arg("new_content"),
      "A copy of the candidate (or of it and its chunk) carrying `new_content`, or the candidate itself when it "
      "cannot be rebuilt.");

  auto meta = Processor<MetadataNorm>(
      m, interface, "MetadataNormalizer", "metadata_normalization",
      "Rescales the candidates' scores into 0..1 (min-max; 1.0 each when all are equal) in place, and gives a "
      "chunk whose metadata is None or empty a new empty map.",
      &NormalizeScores, "A new list of the same candidates, rescored in place; the given list when switched off or empty.");
  meta.def(
      "_extract_score", [](py::handle, py::handle c) { return ExtractScore(c); }, py::arg("candidate"),
      "float(candidate.score), 0.0 without a score.");
  meta.def(
      "_set_score",
      [](py::handle, py::object c, double score) {
        SetScore(c, score);
        return c;
      },
      py::arg("candidate"), py::arg("score"), "Sets the candidate's score when it has one; returns the candidate.");
  meta.def(
      "_ensure_metadata",
      [](py::handle, py::object c) {
        EnsureMetadata(c);
        return c;
      },
      py::arg("candidate"), "Gives the candidate's chunk a new empty metadata map when its own is None or empty.");

  auto cite = Processor<CitationNorm>(
      m, interface, "CitationNormalizer", "citation_normalization",
      "Numbers the distinct citations (source id, title, chunk index) 1, 2, 3, ... in order of first appearance and "
      "writes each candidate's number into its citation's `page`, in place.",
      &NumberCitations, "A new list of the same candidates; the given list when switched off.");
  cite.def(
      "_extract_citation", [](py::handle, py::handle c) { return ExtractCitation(c); }, py::arg("candidate"),
      "The candidate's `citation` (even None), else its chunk's `citation`, else None.");
  cite.def(
      "_citation_key", [](py::handle, py::handle c) { return CitationKey(c); }, py::arg("citation"),
      "\"source_id|source_title|chunk_index\", a missing field as the empty text.");
  cite.def(
      "_set_citation_number",
      [](py::handle, py::object c, py::object number) {
        SetCitationNumber(c, number);
        return c;
      },
      py::arg("candidate"), py::arg("number"), "Writes `number` into the `page` of the candidate's citation.");

  // Processors may refer back to the pipeline or its config, so both members are shown to the
  // cyclic collector.
  py::class_<Pipeline> pipe(m, "ResultPostProcessingPipeline",
                            "An ordered chain of post-processors sharing one PostProcessingConfig.",
                            qo::py::GcMembers<Pipeline, &Pipeline::config, &Pipeline::processors>());
  pipe.def(py::init([](py::object config) {
             if (config.is_none()) {
               // The same defaults as in the PostProcessingConfig registration above, in member
               // order. They are written out twice, so a changed default has to be changed in both
               // places.
               config = qo::py::NewInstance(Config{py::bool_(true), py::bool_(true), py::bool_(true), py::bool_(true),
                                                   py::float_(0.7), py::int_(100)});
             }
             return Pipeline{std::move(config), py::list()};
           }),
           py::arg("config") = py::none());
  pipe.def_property_readonly("_config", [](Pipeline& p) { return p.config; });
  // Hands out the list itself, so appending to it from Python changes the chain.
  pipe.def_property_readonly("_processors", [](Pipeline& p) { return p.processors; });
  pipe.def(
      "add_processor",
      [](py::object self, py::object processor) {
        qo::py::Self<Pipeline>(self).processors.append(processor);
        return self;
      },
      py::arg("processor"), "Appends a processor (duplicates allowed); returns the pipeline.");
  pipe.def(
      "set_default_processors",
      [](py::object self) {
        // Installs a new list object, so processors added earlier are gone from the chain. A run
        // already under way keeps its copy, and a list fetched through `_processors` before this
        // call no longer belongs to the pipeline.
        qo::py::Self<Pipeline>(self).processors = NewDefaultProcessors();
        return self;
      },
      "Replaces the chain by new ContentDeduplicator, OverlapTrimmer, MetadataNormalizer and CitationNormalizer; "
      "returns the pipeline.");
  qo::py::DefAsync(pipe, "process", &PipelineProcess, "self, candidates: list[Any]",
                   "Runs the chain over a copy of the list, each processor on the previous one's result, and returns "
                   "the last result.");
  // Makes the matcher comparable with difflib from Python. For "abxcd" and "abcd" the longest
  // match is (0, 0, 2), the blocks are (0, 0, 2), (3, 2, 2) and the closing (5, 4, 0), and the
  // ratio is 2 * 4 / 9, about 0.89.
  m.def(
      "_sequence_match",
      [](py::handle a, py::handle b) {
        std::u32string x = qo::py::CodePoints(a, "a");
        std::u32string y = qo::py::CodePoints(b, "b");
        qo::text::SequenceMatcher matcher(x, y);
        qo::text::MatchBlock longest = matcher.FindLongestMatch(0, x.size(), 0, y.size());
        py::list blocks;
        for (const qo::text::MatchBlock& block : matcher.MatchingBlocks()) {
          blocks.append(py::make_tuple(block.a, block.b, block.size));
        }
        return py::make_tuple(py::make_tuple(longest.a, longest.b, longest.size), blocks, matcher.Ratio());
      },
      py::arg("a"), py::arg("b"),
      "The seam matcher over two texts: (find_longest_match over both whole texts, get_matching_blocks, ratio) "
      "as difflib.SequenceMatcher(None, a, b) gives them, blocks as (a, b, size) tuples.");
  m.attr("__all__") = py::list(py::make_tuple("CitationNormalizer", "ContentDeduplicator", "MetadataNormalizer",
                                              "OverlapTrimmer", "PostProcessingConfig", "PostProcessor",
                                              "ResultPostProcessingPipeline"));
}

}  // namespace

// The entry point for C++ callers. An unpatched pipeline runs directly as a C++ task. Anything
// else needs a `process` method that accepts the candidates alone, which is the pipeline's
// signature and not the one of a single PostProcessor with its extra config.
qo::py::Task<py::object> Process(py::object post_processor, py::object candidates) {
  if (qo::py::AsUnpatched<Pipeline>(post_processor) != nullptr) {
    qo::py::Task<py::object> task = PipelineProcess(post_processor, candidates);
    py::object out = co_await task;
    co_return out;
  }
  // Keeps overrides working: a derived or patched pipeline, or an application's own object, is
  // called through Python and its result is returned unchecked.
  py::object call = qo::py::Attr(post_processor, "process")(candidates);
  py::object out = co_await qo::py::Await(std::move(call));
  co_return out;
}

}  // namespace qo::mod::runtime::knowledge::processing::post

namespace qo::modules {
void BindRuntimeKnowledgeProcessingPost(pybind11::module_& m) {
  qo::mod::runtime::knowledge::processing::post::Bind(m);
}
}  // namespace qo::modules
