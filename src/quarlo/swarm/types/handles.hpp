// The swarm enumerations and errors that other swarm modules use from C++: the classes of
// quarlo.swarm.types.enums and quarlo.swarm.types.errors, imported on first use.
//
// Concurrency: GIL held.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::swarm::types {
namespace py = pybind11;

enum class SwarmEnum {
  kMessageType,
  kMessageStatus,
  kCollaborationStrategyType,
  kDistributionStrategyType,
  kConsensusStrategyType,
  kConflictStrategyType,
  kSessionStatus,
  kOrganizationStatus,
  kTaskStatus,
};
enum class SwarmErrorClass { kCommunication, kOrganizationNotFound, kConsensus, kConflictResolution };

py::handle Enum(SwarmEnum which);
// The member `name` of one of them.
py::object EnumMember(SwarmEnum which, const char* name);
py::handle Error(SwarmErrorClass which);

// Raises the error class with the message alone (code "UNKNOWN_ERROR", empty details).
[[noreturn]] void RaiseMessage(SwarmErrorClass which, const std::string& message);

}  // namespace qo::mod::swarm::types
