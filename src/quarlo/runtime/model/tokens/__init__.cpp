// quarlo.runtime.model.tokens: token counters and the token usage tracker; callers import from the
// modules counter, default and tracker.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeModelTokens(py::module_& m) { m.doc() = "Token counters and the token usage tracker."; }

}  // namespace qo::modules
