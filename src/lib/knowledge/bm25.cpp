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

namespace {

uint64_t HashText(std::string_view s) { return std::hash<std::string_view>{}(s); }
uint32_t TagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

}  // namespace

uint32_t Bm25Index::TermTable::Find(const std::vector<Term>& terms, std::string_view text, uint64_t hash) const {
  if (slots_.empty()) return kNone;
  size_t mask = slots_.size() - 1;
  uint32_t tag = TagOf(hash);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.id == kNone) return kNone;
    if (slot.tag == tag && terms[slot.id].text == text) return slot.id;
  }
}

void Bm25Index::TermTable::Grow(const std::vector<Term>& terms) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.id == kNone) continue;
    size_t i = terms[slot.id].hash & mask;
    while (slots_[i].id != kNone) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void Bm25Index::TermTable::Insert(const std::vector<Term>& terms, uint32_t id) {
  if ((size_ + 1) * 4 > slots_.size() * 3) Grow(terms);
  size_t mask = slots_.size() - 1;
  uint64_t hash = terms[id].hash;
  size_t i = hash & mask;
  while (slots_[i].id != kNone) i = (i + 1) & mask;
  slots_[i] = Slot{id, TagOf(hash)};
  ++size_;
}

void Bm25Index::TermTable::Erase(const std::vector<Term>& terms, uint32_t id) {
  size_t mask = slots_.size() - 1;
  size_t i = terms[id].hash & mask;
  while (slots_[i].id != id) i = (i + 1) & mask;
  // Backward shift: move later entries of the probe run into the hole when their home allows it.
  for (size_t j = (i + 1) & mask; slots_[j].id != kNone; j = (j + 1) & mask) {
    size_t home = terms[slots_[j].id].hash & mask;
    bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (!between) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Slot{};
  --size_;
}

uint32_t Bm25Index::FindTerm(std::string_view term) const { return term_ids_.Find(terms_, term, HashText(term)); }

const Bm25Index::Doc* Bm25Index::FindDoc(std::string_view chunk_id) const {
  auto it = doc_ids_.find(chunk_id);
  return it == doc_ids_.end() ? nullptr : &docs_[it->second];
}

uint32_t Bm25Index::InternTerm(std::string_view term) {
  uint64_t hash = HashText(term);
  uint32_t found = term_ids_.Find(terms_, term, hash);
  if (found != TermTable::kNone) return found;
  uint32_t id;
  if (!free_terms_.empty()) {
    id = free_terms_.back();
    free_terms_.pop_back();
    terms_[id].text.assign(term);
    terms_[id].hash = hash;
  } else {
    id = static_cast<uint32_t>(terms_.size());
    terms_.push_back(Term{std::string(term), hash, {}});
    stamp_.push_back(0);
    stamp_slot_.push_back(0);
  }
  term_ids_.Insert(terms_, id);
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
      term_ids_.Erase(terms_, slot.term);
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

  lower_scratch_ = qo::text::Lower(text);
  std::vector<std::string_view>& tokens = token_scratch_;
  tokens = qo::memory::WordViews(lower_scratch_);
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
  uint32_t id = FindTerm(term);
  return id == TermTable::kNone ? nullptr : &terms_[id].postings;
}

uint32_t Bm25Index::Count(std::string_view term, std::string_view chunk_id) const {
  uint32_t t = FindTerm(term);
  const Doc* d = FindDoc(chunk_id);
  if (t == TermTable::kNone || d == nullptr) return 0;
  for (const TermSlot& slot : d->terms) {
    if (slot.term == t) return terms_[slot.term].postings[slot.pos].count;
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
