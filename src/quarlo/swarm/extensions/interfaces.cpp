// quarlo.swarm.extensions.interfaces: the six swarm extension interfaces; each asks only for name().
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Creates six abstract Python classes from one table of names and descriptions. Each pass of the
// loop makes a class, gives it the abstract method name, finishes it and adds it to the export
// list.
void BindSwarmExtensionsInterfaces(py::module_& m) {
  m.doc() = "Interfaces of named swarm extensions; each asks only for name().";
  const char* const kinds[][2] = {
      {"CollaborationStrategyExtension", "A named collaboration strategy an application adds to the swarm."},
      {"DistributionStrategyExtension", "A named task distribution strategy an application adds to the swarm."},
      {"ConsensusStrategyExtension", "A named consensus strategy an application adds to the swarm."},
      {"ConflictStrategyExtension", "A named conflict resolution strategy an application adds to the swarm."},
      {"CommunicationProtocolExtension", "A named communication protocol an application adds to the swarm."},
      {"PolicyExtension", "A named policy an application adds to the swarm."},
  };
  // Filled in the loop, so a new row in the table is both created and exported without a second
  // list to update.
  py::list all;
  for (const auto& kind : kinds) {
    py::object cls = qo::py::MakeAbstractClass(m, kind[0], kind[1]);
    // Added between making and finishing the class; the registry calls this method to get the key.
    qo::py::AbstractMethod(cls, "name", "self", "The extension's name: the key it is registered under.");
    qo::py::FinishAbstractClass(cls);
    all.append(kind[0]);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
