/*
 * Moves feedback entries and scoring weights between Python objects and the store's tables. Each
 * coroutine first turns its arguments into C++ values on the event loop thread, so a bad argument
 * raises before a job is queued, then awaits one store call made under the lock. The reads build
 * their Python results after the await, back on the loop. Metadata and weights are kept as JSON
 * text.
 */
#include "quarlo/memory/backend/sqlite_feedback.hpp"

#include <optional>

#include "bridge/names.hpp"
#include "quarlo/memory/backend/sqlite_columns.hpp"
#include "quarlo/memory/backend/sqlite_records.hpp"
#include "quarlo/memory/backend/sqlite_store.hpp"
#include "quarlo/memory/backend/store_values.hpp"

namespace qo::mod::memory::backend::sqlite {

using qo::memstore::MemoryStore;
using qo::memstore::Value;
using qo::py::Task;
using qo::py::ToThread;
using qo::py::ToThreadCancellable;

Task<py::object> PutFeedback(py::object self, py::object feedback, py::object tenant) {
  // The order is the contract with the store's PutFeedback, which gets bare values without names.
  // The second argument repeats the position for error messages: a comment of an unsupported type,
  // at 5, is reported as parameter 6.
  std::vector<Value> values = {
      ToValue(feedback.attr("id"), 0),
      ToValue(feedback.attr("result_id"), 1),
      ToValue(tenant, 2),
      ToValue(feedback.attr("user_id"), 3),
      ToValue(EnumValueOrSame(feedback.attr("type")), 4),
      ToValue(feedback.attr("comment"), 5),
      ToValue(feedback.attr("timestamp"), 6),
      ToValue(store_values::JsonDumps(feedback.attr("metadata")), 7),
  };
  // The job captures converted values, not the Python feedback object, so the worker thread reads
  // no Python attributes.
  auto job = Locked(StoreOf(self), [values](MemoryStore& s) {
    s.PutFeedback(values);
    return 0;
  });
  co_await ToThread(job);
  co_return py::none();
}

Task<py::object> ListFeedback(py::object self, py::object tenant, py::object result_id, py::object limit,
                              py::object user) {
  std::string t = Text(tenant, "tenant");
  std::optional<std::string> r = OptText(result_id, "result_id"), u = OptText(user, "user");
  // int(limit), past 64 bits the largest limit there is.
  const std::optional<long long> cap = qo::py::ReadCount(limit, "limit", 0, true);
  // With no cap the store is handed -1; a limit of 10 is handed on as 10.
  const int64_t n = cap ? *cap : -1;
  auto job = Locked(StoreOf(self), [t, r, n, u](MemoryStore& s) { return s.ListFeedback(t, r, n, u); });
  qo::memstore::Rows rows = co_await ToThreadCancellable(job);
  py::handle feedback_cls = qo::py::Imported(qo::py::ImportName::kFeedback);
  py::handle feedback_type = qo::py::Imported(qo::py::ImportName::kFeedbackType);
  int id = rows.Index("id"), res = rows.Index("result_id"), user_col = rows.Index("user_id"), type = rows.Index("type"),
      comment = rows.Index("comment"), created = rows.Index("created_at"), meta = rows.Index("metadata_json");
  py::list out;
  for (const auto& row : rows.rows) {
    // NULL and empty text read alike: "" for comment and user_id, a new dict for metadata, so the
    // JSON reader never gets empty text. An exception here ends the whole listing; no entry is
    // skipped.
    out.append(feedback_cls(
        py::arg("id") = ToPython(row[id]), py::arg("result_id") = ToPython(row[res]),
        py::arg("type") = feedback_type(ToPython(row[type])),
        py::arg("comment") = EmptyValue(row[comment]) ? py::str("") : ToPython(row[comment]),
        py::arg("timestamp") = ToPython(row[created]),
        py::arg("user_id") = EmptyValue(row[user_col]) ? py::str("") : ToPython(row[user_col]),
        py::arg("metadata") = EmptyValue(row[meta]) ? py::dict() : DecodeJsonCol(ToPython(row[meta]))));
  }
  co_return out;
}

Task<py::object> PutScoringPolicy(py::object self, py::object tenant, py::object weights) {
  std::string t = Text(tenant, "tenant");
  std::string json = TextOf(store_values::JsonDumps(weights));
  auto job = Locked(StoreOf(self), [t, json](MemoryStore& s) {
    s.PutPolicy(t, json);
    return 0;
  });
  co_await ToThread(job);
  co_return py::none();
}

Task<py::object> GetScoringPolicy(py::object self, py::object tenant) {
  std::string t = Text(tenant, "tenant");
  auto job = Locked(StoreOf(self), [t](MemoryStore& s) { return s.GetPolicy(t); });
  std::optional<std::string> json = co_await ToThreadCancellable(job);
  // None means no policy is stored; one stored as "{}" comes back as an empty dict.
  if (!json) co_return py::none();
  co_return store_values::JsonLoads(ToPython(Value(*json)));
}

}  // namespace qo::mod::memory::backend::sqlite
