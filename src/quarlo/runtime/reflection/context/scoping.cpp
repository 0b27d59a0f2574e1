/*
 * Builds a narrowed context as a new record and leaves the source as it was. Callers decide the
 * flags; the code here copies the metadata, marks it and fills dropped sub-contexts with None.
 * Kept sub-contexts are passed on as the same objects.
 */
#include "quarlo/runtime/reflection/context/scoping.hpp"

namespace qo::mod::runtime::reflection::context {
namespace views = qo::mod::runtime::reflection::views;

py::object Narrowed(py::handle context, py::handle type, const bool keep[9], const char* key, py::handle value) {
  qo::py::FieldReader fields(views::ContextView(), context);
  // The copy comes first, so the new key never reaches the source's metadata; an existing value
  // under that key is replaced in the copy.
  py::dict metadata = views::CopyMetadata(fields[views::ctx::kMetadata], "context.metadata");
  metadata[key] = value;
  py::none none;
  // The flags affect the five sub-contexts alone; id, result and type bypass them.
  auto pick = [&](std::size_t i) { return keep[i] ? py::handle(fields[i]) : py::handle(none); };
  return views::NewContext(fields[views::ctx::kExecutionId], fields[views::ctx::kExecutionResult], type, pick(views::ctx::kGoal),
                       pick(views::ctx::kAgent), pick(views::ctx::kTool), pick(views::ctx::kKnowledge), pick(views::ctx::kMemory),
                       metadata);
}

}  // namespace qo::mod::runtime::reflection::context
