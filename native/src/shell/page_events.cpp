/*
 * Holds one page's outgoing events and hands them over as scripts, one batch at a time. An
 * emitter's event goes through add, which reads it into a waiting piece outside the lock, merges
 * it with an earlier piece or appends it, and tells the caller whether a delivery has to be
 * started. take cuts a batch from the front and writes its script, and has to be called again
 * after a delivery until it returns nothing. The busy mark, cleared when take finds the queue
 * empty, keeps deliveries from overlapping; one mutex guards the queue, the listeners and the
 * counters.
 */
#include "shell/page_events.h"

#include <algorithm>
#include <utility>

#include "core/commands/invocation.h"
#include "core/encoding/json_text.h"
#include "shell/event_message.h"

namespace kiru::shell {

namespace {

// The values of a payload's top-level `fields`, read without building the
// document; stops as soon as all are seen (a request's "id" comes first,
// before its whole answer). Only strings, numbers, booleans and null count:
// a subject of another shape leaves the piece as it is.
class SubjectReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Keeps a reference to the field names, so the vector must outlive the reader.
  explicit SubjectReader(const std::vector<std::string>& fields) : fields_(fields), values_(fields.size()) {}

  // The values as one text, or nothing when one is missing or not a scalar.
  std::optional<std::string> subject() const {
    // The separator after each value keeps neighbours apart: "ab","c" and "a","bc" give different
    // subjects.
    std::string out;
    for (const auto& value : values_) {
      if (!value) return std::nullopt;
      out += *value;
      out.push_back('\x1f');
    }
    return out;
  }

  // The first character marks the type, so the number 1 ("#1") and the string "1" ("s1") are
  // different subjects.
  bool null() override { return value("n"); }
  bool boolean(bool v) override { return value(v ? "t" : "f"); }
  bool number_integer(number_integer_t v) override { return value("#" + std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value("#" + std::to_string(v)); }
  bool number_float(number_float_t, const string_t& text) override { return value("#" + text); }
  bool string(string_t& v) override { return value("s" + v); }
  bool binary(binary_t&) override { return value(std::nullopt); }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // Arms pending_ when a wanted name appears at the top level; names in nested objects sit at
  // depth 2 or more and are passed over. A filled slot is not armed again, so of a repeated name
  // the first value counts.
  bool key(string_t& name) override {
    pending_ = -1;
    if (depth_ == 1)
      for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i] == name && !values_[i]) pending_ = static_cast<int>(i);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }
  bool failed() const { return failed_; }

 private:
  // Returning false ends the parse. With the one field "id" and the payload
  // {"id":7,"answer":"..."}, the 7 brings found_ to 1 of 1 and the answer is not read.
  bool value(std::optional<std::string> v) {
    if (depth_ == 1 && pending_ >= 0) {
      if (!v) return fail();
      values_[static_cast<std::size_t>(pending_)] = std::move(v);
      pending_ = -1;
      ++found_;
    }
    return found_ < fields_.size();  // all seen: stop reading
  }
  // An object or array as the value of a wanted field fails the reading; anywhere else it just
  // goes one level deeper.
  bool open() {
    if (depth_ == 1 && pending_ >= 0) return fail();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool fail() {
    failed_ = true;
    return false;
  }

  const std::vector<std::string>& fields_;
  std::vector<std::optional<std::string>> values_;
  std::size_t found_ = 0;
  int depth_ = 0;
  int pending_ = -1;
  bool failed_ = false;
};

std::optional<std::string> subject_of(std::string_view payload_json, const std::vector<std::string>& fields) {
  if (fields.empty()) return std::string();
  SubjectReader reader(fields);
  // The result is ignored because stopping early also gives false; failed() tells a real failure
  // from that.
  nlohmann::json::sax_parse(payload_json, &reader, nlohmann::json::input_format_t::json, false);
  if (reader.failed()) return std::nullopt;
  return reader.subject();
}

// For a payload already parsed. Its numbers lack the reader's "#", but the two forms are not
// compared: Latest pieces use the reader, JoinField pieces this function, and a merge needs the
// same kind.
std::optional<std::string> subject_of(const Json& fields, const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    auto it = fields.find(name);
    if (it == fields.end() || it->is_structured()) return std::nullopt;
    out += it->is_string() ? "s" + it->get<std::string>() : commands::answer_text(*it);
    out.push_back('\x1f');
  }
  return out;
}

}  // namespace

// Counted: an event listened to twice needs two unlisten calls before it stops being queued.
void PageEventQueue::listen(std::string_view event) {
  std::lock_guard lock(mutex_);
  auto it = listened_.find(event);
  if (it == listened_.end()) listened_.emplace(std::string(event), 1);
  else ++it->second;
}

void PageEventQueue::unlisten(std::string_view event) {
  std::lock_guard lock(mutex_);
  if (auto it = listened_.find(event); it != listened_.end() && --it->second <= 0) listened_.erase(it);
}

bool PageEventQueue::listens(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return listened_.contains(event);
}

// busy_ stays as it is. Clearing it while the old document's delivery still runs would let add
// start a second one beside it.
void PageEventQueue::reset() {
  std::lock_guard lock(mutex_);
  listened_.clear();
  waiting_.clear();
  open_from_ = 0;
  waiting_bytes_ = 0;
}

PageEventQueue::Waiting PageEventQueue::waiting_of(std::string_view event, const CoalescingRule& rule,
                                                   std::string_view payload_json,
                                                   const std::optional<std::string>& target) {
  // Starts as Keep with the whole payload. A case below changes it after its checks have passed,
  // so a break halfway leaves a piece that goes out as emitted.
  Waiting w{std::string(event), target, Coalescing::Keep, {}, std::string(payload_json), {}, {}};
  switch (rule.how) {
    case Coalescing::Keep:
      break;
    case Coalescing::JoinText:
      // A JSON string's characters, escapes included, join as they are.
      if (payload_json.size() >= 2 && payload_json.front() == '"' && payload_json.back() == '"') {
        // The length check keeps a lone quote mark from passing as both ends. The payload "ab" is
        // held as ab, and message_of puts the quotes back.
        w.how = Coalescing::JoinText;
        w.payload = std::string(payload_json.substr(1, payload_json.size() - 2));
      }
      break;
    case Coalescing::JoinField: {
      auto fields = Json::parse(payload_json, nullptr, false);
      if (!fields.is_object()) break;
      auto text = fields.find("text");
      if (text == fields.end() || !text->is_string()) break;
      auto subject = subject_of(fields, rule.subject);
      if (!subject) break;
      w.how = Coalescing::JoinField;
      w.subject = std::move(*subject);
      w.text = std::move(text->get_ref<std::string&>());
      *text = "";  // keeps the field's place for the joined text
      w.fields = std::move(fields);
      // The text now lives in w.text; bytes() adds payload and text, so a payload left here would
      // count it twice.
      w.payload.clear();
      break;
    }
    case Coalescing::Latest:
      if (auto subject = subject_of(payload_json, rule.subject)) {
        w.how = Coalescing::Latest;
        w.subject = std::move(*subject);
      }
      break;
  }
  return w;
}

bool PageEventQueue::add(std::string_view event, const CoalescingRule& rule, std::string_view payload_json,
                         const std::optional<std::string>& target) {
  // Read before the lock, and only for a page that listens.
  if (!listens(event)) return false;
  Waiting next = waiting_of(event, rule, payload_json, target);
  std::lock_guard lock(mutex_);
  // Asked again under the lock, as the page may have stopped listening or been reset while the
  // payload was read.
  if (!listened_.contains(event)) return false;
  merge_or_append(std::move(next));
  if (busy_) return false;
  // Of several emitters just the one that flips the mark gets true and must see that take is
  // called; until take finds the queue empty, the others get false.
  busy_ = true;
  return true;
}

// The merged piece is taken out of its old place and appended at the end. Searching from the back
// finds the newest match, so text joins in the order it came.
void PageEventQueue::merge_or_append(Waiting next) {
  if (next.how != Coalescing::Keep) {
    // The newest waiting piece of the same subject, past the last kept event.
    for (std::size_t i = waiting_.size(); i-- > open_from_;) {
      Waiting& earlier = waiting_[i];
      if (earlier.event != next.event || earlier.how != next.how || earlier.target != next.target ||
          earlier.subject != next.subject)
        continue;
      // Measured before the text is moved out, since bytes() would give less afterwards.
      const std::size_t held = earlier.bytes();
      if (next.how == Coalescing::JoinText) {
        // Over the limit, the earlier piece stays and next is appended on its own. The search ends
        // here too: joining a still older piece would put the text out of order.
        if (earlier.payload.size() + next.payload.size() > limits_.merged_text_bytes) break;
        earlier.payload += next.payload;
        next.payload = std::move(earlier.payload);
      } else if (next.how == Coalescing::JoinField) {
        if (earlier.text.size() + next.text.size() > limits_.merged_text_bytes) break;
        earlier.text += next.text;
        next.text = std::move(earlier.text);
      }
      waiting_bytes_ -= held;
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  waiting_bytes_ += next.bytes();
  waiting_.push_back(std::move(next));
  // A kept event closes itself and everything before it to merging: with it as the fifth entry,
  // open_from_ becomes 5 and later searches stop there.
  if (waiting_.back().how == Coalescing::Keep) open_from_ = waiting_.size();
}

std::string PageEventQueue::message_of(const Waiting& w) {
  switch (w.how) {
    case Coalescing::JoinText: {
      std::string payload;
      payload.reserve(w.payload.size() + 2);
      payload.push_back('"');
      payload += w.payload;
      payload.push_back('"');
      return event_message(w.event, payload, w.target);
    }
    case Coalescing::JoinField: {
      Json fields = w.fields;
      fields["text"] = w.text;
      return event_message(w.event, commands::answer_text(fields), w.target);
    }
    case Coalescing::Keep:
    case Coalescing::Latest:
      break;
  }
  return event_message(w.event, w.payload, w.target);
}

std::optional<std::string> PageEventQueue::take() {
  std::vector<Waiting> taken;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      busy_ = false;
      return std::nullopt;
    }
    // Also marks a delivery that no add asked for, so that emitters do not start another beside
    // it.
    busy_ = true;
    std::size_t count = 0;
    std::size_t bytes = 0;
    // The first event goes out whatever its size, or one above the limit would block the queue.
    // With a limit of 1024 KiB and events of 600, 300 and 200 KiB, the first two go (900) and the
    // third waits (1100).
    while (count < waiting_.size() && (count == 0 || bytes + waiting_[count].bytes() <= limits_.delivery_bytes))
      bytes += waiting_[count++].bytes();
    taken.assign(std::make_move_iterator(waiting_.begin()),
                 std::make_move_iterator(waiting_.begin() + static_cast<std::ptrdiff_t>(count)));
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    // Moves the merge border along with the shortened queue: border 5 with 2 taken becomes 3, and
    // with 6 taken it becomes 0.
    open_from_ = open_from_ > count ? open_from_ - count : 0;
    waiting_bytes_ -= bytes;
  }
  // Written outside the lock: emitters go on meanwhile.
  std::string batch = "[";
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (i) batch.push_back(',');
    batch += message_of(taken[i]);
  }
  batch.push_back(']');
  return dispatch_script(batch);
}

std::size_t PageEventQueue::waiting_events() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

std::size_t PageEventQueue::waiting_bytes() const {
  std::lock_guard lock(mutex_);
  return waiting_bytes_;
}

}  // namespace kiru::shell
