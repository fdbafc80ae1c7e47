#include "net/http_client.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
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

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Runs one request on a client of its own. `on_multi` sees the transfer's
// multi handle when it is created (nullptr again before it goes), so
// another thread can wake the loop to cancel.
std::optional<TransferFailure> perform(const Request& request, const StreamHandlers& handlers, const CancelFlag* cancel,
                                       const std::function<void(CURLM*)>& on_multi) {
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
  if (on_multi) on_multi(multi.get());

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
  if (on_multi) on_multi(nullptr);
  curl_multi_remove_handle(multi.get(), e);

  if (!multi_error.empty()) return TransferFailure{multi_error, false, false, transfer.head_delivered};
  if (!finished || transfer.cancelled())
    return TransferFailure{"request cancelled", false, true, transfer.head_delivered};
  if (transfer.stopped_by_handler) return std::nullopt;
  if (code != CURLE_OK) {
    std::string message = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    return TransferFailure{std::move(message), code == CURLE_OPERATION_TIMEDOUT, false, transfer.head_delivered};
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
  if (auto failure = perform(request, handlers, nullptr, {})) return error(std::move(failure->message));
  return response;
}

std::optional<TransferFailure> stream(const Request& request, const StreamHandlers& handlers, const CancelFlag* cancel) {
  return perform(request, handlers, cancel, {});
}

// ---- ResponseStream -------------------------------------------------------------------

struct ResponseStream::State : std::enable_shared_from_this<State> {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<StreamEvent> events;
  std::optional<StreamEvent> final_event;  // End or Failed, answered again to later pulls
  std::shared_ptr<PendingPull> pull;       // the pull waiting for an event
  CURLM* multi = nullptr;
  CancelFlag cancelled{false};

  // Called with the mutex held: the event for a pull, if one is ready.
  std::optional<StreamEvent> take_locked() {
    if (!events.empty()) {
      StreamEvent e = std::move(events.front());
      events.pop_front();
      return e;
    }
    if (final_event) return *final_event;
    return std::nullopt;
  }

  void push(StreamEvent event) {
    std::shared_ptr<PendingPull> waiting;
    {
      std::lock_guard lock(mutex);
      if (final_event) return;
      const bool last = event.kind == StreamEvent::Kind::End || event.kind == StreamEvent::Kind::Failed;
      if (last) final_event = event;
      else events.push_back(std::move(event));
      if (pull) {
        waiting = std::exchange(pull, nullptr);
        auto ready = take_locked();
        complete(waiting, std::move(*ready));
      }
    }
    arrived.notify_all();
  }

  static void complete(const std::shared_ptr<PendingPull>& pending, StreamEvent event) {
    if (pending->timer) {
      // The timer belongs to the puller's executor: cancel it there.
      auto& timer = *pending->timer;
      boost::asio::post(timer.get_executor(), [pending] { pending->timer->cancel(); });
    }
    pending->waiter->complete(std::move(event));
  }
};

void ResponseStream::add_pull(const std::shared_ptr<State>& state, std::shared_ptr<PendingPull> pending) {
  std::lock_guard lock(state->mutex);
  if (auto ready = state->take_locked()) {
    pending->waiter->complete(std::move(*ready));
    return;
  }
  state->pull = pending;
  if (pending->timer) {
    std::weak_ptr<State> weak = state;
    pending->timer->async_wait([weak, pending](const boost::system::error_code& ec) {
      if (ec) return;  // cancelled: an event came first
      auto state = weak.lock();
      if (!state) return;
      std::lock_guard lock(state->mutex);
      if (state->pull != pending) return;
      state->pull = nullptr;
      StreamEvent expired;
      expired.kind = StreamEvent::Kind::WaitExpired;
      pending->waiter->complete(std::move(expired));
    });
  }
}

std::unique_ptr<ResponseStream> ResponseStream::open(Request request) {
  auto state = std::make_shared<State>();
  std::thread([state, request = std::move(request)] {
    StreamHandlers handlers;
    handlers.on_headers = [&](const ResponseHead& head) {
      StreamEvent e;
      e.kind = StreamEvent::Kind::Head;
      e.head = head;
      state->push(std::move(e));
      return true;
    };
    handlers.on_chunk = [&](std::string_view piece) {
      StreamEvent e;
      e.kind = StreamEvent::Kind::Piece;
      e.data = std::string(piece);
      state->push(std::move(e));
      return true;
    };
    auto failure = perform(request, handlers, &state->cancelled, [&](CURLM* multi) {
      std::lock_guard lock(state->mutex);
      state->multi = multi;
    });
    StreamEvent last;
    if (failure) {
      last.kind = StreamEvent::Kind::Failed;
      last.failure = std::move(*failure);
    } else {
      last.kind = StreamEvent::Kind::End;
    }
    state->push(std::move(last));
  }).detach();
  return std::unique_ptr<ResponseStream>(new ResponseStream(std::move(state)));
}

ResponseStream::~ResponseStream() { cancel(); }

void ResponseStream::cancel() {
  std::shared_ptr<PendingPull> waiting;
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    if (state_->multi) curl_multi_wakeup(state_->multi);
    if (!state_->final_event) {
      StreamEvent failed;
      failed.kind = StreamEvent::Kind::Failed;
      failed.failure = TransferFailure{"request cancelled", false, true, false};
      state_->final_event = failed;
      state_->events.clear();
    }
    if (state_->pull) {
      waiting = std::exchange(state_->pull, nullptr);
      State::complete(waiting, *state_->final_event);
    }
  }
  state_->arrived.notify_all();
}

StreamEvent ResponseStream::next(std::optional<Milliseconds> limit) {
  std::unique_lock lock(state_->mutex);
  auto ready = [&] { return !state_->events.empty() || state_->final_event.has_value(); };
  if (limit) {
    if (!state_->arrived.wait_for(lock, *limit, ready)) {
      StreamEvent expired;
      expired.kind = StreamEvent::Kind::WaitExpired;
      return expired;
    }
  } else {
    state_->arrived.wait(lock, ready);
  }
  return *state_->take_locked();
}

std::string ResponseStream::read_rest() {
  std::string body;
  for (;;) {
    StreamEvent e = next();
    switch (e.kind) {
      case StreamEvent::Kind::Head:
        continue;
      case StreamEvent::Kind::Piece:
        body += e.data;
        continue;
      case StreamEvent::Kind::End:
        return body;
      default:
        return {};
    }
  }
}

}  // namespace kiru::backend
