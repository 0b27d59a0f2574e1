// quarlo.config.honesty: notes on configuration that is accepted but not acted on (unread sections,
// misplaced or unhonoured prediction keys, undeclared entry keys, unexpanded placeholders), logged as
// warnings on the logger "quarlo.config.honesty" each time a configuration is loaded.
//
// Concurrency: pure functions of their argument over fixed tables; need the GIL.
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/config/base.hpp"

namespace qo::mod::config::honesty {
namespace py = pybind11;
using namespace ::qo::mod::config;
namespace {

// A key paired with fixed text. Both pointers refer to string literals, so the lookups below can
// return `text` without copying it, and the result stays valid for the life of the program.
struct Reason {
  const char* key;
  const char* text;
};

// Step 1 of UnhonouredNotes walks this table in order, so the order here is the order of those
// notes. Each text continues a sentence that begins "config section 'providers' parsed but ",
// hence the lower-case start.
constexpr Reason kUnreadSections[] = {
    {"providers",
     "nothing reads it. Selecting a provider today means overriding the DI container in application code -- "
     "register on `sdk.engine.container.provider()`, or pass `provider=` to the call"},
    {"agents",
     "nothing reads it, including the defaults it fills in (model, temperature), so an agent's model is NOT "
     "selected here. Build the agent through `sdk.agents` and pass its provider explicitly"},
};

// In this table and the next, `text` holds the class name of a schema record rather than a reason.
// The name is passed to FindSpec to get the declared fields and is also printed in the notes, so
// it must match a RecordSpec name exactly; otherwise ModelFields gives None and the section is
// skipped silently. Here the record describes each entry of the section, while in kSectionModels
// it describes the section itself.
constexpr Reason kEntryModels[] = {{"providers", "ProviderConfig"}, {"agents", "AgentConfig"}};
constexpr Reason kSectionModels[] = {{"prediction", "PredictionConfig"}};

// OptionNotes prints these keys in the order written here, as the list of what is honoured. A key
// should stand either here or in kUnhonouredPredictionKeys, since IsRecognised is asked first and
// a key in both would never show its reason.
constexpr const char* kRecognisedPredictionKeys[] = {"calibration_min_n", "due_default_limit", "lesson_min_support",
                                                     "store", "store_path"};

constexpr const char* kSimulationReason =
    "nothing reads it. Simulation is spec 9 and decision K4 keeps it out of slice 1 entirely -- there is no "
    "simulation code in this version for the knob to reach";

// Each text must read on from both "parsed but " (OptionNotes) and "and even there "
// (SectionFieldNotes), so it starts in lower case and carries no closing full stop.
constexpr Reason kUnhonouredPredictionKeys[] = {
    {"list_default_limit",
     "the runtime deliberately does not honour it. `list()` is the read spec 10's calibration() and audit() are "
     "computed over, so a default truncation there makes every rate a rate over an arbitrary slice of the "
     "namespace in store order. Use 'due_default_limit', which caps the WORK QUEUE only, or pass `limit=` per call"},
    {"max_reference_classes",
     "nothing reads it, and no function in this version takes it. `build_calibration` checks its floor against "
     "the INDEPENDENT count it derives itself (`distinct_reference_classes`); a cap on how many classes may be "
     "counted has no consumer to be a cap for"},
    {"simulation_min_runs", kSimulationReason},
    {"calibration_margin", kSimulationReason},
    {"max_population", kSimulationReason},
    {"max_rounds", kSimulationReason},
};

constexpr const char* kPlaceholderTail =
    " \u2014 this loader does not expand placeholders, so the literal string is used. Read the value in "
    "application code, or use an QUARLO_* environment override for a top-level scalar field";

// The repr shows a key's type as well as its text: the text key "1" appears as '1' and the integer
// key as 1. Plain, which gives the bare text, serves for the leading parts of a location.
std::string Quoted(py::handle key) { return qo::py::Repr(key); }

std::string Plain(py::handle key) { return qo::py::Str(key); }

// The mapping's keys sorted: text keys by code point first, then any other keys by their repr.
std::vector<py::object> SortedKeys(py::handle mapping) {
  // Python refuses to order text against other types, so a mapping with the keys "b", 2 and "a"
  // would raise TypeError if sorted in one go. Split in two it gives "a", "b", 2. Sorting the rest
  // by repr lets mixed types compare, at the price of text order among numbers: 10 comes before 9.
  py::list text_keys, other_keys;
  for (py::handle key : mapping) (PyUnicode_Check(key.ptr()) ? text_keys : other_keys).append(key);
  py::handle sorted = qo::py::Imported(qo::py::ImportName::kBuiltinsSorted);
  std::vector<py::object> out;
  for (py::handle k : sorted(text_keys)) out.push_back(py::reinterpret_borrow<py::object>(k));
  for (py::handle k : sorted(other_keys, py::arg("key") = qo::py::Imported(qo::py::ImportName::kBuiltinsRepr))) {
    out.push_back(py::reinterpret_borrow<py::object>(k));
  }
  return out;
}

using qo::py::MappingGet;

// `key in set`, where an unhashable key is in no field table.
bool InFieldTable(py::handle set, py::handle key) {
  // A mapping class other than dict may yield keys that cannot be hashed. Only the TypeError this
  // causes is read as "not a field"; any other exception raised by a key's own hash or comparison
  // goes on to the caller.
  try {
    return set.contains(key);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_TypeError)) return false;  // an unhashable key is in no field table
    throw;
  }
}

// The length is passed separately because the table arrives as a bare pointer. Null means that no
// record describes the section, which includes a section key that is not text, since raw mappings
// can hold any key type.
const char* ModelFor(const Reason* table, size_t n, py::handle section) {
  if (!PyUnicode_Check(section.ptr())) return nullptr;
  std::string s = qo::py::Utf8(section);
  for (size_t i = 0; i < n; ++i) {
    if (s == table[i].key) return table[i].text;
  }
  return nullptr;
}

// None means there is no such record, which differs from an empty set: callers stop on None,
// whereas an empty set would have them report each key as undeclared.
py::object ModelFields(py::handle name) {
  if (!PyUnicode_Check(name.ptr())) return py::none();
  const RecordSpec* spec = FindSpec(qo::py::Utf8(name));
  if (spec == nullptr) return py::none();
  py::set fields;
  for (const FieldSpec& f : spec->fields) qo::py::SetAdd(fields, py::str(f.name));
  return fields;
}

// Goes from section to record name to field names: "providers" leads to the fields of
// ProviderConfig, while a section outside kEntryModels, such as "logging", gives None.
py::object EntryFields(py::handle section) {
  const char* model = ModelFor(kEntryModels, std::size(kEntryModels), section);
  if (model == nullptr) return py::none();
  return ModelFields(py::str(model));
}

// The match is exact and case-sensitive, and only the section "prediction" has such keys: "store"
// is recognised there, "Store" is not.
bool IsRecognised(const std::string& section, py::handle key) {
  if (section != "prediction" || !PyUnicode_Check(key.ptr())) return false;
  std::string k = qo::py::Utf8(key);
  for (const char* r : kRecognisedPredictionKeys) {
    if (k == r) return true;
  }
  return false;
}

const char* UnhonouredReason(const std::string& section, py::handle key) {
  if (section != "prediction" || !PyUnicode_Check(key.ptr())) return nullptr;
  std::string k = qo::py::Utf8(key);
  for (const Reason& r : kUnhonouredPredictionKeys) {
    if (k == r.key) return r.text;
  }
  return nullptr;
}

// Notes the undeclared keys that stand directly in the section. The order of the tests picks the
// most useful wording: a key honoured under options is pointed there, a known but unhonoured key
// gets its reason, and the rest are just reported as dropped.
void SectionFieldNotes(const std::string& section, py::handle entries, py::list& notes) {
  const char* model = ModelFor(kSectionModels, std::size(kSectionModels), py::str(section));
  if (model == nullptr || !IsMapping(entries)) return;
  py::object fields = ModelFields(py::str(model));
  if (fields.is_none()) return;
  for (const py::object& key : SortedKeys(entries)) {
    if (InFieldTable(fields, key)) continue;
    std::string head = "config key " + section + "." + Quoted(key);
    if (IsRecognised(section, key)) {
      notes.append(head + " is not a field of " + model + " and was dropped -- this engine takes it under " + section +
                   ".options: instead, where it IS honoured");
    } else if (const char* reason = UnhonouredReason(section, key)) {
      notes.append(head + " is not a field of " + model + " and was dropped. This engine takes " + section +
                   " knobs under " + section + ".options:, and even there " + reason);
    } else {
      notes.append(head + " is not part of " + model + " and was dropped");
    }
  }
}

// Covers the keys inside prediction.options, which the field check above does not look into.
// "store" gives no note, "max_rounds" gives its reason, and an unknown key gets the list of
// honoured ones.
void OptionNotes(const std::string& section, py::handle entries, py::list& notes) {
  if (section != "prediction" || !IsMapping(entries)) return;
  py::object options = MappingGet(entries, "options");
  if (options.is_none() || !IsMapping(options)) return;
  std::string honoured = "[";
  for (const char* r : kRecognisedPredictionKeys) {
    // The string holds just "[" on the first pass, so its size of 1 suppresses the separator
    // there. The result looks like a Python list: ['calibration_min_n', 'due_default_limit', ...].
    honoured += std::string(honoured.size() > 1 ? ", " : "") + "'" + r + "'";
  }
  honoured += "]";
  for (const py::object& key : SortedKeys(options)) {
    if (IsRecognised(section, key)) continue;
    std::string head = "config key " + section + ".options." + Quoted(key);
    if (const char* reason = UnhonouredReason(section, key)) {
      notes.append(head + " parsed but " + reason);
    } else {
      notes.append(head + " is not a knob this version recognises and nothing reads it. Honoured here: " + honoured);
    }
  }
}

void PlaceholderNotes(py::handle value, const std::string& path, py::list& notes, int depth = 0) {
  // The raw mapping comes from Python and may contain itself, so without a bound the recursion
  // could exhaust the stack. A section's own value has depth 0; text nested more than 900 levels
  // below it gives no note.
  if (depth > 900) return;
  if (PyUnicode_Check(value.ptr())) {
    py::handle finditer = qo::py::Once([] {
      // Needs at least one character between the braces and a closing brace: "${HOST}:${PORT}"
      // gives two notes, "${}" and "$HOST" none. The pattern is compiled once and its bound
      // finditer is reused by later calls.
      py::object pattern = qo::py::Imported(qo::py::ImportName::kReCompile)(R"(\$\{[^}]+\})");
      return py::object(pattern.attr("finditer"));
    });
    for (py::handle match : finditer(value)) {
      notes.append(py::str("config " + path + " contains ") + py::str(match.attr("group")()) + py::str(kPlaceholderTail));
    }
  } else if (IsMapping(value)) {
    for (py::handle item : value.attr("items")()) {
      py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
      // Only values are searched, not keys. The path grows with the descent, so {"logging":
      // {"handlers": ["${X}"]}} is reported at logging.handlers[0].
      PlaceholderNotes(kv[1], path + "." + Plain(kv[0]), notes, depth + 1);
    }
  } else if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
    size_t i = 0;
    for (py::handle item : value) {
      PlaceholderNotes(item, path + "[" + std::to_string(i) + "]", notes, depth + 1);
      ++i;
    }
  }
}

py::list UnhonouredNotes(py::object raw) {
  py::list notes;
  // 1. Sections nothing reads.
  for (const Reason& r : kUnreadSections) {
    py::object value = MappingGet(raw, r.key);
    // An empty section such as `providers: {}` sets nothing that could go unread, so it gets no
    // note.
    if (!value.is_none() && qo::py::Truthy(value)) {
      notes.append("config section " + Quoted(py::str(r.key)) + " parsed but " + r.text);
    }
  }
  // 2. Sections described by one record, in sorted order.
  for (const char* section : {"prediction"}) {
    py::object entries = MappingGet(raw, section);
    SectionFieldNotes(section, entries, notes);
    OptionNotes(section, entries, notes);
  }
  // 3. Undeclared keys inside provider and agent entries.
  for (py::handle item : raw.attr("items")()) {
    py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
    py::object fields = EntryFields(kv[0]);
    // Sections without entry records end here, as does a section whose value is not a mapping.
    // Below, entries come in the mapping's own order and only the keys within an entry are sorted.
    if (fields.is_none() || !IsMapping(kv[1])) continue;
    const char* model = ModelFor(kEntryModels, std::size(kEntryModels), kv[0]);
    for (py::handle entry_item : kv[1].attr("items")()) {
      py::tuple entry = py::reinterpret_borrow<py::tuple>(entry_item);
      if (!IsMapping(entry[1])) continue;
      for (const py::object& key : SortedKeys(entry[1])) {
        if (InFieldTable(fields, key)) continue;
        notes.append("config key " + Plain(kv[0]) + "." + Plain(entry[0]) + "." + Quoted(key) + " is not part of " +
                     model + " and was dropped");
      }
    }
  }
  // 4. Placeholders anywhere.
  for (py::handle item : raw.attr("items")()) {
    py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
    PlaceholderNotes(kv[1], Plain(kv[0]), notes);
  }
  return notes;
}

void WarnUnhonoured(py::object raw) {
  // The whole list is built before anything is logged, so an exception while collecting leaves no
  // partial set of warnings.
  py::list notes = UnhonouredNotes(raw);
  if (notes.empty()) return;
  py::object logger = py::reinterpret_borrow<py::object>(qo::py::HostLogger("quarlo.config.honesty"));
  // The note is passed as an argument to "%s" and not as the format itself, because it quotes keys
  // and values from the configuration, where a "%" would otherwise be taken for a format
  // directive.
  for (py::handle note : qo::py::ItemsCopy(notes)) qo::py::LogWarning(logger, "%s", note);
}

}  // namespace
}  // namespace qo::mod::config::honesty

namespace qo::modules {

void BindConfigHonesty(py::module_& m) {
  using namespace ::qo::mod::config::honesty;
  m.doc() = "Notes on configuration that is accepted but not acted on, logged on the logger quarlo.config.honesty.";
  // The dicts published below are copies for Python readers. The functions of this module consult
  // the C++ tables, so changing these dicts does not change the notes.
  py::dict unread, entry_models, section_models, recognised, unhonoured;
  for (const Reason& r : kUnreadSections) unread[r.key] = r.text;
  for (const Reason& r : kEntryModels) entry_models[r.key] = r.text;
  for (const Reason& r : kSectionModels) section_models[r.key] = r.text;
  py::list keys;
  for (const char* k : kRecognisedPredictionKeys) keys.append(k);
  recognised["prediction"] = py::frozenset(keys);
  py::dict reasons;
  for (const Reason& r : kUnhonouredPredictionKeys) reasons[r.key] = r.text;
  unhonoured["prediction"] = reasons;
  m.attr("_UNREAD_SECTIONS") = unread;
  m.attr("_ENTRY_MODELS") = entry_models;
  m.attr("_SECTION_MODELS") = section_models;
  m.attr("_RECOGNISED_OPTION_KEYS") = recognised;
  m.attr("_UNHONOURED_OPTION_KEYS") = unhonoured;
  // Compiled on its first lookup (re compiles in Python).
  qo::py::BindHostNamesOnFirstLookup(m, {{"_PLACEHOLDER", nullptr, nullptr, [](py::module_&) -> py::object {
                                           // Must stay the same expression as the one in
                                           // PlaceholderNotes, which compiles its own and does not
                                           // read this attribute.
                                           return qo::py::Imported(qo::py::ImportName::kReCompile)(R"(\$\{[^}]+\})");
                                         }}});
  m.def("unhonoured_notes", &UnhonouredNotes, py::arg("raw"),
        "The notes on the raw configuration mapping `raw`, in order: unread sections, prediction keys, undeclared "
        "provider and agent entry keys, placeholders. Neither logs nor changes `raw`.");
  m.def("warn_unhonoured", &WarnUnhonoured, py::arg("raw"),
        "Logs each note of `unhonoured_notes(raw)` as a warning on the logger \"quarlo.config.honesty\".");
  m.def("_model_fields", &ModelFields, py::arg("name"), "The declared field names of the schema record `name`, or None.");
  m.def("_entry_fields", &EntryFields, py::arg("section"),
        "The declared field names of one entry of `section`, or None for a section without entry records.");
}

}  // namespace qo::modules
