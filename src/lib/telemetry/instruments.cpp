/*
 * Updates an instrument's number, then merges the labels over those kept from earlier records.
 */
#include "lib/telemetry/instruments.hpp"

namespace qo::telemetry {

void Counter::Record(double value, const std::vector<LabelMap::Entry>& labels) {
  value_ += value;
  labels_.Merge(labels);
}

void Gauge::Record(double value, const std::vector<LabelMap::Entry>& labels) {
  // Replaces, not adds: recording 5 then 3 leaves 3.
  value_ = value;
  labels_.Merge(labels);
}

}  // namespace qo::telemetry
