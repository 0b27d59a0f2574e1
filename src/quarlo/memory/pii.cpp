// quarlo.memory.pii: the PII detector (e-mail addresses, Indonesian phone, identity and tax numbers,
// card numbers, API keys, bearer tokens, JSON Web Tokens) with per-category confidences, overlap
// resolution and masking, and the masking of a memory record's free-text fields. The patterns run
// in src/lib/pii over the text's code points; offsets are Python's character offsets.
#include <array>
#include <string>
#include <vector>

#include "lib/pii/pii.hpp"
#include "bridge/gil.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "bridge/record_fields.hpp"
#include "quarlo/memory/pipeline/steps.hpp"

namespace qo::mod::memory::pii {

namespace py = pybind11;
using ::qo::pii::Category;

struct PIIMatchRec {
  py::object type, value, start, end, confidence;
};

struct Detector {
  std::vector<Category> patterns;  // enabled categories, first mention of each, in order
  py::object categories;           // the list of categories as given (or all eight)
};

namespace {

constexpr const char* kMarker = "[REDACTED]";
constexpr const char* kMembers[::qo::pii::kCategoryCount] = {"EMAIL",   "PHONE",        "NIK",      "NPWP",
                                                               "CREDIT_CARD", "API_KEY", "BEARER_TOKEN",
                                                               "JWT_TOKEN"};
constexpr Py_ssize_t kReleaseGilAt = 1 << 16;  // characters

// The PIICategory member of `c`, looked up on first use and kept.
// REQUIRES: not called by the bind (the class is read through the import table).
py::handle Member(Category c) {
  const auto& members = *qo::py::Once([] {
    auto out = std::make_unique<std::array<PyObject*, ::qo::pii::kCategoryCount>>();
    py::handle cls = qo::py::Imported(qo::py::ImportName::kPIICategory);
    for (int i = 0; i < ::qo::pii::kCategoryCount; ++i) (*out)[i] = py::object(cls.attr(kMembers[i])).release().ptr();
    return out;
  });
  return members[static_cast<int>(c)];
}

constexpr char kLogger[] = "quarlo.memory.pii";

bool DebugOn() {
  py::object on = qo::py::HostLogger(kLogger).attr(qo::py::Name("isEnabledFor"))(10);
  return qo::py::Truthy(on);
}

// A str's code points: the string's own storage when it is already UCS-4, else a widened copy.
class CodePoints {
 public:
  explicit CodePoints(py::handle text) {
    PyObject* s = text.ptr();
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    int kind = PyUnicode_KIND(s);
    const void* data = PyUnicode_DATA(s);
    if (kind == PyUnicode_4BYTE_KIND) {
      view_ = ::qo::pii::Text(static_cast<const char32_t*>(data), static_cast<size_t>(n));
      return;
    }
    owned_.resize(static_cast<size_t>(n));
    if (kind == PyUnicode_1BYTE_KIND) {
      const Py_UCS1* p = static_cast<const Py_UCS1*>(data);
      for (Py_ssize_t i = 0; i < n; ++i) owned_[static_cast<size_t>(i)] = p[i];
    } else {
      const Py_UCS2* p = static_cast<const Py_UCS2*>(data);
      for (Py_ssize_t i = 0; i < n; ++i) owned_[static_cast<size_t>(i)] = p[i];
    }
    view_ = ::qo::pii::Text(owned_.data(), owned_.size());
  }
  ::qo::pii::Text view() const { return view_; }

 private:
  std::u32string owned_;
  ::qo::pii::Text view_;
};

void RequireText(py::handle text, const char* what) {
  if (!PyUnicode_Check(text.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be str, got " + qo::py::TypeName(text));
  }
}

// The surviving findings of the detector's categories in `text` (a str).
std::vector<::qo::pii::Match> Findings(const Detector& d, py::handle text) {
  RequireText(text, "text");
  Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
  if (n == 0) return {};
  std::vector<::qo::pii::Match> found;
  {
    CodePoints cps(text);
    if (n >= kReleaseGilAt) {
      qo::py::ReleasedGil release;
      found = ::qo::pii::Detect(d.patterns, cps.view());
    } else {
      found = ::qo::pii::Detect(d.patterns, cps.view());
    }
  }
  if (DebugOn()) {
    qo::py::LogDebug(kLogger, "Detected %d PII matches in %d chars", found.size(), n);
  }
  return found;
}

py::object Substring(py::handle text, size_t start, size_t end) {
  return qo::py::Steal(
      PyUnicode_Substring(text.ptr(), static_cast<Py_ssize_t>(start), static_cast<Py_ssize_t>(end)));
}

py::list Detect(py::object self, py::object text) {
  std::vector<::qo::pii::Match> found = Findings(qo::py::Self<Detector>(self), text);
  py::list out;
  py::handle cls(qo::py::Imported(qo::py::ImportName::kPIIMatch).ptr());
  // A long text may hold very many findings: threads waiting for the GIL are let in as they are made
  // (the text is the caller's and unchanging). The list grows by appends, so that code run meanwhile
  // (the match class's, another thread's) never meets an empty place in it.
  qo::py::GilTurns turns;
  for (size_t i = 0; i < found.size(); ++i) {
    turns.Step();
    const auto& m = found[i];
    py::object match = cls(Member(m.category), Substring(text, m.start, m.end),
                           py::int_(m.start), py::int_(m.end), py::float_(m.confidence));
    if (PyList_Append(out.ptr(), match.ptr()) != 0) throw py::error_already_set();
  }
  return out;
}

py::object MaskWith(const Detector& d, py::handle text) {
  std::vector<::qo::pii::Match> found = Findings(d, text);
  if (found.empty()) return py::reinterpret_borrow<py::object>(text);
  py::list pieces;
  size_t prev = 0;
  py::str marker(kMarker);
  qo::py::GilTurns turns;
  for (const auto& m : found) {
    turns.Step();
    pieces.append(Substring(text, prev, m.start));
    pieces.append(marker);
    prev = m.end;
  }
  pieces.append(Substring(text, prev, static_cast<size_t>(PyUnicode_GET_LENGTH(text.ptr()))));
  return py::str("").attr(qo::py::Name("join"))(pieces);
}

// `text` with each of `matches` (PIIMatch-like, in order) replaced by the marker, cut as Python
// slices cut: text[previous end:start] before each marker, text[last end:] after the last.
py::object MaskMatches(py::handle text, py::handle matches) {
  auto slice = [&](py::handle from, py::handle to) {
    py::object range = qo::py::Steal(PySlice_New(from.ptr(), to.ptr(), nullptr));
    py::object piece = qo::py::Steal(PyObject_GetItem(text.ptr(), range.ptr()));
    if (!piece) throw py::error_already_set();
    return piece;
  };
  py::list pieces;
  py::str marker(kMarker);
  py::object prev = py::int_(0);
  qo::py::GilTurns turns;
  for (py::handle m : matches) {
    turns.Step();
    pieces.append(slice(prev, m.attr(qo::py::Name("start"))));
    pieces.append(marker);
    prev = m.attr(qo::py::Name("end"));
  }
  if (py::len(pieces) == 0) return py::reinterpret_borrow<py::object>(text);
  pieces.append(slice(prev, py::none()));
  return py::str("").attr(qo::py::Name("join"))(pieces);
}

// mask runs detect: a subclass's own detect finds what is masked.
py::object Mask(py::object self, py::object text) {
  if (const Detector* d = qo::py::AsKeeping<Detector>(self, {"detect"})) return MaskWith(*d, text);
  RequireText(text, "text");
  return MaskMatches(text, self.attr(qo::py::Name("detect"))(text));
}

bool HasPii(py::object self, py::object text) {
  const Detector& d = qo::py::Self<Detector>(self);
  RequireText(text, "text");
  Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
  if (n == 0) return false;
  CodePoints cps(text);
  // A long text is scanned without the GIL, as detect scans it (a str does not change).
  auto first = [&]() -> const Category* {
    for (const Category& c : d.patterns) {
      if (::qo::pii::Occurs(c, cps.view())) return &c;
    }
    return nullptr;
  };
  const Category* found = nullptr;
  if (n >= kReleaseGilAt) {
    qo::py::ReleasedGil release;
    found = first();
  } else {
    found = first();
  }
  if (found == nullptr) return false;
  if (DebugOn()) qo::py::LogDebug(kLogger, "PII found (%s) in text", ::qo::pii::CategoryValue(*found));
  return true;
}

// A category from a PIICategory member or its value text.
Category ToCategory(py::handle item) {
  if (PyUnicode_Check(item.ptr())) {
    std::string v = qo::py::Str(item);
    for (int i = 0; i < ::qo::pii::kCategoryCount; ++i) {
      if (v == ::qo::pii::CategoryValue(static_cast<Category>(i))) return static_cast<Category>(i);
    }
  }
  std::string accepted;
  for (int i = 0; i < ::qo::pii::kCategoryCount; ++i) {
    accepted += std::string(i ? ", " : "") + "'" + ::qo::pii::CategoryValue(static_cast<Category>(i)) + "'";
  }
  qo::py::RaiseBuiltin(PyExc_ValueError, "categories must hold PIICategory members (or their values " + accepted +
                                             "), got " + qo::py::Repr(item));
}

Detector MakeDetector(py::object categories) {
  Detector d;
  py::list given;
  if (!categories.is_none()) {
    if (PyUnicode_Check(categories.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "categories must be a list of PIICategory, not a single string: " +
                                                qo::py::Repr(categories) + "; write [" + qo::py::Repr(categories) +
                                                "] instead");
    }
    for (py::handle item : categories) {
      ToCategory(item);
      given.append(item);
    }
  }
  if (py::len(given) == 0) {
    for (int i = 0; i < ::qo::pii::kCategoryCount; ++i) given.append(Member(static_cast<Category>(i)));
  }
  for (py::handle item : given) {
    Category c = ToCategory(item);
    bool seen = false;
    for (Category p : d.patterns) seen = seen || p == c;
    if (!seen) d.patterns.push_back(c);
  }
  d.categories = given;
  if (DebugOn()) {
    py::list values;  // the log's text only
    for (py::handle item : given) values.append(py::str(::qo::pii::CategoryValue(ToCategory(item))));
    qo::py::LogDebug(kLogger, "PIIDetector initialized with categories: %s", values);
  }
  return d;
}

// The matched text of a confidence function's argument: a str, or a match object's group(0).
py::object MatchedText(py::handle match) {
  if (PyUnicode_Check(match.ptr())) return py::reinterpret_borrow<py::object>(match);
  py::object text = match.attr(qo::py::Name("group"))(0);
  RequireText(text, "match.group(0)");
  return text;
}

double ConfidenceOf(Category c, py::handle match) {
  py::object text = MatchedText(match);
  CodePoints cps(text);
  return ::qo::pii::Confidence(c, cps.view());
}

// --- record masking ---

// The detector's mask of `text`: the built-in masking directly where the detector's mask and detect
// are still PIIDetector's own, else its mask called.
py::object MaskText(py::handle detector, py::handle text) {
  if (const Detector* d = qo::py::AsKeeping<Detector>(detector, {"mask", "detect"})) return MaskWith(*d, text);
  return detector.attr(qo::py::Name("mask"))(text);
}

// A record's metadata may be large: one GilTurns for the whole tree lets threads waiting for the GIL
// in every few values, at any level. Each value is held by its iterator while it is read; a dict
// another thread resizes meanwhile fails as a Python loop over its items would.
py::object MaskTree(py::handle value, py::handle detector, qo::py::GilTurns& turns) {
  turns.Step();
  if (PyUnicode_Check(value.ptr())) return MaskText(detector, value);
  bool is_dict = PyDict_Check(value.ptr());
  bool is_list = !is_dict && PyList_Check(value.ptr());
  if (!is_dict && !is_list) return py::reinterpret_borrow<py::object>(value);
  if (Py_EnterRecursiveCall(" while masking metadata") != 0) throw py::error_already_set();
  struct Leave {
    ~Leave() { Py_LeaveRecursiveCall(); }
  } leave;
  if (is_dict) {
    py::dict out;
    py::object items = py::reinterpret_borrow<py::object>(value).attr(qo::py::Name("items"))();
    for (py::handle kv : items) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
      out[pair[0]] = MaskTree(pair[1], detector, turns);
    }
    return out;
  }
  py::list out;
  for (py::handle item : value) out.append(MaskTree(item, detector, turns));
  return out;
}

py::object MaskRecordText(py::object record, py::object detector) {
  record.attr(qo::py::Name("content")) = MaskText(detector, record.attr(qo::py::Name("content")));
  // Read without making what a record holds none of yet: only a masked copy is ever stored back.
  py::object metadata = qo::py::PeekAttr(record, "metadata");
  qo::py::GilTurns turns;
  if (qo::py::Truthy(metadata)) record.attr(qo::py::Name("metadata")) = MaskTree(metadata, detector, turns);
  py::object tags = qo::py::PeekAttrOr(record, "tags", py::none());
  if (!tags.is_none() && qo::py::Truthy(tags)) {
    py::list masked;
    for (py::handle tag : tags) {
      turns.Step();
      masked.append(PyUnicode_Check(tag.ptr()) ? MaskText(detector, tag) : py::reinterpret_borrow<py::object>(tag));
    }
    record.attr(qo::py::Name("tags")) = masked;
  }
  py::object category = qo::py::AttrOr(record, "category", py::none());
  if (PyUnicode_Check(category.ptr()) && PyUnicode_GET_LENGTH(category.ptr()) > 0) {
    record.attr(qo::py::Name("category")) = MaskText(detector, category);
  }
  return record;
}

void Bind(py::module_& m) {
  m.doc() =
      "Detection and masking of personal data and credentials in memory text, and the masking of a record's "
      "free-text fields before it is written.";
  std::vector<std::pair<const char*, const char*>> members;
  py::object category_cls = qo::py::MakeEnumClass(
      m, "PIICategory",
      {{"EMAIL", "email"}, {"PHONE", "phone"}, {"NIK", "nik"}, {"NPWP", "npwp"}, {"CREDIT_CARD", "credit_card"},
       {"API_KEY", "api_key"}, {"BEARER_TOKEN", "bearer_token"}, {"JWT_TOKEN", "jwt_token"}},
      qo::py::EnumKind::kStr, "The categories of personal data and credentials the detector finds, in its default scan order.");
  qo::py::MakeEnumClass(m, "PIIPolicy", {{"ALLOW", "allow"}, {"MASK", "mask"}, {"REJECT", "reject"},
                                          {"AUDIT", "audit"}},
                         qo::py::EnumKind::kStr, "What a writer does with detected PII.");

  qo::py::Record<PIIMatchRec> match(m, "PIIMatch",
                                    "One finding: its category, the matched text, its character offsets "
                                    "[start, end) and the category's confidence for it.");
  match.field("type", &PIIMatchRec::type)
      .field("value", &PIIMatchRec::value)
      .field("start", &PIIMatchRec::start)
      .field("end", &PIIMatchRec::end)
      .field("confidence", &PIIMatchRec::confidence)
      // A finding holds a category member, a str and numbers: out of the collector, however many a
      // long text gives, until something else is stored in it.
      .untracked_while_atomic();
  qo::py::SetRecordSignature(m.attr(qo::py::Name("PIIMatch")), 5);

  // The eight confidence functions, taking the matched text or a match object (group(0) is read).
  py::dict pattern_map;
  const char* fn_names[::qo::pii::kCategoryCount] = {
      "_email_confidence",       "_phone_confidence",   "_nik_confidence",    "_npwp_confidence",
      "_credit_card_confidence", "_api_key_confidence", "_bearer_confidence", "_jwt_confidence"};
  for (int i = 0; i < ::qo::pii::kCategoryCount; ++i) {
    Category c = static_cast<Category>(i);
    qo::py::DefEagerFunction(m, fn_names[i], py::cpp_function([c](py::object match) { return ConfidenceOf(c, match); }),
                         "match", "The category's confidence for a match (its text, or a match object).");
    pattern_map[category_cls.attr(kMembers[i])] =
        py::make_tuple(py::str(::qo::pii::PatternSource(c)), m.attr(fn_names[i]));
  }

  py::class_<Detector> cls(
      m, "PIIDetector",
      "Finds personal data and credentials in text by one fixed pattern per category (compiled once per "
      "process), scores each finding, keeps the longest of overlapping findings and masks them.",
      qo::py::GcMembers<Detector, &Detector::categories>());
  cls.def(py::init([](py::object categories) { return MakeDetector(std::move(categories)); }),
          py::arg("categories") = py::none());
  pipeline::steps::WrapInit(cls, "self, categories=None", "A detector for `categories` (PIICategory members); None or an empty list enables all "
                       "eight.");
  cls.attr(qo::py::Name("_PATTERN_MAP")) = pattern_map;
  cls.def_property_readonly("_categories", [](const Detector& d) { return py::list(d.categories); });
  cls.def_property_readonly("_patterns", [pattern_map](const Detector& d) {
    py::dict out;
    for (Category c : d.patterns) {
      py::handle key = Member(c);
      out[key] = pattern_map[key];
    }
    return out;
  });
  qo::py::DefEagerFunction(cls, "detect", py::cpp_function(&Detect), "self, text",
                       "All findings in `text` as PIIMatch, in ascending order of start: at one start the longest "
                       "wins (the earlier category on a tie) and a finding that starts inside a kept one is "
                       "dropped. Offsets count characters.");
  qo::py::DefEagerFunction(cls, "mask", py::cpp_function(&Mask), "self, text",
                       "`text` with every finding of detect replaced by \"[REDACTED]\" (the same object when "
                       "nothing is found); a subclass's own detect gives the findings.");
  qo::py::DefEagerFunction(cls, "has_pii", py::cpp_function(&HasPii), "self, text",
                       "Whether any enabled pattern occurs in `text`.");

  qo::py::DefEagerFunction(m, "mask_record_text", py::cpp_function(&MaskRecordText), "record, detector",
                       "Masks the record's content, metadata values (at every level of dicts and lists; keys are "
                       "kept), string tags and non-empty category in place with `detector`'s mask (a subclass's own "
                       "mask, or detect, is called); returns the record. "
                       "The record gets new metadata and tags containers: the old ones are left as they were. Large "
                       "metadata or many tags let other threads run every few values, as a Python loop would: each "
                       "container is read as iterating it reads it (a dict changed in size meanwhile raises "
                       "RuntimeError, a value another thread puts in a list ahead of the read is masked).");
  qo::py::DefEagerFunction(m, "_mask_tree", py::cpp_function([](py::object value, py::object detector) {
                         qo::py::GilTurns turns;
                         return MaskTree(value, detector, turns);
                       }),
                       "value, detector",
                       "A str masked, a dict or list rebuilt with masked values, anything else unchanged.");
  m.attr(qo::py::Name("__all__")) = py::list(py::make_tuple("PIICategory", "PIIDetector", "PIIMatch", "PIIPolicy", "mask_record_text"));
}

}  // namespace

}  // namespace qo::mod::memory::pii

namespace qo::modules {
void BindMemoryPii(pybind11::module_& m) { qo::mod::memory::pii::Bind(m); }
}  // namespace qo::modules
