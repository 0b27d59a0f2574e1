#include "lib/text/sequence_matcher.hpp"

#include <algorithm>

namespace qo::text {

void SequenceMatcher::Reset(std::u32string_view a, std::u32string_view b) {
  a_ = a;
  b_ = b;
  blocks_ready_ = false;
  b2j_.clear();
  positions_.clear();
  ascii_.fill(0);
  // b2j through one sort of (element, position): each element's positions come out ascending.
  pairs_.clear();
  for (std::size_t j = 0; j < b.size(); ++j) pairs_.emplace_back(b[j], static_cast<std::uint32_t>(j));
  std::sort(pairs_.begin(), pairs_.end());
  const std::size_t n = b.size();
  const std::size_t popular_above = n / 100 + 1;
  for (std::size_t i = 0; i < pairs_.size();) {
    std::size_t k = i;
    while (k < pairs_.size() && pairs_[k].first == pairs_[i].first) ++k;
    // The automatic junk heuristic: with 200 or more elements, an element occurring more than
    // n / 100 + 1 times is popular and never starts a match.
    if (!(n >= 200 && k - i > popular_above)) {
      Entry e{pairs_[i].first, static_cast<std::uint32_t>(positions_.size()), 0};
      for (std::size_t x = i; x < k; ++x) positions_.push_back(pairs_[x].second);
      e.end = static_cast<std::uint32_t>(positions_.size());
      if (e.element < 128) ascii_[e.element] = static_cast<std::int32_t>(b2j_.size() + 1);
      b2j_.push_back(e);
    }
    i = k;
  }
  j2len_.assign(b.size() + 1, 0);
  newj2len_.assign(b.size() + 1, 0);
}

void SequenceMatcher::ResetPrefix(std::u32string_view a, std::size_t b_length) {
  a_ = a;
  b_ = b_.substr(0, b_length);
  blocks_ready_ = false;
  // Positions at or past the new end stay in the index; every search range ends at or before it,
  // and a search stops at the first position past its range.
}

const SequenceMatcher::Entry* SequenceMatcher::Find(char32_t element) const {
  if (element < 128) {
    std::int32_t slot = ascii_[element];
    return slot > 0 ? &b2j_[static_cast<std::size_t>(slot - 1)] : nullptr;
  }
  auto it = std::lower_bound(b2j_.begin(), b2j_.end(), element,
                             [](const Entry& e, char32_t x) { return e.element < x; });
  if (it == b2j_.end() || it->element != element) return nullptr;
  return &*it;
}

MatchBlock SequenceMatcher::FindLongestMatch(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
  std::size_t besti = alo, bestj = blo, bestsize = 0;
  // j2len_[j + 1] holds the length of the match ending at a[i - 1], b[j] (the previous row); only
  // the entries listed in touched_ are non-zero.
  touched_.clear();
  for (std::size_t i = alo; i < ahi; ++i) {
    newtouched_.clear();
    if (const Entry* e = Find(a_[i])) {
      // The positions below blo are skipped by a binary search (difflib walks past them one by one).
      const std::uint32_t* first = positions_.data() + e->begin;
      const std::uint32_t* last = positions_.data() + e->end;
      if (blo > 0) first = std::lower_bound(first, last, static_cast<std::uint32_t>(blo));
      for (const std::uint32_t* x = first; x < last; ++x) {
        std::size_t j = *x;
        if (j >= bhi) break;
        std::size_t k = j2len_[j] + 1;  // j2len_[j] is the entry of j - 1
        newj2len_[j + 1] = k;
        newtouched_.push_back(j + 1);
        if (k > bestsize) {
          besti = i + 1 - k;
          bestj = j + 1 - k;
          bestsize = k;
        }
      }
    }
    for (std::size_t t : touched_) j2len_[t] = 0;
    for (std::size_t t : newtouched_) j2len_[t] = newj2len_[t];
    for (std::size_t t : newtouched_) newj2len_[t] = 0;
    touched_.swap(newtouched_);
  }
  for (std::size_t t : touched_) j2len_[t] = 0;
  touched_.clear();
  // No element is junk without a junk predicate, so the extensions run over popular elements too.
  while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
    --besti;
    --bestj;
    ++bestsize;
  }
  while (besti + bestsize < ahi && bestj + bestsize < bhi && a_[besti + bestsize] == b_[bestj + bestsize]) {
    ++bestsize;
  }
  return {besti, bestj, bestsize};
}

const std::vector<MatchBlock>& SequenceMatcher::MatchingBlocks() {
  if (blocks_ready_) return blocks_;
  queue_.clear();
  queue_.push_back({0, a_.size(), 0, b_.size()});
  std::vector<MatchBlock>& found = found_;
  found.clear();
  while (!queue_.empty()) {
    Range r = queue_.back();
    queue_.pop_back();
    MatchBlock x = FindLongestMatch(r.alo, r.ahi, r.blo, r.bhi);
    if (x.size > 0) {
      found.push_back(x);
      if (r.alo < x.a && r.blo < x.b) queue_.push_back({r.alo, x.a, r.blo, x.b});
      if (x.a + x.size < r.ahi && x.b + x.size < r.bhi) queue_.push_back({x.a + x.size, r.ahi, x.b + x.size, r.bhi});
    }
  }
  std::sort(found.begin(), found.end(), [](const MatchBlock& l, const MatchBlock& r) {
    if (l.a != r.a) return l.a < r.a;
    if (l.b != r.b) return l.b < r.b;
    return l.size < r.size;
  });
  blocks_.clear();
  MatchBlock cur;
  for (const MatchBlock& x : found) {
    if (cur.a + cur.size == x.a && cur.b + cur.size == x.b) {
      cur.size += x.size;
    } else {
      if (cur.size > 0) blocks_.push_back(cur);
      cur = x;
    }
  }
  if (cur.size > 0) blocks_.push_back(cur);
  blocks_.push_back({a_.size(), b_.size(), 0});
  blocks_ready_ = true;
  return blocks_;
}

double SequenceMatcher::Ratio() {
  std::size_t matches = 0;
  for (const MatchBlock& x : MatchingBlocks()) matches += x.size;
  std::size_t length = a_.size() + b_.size();
  return length > 0 ? 2.0 * static_cast<double>(matches) / static_cast<double>(length) : 1.0;
}

std::size_t OverlapTrimLength(std::u32string_view text, std::u32string_view previous, double threshold,
                              long long max_overlap_chars) {
  long long max_check = std::min<long long>(
      {max_overlap_chars, static_cast<long long>(text.size()), static_cast<long long>(previous.size())});
  if (max_check <= 0) return 0;
  SequenceMatcher matcher;
  // Below 200 elements nothing is popular, so one index of the longest prefix serves every length.
  const bool shared_index = max_check < 200;
  if (shared_index) {
    auto n = static_cast<std::size_t>(max_check);
    matcher.Reset(previous.substr(previous.size() - n), text.substr(0, n));
  }
  for (long long length = max_check; length >= 1; --length) {
    auto n = static_cast<std::size_t>(length);
    std::u32string_view suffix = previous.substr(previous.size() - n);
    if (shared_index) {
      matcher.ResetPrefix(suffix, n);
    } else {
      matcher.Reset(suffix, text.substr(0, n));
    }
    if (!(matcher.Ratio() >= threshold)) continue;
    // The largest block: the first of the greatest size, the sentinel included.
    const std::vector<MatchBlock>& blocks = matcher.MatchingBlocks();
    std::size_t best = blocks.front().size;
    for (const MatchBlock& x : blocks) best = std::max(best, x.size);
    if (best > 0) return best;
  }
  return 0;
}

std::vector<std::size_t> ChainTrimLengths(const std::vector<std::u32string>& texts, double threshold,
                                          long long max_overlap_chars, const std::function<bool()>& stop) {
  std::vector<std::size_t> cuts(texts.size(), 0);
  for (std::size_t i = 1; i < texts.size(); ++i) {
    if (stop && stop()) break;
    std::u32string_view previous = std::u32string_view(texts[i - 1]).substr(cuts[i - 1]);
    cuts[i] = OverlapTrimLength(texts[i], previous, threshold, max_overlap_chars);
  }
  return cuts;
}

double OverlapTrimWork(std::size_t text_length, std::size_t previous_length, long long max_overlap_chars) {
  if (max_overlap_chars <= 0) return 0.0;
  auto m = static_cast<double>(std::min<unsigned long long>(
      {static_cast<unsigned long long>(max_overlap_chars), text_length, previous_length}));
  return m * m;
}

}  // namespace qo::text
