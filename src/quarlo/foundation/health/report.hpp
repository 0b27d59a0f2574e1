// The health record of one component and its four states.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::foundation {

enum class HealthState { kHealthy, kDegraded, kUnhealthy, kUnknown };

}  // namespace qo::mod::foundation

QO_PY_ENUM(qo::mod::foundation::HealthState);
