// The evaluation framework's wording of the shared in-memory registries (assessment/registry.hpp).
//
// Concurrency: constant data.
#pragma once

#include "quarlo/runtime/assessment/registry.hpp"

namespace qo::mod::runtime::evaluation::registry {

inline constexpr assessment::RegistryTexts kTexts{
    .register_doc = "Stores `item` under `name`; an existing name keeps its position and gets the new item.",
    .get_doc = "The item stored under `name`, or None.",
    .list_names_doc = "A new list of every name, in registration order.",
    .has_doc = "Whether `name` is registered (also when its item is None).",
    .all_doc = "A new list of every item, in the order of list_names().",
    .remove_doc = "Takes `name` out and returns its item; None (and no change) when it is absent.",
    .count_doc = "The number of names held.",
};

// The evaluation registries hand no map out: each keeps its names in a table that grows in steps.
using Table = qo::py::SteppedDict;

// Every evaluation registry takes `item`, has all(), and remove() and count() when `removable`.
inline constexpr assessment::RegistryShape Shape(bool removable) {
  return {.value_arg = "item", .storage = nullptr, .with_all = true, .removable = removable};
}

}  // namespace qo::mod::runtime::evaluation::registry
