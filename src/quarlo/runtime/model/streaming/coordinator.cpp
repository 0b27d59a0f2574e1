// quarlo.runtime.model.streaming.coordinator: StreamingCoordinator hands each chunk of a source on
// as it arrives, stops at the next chunk after cancel(), keeps the latest usage seen and tells
// whether the stream still runs. Each iteration of the coordinator is a new pass over the source.
//
// Concurrency: event-loop thread, GIL held. cancel() may run from another task between chunks.
#include "quarlo/runtime/model/views.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::model::streaming::coordinator {
namespace {

using qo::py::AsyncGenerator;

struct Coordinator {
  py::object raw_stream;
  py::object options;
  py::object collected_usage = py::none();
  bool cancelled = false;
  bool active = true;
};

Coordinator& Self(py::handle self) {
  Coordinator* c = qo::py::SelfPtr<Coordinator>(self.ptr());
  if (c == nullptr) throw py::error_already_set();
  return *c;
}

// Marks the coordinator inactive when a pass ends, however it ends (end of the source, a
// cancellation, an error, or the consumer closing the pass).
class EndOfPass {
 public:
  explicit EndOfPass(Coordinator* c) : c_(c) {}
  EndOfPass(const EndOfPass&) = delete;
  ~EndOfPass() { c_->active = false; }

 private:
  Coordinator* c_;
};

bool IncludeUsage(py::handle options) {
  static py::handle name = py::handle(qo::py::Name("include_usage"));
  return qo::py::Truthy(options.attr(name));
}

// One pass. `owner` keeps the coordinator alive for the pass; `c` is its state.
AsyncGenerator<> Pass(py::object owner, Coordinator* c) {
  EndOfPass end(c);
  py::object options = c->options;
  if (!c->raw_stream || !options) qo::py::RaiseBuiltin(PyExc_RuntimeError, "StreamingCoordinator was cleared");
  // The source is shared with whoever supplied it: a pass closed early leaves it for the next pass,
  // and a pass stopped by cancel() lets go of it without draining or closing it.
  py::object iterator = qo::py::AIter(c->raw_stream);
  const qo::py::RecordView& v = views::ModelStreamChunk();
  while (true) {
    std::optional<py::object> next = co_await qo::py::NextItem(iterator);
    if (!next) break;
    if (c->cancelled) break;  // the chunk just taken is dropped
    py::object usage = v.GetOr(*next, views::chunk::kUsage, py::none());
    if (!usage.is_none() && IncludeUsage(options)) c->collected_usage = usage;
    co_yield std::move(*next);
  }
  (void)owner;
}

}  // namespace
}  // namespace qo::mod::runtime::model::streaming::coordinator

namespace qo::modules {

void BindRuntimeModelStreamingCoordinator(py::module_& m) {
  namespace co = qo::mod::runtime::model::streaming::coordinator;
  using co::Coordinator;
  m.doc() = "The streaming coordinator.";
  py::object stream_options = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kStreamOptions));
  py::class_<Coordinator> cls(
      m, "StreamingCoordinator",
      "Forwards the chunks of `raw_stream` unchanged and in order; after cancel() a pass stops at the next chunk "
      "(dropping it); collected_usage is the usage of the latest chunk that carried one (when "
      "options.include_usage); is_active turns false when cancelled or when a pass ends.",
      qo::py::GcMembers<Coordinator, &Coordinator::raw_stream, &Coordinator::options, &Coordinator::collected_usage>());
  cls.def(py::init([stream_options](py::object raw_stream, py::object options) {
    Coordinator c;
    c.raw_stream = std::move(raw_stream);
    c.options = options.is_none() ? stream_options() : options;
    return c;
  }));
  qo::py::PythonInit(cls, "raw_stream, options=None", "Wraps `raw_stream`; `options` defaults to StreamOptions().");
  qo::py::DefFunction(
      cls, "__aiter__",
      [](py::handle self) {
        return co::Pass(py::reinterpret_borrow<py::object>(self), &co::Self(self)).ToPython("StreamingCoordinator.pass");
      },
      "self", "A new pass over the source.");
  qo::py::DefAsyncImmediate(
      cls, "cancel",
      qo::py::MakeFast("cancel",
                       [](py::handle self) {
                         Coordinator& c = co::Self(self);
                         c.cancelled = true;
                         c.active = false;
                         return py::object(py::none());
                       }),
      "self", "Stops the stream at the next chunk the source delivers; completes at once.");
  qo::py::DefPlainProperty(
      cls, "is_active", [](py::handle self) { return py::object(py::bool_(co::Self(self).active)); },
      "False once cancelled or once a pass has ended.");
  qo::py::DefPlainProperty(
      cls, "collected_usage", [](py::handle self) { return co::Self(self).collected_usage; },
      "The usage of the latest chunk that carried one, or None.");
  qo::py::DefPlainProperty(
      cls, "_raw_stream", [](py::handle self) { return co::Self(self).raw_stream; }, "The source.");
  qo::py::DefPlainProperty(
      cls, "_options", [](py::handle self) { return co::Self(self).options; }, "The streaming options.");
  qo::py::DefPlainProperty(
      cls, "_collected_usage", [](py::handle self) { return co::Self(self).collected_usage; },
      "The usage of the latest chunk that carried one, or None.");
  qo::py::DefPlainProperty(
      cls, "_cancelled", [](py::handle self) { return py::object(py::bool_(co::Self(self).cancelled)); },
      "Whether cancel() has run.");
  qo::py::DefPlainProperty(
      cls, "_active", [](py::handle self) { return py::object(py::bool_(co::Self(self).active)); },
      "The is_active flag.");
}

}  // namespace qo::modules
