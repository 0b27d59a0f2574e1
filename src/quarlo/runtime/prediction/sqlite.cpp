// quarlo.runtime.prediction.sqlite: the durable prediction store. One SQLite database holds every
// namespace's ledger (the engine and its SQL are lib/prediction); this module encodes records into
// column values and rebuilds records from rows through the read-path gates (the row codec,
// sqlite_rows.cpp), and runs every operation as one job on a worker thread under the database's
// lock, each write one immediate transaction.
//
// Concurrency: the public operations run on the event loop; argument checks, tenant resolution and
// encoding happen there, the statements on a worker thread without the GIL. Append and abandon
// decide inside their transaction: their worker takes the GIL to rebuild the stored row (and run
// the abandon guard). Every thread that waits for the database's lock holds no GIL (the
// constructor and close() release it first), so taking the GIL under that lock cannot deadlock.
// Listings rebuild their rows on the event loop after the worker has fetched them.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/free_on_worker.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/gil.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_ref.hpp"
#include "bridge/sqlite_error.hpp"
#include "bridge/owned_items.hpp"
#include "lib/parallel/pool.hpp"
#include "lib/prediction/ledger.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"
#include "quarlo/runtime/prediction/sqlite_rows.hpp"
#include "quarlo/runtime/prediction/tenancy.hpp"

namespace qo::mod::runtime::prediction::sqlite_store {

namespace py = pybind11;
namespace contracts = qo::mod::runtime::prediction::contracts;
using qo::prediction::Row;
using qo::py::Task;

// Keeps predictions and their evidence per namespace in a SQLite ledger and exposes the ledger to
// Python as a class with awaitable operations. A call checks its arguments, resolves the tenant to
// a namespace string and encodes records to column values, then hands a job holding copies of
// those to a worker and awaits it. Rows that come back are rebuilt into Python records, by the
// awaiting coroutine or, for append and abandon, by a callback inside the ledger's transaction.
// The operations share one Ledger through a shared_ptr, which a job copies so that the ledger
// outlives it. Construction opens the database and compares its columns with the record fields
// before a store object exists. SQLite errors are turned into the store's Python error after the
// job has returned.
struct SqliteStore {
  std::shared_ptr<qo::prediction::Ledger> ledger;
  py::object path;  // the path as given (a str)
  // Stays false until Construct has opened the ledger and both column checks have passed.
  bool durable = false;
};

// ---- the store ----

[[noreturn]] void RaiseStoreError(py::handle path, const qo::sqlite::Error& error, const char* doing) {
  py::object cause = qo::py::SqliteErrorObject(error);
  contracts::Message m;
  m << qo::py::SqliteErrorKind(error.code()) << doing << contracts::Render(path) << ": " << py::str(error.what());
  contracts::RaiseFrom(qo::py::Imported(qo::py::ImportName::kPredictionStoreError), m.Text(), cause);
}

// Placed directly between the error kind and the path, so it carries its own leading and trailing
// space.
constexpr const char* kFrom = " from the prediction store at ";

// The reference points into the Python object, so it is valid only while self is alive. The
// coroutines take self by value and thereby hold it across their awaits.
SqliteStore& State(py::handle self) { return qo::py::Self<SqliteStore>(self); }

// Calls Python-facing code and therefore runs before the hand-off. The job gets the result as a
// plain string it can use without the GIL.
std::string Namespace(py::handle tenant) { return qo::py::Utf8(tenancy::ResolveTenant(tenant)); }

// The name goes into the refusal, so a bad id is reported under the operation that received it,
// for example "get() id". The check comes before the conversion and before any database work.
std::string RowId(const char* name, py::handle id) {
  contracts::RequireText(py::str(name), id, py::str(contracts::kRowIdWhy));
  return qo::py::Utf8(id);
}

// Takes its argument by value because it sorts it. Sorting makes the error text independent of the
// order in which the columns were found.
py::str ColumnList(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  py::list out;
  for (const auto& name : names) out.append(qo::py::FromUtf8(name));
  return contracts::Render(out);
}

// Compares the two lists as sets, so column order does not matter. With found id, namespace, x and
// expected id, namespace, y, it raises with missing y and extra x. An extra column is refused just
// like a missing one.
void CheckColumns(const char* head, const std::vector<std::string>& found, std::vector<std::string> expected,
                  const char* tail) {
  std::vector<std::string> missing, extra;
  for (const auto& name : expected) {
    if (std::find(found.begin(), found.end(), name) == found.end()) missing.push_back(name);
  }
  for (const auto& name : found) {
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
  }
  if (missing.empty() && extra.empty()) return;
  contracts::Message m;
  m << head << ColumnList(missing) << ", extra " << ColumnList(extra) << tail;
  qo::py::Raise(qo::py::Imported(qo::py::ImportName::kPredictionStoreError), m.Text());
}

// Opens the database at once, so a bad path or a table that does not fit the records fails in the
// constructor and not in a later operation.
SqliteStore Construct(py::object path) {
  if (!PyUnicode_Check(path.ptr())) {
    contracts::Message m;
    m << "path is a " << contracts::TypeName(path) << " (" << contracts::Render(path) << "), not a string";
    contracts::Refuse(m);
  }
  // The path is converted to a C++ string while the GIL is held, since Open runs without it. The
  // original object is kept beside it for error messages.
  SqliteStore s{std::make_shared<qo::prediction::Ledger>(qo::py::Utf8Strict(path, "path")), path, false};
  qo::prediction::SchemaInfo info;
  try {
    // The scope of this guard is the try block. Unwinding takes the GIL back before the handler
    // runs, which RaiseStoreError needs because it creates Python objects.
    qo::py::ReleasedGil release;
    info = s.ledger->Open();
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(path, e, " opening the prediction store at ");
  }
  std::vector<std::string> expected = qo::prediction::kPredictionFields;
  // The namespace is a column of the table but not a field of the record, so it is added to the
  // field list before the comparison.
  expected.push_back("namespace");
  CheckColumns("the `predictions` table and `Prediction` disagree: columns missing ", info.prediction_columns,
               expected, ". A field with no column is written by nothing and read back as absent");
  expected = qo::prediction::kEvidenceFields;
  expected.push_back("namespace");
  // An evidence row also names the prediction it belongs to, which the evidence record itself does
  // not hold, so this table has two extra key columns.
  expected.push_back("prediction_id");
  CheckColumns("the `prediction_evidence` table and `Evidence` disagree: columns missing ", info.evidence_columns,
               expected, "");
  s.durable = info.durable;
  return s;
}

// Called on the coroutine's side once a job has reported that the id has no row. The wording
// limits the claim to the namespace, because the same id may exist under another tenant.
[[noreturn]] void NotFound(py::handle id) {
  contracts::Message m;
  m << "no prediction " << contracts::Render(id) << " in this namespace";
  qo::py::Raise(qo::py::Imported(qo::py::ImportName::kPredictionNotFoundError), m.Text());
}

// Encoding is finished before the job is made, so a prediction that cannot be encoded never
// reaches the ledger and leaves any stored row as it was.
Task<py::object> Put(py::object self, py::object prediction, py::object tenant) {
  SqliteStore& s = State(self);
  std::string ns = Namespace(tenant);
  Row fields;
  try {
    fields = EncodePrediction(prediction);
  } catch (py::error_already_set& e) {
    // Two sorts of exception pass through unchanged: those IsOrdinary rejects, and those that
    // already are prediction errors. Wrapping the latter would bury a precise message under the
    // general one about encoding.
    if (!qo::py::IsOrdinary(e) || e.matches(contracts::PredictionErrorClass())) throw;
    py::object failure = e.value();
    contracts::Message m;
    m << "prediction " << contracts::Render(prediction.attr("id")) << " cannot be encoded for storage: ";
    contracts::RaiseFrom(py::handle(contracts::ValidationErrorClass()),
                         m.Text() + FailureText("", failure,
                                        ". A durable store writes every nested value as JSON, so a value json cannot "
                                        "serialise is a prediction this store would accept and never read back -- "
                                        "and one the in-memory store accepts silently"),
                 failure);
  }
  auto ledger = s.ledger;
  // Captures the encoded row and the namespace by value and no Python object. The worker can thus
  // run and destroy the job without the GIL, and later changes to the prediction do not reach the
  // write.
  auto job = [ledger, ns, fields] { ledger->Put(ns, fields); };
  try {
    co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    // Both exits of the await are back on the coroutine's side, where the GIL is held and the
    // Python error can be built.
    RaiseStoreError(State(self).path, e, kFrom);
  }
  co_return py::none();
}

// Tells absence from damage: an id with no row answers None, while a row that is there but cannot
// be rebuilt raises out of DecodeOne.
Task<py::object> Get(py::object self, py::object id, py::object tenant) {
  std::string key = RowId("get() id", id);
  SqliteStore& s = State(self);
  std::string ns = Namespace(tenant);
  auto ledger = s.ledger;
  auto job = [ledger, ns, key] { return ledger->Get(ns, key); };
  std::optional<Row> row;
  try {
    row = co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(State(self).path, e, kFrom);
  }
  if (!row) co_return py::none();
  co_return DecodeOne(RowDict(*row, qo::prediction::kPredictionFields));
}

// The namespace's rows, their JSON and timestamp columns read on the worker that fetched them, so
// the loop only makes the Python values.
Task<std::vector<FetchedRow>> ListRows(py::object self, std::string ns, qo::prediction::Filter filter) {
  auto ledger = State(self).ledger;
  auto job = [ledger, ns, filter] {
    std::vector<Row> rows = ledger->List(ns, filter);
    // Sized up front so that the parallel ranges below write to their own slots without growing
    // the vector. Slot i of the result belongs to row i, which keeps the ledger's order.
    std::vector<FetchedRow> out(rows.size());
    size_t bytes = 0;
    // Adds up the text sizes before the rows are moved from. Two rows with 10 and 30 bytes of text
    // give 40, which is passed with the row count as the measure of the work.
    for (const Row& row : rows) {
      for (const auto& value : row) {
        if (const std::string* text = qo::sqlite::TextOf(value)) bytes += text->size();
      }
    }
    qo::parallel::ForRanges(rows.size(), bytes, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) out[i] = Prepare(std::move(rows[i]));
    });
    return out;
  };
  try {
    co_return co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(State(self).path, e, kFrom);
  }
}

// Frees fetched rows (hundreds of thousands of small blocks for a large namespace) on a worker
// rather than on the loop, the last first.
Task<py::object> FreeRows(std::vector<FetchedRow> rows) {
  co_await qo::py::FreeLastFirst(std::move(rows));
  co_return py::none();
}

// The general ordering by a datetime field, used when plain C++ stamps cannot stand in for it.
// Both the keys and the comparisons are Python work, so it has to run with the GIL, and an
// exception from a comparison leaves the function.
py::list SortedByKey(const py::list& rows, const char* field) {
  std::vector<std::pair<py::object, py::object>> keyed;
  // Many rows: threads waiting for the GIL are let in as they are keyed and sorted (the sort orders
  // this call's own vector).
  qo::py::GilTurns turns;
  // Walks a copy of the items because other threads may run between steps and could change the
  // list that was passed in.
  for (py::handle row : qo::py::ItemsCopy(rows)) {
    turns.Step();
    keyed.emplace_back(contracts::ChronologicalKey(row.attr(field)), py::reinterpret_borrow<py::object>(row));
  }
  // Stability matters: rows with equal keys keep the order in which the ledger returned them.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    turns.Step();
    return contracts::Less(a.first, b.first);
  });
  py::list out;
  for (const auto& entry : keyed) {
    turns.Step();
    out.append(entry.second);
  }
  // The keys are objects of this call's own: many, let go a few at a time as well.
  while (!keyed.empty()) {
    turns.Step();
    keyed.pop_back();
  }
  return out;
}

// The positions of `rows` in creation order (stable: rows stamped alike keep the store's order).
// The stamps are plain C++ values: many are ordered on a worker, without the GIL.
constexpr size_t kOrderedHere = 2048;  // rows that take less to order than a worker hand-off
// Answers indices, not records, so the sort touches no Python object. For stamps 30, 10, 10 at
// positions 0, 1, 2 the answer is 1, 2, 0: the two equal stamps keep their order.
Task<std::vector<size_t>> CreationOrder(const std::vector<std::pair<Stamp, py::object>>& rows) {
  // Copies the stamps before any suspension. The worker's lambda shares ownership of this vector
  // and does not touch the caller's rows, which hold Python references.
  auto keys = std::make_shared<std::vector<std::pair<Stamp, size_t>>>();
  keys->reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keys->emplace_back(rows[i].first, i);
  auto order = [keys] {
    std::stable_sort(keys->begin(), keys->end(), [](const auto& a, const auto& b) { return a.first.key < b.first.key; });
    std::vector<size_t> out;
    out.reserve(keys->size());
    for (const auto& entry : *keys) out.push_back(entry.second);
    return out;
  };
  // The bound is inclusive: 2048 rows are ordered right here, 2049 go to a worker.
  if (rows.size() <= kOrderedHere) co_return order();
  co_return co_await qo::py::ToThread(order);
}

// Fetches by stored mark, decodes row by row, separates unreadable rows from readable ones and
// orders the readable ones by creation. The limit is applied last, after the ordering, so it cuts
// the finished list and not the fetch.
Task<py::object> ListByStatus(py::object self, py::object status, py::object limit, py::object tenant) {
  py::object wanted = contracts::CoerceStatus(status);
  std::string ns = Namespace(tenant);
  // Compares by identity, so it relies on CoerceStatus answering the enum member itself. None asks
  // for everything, ABANDONED for withdrawn rows, and any other status for open ones.
  bool abandoned_only = !wanted.is_none() && wanted.ptr() == py::handle(contracts::StatusClass()).attr("ABANDONED").ptr();
  qo::prediction::Filter filter = wanted.is_none() ? qo::prediction::Filter::kAll
                                  : abandoned_only ? qo::prediction::Filter::kAbandoned
                                                   : qo::prediction::Filter::kOpen;
  std::vector<FetchedRow> rows = co_await ListRows(self, ns, filter);
  py::list placeholders;
  // The readable rows with their creation stamps, which order them in C++ while every one was read
  // as a naive or UTC time (as ChronologicalKey orders the datetimes); else by the key.
  std::vector<std::pair<Stamp, py::object>> readable;
  bool stamped = true;
  qo::py::LoopSlicer slicer;
  for (const FetchedRow& raw : rows) {
    py::object decoded = DecodeRow(raw);
    // A null record means the decoded value is not the native Prediction type. It is then either
    // an unreadable placeholder or another object whose fields must be read as Python attributes.
    const auto* record = contracts::RecordOf<contracts::Prediction>(decoded, contracts::PredictionClass());
    if (record == nullptr && contracts::IsInstance(decoded, contracts::UnreadableClass())) {
      placeholders.append(decoded);
    } else {
      bool is_abandoned =
          !(record != nullptr ? record->abandoned_reason : py::object(decoded.attr("abandoned_reason"))).is_none();
      // Checks the decoded record against the request. With ABANDONED wanted, a record whose
      // reason is None gives false against true and is dropped; without a status everything
      // readable stays.
      if (wanted.is_none() || is_abandoned == abandoned_only) {
        // One kept row without a stamp switches the whole listing to the key sort, as stamped and
        // unstamped rows have no common C++ order. Rows filtered out above do not count.
        stamped = stamped && raw.created_at.has_value();
        // The empty Stamp is a filler that is never compared: wherever it is used, stamped is
        // already false and CreationOrder is not called.
        readable.emplace_back(raw.created_at.value_or(Stamp{}), std::move(decoded));
      }
    }
    co_await slicer.Pass();
  }
  py::list all;
  if (stamped) {
    std::vector<size_t> order = co_await CreationOrder(readable);
    for (size_t i : order) {
      all.append(readable[i].second);
      co_await slicer.Pass();
    }
  } else {
    py::list unsorted;
    for (const auto& entry : readable) {
      unsorted.append(entry.second);
      co_await slicer.Pass();
    }
    // Reads created_at from the Python records, so it also copes with times that have no plain
    // stamp.
    all = SortedByKey(unsorted, "created_at");
  }
  // Drops this vector's references; the records live on through the result list.
  readable.clear();
  for (py::handle p : placeholders) {
    all.append(p);
    co_await slicer.Pass();
  }
  // The decoded objects no longer need the fetched rows at this point. They are moved away, so
  // nothing below may read them.
  co_await FreeRows(std::move(rows));
  co_return contracts::TruncateRows(all, limit);
}

// Checks the bound before any fetch, then loads the open rows of the namespace. The due comparison
// is made here on decoded records, not in the query.
Task<py::object> ListDue(py::object self, py::object before, py::object limit, py::object tenant) {
  contracts::RequireDueBefore(before);
  std::string ns = Namespace(tenant);
  std::vector<FetchedRow> rows = co_await ListRows(self, ns, qo::prediction::Filter::kOpen);
  py::list open;
  qo::py::LoopSlicer slicer;
  for (const FetchedRow& raw : rows) {
    py::object decoded = DecodeRow(raw);
    const auto* record = contracts::RecordOf<contracts::Prediction>(decoded, contracts::PredictionClass());
    // Keeps open records and also unreadable placeholders, so that a damaged row still shows up in
    // the listing. The placeholder test comes first, since the abandoned_reason attribute is read
    // only from what is not a placeholder.
    if (record != nullptr ? record->abandoned_reason.is_none()
                          : contracts::IsInstance(decoded, contracts::UnreadableClass()) ||
                                py::object(decoded.attr("abandoned_reason")).is_none()) {
      open.append(decoded);
    }
    co_await slicer.Pass();
  }
  co_await FreeRows(std::move(rows));
  py::tuple parts = contracts::PartitionDue(open, before);
  py::list all(parts[0]);
  // The first part stays in front and the limit applies to the joined list. With 2 rows in the
  // first part, 5 in the second and a limit of 3, the answer is those 2 and one from the second.
  for (py::handle row : py::list(parts[1])) all.append(row);
  co_return contracts::TruncateRows(all, limit);
}

// The arguments are checked before the job starts. The ledger returns the prediction's evidence
// whole; after_seq and limit are applied here to the decoded rows.
Task<py::object> ListEvidence(py::object self, py::object id, py::object after_seq, py::object limit,
                              py::object tenant) {
  contracts::RequireRowLimit(py::str("limit"), limit,
                             py::str("a negative bound slices a ledger from the END, dropping the NEWEST evidence -- the rows "
                             "a settlement turns on -- while the read answers successfully with a shorter list"));
  std::string key = RowId("list_evidence() id", id);
  if (!after_seq.is_none()) contracts::RequireRowSequence(py::str("list_evidence() after_seq"), after_seq);
  std::string ns = Namespace(tenant);
  auto ledger = State(self).ledger;
  auto job = [ledger, ns, key] { return ledger->Evidence(ns, key); };
  std::vector<Row> rows;
  try {
    rows = co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(State(self).path, e, kFrom);
  }
  auto [found, refused] = DecodedEvidence(rows, id);
  // Comes before the after_seq filter, so a row that cannot be rebuilt refuses the read even if
  // the filter would have skipped it. When several fail, the first failure is the one thrown.
  if (!refused.empty()) qo::py::ThrowException(refused[0]);
  py::list kept;
  for (py::handle row : found) {
    // The bound is exclusive: with after_seq 4 and rows 3, 4 and 5, only 5 is kept. A caller can
    // therefore pass the last seq it has seen to continue from there.
    if (after_seq.is_none() || contracts::Less(after_seq, row.attr("seq"))) kept.append(row);
  }
  co_return contracts::TruncateRows(kept, limit);
}

Task<py::object> Namespaces(py::object self) {
  auto ledger = State(self).ledger;
  auto job = [ledger] { return ledger->Namespaces(); };
  std::vector<std::string> names;
  try {
    names = co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(State(self).path, e, kFrom);
  }
  py::list out;
  for (const auto& name : names) out.append(qo::py::FromUtf8(name));
  co_return out;
}

// What abandon()'s decision, which runs on the ledger's worker thread, shares with the coroutine:
// its arguments and the answer it makes.
struct AbandonCall {
  // Reference holders that can be released without the GIL. The decision and its copies share this
  // struct, and the last of them may be destroyed on the worker outside the part that holds the
  // GIL.
  qo::py::OwnedRefNoGil id, reason, guard, result;
};

// Encodes the evidence first, then lets the ledger look up, check and insert in one job. The
// outcome comes back as a kind and a seq, and refusals are raised here on the coroutine's side.
Task<py::object> AppendEvidence(py::object self, py::object id, py::object evidence, py::object tenant) {
  std::string key = RowId("append_evidence() id", id);
  std::string ns = Namespace(tenant);
  Row fields = EncodeEvidence(evidence);
  auto ledger = State(self).ledger;
  // Run for its exception alone; the decoded prediction is thrown away. A stored row that cannot
  // be rebuilt makes DecodeOne throw out of the ledger call, and since that is a Python error the
  // SQLite handler below does not catch it.
  auto check = [](const Row& row) {
    qo::py::HeldGil gil;
    DecodeOne(RowDict(row, qo::prediction::kPredictionFields));
  };
  auto job = [ledger, ns, key, fields, check] { return ledger->Append(ns, key, fields, check); };
  qo::prediction::AppendResult result;
  try {
    result = co_await qo::py::ToThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(State(self).path, e, kFrom);
  }
  using Kind = qo::prediction::AppendResult::Kind;
  // Neither of these two kinds carries a usable seq, so both must be ruled out before the seq is
  // answered.
  if (result.kind == Kind::kNotFound) NotFound(id);
  if (result.kind == Kind::kAbandoned) {
    contracts::Message m;
    m << "prediction was abandoned; evidence cannot be appended";
    contracts::Refuse(m);
  }
  co_return py::int_(result.seq);
}

// The decision runs inside the ledger's transaction: it sees the stored row and its evidence
// together and returns the reason to write. The Python result is left in the shared call state,
// because the ledger's answer only says whether the id was found.
Task<py::object> Abandon(py::object self, py::object id, py::object reason, py::object guard, py::object tenant) {
  std::string key = RowId("abandon() id", id);
  std::string ns = Namespace(tenant);
  auto held = std::make_shared<AbandonCall>();
  held->id = id;
  held->reason = reason;
  held->guard = guard;
  auto decide = [held](const Row& raw, const std::vector<Row>& evidence) -> std::string {
    // Declared first so that it is destroyed last: the Python objects made below must be released
    // while the GIL is still held.
    qo::py::HeldGil gil;
    py::dict row = RowDict(raw, qo::prediction::kPredictionFields);
    py::object prediction, rebuild_error;
    try {
      prediction = DecodeOne(row);
    } catch (py::error_already_set& e) {
      // An error that IsOrdinary rejects must stop the withdrawal. Any other rebuild failure is
      // remembered, so that a damaged prediction can still be withdrawn.
      if (!qo::py::IsOrdinary(e)) throw;
      rebuild_error = e.value();
    }
    // With no rebuilt prediction there is nothing to show the guard, so it is not called. The
    // answer is a placeholder around a partial record made from the row's plain columns, stamped
    // with the reason.
    if (rebuild_error) {
      py::object stamped = contracts::StampAbandoned(Skeleton(row), held->reason.get());
      held->result = py::handle(contracts::UnreadableClass())(
          py::arg("prediction") = stamped, py::arg("error") = WithdrawnUnadjudicated(held->id.get(), rebuild_error));
      return qo::py::Utf8(held->reason.get());
    }
    auto [found, refused] = DecodedEvidence(evidence, held->id.get());
    // The guard vetoes by raising: the exception leaves the decision before a reason is returned.
    // It sees the evidence rows that could be rebuilt, even when others were refused.
    held->guard.get()(prediction, found);
    py::object withdrawn = contracts::StampAbandoned(prediction, held->reason.get());
    // Refused evidence does not block the withdrawal, but it changes the answer: the stamped
    // prediction is wrapped as unreadable, with an error built from the first refusal.
    held->result = refused.empty()
                       ? withdrawn
                       : py::handle(contracts::UnreadableClass())(
                             py::arg("prediction") = withdrawn,
                             py::arg("error") = WithdrawnUnadjudicated(held->id.get(), refused[0]));
    return qo::py::Utf8(held->reason.get());
  };
  auto ledger = State(self).ledger;
  auto job = [ledger, ns, key, decide] { return ledger->Abandon(ns, key, decide); };
  bool found = false;
  try {
    // The decision calls the caller's guard: on the pool for user code, never a worker of the stores.
    found = co_await qo::py::ToUserThread(job);
  } catch (const qo::sqlite::Error& e) {
    RaiseStoreError(State(self).path, e, kFrom);
  }
  // Tested before the result is read, because the decision that fills it has not run for an
  // unknown id.
  if (!found) NotFound(id);
  co_return held->result.get();
}

void Close(py::object self) {
  // The pointer is copied while the GIL is held. The copy is declared before the release guard, so
  // it is also dropped after the GIL has been taken back.
  auto ledger = State(self).ledger;
  qo::py::ReleasedGil release;
  ledger->Close();
}

}  // namespace qo::mod::runtime::prediction::sqlite_store

namespace qo::modules {

// Fills the Python module: constants, the row codec as plain functions, and the store class with
// its coroutines. The signature strings name the parameters in the same order as the C++ functions
// take them, so the two must be changed together.
void BindRuntimePredictionSqlite(py::module_& m) {
  namespace sqlite_store = qo::mod::runtime::prediction::sqlite_store;
  namespace contracts = qo::mod::runtime::prediction::contracts;
  using qo::py::DefAsync;
  using qo::py::MakeFast;
  m.doc() = "The durable prediction store: one SQLite database holding every namespace's ledger.";
  qo::py::ImportModule("quarlo.runtime.prediction.contracts");
  qo::py::ImportModule("quarlo.runtime.prediction.errors");
  qo::py::ImportModule("quarlo.runtime.prediction.store");

  m.attr("_T") = qo::py::Imported(qo::py::ImportName::kTypingTypeVar)("_T");
  // Taken from the Python record classes, while the column check in Construct uses the C++ field
  // lists. A field added to a record has to appear in both.
  m.attr("_PREDICTION_FIELDS") = qo::py::Imported(qo::py::ImportName::kPredictionRecord).attr("__match_args__");
  m.attr("_EVIDENCE_FIELDS") = qo::py::Imported(qo::py::ImportName::kPredictionEvidence).attr("__match_args__");
  m.attr("_NAMESPACE_COLUMN") = py::str("namespace");
  m.attr("_EVIDENCE_KEY_COLUMNS") = py::make_tuple("namespace", "prediction_id");
  m.attr("_CREATE_PREDICTIONS") = py::str(qo::prediction::kCreatePredictions);
  m.attr("_CREATE_EVIDENCE") = py::str(qo::prediction::kCreateEvidence);
  m.attr("_INDEX_EVIDENCE_BY_PREDICTION") = py::str(qo::prediction::kIndexEvidenceByPrediction);

  // The row codec, for rows given as mappings of column name to value.
  qo::py::DefFunction(
      m, "_encode_prediction",
      [](py::object p) {
        py::dict out;
        sqlite_store::Row row = sqlite_store::EncodePrediction(p);
        // Pairs value i with field name i, so EncodePrediction must emit its values in exactly the
        // order of kPredictionFields.
        for (size_t i = 0; i < row.size(); ++i) out[py::str(qo::prediction::kPredictionFields[i])] = sqlite_store::ToPython(row[i]);
        return out;
      },
      "prediction", "The 17 prediction columns (all but namespace) of a prediction.");
  qo::py::DefFunction(
      m, "_encode_evidence",
      [](py::object e, py::object ns, py::object prediction_id, py::object seq) {
        py::dict out;
        out["namespace"] = ns;
        out["prediction_id"] = prediction_id;
        out["seq"] = seq;
        sqlite_store::Row row = sqlite_store::EncodeEvidence(e);
        // Starts at 1 because seq is the caller's argument and was set above. The remaining values
        // are paired with kEvidenceFields by index, after the three keys given by hand.
        for (size_t i = 1; i < row.size(); ++i) out[py::str(qo::prediction::kEvidenceFields[i])] = sqlite_store::ToPython(row[i]);
        return out;
      },
      "evidence, *, namespace, prediction_id, seq", "All 13 evidence columns of an evidence row.");
  qo::py::DefFunction(
      m, "_insert",
      [](py::object table, py::object values, py::object replace) {
        return sqlite_store::InsertText(table, values, qo::py::Truthy(replace));
      },
      "table, values, *, replace", "The insert statement for the mapping's columns.");
  qo::py::DefFunction(m, "_decode_prediction", [](py::object row) { return sqlite_store::DecodePrediction(row); }, "row",
                      "Rebuilds a prediction from its row; every failure propagates.");
  qo::py::DefFunction(m, "_decode_prior", [](py::object blob) { return sqlite_store::DecodePrior(blob); }, "blob",
                      "Rebuilds a stored calibrated prior.");
  qo::py::DefFunction(m, "_decode_row", [](py::object row) { return sqlite_store::DecodeRow(row); }, "row",
                      "The listing form of a row: a Prediction, or an UnreadablePrediction.");
  qo::py::DefFunction(m, "_decode_one", [](py::object row) { return sqlite_store::DecodeOne(row); }, "row",
                      "The by-id form of a row: a Prediction, or PredictionValidationError.");
  qo::py::DefFunction(m, "_undecodable_skeleton", [](py::object row) { return sqlite_store::Skeleton(row); }, "row",
                      "The partial prediction made of a row's plain columns.");
  qo::py::DefFunction(m, "_decode_evidence", [](py::object row) { return sqlite_store::DecodeEvidence(row); }, "row",
                      "Rebuilds an evidence row; every failure propagates.");
  qo::py::DefFunction(m, "_decode_evidence_row", [](py::object row) { return sqlite_store::DecodeEvidenceRow(row); }, "row",
                      "Rebuilds an evidence row, refusing one that cannot be rebuilt.");
  qo::py::DefFunction(
      m, "_withdrawn_unadjudicated",
      [](py::object id, py::object withheld) { return sqlite_store::WithdrawnUnadjudicated(id, withheld); }, "id, withheld",
      "The error reported when a withdrawal succeeded but no verdict could be derived.");

  qo::py::TranslateSqliteLayerErrors();
  py::class_<sqlite_store::SqliteStore> cls(
      m, "SQLitePredictionStore",
      "The durable prediction store: one SQLite database (\":memory:\" by default), every namespace's ledger in the\n"
      "tables predictions and prediction_evidence. Each operation runs as one job on a worker thread under the\n"
      "store's lock; each write is one BEGIN IMMEDIATE transaction, atomic also against other connections to the\n"
      "file. Database failures arrive as PredictionStoreError naming the sqlite3 error kind and the path.");
  // If Construct throws, Python gets the exception and no store object, so the methods below work
  // on a store whose columns were checked at construction.
  cls.def(py::init([](py::object path) { return sqlite_store::Construct(path); }), py::arg("path") = ":memory:");
  cls.attr("_BEGIN") = py::str("BEGIN IMMEDIATE");
  cls.attr("supports_calibration_persistence") = py::bool_(false);
  cls.def_property_readonly("durable", [](sqlite_store::SqliteStore& st) { return st.durable; },
                            "True exactly when the database is a file, so the predictions outlive the process; "
                            "set once at construction.");
  cls.def_property_readonly("_path", [](sqlite_store::SqliteStore& st) { return st.path; });
  DefAsync(cls, "put", MakeFast("put", &sqlite_store::Put), "self, prediction, *, tenant=None",
           "Files the prediction under its id in the tenant's namespace (INSERT OR REPLACE); its evidence stays.");
  DefAsync(cls, "abandon", MakeFast("abandon", &sqlite_store::Abandon), "self, id, *, reason, guard, tenant=None",
           "In one transaction: finds the prediction, calls guard(prediction, ledger), writes the reason; answers\n"
           "the stamped prediction, or an UnreadablePrediction when it or its ledger cannot be rebuilt.");
  DefAsync(cls, "append_evidence", MakeFast("append_evidence", &sqlite_store::AppendEvidence),
           "self, id, evidence, *, tenant=None",
           "In one transaction: refuses an unknown, unreadable or abandoned prediction, answers the seq already\n"
           "carrying the operation_id, else inserts the row with the namespace's next seq and answers it.");
  DefAsync(cls, "get", MakeFast("get", &sqlite_store::Get), "self, id, *, tenant=None",
           "The prediction filed under id, or None; PredictionValidationError for a row that cannot be rebuilt.");
  DefAsync(cls, "list_by_status", MakeFast("list_by_status", &sqlite_store::ListByStatus),
           "self, status=None, *, limit=None, tenant=None",
           "Predictions by the stored abandonment mark, unreadable rows first, then oldest created_at first.");
  DefAsync(cls, "list_due", MakeFast("list_due", &sqlite_store::ListDue), "self, before, *, limit=None, tenant=None",
           "Open predictions whose horizon_at is at or before `before`, after unreadable and incomparable rows.");
  DefAsync(cls, "list_evidence", MakeFast("list_evidence", &sqlite_store::ListEvidence),
           "self, id, *, after_seq=None, limit=None, tenant=None",
           "The prediction's evidence in seq order above after_seq, then the first `limit`; refuses the whole\n"
           "read when a row cannot be rebuilt.");
  DefAsync(cls, "namespaces", MakeFast("namespaces", &sqlite_store::Namespaces), "self",
           "The namespaces holding at least one prediction, sorted.");
  cls.def("close", [](py::object self) { sqlite_store::Close(self); },
          "Closes the connection (a later operation opens it again); a second call does nothing.");
}

}  // namespace qo::modules
