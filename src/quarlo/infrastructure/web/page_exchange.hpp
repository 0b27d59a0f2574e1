// One GET of quarlo.infrastructure.web's page sources, sent on the HTTP client's I/O thread and
// awaited on the event loop.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "bridge/bridge.hpp"
#include "lib/web/fetch.hpp"

namespace qo::mod::infrastructure::web {

namespace py = pybind11;

// One GET of the package and its outcome: exactly one of `response` (any status) and `error` (no
// answer could be had) is set once SendPage has finished.
struct PageExchange {
  qo::web::PageRequest request;
  qo::web::PageResponse response;
  std::optional<qo::http::Error> error;
};

// Sends `exchange->request` on the HTTP client's I/O thread and waits for the outcome on the event
// loop, holding no thread meanwhile. Leaving the wait early (the awaiting task cancelled or timed
// out) aborts the transfer at once. Needs a running loop and the GIL.
qo::py::Task<void> SendPage(std::shared_ptr<PageExchange> exchange);

// Bodies up to this size are reduced to text on the event loop; larger ones on a worker thread.
inline constexpr size_t kInlineTextBytes = 64 * 1024;

}  // namespace qo::mod::infrastructure::web
