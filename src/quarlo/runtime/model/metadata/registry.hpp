// The model metadata registry's core (quarlo.runtime.model.metadata.registry): ModelInfo records
// by provider and name, both levels in insertion order, held by reference.
//
// Concurrency: event-loop thread, GIL held; no operation yields.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/stepped_map.hpp"

#include "quarlo/runtime/model/sentinel.hpp"

namespace qo::mod::runtime::model::metadata::registry {
namespace py = pybind11;

class Registry {
 public:
  void Register(py::handle model);
  void Unregister(py::handle provider, py::handle model);
  // The stored record or None. An empty or None provider searches every provider in order.
  py::object Get(py::handle model, py::handle provider) const;
  // REQUIRES: `capability` is None/"" (no filter) or the value to look for in each record's capabilities.
  py::list ListModels(py::handle capability, py::handle provider, bool include_deprecated) const;
  py::list ListProviders() const;
  py::list Search(py::handle query, py::handle capability) const;
  void UpdateMetrics(py::handle model, py::handle provider, py::handle latency_ms, py::handle first_token_ms);
  // A snapshot {provider: {name: record}}.
  py::dict Models() const;

  int Traverse(visitproc visit, void* arg) const;
  void Clear();

 private:
  struct Bucket {
    py::object key;  // the provider name as given
    std::string name;  // its key in bucket_index_
    // Grows without moving a record. An unregistered model leaves a hole (no name, a null record)
    // in its place, so that no position moves and the index is not made again; holes at the end go
    // at once, the bucket goes with its last model, and one whose holes outnumber its models twice
    // over is packed again a few places an unregister (PackSome), each model moved down in order
    // and its index entry changed in place.
    std::deque<std::pair<std::string, py::object>> models;
    qo::SteppedMap<std::string, std::size_t> index;  // grows a few entries a step
    std::size_t live = 0;  // the models that are not holes
    // While packing: [0, pack_to) is packed, [pack_to, pack_from) holes the packing left, and
    // [pack_from, end) not reached yet.
    bool packing = false;
    std::size_t pack_from = 0;
    std::size_t pack_to = 0;
  };
  // Places a packing pass over at one unregister: a bucket whose holes outnumber its models twice
  // over is packed within a third of that many unregisters, before as many holes come again.
  static constexpr std::size_t kPackPlaces = 16;
  static void PackSome(Bucket& bucket);
  Bucket* Find(const std::string& provider);
  const Bucket* Find(const std::string& provider) const;
  py::object Lookup(py::handle model, py::handle provider) const;
  // The provider at `b` is gone: its place is left empty, as a model's is, and the providers are
  // packed again the same way (a few places a removal) once empty places outnumber them twice over.
  void DropBucket(std::size_t b, std::unique_ptr<Bucket>& gone);
  void PackSomeBuckets();

  // In registration order; a removed provider's place is null. Grows without moving a bucket.
  std::deque<std::unique_ptr<Bucket>> buckets_;
  qo::SteppedMap<std::string, std::size_t> bucket_index_;
  std::size_t live_buckets_ = 0;
  bool packing_buckets_ = false;  // [0, pack_to_) packed, [pack_to_, pack_from_) left empty
  std::size_t pack_from_ = 0;
  std::size_t pack_to_ = 0;
};

// The Registry behind an instance of ModelMetadataRegistry (or a Python subclass of it), or null
// when `obj` is not one.
Registry* RegistryOf(py::handle obj);
// True when `obj`'s class is ModelMetadataRegistry itself, so its operations are the built-in ones.
bool IsExactRegistry(py::handle obj);

}  // namespace qo::mod::runtime::model::metadata::registry
