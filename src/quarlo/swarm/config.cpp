// quarlo.swarm.config: the `swarm` configuration section turned into a SwarmConfig (each known key
// through its field's parser), and the notes on keys and fields that have no effect.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/new_instance.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/errors/base.hpp"
#include "quarlo/swarm/types/models.hpp"

namespace qo::mod::swarm::config {
namespace {

namespace py = pybind11;

// Turns a loose configuration map into a SwarmConfig by way of one table that ties each key to a
// parser and a record member. Coerce starts from Defaults, overwrites the members whose keys it
// finds and turns a refused value into a SwarmError. It skips unknown keys silently;
// UnhonouredNotes is the separate pass that reports them, along with set fields that have no
// effect. A caller that wants both the record and the warnings has to make both calls with the
// same section.
enum class Parser { kTruth, kCollaboration, kDistribution, kConsensus, kInteger, kReal, kMap };

using Record = qo::mod::swarm::models::SwarmConfig;

// The member pointer lets Coerce store any parsed value with one assignment instead of a branch
// per field.
struct Field {
  const char* name;
  Parser parser;
  py::object Record::*member;
};

// A key without a row here is skipped by Coerce as unknown. Rows may stand in any order, because
// FieldIndex derives the positions from the table itself.
const Field kFields[] = {
    {"enabled", Parser::kTruth, &Record::enabled},
    {"default_collaboration_strategy", Parser::kCollaboration, &Record::default_collaboration_strategy},
    {"default_distribution_strategy", Parser::kDistribution, &Record::default_distribution_strategy},
    {"default_consensus_strategy", Parser::kConsensus, &Record::default_consensus_strategy},
    {"max_organizations", Parser::kInteger, &Record::max_organizations},
    {"max_sessions", Parser::kInteger, &Record::max_sessions},
    {"session_timeout", Parser::kReal, &Record::session_timeout},
    {"max_audit_entries", Parser::kInteger, &Record::max_audit_entries},
    {"max_proposals", Parser::kInteger, &Record::max_proposals},
    {"max_conflicts", Parser::kInteger, &Record::max_conflicts},
    {"max_status_entries", Parser::kInteger, &Record::max_status_entries},
    {"max_pending_requests", Parser::kInteger, &Record::max_pending_requests},
    {"max_namespaces", Parser::kInteger, &Record::max_namespaces},
    {"metadata", Parser::kMap, &Record::metadata},
};

// Both reasons finish a sentence that UnhonouredNotes begins with "was set but", hence the
// lower-case start and no closing full stop.
constexpr const char* kEnabledReason =
    "nothing reads it. There is no disabled swarm mode: the DI container builds the swarm manager either way, and it "
    "is inert until an sdk.swarm.* call reaches it";
constexpr const char* kMetadataReason =
    "nothing reads it. It is carried into no request, no session and no event \xE2\x80\x94 attach per-call metadata "
    "through the sdk.swarm.* options instead";

py::handle SwarmConfigClass() {
  return qo::py::Imported(qo::py::ImportName::kSwarmConfig);
}

// Meant for the three enumeration parsers only: the default branch gives the consensus class for
// whatever else is passed.
py::handle EnumOf(Parser p) {
  switch (p) {
    case Parser::kCollaboration: return qo::py::Imported(qo::py::ImportName::kCollaborationStrategyType);
    case Parser::kDistribution: return qo::py::Imported(qo::py::ImportName::kDistributionStrategyType);
    default: return qo::py::Imported(qo::py::ImportName::kConsensusStrategyType);
  }
}

// The message names type and value, as in "expected an integer, got list [1]".
[[noreturn]] void Refuse(PyObject* type, const std::string& what, py::handle value) {
  qo::py::RaiseBuiltin(type, what + ", got " + qo::py::Str(py::type::handle_of(value).attr("__name__")) + " " +
                                 qo::py::Repr(value));
}

py::object CallType(PyObject* type, py::handle value) {
  return qo::py::Steal(PyObject_CallOneArg(type, value.ptr()));
}

// The parsers: a refused value raises ValueError, a refused type TypeError.
py::object ParseInteger(py::handle v) {
  // bool is a subclass of int, so it is dealt with before the int tests; True becomes the plain
  // int 1.
  if (PyBool_Check(v.ptr())) return py::int_(v.ptr() == Py_True ? 1 : 0);
  if (PyLong_CheckExact(v.ptr())) return py::reinterpret_borrow<py::object>(v);
  // An instance of an int subclass goes through int(), so that the record holds a plain int.
  if (PyLong_Check(v.ptr())) return CallType(reinterpret_cast<PyObject*>(&PyLong_Type), v);
  if (PyFloat_Check(v.ptr())) {
    // int() raises OverflowError for an infinity, which Coerce does not translate, so it is
    // refused here as a ValueError. A finite float is cut toward zero: 2.9 gives 2 and -2.9 gives
    // -2.
    if (!std::isfinite(PyFloat_AS_DOUBLE(v.ptr()))) Refuse(PyExc_ValueError, "expected a finite number", v);
    return CallType(reinterpret_cast<PyObject*>(&PyLong_Type), v);
  }
  // Text follows int()'s own rules: "12" gives 12, while "2.5" raises ValueError.
  if (PyUnicode_Check(v.ptr())) return CallType(reinterpret_cast<PyObject*>(&PyLong_Type), v);
  Refuse(PyExc_TypeError, "expected an integer", v);
}

// NaN is refused: a time of NaN orders against nothing, so it neither passes nor holds.
py::object ParseReal(py::handle v) {
  py::object real;
  if (PyFloat_CheckExact(v.ptr())) {
    real = py::reinterpret_borrow<py::object>(v);
  } else if (PyFloat_Check(v.ptr()) || PyLong_Check(v.ptr()) || PyUnicode_Check(v.ptr())) {
    // Text such as "30" gives 30.0, and True, being an int, gives 1.0.
    real = CallType(reinterpret_cast<PyObject*>(&PyFloat_Type), v);
  } else {
    Refuse(PyExc_TypeError, "expected a real number", v);
  }
  // Tested after the conversion, so the text "nan" is refused as well as a float NaN. Infinity
  // passes.
  if (std::isnan(PyFloat_AS_DOUBLE(real.ptr()))) Refuse(PyExc_ValueError, "expected a number that is not NaN", v);
  return real;
}

py::object ParseMap(py::handle v) {
  // Copied, so that keys later added to the caller's dict do not appear in the record.
  if (PyDict_Check(v.ptr())) return qo::py::DictCopy(v);
  if (v.is_none() || PyBool_Check(v.ptr()) || PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr())) {
    Refuse(PyExc_TypeError, "expected a map", v);
  }
  // dict() takes other mappings and iterables of pairs: [("a", 1)] gives {"a": 1}.
  return CallType(reinterpret_cast<PyObject*>(&PyDict_Type), v);
}

// The enumeration's member for `v` by value (or `v` itself when it is one of its members); any other
// value goes through the enumeration's own parse, which refuses it with its ValueError.
py::object ParseEnum(Parser p, py::handle v) {
  py::handle cls = EnumOf(p);
  // A member is recognised by its exact type and returned as it is, with no look-up.
  if (Py_TYPE(v.ptr()) == reinterpret_cast<PyTypeObject*>(cls.ptr())) return py::reinterpret_borrow<py::object>(v);
  if (PyUnicode_CheckExact(v.ptr())) {
    py::object by_value = qo::py::Attr(cls, "_value2member_map_");
    // The result is a borrowed reference, and null means either absent or failed; PyErr_Occurred
    // below tells the two apart.
    PyObject* member = PyDict_GetItemWithError(by_value.ptr(), v.ptr());
    if (member != nullptr) return py::reinterpret_borrow<py::object>(member);
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  return cls(v);
}

// The default branch takes the three enumeration parsers, so a new kind of parser that is not an
// enumeration needs a case of its own.
py::object Parse(Parser p, py::handle v) {
  switch (p) {
    case Parser::kTruth: return py::bool_(qo::py::Truthy(v));
    case Parser::kInteger: return ParseInteger(v);
    case Parser::kReal: return ParseReal(v);
    case Parser::kMap: return ParseMap(v);
    default: return ParseEnum(p, v);
  }
}

// Field name -> its index in kFields, for one dictionary look-up per key.
PyObject* FieldIndex() {
  return qo::py::Once([] {
    py::dict d;
    // "enabled" is filed as 0 and "metadata", the last of the fourteen rows, as 13.
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
      py::int_ position(i);
      if (PyDict_SetItemString(d.ptr(), kFields[i].name, position.ptr()) < 0) throw py::error_already_set();
    }
    return d;
  }).ptr();
}

// Null means that the key names no field. A pointer that is returned leads into the static table,
// so it stays valid and is not the caller's to free.
const Field* FindField(py::handle key) {
  PyObject* found = PyDict_GetItemWithError(FieldIndex(), key.ptr());
  if (found == nullptr) {
    if (PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();  // an unhashable key names no field
    }
    return nullptr;
  }
  return &kFields[PyLong_AsSize_t(found)];  // own number: a position in the field table
}

// Instances of subclasses count too. A result of -1 means that the check itself raised.
bool IsConfig(py::handle obj) {
  int is = PyObject_IsInstance(obj.ptr(), SwarmConfigClass().ptr());
  if (is < 0) throw py::error_already_set();
  return is == 1;
}

// A SwarmConfig record at its defaults, made in C++.
Record Defaults() {
  PyObject* collaboration = qo::py::Once([&] {
    return py::object(qo::py::Imported(qo::py::ImportName::kCollaborationStrategyType).attr("PEER_TO_PEER"));
  }).ptr();
  PyObject* distribution = qo::py::Once([&] {
    return py::object(qo::py::Imported(qo::py::ImportName::kDistributionStrategyType).attr("CAPABILITY"));
  }).ptr();
  PyObject* consensus = qo::py::Once([&] {
    return py::object(qo::py::Imported(qo::py::ImportName::kConsensusStrategyType).attr("MAJORITY_VOTE"));
  }).ptr();
  SwarmConfigClass();  // the record class is bound from here on
  Record r;
  r.enabled = py::bool_(true);
  r.default_collaboration_strategy = py::reinterpret_borrow<py::object>(collaboration);
  r.default_distribution_strategy = py::reinterpret_borrow<py::object>(distribution);
  r.default_consensus_strategy = py::reinterpret_borrow<py::object>(consensus);
  // The nine limits start as None, and Coerce replaces just those the section names.
  for (py::object Record::*limit : {&Record::max_organizations, &Record::max_sessions, &Record::session_timeout,
                                     &Record::max_audit_entries, &Record::max_proposals, &Record::max_conflicts,
                                     &Record::max_status_entries, &Record::max_pending_requests,
                                     &Record::max_namespaces}) {
    r.*limit = py::none();
  }
  // A new dict for each record, so that two configurations at their defaults do not share
  // metadata.
  r.metadata = py::dict();
  return r;
}

py::object Coerce(py::object config) {
  // The same object comes back, neither copied nor parsed again.
  if (IsConfig(config)) return config;
  if (!qo::py::Truthy(config)) return qo::py::NewInstance(Defaults());
  Record values = Defaults();
  py::dict entries = PyDict_Check(config.ptr()) ? py::reinterpret_borrow<py::dict>(config) : qo::py::DictCopy(config);
  for (auto [key, raw] : qo::py::DictPairs(entries)) {
    const Field* field = FindField(key);
    // Skipped without an error; UnhonouredNotes makes the note for such a key.
    if (field == nullptr) continue;
    try {
      values.*(field->member) = Parse(field->parser, raw);
    } catch (py::error_already_set& e) {
      // Only a parser's refusal is translated; other exceptions, such as KeyboardInterrupt, pass
      // through unchanged.
      if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
      py::object cause = e.value();
      // The error carries the value's repr, not the value. For max_sessions set to "abc" the
      // message starts: swarm config field 'max_sessions' has an unusable value 'abc'.
      std::string shown = qo::py::Repr(raw);
      py::handle swarm_error = qo::py::Imported(qo::py::ImportName::kSwarmError);
      py::object error = qo::mod::errors::MakeError(
          swarm_error,
          "swarm config field " + qo::py::Repr(key) + " has an unusable value " + shown + ": " + qo::py::Str(cause),
          "SWARM_CONFIG_INVALID", qo::mod::errors::Details("field", key, "value", py::str(shown)));
      // PyException_SetCause steals a reference, so one is added for it; `cause` still drops its
      // own at the end of the block.
      PyException_SetCause(error.ptr(), cause.inc_ref().ptr());
      qo::py::ThrowException(error);
    }
  }
  // Reached only when every known key was parsed: the first refused value ends the call, and no
  // partly filled record gets out.
  return qo::py::NewInstance(std::move(values));
}

py::set KnownFieldNames() {
  py::set names;
  // Read from the record class instead of kFields, so the notes go by what the class declares.
  for (py::handle name : py::object(SwarmConfigClass().attr("__match_args__"))) qo::py::SetAdd(names, name);
  return names;
}

py::list UnhonouredNotes(py::object config) {
  py::list notes;
  if (config.is_none()) return notes;
  py::set known = KnownFieldNames();
  py::dict checked;
  if (!IsConfig(config)) {
    py::dict entries = PyDict_Check(config.ptr()) ? py::reinterpret_borrow<py::dict>(config) : qo::py::DictCopy(config);
    std::vector<std::pair<std::string, py::object>> dropped;
    for (auto [key, value] : qo::py::DictPairs(entries)) {
      if (known.contains(key)) {
        // Kept raw, not parsed, so the comparison with the defaults below sees what the section
        // holds.
        checked[key] = value;
      } else {
        // Keys of mixed types may have no order in Python, so they are sorted by text: "zeta", 7
        // and "alpha" come out as 7, "alpha", "zeta".
        dropped.emplace_back(PyUnicode_Check(key.ptr()) ? qo::py::Utf8(key) : qo::py::Repr(key),
                             py::reinterpret_borrow<py::object>(key));
      }
    }
    std::stable_sort(dropped.begin(), dropped.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [order, key] : dropped) {
      notes.append(py::str("swarm config key " + qo::py::Repr(key) + " is not part of SwarmConfig and was dropped"));
    }
  } else {
    for (py::handle name : known) checked[name] = config.attr(name);
  }
  py::object defaults = SwarmConfigClass()();
  for (auto [field, reason] : {std::pair{"enabled", kEnabledReason}, std::pair{"metadata", kMetadataReason}}) {
    py::str name(field);
    if (!checked.contains(name)) continue;
    // A field set to its default gets no note. For "enabled", 1 equals True and stays silent,
    // while the text "yes" is noted although Coerce would read it as true.
    if (qo::py::Equal(checked[name], defaults.attr(name))) continue;
    notes.append(py::str("swarm config field " + qo::py::Repr(name) + " was set but " + reason));
  }
  return notes;
}

void WarnUnhonoured(py::object config) {
  // The note is passed as an argument to "%s", so a percent sign in a key is not taken for a
  // format.
  for (py::handle note : qo::py::ItemsCopy(UnhonouredNotes(config))) qo::py::LogWarning("quarlo.swarm.config", "%s", note);
}

}  // namespace
}  // namespace qo::mod::swarm::config

namespace qo::modules {

void BindSwarmConfig(py::module_& m) {
  namespace swarm_config = qo::mod::swarm::config;
  m.doc() = "The swarm configuration section as a SwarmConfig, and notes on what in it has no effect.";
  m.attr("SwarmConfig") = qo::py::Imported(qo::py::ImportName::kSwarmConfig);
  py::dict parsers;
  for (const swarm_config::Field& f : swarm_config::kFields) {
    // Captured by value, so each exposed function keeps its own parser once the loop has moved on.
    swarm_config::Parser p = f.parser;
    parsers[f.name] = qo::py::MakeFast(f.name, [p](py::object value) { return swarm_config::Parse(p, value); });
  }
  m.attr("_PARSERS") = parsers;
  py::dict unread;
  unread["enabled"] = py::str(swarm_config::kEnabledReason);
  unread["metadata"] = py::str(swarm_config::kMetadataReason);
  m.attr("_UNREAD_FIELDS") = unread;
  qo::py::DefFunction(m, "coerce", qo::py::MakeFast("coerce", &swarm_config::Coerce), "config",
                      "The SwarmConfig the section describes: a SwarmConfig itself, the defaults for None or an "
                      "empty map, else each known key through its field's parser (unknown keys skipped). "
                      "SwarmError (code SWARM_CONFIG_INVALID) for a value its parser refuses.");
  qo::py::DefFunction(m, "unhonoured_notes", qo::py::MakeFast("unhonoured_notes", &swarm_config::UnhonouredNotes), "config",
                      "One note per key that is no SwarmConfig field (sorted) and per set field that nothing reads.");
  qo::py::DefFunction(m, "warn_unhonoured", qo::py::MakeFast("warn_unhonoured", &swarm_config::WarnUnhonoured), "config",
                      "Logs each of unhonoured_notes(config) as a warning of the quarlo.swarm.config logger.");
  qo::py::DefFunction(m, "_known_field_names", qo::py::MakeFast("_known_field_names", &swarm_config::KnownFieldNames), "",
                      "The declared field names of SwarmConfig, read afresh.");
  m.attr("__all__") = py::list(py::make_tuple("SwarmConfig", "coerce", "unhonoured_notes", "warn_unhonoured"));
}

}  // namespace qo::modules
