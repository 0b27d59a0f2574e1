// The swarm enumerations and errors that other swarm modules use from C++: the classes of
// quarlo.swarm.types.enums and quarlo.swarm.types.errors, kept when those modules bind.
//
// Concurrency: GIL held. REQUIRES: the module holding the class has been imported (a module that uses
// one imports it in its bind function).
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

namespace internal {
void KeepEnum(SwarmEnum which, py::handle cls);
void KeepError(SwarmErrorClass which, py::handle cls);
}  // namespace internal

}  // namespace qo::mod::swarm::types
