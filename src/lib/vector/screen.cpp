#include "lib/vector/screen.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "lib/parallel/pool.hpp"
#include "lib/vector/internal.hpp"

namespace qo::vector {

double EncodeRow(std::span<const double> row, double norm, int8_t* codes) {
  double top = 0.0;
  for (double x : row) top = std::max(top, std::isfinite(x) ? std::fabs(x) : 0.0);
  const double step = top / 127.0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    double v = step == 0.0 || !std::isfinite(row[i]) ? 0.0 : std::nearbyint(row[i] / step);
    codes[i] = static_cast<int8_t>(std::clamp(v, -127.0, 127.0));
  }
  return norm == 0.0 ? 0.0 : step / norm;
}

bool QueryScreenable(std::span<const double> values, double norm) {
  if (!(norm > 0.0) || !std::isfinite(norm)) return false;
  for (double x : values) {
    if (!Screenable(x)) return false;
  }
  return true;
}

QueryCode::QueryCode(std::span<const double> values, double norm)
    : codes_(values.size(), 0), high_(values.size(), 0), low_(values.size(), 0) {
  double top = 0.0, l1 = 0.0;
  for (double x : values) {
    top = std::max(top, std::fabs(x));
    l1 += std::fabs(x);
  }
  // The entries the dot products cover may all be 0 (a longer query whose head is zero): every
  // estimate is then 0, as is every exact dot product.
  if (top == 0.0) return;
  constexpr double kMax = internal::kSplitCodeMax;
  const double qs = top / kMax;
  for (std::size_t j = 0; j < values.size(); ++j) {
    codes_[j] = static_cast<int16_t>(std::clamp(std::nearbyint(values[j] / qs), -kMax, kMax));
  }
  const internal::QueryForms forms = internal::SplitCodes(codes_.data(), codes_.size(), high_.data(), low_.data());
  high_sum_ = forms.high_sum;
  low_sum_ = forms.low_sum;
  // Rounding to the nearest step leaves each code within half a step (with room for the rounding
  // of the division); see the header for the terms.
  const double half = 0.5000001;
  const double n = static_cast<double>(values.size());
  c1_ = (half * (l1 + n * qs * half) + 2.0 * n * qs * half * half) / norm;
  c2_ = qs * half * std::sqrt(n) / norm;
  k_ = qs / norm;
}

namespace {

// Rows estimated together: their codes stay in the first-level cache while every query of a batch
// reads them.
constexpr std::size_t kSubRows = 64;
// Rows handed to one thread at a time: a thread the host is slow to wake takes none, and one it
// stops holds up at most one tile.
constexpr std::size_t kTileRows = 1024;
// The most threads that score one query's listed rows exactly (kExactPart rows at a time).
constexpr std::size_t kExactThreads = 6;
// Listed rows one thread scores exactly at a time. Each row is a few cache misses away (its values,
// and the caller's path to them), which one thread waits out one after another: a query's few
// hundred rows are shared by whichever threads are free, in parts short enough that a thread the
// host stops holds up few. Below kExactShared values to read (a dozen rows of 384), the caller
// scores them alone; above, the helpers the screen woke are still up to share them. From
// kParallelWork on, the pool's usual ranges.
constexpr std::size_t kExactPart = 8;
constexpr std::size_t kExactShared = std::size_t{1} << 12;
constexpr std::size_t kParallelWork = std::size_t{1} << 20;
// What the caller's step after a row's estimate (finishing a larger score of the row) weighs in
// the work EstimateRows shares out, in values read: about as much as the estimate itself, so that
// the pass with that step takes twice the parts.
constexpr std::size_t kThenWorkPerRow = 512;
// Segments ahead whose row kinds the first pass fetches: each is a small array of its own, cold
// after a screen has streamed the codes through the caches.
constexpr std::size_t kKindsAhead = 8;

// Fetches the bytes [p, p + size) into the caches.
inline void Fetch(const void* p, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  for (std::uintptr_t line = begin & ~std::uintptr_t{63}; line < begin + size; line += 64) {
    __builtin_prefetch(reinterpret_cast<const void*>(line));
  }
}

inline void RaiseTo(std::atomic<double>& a, double v) {
  double cur = a.load(std::memory_order_relaxed);
  while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

struct Tile {
  std::size_t segment, begin, end;
};

// The threads a screen of `queries` queries over `rows` rows of `stride` codes runs on: one per 1Mi
// codes read (the pool's rule), up to the whole pool. One query's screen is bound by the memory's
// bandwidth, which the cores of one part of the processor do not fill: a pass over 38 MB of codes
// takes about half as long on 16 threads as on 6.
std::size_t ScreenThreads(std::size_t queries, std::size_t rows, std::size_t stride) {
  const std::size_t work = rows * stride * queries;
  return std::min(qo::parallel::PoolThreads(), std::max<std::size_t>(1, work >> 20));
}

// One query's findings in one tile: the k largest lower bounds there, the rows whose upper bound
// reached the cut known at the time (position, upper bound), and the rows at or above the floor.
struct TileState {
  std::vector<double> best;
  std::vector<std::pair<std::size_t, double>> listed;
  std::size_t eligible = 0;
  double raised = -std::numeric_limits<double>::infinity();  // the largest k-th bound offered to the shared cut
};

// One query's cut shared by its tiles, alone on its cache lines (the tiles of a batch raise theirs on
// many cores): the largest lower bound known to have at least k rows at or above it. Each tile
// raises it to its own k-th lower bound as it goes, and at its end hands its best lower bounds to
// `best`, the k largest of every finished tile's, whose k-th it then takes: after the first tiles
// that is near the final cut, where a tile's own k-th, of its 1024 rows, stays well below it.
struct alignas(64) SharedCut {
  std::atomic<double> value{-std::numeric_limits<double>::infinity()};
  std::mutex mu;
  std::vector<double> best;  // a min-heap (KeepLargest), under mu
};

}  // namespace

void EstimateRows(const QueryCode& q, const CodedRows& rows, double weight, const int64_t* target, double* cosine,
                  double* error, const std::function<void(std::size_t, std::size_t)>& then) {
  const double aw = std::fabs(weight);
  const double blend_slack = 1e-12 * (1.0 + aw + std::fabs(1.0 - weight));
  const std::size_t n = q.size();
  const std::size_t per_row = std::max<std::size_t>(n, 1) + (then ? kThenWorkPerRow : 0);
  qo::parallel::ForRanges(rows.rows, rows.rows * per_row, [&](std::size_t begin, std::size_t end) {
    int64_t dots[kSubRows];
    for (std::size_t sub = begin; sub < end; sub += kSubRows) {
      const std::size_t count = std::min(kSubRows, end - sub);
      std::size_t wanted = 0;
      for (std::size_t i = 0; i < count; ++i) wanted += target[sub + i] >= 0;
      if (wanted == 0) continue;
      if (wanted == count) {
        IntDots(q, rows.codes + sub * rows.stride, count, rows.stride, dots);
      } else {
        for (std::size_t i = 0; i < count; ++i) {
          if (target[sub + i] >= 0) IntDots(q, rows.codes + (sub + i) * rows.stride, 1, rows.stride, dots + i);
        }
      }
      for (std::size_t i = 0; i < count; ++i) {
        const int64_t c = target[sub + i];
        if (c < 0) continue;
        const double ratio = rows.ratios[sub + i];
        cosine[c] = q.Estimate(dots[i], ratio);
        error[c] = aw * q.Bound(ratio) + blend_slack;
      }
    }
    if (then) then(begin, end);
  });
}

namespace {

// Where the rows of a search lie, and what every query's passes need to know of them.
struct RowLayout {
  std::vector<std::size_t> first;       // each segment's first position
  std::size_t screened_rows = 0;        // kScreened rows in all
  std::size_t stride = 1;               // the widest segment's stride
  std::vector<std::size_t> exact_rows;  // positions of kExact rows, scored for every query
};

RowLayout LayOut(std::span<const Segment> segments) {
  RowLayout layout;
  layout.first.resize(segments.size());
  std::size_t total = 0;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    layout.first[s] = total;
    if (s + kKindsAhead < segments.size()) Fetch(segments[s + kKindsAhead].kinds, segments[s + kKindsAhead].rows.rows);
    const Segment& seg = segments[s];
    layout.stride = std::max(layout.stride, seg.rows.stride);
    const uint8_t* kinds = seg.kinds;
    const std::size_t rows = seg.rows.rows;
    std::size_t screened = 0;
    for (std::size_t r = 0; r < rows; ++r) screened += kinds[r] == kScreened;
    layout.screened_rows += screened;
    // kExact rows are few (values the codes cannot bound): looked for, not visited one by one.
    for (const void* p = std::memchr(kinds, kExact, rows); p != nullptr;) {
      const std::size_t r = static_cast<std::size_t>(static_cast<const uint8_t*>(p) - kinds);
      layout.exact_rows.push_back(total + r);
      p = r + 1 < rows ? std::memchr(kinds + r + 1, kExact, rows - r - 1) : nullptr;
    }
    total += rows;
  }
  return layout;
}

// The queries that screen (those with a code whose limit is at most an eighth of the screened
// rows), and in `listed` every candidate row for each other query that wants hits.
std::vector<std::size_t> ChooseScreening(std::span<const ScreenQuery> queries, std::span<const Segment> segments,
                                         const RowLayout& layout, std::vector<std::vector<std::size_t>>& listed) {
  const std::size_t nq = queries.size();
  std::vector<std::size_t> screening;
  std::vector<uint8_t> screens(nq, 0);
  bool any_exact = false;
  for (std::size_t j = 0; j < nq; ++j) {
    const ScreenQuery& q = queries[j];
    if (q.limit == 0) continue;
    if (q.code != nullptr && q.limit <= layout.screened_rows / 8) {
      screening.push_back(j);
      screens[j] = 1;
    } else {
      any_exact = true;
    }
  }
  std::vector<std::size_t> candidates;  // positions of every candidate row, for queries that do not screen
  if (any_exact) {
    for (std::size_t s = 0; s < segments.size(); ++s) {
      for (std::size_t r = 0; r < segments[s].rows.rows; ++r) {
        if (segments[s].kinds[r] != kSkip) candidates.push_back(layout.first[s] + r);
      }
    }
  }
  for (std::size_t j = 0; j < nq; ++j) {
    if (queries[j].limit > 0 && !screens[j]) {
      listed[j] = candidates;
    }
  }
  return screening;
}

// The screening pass over one tile for every screening query: `states` holds the tile's state of
// each (in the order of `screening`), `shared` each one's largest k-th lower bound so far.
void ScreenTile(const Tile& tile, const Segment& seg, std::size_t base, std::span<const ScreenQuery> queries,
                std::span<const std::size_t> screening, TileState* states, SharedCut* shared) {
  static_assert(kSubRows == 64, "a sub-block's rows are the bits of one word");
  const std::size_t ns = screening.size();
  int64_t dots[kSubRows];
  double uppers[kSubRows];
  for (std::size_t sub = tile.begin; sub < tile.end; sub += kSubRows) {
    const std::size_t count = std::min(kSubRows, tile.end - sub);
    uint64_t screened = 0;  // bit i: row sub + i is screened
    for (std::size_t i = 0; i < count; ++i) screened |= uint64_t{seg.kinds[sub + i] == kScreened} << i;
    if (screened == 0) continue;
    const int8_t* codes = seg.rows.codes + sub * seg.rows.stride;
    const double* ratios = seg.rows.ratios + sub;
    // The next rows' ratios and kinds, which the kernel's fetching ahead of the codes leaves out.
    if (sub + kSubRows < tile.end) {
      const std::size_t next = std::min(kSubRows, tile.end - sub - kSubRows);
      Fetch(ratios + kSubRows, next * sizeof(double));
      Fetch(seg.kinds + sub + kSubRows, next);
    }
    for (std::size_t qi = 0; qi < ns; ++qi) {
      const ScreenQuery& sq = queries[screening[qi]];
      const QueryCode& code = *sq.code;
      const std::size_t k = sq.limit;
      // A NaN floor passes no comparison: no floor (rows below it would count as listed but not
      // eligible).
      const double floor = std::isnan(sq.floor) ? -std::numeric_limits<double>::infinity() : sq.floor;
      TileState& st = states[qi];
      // The first query's pass fetches the tile's next rows as it goes; the others find these in
      // the caches.
      if (qi == 0) {
        internal::IntDotsAhead(code.forms(), codes, count, seg.rows.stride, code.size(), tile.end - sub - count,
                               dots);
      } else {
        IntDots(code, codes, count, seg.rows.stride, dots);
      }
      // A row whose upper bound is below the cut known now is out; its lower bound is then below
      // the final cut too, so leaving it out of the tile's best lower bounds changes no cut.
      double cut = std::max(shared[qi].value.load(std::memory_order_relaxed), floor);
      if (st.best.size() == k) cut = std::max(cut, st.best.front());
      // Upper bounds first, all at once: most rows end there. Only the screened rows count.
      uint64_t reaching =
          internal::UpperBounds(code.k(), code.c1(), code.c2(), dots, ratios, count, screened, cut, floor,
                                &st.eligible, uppers);
      for (; reaching != 0; reaching &= reaching - 1) {
        const auto i = static_cast<std::size_t>(__builtin_ctzll(reaching));
        if (!(uppers[i] >= cut)) continue;  // the cut rose since
        const double ratio = ratios[i];
        const double lower = code.Estimate(dots[i], ratio) - code.Bound(ratio);
        if (st.best.size() < k || lower > st.best.front()) {
          KeepLargest(st.best, k, lower);
          if (st.best.size() == k) cut = std::max(cut, st.best.front());
        }
        if (uppers[i] >= cut) st.listed.emplace_back(base + sub + i, uppers[i]);
      }
      if (st.best.size() == k && st.best.front() > st.raised) {
        st.raised = st.best.front();
        RaiseTo(shared[qi].value, st.raised);
      }
    }
  }
  for (std::size_t qi = 0; qi < ns; ++qi) {
    TileState& st = states[qi];
    const std::size_t k = queries[screening[qi]].limit;
    {
      // Each row's lower bound is offered once, by the tile it belongs to.
      SharedCut& c = shared[qi];
      std::lock_guard<std::mutex> lock(c.mu);
      for (double x : st.best) KeepLargest(c.best, k, x);
      if (c.best.size() == k) RaiseTo(c.value, c.best.front());
    }
    double cut = shared[qi].value.load(std::memory_order_relaxed);
    if (st.best.size() == k) cut = std::max(cut, st.best.front());
    std::erase_if(st.listed, [cut](const std::pair<std::size_t, double>& x) { return x.second < cut; });
    // Lower bounds below a cut cannot be the final one (the k-th largest of all, which is at
    // least every cut), nor change it: every bound at or above it stays. Dropped here, on the
    // thread whose caches hold them, they are not carried to the caller's merge, which would
    // fetch each tile's from another core.
    std::erase_if(st.best, [cut](double x) { return x < cut; });
  }
}

// Merges the tiles' findings of screening query `qi` (query j): lists in `mine` the rows whose
// upper bound reaches the k-th largest lower bound of all, then every kExact row, and returns how
// many eligible rows were left out.
std::size_t MergeTiles(std::span<const TileState> states, std::size_t ns, std::size_t qi, std::size_t k,
                       const std::vector<std::size_t>& exact_rows, std::vector<std::size_t>& mine) {
  const std::size_t tiles = states.size() / ns;
  std::vector<double> best;
  std::size_t eligible = 0;
  for (std::size_t t = 0; t < tiles; ++t) {
    const TileState& st = states[t * ns + qi];
    best.insert(best.end(), st.best.begin(), st.best.end());
    eligible += st.eligible;
  }
  // The k-th largest lower bound: at least k rows score at least it.
  double cut = -std::numeric_limits<double>::infinity();
  if (best.size() >= k) {
    std::nth_element(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(k - 1), best.end(),
                     std::greater<double>());
    cut = best[k - 1];
  }
  for (std::size_t t = 0; t < tiles; ++t) {
    for (const auto& [position, upper] : states[t * ns + qi].listed) {
      if (upper >= cut) mine.push_back(position);
    }
  }
  const std::size_t left_out = eligible - mine.size();
  mine.insert(mine.end(), exact_rows.begin(), exact_rows.end());
  return left_out;
}

// Screens every tile for the screening queries, then lists for each the rows that can place (its
// `listed` entry) and records in `out` how many it left out.
void Screen(std::span<const ScreenQuery> queries, std::span<const Segment> segments, const RowLayout& layout,
            const std::vector<std::size_t>& screening, std::vector<std::vector<std::size_t>>& listed,
            std::vector<Screened>& out) {
  std::vector<Tile> tiles;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    for (std::size_t b = 0; b < segments[s].rows.rows; b += kTileRows) {
      tiles.push_back({s, b, std::min(segments[s].rows.rows, b + kTileRows)});
    }
  }
  const std::size_t ns = screening.size();
  std::vector<TileState> states(tiles.size() * ns);
  // Per screening query: the largest k-th lower bound any tile has seen. Every tile's is at most
  // the final cut, so a row whose upper bound is below it is out.
  std::unique_ptr<SharedCut[]> shared(new SharedCut[ns]);
  const std::size_t threads = ScreenThreads(ns, layout.screened_rows, layout.stride);
  qo::parallel::ForEachIndex(tiles.size(), threads, [&](std::size_t t) {
    const Tile& tile = tiles[t];
    ScreenTile(tile, segments[tile.segment], layout.first[tile.segment], queries, screening, &states[t * ns],
               shared.get());
  });
  for (std::size_t qi = 0; qi < ns; ++qi) {
    const std::size_t j = screening[qi];
    out[j].left_out = MergeTiles(states, ns, qi, queries[j].limit, layout.exact_rows, listed[j]);
  }
}

// The exact scores of the listed rows, per query.
std::vector<std::vector<double>> ScoreListed(const std::vector<std::vector<std::size_t>>& listed, std::size_t stride,
                                             const ExactScores& exact) {
  const std::size_t nq = listed.size();
  std::vector<std::vector<double>> scores(nq);
  for (std::size_t j = 0; j < nq; ++j) scores[j].resize(listed[j].size());
  if (nq == 1) {
    const std::vector<std::size_t>& mine = listed[0];
    const std::size_t work = mine.size() * stride;
    if (work >= kExactShared && work < kParallelWork) {
      const std::size_t parts = (mine.size() + kExactPart - 1) / kExactPart;
      qo::parallel::ForEachIndex(parts, kExactThreads, [&](std::size_t part) {
        const std::size_t b = part * kExactPart, e = std::min(mine.size(), b + kExactPart);
        exact(0, std::span<const std::size_t>(mine).subspan(b, e - b), scores[0].data() + b);
      });
    } else {
      qo::parallel::ForRanges(mine.size(), work, [&](std::size_t b, std::size_t e) {
        exact(0, std::span<const std::size_t>(mine).subspan(b, e - b), scores[0].data() + b);
      });
    }
  } else if (nq > 1) {
    std::size_t work = 0;
    for (const auto& l : listed) work += l.size() * stride;
    const std::size_t threads = std::min(qo::parallel::PoolThreads(), std::max<std::size_t>(1, work >> 18));
    qo::parallel::ForEachIndex(nq, threads, [&](std::size_t j) { exact(j, listed[j], scores[j].data()); });
  }
  return scores;
}

}  // namespace

std::vector<Screened> Search(std::span<const ScreenQuery> queries, std::span<const Segment> segments,
                             const ExactScores& exact) {
  const std::size_t nq = queries.size();
  std::vector<Screened> out(nq);
  const RowLayout layout = LayOut(segments);
  std::vector<std::vector<std::size_t>> listed(nq);
  const std::vector<std::size_t> screening = ChooseScreening(queries, segments, layout, listed);
  if (!screening.empty()) Screen(queries, segments, layout, screening, listed, out);
  const std::vector<std::vector<double>> scores = ScoreListed(listed, layout.stride, exact);
  for (std::size_t j = 0; j < nq; ++j) {
    out[j].hits.resize(listed[j].size());
    for (std::size_t i = 0; i < listed[j].size(); ++i) out[j].hits[i] = {listed[j][i], scores[j][i]};
  }
  return out;
}

void ReadySearch(std::size_t queries, std::size_t rows, std::size_t stride) {
  const std::size_t threads = ScreenThreads(queries, rows, stride);
  // Ready takes the work of a pass: one part per 1Mi values read.
  if (threads > 1) qo::parallel::Ready(threads << 20);
}

void OrderHits(std::vector<Scored>& hits, std::size_t limit) {
  auto better = [](const Scored& a, const Scored& b) {
    const bool an = std::isnan(a.score), bn = std::isnan(b.score);
    if (an != bn) return bn;
    if (!an && a.score != b.score) return a.score > b.score;
    return a.position < b.position;
  };
  limit = std::min(limit, hits.size());
  if (limit < hits.size() / 4) {
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(limit), hits.end(), better);
  } else {
    std::sort(hits.begin(), hits.end(), better);
  }
  hits.resize(limit);
}

}  // namespace qo::vector
