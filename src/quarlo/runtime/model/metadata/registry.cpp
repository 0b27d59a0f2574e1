// quarlo.runtime.model.metadata.registry: ModelMetadataRegistry, the in-process catalogue of the
// models a runtime may use.
#include "quarlo/runtime/model/metadata/registry.hpp"

#include "quarlo/runtime/model/views.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::runtime::model::metadata::registry {
namespace {

namespace info = views::info;


// A provider or model name as a key. REQUIRES: a str; anything else raises TypeError.
std::string Key(py::handle value, const char* what) {
  if (!PyUnicode_Check(value.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be a str, got " + qo::py::TypeName(value) + " " +
                                              qo::py::Repr(value));
  }
  return qo::py::Utf8(value);
}

// "Given": present and not the empty string.
bool Given(py::handle value) {
  if (value.is_none()) return false;
  return !(PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) == 0);
}

// The first pass compares pointers over the whole list, so an enum member is found without running
// Python code. The second uses the `in` operator, so a value that is merely equal, such as a str
// equal to a member, matches too. A capabilities value that is no container raises TypeError
// there.
bool HasCapability(py::handle record, py::handle capability) {
  py::object keep;
  PyObject* caps = views::ModelInfo().Borrow(record, info::kCapabilities, keep);
  if (PyList_CheckExact(caps)) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(caps); ++i) {
      PyObject* item = PyList_GET_ITEM(caps, i);
      if (item == capability.ptr()) return true;
    }
  }
  int r = PySequence_Contains(caps, capability.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// REQUIRES: `needle` is already in lower case; just the text is lowered here. A field that is not
// a str, such as a description of None, is no match rather than an error. An empty needle is found
// in any str.
bool ContainsLower(py::handle text, py::handle needle) {
  if (!PyUnicode_Check(text.ptr())) return false;
  py::object lowered = py::reinterpret_borrow<py::object>(text).attr("lower")();
  int r = PySequence_Contains(lowered.ptr(), needle.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// (old + sample) / 2, or the sample when there is no old value.
py::object Averaged(py::handle old, py::handle sample) {
  // The first sample becomes the average as it is. After that the weight of older samples halves
  // with each update: 100, then 200 gives 150, then 50 gives 100. True division makes the result a
  // float even for two ints.
  if (old.is_none()) return py::reinterpret_borrow<py::object>(sample);
  py::object s = qo::py::Steal(PyNumber_Add(old.ptr(), sample.ptr()));
  return qo::py::Steal(PyNumber_TrueDivide(s.ptr(), py::int_(2).ptr()));
}

Registry& Self(py::handle self) {
  Registry* r = qo::py::SelfPtr<Registry>(self.ptr());
  if (r == nullptr) throw py::error_already_set();
  return *r;
}

}  // namespace

// Null when the provider has no bucket. The index holds positions, not pointers, so packing has to
// rewrite an entry when it moves a bucket to another place.
Registry::Bucket* Registry::Find(const std::string& provider) {
  auto it = bucket_index_.find(provider);
  return it == bucket_index_.end() ? nullptr : buckets_[it->second].get();
}

const Registry::Bucket* Registry::Find(const std::string& provider) const {
  auto it = bucket_index_.find(provider);
  return it == bucket_index_.end() ? nullptr : buckets_[it->second].get();
}

// Files the record under its provider, then its name. A name already in the bucket keeps its place
// and gets the new record; a new name goes to the end, so a model unregistered and registered
// again moves behind the others. Both names are checked before anything is changed, so a wrong
// argument leaves no empty bucket behind.
void Registry::Register(py::handle model) {
  const qo::py::RecordView& v = views::ModelInfo();
  py::object name = v.GetOr(model, info::kName, sentinel::Missing());
  py::object provider = v.GetOr(model, info::kProvider, sentinel::Missing());
  if (name.is(sentinel::Missing()) || provider.is(sentinel::Missing())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "register() expects a ModelInfo, got " + qo::py::TypeName(model) + " " +
                                              qo::py::Repr(model));
  }
  std::string name_key = Key(name, "ModelInfo.name");
  std::string provider_key = Key(provider, "ModelInfo.provider");
  Bucket* bucket = Find(provider_key);
  if (bucket == nullptr) {
    auto made = std::make_unique<Bucket>();
    made->key = provider;
    made->name = provider_key;
    bucket_index_.emplace(provider_key, buckets_.size());
    buckets_.push_back(std::move(made));
    ++live_buckets_;
    bucket = buckets_.back().get();
  }
  auto it = bucket->index.find(name_key);
  if (it != bucket->index.end()) {
    bucket->models[it->second].second = py::reinterpret_borrow<py::object>(model);
  } else {
    bucket->index.emplace(name_key, bucket->models.size());
    bucket->models.emplace_back(name_key, py::reinterpret_borrow<py::object>(model));
    ++bucket->live;
  }
}

// Turns the model's place into a hole instead of erasing it, so the positions in the index stay
// right without a rebuild. Names that are unknown or not str return before anything changes.
// Packing passes over at most kPackPlaces places of the bucket in one call, and as many of the
// provider list when the bucket goes.
void Registry::Unregister(py::handle provider, py::handle model) {
  if (!PyUnicode_Check(provider.ptr()) || !PyUnicode_Check(model.ptr())) return;
  auto bit = bucket_index_.find(Key(provider, "provider"));
  if (bit == bucket_index_.end()) return;
  const std::size_t b = bit->second;
  Bucket& bucket = *buckets_[b];
  auto mit = bucket.index.find(Key(model, "model"));
  if (mit == bucket.index.end()) return;
  std::pair<std::string, py::object>& slot = bucket.models[mit->second];
  bucket.index.erase(mit);
  // The record is held until the function returns, because dropping the last reference may run
  // Python code that calls back into this registry. A moved-from py::object is null, and that null
  // marks the hole.
  py::object gone = std::move(slot.second);
  std::string().swap(slot.first);
  --bucket.live;
  while (!bucket.models.empty() && !bucket.models.back().second) bucket.models.pop_back();
  if (bucket.packing && bucket.models.size() <= bucket.pack_from) {
    bucket.packing = false;  // what was left to pack were holes at the end, gone now
  } else if (!bucket.packing && bucket.live != 0 && bucket.models.size() > 2 * bucket.live + 8) {
    // Holes in the middle, left by models registered and unregistered in turn while others stay,
    // outnumber the models twice over: the bucket is packed again over the next unregisters.
    bucket.packing = true;
    // Example: with 3 live models packing starts at 15 places, since 15 > 2 * 3 + 8. The cursors
    // may still hold values from an earlier packing, so both go back to the front.
    bucket.pack_from = bucket.pack_to = 0;
  }
  if (bucket.packing) PackSome(bucket);
  std::unique_ptr<Bucket> gone_bucket;  // let go last, with the registry consistent
  if (bucket.live == 0) {
    bucket_index_.erase(bit);
    DropBucket(b, gone_bucket);
  }
}

// Empties place `b` and hands the bucket to the caller, who destroys it once the registry's own
// state is settled. REQUIRES: the provider's entry is already out of bucket_index_. The threshold
// is the one used for models: with 2 live providers, packing starts at 13 places (13 > 2 * 2 + 8).
void Registry::DropBucket(std::size_t b, std::unique_ptr<Bucket>& gone) {
  gone = std::move(buckets_[b]);
  --live_buckets_;
  while (!buckets_.empty() && !buckets_.back()) buckets_.pop_back();
  if (packing_buckets_ && buckets_.size() <= pack_from_) {
    packing_buckets_ = false;
  } else if (!packing_buckets_ && live_buckets_ != 0 && buckets_.size() > 2 * live_buckets_ + 8) {
    packing_buckets_ = true;
    pack_from_ = pack_to_ = 0;
  }
  if (packing_buckets_) PackSomeBuckets();
}

// Advances the packing by up to kPackPlaces places and keeps the provider order. With places [A,
// empty, empty, B], A stays at 0, the empty ones are passed over, B moves from 3 to 1 with its
// index entry set to 1, and the deque is cut to 2 places.
void Registry::PackSomeBuckets() {
  for (std::size_t n = 0; n < kPackPlaces && pack_from_ < buckets_.size(); ++n, ++pack_from_) {
    std::unique_ptr<Bucket>& at = buckets_[pack_from_];
    if (!at) continue;
    if (pack_from_ != pack_to_) {
      // The index is corrected while `at` still owns the bucket; after the move, at->name would
      // read through a null pointer.
      bucket_index_.find(at->name)->second = pack_to_;
      buckets_[pack_to_] = std::move(at);
    }
    ++pack_to_;
  }
  if (pack_from_ < buckets_.size()) return;
  buckets_.resize(pack_to_);
  packing_buckets_ = false;
}

// The same pass over one bucket's models, resumed from pack_from at the next unregister. Models
// registered meanwhile are appended past pack_from and reached later in the pass. A model
// unregistered from the packed part leaves a hole that waits for a later packing or for its turn
// at the end of the deque.
void Registry::PackSome(Bucket& bucket) {
  auto& models = bucket.models;
  for (std::size_t n = 0; n < kPackPlaces && bucket.pack_from < models.size(); ++n, ++bucket.pack_from) {
    auto& entry = models[bucket.pack_from];
    if (!entry.second) continue;
    if (bucket.pack_from != bucket.pack_to) {
      auto it = bucket.index.find(entry.first);
      it->second = bucket.pack_to;
      models[bucket.pack_to] = std::move(entry);
      // Moving the pair leaves the record null, but a moved-from std::string has unspecified
      // content, so the name is cleared to make a proper hole.
      entry.first.clear();
    }
    ++bucket.pack_to;
  }
  if (bucket.pack_from < models.size()) return;
  models.resize(bucket.pack_to);  // the holes the packing left, all at the end now
  bucket.packing = false;
}

// Get and UpdateMetrics both resolve names here. A given provider limits the search to its bucket;
// with None or an empty one, the first bucket in registration order that has the name wins. A name
// or provider that is not a str gives None, not an error. The search compares std::string keys and
// runs no Python code.
py::object Registry::Lookup(py::handle model, py::handle provider) const {
  if (!PyUnicode_Check(model.ptr())) return py::none();
  std::string name = Key(model, "model");
  if (Given(provider)) {
    if (!PyUnicode_Check(provider.ptr())) return py::none();
    const Bucket* bucket = Find(Key(provider, "provider"));
    if (bucket == nullptr) return py::none();
    auto it = bucket->index.find(name);
    return it == bucket->index.end() ? py::none() : bucket->models[it->second].second;
  }
  for (const auto& bucket : buckets_) {
    if (!bucket) continue;  // a removed provider's place
    auto it = bucket->index.find(name);
    if (it != bucket->index.end()) return bucket->models[it->second].second;
  }
  return py::none();
}

py::object Registry::Get(py::handle model, py::handle provider) const { return Lookup(model, provider); }

// Collects the records in order, of one provider or of all. An unknown provider, or one that is
// not a str, gives an empty list rather than an error.
py::list Registry::ListModels(py::handle capability, py::handle provider, bool include_deprecated) const {
  py::list out;
  const bool by_capability = Given(capability);
  // By index throughout: a record's __eq__ or __bool__ could change the registry meanwhile.
  auto visit = [&](std::size_t b) {
    const qo::py::RecordView& v = views::ModelInfo();
    for (std::size_t j = 0; b < buckets_.size() && buckets_[b] && j < buckets_[b]->models.size(); ++j) {
      // An owned reference, so the record outlives an unregister made by Python code that the
      // filters run.
      py::object record = buckets_[b]->models[j].second;
      if (!record) continue;  // an unregistered model's place
      py::object keep;
      if (!include_deprecated) {
        PyObject* deprecated = v.Borrow(record, info::kDeprecated, keep);
        if (deprecated != Py_False && deprecated != Py_None && qo::py::Truthy(deprecated)) continue;
      }
      if (by_capability && !HasCapability(record, capability)) continue;
      out.append(record);
    }
  };
  if (Given(provider)) {
    if (!PyUnicode_Check(provider.ptr())) return out;
    auto it = bucket_index_.find(Key(provider, "provider"));
    if (it != bucket_index_.end()) visit(it->second);
    return out;
  }
  for (std::size_t b = 0; b < buckets_.size(); ++b) visit(b);
  return out;
}

py::list Registry::ListProviders() const {
  py::list out;
  for (const auto& bucket : buckets_) {
    if (bucket) out.append(bucket->key);
  }
  return out;
}

// Compares the lowered query with the three text fields and stops at the first that contains it,
// so a record is listed once. A query "Chat" becomes "chat" and finds the display name "My CHAT
// Model". An empty query matches a record that has a str in at least one of the fields.
py::list Registry::Search(py::handle query, py::handle capability) const {
  if (!PyUnicode_Check(query.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "search() query must be a str, got " + qo::py::TypeName(query) + " " +
                                              qo::py::Repr(query));
  }
  py::object needle = py::reinterpret_borrow<py::object>(query).attr("lower")();
  const bool by_capability = Given(capability);
  const qo::py::RecordView& v = views::ModelInfo();
  py::list out;
  for (std::size_t b = 0; b < buckets_.size(); ++b) {
    for (std::size_t j = 0; b < buckets_.size() && buckets_[b] && j < buckets_[b]->models.size(); ++j) {
      py::object record = buckets_[b]->models[j].second;
      if (!record) continue;  // an unregistered model's place
      if (by_capability && !HasCapability(record, capability)) continue;
      if (ContainsLower(v.Get(record, info::kName), needle) || ContainsLower(v.Get(record, info::kDisplayName), needle) ||
          ContainsLower(v.Get(record, info::kDescription), needle)) {
        out.append(record);
      }
    }
  }
  return out;
}

// An unknown model is ignored without an error. With an empty provider, the record updated is that
// of the first provider holding the name. Without a first-token time, that average stays as it
// was.
void Registry::UpdateMetrics(py::handle model, py::handle provider, py::handle latency_ms, py::handle first_token_ms) {
  py::object record = Lookup(model, provider);
  if (record.is_none()) return;
  const qo::py::RecordView& v = views::ModelInfo();
  v.Set(record, info::kAvgLatencyMs, Averaged(v.Get(record, info::kAvgLatencyMs), latency_ms));
  if (!first_token_ms.is_none()) {
    v.Set(record, info::kAvgFirstTokenMs, Averaged(v.Get(record, info::kAvgFirstTokenMs), first_token_ms));
  }
}

py::dict Registry::Models() const {
  py::dict out;
  for (std::size_t b = 0; b < buckets_.size(); ++b) {
    if (!buckets_[b]) continue;
    py::dict inner;
    // By index throughout: a provider name of a str subclass may run its own __hash__ or __eq__ as
    // the dict files it.
    for (std::size_t j = 0; b < buckets_.size() && buckets_[b] && j < buckets_[b]->models.size(); ++j) {
      const auto& [name, record] = buckets_[b]->models[j];
      if (record) inner[py::str(name)] = record;
    }
    if (b < buckets_.size() && buckets_[b]) out[buckets_[b]->key] = inner;
  }
  return out;
}

// Reports the Python references that the registry owns to the garbage collector. Py_VISIT passes
// over the null record of a hole. A new py::object member of Bucket has to be visited here too, or
// cycles through it are not collected.
int Registry::Traverse(visitproc visit, void* arg) const {
  for (const auto& bucket : buckets_) {
    if (!bucket) continue;
    Py_VISIT(bucket->key.ptr());
    for (const auto& entry : bucket->models) Py_VISIT(entry.second.ptr());
  }
  return 0;
}

// The buckets are swapped out first and destroyed at return, when the index and counters already
// describe an empty registry, so Python code run by a dying record finds a consistent state. The
// pack cursors need no reset, as starting a packing sets them to 0.
void Registry::Clear() {
  std::deque<std::unique_ptr<Bucket>> dropped;
  dropped.swap(buckets_);
  bucket_index_.clear();
  live_buckets_ = 0;
  packing_buckets_ = false;
}

Registry* RegistryOf(py::handle obj) {
  if (!qo::py::IsInstance<Registry>(obj)) return nullptr;
  return qo::py::ValueOrNull<Registry>(obj.ptr());
}

bool IsExactRegistry(py::handle obj) { return qo::py::IsUnpatched<Registry>(obj); }

}  // namespace qo::mod::runtime::model::metadata::registry

namespace qo::modules {

void BindRuntimeModelMetadataRegistry(py::module_& m) {
  namespace reg = qo::mod::runtime::model::metadata::registry;
  namespace sentinel = qo::mod::runtime::model::sentinel;
  using reg::Registry;
  m.doc() = "The model metadata registry.";
  py::class_<Registry> cls(
      m, "ModelMetadataRegistry",
      "The in-process catalogue of models: one ModelInfo per provider and name, in registration order. Records are "
      "held and returned by reference, so every holder sees update_metrics' new averages.",
      qo::py::GcType<Registry>());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "An empty registry.");
  qo::py::DefFunction(
      cls, "register",
      [](py::handle self, py::handle model) {
        reg::Self(self).Register(model);
        return py::object(py::none());
      },
      "self, model", "Stores `model` under its provider and name, replacing a record already stored there.");
  qo::py::DefFunction(
      cls, "unregister",
      [](py::handle self, py::handle provider, py::handle model) {
        reg::Self(self).Unregister(provider, model);
        return py::object(py::none());
      },
      "self, provider, model",
      "Removes the record `model` of `provider`; a provider left without records is removed. Unknown names do nothing.");
  qo::py::DefFunction(
      cls, "get", [](py::handle self, py::handle model, py::handle provider) { return reg::Self(self).Get(model, provider); },
      "self, model, provider=None",
      "The record named `model` of `provider`, or, without a provider, of the first provider holding that name; None "
      "when there is none.");
  qo::py::DefFunction(
      cls, "list_models",
      [](py::handle self, py::handle capability, py::handle provider, py::handle include_deprecated) {
        return py::object(reg::Self(self).ListModels(capability, provider, qo::py::Truthy(include_deprecated)));
      },
      "self, capability=None, provider=None, include_deprecated=False",
      "The records offering `capability` (a ModelCapability or its value), of `provider` or of all providers, in "
      "registration order; deprecated ones only with include_deprecated.");
  qo::py::DefFunction(
      cls, "list_providers", [](py::handle self) { return py::object(reg::Self(self).ListProviders()); }, "self",
      "The provider names in registration order.");
  qo::py::DefFunction(
      cls, "search",
      [](py::handle self, py::handle query, py::handle capability) {
        return py::object(reg::Self(self).Search(query, capability));
      },
      "self, query, capability=None",
      "The records whose name, display name or description contains `query`, ignoring case (deprecated ones "
      "included), optionally only those offering `capability`.");
  // The results of ReadTime are discarded: the calls are there for their checks. Both come before
  // UpdateMetrics, so a refused first-token time does not leave the latency already averaged in.
  // The unnamed last parameter is `success`.
  qo::py::DefFunction(
      cls, "update_metrics",
      [](py::handle self, py::handle model, py::handle provider, py::handle latency_ms, py::handle first_token_ms,
         py::handle) {
        (void)qo::py::ReadTime(latency_ms, "latency_ms", {.negative_ok = true});
        (void)qo::py::ReadTime(first_token_ms, "first_token_ms", {.none_ok = true, .negative_ok = true});
        reg::Self(self).UpdateMetrics(model, provider, latency_ms, first_token_ms);
        return py::object(py::none());
      },
      "self, model, provider, latency_ms, first_token_ms=None, success=True",
      "Folds a latency (and a first-token time, when given) into the record's averages: the new average is the mean "
      "of the old one and the sample. `success` is accepted and has no effect.");
  qo::py::DefPlainProperty(
      cls, "_models", [](py::handle self) { return py::object(reg::Self(self).Models()); },
      "A snapshot {provider: {name: ModelInfo}} of the catalogue, in registration order.");
}

}  // namespace qo::modules
