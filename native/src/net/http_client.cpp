/*
 * Runs HTTP requests to completion on the calling thread. Both send() and stream() go through
 * perform(), which drives a libcurl handle in a loop and lets a Transfer on its stack carry state
 * between the callbacks and the final verdict. send() supplies handlers that fill a Response under
 * the body limits, while stream() passes the caller's own. A callback can only abort the transfer,
 * so flags record why, and perform() reads them before libcurl's result code.
 */
#include "net/http_client.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include <curl/curl.h>

#include "net/api_base.h"
#include "net/curl_request.h"

namespace kiru::backend {

namespace {

// Header names are compared without regard to letter case, as HTTP defines them.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// What one transfer needs from its callbacks.
struct Transfer {
  const StreamHandlers* handlers = nullptr;
  const CancelFlag* cancel = nullptr;
  detail::HeadReader head_reader;
  bool head_delivered = false;
  bool stopped_by_handler = false;

  // The flag is optional: send() passes none, and such a transfer cannot be cancelled.
  bool cancelled() const { return cancel && cancel->load(); }

  // Delivers the head once, when the final response's headers are complete.
  bool deliver_head() {
    // Marked before the handler runs, so it is called at most once. Header, body and
    // end-of-transfer paths may all come here, and the later ones pass straight through.
    if (head_delivered) return true;
    head_delivered = true;
    if (handlers->on_headers && !handlers->on_headers(head_reader.head)) {
      stopped_by_handler = true;
      return false;
    }
    return true;
  }

  // libcurl takes a return value other than the full count as an error and aborts, so 0 means stop
  // here and in on_body.
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t total = size * count;
    if (self->cancelled()) return 0;
    if (!self->head_reader.feed(std::string_view(data, total))) return total;
    return self->deliver_head() ? total : 0;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t total = size * count;
    if (self->cancelled()) return 0;
    // Makes sure the handler has seen the head before the first body bytes, even when no blank
    // line completed it.
    if (!self->deliver_head()) return 0;
    if (self->handlers->on_chunk && !self->handlers->on_chunk(std::string_view(data, total))) {
      self->stopped_by_handler = true;
      return 0;
    }
    return total;
  }

  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self_ptr)->cancelled() ? 1 : 0;
  }
};

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Runs one request on a client of its own.
std::optional<TransferFailure> perform(const Request& request, const StreamHandlers& handlers, const CancelFlag* cancel) {
  detail::EasyRequest easy;
  if (auto failed = detail::prepare_easy(request, easy)) return TransferFailure{std::move(*failed)};

  Transfer transfer;
  transfer.handlers = &handlers;
  transfer.cancel = cancel;

  CURL* e = easy.easy.get();
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  // Progress reports are off by default; without this line on_progress would not be called.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);

  // The multi interface returns control between steps, which lets the loop look at the cancel
  // flag. Declared after `easy`, it is also destroyed before it.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) return TransferFailure{"could not create an HTTP client"};
  curl_multi_add_handle(multi.get(), e);

  CURLcode code = CURLE_OK;
  bool finished = false;
  std::string multi_error;
  while (!finished) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      multi_error = curl_multi_strerror(mc);
      break;
    }
    int queued = 0;
    // The result is copied out because the message does not survive removing the handle below.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        code = message->data.result;
        finished = true;
      }
    }
    if (finished || transfer.cancelled()) break;
    // Waits for socket activity, but at most 100 ms, so a raised cancel flag is noticed even on a
    // silent connection.
    curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
  }
  curl_multi_remove_handle(multi.get(), e);

  if (!multi_error.empty()) return TransferFailure{multi_error, false, false, transfer.head_delivered};
  // The order of these tests matters. A cancelled or handler-stopped transfer also ends with an
  // error code, so both are settled before `code` is looked at; otherwise a deliberate stop would
  // be reported as a failure.
  if (!finished || transfer.cancelled())
    return TransferFailure{"request cancelled", false, true, transfer.head_delivered};
  if (transfer.stopped_by_handler) return std::nullopt;
  if (code != CURLE_OK) return detail::failure_of(code, easy, transfer.head_delivered);
  if (!transfer.head_delivered) transfer.deliver_head();  // a reply without a blank line seen (HTTP/0.9 style)
  return std::nullopt;
}

}  // namespace

// ---- Requests --------------------------------------------------------------------------

Request Request::to_backend(std::string method, std::string_view path) {
  Request request;
  request.method = std::move(method);
  request.url = api_url(path);
  // The member is private, so this factory is what marks a request as one that carries the client
  // header.
  request.backend = true;
  return request;
}

std::vector<Header> Request::wire_headers() const {
  std::vector<Header> out;
  if (backend) out.push_back({std::string(kClientHeader), client_identification()});
  if (bearer_token) out.push_back({std::string(kAuthorizationHeader), bearer_value(*bearer_token)});
  // Nothing is merged: an Authorization header added by hand goes out in addition to the bearer
  // token's.
  out.insert(out.end(), headers.begin(), headers.end());
  if (json_body && std::none_of(headers.begin(), headers.end(),
                                [](const Header& h) { return same_name(h.name, kContentTypeHeader); }))
    out.push_back({std::string(kContentTypeHeader), std::string(kJsonContentType)});
  return out;
}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers)
    if (same_name(h.name, name)) return h.value;
  return std::nullopt;
}

// ---- Blocking forms -------------------------------------------------------------------

Result<Response> send(const Request& request) {
  Response response;
  BodyCollector collector{response};
  StreamHandlers handlers;
  handlers.on_headers = [&](const ResponseHead& head) {
    // Assigns only the head part and leaves the body alone. It must happen before the first piece,
    // because the collector picks its limit by the status, and the initial 0 counts as refused.
    static_cast<ResponseHead&>(response) = head;
    return true;
  };
  handlers.on_chunk = [&](std::string_view piece) { return collector.take(piece); };
  if (auto failure = perform(request, handlers, nullptr)) return error(std::move(failure->message));
  // A stop by the collector looks like success to perform(). A refused reply cut at 64 KiB is
  // therefore returned as a normal Response, and only this flag turns an oversized successful one
  // into an error.
  if (collector.too_large) return error(std::string(kBodyTooLarge));
  return response;
}

std::optional<TransferFailure> stream(const Request& request, const StreamHandlers& handlers, const CancelFlag* cancel) {
  return perform(request, handlers, cancel);
}

}  // namespace kiru::backend
