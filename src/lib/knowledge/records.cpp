/*
 * Keeps a key-to-hash map per namespace in one SQLite table. The constructor creates the table, so
 * the other methods can assume it exists, and every statement reaches the connection through
 * db_.Run.
 */
#include "lib/knowledge/records.hpp"

namespace qo::knowledge {

namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS knowledge_index_records (namespace TEXT NOT NULL, key TEXT NOT NULL, hash TEXT NOT "
    "NULL, PRIMARY KEY (namespace, key))";
constexpr const char* kSelect = "SELECT key, hash FROM knowledge_index_records WHERE namespace = ?";
constexpr const char* kDelete = "DELETE FROM knowledge_index_records WHERE namespace = ?";
constexpr const char* kInsert = "INSERT INTO knowledge_index_records (namespace, key, hash) VALUES (?, ?, ?)";

// A value for which TextOf returns null reads as an empty string, so ListKeys still returns a pair
// for that row.
std::string TextOrEmpty(const qo::sqlite::Value& v) {
  const std::string* s = qo::sqlite::TextOf(v);
  return s != nullptr ? *s : std::string();
}

}  // namespace

RecordStore::RecordStore(const std::string& path) : db_(path) {
  db_.Run([](qo::sqlite::Connection& c) { c.Execute(kCreate); });
}

RecordMap RecordStore::ListKeys(const std::string& ns) {
  return db_.Run([&](qo::sqlite::Connection& c) {
    RecordMap out;
    c.ForEach(kSelect, {ns}, [&](const std::vector<qo::sqlite::Value>& row) {
      out.emplace_back(TextOrEmpty(row[0]), TextOrEmpty(row[1]));
    });
    return out;
  });
}

void RecordStore::SetKeys(const std::string& ns, const RecordMap& records) {
  db_.Run([&](qo::sqlite::Connection& c) {
    qo::sqlite::Immediate(c, [&] {
      // Deleting first drops keys absent from the new map and keeps the plain inserts from
      // colliding with old rows on the primary key. A key listed twice in records still collides
      // and fails the insert.
      c.Execute(kDelete, {ns});
      std::vector<qo::sqlite::Value> params(3);
      for (const auto& [key, hash] : records) {
        params[0] = ns;
        params[1] = key;
        params[2] = hash;
        c.Execute(kInsert, params);
      }
    });
  });
}

void RecordStore::DeleteNamespace(const std::string& ns) {
  db_.Run([&](qo::sqlite::Connection& c) { qo::sqlite::Immediate(c, [&] { c.Execute(kDelete, {ns}); }); });
}

}  // namespace qo::knowledge
