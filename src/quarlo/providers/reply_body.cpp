#include "quarlo/providers/reply_body.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "bridge/json_tape.hpp"
#include "lib/http/http.hpp"
#include "lib/parallel/pool.hpp"
#include "lib/strings/ascii.hpp"
#include "quarlo/errors/provider.hpp"

namespace qo::mod::providers {
namespace {

std::string What(const std::string& url) { return "response body of " + qo::http::RedactUrl(url); }

void RefuseUnlessUtf8(std::string_view body) {
  const std::size_t bad = qo::FirstBadUtf8(body);
  if (bad != std::string_view::npos) RaiseNotUtf8(body, bad);
}

// The general reader's answer for a body the fast branch left: bytes that are not UTF-8 refused
// (json.loads decodes bytes before it reads them), then json.loads's value or its error.
py::object General(std::string_view body, const std::string& url) {
  RefuseUnlessUtf8(body);
  const std::string what = What(url);
  return qo::py::LoadsJson(body, what.c_str());
}

// Holds a long body while it is read, and lets it go on a pool thread: freeing tens of megabytes
// gives their pages back to the system, milliseconds on the loop's step.
struct HeldBody {
  std::shared_ptr<const std::string> text;
  ~HeldBody() {
    if (text) qo::parallel::FreeOnPool(std::move(text));
  }
};

}  // namespace

void RaiseNotUtf8(std::string_view data, std::size_t start) {
  // Python's decoder judges the sequence that starts there from at most its first four bytes: the
  // end and reason it gives for those are the ones it gives for the whole text.
  const std::size_t window = std::min<std::size_t>(data.size() - start, 4);
  std::size_t end = start + 1;
  std::string reason = "invalid start byte";
  PyObject* decoded = PyUnicode_DecodeUTF8(data.data() + start, static_cast<Py_ssize_t>(window), "strict");
  if (decoded != nullptr) {
    Py_DECREF(decoded);
  } else {
    py::error_already_set e;
    if (!e.matches(PyExc_UnicodeDecodeError)) throw e;
    py::object error = e.value();
    // own number: the decode error's position
    end = start + py::cast<std::size_t>(error.attr("end"));
    reason = py::cast<std::string>(error.attr("reason"));
  }
  qo::py::ThrowException(qo::mod::errors::MakeProviderDecode(std::string(data), start, end, reason.c_str()));
}

bool ReadsInOneStep(std::size_t size) { return qo::py::ReadsJsonInOneStep(size); }

qo::py::Task<> ReadReplyBody(std::string body, std::string url) {
  if (ReadsInOneStep(body.size())) co_return ReadReplyBodyNow(body, url);
  // Read where it lies: a copy into a bytes object would be one more long step.
  HeldBody held{std::make_shared<const std::string>(std::move(body))};
  std::optional<py::object> value = co_await qo::py::ReadJsonSliced(held.text);
  if (value) co_return std::move(*value);
  co_return General(*held.text, url);
}

py::object ReadReplyBodyNow(std::string_view body, const std::string& url) {
  if (std::optional<py::object> value = qo::py::ReadJsonFast(body)) return std::move(*value);
  return General(body, url);
}

}  // namespace qo::mod::providers
