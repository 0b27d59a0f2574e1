#include "quarlo/core/container_options.hpp"

#include <climits>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/values.hpp"
#include "quarlo/core/container_memory_common.hpp"

namespace qo::mod::core::options {
namespace py = pybind11;
using qo::mod::core::container_memory::kDash;
using qo::mod::core::container_memory::SortedList;
using qo::mod::core::container_memory::SortedRepr;
using qo::py::ImportName;
using qo::py::Imported;

namespace {

PyObject* Key(const char* literal) { return qo::py::Name(literal); }

// The knowledge option keys something reads: the runtime's switches and collaborators, and
// graph_db_path, which places the graph and community stores.
constexpr const char* kKnowledgeOptionKeys[] = {
    "cache_provider", "cache_ttl",      "child_chunk_size",        "enable_cross_encoder", "enable_parent_document",
    "graph_db_path",  "graph_provider", "incremental",             "incremental_sqlite_path",
    "multi_query_provider", "retrieval_policy",
};

// The keys of `mapping` that `known` (a set, frozenset or dict) does not hold, in the mapping's order.
py::list KeysOutside(py::handle mapping, py::handle known) {
  py::list unread;
  for (py::handle key : mapping) {
    if (!qo::py::Contains(known, key)) unread.append(key);
  }
  return unread;
}

// What a rule of a number key takes, and whether a value passes.
enum class Rule {
  kQuota,             // unset when false; else int() of it, not negative
  kNumber,            // float() of it, not NaN
  kOptionalSeconds,   // None, or float() of it, not NaN
  kTime,              // None, or a number (not a bool, not text) that is not NaN
  kPositiveCount,     // None, or an int (not a bool) of at least 1
  kCount,             // None, or an int (not a bool) of at least 0
};

struct NumberKey {
  const char* key;
  Rule rule;
  const char* expected;
};

constexpr NumberKey kMemoryNumbers[] = {
    {"quota_max_records", Rule::kQuota, "a whole count of records (0 or None for no quota)"},
    {"promotion_min_confidence", Rule::kNumber, "a number that is not NaN"},
    {"promote_aging_after_seconds", Rule::kOptionalSeconds, "a number of seconds that is not NaN, or None"},
};

constexpr NumberKey kKnowledgeNumbers[] = {
    {"cache_ttl", Rule::kTime, "a number of seconds that is not NaN, or None"},
    {"child_chunk_size", Rule::kPositiveCount, "a positive int, or None"},
};

// The floors and the bound the prediction runtime takes: the work queue's default cut
// (PredictionRuntime's due_default_limit), the calibration floor (build_calibration's min_n) and the
// lesson quorum (LessonGate's min_support), each refused below one.
constexpr NumberKey kPredictionNumbers[] = {
    {"due_default_limit", Rule::kPositiveCount, "a positive int, or None"},
    {"calibration_min_n", Rule::kPositiveCount, "a positive int, or None"},
    {"lesson_min_support", Rule::kPositiveCount, "a positive int, or None"},
};

// The numbers of memory.options that the package's own backends' constructors take, checked when the
// backend configured takes the key.
constexpr NumberKey kMemoryBackendNumbers[] = {
    {"max_cached_vectors", Rule::kCount, "a whole count of vectors (0 or more), or None"},
};

bool IsInfinite(py::handle number) { return PyFloat_Check(number.ptr()) && std::isinf(PyFloat_AS_DOUBLE(number.ptr())); }

bool IsNan(py::handle number) { return PyFloat_Check(number.ptr()) && std::isnan(PyFloat_AS_DOUBLE(number.ptr())); }

// The reading of the memory options their builders convert as float() does: a number, a bool or a
// text holding one, negative values included (the quota is read as int() reads it: kAsInt).
constexpr qo::py::NumberReading kConvertedReading{.negative_ok = true, .bool_ok = true, .text_ok = true};

// Whether `read` takes the value: false when it refuses it with an ordinary error.
template <typename Read>
bool Reads(Read read) {
  try {
    read();
    return true;
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    return false;
  }
}

// A quota whose record limit, int() of it, is below 0: every store would be refused. False for a
// value int() refuses (its builder refuses it in the conversion's words).
bool NegativeQuota(py::handle value) {
  if (!qo::py::Truthy(value) || IsInfinite(value)) return false;
  long long limit = 0;
  if (!Reads([&] { limit = *qo::py::ReadCount(value, "quota_max_records", qo::py::kNoFloor, qo::py::kAsInt); })) return false;
  return limit < 0;
}

bool Passes(Rule rule, py::handle value) {
  switch (rule) {
    case Rule::kQuota:
      if (!qo::py::Truthy(value)) return true;
      if (IsInfinite(value)) return false;  // int() of it fails
      return Reads([&] { qo::py::CheckCount(value, "quota_max_records", qo::py::kNoFloor, qo::py::kAsInt); }) &&
             !NegativeQuota(value);
    case Rule::kOptionalSeconds:
      if (value.is_none()) return true;
      [[fallthrough]];
    case Rule::kNumber:
      return Reads([&] { qo::py::ReadScore(value, "value", kConvertedReading); });  // its message is not shown
    case Rule::kTime:
      try {
        qo::py::ReadTime(value, "value", {.none_ok = true, .negative_ok = true});  // its message is not shown
        return true;
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        return false;
      }
    case Rule::kPositiveCount:
    case Rule::kCount: {
      if (value.is_none()) return true;
      if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr())) return false;
      // An int: past 64 bits it reads as the largest count, below as the smallest.
      return qo::py::ReadCount(value, "value", qo::py::kNoFloor) >= (rule == Rule::kCount ? 0 : 1);
    }
  }
  return true;
}

// "float nan", "int -1", "str": a number shown with its value, anything else by its type alone.
std::string Described(py::handle value) {
  std::string type = qo::py::TypeName(value);
  const bool number = value.is_none() || PyBool_Check(value.ptr()) || PyFloat_Check(value.ptr()) ||
                      PyLong_Check(value.ptr());
  if (!number) return type;
  if (const std::size_t digits = qo::py::DigitsPastTextLimit(value)) return type + " of " + std::to_string(digits) + " digits";
  return value.is_none() ? "None" : type + " " + qo::py::Repr(value);
}

void CheckNumbers(const char* section, py::handle options, Refusal how, const NumberKey* table, std::size_t size,
                  std::initializer_list<const char*> keys) {
  if (options.is_none() || !qo::py::IsMapping(options)) return;
  for (std::size_t i = 0; i < size; ++i) {
    const NumberKey& row = table[i];
    if (keys.size() != 0) {
      bool wanted = false;
      for (const char* key : keys) wanted = wanted || std::string_view(key) == row.key;
      if (!wanted) continue;
    }
    py::object value = qo::py::MappingItem(options, Key(row.key));
    if (!value) continue;
    // A builder refuses what its own conversion refuses, in the host's words; NaN, which the
    // conversions pass (or refuse in words that name no key), and a negative quota, which they pass,
    // it refuses here.
    if (how == Refusal::kValue ? !IsNan(value) && !(row.rule == Rule::kQuota && NegativeQuota(value))
                               : Passes(row.rule, value)) {
      continue;
    }
    const std::string message =
        "config " + std::string(section) + "." + row.key + " must be " + row.expected + "; got " + Described(value);
    if (how == Refusal::kValue) qo::mod::core::container_memory::RaiseValue(message);
    py::dict details;
    details["section"] = section;
    details["key"] = row.key;
    details["expected"] = row.expected;
    qo::py::Raise(Imported(ImportName::kConfigValidationError), py::arg("message") = message,
                  py::arg("code") = "CONFIG_VALIDATION_ERROR", py::arg("details") = details);
  }
}

}  // namespace

std::string UnreadKeysMessage(const char* section, py::handle unread, const std::string& readers, py::handle read) {
  return "config." + std::string(section) + " has " + std::to_string(py::len(unread)) + " key(s) nothing reads: " +
         SortedRepr(unread) + ". " + readers + " read " + qo::py::Repr(read) + ". Check for a typo" + kDash +
         "an unread option would otherwise look like it took effect.";
}

void RefuseUnreadKeys(const char* section, py::handle unread, py::handle read, const std::string& message) {
  py::dict details;
  details["section"] = section;
  details["keys"] = unread;
  details["read"] = read;
  qo::py::Raise(Imported(ImportName::kConfigValidationError), py::arg("message") = message,
                py::arg("code") = "CONFIG_VALIDATION_ERROR", py::arg("details") = details);
}

// A misspelt key (incremental_sqlite_pth) would otherwise look as if it had taken effect, and an
// intended SQLite record file would silently become records in memory.
void RefuseUnreadKnowledgeOptions(py::handle options) {
  py::list read;
  for (const char* name : kKnowledgeOptionKeys) read.append(py::str(name));  // in sorted order
  py::list unread = KeysOutside(options, py::set(read));
  if (unread.empty()) return;
  RefuseUnreadKeys("knowledge.options", unread, read,
                   UnreadKeysMessage("knowledge.options", unread, "The knowledge runtime and its graph and community stores",
                                     read));
}

// store_pth beside store: sqlite would otherwise leave the ledger in predictions.db of the working
// directory, not in the file named.
void RefuseUnreadPredictionOptions(py::handle options) {
  if (options.is_none() || !qo::py::IsMapping(options)) return;
  py::object recognised = qo::py::MappingGet(Imported(ImportName::kConfigRecognisedOptionKeys), "prediction");
  py::object unhonoured = qo::py::MappingGet(Imported(ImportName::kConfigUnhonouredOptionKeys), "prediction");
  py::list unread;
  for (py::handle key : options) {
    if (!qo::py::Contains(recognised, key) && !qo::py::Contains(unhonoured, key)) unread.append(key);
  }
  if (unread.empty()) return;
  py::list read = SortedList(recognised);
  RefuseUnreadKeys("prediction.options", unread, read,
                   UnreadKeysMessage("prediction.options", unread, "The prediction runtime and its store", read));
}

void RefuseUnreadSwarmKeys(py::handle section) {
  if (section.is_none() || !qo::py::IsMapping(section)) return;
  py::object known = Imported(ImportName::kSwarmKnownFieldNames)();
  py::list unread = KeysOutside(section, known);
  if (unread.empty()) return;
  py::list read = SortedList(known);
  RefuseUnreadKeys("swarm", unread, read, UnreadKeysMessage("swarm", unread, "The swarm settings (SwarmConfig)", read));
}

py::object CoerceSwarm(py::object raw) {
  try {
    return Imported(ImportName::kSwarmCoerce)(raw);
  } catch (py::error_already_set& e) {
    py::handle swarm_error = Imported(ImportName::kSwarmError);
    if (!e.matches(swarm_error)) throw;
    py::object error = e.value();
    py::object details = qo::py::AttrOr(error, Key("details"), py::none());
    if (!PyDict_Check(details.ptr())) throw;
    PyObject* field = PyDict_GetItemWithError(details.ptr(), Key("field"));  // borrowed
    if (field == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      throw;
    }
    static const std::pair<const char*, ImportName> kStrategyFields[] = {
        {"default_collaboration_strategy", ImportName::kCollaborationStrategyType},
        {"default_distribution_strategy", ImportName::kDistributionStrategyType},
        {"default_consensus_strategy", ImportName::kConsensusStrategyType},
    };
    const ImportName* strategy = nullptr;
    for (const auto& [name, cls] : kStrategyFields) {
      if (PyUnicode_Check(field) && PyUnicode_Compare(field, Key(name)) == 0) strategy = &cls;
    }
    if (strategy == nullptr) throw;
    py::list accepted;
    for (py::handle member : Imported(*strategy)) accepted.append(qo::py::Attr(member, Key("value")));
    py::list shown;
    for (py::handle value : accepted) shown.append(py::str(qo::py::Repr(value)));
    py::dict more = qo::py::DictCopy(details);
    more[Key("accepted")] = accepted;
    std::string message = qo::py::Str(qo::py::Attr(error, Key("message"))) + " (expected one of: " +
                          qo::py::Str(py::str(", ").attr("join")(shown)) + ")";
    py::object wider = swarm_error(py::arg("message") = message, py::arg("code") = qo::py::Attr(error, Key("code")),
                                   py::arg("details") = more);
    if (PyObject* cause = PyException_GetCause(error.ptr())) PyException_SetCause(wider.ptr(), cause);  // new ref, stolen
    PyException_SetContext(wider.ptr(), error.release().ptr());
    qo::py::ThrowException(wider);
  }
}

void CheckPredictionStore(py::handle name, py::handle path) {
  const bool text = PyUnicode_Check(name.ptr());
  if (name.is_none() || (text && PyUnicode_Compare(name.ptr(), Key("memory")) == 0)) {
    if (path.is_none()) return;
    qo::py::Raise(Imported(ImportName::kPredictionValidationError),
                  "prediction.options['store_path'] is " + qo::py::Repr(path) +
                      " but the store is the in-memory one, which has no path. A path that is accepted and ignored "
                      "reads exactly like durability that was configured; set 'store': 'sqlite' as well");
  }
  if (text && PyUnicode_Compare(name.ptr(), Key("sqlite")) == 0) return;
  qo::py::Raise(Imported(ImportName::kPredictionValidationError),
                "prediction.options['store'] is " + qo::py::Repr(name) +
                    ": expected 'memory', 'sqlite', or nothing. It is refused rather than defaulted because the "
                    "in-memory store is not durable, and a typo that silently selected it would leave a deployment "
                    "believing its pending set survives a restart");
}

void CheckMemoryOptionValues(py::handle options, Refusal how, std::initializer_list<const char*> keys) {
  CheckNumbers("memory.options", options, how, kMemoryNumbers, std::size(kMemoryNumbers), keys);
}

void CheckKnowledgeOptionValues(py::handle options, Refusal how) {
  CheckNumbers("knowledge.options", options, how, kKnowledgeNumbers, std::size(kKnowledgeNumbers), {});
}

void CheckPredictionOptionValues(py::handle options) {
  CheckNumbers("prediction.options", options, Refusal::kConfig, kPredictionNumbers, std::size(kPredictionNumbers), {});
}

void CheckMemoryBackendOptionValues(py::handle options, py::handle accepted) {
  if (options.is_none() || !qo::py::IsMapping(options)) return;
  for (const NumberKey& row : kMemoryBackendNumbers) {
    if (!qo::py::Contains(accepted, Key(row.key))) continue;
    CheckNumbers("memory.options", options, Refusal::kConfig, &row, 1, {});
  }
}

void CheckOtelSettings(py::handle settings) {
  py::object interval = qo::py::Attr(settings, Key("metrics_interval"));
  bool positive = PyLong_Check(interval.ptr()) && !PyBool_Check(interval.ptr());
  if (positive) {
    positive = qo::py::ReadCount(interval, "metrics_interval", qo::py::kNoFloor) > 0;  // an int, read whole
  }
  if (!positive) {
    py::dict details;
    details["section"] = "observability";
    details["key"] = "metrics_interval";
    details["expected"] = "a positive int of milliseconds";
    qo::py::Raise(Imported(ImportName::kConfigValidationError),
                  py::arg("message") = "config observability.metrics_interval must be a positive int of milliseconds "
                                       "(the period of the OTLP metric export); got " + Described(interval),
                  py::arg("code") = "CONFIG_VALIDATION_ERROR", py::arg("details") = details);
  }
  py::object entry = qo::py::Attr(settings, Key("exporters")).attr("get")("otel");
  if (entry.is_none()) return;
  py::object entry_options = qo::py::Attr(entry, Key("options"));
  py::list read;
  read.append(py::str("headers"));
  py::list unread = KeysOutside(entry_options, py::set(read));
  if (unread.empty()) return;
  const char* section = "observability.exporters.otel.options";
  RefuseUnreadKeys(section, unread, read, UnreadKeysMessage(section, unread, "The OTLP exporters", read));
}

py::object CountBound(py::handle value) {
  if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  // Past 64 bits an int reads as the largest count.
  if (qo::py::ReadCount(value, "value", qo::py::kNoFloor) == LLONG_MAX) return py::int_(LLONG_MAX);
  return py::reinterpret_borrow<py::object>(value);
}

}  // namespace qo::mod::core::options
