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

}  // namespace

KeywordRanking RankByKeywordOverlap(std::string_view query, const std::vector<std::string>& texts,
                                    const std::vector<double>& scores) {
  KeywordRanking out;
  const size_t n = texts.size();
  out.overlap.assign(n, 0.0);
  if (n == 0) return out;

  // Token ids per text (distinct) and document frequencies, through an open-addressing table of the
  // tokens (views into the lower-cased texts, which live until the end of the call).
  std::vector<std::string> lowered(n);
  std::vector<std::string_view> words;  // id -> token
  std::vector<uint64_t> hashes;         // id -> hash
  struct Slot {
    uint32_t id = 0;   // token id + 1; 0 for an empty slot
    uint32_t tag = 0;  // high bits of the token's hash
  };
  std::vector<Slot> slots(1024);
  auto hash_of = [](std::string_view t) {
    // Eight bytes at a time, then a final mix.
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
  };
  auto find = [&](std::string_view t, uint64_t h) -> int64_t {
    size_t mask = slots.size() - 1;
    uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.id == 0) return -static_cast<int64_t>(i) - 1;
      if (slot.tag == tag && words[slot.id - 1] == t) return slot.id - 1;
    }
  };
  auto grow = [&]() {
    std::vector<Slot> fresh(slots.size() * 2);
    size_t mask = fresh.size() - 1;
    for (uint32_t id = 0; id < words.size(); ++id) {
      size_t i = hashes[id] & mask;
      while (fresh[i].id != 0) i = (i + 1) & mask;
      fresh[i] = Slot{id + 1, static_cast<uint32_t>(hashes[id] >> 32)};
    }
    slots.swap(fresh);
  };
  // The query's distinct tokens, in order of first occurrence; each text records which it holds.
  std::string query_lowered = qo::text::Lower(query);
  std::vector<std::string_view> query_tokens;
  for (std::string_view t : qo::memory::WordViews(query_lowered)) {
    if (std::find(query_tokens.begin(), query_tokens.end(), t) == query_tokens.end()) query_tokens.push_back(t);
  }
  const size_t q = query_tokens.size();
  std::vector<uint8_t> holds(n * q, 0);  // holds[i * q + k]: text i holds query token k
  std::vector<int32_t> query_index;      // token id -> query token index, or -1

  std::vector<uint32_t> df;
  std::vector<uint64_t> stamp;
  std::deque<std::string> arena;  // the tokens of ASCII texts, at stable addresses
  auto add = [&](size_t i, std::string_view token, uint64_t h, bool owned) {
    int64_t at = find(token, h);
    uint32_t id;
    if (at >= 0) {
      id = static_cast<uint32_t>(at);
    } else {
      id = static_cast<uint32_t>(words.size());
      if (!owned) {
        arena.emplace_back(token);
        token = arena.back();
      }
      words.push_back(token);
      hashes.push_back(h);
      df.push_back(0);
      stamp.push_back(0);
      int32_t k = -1;
      for (size_t j = 0; j < q && k < 0; ++j) {
        if (query_tokens[j] == token) k = static_cast<int32_t>(j);
      }
      query_index.push_back(k);
      slots[static_cast<size_t>(-at - 1)] = Slot{id + 1, static_cast<uint32_t>(h >> 32)};
      if (words.size() * 2 > slots.size()) grow();
    }
    if (stamp[id] != i + 1) {
      stamp[id] = i + 1;
      ++df[id];
      if (query_index[id] >= 0) holds[i * q + static_cast<size_t>(query_index[id])] = 1;
    }
  };
  std::string token;
  for (size_t i = 0; i < n; ++i) {
    const std::string& text = texts[i];
    bool ascii = true;
    for (char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        ascii = false;
        break;
      }
    }
    if (!ascii) {
      lowered[i] = qo::text::Lower(text);
      for (std::string_view t : qo::memory::WordViews(lowered[i])) add(i, t, hash_of(t), true);
      continue;
    }
    // ASCII: split, and lower-case only the tokens that hold a capital (the others are views into
    // the text itself, which outlives the call).
    const char* data = text.data();
    const size_t size = text.size();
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
        add(i, view, hash_of(view), true);
      } else {
        token.assign(view);
        for (char& c : token) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        add(i, token, hash_of(token), false);
      }
    }
  }
  double max_idf = 1.0;
  std::vector<double> idf(df.size());
  for (size_t t = 0; t < df.size(); ++t) {
    idf[t] = qo::memory::IdfWeight(n, df[t]);
    max_idf = t == 0 ? idf[t] : std::max(max_idf, idf[t]);
  }

  // The weight of each query token: its idf, or the largest one when no text holds it.
  std::vector<double> weights(q);
  for (size_t k = 0; k < q; ++k) {
    int64_t at = find(query_tokens[k], hash_of(query_tokens[k]));
    weights[k] = at < 0 ? max_idf : idf[static_cast<size_t>(at)];
  }
  qo::memory::CompensatedSum denom_sum;
  for (double w : weights) denom_sum.Add(w);
  const double denom = denom_sum.Result();

  if (denom != 0.0) {
    for (size_t i = 0; i < n; ++i) {
      qo::memory::CompensatedSum num;
      for (size_t k = 0; k < q; ++k) {
        if (holds[i * q + k]) num.Add(weights[k]);
      }
      out.overlap[i] = num.Result() / denom;
    }
  }

  out.order.resize(n);
  for (size_t i = 0; i < n; ++i) out.order[i] = i;
  auto rank = [](double v) { return std::isnan(v) ? -INFINITY : v; };
  std::stable_sort(out.order.begin(), out.order.end(), [&](size_t a, size_t b) {
    double oa = rank(out.overlap[a]), ob = rank(out.overlap[b]);
    if (oa != ob) return oa > ob;
    return rank(scores[a]) > rank(scores[b]);
  });
  return out;
}

}  // namespace qo::rag
