// quarlo.memory.writer: the deprecated one-entry write path over MemoryEntry. MemoryWriter checks
// the entry, applies a PII policy through an optional detector, stores it through a MemoryBackend
// and reports progress as events on an emitter of its own and as debug records under
// "memory.writer". Every construction warns (DeprecationWarning) that the store pipeline replaces it.
//
// Concurrency: event loop thread; write suspends only at the emitter and the backend.
#include <pybind11/eval.h>

#include "bridge/async.hpp"
#include "bridge/names.hpp"
#include "bridge/record.hpp"
#include "quarlo/memory/pipeline/steps.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::memory::writer {

namespace py = pybind11;
using qo::py::Task;
namespace steps = qo::mod::memory::pipeline::steps;

// Write drives the whole path: it emits the started event, runs Steps and, when Steps fails with
// an ordinary error, emits the failed event and raises that error again. Steps runs Validate, the
// PII policy, the backend's put and the completed event in that order, so an invalid or rejected
// entry never reaches the backend and a masked one is masked before it is stored. The caller's
// entry object is changed in place and handed back. Bind publishes this to Python and puts a
// deprecation warning in front of the constructor.
struct ValidationResult {
  py::object valid, errors;
};

// The Python objects one writer works with. pii_detector is None when no PII check is wanted, and
// log is None when no logger could be made, so both are tested before use.
struct MemoryWriter {
  py::object backend, pii_detector, pii_policy, events, log;
};

namespace {

MemoryWriter& Of(py::handle self) { return qo::py::Self<MemoryWriter>(self); }

// True for None and for a str of length 0 only. A blank " " or a non-str value such as 0 counts as
// present.
bool Empty(py::handle value) { return value.is_none() || (PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) == 0); }

// Collects every failed check instead of stopping at the first, so one error can name them all.
// The result is valid exactly when the list stays empty.
py::object Validate(py::object entry) {
  py::list errors;
  if (Empty(entry.attr("id"))) errors.append("entry.id is required");
  if (Empty(entry.attr("content"))) errors.append("entry.content is required");
  if (Empty(entry.attr("tenant"))) errors.append("entry.tenant is required");
  return qo::py::Imported(qo::py::ImportName::kMemoryWriterValidationResult)(errors.empty(), errors);
}

// Calls the emitter's emit and waits for it to finish, so an event is dealt with before the write
// goes on. The event name is a plain pointer and must outlive the suspension; the callers pass
// string literals.
Task<void> Emit(py::object events, const char* name, py::dict data) {
  py::object emitting = events.attr("emit")(name, data);
  co_await qo::py::Await(emitting);
}

// The part of a write whose failures are announced. It reports a refusal by raising and leaves the
// failed event to Write.
Task<void> Steps(MemoryWriter w, py::object entry) {
  py::object result = Validate(entry);
  if (!qo::py::Truthy(result.attr("valid"))) {
    // An entry with an empty id and empty content gives "Invalid entry: entry.id is required;
    // entry.content is required".
    std::string joined = py::str("; ").attr("join")(result.attr("errors")).cast<std::string>();
    qo::py::RaiseBuiltin(PyExc_ValueError, "Invalid entry: " + joined);
  }
  if (!w.pii_detector.is_none()) {
    py::object matches = w.pii_detector.attr("detect")(entry.attr("content"));
    // A detector may return None or an empty list for no findings; either way the entry is stored
    // untouched and no PII record is logged.
    if (!matches.is_none() && py::len(matches) > 0) {
      py::handle policy_cls = qo::py::Imported(qo::py::ImportName::kPIIPolicy);
      py::object policy = w.pii_policy;
      std::size_t count = py::len(matches);
      if (policy.equal(policy_cls.attr("REJECT"))) {
        qo::py::RaiseBuiltin(PyExc_ValueError, "Entry rejected: PII detected (" + std::to_string(count) + " matches)");
      } else if (policy.equal(policy_cls.attr("MASK"))) {
        // Replaces the content on the caller's own entry, so the caller sees the masked text as
        // well as the backend.
        entry.attr("content") = w.pii_detector.attr("mask")(entry.attr("content"));
      } else if (policy.equal(policy_cls.attr("AUDIT"))) {
        py::list found;
        qo::py::LoopSlicer slicer;  // a long text may hold very many findings
        for (py::handle match : matches) {
          co_await slicer.Pass();
          py::dict item;
          // Only the type of a match is recorded, not the text it matched. Two matches of one type
          // give two items.
          item["type"] = match.attr("type");
          found.append(item);
        }
        // Set once the whole list is built; an earlier "pii_detected" value in the metadata is
        // replaced.
        entry.attr("metadata")["pii_detected"] = found;
      }
      // Not reached under the reject policy, which has already raised.
      if (!w.log.is_none()) {
        qo::py::LogDebug(w.log, "pii_processed", py::arg("entry_id") = entry.attr("id"), py::arg("policy") = policy,
                            py::arg("matches") = count);
      }
    }
  }
  py::object putting = w.backend.attr("put")(entry);
  co_await qo::py::Await(putting);
  if (!w.log.is_none()) qo::py::LogDebug(w.log, "write_complete", py::arg("entry_id") = entry.attr("id"));
  py::dict done;
  done["entry_id"] = entry.attr("id");
  co_await Emit(w.events, "memory_write_completed", done);
}

Task<py::object> Write(py::object self, py::object entry) {
  // Copies the struct, and with it a reference to each member, so the backend, detector and
  // emitter stay alive across every suspension below.
  MemoryWriter w = Of(self);
  if (!w.log.is_none()) {
    qo::py::LogDebug(w.log, "write_start", py::arg("entry_id") = entry.attr("id"),
                     py::arg("tenant") = entry.attr("tenant"));
  }
  py::dict started;
  started["entry_id"] = entry.attr("id");
  // Outside the try block: an error from the started event, or from reading the entry's id above,
  // goes straight to the caller with no failed event.
  co_await Emit(w.events, "memory_write_started", started);
  // Carries the error out of the handler, because C++ does not allow co_await inside a catch
  // block.
  py::object error;
  try {
    co_await Steps(w, entry);
    co_return entry;
  } catch (...) {
    // Errors that are not ordinary leave here at once, with no failed event.
    qo::py::RethrowUnlessOrdinary();
    error = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  py::dict failed;
  failed["entry_id"] = entry.attr("id");
  failed["error"] = py::str(error);
  // The bare class name: an invalid entry is reported with error_type "ValueError".
  failed["error_type"] = py::type::handle_of(error).attr("__name__");
  co_await Emit(w.events, "memory_write_failed", failed);
  // Raises the caught exception object itself, so the caller gets the original type and message.
  // If emitting the failed event raises, that error propagates instead.
  qo::py::ThrowException(error);
}

void Bind(py::module_& m) {
  m.doc() = "The deprecated memory writer over MemoryEntry records (use the store pipeline instead).";
  qo::py::MakeProtocol(m, "PIIDetector",
                       "What MemoryWriter needs of a PII detector: detect(text) -> list of matches (each with "
                       "`type`) and\nmask(text) -> the text with its PII masked.",
                       {{"detect", "self, text: str", false,
                         "The PII matches found in `text`, as a list in the detector's order; empty when there are none."},
                        {"mask", "self, text: str", false, "`text` with its PII masked."}});
  qo::py::MakeProtocol(m, "PIIRedactor", "A redactor: redact(text) -> the redacted text.",
                       {{"redact", "self, text: str", false, "`text` with its PII redacted."}});

  qo::py::Record<ValidationResult> rec(m, "ValidationResult",
                                       "The outcome of the writer's entry checks: `valid` and the failed checks' "
                                       "`errors`, in check order.");
  rec.field("valid", &ValidationResult::valid).field("errors", &ValidationResult::errors);
  qo::py::SetRecordSignature(rec.cls(), 2);
  qo::py::DefEagerFunction(m, "_validate", py::cpp_function(&Validate), "entry",
                       "Checks that the entry's id, content and tenant are not empty; all three are checked.");

  py::class_<MemoryWriter> cls(
      m, "MemoryWriter",
      "Deprecated: checks a MemoryEntry, applies the PII policy through the detector (when one is given), stores "
      "it and reports \"memory_write_started\" / \"memory_write_completed\" / \"memory_write_failed\" on its own "
      "emitter (`events()`). Use quarlo.memory.pipeline.store.StorePipeline instead.",
      qo::py::GcMembers<MemoryWriter, &MemoryWriter::backend, &MemoryWriter::pii_detector, &MemoryWriter::pii_policy,
                        &MemoryWriter::events, &MemoryWriter::log>());
  cls.attr("_DEPRECATION_WARNING") =
      "MemoryWriter is deprecated. Use quarlo.memory.pipeline.store.StorePipeline instead.";
  cls.def(py::init([](py::object backend, py::object detector, py::object policy) {
    MemoryWriter w;
    w.backend = std::move(backend);
    w.pii_detector = std::move(detector);
    w.pii_policy = std::move(policy);
    // A fresh emitter for each writer, so listeners on one writer do not hear another's events.
    w.events = qo::py::Imported(qo::py::ImportName::kEventEmitter)();
    w.log = py::none();
    // Logging is optional: an ordinary failure to make the logger leaves log as None and the
    // writer still works without debug records.
    try {
      w.log =
          py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLoggingBaseLogger))("memory.writer");
    } catch (py::error_already_set&) {
      qo::py::RethrowUnlessOrdinary();
    }
    return w;
  }));
  // Must be read before "__init__" is replaced below, or the wrapper would call itself. release()
  // gives up ownership without dropping the reference, which keeps the original alive for the raw
  // pointer that the lambda captures.
  PyObject* init = py::object(cls.attr("__init__")).release().ptr();
  py::object audit = qo::py::Imported(qo::py::ImportName::kPIIPolicy).attr("AUDIT");
  qo::py::DefEagerFunction(
      cls, "__init__",
      py::cpp_function([init](py::object self, py::object backend, py::object detector, py::object policy) {
        // Looked up through the instance, so a subclass can supply its own text.
        py::object text = self.attr("_DEPRECATION_WARNING");
        qo::py::Warn(py::handle(PyExc_DeprecationWarning), text, 2);
        py::handle original(init);
        original(self, backend, detector, policy);
      }),
      "self, backend, pii_detector=None, pii_policy=None", nullptr);
  // The default shown in the signature is the audit policy itself.
  py::object fn = cls.attr("__init__");
  // The tuple covers the last two parameters: index 0 is pii_detector's None, which is kept, and
  // index 1 is pii_policy's, which becomes the audit policy. Tuples cannot be changed, so a new
  // one is assigned.
  py::tuple defaults = fn.attr("__defaults__");
  fn.attr("__defaults__") = py::make_tuple(defaults[0], audit);
  qo::py::DefEagerFunction(cls, "events", py::cpp_function([](py::object self) { return Of(self).events; }), "self",
                       "The writer's own EventEmitter.");
  cls.def_property_readonly("_backend", [](const MemoryWriter& w) { return w.backend; });
  cls.def_property_readonly("_pii_detector", [](const MemoryWriter& w) { return w.pii_detector; });
  cls.def_property_readonly("_pii_policy", [](const MemoryWriter& w) { return w.pii_policy; });
  cls.def_property_readonly("_log", [](const MemoryWriter& w) { return w.log; });
  qo::py::DefAsync(cls, "write", &Write, "self, entry",
                   "Checks, applies the PII policy, stores and returns the same entry. An invalid entry raises "
                   "ValueError(\"Invalid entry: ...\"); PII under the reject policy raises ValueError(\"Entry "
                   "rejected: PII detected (N matches)\"); every failure after the started event is announced as "
                   "\"memory_write_failed\" and raised again.");
  m.attr("__all__") = py::make_tuple("MemoryWriter", "PIIDetector", "PIIRedactor", "ValidationResult");
}

}  // namespace

}  // namespace qo::mod::memory::writer

namespace qo::modules {
void BindMemoryWriter(pybind11::module_& m) { qo::mod::memory::writer::Bind(m); }
}  // namespace qo::modules
