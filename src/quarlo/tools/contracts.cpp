// quarlo.tools.contracts: the value types of the tool model: the enumerations ToolCategory and
// ToolPermission and the records ToolCapability, ToolContract, ToolDescriptor, ToolRuntimeResult,
// ToolDiscoveryQuery and ValidationResult. Records store what they are given unchecked (fields hold
// Python objects), with fresh default containers per record.
#include "bridge/bridge.hpp"
#include "bridge/class.hpp"
#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "bridge/new_instance.hpp"
#include "bridge/values.hpp"
#include "quarlo/tools/contracts.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::tools {

// Each enumerator is paired with its Python member name and string value by the tables in
// BindToolsContracts, so a new one needs a row there too.
enum class ToolCategory { kComputation, kNetwork, kDatabase, kFileSystem, kShell, kCustom };
enum class ToolPermission { kExecute, kRegister, kAdmin, kAudit, kAll };

}  // namespace qo::mod::tools
QO_PY_ENUM(qo::mod::tools::ToolCategory);
QO_PY_ENUM(qo::mod::tools::ToolPermission);

namespace qo::mod::tools::contracts {
namespace py = pybind11;
using namespace ::qo::mod::tools;
namespace {

using qo::py::Factory;
using qo::py::kNewDict;
using qo::py::kNewList;
using qo::py::kNone;
using qo::py::Record;
using qo::py::Same;

// Flags and numbers are held as Python objects, so C++ code has to convert a field before testing
// it: a held False is still a non-null py::object.
struct ToolCapability {
  py::object read_only, destructive, network_access, file_access, database_access, shell_access, deterministic,
      idempotent, supports_streaming, supports_cancellation, requires_confirmation, estimated_duration_ms,
      max_concurrent, cost_per_invocation, cost_per_token;
};

// Containers here are plain py::object fields, not the LazyDict and LazyList of ToolDescriptor,
// and its binding does not ask for untracked_while_atomic. Code written for one record's
// containers does not carry over to the other's.
struct ToolContract {
  py::object name, version, description, input_schema, input_defaults, output_schema, capabilities,
      required_permissions, category, tags, author, examples;
};

// One per tool run, most with no metadata: the dict is made on first read, and a result holding only
// texts and numbers stays out of the cyclic collector.
struct ToolRuntimeResult {
  py::object call_id, tool_name, success, output, output_type, error_code, error_message, error_details, provider,
      execution_id, latency_ms, retries;
  qo::py::LazyDict metadata;
  py::object permission_checked, validation_performed, cache_hit;
};

// None stands for a criterion not given, except in two fields: tags defaults to an empty list, and
// enabled to True, so a query made without arguments still asks for enabled tools.
struct ToolDiscoveryQuery {
  py::object name, category, provider, capabilities;
  qo::py::LazyList tags;
  py::object enabled, search_text, top_k;
};

// True and False are interpreter singletons, so running this factory for each record allocates
// nothing.
py::object MakeTrue() { return py::bool_(true); }
py::object MakeFalse() { return py::bool_(false); }
// Makes a float object on each call, so a ToolCapability built from defaults calls it three times.
// The descriptor's binding shares a single zero instead.
py::object Zero() { return py::float_(0.0); }

// The qualified call matters: an unqualified UtcNow() here would name this function and recurse.
// created_at and updated_at each name this factory, so the two defaults of one descriptor are
// separate clock readings and need not be equal.
py::object UtcNow() { return qo::py::UtcNow(); }

}  // namespace
}  // namespace qo::mod::tools::contracts

namespace qo::mod::tools {

// Taking a C++ bool means `valid` is a real True or False here, whereas the Python constructor
// stores whatever object it is given. coerced_values is left untouched, so its dict appears only
// if somebody reads it. ValidationResult must be bound before the first call.
py::object MakeValidationResult(bool valid, py::object error, py::object error_code) {
  ValidationResult r;
  r.valid = py::bool_(valid);
  r.error = std::move(error);
  r.error_code = std::move(error_code);
  return qo::py::NewInstance(std::move(r));
}

// A subclass instance gives null just as an unrelated object does, so null does not prove that
// `obj` is no descriptor; a caller that accepts subclasses has to read those through Python
// attributes.
const ToolDescriptor* AsToolDescriptor(py::handle obj) { return qo::py::AsExactly<ToolDescriptor>(obj); }

// The by-value parameters own their references until the call returns, which the bare pointers in
// args rely on. All six must be non-null: pass an empty dict or None as a Python object, never an
// empty py::object.
py::object NewToolDescriptor(py::object name, py::object version, py::object category, py::object provider,
                             py::object description, py::object input_schema) {
  // The class called with input_schema by keyword, without a keyword dict: the record's own
  // constructor fills the other fields' defaults (or a constructor put in its place is called).
  // Kept for the process; a failure to make it leaves it to the next call.
  static PyObject* const kwnames = [] {
    // PyTuple_Pack takes its own reference to the name. On failure it returns null with the Python
    // error set, which the throw below carries on; a static whose initializer throws stays
    // uninitialized, so the next call tries again.
    PyObject* made = PyTuple_Pack(1, qo::py::Name("input_schema"));
    if (made == nullptr) throw py::error_already_set();
    return made;
  }();
  py::handle cls = qo::py::Imported(qo::py::ImportName::kToolDescriptor);
  // Seven slots: index 0 is spare, 1 to 5 hold the positional arguments and 6 the keyword's value.
  // PY_VECTORCALL_ARGUMENTS_OFFSET lets the callee overwrite the slot before the arguments for a
  // while, so that slot must exist.
  PyObject* args[] = {nullptr, name.ptr(), version.ptr(), category.ptr(), provider.ptr(), description.ptr(),
                      input_schema.ptr()};
  // The count covers positional arguments only. With 5 and one name in kwnames, the callee reads
  // six values from args + 1 and takes the sixth as input_schema; counting 6 would shift the
  // keyword's value past the end of the array.
  return qo::py::Steal(PyObject_Vectorcall(cls.ptr(), args + 1, 5 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

}  // namespace qo::mod::tools

namespace qo::modules {

// Order matters: the enumerations come first because a contract's default category is a converted
// ToolCategory, and ToolCapability comes before the two records whose default capabilities are
// built from its class.
void BindToolsContracts(py::module_& m) {
  using namespace qo::mod::tools;
  using namespace ::qo::mod::tools::contracts;
  m.doc() = "Value types of the tool model: categories, permissions, capabilities, descriptors and results.";

  // Each row gives the enumerator, the Python member name and the string value, so kFileSystem
  // becomes FILE_SYSTEM with the value "file_system".
  qo::py::Enum<ToolCategory>(m, "ToolCategory",
                             {{ToolCategory::kComputation, "COMPUTATION", "computation"},
                              {ToolCategory::kNetwork, "NETWORK", "network"},
                              {ToolCategory::kDatabase, "DATABASE", "database"},
                              {ToolCategory::kFileSystem, "FILE_SYSTEM", "file_system"},
                              {ToolCategory::kShell, "SHELL", "shell"},
                              {ToolCategory::kCustom, "CUSTOM", "custom"}},
                             qo::py::EnumKind::kStr, "The kind of work a tool does.");
  // These values have two parts, such as "tool:execute", while for_tool below builds three-part
  // strings for a single tool. The star in "tool:*" is stored as plain text; no matching happens
  // here.
  qo::py::Enum<ToolPermission>(m, "ToolPermission",
                               {{ToolPermission::kExecute, "EXECUTE", "tool:execute"},
                                {ToolPermission::kRegister, "REGISTER", "tool:register"},
                                {ToolPermission::kAdmin, "ADMIN", "tool:admin"},
                                {ToolPermission::kAudit, "AUDIT", "tool:audit"},
                                {ToolPermission::kAll, "ALL", "tool:*"}},
                               qo::py::EnumKind::kStr, "Permission strings of the tool model.");
  py::object permission_cls = m.attr("ToolPermission");
  // The default action lives only in the signature text, as the lambda itself declares no default.
  // for_tool("search") therefore arrives with action "read" and gives "tool:search:read". The
  // result is an ordinary string, not a ToolPermission member.
  qo::py::DefEagerClassMethod(
      permission_cls, "for_tool",
      py::cpp_function([](py::object /*cls*/, py::object name, py::object action) -> std::string {
        return "tool:" + qo::py::Str(name) + ":" + qo::py::Str(action);
      }),
      "cls, name: str, action: str = 'read'",
      "The per-tool permission string: \"tool:\", the name, \":\" and the action.");

  // Every field needs a default, because new_capability below builds an instance without
  // arguments. Such an instance is read-only, deterministic, idempotent and cancellable, runs one
  // call at a time and costs nothing; the other flags are False.
  Record<ToolCapability>(m, "ToolCapability", "The declared behaviour and cost of a tool (immutable).")
      .field("read_only", &ToolCapability::read_only, Factory(MakeTrue))
      .field("destructive", &ToolCapability::destructive, Factory(MakeFalse))
      .field("network_access", &ToolCapability::network_access, Factory(MakeFalse))
      .field("file_access", &ToolCapability::file_access, Factory(MakeFalse))
      .field("database_access", &ToolCapability::database_access, Factory(MakeFalse))
      .field("shell_access", &ToolCapability::shell_access, Factory(MakeFalse))
      .field("deterministic", &ToolCapability::deterministic, Factory(MakeTrue))
      .field("idempotent", &ToolCapability::idempotent, Factory(MakeTrue))
      .field("supports_streaming", &ToolCapability::supports_streaming, Factory(MakeFalse))
      .field("supports_cancellation", &ToolCapability::supports_cancellation, Factory(MakeTrue))
      .field("requires_confirmation", &ToolCapability::requires_confirmation, Factory(MakeFalse))
      .field("estimated_duration_ms", &ToolCapability::estimated_duration_ms, Factory(Zero))
      .field("max_concurrent", &ToolCapability::max_concurrent, Factory([] { return py::object(py::int_(1)); }))
      .field("cost_per_invocation", &ToolCapability::cost_per_invocation, Factory(Zero))
      .field("cost_per_token", &ToolCapability::cost_per_token, Factory(Zero))
      .frozen()
      // Flags and numbers: a descriptor's capability (one per tool of a listing) is no container for
      // the collector to walk, nor a field its holder's traverse visits.
      .untracked_while_atomic();
  // Runs after the record's fields are filled, so max_concurrent is an exception to storing values
  // unchecked. The record arrives as const, so the check can refuse a value but cannot replace it.
  qo::mod::time_checks::CheckTimesAfterInit<ToolCapability>(m, "ToolCapability", [](const ToolCapability& c) {
    qo::py::CheckCount(c.max_concurrent, "ToolCapability max_concurrent", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  py::object capability_cls = m.attr("ToolCapability");
  // Captures the class object by value, so both factories that copy this lambda keep it alive, and
  // rebinding the module's ToolCapability name later does not change which class the defaults use.
  auto new_capability = [capability_cls]() { return Record<ToolCapability>::DefaultInstance(capability_cls); };
  // Converted once, after the enumeration is bound; the category factory then hands the same
  // object to each contract that names no category.
  py::object category_custom = qo::py::ToPython(ToolCategory::kCustom);

  // The first three fields have no default, so they must be given. The third positional argument
  // is the description here but the category in ToolDescriptor, so positional calls cannot be
  // moved from one to the other.
  Record<ToolContract>(m, "ToolContract", "A tool's full declared contract.")
      .field("name", &ToolContract::name)
      .field("version", &ToolContract::version)
      .field("description", &ToolContract::description)
      .field("input_schema", &ToolContract::input_schema, kNewDict)
      .field("input_defaults", &ToolContract::input_defaults, kNewDict)
      .field("output_schema", &ToolContract::output_schema, kNewDict)
      .field("capabilities", &ToolContract::capabilities, Factory(new_capability))
      .field("required_permissions", &ToolContract::required_permissions, kNewList)
      .field("category", &ToolContract::category, Factory([category_custom] { return category_custom; }))
      .field("tags", &ToolContract::tags, kNewList)
      .field("author", &ToolContract::author, Factory([] { return py::object(py::str("")); }))
      .field("examples", &ToolContract::examples, kNewList);

  // One 0.0 for every descriptor's numbers, as a class's plain default is shared.
  py::object zero = py::float_(0.0);
  // NewToolDescriptor passes the first five fields by position, so their order here must stay in
  // step with its args array. The order of the struct's members is free to differ, since each row
  // names its member by pointer.
  Record<ToolDescriptor>(m, "ToolDescriptor",
                         "A tool's published description, as providers report it and the runtime consumes it.")
      .field("name", &ToolDescriptor::name)
      .field("version", &ToolDescriptor::version)
      .field("category", &ToolDescriptor::category)
      .field("provider", &ToolDescriptor::provider)
      .field("description", &ToolDescriptor::description)
      .field("input_schema", &ToolDescriptor::input_schema, kNewDict)
      .field("output_schema", &ToolDescriptor::output_schema, kNewDict)
      .field("capabilities", &ToolDescriptor::capabilities, Factory(new_capability))
      .field("required_permissions", &ToolDescriptor::required_permissions, kNewList)
      .field("tags", &ToolDescriptor::tags, kNewList)
      .field("author", &ToolDescriptor::author, Factory([] { return py::object(py::str("")); }))
      // A time of each making shows as <factory>: not made at bind, which would load datetime.
      .field("created_at", &ToolDescriptor::created_at, qo::py::UnshownFactory(UtcNow))
      .field("updated_at", &ToolDescriptor::updated_at, qo::py::UnshownFactory(UtcNow))
      .field("enabled", &ToolDescriptor::enabled, Factory(MakeTrue))
      .field("deprecated", &ToolDescriptor::deprecated, Factory(MakeFalse))
      .field("avg_latency_ms", &ToolDescriptor::avg_latency_ms, Same(zero))
      .field("is_deterministic", &ToolDescriptor::is_deterministic, Factory(MakeTrue))
      .field("supports_streaming", &ToolDescriptor::supports_streaming, Factory(MakeFalse))
      .field("supports_cancellation", &ToolDescriptor::supports_cancellation, Factory(MakeTrue))
      .field("cost_per_invocation", &ToolDescriptor::cost_per_invocation, Same(zero))
      .field("cost_per_token", &ToolDescriptor::cost_per_token, Same(zero))
      .field("secrets", &ToolDescriptor::secrets, kNewList)
      .field("required", &ToolDescriptor::required, Factory(MakeFalse))
      // Its input schema is a dict, so a descriptor stays tracked; the collector's walk of a listing
      // of thousands visits only the fields that may hold a container, not its texts, flags and times.
      .untracked_while_atomic();

  // success has no default, so whoever builds a result must state the outcome. The error fields
  // default to None, output_type to "unknown", and provider and execution_id to empty strings
  // rather than None.
  Record<ToolRuntimeResult>(m, "ToolRuntimeResult", "The uniform result of one tool run.")
      .field("call_id", &ToolRuntimeResult::call_id)
      .field("tool_name", &ToolRuntimeResult::tool_name)
      .field("success", &ToolRuntimeResult::success)
      .field("output", &ToolRuntimeResult::output, kNone)
      .field("output_type", &ToolRuntimeResult::output_type, Factory([] { return py::object(py::str("unknown")); }))
      .field("error_code", &ToolRuntimeResult::error_code, kNone)
      .field("error_message", &ToolRuntimeResult::error_message, kNone)
      .field("error_details", &ToolRuntimeResult::error_details, kNone)
      .field("provider", &ToolRuntimeResult::provider, Factory([] { return py::object(py::str("")); }))
      .field("execution_id", &ToolRuntimeResult::execution_id, Factory([] { return py::object(py::str("")); }))
      .field("latency_ms", &ToolRuntimeResult::latency_ms, Factory(Zero))
      .field("retries", &ToolRuntimeResult::retries, Factory([] { return py::object(py::int_(0)); }))
      .field("metadata", &ToolRuntimeResult::metadata, kNewDict)
      .field("permission_checked", &ToolRuntimeResult::permission_checked, Factory(MakeFalse))
      .field("validation_performed", &ToolRuntimeResult::validation_performed, Factory(MakeFalse))
      .field("cache_hit", &ToolRuntimeResult::cache_hit, Factory(MakeFalse))
      .untracked_while_atomic();

  Record<ToolDiscoveryQuery>(m, "ToolDiscoveryQuery", "A query for tool descriptors.")
      .field("name", &ToolDiscoveryQuery::name, kNone)
      .field("category", &ToolDiscoveryQuery::category, kNone)
      .field("provider", &ToolDiscoveryQuery::provider, kNone)
      .field("capabilities", &ToolDiscoveryQuery::capabilities, kNone)
      .field("tags", &ToolDiscoveryQuery::tags, kNewList)
      .field("enabled", &ToolDiscoveryQuery::enabled, Factory(MakeTrue))
      .field("search_text", &ToolDiscoveryQuery::search_text, kNone)
      .field("top_k", &ToolDiscoveryQuery::top_k, kNone)
      .untracked_while_atomic();
  // top_k defaults to None, so this check also meets None for a query that sets no limit and has
  // to let it through.
  qo::mod::time_checks::CheckTimesAfterInit<ToolDiscoveryQuery>(m, "ToolDiscoveryQuery", [](const ToolDiscoveryQuery& q) {
    qo::py::CheckCount(q.top_k, "ToolDiscoveryQuery top_k", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });

  // The None defaults match the default arguments of MakeValidationResult; change both together,
  // or a result made from C++ will differ from one made by calling the class.
  Record<ValidationResult>(m, "ValidationResult", "The outcome of one validation.")
      .field("valid", &ValidationResult::valid)
      .field("error", &ValidationResult::error, kNone)
      .field("error_code", &ValidationResult::error_code, kNone)
      .field("coerced_values", &ValidationResult::coerced_values, kNewDict)
      .untracked_while_atomic();
}

}  // namespace qo::modules
