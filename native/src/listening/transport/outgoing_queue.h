#pragma once
// The unbounded queue of one connection's outgoing websocket messages.
// Everyone who queues (commands, capture, the session's tasks) holds a
// shared_ptr; the pointer is the connection's identity. A push never blocks;
// it fails once the receiving side was released (the writer ended), so
// nothing piles up for a connection that is gone.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace kiru::realtime {

struct OutgoingText {
  std::string text;
  bool operator==(const OutgoingText&) const = default;
};
struct OutgoingPing {
  bool operator==(const OutgoingPing&) const = default;
};
struct OutgoingClose {
  bool operator==(const OutgoingClose&) const = default;
};
using OutgoingMessage = std::variant<OutgoingText, OutgoingPing, OutgoingClose>;

class OutgoingQueue {
 public:
  // False when the receiver was released; the message is dropped.
  bool push(OutgoingMessage message);
  bool push_text(std::string text) { return push(OutgoingText{std::move(text)}); }

  // The receiving side: the oldest message, or none when the queue is empty.
  std::optional<OutgoingMessage> try_pop();
  // The receiver lets go: later pushes fail and what was queued is dropped.
  void release_receiver();
  bool receiver_released() const;
  // Called (from the pushing thread, outside the queue's lock) after every
  // accepted push and when the last handle goes, so a receiver that waits
  // can look again; set once by the receiver, before the queue is shared.
  void on_push(std::function<void()> wake);

  ~OutgoingQueue();

 private:
  mutable std::mutex mutex_;
  std::deque<OutgoingMessage> messages_;
  bool released_ = false;
  std::function<void()> wake_;
};

// Whether two handles feed the same connection's queue.
inline bool same_queue(const std::shared_ptr<OutgoingQueue>& a, const std::shared_ptr<OutgoingQueue>& b) {
  return a && a == b;
}

}  // namespace kiru::realtime
