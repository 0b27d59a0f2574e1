// The conflict strategies: the descriptor-ranked ones (priority, capability, confidence), the voting
// and policy strategies, mediation by a chat agent and the recorded human decision.
#include "quarlo/swarm/conflict/strategies/strategy.hpp"

#include <array>

#include "bridge/instance.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "lib/telemetry/ids.hpp"
#include "quarlo/swarm/types/handles.hpp"
#include "quarlo/swarm/types/models.hpp"

namespace qo::mod::swarm::conflict_strategies {
namespace {

namespace types = qo::mod::swarm::types;
using models::Conflict;
using models::ConflictResolution;
using models::OrganizationDescriptor;

// Settles a conflict between two organizations with one of seven strategies, each exposed as a
// stateless Python class whose resolve gives a ConflictResolution. The ranked kinds turn each
// party's descriptor into a score and let WinnerBy compare the two; the others read the conflict's
// metadata or ask a consensus engine, a policy manager or an agent found in the context. Whichever
// path runs, Resolution builds the result, and an absent collaborator is refused before anything
// is awaited. The names here are indexed by ConflictKind, so their order must match the
// enumeration.
constexpr std::array<const char*, 7> kNames = {"priority", "capability", "human", "policy",
                                               "confidence", "voting", "mediation"};

[[noreturn]] void Refuse(const std::string& message) {
  types::RaiseMessage(types::SwarmErrorClass::kConflictResolution, message);
}

// Reads the member straight from the C++ record when AsExactly yields a Conflict, and otherwise
// looks up the Python attribute. `member` and `name` must therefore denote the same field, or the
// two routes would disagree.
py::object Field(py::handle conflict, py::object Conflict::*member, const char* name) {
  if (const Conflict* c = qo::py::AsExactly<Conflict>(conflict)) return c->*member;
  return qo::py::Attr(conflict, py::str(name));
}

py::str Text(py::handle v) { return py::str(v); }

py::str Winner(py::handle id) { return py::str("winner:" + qo::py::Str(py::str(id))); }

// Chooses a score and a direction from the kind, then leaves the comparison and the tie rule to
// WinnerBy. Only priority turns `largest` off, because there the lower number wins.
py::object RankedResolution(ConflictKind kind, py::handle conflict, py::handle context) {
  std::function<py::object(py::handle)> score;
  bool largest = true;
  switch (kind) {
    case ConflictKind::kPriority:
      largest = false;
      score = [](py::handle d) {
        py::object p = qo::py::AsExactly<OrganizationDescriptor>(d) != nullptr
                           ? qo::py::AsExactly<OrganizationDescriptor>(d)->priority
                           : qo::py::Attr(d, "priority");
        // float() of the priority: a text parsed, a bool 0 or 1.
        return py::float_(*qo::py::ReadNumber(p, "OrganizationDescriptor priority",
                                              qo::py::kAsFloat));
      };
      break;
    case ConflictKind::kCapability:
      score = [](py::handle d) {
        py::object caps = qo::py::Attr(d, "capabilities");
        // The score is the number of capabilities, not their content: a list of three gives 3.0.
        // PyObject_Length reports failure as a negative value with the Python error already set,
        // so it is passed on as that exception.
        Py_ssize_t n = PyObject_Length(caps.ptr());
        if (n < 0) throw py::error_already_set();
        return py::object(py::float_(static_cast<double>(n)));
      };
      break;
    // Confidence is the one kind that arrives here, since BindClass sends the voting, policy,
    // mediation and human kinds to their own functions. The value stays the Python object it was,
    // and WinnerBy multiplies it by Python's own rules.
    default:
      score = [](py::handle d) { return qo::py::Attr(d, "confidence"); };
      break;
  }
  py::object winner = WinnerBy(conflict, context, score, largest);
  py::dict metadata;
  metadata["winner"] = winner;
  // The text carries the prefixed form, such as "winner:org-a", while metadata["winner"] keeps the
  // plain organization id, so a caller need not parse the text.
  return Resolution(conflict, py::str(kNames[static_cast<std::size_t>(kind)]), Winner(winner), metadata);
}

// Never waits for a person: it reports what the conflict's metadata holds at the time of the call.
// An absent or falsy "human_resolution" gives the text "pending_human" with reached False, so
// resolve can be called again once a decision is recorded.
py::object ResolveHuman(py::handle conflict) {
  py::object metadata = Field(conflict, &Conflict::metadata, "metadata");
  py::object decision = qo::py::MappingItem(metadata, "human_resolution");
  py::dict details;
  if (decision && qo::py::Truthy(decision)) {
    py::object by = qo::py::MappingItem(metadata, "resolved_by");
    // A decision recorded without "resolved_by" still counts; its decided_by is then the empty
    // string.
    details["decided_by"] = by ? by : py::str("");
    return Resolution(conflict, py::str("human"), Text(decision), details);
  }
  details["reached"] = py::bool_(false);
  return Resolution(conflict, py::str("human"), py::str("pending_human"), details);
}

// The parameters are owned objects rather than handles because the coroutine frame has to keep
// them alive across the co_await.
qo::py::Task<py::object> ResolveVoting(py::object conflict, py::object context) {
  py::object engine = qo::py::MappingGet(context, "consensus");
  py::object proposal_id = qo::py::MappingItem(Field(conflict, &Conflict::metadata, "metadata"), "proposal_id");
  // An absent proposal id and an empty one are refused alike, before the engine is called.
  if (engine.is_none() || !proposal_id || !qo::py::Truthy(proposal_id)) {
    Refuse("voting resolution needs a consensus engine and metadata['proposal_id']");
  }
  py::object outcome = co_await qo::py::MaybeAwait(
      engine.attr("get_result")(proposal_id, py::arg("tenant") = qo::py::MappingGet(context, "tenant")));
  py::object reached = qo::py::Attr(outcome, "reached");
  py::object decision = qo::py::Attr(outcome, "decision");
  py::dict details;
  details["reached"] = reached;
  details["decision"] = decision;
  // The text depends on `reached` alone: a reached decision of "org-b" gives "winner:org-b", and
  // an unreached one gives "pending_vote" whatever the decision holds. The details carry both raw
  // values in either case.
  py::object text = qo::py::Truthy(reached) ? py::object(Winner(decision)) : py::object(py::str("pending_vote"));
  co_return Resolution(conflict, py::str("voting"), text, details);
}

// Turns a yes or no answer into a winner: the question is asked once, about both parties together,
// and its truth value picks the first or the second.
qo::py::Task<py::object> ResolvePolicy(py::object conflict, py::object context) {
  py::object manager = qo::py::MappingGet(context, "policy");
  if (manager.is_none()) Refuse("policy resolution needs a policy manager");
  py::object a = Field(conflict, &Conflict::organization_a, "organization_a");
  py::object b = Field(conflict, &Conflict::organization_b, "organization_b");
  py::dict facts;
  facts["organization_a"] = a;
  facts["organization_b"] = b;
  py::object metadata = Field(conflict, &Conflict::metadata, "metadata");
  // Copied into the new facts dict, so the conflict's own metadata is not written to. Metadata
  // comes after the two parties, so an entry named "organization_a" replaces that fact for the
  // policy, while the winner is still taken from `a` or `b` as read above.
  for (auto [key, value] : py::reinterpret_borrow<py::dict>(py::dict(metadata))) facts[key] = value;
  py::object allowed = co_await qo::py::MaybeAwait(
      manager.attr("evaluate")(py::str("conflict"), facts, py::arg("tenant") = qo::py::MappingGet(context, "tenant")));
  // Any truthy answer counts as allowed. The answer itself is kept in the details beside the
  // winner.
  py::object winner = qo::py::Truthy(allowed) ? a : b;
  py::dict details;
  details["winner"] = winner;
  details["allowed"] = allowed;
  co_return Resolution(conflict, py::str("policy"), Winner(winner), details);
}

// Builds one prompt from both positions and the description, runs the chat agent once and takes
// its output as the resolution text. No winner is extracted, so the metadata names only the
// mediator.
qo::py::Task<py::object> ResolveMediation(py::object conflict, py::object context) {
  py::object runtime = qo::py::MappingGet(context, "agent_runtime");
  if (runtime.is_none()) Refuse("mediation resolution needs an agent runtime");
  py::object metadata = Field(conflict, &Conflict::metadata, "metadata");
  // An absent position becomes an empty string, so the prompt keeps its shape when a party has
  // stated nothing.
  auto position = [&](const char* key) {
    py::object v = qo::py::MappingItem(metadata, key);
    return v ? qo::py::Str(py::str(v)) : std::string();
  };
  std::string prompt =
      "Mediate this conflict between two organizations and state the fairest resolution.\nParty A (" +
      qo::py::Str(Text(Field(conflict, &Conflict::organization_a, "organization_a"))) + "): " + position("position_a") +
      "\nParty B (" + qo::py::Str(Text(Field(conflict, &Conflict::organization_b, "organization_b"))) +
      "): " + position("position_b") + "\nConflict: " +
      qo::py::Str(Text(Field(conflict, &Conflict::description, "description")));
  py::object tenant = qo::py::MappingGet(context, "tenant");
  // The "n" prefix keeps a tenant literally called "-" ("n-") apart from no tenant ("-"). Tenant
  // "acme" with conflict "c1" gives "swarm-mediation:nacme:c1"; without a tenant it is
  // "swarm-mediation:-:c1". Mediating the same conflict again reuses the same conversation id.
  std::string scope = tenant.is_none() ? std::string("-") : "n" + qo::py::Str(Text(tenant));
  std::string conversation =
      "swarm-mediation:" + scope + ":" + qo::py::Str(Text(Field(conflict, &Conflict::conflict_id, "conflict_id")));
  py::dict kw;
  kw["name"] = py::str("chat");
  kw["input"] = qo::py::FromUtf8(prompt);
  kw["conversation_id"] = qo::py::FromUtf8(conversation);
  py::object request = qo::py::Imported(qo::py::ImportName::kAgentRequest)(**kw);
  py::object result = co_await qo::py::MaybeAwait(runtime.attr("execute")(request));
  py::object status = qo::py::Attr(result, "status");
  py::object completed = qo::py::Imported(qo::py::ImportName::kAgentStatus).attr("COMPLETED");
  // Any status other than COMPLETED is an error, so a partial or failed run never becomes a
  // resolution. The message carries the status's value.
  if (!qo::py::Equal(status, completed)) {
    Refuse("mediation agent failed: " + qo::py::Str(py::str(qo::py::Attr(status, "value"))));
  }
  py::dict details;
  details["mediator"] = py::str("chat");
  co_return Resolution(conflict, py::str("mediation"), qo::py::Attr(result, "output"), details);
}

// One C++ type per strategy class (pybind11 binds each C++ type once); the classes hold no state.
template <ConflictKind K>
struct StrategyState {};

// Picks the body of resolve at compile time. The three kinds that await an outside call are bound
// with DefAsync; the human and ranked ones compute their result at once and use DefAsyncImmediate.
// A kind without a branch of its own falls to RankedResolution.
template <ConflictKind K>
void BindClass(py::module_& m, const char* class_name, const char* doc) {
  py::class_<StrategyState<K>> cls(m, class_name, doc);
  cls.def(py::init([] { return StrategyState<K>(); }));
  // Copied into a string that the property's lambda captures by value, so the getter owns its
  // text.
  std::string name = kNames[static_cast<std::size_t>(K)];
  qo::py::DefPlainProperty(cls, "name", py::cpp_function([name](py::object) { return name; }), "The strategy's name.");
  const char* params = "self, conflict, context";
  const char* what = "The ConflictResolution of the conflict.";
  if constexpr (K == ConflictKind::kVoting) {
    qo::py::DefAsync(cls, "resolve", qo::py::MakeFast("resolve", [](py::object, py::object c, py::object ctx) {
                       return ResolveVoting(std::move(c), std::move(ctx));
                     }), params, what);
  } else if constexpr (K == ConflictKind::kPolicy) {
    qo::py::DefAsync(cls, "resolve", qo::py::MakeFast("resolve", [](py::object, py::object c, py::object ctx) {
                       return ResolvePolicy(std::move(c), std::move(ctx));
                     }), params, what);
  } else if constexpr (K == ConflictKind::kMediation) {
    qo::py::DefAsync(cls, "resolve", qo::py::MakeFast("resolve", [](py::object, py::object c, py::object ctx) {
                       return ResolveMediation(std::move(c), std::move(ctx));
                     }), params, what);
  } else if constexpr (K == ConflictKind::kHuman) {
    qo::py::DefAsyncImmediate(cls, "resolve", qo::py::MakeFast("resolve", [](py::object, py::object c, py::object) {
                                return ResolveHuman(c);
                              }), params, what);
  } else {
    qo::py::DefAsyncImmediate(cls, "resolve", qo::py::MakeFast("resolve", [](py::object, py::object c, py::object ctx) {
                                return RankedResolution(K, c, ctx);
                              }), params, what);
  }
}

}  // namespace

py::object Resolution(py::handle conflict, py::handle strategy, py::handle text, py::dict metadata) {
  // Converted before the record is built, so a name outside the enumeration raises here and no
  // resolution is made.
  py::object member = types::Enum(types::SwarmEnum::kConflictStrategyType)(strategy);
  return qo::py::NewInstance(ConflictResolution{py::str(qo::telemetry::NewUuid4()),
                                                Field(conflict, &Conflict::conflict_id, "conflict_id"), member,
                                                py::reinterpret_borrow<py::object>(text), std::move(metadata)});
}

std::pair<py::object, py::object> Descriptors(py::handle conflict, py::handle context) {
  py::object a = qo::py::MappingGet(context, "org_a");
  py::object b = qo::py::MappingGet(context, "org_b");
  if (a.is_none() || b.is_none()) {
    Refuse("conflict " + qo::py::Str(py::str(Field(conflict, &Conflict::conflict_id, "conflict_id"))) +
           ": descriptors for both parties are required");
  }
  return {a, b};
}

// Ranks by a (sign * score, id) pair and takes the smaller. With `largest`, scores 3 for "org-b"
// and 2 for "org-a" become (-3.0, "org-b") and (-2.0, "org-a"), so "org-b" wins. If both score 2,
// the first elements are equal and the ids decide: "org-a".
py::object WinnerBy(py::handle conflict, py::handle context, const std::function<py::object(py::handle)>& score,
                    bool largest) {
  auto [a, b] = Descriptors(conflict, context);
  py::float_ sign(largest ? -1.0 : 1.0);
  auto key = [&](py::handle d) {
    return py::make_tuple(qo::py::Steal(PyNumber_Multiply(sign.ptr(), score(d).ptr())), qo::py::Attr(d, "organization_id"));
  };
  py::tuple ka = key(a);
  py::tuple kb = key(b);
  // A strict less-than, so two wholly equal pairs leave the first party as winner. The call gives
  // -1 when the comparison raises, for instance on ids of types that cannot be ordered.
  int b_first = PyObject_RichCompareBool(kb.ptr(), ka.ptr(), Py_LT);
  if (b_first < 0) throw py::error_already_set();
  return b_first == 1 ? py::object(kb[1]) : py::object(ka[1]);
}

void BindConflictStrategy(py::module_& m, ConflictKind kind, const char* class_name) {
  // Indexed in ConflictKind order, like kNames.
  static const char* const kDocs[] = {
      "The party with the lower priority number wins; equal priorities go to the smaller organization id.",
      "The party that declares more capabilities wins; a tie goes to the smaller organization id.",
      "Reports the decision a person recorded on the conflict (record_human_resolution); pending until then.",
      "Asks the swarm policy manager (rule type \"conflict\") about the parties and the conflict's metadata: the "
      "first party wins when allowed, the second when denied.",
      "The party with the higher confidence wins; a tie goes to the smaller organization id.",
      "Settles the conflict by the outcome of the consensus proposal named by its metadata's \"proposal_id\".",
      "A chat agent reads both parties' positions and states the fairest resolution, which becomes the text."};
  // The strategies raise errors, look up an enumeration member and create records, so the modules
  // for these are imported before any class is bound.
  qo::py::ImportModule("quarlo.swarm.types.errors");
  qo::py::ImportModule("quarlo.swarm.types.enums");
  qo::py::ImportModule("quarlo.swarm.types.models");
  // Turns the run-time kind into the template argument BindClass needs. A new kind needs a case
  // here, an entry in kNames and a text in kDocs.
  switch (kind) {
    case ConflictKind::kPriority: return BindClass<ConflictKind::kPriority>(m, class_name, kDocs[0]);
    case ConflictKind::kCapability: return BindClass<ConflictKind::kCapability>(m, class_name, kDocs[1]);
    case ConflictKind::kHuman: return BindClass<ConflictKind::kHuman>(m, class_name, kDocs[2]);
    case ConflictKind::kPolicy: return BindClass<ConflictKind::kPolicy>(m, class_name, kDocs[3]);
    case ConflictKind::kConfidence: return BindClass<ConflictKind::kConfidence>(m, class_name, kDocs[4]);
    case ConflictKind::kVoting: return BindClass<ConflictKind::kVoting>(m, class_name, kDocs[5]);
    case ConflictKind::kMediation: return BindClass<ConflictKind::kMediation>(m, class_name, kDocs[6]);
  }
}

}  // namespace qo::mod::swarm::conflict_strategies
