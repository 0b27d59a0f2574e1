// The Redis memory store's key layout and its server exchanges, free of Python: record hashes under
// prefix "record:" tenant NUL id, the older layout prefix "record:" tenant ":" id that is still read
// and removed, and one set of ids per tenant under prefix "tenant:" tenant.
//
// Concurrency: blocking; called on worker threads with a shared Client.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/redis/client.hpp"

namespace qo::redis::memory {

inline constexpr char kSeparator = '\0';

struct Layout {
  std::string prefix;

  // std::invalid_argument when the tenant (tested first) or the id holds a NUL character.
  std::string Key(const std::string& id, const std::string& tenant) const;
  std::string LegacyKey(const std::string& id, const std::string& tenant) const;
  std::string TenantKey(const std::string& tenant) const;
  // The current-layout and the legacy pattern matching `id` under every tenant.
  std::pair<std::string, std::string> ScanPatterns(const std::string& id) const;
  // The pattern of every record key of both layouts.
  std::string RecordPattern() const;
  // (tenant, id) of a record key's text after prefix "record:": at the first NUL, else the first colon.
  static std::pair<std::string, std::string> SplitKey(const std::string& rest);
};

// The text of `field` in `hash`, if present.
const std::string* Field(const Hash& hash, const std::string& field);

// The keys holding a record of exactly `id`: current-layout keys of every tenant, else legacy keys.
std::vector<std::string> KeysForId(Client& client, const Layout& layout, const std::string& id);

// The keys of several ids with one scan of every record key; per id as KeysForId gives them.
std::vector<std::vector<std::string>> KeysForIds(Client& client, const Layout& layout,
                                                 const std::vector<std::string>& ids);

// Hashes with the keys they were read from, in order; a missing key gives an empty hash.
struct Keyed {
  std::vector<std::string> keys;
  std::vector<Hash> hashes;
};

// The hashes under `keys`, read in one exchange.
Keyed HashesAt(Client& client, std::vector<std::string> keys);

// The hashes under every key KeysForId finds for `id`.
Keyed HashesForId(Client& client, const Layout& layout, const std::string& id);

// Per listed id, the hashes under the keys KeysForIds finds for it (one scan, one read).
std::vector<std::vector<Hash>> HashesForIds(Client& client, const Layout& layout, const std::vector<std::string>& ids);

// The record hash of (tenant, id): the current-layout hash, else the legacy hash when its "tenant"
// field is `tenant`; none when neither.
std::optional<Hash> ReadHash(Client& client, const Layout& layout, const std::string& id, const std::string& tenant);

// Every stored hash of the tenant's index set, or (no tenant) of every record key the scan finds,
// read as ReadHash reads them; pairs whose hash is gone are left out. Reads are pipelined.
std::vector<Hash> Listing(Client& client, const Layout& layout, const std::optional<std::string>& tenant);

// The expiry fields of one stored record hash.
struct ExpiryFields {
  std::string created_at;
  std::string ttl;  // empty: none
};

// The expiry fields of every record hash of the tenant's index set (read as ReadHash reads them), or
// (no tenant) of every record key of both layouts; ids and keys whose hash is gone give none. One
// pipelined exchange per layout.
std::vector<ExpiryFields> Expiries(Client& client, const Layout& layout, const std::optional<std::string>& tenant);

// Writes a record hash with its index entry (and removes the tenant's own legacy copy) as one
// transaction; EXPIRE when `ttl` is set and not zero.
void Put(Client& client, const Layout& layout, const std::string& id, const std::string& tenant, const Hash& fields,
         std::optional<long long> ttl);

// Removes `key` and the id from `tenant`'s index set as one transaction.
void Remove(Client& client, const Layout& layout, const std::string& key, const std::string& id,
            const std::string& tenant);

// Removes every record of the tenant's index set (and their legacy copies of that tenant) and the
// set itself as one transaction; the number of ids the set held.
long long ClearTenant(Client& client, const Layout& layout, const std::string& tenant);

// Deletes every key under the prefix; the number deleted. std::invalid_argument for an empty prefix.
long long ClearAll(Client& client, const Layout& layout);

}  // namespace qo::redis::memory
