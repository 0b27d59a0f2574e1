// The organization enumerations that other organization modules set and test from C++, mirrored by
// C++ enums (bound in enums.cpp; the others there have no mirror).
//
// Concurrency: conversions need the GIL.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::organization {

enum class DelegationStatus { kPending, kInProgress, kCompleted, kFailed, kEscalated, kCancelled };
enum class RoutingStrategy { kCapabilityMatch, kPriority, kHealth, kCost, kLatency, kComposite };

}  // namespace qo::mod::organization

QO_PY_ENUM(qo::mod::organization::DelegationStatus);
QO_PY_ENUM(qo::mod::organization::RoutingStrategy);
