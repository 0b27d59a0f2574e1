/*
 * Stores communities and their reports per tenant in two SQLite tables. Each operation other than
 * Close passes a lambda to db_.Run, and those that write wrap their statements in Immediate as
 * well. The constructor creates the tables that the later statements rely on. Rows travel as plain
 * value lists, so their order has to match the column lists in the SQL text.
 */
#include "lib/graph/community_sqlite.hpp"

#include <algorithm>

#include "lib/json/json.hpp"

namespace qo::graph {

namespace {

using qo::sqlite::Connection;
using qo::sqlite::Value;

// The tenant is part of the key, so two tenants can hold the same id without replacing each
// other's rows.
constexpr const char* kCommunitiesTable =
    "CREATE TABLE IF NOT EXISTS communities (tenant TEXT NOT NULL, id TEXT NOT NULL, level INTEGER NOT NULL, "
    "parent_id TEXT, members_json TEXT NOT NULL DEFAULT '[]', children_json TEXT NOT NULL DEFAULT '[]', "
    "PRIMARY KEY(tenant, id))";
constexpr const char* kReportsTable =
    "CREATE TABLE IF NOT EXISTS reports (tenant TEXT NOT NULL, community_id TEXT NOT NULL, level INTEGER NOT NULL, "
    "title TEXT NOT NULL DEFAULT '', summary TEXT NOT NULL DEFAULT '', rank REAL NOT NULL DEFAULT 0.0, "
    "PRIMARY KEY(tenant, community_id))";
// A second upsert of the same tenant and id replaces the whole row, so the caller passes every
// column and not just the changed ones.
constexpr const char* kUpsertCommunity =
    "INSERT OR REPLACE INTO communities(tenant,id,level,parent_id,members_json,children_json) VALUES(?,?,?,?,?,?)";
constexpr const char* kLevel =
    "SELECT id,level,parent_id,members_json,children_json FROM communities WHERE tenant=? AND level=? ORDER BY id";
constexpr const char* kAll =
    "SELECT id,level,parent_id,members_json,children_json FROM communities WHERE tenant=? ORDER BY level, id";
constexpr const char* kById =
    "SELECT id,level,parent_id,members_json,children_json FROM communities WHERE tenant=? AND id=?";
constexpr const char* kUpsertReport =
    "INSERT OR REPLACE INTO reports(tenant,community_id,level,title,summary,rank) VALUES(?,?,?,?,?,?)";
constexpr const char* kReport =
    "SELECT community_id,level,title,summary,rank FROM reports WHERE tenant=? AND community_id=?";

// Puts the tenant in front because it is the first placeholder of both upserts. The row then fills
// the other five in column order, so a changed column list needs the same change in the callers'
// rows.
std::vector<Value> WithTenant(const std::string& tenant, const Row& row) {
  std::vector<Value> params;
  params.reserve(row.size() + 1);
  params.emplace_back(tenant);
  params.insert(params.end(), row.begin(), row.end());
  return params;
}

// Takes the result by value so that the first row can be moved out. The lookups using it match a
// full primary key, so there is at most one row.
std::optional<Row> First(qo::sqlite::Rows rows) {
  if (rows.rows.empty()) return std::nullopt;
  return std::move(rows.rows.front());
}

}  // namespace

SqliteCommunities::SqliteCommunities(std::string path) : db_(std::move(path)) {
  db_.Run([](Connection& c) {
    qo::sqlite::Immediate(c, [&] {
      // IF NOT EXISTS keeps the rows of an existing database when it is opened again.
      c.Execute(kCommunitiesTable);
      c.Execute(kReportsTable);
    });
  });
}

void SqliteCommunities::UpsertCommunity(const std::string& tenant, const Row& community) {
  db_.Run([&](Connection& c) { qo::sqlite::Immediate(c, [&] { c.Execute(kUpsertCommunity, WithTenant(tenant, community)); }); });
}

std::vector<Row> SqliteCommunities::Communities(const std::string& tenant, const Value& level) {
  // SQL equality is never true for NULL, so a null level yields an empty list.
  return db_.Run([&](Connection& c) { return c.Query(kLevel, {tenant, level}).rows; });
}

std::vector<Row> SqliteCommunities::AllCommunities(const std::string& tenant) {
  return db_.Run([&](Connection& c) { return c.Query(kAll, {tenant}).rows; });
}

std::optional<Row> SqliteCommunities::CommunityById(const std::string& tenant, const Value& id) {
  return db_.Run([&](Connection& c) { return First(c.Query(kById, {tenant, id})); });
}

void SqliteCommunities::UpsertReport(const std::string& tenant, const Row& report) {
  db_.Run([&](Connection& c) { qo::sqlite::Immediate(c, [&] { c.Execute(kUpsertReport, WithTenant(tenant, report)); }); });
}

std::optional<Row> SqliteCommunities::Report(const std::string& tenant, const Value& community_id) {
  return db_.Run([&](Connection& c) { return First(c.Query(kReport, {tenant, community_id})); });
}

void SqliteCommunities::Clear(const std::string& tenant) {
  db_.Run([&](Connection& c) {
    qo::sqlite::Immediate(c, [&] {
      c.Execute("DELETE FROM communities WHERE tenant=?", {tenant});
      // No foreign key links the tables, so reports need their own DELETE.
      c.Execute("DELETE FROM reports WHERE tenant=?", {tenant});
    });
  });
}

void SqliteCommunities::Close() {
  // Takes the database's mutex here because closing does not go through Run.
  std::lock_guard<std::mutex> lock(db_.mutex());
  db_.Close();
}

std::string DumpIds(std::vector<std::string> ids) {
  // Strings compare as unsigned bytes, which for UTF-8 is code point order, so the same ids give
  // the same text whatever order they came in. Duplicates stay, and an empty list gives "[]", the
  // column default.
  std::sort(ids.begin(), ids.end());
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    qo::json::AppendQuoted(out, ids[i], true);
  }
  out += "]";
  return out;
}

}  // namespace qo::graph
