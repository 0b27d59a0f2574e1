// quarlo.memory.profiles: the per-type profile of every memory type (default time-to-live, base
// importance, recency half-life, retrieval boost, promotability) and the lookup profile_for.
#include <cmath>

#include "bridge/bridge.hpp"
#include "quarlo/memory/types.hpp"

namespace qo::mod::memory::profiles {

namespace py = pybind11;

// Builds one frozen profile per memory type at import and serves them from a dict shared with
// Python. Bind defines the class, wraps its `__init__` with value checks, and only then fills the
// table, so the built-in rows pass the same checks as a caller's profile. ProfileFor looks a type
// up in that dict and answers with the default profile when it finds none. Table and fallback are
// held both by the module and by the lookup function.
struct TypeProfile {
  py::object default_ttl, base_importance, half_life_days, retrieval_boost, promotable;
};

namespace {

// `table` and `fallback`: the TYPE_PROFILES and DEFAULT_PROFILE the bind made (the very objects, so
// a caller that edits the table in place is seen).
py::object ProfileFor(const py::dict& table, const py::object& fallback, py::object memory_type) {
  // None is answered before the lookup, so an entry stored under None in the table would not be
  // used.
  if (memory_type.is_none()) return py::reinterpret_borrow<py::object>(fallback);
  // Returns a borrowed reference, and null both for a missing key and for an error; PyErr_Occurred
  // below tells the two apart. A text finds an entry only if it hashes and compares equal to the
  // key.
  PyObject* found = PyDict_GetItemWithError(table.ptr(), memory_type.ptr());
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) {
    // An unhashable value is no memory type either.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    // The error must be cleared before a normal return, since Python rejects a result that comes
    // with an exception set.
    PyErr_Clear();
  }
  return py::reinterpret_borrow<py::object>(fallback);
}

void Bind(py::module_& m) {
  m.doc() = "Per-type memory profiles: default time-to-live, base importance, half-life, retrieval boost.";
  qo::py::Record<TypeProfile> rec(m, "TypeProfile",
                                  "The immutable profile of one memory type. Profiles compare by value and hash.");
  // The field order is used in two more places, the signature text given to `__init__` and the
  // positional call that fills the table; change them together. Freezing matters because
  // ProfileFor hands every caller the same entry.
  rec.field("default_ttl", &TypeProfile::default_ttl, qo::py::kNone,
            "The time-to-live in seconds given to a new memory of this type that has none; None for no expiry.")
      .field("base_importance", &TypeProfile::base_importance, qo::py::Factory([] { return py::float_(0.3); }),
             "The least importance a memory of this type is stored with.")
      .field("half_life_days", &TypeProfile::half_life_days, qo::py::Factory([] { return py::float_(90.0); }),
             "The time scale, in days, of the type's recency decay.")
      .field("retrieval_boost", &TypeProfile::retrieval_boost, qo::py::Factory([] { return py::float_(1.0); }),
             "The factor applied to the type's retrieval score.")
      .field("promotable", &TypeProfile::promotable, qo::py::Factory([] { return py::bool_(false); }),
             "Whether consolidation may promote memories of this type.")
      .frozen();
  py::object cls = rec.cls();
  // The recency signal divides an entry's age by half_life_days: a profile without a positive,
  // finite half-life is refused where it is made.
  PyObject* record_init = py::object(cls.attr(qo::py::Name("__init__"))).release().ptr();
  // The first `__init__` is fetched before this replaces it; fetched afterwards, the wrapper would
  // call itself without end. Its reference was released and is never dropped, so the captured raw
  // pointer stays valid.
  qo::py::DefEagerFunction(
      cls, "__init__",
      py::cpp_function([record_init](py::object self, py::args args, py::kwargs kwargs) {
        py::handle init(record_init);
        // Runs first so that the checks can read the fields back from `self`, which covers
        // positional, keyword and default values alike.
        init(self, *args, **kwargs);
        qo::py::ReadTime(self.attr(qo::py::Name("default_ttl")), "TypeProfile default_ttl", qo::py::kKeptAsGiven);
        py::object h = self.attr(qo::py::Name("half_life_days"));
        // In Python bool is a subclass of int, so without the last test True would pass as a
        // half-life of one day.
        bool number = (PyFloat_Check(h.ptr()) || PyLong_Check(h.ptr())) && !PyBool_Check(h.ptr());
        // own number: half_life_days, a float or an int (never a bool) checked above
        double v = number ? PyFloat_AsDouble(h.ptr()) : 0.0;
        // -1.0 is both a possible value and PyFloat_AsDouble's error mark. An int too large for a
        // double, such as 10**400, raises OverflowError here; a real -1 goes on to the ValueError
        // below.
        if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        // Written as !(v > 0.0) because every comparison with NaN is false: v <= 0.0 would let NaN
        // through. Zero is refused as well.
        if (!number || !(v > 0.0) || std::isinf(v)) {
          qo::py::RaiseBuiltin(PyExc_ValueError,
                               "half_life_days must be a positive number of days, got " + qo::py::ShownRepr(h));
        }
      }),
      "self, default_ttl=None, base_importance=0.3, half_life_days=90.0, retrieval_boost=1.0, promotable=False",
      nullptr);
  py::handle memory_type = types::MemoryTypeClass();
  struct Row {
    const char* type;
    long ttl;  // 0: none
    double importance, half_life, boost;
    bool promotable;
  };
  const Row rows[] = {
      {"WORKING", 3600, 0.2, 1.0, 1.0, true},      {"CONTEXT", 86400, 0.3, 7.0, 1.0, false},
      {"INTERACTION", 0, 0.3, 14.0, 1.0, true},    {"EVENT", 0, 0.4, 30.0, 1.0, false},
      {"EPISODE", 0, 0.4, 60.0, 1.0, false},       {"FACT", 0, 0.6, 365.0, 1.2, false},
      {"PREFERENCE", 0, 0.7, 730.0, 1.3, false},   {"RELATIONSHIP", 0, 0.5, 365.0, 1.0, false},
      {"SUMMARY", 0, 0.6, 180.0, 1.1, false},      {"PROCEDURE", 0, 0.7, 730.0, 1.2, false},
      {"REFLECTION", 0, 0.6, 180.0, 1.1, false},   {"SYSTEM", 0, 0.8, 3650.0, 1.0, false},
  };
  py::dict table;
  for (const Row& r : rows) {
    // Both branches are made py::object because none and int_ share no common type. WORKING's 3600
    // becomes an int of one hour in seconds; FACT's 0 becomes None, no expiry.
    py::object ttl = r.ttl == 0 ? py::object(py::none()) : py::object(py::int_(r.ttl));
    // Each row's name must be an attribute of the MemoryType class, else this throws and the
    // import fails.
    table[memory_type.attr(r.type)] = cls(ttl, r.importance, r.half_life, r.boost, r.promotable);
  }
  py::object fallback = cls();
  // The module and the lookup hold the same dict. Editing it in place changes what profile_for
  // returns; binding TYPE_PROFILES to another dict does not.
  m.attr(qo::py::Name("TYPE_PROFILES")) = table;
  m.attr(qo::py::Name("DEFAULT_PROFILE")) = fallback;
  m.attr(qo::py::Name("MemoryType")) = memory_type;
  // The captures copy references, not contents, and keep both objects alive as long as the
  // function.
  py::cpp_function profile_for([table, fallback](py::object memory_type) {
    return ProfileFor(table, fallback, std::move(memory_type));
  });
  qo::py::DefEagerFunction(m, "profile_for", profile_for, "memory_type",
                       "The profile of `memory_type` (a MemoryType or its value text); DEFAULT_PROFILE for None "
                       "or any value that is no memory type. Returns the shared table entry itself.");
  qo::py::SetRecordSignature(m.attr(qo::py::Name("TypeProfile")), 0);
  m.attr(qo::py::Name("__all__")) = py::list(py::make_tuple("TypeProfile", "TYPE_PROFILES", "DEFAULT_PROFILE", "profile_for"));
}

}  // namespace

}  // namespace qo::mod::memory::profiles

namespace qo::modules {
void BindMemoryProfiles(pybind11::module_& m) { qo::mod::memory::profiles::Bind(m); }
}  // namespace qo::modules
