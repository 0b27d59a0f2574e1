// The health record of one component and its four states.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::foundation {

enum class HealthState { kHealthy, kDegraded, kUnhealthy, kUnknown };

}  // namespace qo::foundation

QO_PY_ENUM(qo::foundation::HealthState);
