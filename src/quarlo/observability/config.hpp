// quarlo.observability.config: the telemetry settings records `ObservabilityConfig` and
// `ExporterConfig`, validated records of the configuration machinery (quarlo/config/base.hpp).
//
// Concurrency: needs the GIL.
#pragma once

#include "quarlo/config/base.hpp"

namespace qo::mod::observability {
namespace py = pybind11;

// The RecordSpec of `ObservabilityConfig`; the configuration schema nests it as its `observability` section.
qo::mod::config::RecordSpec& ObservabilityConfigSpec();

}  // namespace qo::mod::observability
