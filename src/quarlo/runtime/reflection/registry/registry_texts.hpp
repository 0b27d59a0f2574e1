// Heuristic reflection's wording of the shared in-memory registries (assessment/registry.hpp).
//
// Concurrency: constant data.
#pragma once

#include "quarlo/runtime/assessment/registry.hpp"

namespace qo::mod::runtime::reflection::registry {

inline constexpr assessment::RegistryTexts kTexts{
    .register_doc = "Stores the component under `name`; an existing name keeps its place and gets the new one.",
    .get_doc = "The component registered under `name`, or None.",
    .list_names_doc = "A new list of the registered names, in order of first registration.",
    .has_doc = "Whether `name` is registered (also when its component is None).",
    .all_doc = "A new list of the registered components, in the order of list_names().",
    .remove_doc = nullptr,
    .count_doc = nullptr,
};

// A reflection registry: register(name, <value_arg>), the map read-only as `storage`, and all() when
// `with_all`; nothing is removed.
inline constexpr assessment::RegistryShape Shape(const char* storage, const char* value_arg, bool with_all) {
  return {.value_arg = value_arg, .storage = storage, .with_all = with_all, .removable = false};
}

}  // namespace qo::mod::runtime::reflection::registry
