#include "lib/graph/graph.hpp"

#include <unicode/utf8.h>

#include "lib/text/unicode.hpp"

namespace qo::graph {

namespace {

// The code point at byte `i` and the byte after it; malformed bytes read as U+FFFD (not space).
char32_t Next(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

}  // namespace

std::string NormalizeEntity(std::string_view name) {
  std::string lowered = qo::text::Lower(qo::text::StripSpace(name));
  std::string out;
  out.reserve(lowered.size());
  const int32_t n = static_cast<int32_t>(lowered.size());
  bool pending_space = false;
  for (int32_t i = 0; i < n;) {
    int32_t at = i;
    char32_t c = Next(lowered, i);
    if (qo::text::IsSpace(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(lowered, static_cast<size_t>(at), static_cast<size_t>(i - at));
  }
  return out;
}

VisitedMarks& VisitedMarks::ForThread() {
  thread_local VisitedMarks marks;
  return marks;
}

void VisitedMarks::Reset(size_t n) {
  if (stamps_.size() < n) stamps_.resize(n, 0);
  if (++generation_ == 0) {  // wrapped: clear the old stamps once
    std::fill(stamps_.begin(), stamps_.end(), 0);
    generation_ = 1;
  }
}

std::vector<Reached> BfsNeighbors(const Adjacency& adj, int32_t start, int64_t depth) {
  return BfsNeighborsStepped(adj, start, depth, [] {});
}

}  // namespace qo::graph
