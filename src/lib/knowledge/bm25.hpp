// The keyword index of the knowledge base: an in-memory inverted index over chunk texts that keeps
// every statistic BM25 needs (document count, document frequencies, document lengths, total length)
// current on every insertion, replacement and removal, tracks the source of each chunk, and gives
// each chunk id a stable ordinal for tie-breaking. Also the tokenizer (the host's lower-casing, then
// maximal runs of Unicode word characters) and the BM25 term score.
//
// Re-indexing or removing a chunk touches only the postings of that chunk's distinct terms: each
// posting list is a vector, and each chunk's term list knows its entry's place in every list (an
// entry moved within its list finds its term in the chunk's list by a scan of that short list).
// A replaced text's entry of a term the new text also holds is rewritten in place. The other entries
// of a removed or replaced text are noted, and leave their lists together with those of the next
// few hundred changes, at the first read of the lists or change that needs them gone (every read of
// postings, frequencies or rankings sees them gone): an entry that leaves reads two cold records,
// and taking many chunks' entries at a time lets their misses overlap. An entry that leaves is marked
// dead where it stands (a tombstone: count 0), which touches no other chunk's records; once a list's
// dead entries are a quarter of it (and more than a few), they are cleared a bounded amount at a
// time, the list's last live entries moving into the holes. A term left without entries keeps its
// record and its place in the vocabulary for a while (the last few thousand such terms), so a text
// that brings it back soon (a chunk removed and indexed again, an edit) does not make it anew. Each
// posting list keeps, per block of entries, a bound of what they can score, which lets a search pass
// over blocks that cannot make a new candidate. Terms and chunk ids are interned in open-addressed
// tables keyed by the records' own texts. The tables of chunks and terms grow a block or a shard at
// a time (containers.hpp), so no insertion copies or rehashes the whole index.
//
// Concurrency: the owner's thread changes the index and reads it freely; other threads only read,
// under ReadLock(), which keeps every change (Set, Remove, RemovePostings, SetSource: they take the
// index's lock exclusively) out while it is held, and first has the noted entries leave. So a
// search on a worker thread sees one consistent state from its statistics to its sort. Pointers and
// spans handed out stay valid until the next call that changes the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/base/small_table.hpp"
#include "lib/knowledge/containers.hpp"

namespace qo::knowledge {

inline constexpr double kBm25K1 = 1.5;
inline constexpr double kBm25B = 0.75;

// The division by zero of a BM25 score with avgdl 0 (or a zero denominator).
class ZeroDivision : public qo::Error {
 public:
  ZeroDivision() : qo::Error(qo::ErrorKind::kInvalidArgument, "float division by zero") {}
};

// The tokens of `utf8`: lower-cased with the full Unicode mapping (final sigma in context), then
// every maximal run of word characters (letters, characters with a numeric value, underscore).
std::vector<std::string> Tokenize(std::string_view utf8);

// The Okapi BM25 contribution of one term to one document, in double precision:
// idf = ln(((n - df) + 0.5) / (df + 0.5) + 1), norm = (1 - b) + b * doc_len / avgdl,
// result = idf * tf * (k1 + 1) / (tf + k1 * norm). Throws ZeroDivision when avgdl or the final
// denominator is 0.
double Bm25TermScore(double tf, double df, double n_docs, double doc_len, double avgdl, double k1 = kBm25K1,
                     double b = kBm25B);

// BM25 scores of `texts` (each tokenized with Tokenize) for `query_terms` (tokens in query order,
// repeats included), the corpus being the texts themselves: per text, the sum over the query terms
// in order of the term score of those it holds; 0 for a text holding none.
std::vector<double> ScoreTexts(const std::vector<std::string>& texts, const std::vector<std::string>& query_terms,
                               double k1 = kBm25K1, double b = kBm25B);

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// One ranked chunk of a search: its BM25 score, its ordinal and its id.
struct Bm25Hit {
  double score = 0.0;
  int64_t seq = 0;
  std::string id;
};

class Bm25Index {
 public:
  // One chunk's entry in a term's posting list: 8 bytes, the index's largest cost (one entry per
  // distinct term of every chunk). The chunk's token count is DocLength(doc). A dead entry (a chunk
  // that left the list) has count 0 and doc kDeadDoc.
  struct Posting {
    uint32_t doc;    // internal chunk number; DocId() gives its id
    uint32_t count;  // occurrences of the term in the chunk (at least 1; 0: a dead entry)
    bool Live() const { return count != 0; }
  };
  static constexpr uint32_t kDeadDoc = UINT32_MAX;

  // Indexes `text` under `chunk_id` (replacing its earlier text and keeping its ordinal) and moves
  // the chunk to `source_id` (none: no source).
  void Set(std::string_view chunk_id, std::string_view text, const std::optional<std::string_view>& source_id);
  // Takes the chunk out of the index; with `forget_ordinal` also drops its ordinal. Unknown ids are
  // no error.
  void Remove(std::string_view chunk_id, bool forget_ordinal);
  // Drops the chunk's postings and term list only (lengths, ordinal and source stay).
  void RemovePostings(std::string_view chunk_id);
  // Moves an indexed chunk to `source_id` (none: to no source). Unknown ids are ignored.
  void SetSource(std::string_view chunk_id, const std::optional<std::string_view>& source_id);

  int64_t NDocs() const { return n_docs_; }
  // A count of the changes made so far (Set, Remove, RemovePostings, SetSource): equal
  // values mean an unchanged index, so a ranking computed earlier still holds.
  uint64_t Version() const { return version_; }
  double Avgdl() const { return n_docs_ == 0 ? 0.0 : static_cast<double>(total_len_) / static_cast<double>(n_docs_); }
  int64_t TotalLen() const { return total_len_; }
  int64_t Df(std::string_view term) const;
  int64_t DocLen(std::string_view chunk_id) const;
  // The chunk's ordinal, or 0 when it has none.
  int64_t Seq(std::string_view chunk_id) const;
  bool HasSeq(std::string_view chunk_id) const;
  // Whether the chunk is in the index (set and not removed since), empty text included.
  bool Indexed(std::string_view chunk_id) const;

  // The posting list of `term` (dead entries included: skip those not Live()), or null when no chunk
  // contains it.
  const std::vector<Posting>* Postings(std::string_view term) const;
  // The occurrences of `term` in `chunk_id`, or 0.
  uint32_t Count(std::string_view term, std::string_view chunk_id) const;
  const std::string& DocId(uint32_t doc) const { return docs_[doc].id; }
  // The token count of the indexed text of internal chunk `doc` (of a live posting).
  uint32_t DocLength(uint32_t doc) const { return doc_lens_[doc]; }

  // The distinct terms of an indexed chunk in order of first occurrence (empty when not indexed).
  std::vector<std::string_view> DocTerms(std::string_view chunk_id) const;

  // Holds every change out while a reader on another thread uses the index.
  std::shared_lock<std::shared_mutex> ReadLock() const;

  // The best `limit` chunks for `query_terms` (tokens in query order, repeats included) by Okapi
  // BM25 with `k1` and `b`: each chunk's score is the sum, over the query terms in order, of the
  // term score of those it holds; only scores above 0 count; the order is score descending, then
  // ordinal ascending. Document frequencies and the corpus use the distinct terms.
  // With `subset` null the corpus is the whole index (nothing when it is empty). Otherwise it is the
  // chunk ids of `subset` (duplicates counted once): their number is the corpus size, their mean
  // indexed length (0 for ids the index lacks) the mean length, and only postings of those ids count
  // for document frequencies and as candidates.
  // REQUIRES: the owner's thread, or ReadLock() held.
  std::vector<Bm25Hit> Search(const std::vector<std::string>& query_terms, const std::vector<std::string>* subset,
                              size_t limit, double k1 = kBm25K1, double b = kBm25B) const;

  // The chunk and term slots the index holds, free ones included: what it keeps allocated for ids
  // and terms, which ids that leave the index with their ordinal give back for reuse.
  std::size_t ChunkSlots() const { return docs_.size(); }
  std::size_t TermSlots() const { return terms_.size(); }
  // The dead entries the posting lists still hold.
  std::size_t DeadPostings() const {
    Settle();
    return dead_postings_;
  }
  // Clears every dead entry now (changes clear them a bounded amount at a time), and lets every
  // term left without entries leave the vocabulary.
  void Compact();

  // Every source with at least one indexed chunk, and how many.
  const StringMap<int64_t>& SourceCounts() const { return source_counts_; }
  // True when the index holds a chunk, every indexed chunk has a source, and `requested(source)`
  // holds for each of those sources.
  template <class Pred>
  bool CoversCorpus(Pred&& requested) const {
    if (source_counts_.empty()) return false;
    int64_t with_source = 0;
    for (const auto& [source, count] : source_counts_) with_source += count;
    if (with_source != n_docs_) return false;
    for (const auto& [source, count] : source_counts_) {
      if (!requested(std::string_view(source))) return false;
    }
    return true;
  }

 private:
  struct TermSlot {
    uint32_t term;
    uint32_t pos;  // index of this chunk's entry in the term's posting list
  };
  static constexpr uint32_t kUnplaced = UINT32_MAX;  // a TermSlot whose entry is not yet in its list
  // A slot of a small table from term id to an index (in a text's or a query's own list of terms).
  struct TermIndex {
    uint32_t term = kUnplaced;  // kUnplaced: empty
    uint32_t index = 0;
    bool Empty() const { return term == kUnplaced; }
  };
  // A slot of the table of a text's distinct tokens: the index of one in distinct_scratch_.
  struct TokenIndex {
    uint32_t at = UINT32_MAX;  // UINT32_MAX: empty
    bool Empty() const { return at == UINT32_MAX; }
  };
  struct Doc {
    std::string id;
    bool indexed = false;
    int64_t seq = -1;   // -1: no ordinal
    int64_t len = 0;
    std::vector<TermSlot> terms;
    // The chunk's entry of source_counts_ (node-based: entries do not move), so moving a chunk off
    // its source needs no lookup.
    std::pair<const std::string, int64_t>* source = nullptr;
  };
  // What the postings of one block of a posting list (kBlockSize entries from a multiple of it) can
  // score at most: the highest count and the shortest chunk among them. BM25 rises with the count and
  // falls with the length, so the pair bounds every entry of the block whatever the statistics.
  // Kept for the full blocks only (the partial last one is read whole by a search), as an upper
  // bound on every change: an entry moved in raises it, an entry leaving (dead or moved away) leaves
  // it as it was (looser, never wrong). They live beside the terms, not in them: a term's record
  // stays one cache line, which the vocabulary lookup of every token reads.
  struct BlockBound {
    uint32_t max_count = 0;
    uint32_t min_len = UINT32_MAX;
    // Covers the entry `p` of a chunk of `len` tokens.
    void Cover(const Posting& p, uint32_t len) {
      if (!p.Live()) return;
      if (p.count > max_count) max_count = p.count;
      if (len < min_len) min_len = len;
    }
  };
  static constexpr uint32_t kBlockSize = 32;
  struct TermBlocks {
    std::vector<BlockBound> bounds;  // the bounds of the term's full blocks, in order
    bool queued = false;             // the term has an entry in compact_queue_
    bool retired = false;            // the term has an entry in retired_terms_
  };
  // One cache line: the vocabulary lookup reads its text, a change its list.
  struct alignas(64) Term {
    std::string text;
    uint32_t dead = 0;  // dead entries in `postings`
    std::vector<Posting> postings;
  };
  using Terms = Segmented<Term>;

  // Key text -> record number, over records that hold their own key (`Record::*kKey`): open
  // addressing with linear probing and backward-shift deletion, so there is no second copy of a key
  // and no node per entry (the lookup of every token and chunk id is a hot path). The table is cut
  // into parts by the hash's top bits, each growing on its own.
  template <class Record, std::string Record::*kKey>
  class SlotTable {
   public:
    static constexpr uint32_t kNone = UINT32_MAX;
    // A lookup's record (kNone: none) and the slot where it ended: the record's, or the free slot
    // where the key would go. Insert and Erase start there, without probing again.
    struct Probe {
      uint32_t id;
      size_t at;
    };
    Probe Look(const Segmented<Record>& records, std::string_view text, uint64_t hash) const;
    uint32_t Find(const Segmented<Record>& records, std::string_view text, uint64_t hash) const {
      return Look(records, text, hash).id;
    }
    // REQUIRES: records[id] holds the key of `hash`, which is not in the table; `probe`, when given,
    // is the lookup of that key, with no change to the table since.
    void Insert(uint32_t id, uint64_t hash, const Probe* probe = nullptr);
    // REQUIRES: `hash` is the hash of the key in the table under `id`; `probe`, when given, is the
    // lookup that found it, with no change to the table since.
    void Erase(uint32_t id, uint64_t hash, const Probe* probe = nullptr);
    // Asks for the cache line where a lookup of `hash` starts.
    void Prefetch(uint64_t hash) const;
    // The first record a lookup of `hash` compares with (kNone: none), to ask for it ahead.
    uint32_t FirstCandidate(uint64_t hash) const;

   private:
    struct Slot {
      uint32_t id = kNone;
      uint32_t tag = 0;
    };
    struct Part {
      std::vector<Slot> slots;
      size_t size = 0;
    };
    static constexpr size_t kParts = 64;
    static size_t PartOf(uint64_t hash) { return static_cast<size_t>(hash >> 58); }
    static void Grow(Part& part);
    std::array<Part, kParts> parts_;
  };

  class Searcher;  // the phases of Search

  const Doc* FindDoc(std::string_view chunk_id) const;
  uint32_t InternTerm(std::string_view term, uint64_t hash);
  uint32_t FindTerm(std::string_view term) const;
  void CountTokens(const std::vector<std::string_view>& tokens);
  template <class Found>
  void LookUpTerms(Found&& found);
  int LocalIndexOfTerm(uint32_t term) const;
  void DropPostings(uint32_t doc);
  void DropEntry(const TermSlot& slot);
  void RewriteOrLeave(uint32_t doc, const std::vector<TermSlot>& old, uint32_t len);
  void NoteLeaving(const TermSlot& slot);
  void Flush();
  void EndChange();
  // Flushes the noted entries, if any, for a reader on the owner's thread or one taking the read lock.
  void Settle() const;
  void AppendPosting(uint32_t term, const Posting& posting);
  void PopPosting(uint32_t term);
  void TrimDeadTail(uint32_t term);
  void RetireTerm(uint32_t term);
  void ReleaseTerm(uint32_t term);
  void ReleaseRetired(size_t keep);
  void CompactSome(size_t budget);
  void CoverInBlock(uint32_t term, uint32_t pos, const Posting& posting, uint32_t len);
  void MoveToSource(Doc& doc, const std::optional<std::string_view>& source_id);
  void ReleaseIfEmpty(uint32_t doc, const SlotTable<Doc, &Doc::id>::Probe& probe);

  Segmented<Doc> docs_;
  // Per chunk, the token count of its indexed text: read by every posting a search scores, so kept
  // apart from the chunk records, 4 bytes each, rather than in each of the chunk's postings.
  Segmented<uint32_t> doc_lens_;
  SlotTable<Doc, &Doc::id> doc_ids_;
  std::vector<uint32_t> free_docs_;
  Terms terms_;
  Segmented<TermBlocks> blocks_;  // per term
  SlotTable<Term, &Term::text> term_ids_;
  std::vector<uint32_t> free_terms_;
  StringMap<int64_t> source_counts_;
  // Terms with a quarter or more of their entries dead, cleared in order from compact_head_ (the
  // first of them from compact_cursor_ on: the entries before it were live when last seen).
  std::vector<uint32_t> compact_queue_;
  size_t compact_head_ = 0;
  uint32_t compact_cursor_ = 0;
  size_t dead_postings_ = 0;
  // Terms left without entries, oldest first from retired_head_ (an entry of a term that has entries
  // again is skipped), and how many of them the change in progress added.
  std::vector<uint32_t> retired_terms_;
  size_t retired_head_ = 0;
  size_t retired_now_ = 0;
  // Scratch of Set: the text's tokens; its distinct tokens with their hashes and a small table over
  // them (so each is looked up in the vocabulary once); their term slots and counts; a table from
  // term id to that slot (for a replaced text).
  std::string lower_scratch_;
  std::vector<std::string_view> token_scratch_;
  std::vector<std::pair<std::string_view, uint64_t>> distinct_scratch_;
  qo::SmallTable<TokenIndex> token_table_;
  std::vector<TermSlot> slot_scratch_;
  std::vector<uint32_t> count_scratch_;
  qo::SmallTable<TermIndex> term_table_;
  int64_t n_docs_ = 0;
  int64_t total_len_ = 0;
  int64_t next_seq_ = 0;
  uint64_t version_ = 0;
  // The entries of removed and replaced texts noted to leave their lists (see Flush), and the
  // changes since the last flush.
  std::vector<TermSlot> leaving_;
  size_t changes_unflushed_ = 0;
  // The lock, held shared by readers on other threads and exclusively by every change and flush; and
  // the number of noted entries, which a reader reads before it takes the lock (a pointer keeps the
  // index movable).
  struct Sync {
    std::shared_mutex mutex;
    std::atomic<size_t> leaving{0};
  };
  std::unique_ptr<Sync> sync_ = std::make_unique<Sync>();
};

}  // namespace qo::knowledge
