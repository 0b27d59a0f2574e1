// The package's transfers: a PageRequest as a request of the HTTP client of src/lib/http, the
// client's outcome as a PageResponse, the one client every web transfer goes through, and the
// default blocking PageTransport.
//
// Every transfer runs on the HTTP client's I/O thread (qo::http::Client::SendAsync): a coroutine
// awaits it without holding a thread; DefaultTransport() blocks its caller until the outcome is in,
// for the synchronous forms (FetchPage, RobotsAllow, SearchDuckDuckGo).
#ifndef QO_WEB_TRANSPORT_HPP_
#define QO_WEB_TRANSPORT_HPP_

#include <memory>

#include "lib/http/http.hpp"
#include "lib/web/fetch.hpp"

namespace qo::web {

// The HTTP client of the package's transfers (process-wide, any thread).
std::shared_ptr<qo::http::Client> WebClient();

// The client request of one GET: the cookies as one Cookie header, no redirect followed, the pins,
// the proxy, the body cap and the abort signal as given.
qo::http::Request ToHttpRequest(const PageRequest& request);

// The answer of an exchange, whatever its status: a status error is an answer like any other, a
// body past the cap is a 200 with body_over_limit set (and the body cut at the cap). Throws the
// outcome's qo::http::Error when no answer could be had.
PageResponse ToPageResponse(qo::http::AsyncOutcome outcome, const PageRequest& request);

// The blocking transport over WebClient(): each Get sends through the I/O thread and waits.
std::shared_ptr<PageTransport> DefaultTransport();

}  // namespace qo::web

#endif  // QO_WEB_TRANSPORT_HPP_
