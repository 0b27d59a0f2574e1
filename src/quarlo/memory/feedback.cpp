// quarlo.memory.feedback: a user's judgement of one search hit (FeedbackType, Feedback with its
// dictionary form) and the row limit that lists all of a tenant's feedback.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::memory::feedback {

namespace py = pybind11;

// The field order is a contract: Bind registers the fields in this order and FromDict passes them
// by position, so a field added or moved must change in all three places. type must hold an object
// with a `value`, as ToDict reads it.
struct Feedback {
  py::object id, result_id, type, comment, timestamp, user_id, metadata;
};

namespace {

// The package's wall clock as naive local time, in ISO 8601.
py::object NowText() { return qo::py::LocalNow().attr("isoformat")(); }

// A shallow copy: metadata is the record's own object, so a change made through the result shows
// in the record.
py::dict ToDict(py::object self) {
  Feedback* f = &qo::py::Self<Feedback>(self);
  py::dict out;
  out["id"] = f->id;
  out["result_id"] = f->result_id;
  out["type"] = f->type.attr("value");
  out["comment"] = f->comment;
  out["timestamp"] = f->timestamp;
  out["user_id"] = f->user_id;
  out["metadata"] = f->metadata;
  return out;
}

// An absent optional key takes a default, while one present with None keeps None. Unknown keys are
// ignored.
py::object FromDict(py::object cls, py::object data) {
  auto get = [&](const char* key) -> py::object {
    py::str k(key);
    return py::object(data[k]);
  };
  auto has = [&](const char* key) { return data.attr("__contains__")(py::str(key)).cast<bool>(); };
  // All three keys are checked before any value is converted, so {"type": "bogus"} reports the
  // missing id rather than the unknown type.
  for (const char* required : {"id", "result_id", "type"}) {
    if (!has(required)) qo::py::Raise(py::handle(PyExc_KeyError), py::str(required));
  }
  py::object id = get("id");
  py::object result_id = get("result_id");
  // Turns the stored text into its member, so that ToDict can later read `value` from it.
  py::object type = qo::py::Imported(qo::py::ImportName::kFeedbackType)(get("type"));
  py::object comment = has("comment") ? get("comment") : py::str("");
  py::object timestamp = has("timestamp") ? get("timestamp") : NowText();
  py::object user_id = has("user_id") ? get("user_id") : py::str("");
  // A new dict is made for each call, so records without metadata do not share one.
  py::object metadata = has("metadata") ? get("metadata") : py::dict();
  // Passed by position, so a subclass that overrides the constructor must keep these seven
  // arguments in this order.
  return cls(id, result_id, type, comment, timestamp, user_id, metadata);
}

void Bind(py::module_& m) {
  m.doc() = "Relevance feedback: a user's judgement of one memory search hit.";
  qo::py::MakeEnumClass(
      m, "FeedbackType",
      {{"RELEVANT", "relevant"}, {"NOT_RELEVANT", "not_relevant"}, {"PARTIALLY_RELEVANT", "partially_relevant"},
       {"OUTDATED", "outdated"}, {"INCORRECT", "incorrect"}},
      qo::py::EnumKind::kStrQualified, "A judgement of a search hit. Members equal their value text; str() is FeedbackType.NAME.");
  qo::py::Record<Feedback> rec(m, "Feedback",
                               "One judgement of a search hit; the timestamp defaults to the local time as "
                               "ISO-8601 text without a zone.");
  // The three fields without a default come first and are required. The others use factories, so
  // the timestamp is read anew for each record, not once at import.
  rec.field("id", &Feedback::id)
      .field("result_id", &Feedback::result_id)
      .field("type", &Feedback::type)
      .field("comment", &Feedback::comment, qo::py::Factory([] { return py::str(""); }))
      .field("timestamp", &Feedback::timestamp, qo::py::UnshownFactory([] { return NowText(); }))
      .field("user_id", &Feedback::user_id, qo::py::Factory([] { return py::str(""); }))
      .field("metadata", &Feedback::metadata, qo::py::kNewDict);
  py::object cls = rec.cls();
  qo::py::DefEagerFunction(cls, "to_dict", py::cpp_function(&ToDict), "self",
                       "The seven fields keyed by name in field order; type as its value text.");
  qo::py::DefEagerClassMethod(cls, "from_dict", py::cpp_function(&FromDict), "cls, data",
                          "A record from its dictionary form: id, result_id and type required (KeyError for "
                          "the first missing); absent optional keys take their defaults.");
  // A finite number rather than None, so a caller can pass it as a limit and also compare a row
  // count with it, as the exporter does to notice a truncated fetch.
  m.attr("UNCAPPED_FEEDBACK_FETCH") = py::int_(1000000000);
  qo::py::SetRecordSignature(m.attr("Feedback"), 3, {"timestamp"});
  m.attr("__all__") = py::list(py::make_tuple("FeedbackType", "Feedback", "UNCAPPED_FEEDBACK_FETCH"));
}

}  // namespace

}  // namespace qo::mod::memory::feedback

namespace qo::modules {
void BindMemoryFeedback(pybind11::module_& m) { qo::mod::memory::feedback::Bind(m); }
}  // namespace qo::modules
