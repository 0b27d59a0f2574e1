#include "quarlo/infrastructure/web/page_exchange.hpp"

#include "lib/web/transport.hpp"
#include "quarlo/http_async.hpp"

namespace qo::mod::infrastructure::web {

namespace send_page {

// Files the outcome of an exchange as its answer or its failure.
void Settle(PageExchange& exchange, qo::http::AsyncOutcome&& outcome) {
  try {
    exchange.response = qo::web::ToPageResponse(std::move(outcome), exchange.request);
  } catch (const qo::http::Error& e) {
    exchange.error = e;
  }
}

}  // namespace send_page

qo::py::Task<void> SendPage(std::shared_ptr<PageExchange> exchange) {
  if (!exchange->request.abort) exchange->request.abort = std::make_shared<qo::http::AbortSignal>();
  qo::http::AbortOnExit abort_on_exit(exchange->request.abort);
  qo::http::Request request = qo::web::ToHttpRequest(exchange->request);
  std::shared_ptr<qo::http::Client> client = qo::web::WebClient();
  auto sent = std::make_shared<qo::http::AsyncOutcome>();
  co_await qo::mod::http::StartSend(client, request, sent);
  abort_on_exit.Release();
  send_page::Settle(*exchange, std::move(*sent));
}

}  // namespace qo::mod::infrastructure::web
