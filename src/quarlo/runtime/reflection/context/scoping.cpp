#include "quarlo/runtime/reflection/context/scoping.hpp"

namespace qo::mod::runtime::reflection::context {
namespace V = qo::mod::runtime::reflection::views;

py::object Narrowed(py::handle context, py::handle type, const bool keep[9], const char* key, py::handle value) {
  qo::py::FieldReader fields(V::ContextView(), context);
  py::dict metadata = V::CopyMetadata(fields[V::ctx::kMetadata], "context.metadata");
  metadata[key] = value;
  py::none none;
  auto pick = [&](std::size_t i) { return keep[i] ? py::handle(fields[i]) : py::handle(none); };
  return V::NewContext(fields[V::ctx::kExecutionId], fields[V::ctx::kExecutionResult], type, pick(V::ctx::kGoal),
                       pick(V::ctx::kAgent), pick(V::ctx::kTool), pick(V::ctx::kKnowledge), pick(V::ctx::kMemory),
                       metadata);
}

}  // namespace qo::mod::runtime::reflection::context
