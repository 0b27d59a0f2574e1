// quarlo.memory.trust: the trust gate. On each write it marks a record below the "flag" confidence
// for review, quarantines one below "quarantine", releases a formerly quarantined record that now
// passes, and owns the metadata stamp "trust_gate_armed" (a caller-supplied value is never honoured).
#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::memory::trust {

namespace py = pybind11;

namespace {

// Stamp, HoldsStamp, the warning text and TRUST_GATE_STAMP all use this one name, so the key that
// is removed, detected and published stays the same. Records already written carry it: under a
// changed name their old stamps would no longer be recognised or removed.
constexpr const char* kStamp = "trust_gate_armed";

constexpr char kLogger[] = "quarlo.memory.trust";

py::object Lifecycle(const char* member) { return qo::py::Imported(qo::py::ImportName::kLifecycleState).attr(member); }

// thresholds.get(key), None when thresholds is None.
py::object Threshold(py::handle thresholds, const char* key) {
  if (thresholds.is_none()) return py::none();
  return thresholds.attr(qo::py::Name("get"))(key);
}

// Truthiness is tested before the lookups, so None and an empty mapping both leave the gate off.
// After that only None counts as unset: {"flag": 0.0} arms the gate, {"flag": None} does not.
bool GateIsArmed(py::object thresholds) {
  if (thresholds.is_none()) return false;
  if (!qo::py::Truthy(thresholds)) return false;
  return !Threshold(thresholds, "flag").is_none() || !Threshold(thresholds, "quarantine").is_none();
}

// The key is dropped whatever its value and added back only when armed, so a supplied value never
// survives. For {"trust_gate_armed": "x", "a": 1} an armed call stores {"a": 1,
// "trust_gate_armed": True}, an unarmed one stores {"a": 1}, and both return true.
bool Stamp(py::handle record, bool armed) {
  // Read without making a dict the record holds none of yet: a new one is stored below.
  py::object metadata = qo::py::PeekAttrOr(record, "metadata", py::none());
  // Metadata that is not a dict is left as it is, and such a record gets no stamp even when armed.
  if (!PyDict_Check(metadata.ptr())) return false;
  py::str key(kStamp);
  bool supplied = PyDict_Contains(metadata.ptr(), key.ptr()) == 1;
  py::dict fresh;
  for (auto kv : qo::py::DictPairs(metadata)) {
    // The type check comes first, so keys that are not strings are carried over without being
    // compared.
    if (PyUnicode_Check(kv.first.ptr()) && qo::py::Equal(kv.first, key)) continue;
    fresh[kv.first] = kv.second;
  }
  if (armed) fresh[key] = py::bool_(true);
  // Assigning a new dict leaves the old one unchanged for anyone else holding it. The copy is
  // shallow: nested values are shared by both.
  record.attr(qo::py::Name("metadata")) = fresh;
  return supplied;
}

// The comparison is strict, so a value equal to the limit is not below it. A negative result means
// the comparison itself raised, as None against a float does; throwing here keeps that Python
// error from staying pending while the gate carries on.
bool Below(py::handle value, py::handle limit) {
  int lt = PyObject_RichCompareBool(value.ptr(), limit.ptr(), Py_LT);
  if (lt < 0) throw py::error_already_set();
  return lt == 1;
}

bool HoldsStamp(py::handle metadata) {
  if (!PyDict_Check(metadata.ptr())) return false;
  py::str key(kStamp);
  return PyDict_Contains(metadata.ptr(), key.ptr()) == 1;
}

// This has to run before the same record goes through Stamp or ApplyTrustGate. Afterwards an armed
// record holds the gate's own stamp and an unarmed one holds none, so a supplied value can no
// longer be told apart.
void ReportSuppliedStamp(py::object record, py::object armed, py::object previous_metadata, py::object route) {
  if (!HoldsStamp(qo::py::PeekAttrOr(record, "metadata", py::none()))) return;
  // A stored record that is written again brings along the stamp from its earlier write, which is
  // no caller's doing. With previous_metadata None this test is false, and a stamp found on the
  // record counts as supplied.
  if (HoldsStamp(previous_metadata)) return;
  bool is_armed = qo::py::Truthy(armed);
  // The armed state is part of the key because the two outcomes are worded differently: "store()"
  // can be reported once with True and once with False.
  py::tuple pair = py::make_tuple(route, py::bool_(is_armed));
  py::handle warned = qo::py::Imported(qo::py::ImportName::kMemoryTrustWarnedSuppliedStamp);
  if (PySet_Contains(warned.ptr(), pair.ptr()) == 1) return;
  PySet_Add(warned.ptr(), pair.ptr());
  qo::py::LogWarning(kLogger,
      "metadata[%r] was supplied to %s by the caller and has been %s: this key is written by the trust gate and "
      "read as a record's standing, so a caller-supplied value is never honoured. Reported once per process per "
      "route.",
      kStamp, route, is_armed ? "overwritten with the gate's own result" : "removed");
}

py::object ApplyTrustGate(py::object record, py::object thresholds, py::object previous_lifecycle) {
  bool armed = GateIsArmed(thresholds);
  // Stamping precedes the armed test so that an unarmed gate still strips the key. Confidence,
  // lifecycle and needs_review are not looked at in that case.
  Stamp(record, armed);
  if (!armed) return record;
  py::object flag = Threshold(thresholds, "flag");
  py::object quarantine = Threshold(thresholds, "quarantine");
  py::object confidence = record.attr(qo::py::Name("confidence_score"));
  py::object quarantined = Lifecycle("QUARANTINED");
  // Quarantine is tested before flag because a low confidence can be below both. With quarantine
  // 0.2 and flag 0.5, 0.1 is quarantined, 0.3 is only marked, and 0.5 passes.
  if (!quarantine.is_none() && Below(confidence, quarantine)) {
    record.attr(qo::py::Name("lifecycle")) = quarantined;
    record.attr(qo::py::Name("needs_review")) = py::bool_(true);
    return record;
  }
  // Lifecycle is not written on this path, so a confidence in this band neither quarantines a
  // record nor releases it.
  if (!flag.is_none() && Below(confidence, flag)) {
    record.attr(qo::py::Name("needs_review")) = py::bool_(true);
    return record;
  }
  // Either source is enough, since the incoming record may already carry a different lifecycle
  // from the one it had before. A passing record that matches neither keeps its needs_review and
  // lifecycle as they came.
  if (qo::py::Equal(previous_lifecycle, quarantined) || qo::py::Equal(record.attr(qo::py::Name("lifecycle")), quarantined)) {
    record.attr(qo::py::Name("needs_review")) = py::bool_(false);
    record.attr(qo::py::Name("lifecycle")) = Lifecycle("UPDATED");
  }
  return record;
}

void Bind(py::module_& m) {
  m.doc() = "The trust gate: review marks, quarantine and release by confidence, and the gate's own metadata stamp.";
  m.attr(qo::py::Name("TRUST_THRESHOLD_KEYS")) = py::make_tuple("flag", "quarantine");
  m.attr(qo::py::Name("TRUST_GATE_STAMP")) = kStamp;
  py::set warned;
  // The pairs already reported live on the module, not in a C++ static, so emptying this set makes
  // the warnings appear again.
  m.attr(qo::py::Name("_WARNED_SUPPLIED_STAMP")) = warned;
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  qo::py::DefEagerFunction(m, "gate_is_armed", py::cpp_function(&GateIsArmed), "thresholds",
                       "Whether `thresholds` sets \"flag\" or \"quarantine\" to a value other than None.");
  qo::py::DefEagerFunction(m, "_stamp", py::cpp_function([](py::object record, py::object armed) {
                         return Stamp(record, qo::py::Truthy(armed));
                       }),
                       "record, armed",
                       "Rewrites the record's stamp (a new metadata dict without it, plus True when armed); "
                       "returns whether the old metadata held it.");
  qo::py::DefEagerFunction(m, "discard_supplied_stamp",
                       py::cpp_function([](py::object record) { return Stamp(record, false); }), "record",
                       "Removes the stamp from the record's metadata (as a new dict); returns whether it was there.");
  qo::py::DefEagerFunction(m, "report_supplied_stamp", py::cpp_function(&ReportSuppliedStamp),
                       "record, armed, previous_metadata=None, *, route='store()'",
                       "Warns once per process per (route, armed) that a caller supplied the stamp, unless the "
                       "stored version (`previous_metadata`) already held it. Changes nothing.");
  qo::py::DefEagerFunction(m, "apply_trust_gate", py::cpp_function(&ApplyTrustGate),
                       "record, thresholds, previous_lifecycle=None",
                       "Runs the gate on `record` in place and returns it: the stamp is rewritten; when armed, "
                       "confidence below \"quarantine\" quarantines and marks for review, below \"flag\" marks for "
                       "review, and otherwise a record that was quarantined (now or before, `previous_lifecycle`) "
                       "is released to UPDATED with the mark cleared.");
  m.attr(qo::py::Name("__all__")) = py::list(py::make_tuple("TRUST_GATE_STAMP", "TRUST_THRESHOLD_KEYS", "apply_trust_gate",
                                     "discard_supplied_stamp", "gate_is_armed", "report_supplied_stamp"));
}

}  // namespace

}  // namespace qo::mod::memory::trust

namespace qo::modules {
void BindMemoryTrust(pybind11::module_& m) { qo::mod::memory::trust::Bind(m); }
}  // namespace qo::modules
