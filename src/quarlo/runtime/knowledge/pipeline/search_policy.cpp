// The retrieval policy of the knowledge search pipeline, read by name.
//
// Concurrency: event loop thread, GIL held.
#include "bridge/numbers.hpp"
#include "quarlo/runtime/knowledge/pipeline/search_policy.hpp"

#include <string>

namespace qo::mod::runtime::knowledge::pipeline::search {

namespace {

// The names of a record's own fields (dataclass fields, a record class's __match_args__, or the
// instance's attributes), or a null object when the value has none.
py::object RecordFieldNames(py::handle value) {
  py::handle is_dataclass = qo::py::Imported(qo::py::ImportName::kDataclassesIsDataclass);
  py::handle fields = qo::py::Imported(qo::py::ImportName::kDataclassesFields);
  if (PyType_Check(value.ptr())) return py::object();
  if (qo::py::Truthy(is_dataclass(value))) {
    py::list names;
    for (py::handle f : fields(value)) names.append(qo::py::Attr(f, "name"));
    return names;
  }
  py::object match_args = qo::py::AttrOr(py::type::handle_of(value), "__match_args__", py::none());
  if (PyTuple_Check(match_args.ptr()) && PyTuple_GET_SIZE(match_args.ptr()) > 0) return py::list(match_args);
  if (PyDict_Check(value.ptr())) return py::object();
  py::object attrs = qo::py::AttrOr(value, "__dict__", py::none());
  if (PyDict_Check(attrs.ptr()) && PyDict_GET_SIZE(attrs.ptr()) > 0) return py::list(attrs);
  return py::object();
}

// The policy's entry `name`: a map's entry, else the object's field; None when absent.
py::object PolicyValue(py::handle policy, const char* name) {
  if (policy.is_none()) return py::none();
  if (qo::py::IsMapping(policy)) return qo::py::Attr(policy, "get")(py::str(name));
  return qo::py::AttrOr(policy, name, py::none());
}

}  // namespace

// The policy reduced to a map for the retrieval planner: a record's public fields in a new map, a
// map itself, anything else (or none) a new empty map.
py::dict PolicyMap(py::handle policy) {
  if (policy.is_none()) return py::dict();
  if (py::object names = RecordFieldNames(policy)) {
    py::dict out;
    for (py::handle name : names) {
      std::string text = qo::py::Utf8(name, "field name");
      if (!text.empty() && text[0] == '_') continue;
      out[name] = qo::py::Attr(policy, name);
    }
    return out;
  }
  if (PyDict_Check(policy.ptr())) return py::reinterpret_borrow<py::dict>(policy);
  if (qo::py::IsMapping(policy)) return qo::py::DictCopy(policy);
  return py::dict();
}

py::list ObjectPolicyStrategies(py::handle policy) {
  py::list candidates;
  py::object get = qo::py::Attr(policy, "get");
  candidates.append(get("default_strategy"));
  py::object fallbacks = get("fallback_strategies");
  if (!fallbacks.is_none() && qo::py::Truthy(fallbacks)) {
    for (py::handle f : fallbacks) candidates.append(f);
  }
  py::list ordered;
  for (py::handle c : candidates) {
    if (!NonEmptyStr(c)) continue;
    int has = PySequence_Contains(ordered.ptr(), c.ptr());
    if (has < 0) throw py::error_already_set();
    if (has == 0) ordered.append(c);
  }
  return ordered;
}

py::object EffectiveThreshold(Search& s, const Request& r) {
  if (!r.similarity_threshold.is_none()) return r.similarity_threshold;
  if (s.retrieval_policy.is_none()) return py::float_(0.5);
  py::object value = PolicyValue(s.retrieval_policy, "similarity_threshold");
  if (value.is_none()) return py::float_(0.5);
  return py::float_(*qo::py::ReadNumber(value, "similarity_threshold", qo::py::kAsFloat));  // float() of it
}

py::object ResolveFusion(Search& s) {
  if (s.retrieval_policy.is_none()) return py::none();
  return PolicyValue(s.retrieval_policy, "fusion");
}

py::object ResolveReranker(Search& s, const Request& r) {
  if (!r.reranker.is_none()) return r.reranker;
  py::object config = s.retrieval_policy.is_none() ? py::none() : PolicyValue(s.retrieval_policy, "rerank");
  if (!config.is_none()) {
    py::object enabled = qo::py::AttrOr(config, "enabled", py::bool_(true));
    if (!qo::py::Truthy(enabled)) return py::none();
    py::object strategy = qo::py::AttrOr(config, "strategy", py::none());
    if (NonEmptyStr(strategy)) return strategy;
  }
  return py::str(kDefaultReranker);
}

py::object EffectiveMaxPerSource(Search& s) {
  if (s.retrieval_policy.is_none()) return py::none();
  py::object value = PolicyValue(s.retrieval_policy, "max_chunks_per_source");
  if (value.is_none()) return py::none();
  // int() of it
  return py::int_(*qo::py::ReadCount(value, "max_chunks_per_source", qo::py::kNoFloor, qo::py::kAsInt));
}

}  // namespace qo::mod::runtime::knowledge::pipeline::search
