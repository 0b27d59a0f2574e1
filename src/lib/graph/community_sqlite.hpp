// The SQLite community store engine: the tables `communities` and `reports` of the community
// database format, on the one SQLite layer. Values are passed as the layer's Values (the binding
// converts records' fields), id sets as their JSON array texts.
//
// Concurrency: safe from any thread; every operation blocks on SQLite under the store's lock, so
// callers run them on worker threads. No Python.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/sqlite/sqlite.hpp"

namespace qo::graph {

// A `communities` row: id, level, parent_id, members_json, children_json.
// A `reports` row: community_id, level, title, summary, rank.
using Row = std::vector<qo::sqlite::Value>;

class SqliteCommunities {
 public:
  // Opens the database at `path` and creates the missing tables. Throws qo::sqlite::Error.
  explicit SqliteCommunities(std::string path);
  const std::string& path() const { return db_.path(); }

  void UpsertCommunity(const std::string& tenant, const Row& community);
  std::vector<Row> Communities(const std::string& tenant, const qo::sqlite::Value& level);
  std::vector<Row> AllCommunities(const std::string& tenant);
  std::optional<Row> CommunityById(const std::string& tenant, const qo::sqlite::Value& id);
  void UpsertReport(const std::string& tenant, const Row& report);
  std::optional<Row> Report(const std::string& tenant, const qo::sqlite::Value& community_id);
  // Both tables' rows of the tenant, in one transaction.
  void Clear(const std::string& tenant);
  void Close();

 private:
  qo::sqlite::Database db_;
};

// The id-array text of a set of ids: sorted by code point, JSON strings with every character outside
// printable ASCII escaped, ", " between elements: ["e1", "e2"].
std::string DumpIds(std::vector<std::string> ids);

}  // namespace qo::graph
