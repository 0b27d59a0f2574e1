// The blended strategies served by the built-in SQLite store.
#include "quarlo/memory/strategy/pushdown.hpp"

#include <cmath>
#include <optional>

#include "bridge/names.hpp"
#include "lib/memstore/blend.hpp"
#include "quarlo/memory/pipeline/search.hpp"
#include "quarlo/memory/strategy/ranking.hpp"
#include "quarlo/memory/text.hpp"
#include "quarlo/memory/values.hpp"
#include "bridge/numbers.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::memory::strategy::pushdown {

namespace ranking = ::qo::mod::memory::strategy::ranking;

namespace {

// Whether `obj`'s type is exactly `cls`, a class of the package whose methods are all its own (none
// patched onto it): the store's ranking stands for them.
bool Unpatched(py::handle obj, py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  return Py_TYPE(obj.ptr()) == type && qo::py::HoldsOwnNamespace(type);
}

// The same for the class the table row `cls` names.
bool ExactType(py::handle obj, qo::py::ImportName cls) { return Unpatched(obj, qo::py::Imported(cls)); }

bool IsText(py::handle v) { return PyUnicode_Check(v.ptr()); }
bool TextOrNone(py::handle v) { return v.is_none() || IsText(v); }

// The arguments of the store's blended ranking.
struct Call {
  py::object backend, find, search, lexical, k;
  py::tuple policy_weights;  // entity, concept, keyword, recency and importance weights
  double weight = 0.0;  // the semantic weight, or the fusion constant
};

// The entities or concepts of the plan as the scorer reads them: None when absent or empty, else a
// list of texts (nullopt: an item that is not text, which the generic path reports).
std::optional<py::object> Items(py::handle plan, const char* field) {
  py::object items = qo::py::AttrOr(plan, field, Py_None);
  if (items.is_none() || !qo::py::Truthy(items)) return py::object(py::none());
  py::list out;
  for (py::handle item : items) {
    if (!IsText(item)) return std::nullopt;
    out.append(item);
  }
  return py::object(out);
}

// How each memory type's profile scores: {type value: (half-life kind, half-life, boost)}; nullopt
// when a profile would make the scorer raise for reasons other than its half-life.
// The members of an enum class with their values, read once: members never change.
std::unique_ptr<std::vector<std::pair<py::handle, py::handle>>> MembersOf(py::handle cls) {
  auto members = std::make_unique<std::vector<std::pair<py::handle, py::handle>>>();  // kept with the classes
  for (py::handle member : cls) {
    members->emplace_back(py::reinterpret_borrow<py::object>(member).release(), py::object(member.attr(qo::py::Name("value"))).release());
  }
  return members;
}

std::optional<py::dict> TypeTable() {
  py::handle profiles = qo::py::Imported(qo::py::ImportName::kTYPEPROFILES);
  py::handle fallback = qo::py::Imported(qo::py::ImportName::kDEFAULTPROFILE);
  const auto& members = *qo::py::Once([] { return MembersOf(qo::py::Imported(qo::py::ImportName::kMemoryType)); });
  py::dict table;
  for (const auto& [member, value] : members) {
    if (!IsText(value)) return std::nullopt;
    PyObject* found = PyDict_GetItemWithError(profiles.ptr(), member.ptr());
    if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
    py::handle profile = found != nullptr ? py::handle(found) : fallback;
    py::object h_obj = profile.attr(qo::py::Name("half_life_days"));
    double boost = *qo::py::ReadNumber(profile.attr(qo::py::Name("retrieval_boost")), "retrieval_boost", qo::py::kAsReal);
    int kind = qo::memstore::TypeScoring::kNumber;
    // own number: a TypeProfile's half_life_days, checked when the profile was made; any other value is marked
    double h = PyFloat_AsDouble(h_obj.ptr());
    if (h == -1.0 && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError)) {
        throw py::error_already_set();
      }
      PyErr_Clear();
      kind = qo::memstore::TypeScoring::kNotNumber;
      h = 0.0;
    } else if (!(h > 0.0) || std::isinf(h)) {
      kind = qo::memstore::TypeScoring::kInvalid;
    }
    table[value] = py::make_tuple(kind, h, boost);
  }
  return table;
}

// Reads every input of the store's ranking; nullopt when one needs the generic path (which then
// reports any error it holds in its own order).
enum class Mode { kHybrid, kFusion, kKeyword };

std::optional<Call> Prepare(const Settings& settings, py::handle plan, py::handle policy, py::handle repository,
                            py::handle query_vector, Mode mode) {
  const bool fusion = mode == Mode::kFusion;
  py::handle composite = qo::py::Imported(qo::py::ImportName::kCompositeScorer);
  py::handle constrained = qo::py::Imported(qo::py::ImportName::kMemoryRepositoryHasNonTenantConstraint);
  try {
    Call c;
    c.backend = repository.attr(qo::py::Name("_backend"));
    py::object scorer = ranking::ChooseScorer(settings.scorer, plan);
    if (!Unpatched(scorer, composite)) return std::nullopt;
    // A count the store takes as it is: a non-negative int within 64 bits.
    py::object k = plan.attr(qo::py::Name("effective_k"));
    if (!PyLong_CheckExact(k.ptr())) return std::nullopt;
    int overflow = 0;
    // own number: the plan's effective_k, an exact int
    long long k_value = PyLong_AsLongLongAndOverflow(k.ptr(), &overflow);
    if (overflow != 0 || k_value < 0) return std::nullopt;
    c.k = k;
    c.weight = 0.0;
    if (mode == Mode::kFusion) c.weight = *qo::py::ReadNumber(settings.weight, "k", qo::py::kAsReal);
    if (mode == Mode::kHybrid) c.weight = *qo::py::ReadNumber(settings.weight, "semantic_weight", qo::py::kAsReal);
    if (!std::isfinite(c.weight)) return std::nullopt;
    py::object query = plan.attr(qo::py::Name("query"));
    if (!IsText(query)) return std::nullopt;
    std::optional<py::object> entities = Items(plan, "entities"), concepts = Items(plan, "concepts");
    if (!entities || !concepts) return std::nullopt;
    py::object weights_of = scorer.attr(qo::py::Name("_policy"));
    auto weight = [&](const char* name) {
      return *qo::py::ReadNumber(weights_of.attr(qo::py::Name(name)), "scoring policy weight", qo::py::kAsReal);
    };
    c.policy_weights = py::make_tuple(weight("entity_weight"), weight("concept_weight"), weight("keyword_weight"),
                                      weight("recency_weight"), weight("importance_weight"));
    std::optional<py::dict> types = TypeTable();
    if (!types) return std::nullopt;
    py::object now = ::qo::mod::memory::values::LocalNow();
    double now_wall = qo::memstore::WallSeconds(
        py::cast<int>(now.attr(qo::py::Name("year"))), py::cast<int>(now.attr(qo::py::Name("month"))), py::cast<int>(now.attr(qo::py::Name("day"))),  // own number: the clock's datetime fields
        py::cast<int>(now.attr(qo::py::Name("hour"))), py::cast<int>(now.attr(qo::py::Name("minute"))), py::cast<int>(now.attr(qo::py::Name("second"))),  // own number: the clock's datetime fields
        py::cast<int>(now.attr(qo::py::Name("microsecond"))));  // own number: the clock's datetime fields
    const auto& lifecycle_members = *qo::py::Once([] { return MembersOf(qo::py::Imported(qo::py::ImportName::kLifecycleState)); });
    py::list lifecycles;
    for (const auto& [member, value] : lifecycle_members) {
      if (!IsText(value)) return std::nullopt;
      lifecycles.append(value);
    }
    c.lexical = py::make_tuple(query, *entities, *concepts, c.policy_weights, *types, now_wall, lifecycles);
    // find's arguments, the owner pushed down as the read repository pushes it.
    py::object user = policy.attr(qo::py::Name("user"));
    py::object tenant = policy.attr(qo::py::Name("tenant"));
    if (!TextOrNone(user) || !TextOrNone(tenant)) return std::nullopt;
    if (!user.is_none() && !qo::py::Truthy(repository.attr(qo::py::Name("_backend_takes_user")))) return std::nullopt;
    py::dict find;
    find["tenant"] = tenant;
    find["types"] = plan.attr(qo::py::Name("types"));
    py::object temporal = plan.attr(qo::py::Name("temporal"));
    find["after"] = temporal.attr(qo::py::Name("after"));
    find["before"] = temporal.attr(qo::py::Name("before"));
    find["within_days"] = temporal.attr(qo::py::Name("within_days"));
    find["user"] = user;
    c.find = find;
    // The semantic search the read repository would run first, with its tenant and owner.
    c.search = py::none();
    if (py::len(query_vector) > 0) {
      bool push = !user.is_none() && qo::py::Truthy(repository.attr(qo::py::Name("_search_takes_user")));
      if (!qo::py::Truthy(constrained(plan, policy, py::arg("user_pushdown") = push))) {
        py::object search_tenant = tenant;
        if (search_tenant.is_none() || !qo::py::Truthy(search_tenant)) {
          py::object filters = plan.attr(qo::py::Name("filters"));
          search_tenant = filters.is_none() ? py::object(py::none()) : py::object(filters.attr(qo::py::Name("get"))("tenant"));
        }
        if (!TextOrNone(search_tenant)) return std::nullopt;
        py::object fetch_k = plan.attr(qo::py::Name("fetch_k"));
        py::object limit = (!fetch_k.is_none() && qo::py::Truthy(fetch_k)) ? fetch_k : py::object(plan.attr(qo::py::Name("top_k")));
        py::int_ search_limit(limit);
        // own number: int() of the plan's fetch_k or top_k, tried for fitting 64 bits
        PyLong_AsLongLongAndOverflow(search_limit.ptr(), &overflow);
        if (overflow != 0) return std::nullopt;
        py::object min_score = plan.attr(qo::py::Name("min_score"));
        py::object threshold = min_score.is_none() ? py::object(py::none()) : py::object(py::float_(min_score));
        // Rank fusion reads the search's order by record id: one tenant on both sides.
        if (fusion && (tenant.is_none() || !search_tenant.equal(tenant))) return std::nullopt;
        c.search = py::make_tuple(search_tenant, push ? user : py::object(py::none()), search_limit, threshold);
      }
    }
    return c;
  } catch (py::error_already_set&) {
    qo::py::RethrowUnlessOrdinary();
    return std::nullopt;
  }
}

}  // namespace

py::object ServingRepository(py::handle self, py::handle cls, py::handle repository) {
  if (!Unpatched(self, cls)) return py::none();
  py::object repo = py::reinterpret_borrow<py::object>(repository);
  // The search pipeline hands strategies its read adapter, which forwards the three reads unchanged.
  // Its class exists only once the pipeline's module is loaded; the strategy never loads it.
  py::handle adapter = ::qo::mod::memory::pipeline::search::ReadAdapterClass();
  if (adapter && Unpatched(repo, adapter)) {
    repo = ::qo::mod::memory::pipeline::search::AdaptedRepository(repo);
  }
  if (!ExactType(repo, qo::py::ImportName::kMemoryReadRepository)) return py::none();
  py::object backend = repo.attr(qo::py::Name("_backend"));
  if (!ExactType(backend, qo::py::ImportName::kSQLiteBackend)) return py::none();
  return repo;
}

namespace {

qo::py::Task<py::object> Ranked(Settings settings, py::object plan, py::object policy, py::object repository,
                                py::object query_vector, Mode mode) {
  std::optional<Call> call = Prepare(settings, plan, policy, repository, query_vector, mode);
  if (!call) co_return py::none();
  const bool fusion = mode == Mode::kFusion;
  const char* name = fusion ? "fusion" : mode == Mode::kKeyword ? "keyword" : "hybrid";
  py::tuple blend = py::make_tuple(name, call->weight);
  py::object ranking =
      call->backend.attr(qo::py::Name("_rank_blend"))(call->find, call->search, query_vector, call->lexical, blend, call->k);
  py::object hits = co_await qo::py::Await(std::move(ranking));
  if (hits.is_none()) co_return py::none();
  py::object label = plan.attr(qo::py::Name("strategy"));
  const double w = call->weight;
  py::list results;
  for (py::handle hit : hits) {
    py::tuple h = py::reinterpret_borrow<py::tuple>(hit);
    if (mode == Mode::kKeyword) {
      // The composite scorer's own breakdown.
      static const char* const names[] = {"entity", "concept", "keyword", "recency", "importance"};
      py::dict weights;
      for (int j = 0; j < 5; ++j) weights[names[j]] = call->policy_weights[static_cast<std::size_t>(j)];
      weights["retrieval_boost"] = h[9];
      py::handle breakdown = qo::py::Imported(qo::py::ImportName::kScoreBreakdown);
      py::object kb = breakdown(h[1], h[2], h[3], h[4], 0.0, 0.0, h[6], weights);
      results.append(ranking::NewResult(h[0], *qo::py::ReadNumber(h[6], "ranked total", qo::py::kAsReal), label, kb));
      continue;
    }
    py::dict fields;
    fields["entity"] = h[1];
    fields["concept"] = h[2];
    fields["keyword"] = h[3];
    fields["recency"] = h[4];
    fields["embedding"] = h[5];
    fields["total"] = h[6];
    py::dict weights;
    if (fusion) {
      weights["rrf_k"] = w;
      weights["keyword_rank"] = h[7];
      weights["semantic_rank"] = h[8];
    } else {
      weights["keyword"] = 1.0 - w;
      weights["semantic"] = w;
    }
    fields["weights"] = weights;
    results.append(ranking::NewResult(h[0], *qo::py::ReadNumber(h[6], "ranked total", qo::py::kAsReal), label, ranking::NewBreakdown(fields)));
  }
  co_return results;
}

}  // namespace

qo::py::Task<py::object> Hybrid(Settings settings, py::object plan, py::object policy, py::object repository,
                                py::object query_vector) {
  py::object served = co_await Ranked(std::move(settings), plan, policy, repository, query_vector, Mode::kHybrid);
  co_return served;
}

qo::py::Task<py::object> Fusion(Settings settings, py::object plan, py::object policy, py::object repository,
                                py::object query_vector) {
  py::object served = co_await Ranked(std::move(settings), plan, policy, repository, query_vector, Mode::kFusion);
  co_return served;
}

qo::py::Task<py::object> Keyword(Settings settings, py::object plan, py::object policy, py::object repository) {
  py::object no_vector = py::list();
  py::object served = co_await Ranked(std::move(settings), plan, policy, repository, no_vector, Mode::kKeyword);
  co_return served;
}

qo::py::Task<Loaded> ServeOrLoad(py::object self, py::object cls, Settings settings, Serve serve, py::object plan,
                                 py::object policy, py::object repository) {
  py::object embedder = settings.embedder;
  Loaded out;
  out.served = py::none();
  py::object store = ServingRepository(self, cls, repository);
  if (!store.is_none()) {
    // The built-in SQLite store ranks the whole tenant itself; the generic path stays for what it
    // does not serve.
    auto embedding_call = ::qo::mod::memory::text::EmbedQuery(embedder, plan.attr(qo::py::Name("query")));
    py::object embedded = co_await std::move(embedding_call);
    py::object vector = embedded.is_none() ? py::object(py::list()) : embedded;
    py::object served = co_await serve(std::move(settings), plan, policy, store, vector);
    if (!served.is_none()) {
      out.served = served;
      co_return out;
    }
    ranking::Union loaded = co_await ranking::LoadUnionWith(vector, plan, policy, repository);
    out.u = std::move(loaded);
  } else {
    ranking::Union loaded = co_await ranking::LoadUnion(embedder, plan, policy, repository);
    out.u = std::move(loaded);
  }
  co_return out;
}

}  // namespace qo::mod::memory::strategy::pushdown
