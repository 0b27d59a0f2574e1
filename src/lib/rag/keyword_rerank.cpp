#include "lib/rag/keyword_rerank.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "lib/memory/scoring.hpp"
#include "lib/memory/text.hpp"
#include "lib/memory/vector.hpp"
#include "lib/text/unicode.hpp"

namespace qo::rag {

namespace {

// The ASCII word characters: letters, digits and the underscore.
constexpr auto kAsciiWord = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return table;
}();

// Eight bytes at a time, then a final mix.
uint64_t HashOf(std::string_view t) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ t.size();
  size_t i = 0;
  for (; i + 8 <= t.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  if (i < t.size()) {
    uint64_t w = 0;
    std::memcpy(&w, t.data() + i, t.size() - i);
    h = (h ^ w) * 0x94D049BB133111EBull;
  }
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

// One ranking: the query's distinct tokens, then each text's tokens counted into document
// frequencies (and which query tokens it holds), then the weights and each text's share.
//
// Tokens are interned in an open-addressing table of views: into the lower-cased texts, into the
// texts themselves for ASCII tokens without a capital, or into an arena for lower-cased ASCII
// tokens; all of them live until the end of the call.
class OverlapRanker {
 public:
  OverlapRanker(std::string_view query, const std::vector<std::string>& texts)
      : texts_(texts), lowered_(texts.size()), slots_(1024) {
    ReadQuery(query);
    holds_.assign(texts.size() * query_tokens_.size(), 0);
  }

  void ReadTexts() {
    for (size_t i = 0; i < texts_.size(); ++i) {
      if (IsAscii(texts_[i])) {
        ReadAsciiText(i);
      } else {
        ReadUnicodeText(i);
      }
    }
  }

  // Each text's IDF-weighted share of the query's distinct tokens (all 0 when the weights sum to 0).
  void Score(std::vector<double>& overlap) const {
    const size_t q = query_tokens_.size();
    std::vector<double> weights = Weights();
    qo::memory::CompensatedSum denom_sum;
    for (double w : weights) denom_sum.Add(w);
    const double denom = denom_sum.Result();
    if (denom == 0.0) return;
    for (size_t i = 0; i < texts_.size(); ++i) {
      qo::memory::CompensatedSum num;
      for (size_t k = 0; k < q; ++k) {
        if (holds_[i * q + k]) num.Add(weights[k]);
      }
      overlap[i] = num.Result() / denom;
    }
  }

 private:
  struct Slot {
    uint32_t id = 0;   // token id + 1; 0 for an empty slot
    uint32_t tag = 0;  // high bits of the token's hash
  };

  // The query's distinct tokens, in order of first occurrence.
  void ReadQuery(std::string_view query) {
    query_lowered_ = qo::text::Lower(query);
    for (std::string_view t : qo::memory::WordViews(query_lowered_)) {
      if (std::find(query_tokens_.begin(), query_tokens_.end(), t) == query_tokens_.end()) query_tokens_.push_back(t);
    }
  }

  static bool IsAscii(const std::string& text) {
    for (char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  }

  void ReadUnicodeText(size_t i) {
    lowered_[i] = qo::text::Lower(texts_[i]);
    for (std::string_view t : qo::memory::WordViews(lowered_[i])) Add(i, t, HashOf(t), true);
  }

  // Split, and lower-case only the tokens that hold a capital (the others are views into the text
  // itself, which outlives the call). For ASCII text this gives exactly the shared word runs
  // (qo::text::WordViews of the lower-cased text) without copying the text.
  void ReadAsciiText(size_t i) {
    const char* data = texts_[i].data();
    const size_t size = texts_[i].size();
    size_t at = 0;
    while (at < size) {
      while (at < size && !kAsciiWord[static_cast<unsigned char>(data[at])]) ++at;
      size_t begin = at;
      bool upper = false;
      while (at < size && kAsciiWord[static_cast<unsigned char>(data[at])]) {
        upper |= data[at] >= 'A' && data[at] <= 'Z';
        ++at;
      }
      if (at == begin) break;
      std::string_view view(data + begin, at - begin);
      if (!upper) {
        Add(i, view, HashOf(view), true);
      } else {
        token_.assign(view);
        for (char& c : token_) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        Add(i, token_, HashOf(token_), false);
      }
    }
  }

  // The id of `t`, or -(the free slot where it belongs) - 1.
  int64_t Find(std::string_view t, uint64_t h) const {
    size_t mask = slots_.size() - 1;
    uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.id == 0) return -static_cast<int64_t>(i) - 1;
      if (slot.tag == tag && words_[slot.id - 1] == t) return slot.id - 1;
    }
  }

  void Grow() {
    std::vector<Slot> fresh(slots_.size() * 2);
    size_t mask = fresh.size() - 1;
    for (uint32_t id = 0; id < words_.size(); ++id) {
      size_t i = hashes_[id] & mask;
      while (fresh[i].id != 0) i = (i + 1) & mask;
      fresh[i] = Slot{id + 1, static_cast<uint32_t>(hashes_[id] >> 32)};
    }
    slots_.swap(fresh);
  }

  // Counts `token` for text `i`; `owned` when the view outlives the call, else it is copied.
  void Add(size_t i, std::string_view token, uint64_t h, bool owned) {
    int64_t at = Find(token, h);
    uint32_t id;
    if (at >= 0) {
      id = static_cast<uint32_t>(at);
    } else {
      id = static_cast<uint32_t>(words_.size());
      if (!owned) {
        arena_.emplace_back(token);
        token = arena_.back();
      }
      words_.push_back(token);
      hashes_.push_back(h);
      df_.push_back(0);
      stamp_.push_back(0);
      int32_t k = -1;
      for (size_t j = 0; j < query_tokens_.size() && k < 0; ++j) {
        if (query_tokens_[j] == token) k = static_cast<int32_t>(j);
      }
      query_index_.push_back(k);
      slots_[static_cast<size_t>(-at - 1)] = Slot{id + 1, static_cast<uint32_t>(h >> 32)};
      if (words_.size() * 2 > slots_.size()) Grow();
    }
    if (stamp_[id] != i + 1) {
      stamp_[id] = i + 1;
      ++df_[id];
      if (query_index_[id] >= 0) holds_[i * query_tokens_.size() + static_cast<size_t>(query_index_[id])] = 1;
    }
  }

  // The weight of each query token: its idf, or the largest one when no text holds it (1.0 when no
  // text has a token).
  std::vector<double> Weights() const {
    const size_t n = texts_.size();
    double max_idf = 1.0;
    std::vector<double> idf(df_.size());
    for (size_t t = 0; t < df_.size(); ++t) {
      idf[t] = qo::memory::IdfWeight(n, df_[t]);
      max_idf = t == 0 ? idf[t] : std::max(max_idf, idf[t]);
    }
    std::vector<double> weights(query_tokens_.size());
    for (size_t k = 0; k < query_tokens_.size(); ++k) {
      int64_t at = Find(query_tokens_[k], HashOf(query_tokens_[k]));
      weights[k] = at < 0 ? max_idf : idf[static_cast<size_t>(at)];
    }
    return weights;
  }

  const std::vector<std::string>& texts_;
  std::vector<std::string> lowered_;
  std::string query_lowered_;
  std::vector<std::string_view> query_tokens_;
  std::vector<uint8_t> holds_;  // holds_[i * q + k]: text i holds query token k
  std::vector<Slot> slots_;
  std::vector<std::string_view> words_;  // id -> token
  std::vector<uint64_t> hashes_;         // id -> hash
  std::vector<uint32_t> df_;             // id -> texts holding it
  std::vector<uint64_t> stamp_;          // id -> 1 + the last text that counted it
  std::vector<int32_t> query_index_;     // id -> query token index, or -1
  std::deque<std::string> arena_;        // lower-cased ASCII tokens, at stable addresses
  std::string token_;
};

// Input indexes by overlap, then by the candidates' own scores, highest first (NaN lowest), stable.
std::vector<size_t> OrderByOverlap(const std::vector<double>& overlap, const std::vector<double>& scores) {
  std::vector<size_t> order(overlap.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto rank = [](double v) { return std::isnan(v) ? -INFINITY : v; };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    double oa = rank(overlap[a]), ob = rank(overlap[b]);
    if (oa != ob) return oa > ob;
    return rank(scores[a]) > rank(scores[b]);
  });
  return order;
}

}  // namespace

KeywordRanking RankByKeywordOverlap(std::string_view query, const std::vector<std::string>& texts,
                                    const std::vector<double>& scores) {
  KeywordRanking out;
  out.overlap.assign(texts.size(), 0.0);
  if (texts.empty()) return out;
  OverlapRanker ranker(query, texts);
  ranker.ReadTexts();
  ranker.Score(out.overlap);
  out.order = OrderByOverlap(out.overlap, scores);
  return out;
}

}  // namespace qo::rag
