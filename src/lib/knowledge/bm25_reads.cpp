// The index's point reads: statistics, a term's postings and counts, a chunk's terms and source.
#include <optional>
#include <string_view>
#include <vector>

#include "lib/knowledge/bm25.hpp"
#include "lib/knowledge/bm25_tables.hpp"

namespace qo::knowledge {

// Answers single lookups by resolving a term or chunk id to its record through FindTerm or
// FindDoc, with unknown keys giving zero, false, null or an empty list. Reads that touch terms or
// postings call Settle first; those needing only the chunk's own record do not.
int64_t Bm25Index::Df(std::string_view term) const {
  Settle();
  const uint32_t id = FindTerm(term);
  if (id == decltype(term_ids_)::kNone) return 0;
  const Term& t = terms_[id];
  return static_cast<int64_t>(t.postings.size() - t.dead);
}

int64_t Bm25Index::DocLen(std::string_view chunk_id) const {
  const Doc* d = FindDoc(chunk_id);
  return d != nullptr && d->indexed ? d->len : 0;
}

// Returns 0 both for a missing number and for a stored 0; HasSeq tells them apart.
int64_t Bm25Index::Seq(std::string_view chunk_id) const {
  const Doc* d = FindDoc(chunk_id);
  return d != nullptr && d->seq >= 0 ? d->seq : 0;
}

bool Bm25Index::HasSeq(std::string_view chunk_id) const {
  const Doc* d = FindDoc(chunk_id);
  return d != nullptr && d->seq >= 0;
}

bool Bm25Index::Indexed(std::string_view chunk_id) const {
  const Doc* d = FindDoc(chunk_id);
  return d != nullptr && d->indexed;
}

// The list may still hold dead entries, which Df subtracts, so its size can exceed Df and callers
// must test Live().
const std::vector<Bm25Index::Posting>* Bm25Index::Postings(std::string_view term) const {
  Settle();
  uint32_t id = FindTerm(term);
  return id == decltype(term_ids_)::kNone || terms_[id].postings.empty() ? nullptr : &terms_[id].postings;
}

uint32_t Bm25Index::Count(std::string_view term, std::string_view chunk_id) const {
  Settle();
  uint32_t t = FindTerm(term);
  const Doc* d = FindDoc(chunk_id);
  if (t == decltype(term_ids_)::kNone || d == nullptr) return 0;
  // Scans the chunk's own terms, not the term's postings; the slot's pos then leads straight to
  // the posting.
  for (const TermSlot& slot : d->terms) {
    if (slot.term == t) return terms_[slot.term].postings[slot.pos].count;
  }
  return 0;
}

std::vector<std::string_view> Bm25Index::DocTerms(std::string_view chunk_id) const {
  Settle();
  std::vector<std::string_view> out;
  const Doc* d = FindDoc(chunk_id);
  if (d == nullptr) return out;
  out.reserve(d->terms.size());
  // The views point into the index's term records, so they must not outlive them.
  for (const TermSlot& slot : d->terms) out.emplace_back(terms_[slot.term].text);
  return out;
}

}  // namespace qo::knowledge
