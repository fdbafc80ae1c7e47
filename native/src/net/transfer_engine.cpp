#include "net/transfer_engine.h"

#include <poll.h>

#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "net/curl_request.h"

namespace kiru::backend {

namespace {

namespace asio = boost::asio;
using Strand = asio::strand<asio::any_io_executor>;
using boost::system::error_code;

class Engine;

// One transfer in the multi handle. Everything but cancel() and resume()
// runs on the engine's strand.
struct Active final : TransferControl, std::enable_shared_from_this<Active> {
  Request request;  // the easy handle points into its body
  detail::EasyRequest easy;
  detail::HeadReader head_reader;
  std::shared_ptr<TransferSink> sink;
  std::weak_ptr<Engine> engine;
  bool running = false;  // in the multi handle
  bool head_delivered = false;
  bool stopped = false;  // the sink ended it
  bool paused = false;

  void cancel() override;
  void resume() override;

  bool deliver_head() {
    if (head_delivered) return !stopped;
    head_delivered = true;
    if (!sink->on_head(head_reader.head)) {
      stopped = true;
      return false;
    }
    return true;
  }

  // How it ended, once; drops what the transfer held.
  void finish(std::optional<TransferFailure> failure) {
    running = false;
    auto s = std::move(sink);
    easy.easy.reset();
    easy.headers.reset();
    request.body.reset();
    if (s) s->on_done(std::move(failure));
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Active*>(self_ptr);
    const size_t total = size * count;
    if (!self->head_reader.feed(std::string_view(data, total))) return total;
    return self->deliver_head() ? total : 0;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Active*>(self_ptr);
    const size_t total = size * count;
    if (!self->deliver_head()) return 0;
    switch (self->sink->on_body(std::string_view(data, total))) {
      case TransferSink::Take::Taken:
        return total;
      case TransferSink::Take::Full:
        self->paused = true;
        return CURL_WRITEFUNC_PAUSE;
      case TransferSink::Take::Stop:
        break;
    }
    self->stopped = true;
    return 0;
  }
};

// One socket libcurl asked us to watch. The descriptor never owns the
// socket: libcurl closes it, after telling us to forget it.
struct Socket {
  Socket(const Strand& strand, curl_socket_t fd) : descriptor(strand, fd), fd(fd) {}
  asio::posix::stream_descriptor descriptor;
  curl_socket_t fd;
  int wanted = 0;  // CURL_POLL_IN / OUT bits
  bool reading = false;
  bool writing = false;
  bool kicked = false;  // an action for readiness found by poll() is queued
  bool gone = false;
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  explicit Engine(const asio::any_io_executor& executor)
      : strand_(asio::make_strand(executor)), timer_(strand_), multi_(curl_multi_init()) {
    if (!multi_) return;
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }
  ~Engine() {
    if (multi_) curl_multi_cleanup(multi_);
  }

  // Runs `work` on the strand, unless the context is shutting down (then
  // it is dropped: nothing of the engine may run any more).
  template <class Work>
  bool post(Work work) {
    std::lock_guard lock(life_);
    if (!alive_) return false;
    asio::post(strand_, [self = shared_from_this(), work = std::move(work)]() mutable { work(*self); });
    return true;
  }

  void add(const std::shared_ptr<Active>& active, TransferOptions options) {
    if (!multi_) return active->finish(TransferFailure{"could not create an HTTP client"});
    CURL* e = active->easy.easy.get();
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Active::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, active.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Active::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, active.get());
    // Each request has a connection of its own, as the blocking client does.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    if (options.keep_alive) {
      curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
      curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
      curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    }
    const CURLMcode code = curl_multi_add_handle(multi_, e);
    if (code != CURLM_OK) return active->finish(TransferFailure{curl_multi_strerror(code)});
    active->running = true;
    active_.emplace(e, active);
  }

  void cancel(const std::shared_ptr<Active>& active) {
    if (!active->running) return;
    CURL* e = active->easy.easy.get();
    active_.erase(e);
    curl_multi_remove_handle(multi_, e);
    active->finish(TransferFailure{"request cancelled", false, true, active->head_delivered});
    idle_check();
  }

  void resume(const std::shared_ptr<Active>& active) {
    if (!active->running || !active->paused) return;
    active->paused = false;
    curl_easy_pause(active->easy.easy.get(), CURLPAUSE_CONT);
    collect_finished();
  }

  // The context is going away (no thread runs it any more): hang up every
  // transfer without calling anything back.
  void shutdown() {
    {
      std::lock_guard lock(life_);
      alive_ = false;
    }
    closing_ = true;
    for (auto& [fd, socket] : sockets_) forget_socket(*socket);
    sockets_.clear();
    for (auto& [e, active] : active_) {
      curl_multi_remove_handle(multi_, e);
      active->running = false;
      active->sink.reset();
    }
    active_.clear();
  }

 private:
  static int on_socket(CURL*, curl_socket_t fd, int what, void* self_ptr, void*) {
    auto* self = static_cast<Engine*>(self_ptr);
    if (self->closing_) return 0;
    if (what == CURL_POLL_REMOVE) {
      if (auto found = self->sockets_.find(fd); found != self->sockets_.end()) {
        forget_socket(*found->second);
        self->sockets_.erase(found);
      }
      return 0;
    }
    auto& socket = self->sockets_[fd];
    if (!socket) {
      try {
        socket = std::make_shared<Socket>(self->strand_, fd);
      } catch (const std::exception&) {
        self->sockets_.erase(fd);
        return -1;  // libcurl fails the transfer
      }
    }
    socket->wanted = what;
    self->arm(socket);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* self_ptr) {
    auto* self = static_cast<Engine*>(self_ptr);
    if (self->closing_) return 0;
    self->timer_.cancel();
    if (timeout_ms < 0) return 0;
    self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer_.async_wait([weak = self->weak_from_this()](const error_code& ec) {
      auto engine = weak.lock();
      if (ec || !engine) return;
      engine->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  static void forget_socket(Socket& socket) {
    socket.gone = true;
    // Waits end with operation_aborted; the socket stays libcurl's to close.
    (void)socket.descriptor.release();
  }

  // Starts the waits libcurl wants. The reactor reports readiness by its
  // edges only, so readiness that came before a wait started is found with
  // poll() and acted on at once.
  void arm(const std::shared_ptr<Socket>& socket) {
    if (socket->gone) return;
    using Wait = asio::posix::descriptor_base::wait_type;
    auto start = [&](bool& pending, Wait wait, int flag) {
      if (pending) return;
      pending = true;
      socket->descriptor.async_wait(wait, [self = shared_from_this(), socket, &pending, flag](const error_code& ec) {
        pending = false;
        if (ec || socket->gone) return;
        self->act_on(socket, flag);
      });
    };
    if (socket->wanted & CURL_POLL_IN) start(socket->reading, Wait::wait_read, CURL_CSELECT_IN);
    if (socket->wanted & CURL_POLL_OUT) start(socket->writing, Wait::wait_write, CURL_CSELECT_OUT);

    if (socket->kicked) return;
    pollfd probe{socket->fd, 0, 0};
    if (socket->wanted & CURL_POLL_IN) probe.events |= POLLIN;
    if (socket->wanted & CURL_POLL_OUT) probe.events |= POLLOUT;
    if (probe.events == 0 || ::poll(&probe, 1, 0) <= 0) return;
    int flags = 0;
    if ((socket->wanted & CURL_POLL_IN) && (probe.revents & (POLLIN | POLLHUP | POLLERR))) flags |= CURL_CSELECT_IN;
    if ((socket->wanted & CURL_POLL_OUT) && (probe.revents & (POLLOUT | POLLHUP | POLLERR))) flags |= CURL_CSELECT_OUT;
    if (probe.revents & POLLERR) flags |= CURL_CSELECT_ERR;
    if (flags == 0) return;
    socket->kicked = true;
    asio::post(strand_, [self = shared_from_this(), socket, flags] {
      socket->kicked = false;
      if (!socket->gone) self->act_on(socket, flags);
    });
  }

  void act_on(const std::shared_ptr<Socket>& socket, int flags) {
    act(socket->fd, flags);
    if (!socket->gone) arm(socket);
  }

  void act(curl_socket_t fd, int flags) {
    if (closing_) return;
    int running = 0;
    curl_multi_socket_action(multi_, fd, flags, &running);
    collect_finished();
  }

  void collect_finished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* e = message->easy_handle;
      const CURLcode code = message->data.result;
      auto found = active_.find(e);
      if (found == active_.end()) {
        curl_multi_remove_handle(multi_, e);
        continue;
      }
      auto active = found->second;
      active_.erase(found);
      curl_multi_remove_handle(multi_, e);
      if (active->stopped || code == CURLE_OK) {
        if (code == CURLE_OK && !active->head_delivered)
          (void)active->deliver_head();  // a reply without a blank line seen (HTTP/0.9 style)
        active->finish(std::nullopt);
      } else {
        active->finish(detail::failure_of(code, active->easy, active->head_delivered));
      }
    }
    idle_check();
  }

  // With nothing left to run, no timer may keep the context busy.
  void idle_check() {
    if (active_.empty()) timer_.cancel();
  }

  Strand strand_;
  asio::steady_timer timer_;
  CURLM* multi_ = nullptr;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::unordered_map<CURL*, std::shared_ptr<Active>> active_;
  bool closing_ = false;
  std::mutex life_;
  bool alive_ = true;
};

void Active::cancel() {
  if (auto e = engine.lock()) e->post([self = shared_from_this()](Engine& engine) { engine.cancel(self); });
}

void Active::resume() {
  if (auto e = engine.lock()) e->post([self = shared_from_this()](Engine& engine) { engine.resume(self); });
}

// The engine of one execution context, made with the first executor that
// asks for it; shut down with the context.
class EngineService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit EngineService(asio::execution_context& context) : asio::execution_context::service(context) {}

  // None once the context has shut down.
  std::shared_ptr<Engine> engine(const asio::any_io_executor& executor) {
    std::lock_guard lock(mutex_);
    if (!engine_ && !shut_down_) engine_ = std::make_shared<Engine>(executor);
    return engine_;
  }

 private:
  // The engine's timer, strand and descriptors belong to services made
  // after this one, so they are destroyed before it: the engine is let go
  // here, at shutdown, never in this service's destructor.
  void shutdown() override {
    std::shared_ptr<Engine> engine;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      engine = std::move(engine_);
    }
    if (engine) engine->shutdown();
  }

  std::mutex mutex_;
  std::shared_ptr<Engine> engine_;
  bool shut_down_ = false;
};

// A whole body under send()'s limits.
class WholeBody final : public TransferSink {
 public:
  explicit WholeBody(std::function<void(Result<Response>)> done) : done_(std::move(done)) {}
  bool on_head(const ResponseHead& head) override {
    static_cast<ResponseHead&>(response_) = head;
    return true;
  }
  Take on_body(std::string_view bytes) override { return collector_.take(bytes) ? Take::Taken : Take::Stop; }
  void on_done(std::optional<TransferFailure> failure) override {
    auto done = std::move(done_);
    if (failure) done(error(std::move(failure->message)));
    else if (collector_.too_large) done(error(std::string(kBodyTooLarge)));
    else done(std::move(response_));
  }

 private:
  std::function<void(Result<Response>)> done_;
  Response response_;
  BodyCollector collector_{response_};
};

}  // namespace

std::shared_ptr<TransferControl> start_transfer_on_engine(const asio::any_io_executor& executor, Request request,
                                                          std::shared_ptr<TransferSink> sink, TransferOptions options) {
  auto& service = asio::use_service<EngineService>(asio::query(executor, asio::execution::context));
  auto engine = service.engine(executor);
  auto active = std::make_shared<Active>();
  active->request = std::move(request);
  active->sink = std::move(sink);
  if (!engine) {
    active->finish(TransferFailure{"the client is shutting down", false, true});
    return active;
  }
  active->engine = engine;
  std::optional<std::string> failed = detail::prepare_easy(active->request, active->easy);
  const bool posted = engine->post([active, options, failed = std::move(failed)](Engine& engine) mutable {
    if (failed) return active->finish(TransferFailure{std::move(*failed)});
    engine.add(active, options);
  });
  if (!posted) active->finish(TransferFailure{"the client is shutting down", false, true});
  return active;
}

void send_on_engine(Request request, const asio::any_io_executor& executor, std::function<void(Result<Response>)> done) {
  (void)start_transfer_on_engine(executor, std::move(request), std::make_shared<WholeBody>(std::move(done)));
}

}  // namespace kiru::backend
