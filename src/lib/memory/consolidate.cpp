#include "lib/memory/consolidate.hpp"

#include <algorithm>
#include <map>

#include "lib/memory/text.hpp"
#include "lib/memory/vector.hpp"

namespace qo::memory {

std::vector<std::string> TokenSet(std::string_view utf8) {
  std::vector<std::string> tokens = Tokenize(utf8);
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

double JaccardSorted(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return 0.0;
  std::size_t i = 0, j = 0, common = 0;
  while (i < a.size() && j < b.size()) {
    int c = a[i].compare(b[j]);
    if (c == 0) {
      ++common;
      ++i;
      ++j;
    } else if (c < 0) {
      ++i;
    } else {
      ++j;
    }
  }
  std::size_t uni = a.size() + b.size() - common;
  return static_cast<double>(common) / static_cast<double>(uni);
}

namespace {
double Similarity(const DedupItem& a, const DedupItem& b, bool cosine) {
  if (cosine && a.has_embedding && b.has_embedding) return Cosine(a.embedding, b.embedding);
  return JaccardSorted(a.tokens, b.tokens);
}
// True when a's (importance, created) is at least b's.
bool KeepFirst(const DedupItem& a, const DedupItem& b) {
  if (a.importance != b.importance) return a.importance > b.importance;
  return a.created >= b.created;
}
}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> PlanDuplicates(const std::vector<DedupItem>& items,
                                                                double threshold, bool cosine) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::vector<int> order;
  std::map<int, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto [it, fresh] = groups.try_emplace(items[i].group);
    if (fresh) order.push_back(items[i].group);
    it->second.push_back(i);
  }
  std::vector<char> archived(items.size(), 0);
  for (int g : order) {
    const std::vector<std::size_t>& members = groups[g];
    for (std::size_t p = 0; p < members.size(); ++p) {
      std::size_t a = members[p];
      if (archived[a]) continue;
      for (std::size_t q = p + 1; q < members.size(); ++q) {
        std::size_t b = members[q];
        if (archived[b]) continue;
        if (Similarity(items[a], items[b], cosine) >= threshold) {
          bool keep_a = KeepFirst(items[a], items[b]);
          std::size_t keep = keep_a ? a : b;
          std::size_t lose = keep_a ? b : a;
          out.emplace_back(lose, keep);
          archived[lose] = 1;
          if (lose == a) break;
        }
      }
    }
  }
  return out;
}

}  // namespace qo::memory
