// What the modules of quarlo.rag share: warnings with the error attached, the short request ids,
// the text rules the RAG prompts and replies follow (the host's str.strip, str.splitlines and
// str.lower), the awaited call of a provider's `complete`, the concurrent fan-out of a plan's
// providers, and fusion followed by post-processing.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <algorithm>
#include <climits>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "lib/telemetry/ids.hpp"

namespace qo::mod::rag::retrieval_flow {

namespace py = pybind11;

// `prefix` and the first eight lower-case hexadecimal digits of a fresh random version-4 UUID.
inline py::str ShortId(const char* prefix) { return py::str(std::string(prefix) + qo::telemetry::NewUuid4().substr(0, 8)); }

// text.strip(), text.lower(), text.splitlines() as the host computes them.
inline py::object Strip(py::handle text) { return text.attr("strip")(); }
inline py::object Lower(py::handle text) { return text.attr("lower")(); }

// The first line of a reply that holds a non-blank character, trimmed; "" when there is none.
inline py::object FirstLine(py::handle reply) {
  py::object trimmed = Strip(reply);
  if (!qo::py::Truthy(trimmed)) return py::str("");
  py::list lines = trimmed.attr("splitlines")();
  return Strip(lines[0]);
}

// A reply that is not text counts as the empty text.
inline py::object TextOrEmpty(py::handle reply) {
  if (PyUnicode_Check(reply.ptr())) return py::reinterpret_borrow<py::object>(reply);
  return py::str("");
}

// `value` when it is a str, else str(value).
inline py::object TextForm(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  return py::str(value);
}

// An item's `content` member, or its text form when it has none.
inline py::object ContentOf(py::handle item) {
  if (!qo::py::HasAttr(item, "content")) return py::str(item);
  return qo::py::Attr(item, "content");
}

// A provider call bounded by its provider plan's `timeout` (milliseconds) when that is a positive
// finite number: asyncio.wait_for(call, timeout / 1000); otherwise the call itself (an int too large
// for a float counts as infinite).
inline py::object WithPlanTimeout(py::object call, py::handle provider_plan) {
  static PyObject* const kTimeout = qo::py::Name("timeout");
  py::object value = qo::py::AttrOr(provider_plan, kTimeout, py::none());
  if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()))) return call;
  // own number: the plan's timeout, checked a float or an int above
  double ms = PyFloat_AsDouble(value.ptr());
  if (ms == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
    PyErr_Clear();
    return call;
  }
  if (!(ms > 0.0) || ms == std::numeric_limits<double>::infinity()) return call;
  py::handle wait_for = qo::py::Imported(qo::py::ImportName::kAsyncioWaitFor);
  return wait_for(call, ms / 1000.0);
}

// Releases awaitables that were made but will never be awaited, because starting a fan-out failed
// part-way: a coroutine is closed (so it neither runs nor warns that it was never awaited), a future
// or task is cancelled, anything else is left alone. An ordinary error of a release is dropped: the
// error that stopped the start is the one on its way.
inline void ReleaseUnawaited(const std::vector<py::object>& awaitables) {
  py::handle coroutine_abc = qo::py::Imported(qo::py::ImportName::kCollectionsAbcCoroutine);
  py::handle is_future = qo::py::Imported(qo::py::ImportName::kAsyncioIsfuture);
  for (const py::object& awaitable : awaitables) {
    try {
      if (PyCoro_CheckExact(awaitable.ptr()) || qo::py::IsInstance(awaitable, coroutine_abc)) {
        awaitable.attr("close")();
      } else if (qo::py::Truthy(is_future(awaitable))) {
        awaitable.attr("cancel")();
      }
    } catch (py::error_already_set& e) {
      if (!qo::py::IsOrdinary(e)) throw;
    }
  }
}

// A count argument (`top_k`, `max_items`, ...): any integer, that is any object with __index__, read
// as qo::py::ReadCount reads a count (a float, text or a bool refused naming it and the value); a value
// beyond the machine range is clamped to it, so a huge count means "all", as a slice reads it.
inline Py_ssize_t CountArg(py::handle value, const char* name) {
  const long long n = qo::py::ReadCount(value, name, LLONG_MIN);
  return static_cast<Py_ssize_t>(std::clamp<long long>(n, PY_SSIZE_T_MIN, PY_SSIZE_T_MAX));
}

// True for an outcome of a gathered call that a fan-out reports and skips: an ordinary error, or the
// cancellation of that one call alone (the caller's own cancellation never arrives as an outcome).
inline bool SkippableOutcome(py::handle error) {
  return qo::py::IsOrdinary(error) || qo::py::IsInstance(error, qo::py::CancelledError());
}

// The reply of `provider.complete(prompt)` as text (a reply that is not text counts as ""), or None
// when the call fails with an ordinary error, logged as the warning `failure` on `logger`. `judge`
// asks for the settings of a judging call: temperature 0.0, at most 1024 tokens.
inline qo::py::Task<py::object> CompleteOrNone(py::object provider, py::object prompt, const char* logger,
                                               const char* failure, bool judge) {
  try {
    py::object pending = judge ? provider.attr("complete")(prompt, py::arg("temperature") = 0.0,
                                                           py::arg("max_tokens") = 1024)
                               : provider.attr("complete")(prompt);
    py::object raw = co_await qo::py::Await(std::move(pending));
    co_return TextOrEmpty(raw);
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
    qo::py::LogWarning(logger, qo::py::ExcInfo{e.value()}, failure);
  }
  co_return py::none();
}

// The concurrent fan-out of a retrieval plan's providers (`providers`, provider id -> provider plan):
// provider id -> candidates, in plan order, each call bounded by its plan's timeout. A provider the
// registry cannot resolve, or whose call fails or alone is cancelled, is left out with a warning on
// `logger` (naming `query`, when given, for a failed call); an error that is not ordinary propagates.
// When a provider fails to start its call, the calls made so far never run.
inline qo::py::Task<py::object> RetrieveProviders(py::object registry, py::object providers, const char* logger,
                                                  py::object query) {
  std::vector<py::object> ids, pending, started;
  try {
    for (py::handle entry : providers.attr("items")()) {
      py::object id = entry[py::int_(0)], provider_plan = entry[py::int_(1)];
      py::object provider;
      try {
        provider = registry.attr("resolve")(id);
      } catch (py::error_already_set& e) {
        if (!qo::py::IsOrdinary(e)) throw;
        qo::py::LogWarning(logger, qo::py::ExcInfo{e.value()}, "provider %s not resolvable; skipping", id);
        continue;
      }
      started.push_back(provider.attr("retrieve")(provider_plan));
      py::object call = WithPlanTimeout(started.back(), provider_plan);
      ids.push_back(id);
      pending.push_back(std::move(call));
    }
  } catch (...) {
    ReleaseUnawaited(pending);
    ReleaseUnawaited(started);
    throw;
  }
  py::dict out;
  if (pending.empty()) co_return out;
  py::object outcomes = co_await qo::py::Gather(pending, /*return_exceptions=*/true);
  for (size_t i = 0; i < ids.size(); ++i) {
    py::object outcome = outcomes[py::int_(i)];
    if (PyExceptionInstance_Check(outcome.ptr())) {
      if (!SkippableOutcome(outcome)) qo::py::ThrowException(outcome);
      if (query) {
        qo::py::LogWarning(logger, qo::py::ExcInfo{outcome}, "provider %s failed for query %r; skipping", ids[i],
                           query);
      } else {
        qo::py::LogWarning(logger, qo::py::ExcInfo{outcome}, "provider %s failed; skipping", ids[i]);
      }
      continue;
    }
    out[ids[i]] = outcome;
  }
  co_return out;
}

// post.process({"_fused": fusion.fuse(mapping, strategy=strategy)}, top_k=top_k, query=query),
// both calls awaited.
inline qo::py::Task<py::object> FuseThenPost(py::object fusion, py::object post, py::object mapping,
                                             py::object strategy, py::object top_k, py::object query) {
  py::object fusing = fusion.attr("fuse")(mapping, py::arg("strategy") = strategy);
  py::object fused = co_await qo::py::Await(std::move(fusing));
  py::dict one;
  one["_fused"] = fused;
  py::object processing = post.attr("process")(one, py::arg("top_k") = top_k, py::arg("query") = query);
  co_return co_await qo::py::Await(std::move(processing));
}

}  // namespace qo::mod::rag::retrieval_flow
