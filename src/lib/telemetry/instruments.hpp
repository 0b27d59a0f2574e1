// Counters and gauges: one running number under a name, with one merged label map.
//
// Concurrency: no lock and no atomics. Every operation is a plain read-modify-write; an instrument
// shared between threads must be serialised by its callers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/telemetry/labels.hpp"

namespace qo::telemetry {

// Accumulates amounts. Not held monotonic: negative and non-finite amounts are applied unchanged.
class Counter {
 public:
  explicit Counter(std::string name) : name_(std::move(name)) {}

  void Increment(double amount = 1.0) { value_ += amount; }

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  double value() const { return value_; }
  void set_value(double value) { value_ = value; }
  const LabelMap& labels() const { return labels_; }
  LabelMap& mutable_labels() { return labels_; }

 private:
  std::string name_;
  double value_ = 0.0;
  LabelMap labels_;
};

// Holds a level that can be set, raised and lowered.
class Gauge {
 public:
  explicit Gauge(std::string name) : name_(std::move(name)) {}

  void Set(double value) { value_ = value; }
  void Increment(double amount = 1.0) { value_ += amount; }
  void Decrement(double amount = 1.0) { value_ -= amount; }

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  double value() const { return value_; }
  const LabelMap& labels() const { return labels_; }
  LabelMap& mutable_labels() { return labels_; }

 private:
  std::string name_;
  double value_ = 0.0;
  LabelMap labels_;
};

}  // namespace qo::telemetry
