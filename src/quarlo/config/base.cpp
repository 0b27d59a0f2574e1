// quarlo.config.base: configuration records. LoggingConfig is the `logging` section.
#include <optional>
#include <string>

#include "bridge/bridge.hpp"

namespace qo::config {
namespace py = pybind11;
namespace {

struct LoggingConfig {
  std::string level;
  std::string format;
  std::string output;
  std::optional<std::string> file_path;
};

}  // namespace
}  // namespace qo::config

namespace qo::modules {

void BindConfigBase(py::module_& m) {
  using qo::config::LoggingConfig;
  qo::py::Record<LoggingConfig>(m, "LoggingConfig", "The `logging` section: level name, format, output and file path.")
      .field("level", &LoggingConfig::level, std::string("INFO"))
      .field("format", &LoggingConfig::format, std::string("json"))
      .field("output", &LoggingConfig::output, std::string("stdout"))
      .field("file_path", &LoggingConfig::file_path, qo::py::kNone);
}

}  // namespace qo::modules
