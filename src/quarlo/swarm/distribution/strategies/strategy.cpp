// The bodies of the nine distribution strategies (no module of its own: each strategy's module binds
// its class from here).
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

#include "bridge/instance.hpp"
#include "quarlo/swarm/types/models.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace qo::mod::swarm::distribution {
namespace {

const char* NameOf(DistKind kind) {
  switch (kind) {
    case DistKind::kCapability: return "capability";
    case DistKind::kCost: return "cost";
    case DistKind::kPriority: return "priority";
    case DistKind::kLatency: return "latency";
    case DistKind::kLoad: return "load";
    case DistKind::kAvailability: return "availability";
    case DistKind::kConfidence: return "confidence";
    case DistKind::kRoundRobin: return "round_robin";
    case DistKind::kRandom: return "random";
  }
  return "";
}

double AsFloat(py::handle value) {
  double d = PyFloat_AsDouble(value.ptr());
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return d;
}

using Descriptor = qo::mod::swarm::models::OrganizationDescriptor;

// A numeric field of a descriptor as a float: read from the built-in record directly, else by
// attribute.
double Field(py::handle org, py::object Descriptor::*member, const char* name) {
  if (const Descriptor* d = qo::py::AsExactly<Descriptor>(org)) return AsFloat(d->*member);
  return AsFloat(qo::py::Attr(org, qo::py::Name(name)));
}

py::object IdOf(py::handle org) {
  if (const Descriptor* d = qo::py::AsExactly<Descriptor>(org)) return d->organization_id;
  return qo::py::Attr(org, "organization_id");
}

// Ordinal comparison of two ids (code points): Python's own comparison of the texts.
bool IdLess(py::handle a, py::handle b) {
  int less = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (less < 0) throw py::error_already_set();
  return less == 1;
}

struct State {
  DistKind kind = DistKind::kCapability;
  py::dict cursor;  // round robin: tuple of sorted ids -> next position
  py::object rng;   // random: the generator drawn from
};

template <DistKind K>
struct StateOf : State {};

py::object SelectScored(DistKind kind, py::handle task, py::handle candidates) {
  switch (kind) {
    case DistKind::kCapability: {
      py::set required;
      for (py::handle c : qo::py::Attr(task, "required_capabilities")) required.add(c);
      return Pick(candidates, [&required](py::handle org) {
        py::set held;
        for (py::handle c : qo::py::Attr(org, "capabilities")) held.add(c);
        double shared = 0.0;
        for (py::handle c : required) {
          if (held.contains(c)) shared += 1.0;
        }
        return shared;
      }, true);
    }
    case DistKind::kCost: return Pick(candidates, [](py::handle o) { return Field(o, &Descriptor::cost_per_request, "cost_per_request"); }, false);
    case DistKind::kPriority: return Pick(candidates, [](py::handle o) { return Field(o, &Descriptor::priority, "priority"); }, false);
    case DistKind::kLatency: return Pick(candidates, [](py::handle o) { return Field(o, &Descriptor::avg_latency_ms, "avg_latency_ms"); }, false);
    case DistKind::kLoad: return Pick(candidates, [](py::handle o) { return LoadRatio(o); }, false);
    case DistKind::kAvailability:
      return Pick(candidates, [](py::handle o) { return Field(o, &Descriptor::max_concurrent, "max_concurrent") - Field(o, &Descriptor::current_load, "current_load"); }, true);
    case DistKind::kConfidence: return Pick(candidates, [](py::handle o) { return Field(o, &Descriptor::confidence, "confidence"); }, true);
    default: break;
  }
  return py::none();
}

py::object SelectRoundRobin(State& s, py::handle candidates) {
  py::list ordered = py::reinterpret_steal<py::list>(PySequence_List(candidates.ptr()));
  if (!ordered) throw py::error_already_set();
  if (ordered.empty()) qo::py::RaiseBuiltin(PyExc_ValueError, "round robin: no candidates to choose from");
  std::vector<std::pair<py::object, py::object>> items;  // (id, candidate), input order
  for (py::handle c : ordered) items.emplace_back(qo::py::Attr(c, "organization_id"), py::reinterpret_borrow<py::object>(c));
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return IdLess(a.first, b.first); });
  py::tuple key(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) key[i] = items[i].first;
  PyObject* stored = PyDict_GetItemWithError(s.cursor.ptr(), key.ptr());
  if (stored == nullptr && PyErr_Occurred()) throw py::error_already_set();
  const std::size_t index = stored != nullptr ? py::cast<std::size_t>(stored) : 0;
  s.cursor[key] = py::int_((index + 1) % items.size());
  return items[index].second;
}

py::object SelectRandom(State& s, py::handle candidates) {
  py::list list = py::reinterpret_steal<py::list>(PySequence_List(candidates.ptr()));
  if (!list) throw py::error_already_set();
  if (list.empty()) qo::py::RaiseBuiltin(PyExc_ValueError, "random: no candidates to choose from");
  py::object position = s.rng.attr("randrange")(list.size());
  return list[position];
}

template <DistKind K>
void BindOne(py::module_& m, const char* class_name, const char* doc) {
  using T = StateOf<K>;
  py::class_<T> cls(m, class_name, doc, qo::py::GcMembers<T, &State::cursor, &State::rng>());
  if constexpr (K == DistKind::kRandom) {
    cls.def(py::init([](py::object rng) {
              T s;
              s.kind = K;
              s.rng = rng.is_none() ? py::object(qo::py::ImportAttr("random", "Random")()) : rng;
              return s;
            }),
            py::arg("rng") = py::none());
    qo::py::DefPlainProperty(cls, "_rng", py::cpp_function([](py::object self) { return qo::py::Self<T>(self).rng; }),
                             "The generator drawn from.");
  } else {
    cls.def(py::init([] {
      T s;
      s.kind = K;
      return s;
    }));
  }
  if constexpr (K == DistKind::kRoundRobin) {
    qo::py::DefPlainProperty(cls, "_cursor",
                             py::cpp_function([](py::object self) { return py::object(qo::py::Self<T>(self).cursor); }),
                             "Sorted candidate ids -> the position of the next candidate.");
  }
  std::string name = NameOf(K);
  qo::py::DefPlainProperty(cls, "name", py::cpp_function([name](py::object) { return name; }), "The strategy's name.");
  qo::py::DefAsyncImmediate(cls, "select",
                            qo::py::MakeFast("select",
                                             [](T& self, py::object task, py::object candidates) {
                                               if constexpr (K == DistKind::kRoundRobin) {
                                                 return SelectRoundRobin(self, candidates);
                                               } else if constexpr (K == DistKind::kRandom) {
                                                 return SelectRandom(self, candidates);
                                               } else {
                                                 return SelectScored(K, task, candidates);
                                               }
                                             }),
                            "self, task, candidates", "One of `candidates`, itself: the organization for the task.");
}

}  // namespace

py::object Pick(py::handle candidates, const std::function<double(py::handle)>& score, bool largest) {
  const double sign = largest ? -1.0 : 1.0;
  py::object best, best_id;
  double best_key = 0.0;
  for (py::handle c : candidates) {
    const double key = sign * score(c);
    py::object id = IdOf(c);
    if (!best || key < best_key || (key == best_key && IdLess(id, best_id))) {
      best = py::reinterpret_borrow<py::object>(c);
      best_id = id;
      best_key = key;
    }
  }
  if (!best) qo::py::RaiseBuiltin(PyExc_ValueError, "pick: no candidates to choose from");
  return best;
}

double LoadRatio(py::handle org) {
  const double load = Field(org, &Descriptor::current_load, "current_load");
  const double limit = std::max(Field(org, &Descriptor::max_concurrent, "max_concurrent"), 1.0);
  return load / limit;
}

void BindDistributionStrategy(py::module_& m, DistKind kind, const char* class_name) {
  static const char* const kDocs[] = {
      "Chooses the candidate sharing the most distinct required capabilities with the task.",
      "Chooses the candidate with the lowest cost_per_request.",
      "Chooses the candidate with the lowest priority number.",
      "Chooses the candidate with the lowest avg_latency_ms.",
      "Chooses the candidate with the lowest load ratio (current_load / max(max_concurrent, 1)).",
      "Chooses the candidate with the most free slots (max_concurrent - current_load).",
      "Chooses the candidate with the highest confidence.",
      "Rotates through the candidates in organization_id order, one rotation per set of candidate ids.",
      "Chooses a candidate uniformly at random from its generator."};
  const char* doc = kDocs[static_cast<int>(kind)];
  switch (kind) {
    case DistKind::kCapability: return BindOne<DistKind::kCapability>(m, class_name, doc);
    case DistKind::kCost: return BindOne<DistKind::kCost>(m, class_name, doc);
    case DistKind::kPriority: return BindOne<DistKind::kPriority>(m, class_name, doc);
    case DistKind::kLatency: return BindOne<DistKind::kLatency>(m, class_name, doc);
    case DistKind::kLoad: return BindOne<DistKind::kLoad>(m, class_name, doc);
    case DistKind::kAvailability: return BindOne<DistKind::kAvailability>(m, class_name, doc);
    case DistKind::kConfidence: return BindOne<DistKind::kConfidence>(m, class_name, doc);
    case DistKind::kRoundRobin: return BindOne<DistKind::kRoundRobin>(m, class_name, doc);
    case DistKind::kRandom: return BindOne<DistKind::kRandom>(m, class_name, doc);
  }
}

}  // namespace qo::mod::swarm::distribution
