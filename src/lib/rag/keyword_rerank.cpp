#include "lib/rag/keyword_rerank.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "lib/memory/scoring.hpp"
#include "lib/memory/text.hpp"
#include "lib/memory/vector.hpp"
#include "lib/tools/text.hpp"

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
  std::vector<uint32_t> slots(1024, 0);  // id + 1, 0 for empty
  auto hash_of = [](std::string_view t) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : t) h = (h ^ c) * 1099511628211ull;
    return h ^ (h >> 29);
  };
  auto find = [&](std::string_view t, uint64_t h) -> int64_t {
    size_t mask = slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      uint32_t v = slots[i];
      if (v == 0) return -static_cast<int64_t>(i) - 1;
      if (hashes[v - 1] == h && words[v - 1] == t) return v - 1;
    }
  };
  auto grow = [&]() {
    std::vector<uint32_t> fresh(slots.size() * 2, 0);
    size_t mask = fresh.size() - 1;
    for (uint32_t id = 0; id < words.size(); ++id) {
      size_t i = hashes[id] & mask;
      while (fresh[i] != 0) i = (i + 1) & mask;
      fresh[i] = id + 1;
    }
    slots.swap(fresh);
  };
  std::vector<uint32_t> df;
  std::vector<std::vector<uint32_t>> sets(n);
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
      slots[static_cast<size_t>(-at - 1)] = id + 1;
      if (words.size() * 2 > slots.size()) grow();
    }
    if (stamp[id] != i + 1) {
      stamp[id] = i + 1;
      ++df[id];
      sets[i].push_back(id);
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

  // The query's distinct tokens with their weights (id -1: no text holds it).
  std::vector<std::pair<int64_t, double>> weights;
  {
    std::string lowered = qo::text::Lower(query);
    qo::memory::ViewMap<bool> seen;
    for (std::string_view token : qo::memory::WordViews(lowered)) {
      if (seen.find(token) != seen.end()) continue;
      seen.emplace(std::string(token), true);
      int64_t at = find(token, hash_of(token));
      if (at < 0) {
        weights.emplace_back(-1, max_idf);
      } else {
        weights.emplace_back(at, idf[static_cast<size_t>(at)]);
      }
    }
  }
  qo::memory::CompensatedSum denom_sum;
  for (const auto& w : weights) denom_sum.Add(w.second);
  const double denom = denom_sum.Result();

  if (denom != 0.0) {
    std::vector<uint64_t> member(df.size(), 0);
    for (size_t i = 0; i < n; ++i) {
      for (uint32_t id : sets[i]) member[id] = i + 1;
      qo::memory::CompensatedSum num;
      for (const auto& w : weights) {
        if (w.first >= 0 && member[static_cast<size_t>(w.first)] == i + 1) num.Add(w.second);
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
