#pragma once
// The event-driven side of the backend client: every transfer of one
// execution context runs in one libcurl multi handle, driven by that
// context's reactor (a wait per socket, one timer) on a strand, so an open
// transfer costs no thread however long it lasts. A transfer hands its head
// and body to a sink on the strand; a sink that cannot take more bytes
// pauses the transfer until resume() is called.

#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "net/http_client.h"

namespace kiru::backend {

// Called on the engine's strand, never concurrently.
class TransferSink {
 public:
  virtual ~TransferSink() = default;
  // The final response's head, once. False ends the transfer there (a success).
  virtual bool on_head(const ResponseHead& head) = 0;
  enum class Take {
    Taken,  // the bytes are consumed
    Full,   // nothing consumed: pause until resume(); the same bytes come again
    Stop,   // end the transfer here (a success)
  };
  virtual Take on_body(std::string_view bytes) = 0;
  // Exactly once, last: none on success (also when the sink stopped it).
  virtual void on_done(std::optional<TransferFailure> failure) = 0;
};

// A started transfer; any thread.
class TransferControl {
 public:
  virtual ~TransferControl() = default;
  // Hangs the transfer up: the sink's on_done gets a cancelled failure,
  // unless it already ended.
  virtual void cancel() = 0;
  // The sink has room again: a paused transfer goes on.
  virtual void resume() = 0;
};

struct TransferOptions {
  // TCP keep-alive probes (idle 30 s, then every 10 s), so a connection that
  // died without closing ends the transfer with an error.
  bool keep_alive = false;
};

inline constexpr long kKeepAliveIdleSeconds = 30;
inline constexpr long kKeepAliveIntervalSeconds = 10;

// Starts `request` on the engine of `executor`'s execution context. A
// request that cannot be started ends at once through on_done (on the strand).
std::shared_ptr<TransferControl> start_transfer_on_engine(const boost::asio::any_io_executor& executor,
                                                          Request request, std::shared_ptr<TransferSink> sink,
                                                          TransferOptions options = {});

}  // namespace kiru::backend
