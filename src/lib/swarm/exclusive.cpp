/*
 * Finds which organizations share a capability by turning claims into numeric ids and indexing
 * those ids. The named scan hashes each name, probes a table for it and confirms a match by code
 * points, so equal names get one id whatever their stored width. The ids then go through the same
 * overlap search that numeric claims use. Last, each overlap's ids are put in name order and,
 * where no name needs escaping, rendered as text.
 */
#include "lib/swarm/exclusive.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "lib/base/small_table.hpp"

namespace qo::swarm {
namespace {

// The offset counts bytes but the index counts code points, so index 3 of a two-byte name lies 6
// bytes past its offset. memcpy is needed because names of different widths lie back to back, and
// a wide unit may start at an unaligned address.
std::uint32_t CodePointAt(const ClaimTexts& t, const ClaimTexts::Name& n, std::size_t i) {
  const char* at = t.units.data() + n.offset + i * n.width;
  switch (n.width) {
    case 1:
      return static_cast<unsigned char>(*at);
    case 2: {
      std::uint16_t u;
      std::memcpy(&u, at, 2);
      return u;
    }
    default: {
      std::uint32_t u;
      std::memcpy(&u, at, 4);
      return u;
    }
  }
}

// <0, 0, >0 as a and b compare by code point.
int Compare(const ClaimTexts& t, const ClaimTexts::Name& a, const ClaimTexts::Name& b) {
  const std::size_t common = std::min(a.length, b.length);
  if (a.width == 1 && b.width == 1) {
    // memcmp compares bytes as unsigned values, which for one-byte names is code point order.
    int c = common == 0 ? 0 : std::memcmp(t.units.data() + a.offset, t.units.data() + b.offset, common);
    if (c != 0) return c;
  } else {
    for (std::size_t i = 0; i < common; ++i) {
      std::uint32_t x = CodePointAt(t, a, i), y = CodePointAt(t, b, i);
      if (x != y) return x < y ? -1 : 1;
    }
  }
  return a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
}

// A hash of the name's code points: equal names of any widths hash alike. A name whose code points
// all fit a byte is hashed as those bytes, any other as its code points' four-byte units.
std::uint64_t HashName(const ClaimTexts& t, const ClaimTexts::Name& n, std::string& scratch) {
  if (n.width == 1) return HashText(std::string_view(t.units.data() + n.offset, n.length));
  std::uint32_t widest = 0;
  for (std::size_t i = 0; i < n.length; ++i) widest = std::max(widest, CodePointAt(t, n, i));
  // Without this narrowing, "a" held at width 2 would hash differently from "a" held at width 1,
  // and one name would get two ids.
  const std::size_t unit = widest < 0x100 ? 1 : 4;
  scratch.resize(n.length * unit);
  for (std::size_t i = 0; i < n.length; ++i) {
    const std::uint32_t c = CodePointAt(t, n, i);
    if (unit == 1) {
      scratch[i] = static_cast<char>(c);
    } else {
      std::memcpy(scratch.data() + i * 4, &c, 4);
    }
  }
  return HashText(scratch);
}

// Whether the name's literal is simply the name between single quotes.
bool Plain(const ClaimTexts& t, const ClaimTexts::Name& n) {
  if (n.width != 1) return false;
  for (std::size_t i = 0; i < n.length; ++i) {
    std::uint32_t c = CodePointAt(t, n, i);
    if (c < 0x20 || c > 0x7e || c == '\'' || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::vector<ExclusiveOverlap> FindExclusiveOverlaps(const std::vector<std::vector<std::uint32_t>>& claims) {
  const std::size_t n = claims.size();
  std::vector<std::vector<std::uint32_t>> sets(n);
  std::uint32_t max_id = 0;
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    sets[i] = claims[i];
    // Repeats must go: a doubled id would enter the organization twice in the index and list the
    // capability twice in an overlap.
    std::sort(sets[i].begin(), sets[i].end());
    sets[i].erase(std::unique(sets[i].begin(), sets[i].end()), sets[i].end());
    if (!sets[i].empty()) {
      max_id = std::max(max_id, sets[i].back());
      any = true;
    }
  }
  std::vector<ExclusiveOverlap> out;
  if (!any) return out;
  // Capability -> the organizations claiming it, ascending.
  std::vector<std::vector<std::uint32_t>> holders(static_cast<std::size_t>(max_id) + 1);
  // Visiting organizations in ascending order leaves each holder list sorted, which the
  // upper_bound below relies on.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::uint32_t c : sets[i]) holders[c].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;  // (later organization, capability)
  for (std::size_t i = 0; i < n; ++i) {
    hits.clear();
    for (std::uint32_t c : sets[i]) {
      const auto& h = holders[c];
      // Starting after i skips the organization itself and earlier ones, so each pair is found
      // once, from its smaller member.
      auto from = std::upper_bound(h.begin(), h.end(), static_cast<std::uint32_t>(i));
      for (auto it = from; it != h.end(); ++it) hits.emplace_back(*it, c);
    }
    if (hits.empty()) continue;
    // Sorting groups the hits by later organization, then by capability. With claims {5,2}, {2}
    // and {5,2}, organization 0 collects (1,2), (2,2), (2,5), which the loop below cuts into the
    // overlaps 0-1 with [2] and 0-2 with [2,5].
    std::sort(hits.begin(), hits.end());
    for (std::size_t k = 0; k < hits.size();) {
      ExclusiveOverlap o;
      o.first = i;
      o.second = hits[k].first;
      while (k < hits.size() && hits[k].first == o.second) o.capabilities.push_back(hits[k++].second);
      out.push_back(std::move(o));
    }
  }
  return out;
}

ExclusiveScan ScanExclusiveClaims(const ClaimTexts& claims) {
  ExclusiveScan scan;
  const std::size_t total = claims.names.size();
  // Number the distinct names in first-claim order through a hash table (open addressing, at most
  // half full), so that no name is compared but with those of its hash; only the few names of each
  // overlap are then put in code point order.
  std::size_t capacity = 16;
  while (capacity < 2 * total) capacity *= 2;
  std::vector<std::uint32_t> table(capacity, 0);  // id + 1; 0 for an empty entry
  std::vector<std::uint64_t> hash_of_id;
  std::vector<std::uint32_t> id_of(total);
  std::vector<bool> plain;
  std::string scratch;
  for (std::size_t k = 0; k < total; ++k) {
    const ClaimTexts::Name& name = claims.names[k];
    const std::uint64_t hash = HashName(claims, name, scratch);
    for (std::size_t at = hash & (capacity - 1);; at = (at + 1) & (capacity - 1)) {
      const std::uint32_t entry = table[at];
      if (entry == 0) {
        id_of[k] = static_cast<std::uint32_t>(scan.first_claim.size());
        table[at] = id_of[k] + 1;
        scan.first_claim.push_back(k);
        hash_of_id.push_back(hash);
        plain.push_back(Plain(claims, name));
        break;
      }
      // The stored hash is a cheap filter; the full comparison decides, since different names can
      // share a hash.
      if (hash_of_id[entry - 1] == hash && Compare(claims, claims.names[scan.first_claim[entry - 1]], name) == 0) {
        id_of[k] = entry - 1;
        break;
      }
    }
  }
  std::vector<std::vector<std::uint32_t>> ids(claims.ends.size());
  std::size_t from = 0;
  for (std::size_t i = 0; i < claims.ends.size(); ++i) {
    // The ends are running totals, so an organization whose end equals the previous one gets an
    // empty id list.
    for (std::size_t k = from; k < claims.ends[i]; ++k) ids[i].push_back(id_of[k]);
    from = claims.ends[i];
  }
  scan.overlaps = FindExclusiveOverlaps(ids);
  auto by_name = [&](std::uint32_t a, std::uint32_t b) {
    return Compare(claims, claims.names[scan.first_claim[a]], claims.names[scan.first_claim[b]]) < 0;
  };
  for (ExclusiveOverlap& o : scan.overlaps) {
    // Ids follow first claims, not spelling: if "b" was claimed before "a", the list arrives as b,
    // a and is swapped here.
    if (o.capabilities.size() > 1) std::sort(o.capabilities.begin(), o.capabilities.end(), by_name);
  }
  scan.descriptions.reserve(scan.overlaps.size());
  for (const ExclusiveOverlap& o : scan.overlaps) {
    std::string text;
    bool all_plain = true;
    for (std::uint32_t c : o.capabilities) all_plain = all_plain && plain[c];
    if (all_plain) {
      text = "both claim [";
      for (std::size_t k = 0; k < o.capabilities.size(); ++k) {
        const ClaimTexts::Name& name = claims.names[scan.first_claim[o.capabilities[k]]];
        if (k > 0) text += ", ";
        text += '\'';
        text.append(claims.units, name.offset, name.length);
        text += '\'';
      }
      text += ']';
    }
    // An empty text is stored too, so that descriptions[i] keeps belonging to overlaps[i].
    scan.descriptions.push_back(std::move(text));
  }
  return scan;
}

}  // namespace qo::swarm
