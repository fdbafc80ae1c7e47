/*
 * Separates an answer from the suggestion block behind it and closes the request that was being
 * generated. The text is cut at the first marker; for a final answer the rest must end in the
 * closing tag, pass a strict JSON reading and then a filter on each entry. A block that fails
 * yields no suggestions but is still cut from the answer. finish_generating_request applies this
 * to the request's buffer and updates the store in place.
 */
#include "listening/follow_ups.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "core/encoding/text.h"

namespace kiru::realtime {
namespace {

// The outermost array is level 1, so 128 nested containers pass and opening the 129th stops the
// parse.
constexpr std::size_t kMaxNesting = 128;

// A first pass over the block that refuses what a tree loses: a member
// repeated in one object, and nesting beyond kMaxNesting.
class StrictShape : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(true); }
  // Names are compared within one object only: {"a":{"a":1}} passes, {"a":1,"a":2} stops the
  // parse.
  bool key(string_t& name) override { return keys_.back().insert(name).second; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Arrays push an empty set too, so the stack size is the depth over both kinds and each close()
  // pops its own level.
  bool open(bool) {
    keys_.emplace_back();
    return keys_.size() <= kMaxNesting;
  }
  bool close() {
    keys_.pop_back();
    return true;
  }
  std::vector<std::set<std::string>> keys_;
};

// Accepts {"label":"A","instruction":"B"} and ["A","B"], mixed freely in one array. One element of
// another shape rejects the whole block, unlike keep_suggestions, which drops single entries.
std::optional<std::vector<Suggestion>> read_block(std::string_view block) {
  StrictShape shape;
  // Has to come before the tree is built: there a repeated "label" would collapse into one member
  // and still pass the size check of 2 below.
  if (!nlohmann::json::sax_parse(block, &shape, nlohmann::json::input_format_t::json, true)) return std::nullopt;
  const auto parsed = nlohmann::json::parse(block, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  std::vector<Suggestion> out;
  for (const auto& element : parsed) {
    if (element.is_object()) {
      const auto label = element.find("label");
      const auto instruction = element.find("instruction");
      if (element.size() != 2 || label == element.end() || instruction == element.end() || !label->is_string() ||
          !instruction->is_string())
        return std::nullopt;
      out.push_back({label->get<std::string>(), instruction->get<std::string>()});
    } else if (element.is_array() && element.size() == 2 && element[0].is_string() && element[1].is_string()) {
      out.push_back({element[0].get<std::string>(), element[1].get<std::string>()});
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Lengths are measured and duplicates compared after trimming, and the first of two duplicates
// wins. A/x, A/y, B/x, C/z keeps A/x and C/z, as the second repeats a label and the third an
// instruction. Skipped entries do not use up one of the kMaxSuggestions places.
std::vector<Suggestion> keep_suggestions(const std::vector<Suggestion>& parsed) {
  std::vector<Suggestion> kept;
  for (const auto& s : parsed) {
    if (kept.size() == kMaxSuggestions) break;
    const std::string label(text::trim(s.label));
    const std::string instruction(text::trim(s.instruction));
    if (label.empty() || text::count_chars(label) > kMaxSuggestionLabelChars || instruction.empty() ||
        text::count_chars(instruction) > kMaxSuggestionInstructionChars)
      continue;
    if (std::any_of(kept.begin(), kept.end(),
                    [&](const Suggestion& k) { return k.label == label || k.instruction == instruction; }))
      continue;
    kept.push_back({label, instruction});
  }
  return kept;
}

std::vector<Suggestion> suggestions_from_tail(std::string_view tail) {
  if (tail.size() > kMaxFollowUpTailBytes) return {};
  // Only trailing white space goes: the end of the text trimmed both ways.
  const auto trimmed = text::trim(tail);
  // The offset of the trimmed part plus its length is where the text ends, so leading white space
  // stays. Anything but white space after the closing tag then fails the ends_with test.
  const std::string_view ended = tail.substr(0, static_cast<std::size_t>(trimmed.data() - tail.data()) + trimmed.size());
  if (ended.size() <= kFollowUpClose.size() || !ended.ends_with(kFollowUpClose)) return {};
  const auto block = text::trim(ended.substr(0, ended.size() - kFollowUpClose.size()));
  const auto parsed = read_block(block);
  return parsed ? keep_suggestions(*parsed) : std::vector<Suggestion>{};
}

}  // namespace

ParsedAnswer parse_follow_ups(std::string_view text, bool final) {
  const std::size_t at = text.find(kFollowUpMarker);
  if (at == std::string_view::npos) {
    if (!final) {
      // Tries the longest possible piece of the marker first. "Done.\n<kiru" gives "Done.", and
      // even a lone final line break is held back until more text shows what it was. A final
      // answer keeps such a piece, since nothing can follow it.
      for (std::size_t length = kFollowUpMarker.size() - 1; length > 0; --length)
        if (text.ends_with(kFollowUpMarker.substr(0, length))) return {std::string(text.substr(0, text.size() - length)), {}};
    }
    return {std::string(text), {}};
  }
  ParsedAnswer out{std::string(text.substr(0, at)), {}};
  if (final) out.suggestions = suggestions_from_tail(text.substr(at + kFollowUpMarker.size()));
  return out;
}

// The identifier is taken out of the store first, so a second call finds nothing and returns
// nullopt. If the identifier matches no request, the store's two ids are cleared all the same.
std::optional<ListenRequest> finish_generating_request(RequestStore& store, bool final) {
  const std::optional<std::string> id = std::exchange(store.generating_request_id, std::nullopt);
  if (!id) return std::nullopt;
  store.active_response_id.reset();
  auto it = std::find_if(store.requests.begin(), store.requests.end(), [&](const ListenRequest& r) { return r.id == *id; });
  if (it == store.requests.end()) return std::nullopt;
  auto parsed = parse_follow_ups(it->answer_buffer, final);
  it->answer = std::move(parsed.answer);
  it->suggestions = std::move(parsed.suggestions);
  it->answer_buffer.clear();
  // Judged on the answer without its block: a final buffer holding only suggestions ends as
  // Incomplete, though the suggestions are kept.
  it->status = final && !text::is_blank(it->answer) ? ListenRequestStatus::Answered : ListenRequestStatus::Incomplete;
  ++it->version;
  return *it;
}

}  // namespace kiru::realtime
