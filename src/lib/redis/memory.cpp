/*
 * Stores, finds, lists and deletes record hashes in Redis under two key layouts at once. Layout
 * builds and splits key names, and the free functions turn them into scans, pipelined reads and
 * transactions on the Client. Reads by tenant and id try the NUL-separated key first, then the
 * colon-separated one, whose hash counts only if its "tenant" field agrees. Put, Remove and
 * ClearTenant change the records and the tenant's id set in one transaction, so that the two stay
 * in step.
 */
#include "lib/redis/memory.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace qo::redis::memory {

namespace {

bool HasNul(const std::string& s) { return s.find(kSeparator) != std::string::npos; }

// Keeps the order of first sight and drops repeats, which SCAN may deliver.
void AddOnce(std::vector<std::string>& keys, const std::string& key) {
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}

// The legacy hash under `key` is the tenant's own older copy.
bool OwnLegacy(const Hash& hash, const std::string& tenant) {
  if (hash.empty()) return false;
  // The colon key alone does not prove ownership: tenant "a" with id "b:c" and tenant "a:b" with
  // id "c" both give "record:a:b:c". A hash without the field is not accepted.
  const std::string* t = Field(hash, "tenant");
  return t != nullptr && *t == tenant;
}

}  // namespace

// Tenant "a:b" and id "c" give prefix "record:a:b", a NUL, then "c". As neither part may hold a
// NUL, two different pairs never share a key under one prefix.
std::string Layout::Key(const std::string& id, const std::string& tenant) const {
  if (HasNul(tenant)) {
    throw std::invalid_argument(
        "tenant may not contain a NUL byte \xe2\x80\x94 it separates the tenant from the record id, and allowing it "
        "would let one tenant address another's keys.");
  }
  if (HasNul(id)) {
    throw std::invalid_argument(
        "record id may not contain a NUL byte \xe2\x80\x94 it separates the tenant from the record id, and allowing "
        "it would let one tenant address another's keys.");
  }
  std::string key = prefix + "record:" + tenant;
  key += kSeparator;
  key += id;
  return key;
}

std::string Layout::LegacyKey(const std::string& id, const std::string& tenant) const {
  return prefix + "record:" + tenant + ":" + id;
}

std::string Layout::TenantKey(const std::string& tenant) const { return prefix + "tenant:" + tenant; }

// Prefix and id are escaped, so only the asterisks written here are wildcards. The legacy pattern
// is still too wide: for id "c" it also matches "record:a:b:c", which SplitKey reads as id "b:c",
// so KeysForId filters what it finds.
std::pair<std::string, std::string> Layout::ScanPatterns(const std::string& id) const {
  std::string escaped = EscapeGlob(id);
  std::string current = EscapeGlob(prefix) + "record:*";
  current += kSeparator;
  current += escaped;
  return {current, EscapeGlob(prefix) + "record:*:" + escaped};
}

std::string Layout::RecordPattern() const { return EscapeGlob(prefix) + "record:*"; }

// NUL is tried first because a current key's tenant may hold colons: "a:b" NUL "c" gives ("a:b",
// "c"). Without a NUL, "a:b:c" gives ("a", "b:c"); with neither separator the id is empty.
std::pair<std::string, std::string> Layout::SplitKey(const std::string& rest) {
  auto at = rest.find(kSeparator);
  if (at == std::string::npos) at = rest.find(':');
  if (at == std::string::npos) return {rest, ""};
  return {rest.substr(0, at), rest.substr(at + 1)};
}

const std::string* Field(const Hash& hash, const std::string& field) {
  for (const auto& [name, value] : hash) {
    if (name == field) return &value;
  }
  return nullptr;
}

std::vector<std::string> KeysForId(Client& client, const Layout& layout, const std::string& id) {
  auto [current, legacy] = layout.ScanPatterns(id);
  std::vector<std::string> out;
  for (const std::string& k : client.Scan(current)) AddOnce(out, k);
  // A scan walks the whole key space, so the second one runs only when the first found nothing.
  if (!out.empty()) return out;
  const std::string head = layout.prefix + "record:";
  for (const std::string& k : client.Scan(legacy)) {
    if (k.rfind(head, 0) != 0) continue;
    if (Layout::SplitKey(k.substr(head.size())).second == id) AddOnce(out, k);
  }
  return out;
}

std::vector<std::vector<std::string>> KeysForIds(Client& client, const Layout& layout,
                                                 const std::vector<std::string>& ids) {
  std::vector<std::vector<std::string>> current(ids.size()), legacy(ids.size());
  if (ids.empty()) return current;
  // The positions of each listed id (an id listed twice has both), so that each scanned key is
  // matched in one look-up, not against every id.
  std::unordered_map<std::string_view, std::vector<std::size_t>> at;
  at.reserve(ids.size());
  // The map's keys are views into `ids`, which must stay unchanged while the map is in use. For
  // ids {"x", "y", "x"} the entry "x" holds positions 0 and 2.
  for (std::size_t i = 0; i < ids.size(); ++i) at[ids[i]].push_back(i);
  const std::string head = layout.prefix + "record:";
  for (const std::string& k : client.Scan(layout.RecordPattern())) {
    if (k.rfind(head, 0) != 0) continue;
    std::string rest = k.substr(head.size());
    // The layouts are kept apart until the scan ends, since a current key may turn up after a
    // legacy one and then takes precedence.
    bool is_current = HasNul(rest);
    auto found = at.find(Layout::SplitKey(rest).second);
    if (found == at.end()) continue;
    for (std::size_t i : found->second) AddOnce(is_current ? current[i] : legacy[i], k);
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (current[i].empty()) current[i] = std::move(legacy[i]);
  }
  return current;
}

Keyed HashesAt(Client& client, std::vector<std::string> keys) {
  Keyed out;
  // Must come before the move below, which takes the contents of `keys`.
  out.hashes = client.HashesOf(keys);
  out.keys = std::move(keys);
  return out;
}

Keyed HashesForId(Client& client, const Layout& layout, const std::string& id) {
  return HashesAt(client, KeysForId(client, layout, id));
}

// Joins all key lists for a single read, then deals the hashes out with one running index. With 2,
// 0 and 1 keys for three ids, hashes 0 and 1 go to the first id and hash 2 to the third. This
// needs one hash per key, in order, even for a missing key.
std::vector<std::vector<Hash>> HashesForIds(Client& client, const Layout& layout, const std::vector<std::string>& ids) {
  std::vector<std::vector<std::string>> keys = KeysForIds(client, layout, ids);
  std::vector<std::string> flat;
  for (const auto& k : keys) flat.insert(flat.end(), k.begin(), k.end());
  std::vector<Hash> hashes = client.HashesOf(flat);
  std::vector<std::vector<Hash>> out(keys.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = 0; j < keys[i].size(); ++j) out[i].push_back(std::move(hashes[at++]));
  }
  return out;
}

std::optional<Hash> ReadHash(Client& client, const Layout& layout, const std::string& id, const std::string& tenant) {
  std::string key = layout.Key(id, tenant);
  Hash h = ToHash(Checked(client.Run({"HGETALL", key})));
  // Redis keeps no empty hashes, so an empty reply means that the key does not exist.
  if (!h.empty()) return h;
  Hash legacy = ToHash(Checked(client.Run({"HGETALL", layout.LegacyKey(id, tenant)})));
  if (OwnLegacy(legacy, tenant)) return legacy;
  return std::nullopt;
}

std::vector<Hash> Listing(Client& client, const Layout& layout, const std::optional<std::string>& tenant) {
  std::vector<std::pair<std::string, std::string>> pairs;  // (tenant, id)
  if (tenant) {
    Reply members = Checked(client.Run({"SMEMBERS", layout.TenantKey(*tenant)}));
    for (const Reply& m : members.elements) pairs.emplace_back(*tenant, m.str);
  } else {
    const std::string head = layout.prefix + "record:";
    for (const std::string& k : client.Scan(layout.RecordPattern())) {
      if (k.rfind(head, 0) != 0) continue;
      pairs.push_back(Layout::SplitKey(k.substr(head.size())));
    }
  }
  std::vector<std::string> keys;
  keys.reserve(pairs.size());
  // Pairs split from scanned legacy keys are also looked up under their current name first; the
  // fallback below then leads back to the legacy key.
  for (const auto& [t, id] : pairs) keys.push_back(layout.Key(id, t));
  std::vector<Hash> hashes = client.HashesOf(keys);
  std::vector<std::string> legacy_keys;
  std::vector<std::size_t> legacy_at;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (!hashes[i].empty()) continue;
    legacy_keys.push_back(layout.LegacyKey(pairs[i].second, pairs[i].first));
    // Remembers which gap each legacy key may fill: if hashes 1 and 3 are empty, legacy_at is {1,
    // 3} and legacy[1] belongs in hashes[3].
    legacy_at.push_back(i);
  }
  std::vector<Hash> legacy = client.HashesOf(legacy_keys);
  for (std::size_t j = 0; j < legacy.size(); ++j) {
    if (OwnLegacy(legacy[j], pairs[legacy_at[j]].first)) hashes[legacy_at[j]] = std::move(legacy[j]);
  }
  std::vector<Hash> out;
  out.reserve(hashes.size());
  for (Hash& h : hashes) {
    // An id can outlive its hash in the tenant's set, for example after the hash expired; such
    // gaps are dropped here.
    if (!h.empty()) out.push_back(std::move(h));
  }
  return out;
}

namespace {

// HMGET of `fields` under every key, in one exchange; none for a key whose fields are all missing.
std::vector<std::optional<std::vector<std::string>>> FieldsOf(Client& client, const std::vector<std::string>& keys,
                                                              const std::vector<std::string>& fields) {
  std::vector<Command> commands;
  commands.reserve(keys.size());
  for (const std::string& k : keys) {
    Command c{"HMGET", k};
    c.insert(c.end(), fields.begin(), fields.end());
    commands.push_back(std::move(c));
  }
  std::vector<std::optional<std::vector<std::string>>> out;
  out.reserve(keys.size());
  for (const Reply& r : client.Pipeline(commands)) {
    Checked(r);
    std::vector<std::string> values;
    // HMGET answers a missing key with nil for every field, so `any` tells it from a stored hash.
    // A single nil becomes an empty string: ("5", nil) gives {"5", ""}, while (nil, nil) gives
    // none.
    bool any = false;
    for (const Reply& e : r.elements) {
      any = any || e.kind != Reply::Kind::kNil;
      values.push_back(e.kind == Reply::Kind::kNil ? std::string() : e.str);
    }
    out.push_back(any ? std::optional<std::vector<std::string>>(std::move(values)) : std::nullopt);
  }
  return out;
}

}  // namespace

std::vector<ExpiryFields> Expiries(Client& client, const Layout& layout, const std::optional<std::string>& tenant) {
  std::vector<ExpiryFields> out;
  if (!tenant) {
    const std::string head = layout.prefix + "record:";
    std::vector<std::string> keys;
    for (const std::string& k : client.Scan(layout.RecordPattern())) {
      if (k.rfind(head, 0) == 0) keys.push_back(k);
    }
    // Scanned keys are read under the names they were found by, so this branch needs no fallback
    // between layouts.
    for (auto& f : FieldsOf(client, keys, {"created_at", "ttl"})) {
      if (f) out.push_back({std::move((*f)[0]), std::move((*f)[1])});
    }
    return out;
  }
  Reply members = Checked(client.Run({"SMEMBERS", layout.TenantKey(*tenant)}));
  std::vector<std::string> keys, legacy_keys;
  for (const Reply& m : members.elements) keys.push_back(layout.Key(m.str, *tenant));
  auto current = FieldsOf(client, keys, {"created_at", "ttl"});
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (current[i]) {
      out.push_back({std::move((*current[i])[0]), std::move((*current[i])[1])});
    } else {
      legacy_keys.push_back(layout.LegacyKey(members.elements[i].str, *tenant));
    }
  }
  // The tenant is fetched as a third field so that ownership can be tested as in OwnLegacy without
  // reading the whole hash.
  for (auto& f : FieldsOf(client, legacy_keys, {"created_at", "ttl", "tenant"})) {
    if (f && (*f)[2] == *tenant) out.push_back({std::move((*f)[0]), std::move((*f)[1])});
  }
  return out;
}

void Put(Client& client, const Layout& layout, const std::string& id, const std::string& tenant, const Hash& fields,
         std::optional<long long> ttl) {
  std::string key = layout.Key(id, tenant);
  std::string legacy_key = layout.LegacyKey(id, tenant);
  // Read ahead of the transaction, because commands queued after MULTI give no values until EXEC
  // and the DEL below depends on this one.
  Hash legacy = ToHash(Checked(client.Run({"HGETALL", legacy_key})));
  std::vector<Command> tx;
  Command hset{"HSET", key};
  for (const auto& [name, value] : fields) {
    hset.push_back(name);
    hset.push_back(value);
  }
  tx.push_back(std::move(hset));
  if (OwnLegacy(legacy, tenant)) tx.push_back({"DEL", legacy_key});
  // EXPIRE has to follow HSET, as it does nothing to a key that does not exist yet.
  if (ttl && *ttl != 0) tx.push_back({"EXPIRE", key, std::to_string(*ttl)});
  tx.push_back({"SADD", layout.TenantKey(tenant), id});
  client.Transaction(tx);
}

// The caller chooses the key, so a key of either layout can be removed. Redis accepts DEL of a
// missing key and SREM of a missing id, so neither is an error.
void Remove(Client& client, const Layout& layout, const std::string& key, const std::string& id,
            const std::string& tenant) {
  client.Transaction({{"DEL", key}, {"SREM", layout.TenantKey(tenant), id}});
}

// Two ids, one with its own legacy copy, queue two DELs for the current keys, one for the copy and
// one for the set, and the result is 2. Ids whose hash has already expired are counted too.
long long ClearTenant(Client& client, const Layout& layout, const std::string& tenant) {
  std::string set_key = layout.TenantKey(tenant);
  Reply members = Checked(client.Run({"SMEMBERS", set_key}));
  std::vector<std::string> ids;
  for (const Reply& m : members.elements) ids.push_back(m.str);
  std::vector<std::string> keys, legacy_keys;
  for (const std::string& id : ids) {
    keys.push_back(layout.Key(id, tenant));
    legacy_keys.push_back(layout.LegacyKey(id, tenant));
  }
  std::vector<Hash> legacy = client.HashesOf(legacy_keys);
  std::vector<Command> tx;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    tx.push_back({"DEL", keys[i]});
    if (OwnLegacy(legacy[i], tenant)) tx.push_back({"DEL", legacy_keys[i]});
  }
  tx.push_back({"DEL", set_key});
  client.Transaction(tx);
  return static_cast<long long>(ids.size());
}

long long ClearAll(Client& client, const Layout& layout) {
  if (layout.prefix.empty()) {
    throw std::invalid_argument(
        "clear() without a tenant needs a non-empty key prefix: with prefix '' it would delete every key of the "
        "Redis database. Construct the store with a prefix (default 'memory:') or pass a tenant.");
  }
  long long n = 0;
  // The escaped prefix keeps a * or ? in it from widening the match. The scan has finished before
  // the first DEL is sent.
  for (const std::string& k : client.Scan(EscapeGlob(layout.prefix) + "*")) {
    if (k.rfind(layout.prefix, 0) != 0) continue;
    // Each key is deleted by its own command, so an error leaves the earlier deletions in place.
    Checked(client.Run({"DEL", k}));
    ++n;
  }
  return n;
}

}  // namespace qo::redis::memory
