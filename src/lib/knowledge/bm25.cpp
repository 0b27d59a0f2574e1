#include "lib/knowledge/bm25.hpp"

#include <cmath>

#include "lib/memory/text.hpp"
#include "lib/tools/text.hpp"

namespace qo::knowledge {

std::vector<std::string> Tokenize(std::string_view utf8) { return qo::memory::Tokenize(utf8); }

double Bm25TermScore(double tf, double df, double n_docs, double doc_len, double avgdl, double k1, double b) {
  double idf = std::log(((n_docs - df) + 0.5) / (df + 0.5) + 1.0);
  if (avgdl == 0.0) throw ZeroDivision();
  double norm = (1.0 - b) + (b * doc_len) / avgdl;
  double denominator = tf + k1 * norm;
  if (denominator == 0.0) throw ZeroDivision();
  return ((idf * tf) * (k1 + 1.0)) / denominator;
}

const Bm25Index::Doc* Bm25Index::FindDoc(std::string_view chunk_id) const {
  auto it = doc_ids_.find(chunk_id);
  return it == doc_ids_.end() ? nullptr : &docs_[it->second];
}

uint32_t Bm25Index::InternTerm(std::string_view term) {
  auto it = term_ids_.find(term);
  if (it != term_ids_.end()) return it->second;
  uint32_t id;
  if (!free_terms_.empty()) {
    id = free_terms_.back();
    free_terms_.pop_back();
    terms_[id].text.assign(term);
  } else {
    id = static_cast<uint32_t>(terms_.size());
    terms_.push_back(Term{std::string(term), {}});
    stamp_.push_back(0);
    stamp_slot_.push_back(0);
  }
  term_ids_.emplace(terms_[id].text, id);
  return id;
}

void Bm25Index::DropPostings(uint32_t doc) {
  Doc& d = docs_[doc];
  for (const TermSlot& slot : d.terms) {
    Term& term = terms_[slot.term];
    Posting last = term.postings.back();
    term.postings[slot.pos] = last;
    docs_[last.doc].terms[last.slot].pos = slot.pos;
    term.postings.pop_back();
    if (term.postings.empty()) {
      term_ids_.erase(term.text);
      term.text.clear();
      term.text.shrink_to_fit();
      term.postings.shrink_to_fit();
      free_terms_.push_back(slot.term);
    }
  }
  d.terms.clear();
}

void Bm25Index::MoveToSource(Doc& doc, const std::optional<std::string_view>& source_id) {
  if (doc.source == nullptr && !source_id) return;
  if (doc.source != nullptr && source_id && *doc.source == *source_id) return;
  if (doc.source != nullptr) {
    auto it = source_counts_.find(*doc.source);
    if (it != source_counts_.end() && --it->second <= 0) source_counts_.erase(it);
    doc.source = nullptr;
  }
  if (!source_id) return;
  auto it = source_counts_.find(*source_id);
  if (it == source_counts_.end()) it = source_counts_.emplace(std::string(*source_id), 0).first;
  ++it->second;
  doc.source = &it->first;
}

void Bm25Index::ReleaseIfEmpty(uint32_t doc) {
  Doc& d = docs_[doc];
  if (d.indexed || d.seq >= 0) return;
  doc_ids_.erase(d.id);
  d.id.clear();
  d.id.shrink_to_fit();
  d.terms.shrink_to_fit();
  free_docs_.push_back(doc);
}

void Bm25Index::Set(std::string_view chunk_id, std::string_view text, const std::optional<std::string_view>& source_id) {
  uint32_t doc;
  auto found = doc_ids_.find(chunk_id);
  if (found != doc_ids_.end()) {
    doc = found->second;
  } else {
    if (!free_docs_.empty()) {
      doc = free_docs_.back();
      free_docs_.pop_back();
      docs_[doc] = Doc{};
    } else {
      doc = static_cast<uint32_t>(docs_.size());
      docs_.emplace_back();
    }
    docs_[doc].id.assign(chunk_id);
    doc_ids_.emplace(docs_[doc].id, doc);
  }
  if (docs_[doc].indexed) {
    DropPostings(doc);
    total_len_ -= docs_[doc].len;
    --n_docs_;
  }

  std::string lowered = qo::text::Lower(text);
  std::vector<std::string_view> tokens = qo::memory::WordViews(lowered);
  uint64_t stamp = next_stamp_++;
  std::vector<TermSlot> slots;
  std::vector<uint32_t> counts;
  for (std::string_view token : tokens) {
    uint32_t term = InternTerm(token);
    if (stamp_[term] == stamp) {
      ++counts[stamp_slot_[term]];
    } else {
      stamp_[term] = stamp;
      stamp_slot_[term] = static_cast<uint32_t>(slots.size());
      slots.push_back(TermSlot{term, 0});
      counts.push_back(1);
    }
  }
  for (uint32_t i = 0; i < slots.size(); ++i) {
    std::vector<Posting>& postings = terms_[slots[i].term].postings;
    slots[i].pos = static_cast<uint32_t>(postings.size());
    postings.push_back(Posting{doc, i, counts[i]});
  }
  Doc& d = docs_[doc];
  d.terms = std::move(slots);
  d.len = static_cast<int64_t>(tokens.size());
  d.indexed = true;
  total_len_ += d.len;
  ++n_docs_;
  if (d.seq < 0) d.seq = next_seq_++;
  MoveToSource(d, source_id);
}

void Bm25Index::Remove(std::string_view chunk_id, bool forget_ordinal) {
  auto found = doc_ids_.find(chunk_id);
  if (found == doc_ids_.end()) return;
  uint32_t doc = found->second;
  Doc& d = docs_[doc];
  if (d.indexed) {
    DropPostings(doc);
    total_len_ -= d.len;
    d.len = 0;
    d.indexed = false;
    --n_docs_;
    MoveToSource(d, std::nullopt);
  }
  if (forget_ordinal) d.seq = -1;
  ReleaseIfEmpty(doc);
}

void Bm25Index::RemovePostings(std::string_view chunk_id) {
  auto found = doc_ids_.find(chunk_id);
  if (found != doc_ids_.end()) DropPostings(found->second);
}

void Bm25Index::SetSource(std::string_view chunk_id, const std::optional<std::string_view>& source_id) {
  auto found = doc_ids_.find(chunk_id);
  if (found == doc_ids_.end() || !docs_[found->second].indexed) return;
  MoveToSource(docs_[found->second], source_id);
}

int64_t Bm25Index::Df(std::string_view term) const {
  const std::vector<Posting>* postings = Postings(term);
  return postings == nullptr ? 0 : static_cast<int64_t>(postings->size());
}

int64_t Bm25Index::DocLen(std::string_view chunk_id) const {
  const Doc* d = FindDoc(chunk_id);
  return d != nullptr && d->indexed ? d->len : 0;
}

int64_t Bm25Index::Seq(std::string_view chunk_id) const {
  const Doc* d = FindDoc(chunk_id);
  return d != nullptr && d->seq >= 0 ? d->seq : 0;
}

bool Bm25Index::HasSeq(std::string_view chunk_id) const {
  const Doc* d = FindDoc(chunk_id);
  return d != nullptr && d->seq >= 0;
}

const std::vector<Bm25Index::Posting>* Bm25Index::Postings(std::string_view term) const {
  auto it = term_ids_.find(term);
  return it == term_ids_.end() ? nullptr : &terms_[it->second].postings;
}

uint32_t Bm25Index::Count(std::string_view term, std::string_view chunk_id) const {
  auto t = term_ids_.find(term);
  const Doc* d = FindDoc(chunk_id);
  if (t == term_ids_.end() || d == nullptr) return 0;
  for (const TermSlot& slot : d->terms) {
    if (slot.term == t->second) return terms_[slot.term].postings[slot.pos].count;
  }
  return 0;
}

std::vector<std::string_view> Bm25Index::DocTerms(std::string_view chunk_id) const {
  std::vector<std::string_view> out;
  const Doc* d = FindDoc(chunk_id);
  if (d == nullptr) return out;
  out.reserve(d->terms.size());
  for (const TermSlot& slot : d->terms) out.emplace_back(terms_[slot.term].text);
  return out;
}

std::optional<std::string_view> Bm25Index::SourceOf(std::string_view chunk_id) const {
  const Doc* d = FindDoc(chunk_id);
  if (d == nullptr || d->source == nullptr) return std::nullopt;
  return std::string_view(*d->source);
}

}  // namespace qo::knowledge
