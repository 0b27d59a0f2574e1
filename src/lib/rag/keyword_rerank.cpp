#include "lib/rag/keyword_rerank.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "lib/base/small_table.hpp"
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
    uint32_t tag = 0;  // the low half of the token's hash
    bool Empty() const { return id == 0; }
  };
  static uint32_t Tag(uint64_t h) { return static_cast<uint32_t>(h); }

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
    for (std::string_view t : qo::memory::WordViews(lowered_[i])) Add(i, t, qo::HashText(t), true);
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
        Add(i, view, qo::HashText(view), true);
      } else {
        token_.assign(view);
        for (char& c : token_) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        Add(i, token_, qo::HashText(token_), false);
      }
    }
  }

  // The slot of `t` (hashing to `h`), or the empty slot where it belongs.
  const Slot& Find(std::string_view t, uint64_t h) const {
    return slots_.Find(h, [&](const Slot& s) { return s.tag == Tag(h) && words_[s.id - 1] == t; });
  }
  Slot& Find(std::string_view t, uint64_t h) {
    return slots_.Find(h, [&](const Slot& s) { return s.tag == Tag(h) && words_[s.id - 1] == t; });
  }

  // Counts `token` for text `i`; `owned` when the view outlives the call, else it is copied.
  void Add(size_t i, std::string_view token, uint64_t h, bool owned) {
    Slot& slot = Find(token, h);
    uint32_t id;
    if (!slot.Empty()) {
      id = slot.id - 1;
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
      slots_.Fill(slot, Slot{id + 1, Tag(h)}, [this](const Slot& s) { return hashes_[s.id - 1]; });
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
      const Slot& slot = Find(query_tokens_[k], qo::HashText(query_tokens_[k]));
      weights[k] = slot.Empty() ? max_idf : idf[slot.id - 1];
    }
    return weights;
  }

  const std::vector<std::string>& texts_;
  std::vector<std::string> lowered_;
  std::string query_lowered_;
  std::vector<std::string_view> query_tokens_;
  std::vector<uint8_t> holds_;  // holds_[i * q + k]: text i holds query token k
  // Large inputs are scored on a worker thread without the GIL: the table doubles at once.
  qo::SmallTable<Slot, qo::Growth::kAtOnce> slots_;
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
