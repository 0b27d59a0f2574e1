// Python values straight from JSON text: the fast branch of the bridge's JSON reader (LoadsJson,
// the MCP transports), over lib/json's tape. Its values are exactly what json.loads gives (dicts in
// member order, member names shared as json.loads shares them, here across calls too; integers of
// any length, lone surrogates, NaN and the infinities included), and it reads every text json.loads
// reads to a value that nests at most qo::json::kMaxDepth levels, whatever the interpreter's
// recursion limit (as LoadsJson promises). It leaves every other text, with no error set, to the
// general reader, which raises what json.loads raises (or, past the nesting limit, the package's
// RecursionError): text that is not JSON or not UTF-8, nesting past the limit, and (unless
// `raise_value_errors` is set) an integer of more digits than the interpreter converts.
//
// Concurrency: event loop thread (any thread holding the GIL for ReadJsonFast).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/async.hpp"

namespace qo::json {
class TapeReader;
}  // namespace qo::json

namespace qo::py {
namespace py = pybind11;

struct JsonReadOptions {
  // A leading UTF-8 byte order mark is skipped, as json.loads skips it in bytes (in a str it refuses it).
  bool skip_byte_order_mark = false;
  // JSON whose value Python refuses to make (an integer past sys.get_int_max_str_digits() digits)
  // raises the ValueError json.loads raises, rather than being left to the general reader, which
  // would only raise it again after reading the whole text.
  bool raise_value_errors = false;
};

// Whether a text of `size` bytes is read in one step of the loop (ReadJsonFast): a shorter one takes
// well under a millisecond; one this long or longer is read a piece at a time (ReadJsonSliced).
constexpr bool ReadsJsonInOneStep(std::size_t size) { return size < 64 * 1024; }

// The value of `text`, scanned and built at once; nullopt for a text left to the general reader.
// REQUIRES: the GIL.
std::optional<py::object> ReadJsonFast(std::string_view text, JsonReadOptions options = {});

// The same for a text (the bytes of UTF-8 JSON) too large to read in one step of the event loop:
// read and built a piece at a time, giving the loop a pass between pieces as LoopSlicer does (a
// container of millions of values is filled over several passes too). What a read cancelled or
// refused late had built is let go a slice at a time (sliced_drop.hpp); none of it reaches the
// caller.
// REQUIRES: the GIL, in a coroutine on the running loop.
Task<std::optional<py::object>> ReadJsonSliced(py::bytes text, JsonReadOptions options = {});

// The same over a text held in C++ (a reply body, an event's payload), which the read keeps alive.
Task<std::optional<py::object>> ReadJsonSliced(std::shared_ptr<const std::string> text, JsonReadOptions options = {});

// A text of C++ (a stored row) read in two halves, for a caller that has it on a worker thread: the
// scan, which needs no GIL, there; the values made later under the GIL (BuildScannedJson).
class ScannedJson {
 public:
  // Reads the whole of `text`. Any thread; no GIL needed.
  ScannedJson(std::string text, JsonReadOptions options = {});
  ~ScannedJson();
  ScannedJson(const ScannedJson&) = delete;
  ScannedJson& operator=(const ScannedJson&) = delete;

  const std::string& text() const { return text_; }

 private:
  friend std::optional<py::object> BuildScannedJson(const ScannedJson& scan);
  std::string text_;
  JsonReadOptions options_;
  std::unique_ptr<qo::json::TapeReader> reader_;  // reads text_
  bool read_ = false;                             // the tape holds the whole value
};

// The value of a scan, made with threads waiting for the GIL let in as it goes (GilTurns); nullopt
// for a text left to the general reader (LoadsJson over scan.text() answers or raises as
// json.loads does), no error set.
// REQUIRES: the GIL.
std::optional<py::object> BuildScannedJson(const ScannedJson& scan);

}  // namespace qo::py
