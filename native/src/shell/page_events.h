#pragma once
// The events waiting for one page, and the page's listener set. A page runs
// one delivery at a time: what arrives meanwhile waits here and goes out as
// one script when the running one returns, so a page that is slow, or stalls,
// makes this queue grow by the events' content and never by one script run
// per event. Streamed pieces are merged with the waiting ones they follow,
// so a stalled page holds a stream as its text:
// - text pieces (a JSON string payload) are joined;
// - a transcript piece's "text" is joined, its other fields are the latest;
// - a state pushed whole (a request, an answer so far, a level) keeps only
//   its latest value per subject.
// A piece merges only across other such pieces: any other event (an end, a
// start, an error) stays where it was emitted, and nothing emitted before it
// merges with anything after it. The merged event stands where its newest
// piece was emitted. Toolkit-free and thread-safe: events come from any
// thread, deliveries run on the page's.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kiru::shell {

enum class Coalescing {
  Keep,        // delivered as emitted
  JoinText,    // a JSON string: joined with the waiting piece before it
  JoinField,   // an object whose "text" is joined, its other fields the latest
  Latest,      // the whole state: the waiting one of the same subject is replaced
};

// How the pieces of one event name merge; the emitter of the event says so
// (App::coalesce), every other event is kept.
struct CoalescingRule {
  Coalescing how = Coalescing::Keep;
  // The payload's top-level fields naming what a piece is about: pieces
  // merge only with pieces whose fields hold the same values (none: every
  // piece of that event). A piece without them, or of another shape than
  // its rule expects, is kept as it is.
  std::vector<std::string> subject;
};

struct PageEventLimits {
  // A merged text stops growing here and the next piece starts another, so
  // one event stays a size a page handles at once.
  std::size_t merged_text_bytes = 256 * 1024;
  // What one delivery takes at most (at least one event), so a backlog goes
  // out in runs a page answers between.
  std::size_t delivery_bytes = 1024 * 1024;
};

class PageEventQueue {
 public:
  explicit PageEventQueue(PageEventLimits limits = {}) : limits_(limits) {}
  PageEventQueue(const PageEventQueue&) = delete;
  PageEventQueue& operator=(const PageEventQueue&) = delete;

  void listen(std::string_view event);
  void unlisten(std::string_view event);
  bool listens(std::string_view event) const;
  // A new document: no listeners and nothing waiting. A delivery still
  // running for the old one is still answered through `take`.
  void reset();

  // Queues an event when the page listens to it. True when no delivery is
  // running or about to run: the caller then starts one with `take`.
  // `payload_json` is one JSON value as answer_text writes it.
  bool add(std::string_view event, const CoalescingRule& rule, std::string_view payload_json,
           const std::optional<std::string>& target);

  // The script for the next delivery, the delivery then counted as running;
  // nothing when nothing waits, and the page counted idle.
  std::optional<std::string> take();

  std::size_t waiting_events() const;
  std::size_t waiting_bytes() const;  // the payloads' text held

 private:
  struct Waiting {
    std::string event;
    std::optional<std::string> target;
    Coalescing how = Coalescing::Keep;
    std::string subject;  // the subject fields' values, as one text
    std::string payload;  // JoinText: the string's characters as escaped in JSON; Keep, Latest: the JSON
    Json fields;          // JoinField: the latest piece's fields
    std::string text;     // JoinField: the joined text
    std::size_t bytes() const { return event.size() + payload.size() + text.size(); }
  };
  static Waiting waiting_of(std::string_view event, const CoalescingRule& rule, std::string_view payload_json,
                            const std::optional<std::string>& target);
  void merge_or_append(Waiting next);
  static std::string message_of(const Waiting& waiting);

  mutable std::mutex mutex_;
  PageEventLimits limits_;
  std::map<std::string, int, std::less<>> listened_;
  std::vector<Waiting> waiting_;
  std::size_t open_from_ = 0;  // waiting_[open_from_..] are pieces that may still merge
  std::size_t waiting_bytes_ = 0;
  bool busy_ = false;          // a delivery is running or about to run
};

}  // namespace kiru::shell
