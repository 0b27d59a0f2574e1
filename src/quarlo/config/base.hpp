// Validated configuration records: the machinery behind `Config`, its section records and the
// telemetry settings, and the schema of quarlo.config.base.
//
// A record class is described by a RecordSpec (its fields in declaration order, each with a kind,
// a default and a printable type) and bound by BindRecord, which gives keyword construction with
// validation, attribute access without re-validation, field-wise equality, a repr that masks
// secrets, `model_dump`, `model_validate`, the class-level field table `model_fields`, and copy.copy,
// copy.deepcopy and pickle (bridge/record_copies.hpp: a Python subclass keeps its class and its
// instances' attributes).
//
// Validation turns a mapping (or keywords) into a complete record or raises `ValidationError`
// (a ValueError) listing every offending field with its dotted location and what would be
// accepted; nothing partial is kept. Records built with forbid_extra (every record of the schema
// and of the telemetry settings) refuse undeclared keys, naming the key and the record; the others
// drop them.
//
// Concurrency: everything here needs the GIL and runs at import or on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/instance.hpp"

namespace qo::mod::config {
namespace py = pybind11;

enum class FieldKind {
  kText,          // str
  kOptionalText,  // str or None
  kFloat,         // float; an int becomes the equal float
  kInt,           // int (bool refused), within [min, max]
  kBool,          // bool
  kEnvironment,   // Environment member or its value text
  kRecord,        // a record of `record`, or a mapping of its fields
  kRecordMap,     // mapping from text to records of `record` (or mappings of their fields)
  kAnyMap,        // mapping with text keys, values unchecked
  kTextList,      // list of str
};

struct RecordSpec;
struct RecordObject;

struct FieldSpec {
  std::string name;
  FieldKind kind;
  std::string annotation;  // the declared type as shown in field tables and messages
  bool required = false;
  std::function<py::object()> make_default;  // fresh default per record; unset when required
  const RecordSpec* record = nullptr;         // kRecord, kRecordMap
  int64_t min = std::numeric_limits<int64_t>::min();
  int64_t max = std::numeric_limits<int64_t>::max();
  bool secret = false;  // masked in repr, JSON export and error messages
  bool refuse_nan = false;  // kFloat: NaN refused (times and rates, which NaN would leave unordered)
  bool positive_finite = false;  // kFloat: only a number above zero and below infinity (a time-out)
  // kText: when not empty, the only accepted values, compared after upper-casing the input (which
  // is kept as given), or exactly with `exact_choices`.
  std::vector<std::string> choices;
  bool exact_choices = false;
  // kOptionalText: when set, the field must hold non-empty text whenever the field named
  // `needed_when.first` holds exactly the text `needed_when.second`.
  std::pair<std::string, std::string> needed_when;
};

struct RecordSpec {
  std::string name;
  bool forbid_extra = false;
  std::vector<FieldSpec> fields;
  // Set by BindRecord: the Python class, a maker of a bound instance from field values, and the
  // record behind an instance of the class.
  PyObject* cls = nullptr;
  std::function<py::object(std::vector<py::object>)> wrap;
  std::function<RecordObject*(py::handle)> unwrap;

  int FieldIndex(std::string_view name) const;
};

// The C++ side of every record instance: its spec and one value per field, in field order.
struct RecordObject {
  const RecordSpec* spec = nullptr;
  std::vector<py::object> values;
};

namespace internal {
int TraverseRecord(const RecordObject& r, visitproc visit, void* arg);
void ClearRecord(RecordObject& r);
}  // namespace internal

// One distinct C++ type per record class (pybind11 binds each C++ type once).
template <int kId>
struct RecordOf : RecordObject {
  int Traverse(visitproc visit, void* arg) const { return internal::TraverseRecord(*this, visit, arg); }
  void Clear() { internal::ClearRecord(*this); }
};

// Where each top-level key of a mapping came from ("environment variable QUARLO_PORT", "file
// settings.yaml"); quoted in validation messages. May be empty.
using SourceMap = std::vector<std::pair<std::string, std::string>>;

// Builds a record of `spec` from `input` (a mapping), or raises ValidationError.
py::object ValidateRecord(const RecordSpec& spec, py::handle input, const SourceMap& sources = {});

// The record's fields as a plain nested dict in declaration order: records and maps of records
// become dicts, lists and dicts are copied (recursively), other values are kept as they are.
// With `mask_secrets`, secret fields and secret-looking option entries are replaced by a mask.
py::dict DumpRecord(const RecordObject& record, bool mask_secrets);

// True for a dict or any collections.abc.Mapping.
using qo::py::IsMapping;

// The record behind a bound instance, or null when `obj` is not a configuration record.
const RecordObject* AsRecord(py::handle obj);

// The ValidationError class (a ValueError) and the FieldInfo entry of field tables, both published
// by quarlo.config.base; created on first use.
py::handle ValidationErrorClass();
py::handle FieldInfoClass();

// The Environment enum class (quarlo.config.base).
py::handle EnvironmentClass();

// The root record's spec, and any schema record's spec by class name (null when none has it).
const RecordSpec& ConfigSpec();
const RecordSpec* FindSpec(std::string_view name);

// The field of the schema at a location of the raw configuration given as its keys (["port"],
// ["logging", "level"], ["providers", "openai", "max_retries"]), or null when the location names
// none.
const FieldSpec* FieldAt(const std::vector<std::string>& path);

// The telemetry settings of the `observability` section (ObservabilityConfig) and its named exporter
// entries (ExporterConfig): part of the schema, their classes bound by quarlo.observability.config.
RecordSpec& ObservabilityConfigSpec();
RecordSpec& ExporterConfigSpec();

// Field builders for record specs; defaults are made fresh for every record.
FieldSpec TextField(const char* name, const char* default_value);
FieldSpec OptionalTextField(const char* name);
FieldSpec FloatField(const char* name, double default_value);
// A float field that refuses NaN: a time or a rate.
FieldSpec NoNanFloatField(const char* name, double default_value);
// A time-out in seconds: a float field that takes only a positive finite number (an int becomes
// the equal float): a time-out of zero, below it or of infinity limits nothing it could mean.
FieldSpec TimeoutField(const char* name, double default_value);
FieldSpec IntField(const char* name, int64_t default_value);
FieldSpec BoolField(const char* name, bool default_value);
FieldSpec RecordField(const char* name, const RecordSpec* record);
FieldSpec RecordMapField(const char* name, const RecordSpec* record);
FieldSpec AnyMapField(const char* name);

// The deployment stage of quarlo.config.base (a str enum).
enum class Environment { kDevelopment, kStaging, kProduction, kTesting };

namespace internal {

void InstallRecordClass(py::handle cls, RecordSpec* spec, const char* doc);
std::vector<py::object> ValuesFromKeywords(const RecordSpec& spec, py::args args, py::kwargs kwargs);
}  // namespace internal

// Binds record class `name` in `m` for `spec`. Each kId is used by one record class only.
template <int kId>
void BindRecord(py::module_& m, RecordSpec* spec, const char* doc) {
  using T = RecordOf<kId>;
  py::class_<T> cls(m, spec->name.c_str(), qo::py::GcType<T>());
  cls.def(py::init([spec](py::args args, py::kwargs kwargs) {
    T t;
    t.spec = spec;
    t.values = internal::ValuesFromKeywords(*spec, args, kwargs);
    return t;
  }));
  spec->cls = cls.ptr();
  spec->wrap = [spec](std::vector<py::object> values) {
    T t;
    t.spec = spec;
    t.values = std::move(values);
    return py::cast(std::move(t));
  };
  spec->unwrap = [](py::handle obj) -> RecordObject* { return &py::cast<T&>(obj); };
  internal::InstallRecordClass(cls, spec, doc);
}

}  // namespace qo::mod::config

QO_PY_ENUM(qo::mod::config::Environment);
