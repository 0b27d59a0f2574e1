// quarlo.organization.config: the configuration module's own OrganizationConfig record.
#include "quarlo/organization/types/models.hpp"

namespace qo::modules {

void BindOrganizationConfig(py::module_& m) {
  m.doc() = "The organization configuration record: a type of its own with the fields of the models' twin.";
  qo::organization::BindOrganizationConfigRecord(m, true);
}

}  // namespace qo::modules
