// The organization records that other organization modules read from C++ (the policy manager reads
// its rules' fields directly). The other records of quarlo.organization.types.models live only in
// models.cpp.
//
// Concurrency: instances are Python objects; read and change them with the GIL held.
#pragma once

#include <cstdint>
#include <string>

#include "bridge/bridge.hpp"

namespace qo::organization {
namespace py = pybind11;

struct PolicyRule {
  std::string rule_id;
  std::string rule_type;
  std::string condition;
  std::string action;
  std::int64_t priority = 10;
  bool enabled = true;
  py::dict metadata;
};

struct OrganizationPolicies {
  py::list delegation_policies;
  py::list routing_policies;
  py::list security_policies;
  py::list capability_policies;
  py::list team_policies;
  py::list priority_policies;
};

// quarlo.organization.types.models.OrganizationPolicies(), a new record with six empty lists.
py::object NewOrganizationPolicies();

// Binds an OrganizationConfig record class into `m`: the models' one, or (config_module) the distinct
// class of the same shape that quarlo.organization.config declares.
void BindOrganizationConfigRecord(py::module_& m, bool config_module);

}  // namespace qo::organization
