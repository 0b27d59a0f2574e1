// The prediction ledger's tenant namespaces: the text under which a tenant's predictions and
// evidence rows are filed. Delegates to the knowledge tenancy and adds the ledger's own refusals (a
// tenant that is no text, a namespace UTF-8 cannot encode) as PredictionValidationError.
//
// Concurrency: stateless; needs the GIL.
#pragma once

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::prediction::tenancy {
namespace py = pybind11;

// resolve_tenant: "__default__" for None, the text itself otherwise. PredictionValidationError
// for a non-text tenant or one holding a lone surrogate; the knowledge resolver's ValueError for
// "__default__" named explicitly.
py::object ResolveTenant(py::handle tenant);

}  // namespace qo::mod::runtime::prediction::tenancy
