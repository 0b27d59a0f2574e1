// quarlo.runtime.prompt.composer: renders the registered components, drops repeated contents,
// orders the segments by priority and joins them, in one pass in C++. Built-in components are
// rendered without a Python call (components/builtin/kit.hpp).
//
// Concurrency: event loop thread, GIL held. compose never suspends.

#include <vector>

#include "bridge/names.hpp"
#include "bridge/object_keys.hpp"
#include "lib/base/stepped_map.hpp"
#include "quarlo/runtime/prompt/components/builtin/components.hpp"
#include "quarlo/runtime/prompt/components/registry.hpp"
#include "quarlo/runtime/prompt/stages.hpp"
#include "quarlo/runtime/prompt/text_forms.hpp"
#include "quarlo/runtime/prompt/types.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::prompt::composer {
namespace {

namespace py = pybind11;
namespace text_forms = qo::mod::runtime::prompt::text_forms;
namespace builtin = qo::mod::runtime::prompt::components::builtin;
namespace reg = qo::mod::runtime::prompt::components::registry;
namespace types = qo::mod::runtime::prompt::types;

// Turns the components of a registry into one joined prompt text and a source map keyed by
// component name. Compose picks the components, renders each into a Seg, notes a SourceEntry for
// it, and sends the Segs through Merge and then OrderContent. The configuration is consulted on
// each call, for the deduplication switch and the separator. The underscore methods bound for
// Python run the same steps on a caller's segments, converting them with FromList on the way in
// and, where segments are returned, ToRecords on the way out.
enum class MergeStrategy { kConcatenate, kInterleave, kDeduplicate, kOverride };

// The fields are Python objects and may be null when unset; DeduplicationOn and Separator turn a
// null into None before using it.
struct CompositionConfig {
  py::object merge_strategy, separator, max_components, enable_deduplication, conflict_resolution;
};

// The registry is held by reference, not copied, so components registered after the composer was
// made take part in the next compose.
struct Composer {
  py::object registry;
  py::object config;
};

// One segment as the composer sees it: its content, priority and estimate, and the record itself
// when there is one (segments of built-in components have none until a caller asks for them).
struct Seg {
  py::object content;
  py::object priority;
  py::object token_estimate;
  py::object record;  // null for a built-in component's segment
};

// A null from SelfPtr must become an exception here, before it is dereferenced; callers can then
// use the reference without a check.
Composer& Self(py::handle self) {
  Composer* c = qo::py::SelfPtr<Composer>(self.ptr());
  if (c == nullptr) throw py::error_already_set();
  return *c;
}

// An exact PromptSegment is read from its C++ fields; anything else needs just the attributes
// content, priority and token_estimate. The object is kept as the record in both cases, so
// ToRecords can give back the very same one.
Seg FromRecord(py::handle segment) {
  if (const types::PromptSegment* s = qo::py::AsExactly<types::PromptSegment>(segment)) {
    // An unset field is null in C++. It becomes None because the C API calls made later on these
    // values need a real object.
    auto v = [](const py::object& o) { return o ? o : py::none(); };
    return Seg{v(s->content), v(s->priority), v(s->token_estimate), py::reinterpret_borrow<py::object>(segment)};
  }
  static PyObject* content = qo::py::Name("content");
  static PyObject* priority = qo::py::Name("priority");
  static PyObject* token_estimate = qo::py::Name("token_estimate");
  return Seg{qo::py::Attr(segment, content), qo::py::Attr(segment, priority), qo::py::Attr(segment, token_estimate),
             py::reinterpret_borrow<py::object>(segment)};
}

// Works for any Python iterable, and keeps its order, which decides both which duplicate stays and
// how equal priorities are placed.
std::vector<Seg> FromList(py::handle segments) {
  std::vector<Seg> out;
  for (py::handle s : segments) out.push_back(FromRecord(s));
  return out;
}

py::list ToRecords(const std::vector<Seg>& segs) {
  py::list out;
  for (const auto& s : segs) {
    // Handing back the original object keeps its component name, role and metadata, which a Seg
    // does not carry. A Seg without a record can only get None, None and an empty dict for them.
    if (s.record) {
      out.append(s.record);
    } else {
      types::PromptSegment r;
      r.component_name = py::none();
      r.content = s.content;
      r.role = py::none();
      r.priority = s.priority;
      r.token_estimate = s.token_estimate;
      r.metadata = py::dict();
      out.append(qo::py::NewInstance(std::move(r)));
    }
  }
  return out;
}

Py_hash_t ContentHash(py::handle content) {
  Py_hash_t h = PyObject_Hash(content.ptr());
  // Python never uses -1 as a real hash, but the pending error is what proves the failure.
  if (h == -1 && PyErr_Occurred()) throw py::error_already_set();
  return h;
}

// Keeps the first segment of each content. Equal hashes alone do not make equal contents: a
// segment whose hash matches a kept one is dropped only when the contents compare equal too.
std::vector<Seg> Deduplicate(std::vector<Seg> segs) {
  // The kept contents (alive in `kept`), compared as a dict compares keys: hash, then the kept one == this one.
  qo::SteppedSet<PyObject*, qo::py::ObjectHash, qo::py::ObjectEqual> seen;
  std::vector<Seg> kept;
  kept.reserve(segs.size());
  for (auto& s : segs) {
    // The insert has to come before the move below, which leaves s.content null. The stored
    // pointer stays valid because the move hands the reference on to `kept` without moving the
    // Python object. Contents a, b, a leave the first two, whatever the priority of the third.
    if (!seen.insert(s.content.ptr()).second) continue;
    kept.push_back(std::move(s));
  }
  return kept;
}

// An exact config is read without a Python attribute lookup. The value counts by Python truth, so
// 0 switches deduplication off just as False does, and so does an unset field.
bool DeduplicationOn(const Composer& c) {
  static PyObject* name = qo::py::Name("enable_deduplication");
  if (const CompositionConfig* cfg = qo::py::AsExactly<CompositionConfig>(c.config)) {
    return qo::py::Truthy(cfg->enable_deduplication ? cfg->enable_deduplication : py::none());
  }
  return qo::py::Truthy(qo::py::Attr(c.config, name));
}

py::object Separator(const Composer& c) {
  static PyObject* name = qo::py::Name("separator");
  if (const CompositionConfig* cfg = qo::py::AsExactly<CompositionConfig>(c.config)) {
    // None rather than null matters to the join: PyUnicode_Join takes a null separator as a blank,
    // while None raises TypeError once there are two parts to join.
    return cfg->separator ? cfg->separator : py::none();
  }
  return qo::py::Attr(c.config, name);
}

// Deduplication is the one change made here; with it off, the segments pass through in the same
// order.
std::vector<Seg> Merge(const Composer& c, std::vector<Seg> segs) {
  if (DeduplicationOn(c)) return Deduplicate(std::move(segs));
  return segs;
}

// Sorting is done on separate vectors of references, so `segs` keeps its own order and only the
// joined text follows the priorities.
py::object OrderContent(const Composer& c, std::vector<Seg>& segs) {
  std::vector<py::object> contents, priorities;
  contents.reserve(segs.size());
  priorities.reserve(segs.size());
  for (const auto& s : segs) {
    contents.push_back(s.content);
    priorities.push_back(s.priority);
  }
  // The two vectors are sorted as pairs. Contents a, b, c with priorities 30, 10, 30 become b, a,
  // c, since equal priorities keep their order.
  text_forms::SortByPriority(contents, priorities);
  py::list parts = text_forms::ToList(contents);
  py::object sep = Separator(c);
  // PyUnicode_Join returns a new reference, which Steal takes over. No parts give an empty text,
  // and a part that is not a str raises TypeError.
  return qo::py::Steal(PyUnicode_Join(sep.ptr(), parts.ptr()));
}

// Sum of token estimates: integers in C++, anything else by Python's +.
py::object SumEstimates(const std::vector<Seg>& segs) {
  long long total = 0;
  py::object py_total;
  for (const auto& s : segs) {
    // Once py_total is set, the C++ total is no longer used and the rest is added in Python.
    // Estimates 3, 4, 0.5, 2 run to 7 in C++, then become 7.5 and 9.5 as Python numbers.
    if (!py_total && PyLong_CheckExact(s.token_estimate.ptr())) {
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(s.token_estimate.ptr(), &overflow);  // own number: an exact int
      if (overflow == 0 && !__builtin_add_overflow(total, v, &total)) continue;
    }
    if (!py_total) py_total = py::int_(total);
    py_total = qo::py::Steal(PyNumber_Add(py_total.ptr(), s.token_estimate.ptr()));
  }
  // Without segments no Python total was started, so the result is the integer 0.
  return py_total ? py_total : py::object(py::int_(total));
}

// Keeps nothing on the composer between calls: each one lists the components and renders them
// afresh for the given context.
py::object Compose(py::handle self, py::handle context, py::handle capability) {
  Composer& c = Self(self);
  static PyObject* required_name = qo::py::Name("required");
  static PyObject* name_name = qo::py::Name("name");
  static PyObject* render_name = qo::py::Name("render");
  static PyObject* all_name = qo::py::Name("all");
  static PyObject* list_name = qo::py::Name("list_for_capability");
  // None and an empty capability both mean no filtering, so all components are listed.
  bool by_capability = !capability.is_none() && qo::py::Truthy(capability);
  // The list holds strong references and is complete before the first render, so a render that
  // changes the registry does not disturb the loop below.
  std::vector<py::object> components;
  if (const reg::Registry* r = reg::AsRegistry(c.registry)) {
    components = by_capability ? reg::ForCapability(*r, capability) : reg::All(*r);
  } else {
    py::object listed = by_capability ? qo::py::Attr(c.registry, list_name)(capability)
                                      : qo::py::Attr(c.registry, all_name)();
    for (py::handle comp : listed) components.push_back(py::reinterpret_borrow<py::object>(comp));
  }

  std::vector<Seg> segs;
  segs.reserve(components.size());
  py::dict source_map;
  for (const auto& comp : components) {
    builtin::Identity id;
    // Identified ahead of the try block because the handler needs `id` and `fast` too.
    bool fast = builtin::Identify(comp, &id);
    try {
      py::object name;
      if (fast) {
        builtin::Rendered r = builtin::Render(id, comp, context);
        // A component with nothing to say leaves neither a segment nor a source entry, and it is
        // not a failure even when required. The Python path treats a render that returns None the
        // same way.
        if (!r.present) continue;
        segs.push_back(Seg{r.content, r.priority, py::int_(r.token_estimate), py::object()});
        name = r.component_name;
      } else {
        py::object segment = qo::py::Attr(comp, render_name)(context);
        if (segment.is_none()) continue;
        segs.push_back(FromRecord(segment));
        name = qo::py::Attr(comp, name_name);
      }
      const Seg& s = segs.back();
      types::SourceEntry entry;
      entry.component = name;
      entry.token_estimate = s.token_estimate;
      // Python salts string hashes per process by default, so this value is good for comparing
      // contents within one process, not for storing.
      entry.content_hash = py::int_(static_cast<long long>(ContentHash(s.content)));
      entry.content_preview = py::none();
      entry.position = py::none();
      // The key is the name alone: if two listed components share a name, the later entry replaces
      // the earlier one, while both segments stay in the prompt.
      if (PyDict_SetItem(source_map.ptr(), name.ptr(), qo::py::NewInstance(std::move(entry)).ptr()) < 0) {
        throw py::error_already_set();
      }
    } catch (py::error_already_set& e) {
      // KeyboardInterrupt, SystemExit and asyncio's CancelledError derive from BaseException but
      // not from Exception, so they pass through even when the component is optional.
      if (!e.matches(PyExc_Exception)) throw;
      py::object exc = e.value();
      // An exact built-in answers from its kind. Others are asked by attribute, and an error
      // raised by that lookup leaves compose, because this code already runs inside the handler.
      bool required = fast && id.exact ? builtin::RequiredOf(id.kind) : qo::py::Truthy(qo::py::Attr(comp, required_name));
      py::object name = fast && id.exact ? py::reinterpret_borrow<py::object>(builtin::NameOf(id.kind))
                                         : qo::py::Attr(comp, name_name);
      py::object text = py::str(exc);
      if (required) {
        py::handle error_cls = qo::py::Imported(qo::py::ImportName::kCompositionError);
        std::string message = "Required component '" + qo::py::Str(name) + "' failed: " + qo::py::Str(text);
        py::object err = error_cls(py::str(message), name);
        // PyException_SetContext steals the reference, hence the release. `exc` is empty
        // afterwards, which is why its text was taken above. The component's own error then
        // appears as __context__ of the CompositionError.
        PyException_SetContext(err.ptr(), exc.release().ptr());
        qo::py::ThrowException(err);
      }
      // The loop goes on with the next component, so an optional one whose render raises costs
      // only its own part of the prompt.
      qo::py::LogWarning("quarlo.runtime.prompt.composer", "Non-required component '%s' failed: %s", name, text);
    }
  }

  std::vector<Seg> merged = Merge(c, std::move(segs));
  py::object content = OrderContent(c, merged);
  types::RawPrompt raw;
  raw.content = content;
  raw.messages = py::list();
  // Count and estimate describe the segments left after merging. Two differently named components
  // with the same content of 10 tokens each give 1 and 10 with deduplication on, yet source_map
  // lists both. Separators are not part of the estimate.
  raw.segment_count = py::int_(merged.size());
  raw.token_estimate = SumEstimates(merged);
  return py::make_tuple(qo::py::NewInstance(std::move(raw)), source_map);
}

}  // namespace
}  // namespace qo::mod::runtime::prompt::composer

namespace qo::mod::runtime::prompt::stages {
// Gives C++ callers the same function that is bound as the Python method compose, so both routes
// behave alike.
py::object Compose(py::handle composer, py::handle context, py::handle capability) {
  return qo::mod::runtime::prompt::composer::Compose(composer, context, capability);
}
}  // namespace qo::mod::runtime::prompt::stages

QO_PY_ENUM(qo::mod::runtime::prompt::composer::MergeStrategy);

namespace qo::modules {

void BindRuntimePromptComposer(py::module_& m) {
  namespace cp = qo::mod::runtime::prompt::composer;
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  using MS = cp::MergeStrategy;
  m.doc() = "The prompt composer: components to one raw prompt and its source map.";
  qo::py::ImportModule("quarlo.runtime.prompt.types");
  qo::py::ImportModule("quarlo.runtime.prompt.errors");
  qo::py::ImportModule("quarlo.runtime.prompt.components.registry");

  qo::py::Enum<MS>(m, "MergeStrategy",
                   {{MS::kConcatenate, "CONCATENATE", "concatenate"},
                    {MS::kInterleave, "INTERLEAVE", "interleave"},
                    {MS::kDeduplicate, "DEDUPLICATE", "deduplicate"},
                    {MS::kOverride, "OVERRIDE", "override"}},
                   qo::py::EnumKind::kStr, "How segments are merged (carried for callers; composition ignores it).");
  // Read back from the module because the field default has to be the Python enum member, which
  // exists only once the enum has been added above.
  py::object concatenate = m.attr("MergeStrategy").attr("CONCATENATE");

  // With the default separator, two contents are joined with one blank line between them.
  qo::py::Record<cp::CompositionConfig>(m, "CompositionConfig", "How the composer joins segments.")
      .field("merge_strategy", &cp::CompositionConfig::merge_strategy, concatenate)
      .field("separator", &cp::CompositionConfig::separator, py::str("\n\n"))
      .field("max_components", &cp::CompositionConfig::max_components, py::int_(20))
      .field("enable_deduplication", &cp::CompositionConfig::enable_deduplication, py::bool_(true))
      .field("conflict_resolution", &cp::CompositionConfig::conflict_resolution, py::str("priority"));
  qo::mod::time_checks::CheckTimesAfterInit<cp::CompositionConfig>(m, "CompositionConfig", [](const cp::CompositionConfig& c) {
    qo::py::CheckCount(c.max_components, "CompositionConfig max_components", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });

  py::class_<cp::Composer> cls(
      m, "PromptComposer",
      "Renders the registry's components for a context, drops repeated contents, orders the segments by "
      "priority and joins them.",
      qo::py::GcMembers<cp::Composer, &cp::Composer::registry, &cp::Composer::config>());
  // The constructor lambda captures the class itself, so rebinding the module attribute later does
  // not change which default config is built.
  py::object config_cls = m.attr("CompositionConfig");
  cls.def(py::init([config_cls](py::object registry, py::object config) {
            cp::Composer c;
            c.registry = std::move(registry);
            // A composer made without a config gets a new one of its own, so changing it does not
            // reach other composers.
            c.config = !config.is_none() ? std::move(config) : config_cls();
            return c;
          }),
          py::arg("registry"), py::arg("config") = py::none());
  py::setattr(cls, "__signature__", qo::py::ClassSignature("registry: PromptComponentRegistry, config: CompositionConfig | None = None"));
  qo::py::DefPlainProperty(cls, "_registry", [](py::handle self) { return cp::Self(self).registry; },
                       "The component registry (shared with its owner).");
  qo::py::DefPlainProperty(cls, "_config", [](py::handle self) { return cp::Self(self).config; },
                       "The composition configuration.");
  qo::py::DefAsyncImmediate(cls, "compose", qo::py::MakeFast("compose", &cp::Compose),
                            "self, context: PromptContext, capability: str | None = None",
                            "Composes the prompt for `context`: returns (RawPrompt, SourceMap). Raises "
                            "CompositionError when a required component fails.");
  // Follows the config switch: with deduplication off the caller gets a new list of the same
  // segment objects.
  qo::py::DefFunction(
      cls, "_merge_segments",
      [](py::handle self, py::handle segments) {
        return py::object(cp::ToRecords(cp::Merge(cp::Self(self), cp::FromList(segments))));
      },
      "self, segments: list[PromptSegment]", "The segments after deduplication (when enabled).");
  // Takes no notice of self or its config, so repeats are dropped here even when
  // enable_deduplication is off.
  qo::py::DefFunction(
      cls, "_deduplicate",
      [](py::handle, py::handle segments) {
        return py::object(cp::ToRecords(cp::Deduplicate(cp::FromList(segments))));
      },
      "self, segments: list[PromptSegment]", "The segments without repeated contents; the first of each stays.");
  // Does not deduplicate: a content that occurs twice in `segments` is joined twice.
  qo::py::DefFunction(
      cls, "_order_content",
      [](py::handle self, py::handle segments) {
        std::vector<cp::Seg> segs = cp::FromList(segments);
        return cp::OrderContent(cp::Self(self), segs);
      },
      "self, segments: list[PromptSegment]", "The segments' contents by ascending priority, joined by the separator.");
  m.attr("__all__") = py::list(py::make_tuple("MergeStrategy", "CompositionConfig", "PromptComposer"));
}

}  // namespace qo::modules
