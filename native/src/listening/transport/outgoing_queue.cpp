/*
 * Passes messages from pushing threads to one receiver under a single mutex. A push stores the
 * message and then wakes the receiver, which drains with try_pop. Releasing clears the queue and
 * drops the wake.
 */
#include "listening/transport/outgoing_queue.h"

namespace kiru::realtime {

bool OutgoingQueue::push(OutgoingMessage message) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (released_) return false;
    messages_.push_back(std::move(message));
    // Copied so it can run after the unlock; a wake that touches the queue would otherwise
    // deadlock.
    wake = wake_;
  }
  if (wake) wake();
  return true;
}

void OutgoingQueue::on_push(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

OutgoingQueue::~OutgoingQueue() {
  if (wake_) wake_();
}

std::optional<OutgoingMessage> OutgoingQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return std::nullopt;
  OutgoingMessage front = std::move(messages_.front());
  messages_.pop_front();
  return front;
}

void OutgoingQueue::release_receiver() {
  std::lock_guard lock(mutex_);
  released_ = true;
  messages_.clear();
  wake_ = nullptr;
}

bool OutgoingQueue::receiver_released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

}  // namespace kiru::realtime
