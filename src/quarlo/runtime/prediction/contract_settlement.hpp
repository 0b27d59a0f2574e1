// The settlement part of the contracts module (contract_settlement.cpp), for its other parts.
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"

namespace qo::mod::runtime::prediction::contracts {
namespace py = pybind11;

void BindSettlement(py::module_& m);
void BindComparison(py::module_& m);

}  // namespace qo::mod::runtime::prediction::contracts
