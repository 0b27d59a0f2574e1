// The records of the contracts module (contract_records.cpp), for its other parts: the C++ fields
// of the records it binds, their construction checks, and the binding.
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"
#include "quarlo/runtime/prediction/contracts.hpp"

namespace qo::mod::runtime::prediction::contracts {
namespace py = pybind11;

struct Falsifier {
  py::object comparator;
  py::object expected_outcome;
  py::object tolerance;
  py::object required_source_types;
};

struct CalibratedPrior {
  py::object stated;
  py::object calibrated;
  py::object basis;
  py::object n_settled;
};

struct Window {
  py::object opens_at;
  py::object horizon_at;
};

struct BasisRef {
  py::object source_type;
  py::object source_id;
};

struct Evidence {
  py::object seq;
  py::object grade;
  py::object observer;
  py::object source_type;
  py::object source_id;
  py::object content;
  py::object observed_at;
  py::object event_at;
  py::object confidence;
  py::object operation_id;
  py::object error_kind;
};

void CheckFalsifier(Falsifier& f);
void CheckCalibratedPrior(CalibratedPrior& p);
void CheckBasisRef(const BasisRef& b);
void CheckEvidence(Evidence& e);
void CheckPrediction(Prediction& p);

void BindRecords(py::module_& m);

}  // namespace qo::mod::runtime::prediction::contracts
