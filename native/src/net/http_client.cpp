#include "net/http_client.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include <curl/curl.h>

#include "net/api_base.h"

namespace kiru::backend {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void global_init() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// What one transfer needs from its callbacks.
struct Transfer {
  const StreamHandlers* handlers = nullptr;
  const CancelFlag* cancel = nullptr;
  CURL* easy = nullptr;
  ResponseHead head;
  bool head_delivered = false;
  bool stopped_by_handler = false;
  bool in_headers = false;

  bool cancelled() const { return cancel && cancel->load(); }

  // Delivers the head once, when the final response's headers are complete.
  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    if (handlers->on_headers && !handlers->on_headers(head)) {
      stopped_by_handler = true;
      return false;
    }
    return true;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t total = size * count;
    if (self->cancelled()) return 0;
    std::string_view line(data, total);
    if (line.starts_with("HTTP/")) {  // a new response: 1xx, then the final one
      self->head = ResponseHead{};
      self->in_headers = true;
      const auto space = line.find(' ');
      if (space != std::string_view::npos) self->head.status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
      return total;
    }
    if (!self->in_headers) return total;  // trailers
    if (trim_blanks(line).empty()) {
      self->in_headers = false;
      if (self->head.status >= 100 && self->head.status < 200) return total;
      return self->deliver_head() ? total : 0;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
      self->head.headers.push_back({std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
    return total;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t total = size * count;
    if (self->cancelled()) return 0;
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

// Whether a failed transfer never got as far as a working connection.
bool failed_while_connecting(CURL* easy, CURLcode code, const std::string& url) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return true;
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0, secured = 0;
      curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
      curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &secured);
      return connected == 0 || (url.starts_with("https:") && secured == 0);
    }
    default:
      return false;
  }
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Runs one request on a client of its own.
std::optional<TransferFailure> perform(const Request& request, const StreamHandlers& handlers, const CancelFlag* cancel) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return TransferFailure{"could not create an HTTP client"};
  char error_buffer[CURL_ERROR_SIZE] = {0};

  Transfer transfer;
  transfer.handlers = &handlers;
  transfer.cancel = cancel;
  transfer.easy = easy.get();

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  if (request.limits.connect) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect->count()));
  if (request.limits.whole_request)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.whole_request->count()));

  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  }

  std::unique_ptr<curl_slist, ListDeleter> list;
  const std::vector<Header> wire = request.wire_headers();
  for (const auto& h : wire) {
    // "Name;" is libcurl's way of sending a header whose value is empty.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return TransferFailure{"could not build the request headers"};
    (void)list.release();
    list.reset(grown);
  }
  // Without a Content-Type of its own, a POST body would be labelled as a form.
  if (request.body &&
      std::none_of(wire.begin(), wire.end(), [](const Header& h) { return same_name(h.name, kContentTypeHeader); })) {
    curl_slist* grown = curl_slist_append(list.get(), "Content-Type:");
    if (grown) {
      (void)list.release();
      list.reset(grown);
    }
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());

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
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        code = message->data.result;
        finished = true;
      }
    }
    if (finished || transfer.cancelled()) break;
    curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
  }
  curl_multi_remove_handle(multi.get(), e);

  if (!multi_error.empty()) return TransferFailure{multi_error, false, false, transfer.head_delivered};
  if (!finished || transfer.cancelled())
    return TransferFailure{"request cancelled", false, true, transfer.head_delivered};
  if (transfer.stopped_by_handler) return std::nullopt;
  if (code != CURLE_OK) {
    std::string message = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    return TransferFailure{std::move(message), code == CURLE_OPERATION_TIMEDOUT, false, transfer.head_delivered,
                           failed_while_connecting(e, code, request.url)};
  }
  if (!transfer.head_delivered) transfer.deliver_head();  // a reply without a blank line seen (HTTP/0.9 style)
  return std::nullopt;
}

}  // namespace

// ---- Requests --------------------------------------------------------------------------

Request Request::to_backend(std::string method, std::string_view path) {
  Request request;
  request.method = std::move(method);
  request.url = api_url(path);
  request.backend = true;
  return request;
}

std::vector<Header> Request::wire_headers() const {
  std::vector<Header> out;
  if (backend) out.push_back({std::string(kClientHeader), client_identification()});
  if (bearer_token) out.push_back({std::string(kAuthorizationHeader), bearer_value(*bearer_token)});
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
  StreamHandlers handlers;
  handlers.on_headers = [&](const ResponseHead& head) {
    static_cast<ResponseHead&>(response) = head;
    return true;
  };
  handlers.on_chunk = [&](std::string_view piece) {
    response.body.append(piece);
    return true;
  };
  if (auto failure = perform(request, handlers, nullptr)) return error(std::move(failure->message));
  return response;
}

std::optional<TransferFailure> stream(const Request& request, const StreamHandlers& handlers, const CancelFlag* cancel) {
  return perform(request, handlers, cancel);
}

}  // namespace kiru::backend
