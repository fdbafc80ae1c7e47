/*
 * Turns transcription text and events into ordered segments held in the session record. Text can
 * first be cleaned of white space runs and doubled utterances; an event then becomes a segment
 * through assemble_segment, which gives its item a place and drops parts already final. The
 * resulting segment can be merged into two independent stores: the bounded transcript, from which
 * the recent lines are rebuilt, and the parts of the current turn. Committing the turn empties its
 * parts and remembers their item ids, leaving the transcript as it is.
 */
#include "listening/transcript.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "core/encoding/text.h"
#include "core/encoding/utf8.h"

namespace kiru::realtime {
namespace {

// Unicode white space at `at`: its length in bytes, 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  const auto sequence = encoding::utf8_sequence(text.substr(at));
  if (!sequence.valid) return 0;
  const char32_t c = sequence.code_point;
  const bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                     (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                     c == 0x3000;
  return space ? sequence.length : 0;
}

// The words are views into `text`, so they are valid only while its storage lives. Stepping one
// byte at a time through a word is fine: a UTF-8 continuation byte or a malformed byte is no valid
// sequence start, so it counts as part of the word.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t start = std::string_view::npos;
  while (at < text.size()) {
    if (const std::size_t space = white_space_at(text, at)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
      at += space;
    } else {
      if (start == std::string_view::npos) start = at;
      ++at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

template <class It>
std::string join(It begin, It end) {
  std::string out;
  for (It it = begin; it != end; ++it) {
    if (!out.empty()) out.push_back(' ');
    out.append(*it);
  }
  return out;
}

// Sentences of a text whose words are single-spaced: each ends after
// ".", "!" or "?" at the end or before a space.
std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> sentences;
  std::size_t start = 0;
  auto keep = [&](std::string_view piece) {
    const auto trimmed = text::trim(piece);
    if (!trimmed.empty()) sentences.emplace_back(trimmed);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A mark inside a token ends nothing: "3.5 km." is one sentence, and "Wait..." ends at its
    // third dot only.
    if ((c == '.' || c == '!' || c == '?') && (i + 1 == text.size() || text[i + 1] == ' ')) {
      keep(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  keep(text.substr(start));
  return sentences;
}

std::string normalized_join(auto begin, auto end) {
  std::vector<std::string> normalized;
  for (auto it = begin; it != end; ++it) normalized.push_back(text::normalize_match_text(*it));
  return join(normalized.begin(), normalized.end());
}

std::string cut_to_last(std::string_view text, std::size_t chars) { return std::string(text::last_chars(text, chars)); }

}  // namespace

std::string clean_transcript(std::string_view text) {
  const auto words = split_words(text);
  std::string collapsed = join(words.begin(), words.end());
  if (collapsed.empty()) return collapsed;

  const auto sentences = split_sentences(collapsed);
  // Sentences are compared before words, so a short repeat is caught too: "Hi there. Hi there."
  // has two sentences, the halves match, and "Hi there." is returned. An odd count cannot be a
  // whole text said twice.
  if (sentences.size() >= 2 && sentences.size() % 2 == 0) {
    const auto half = sentences.begin() + static_cast<std::ptrdiff_t>(sentences.size() / 2);
    const std::string first = normalized_join(sentences.begin(), half);
    // The halves are compared in normalized form, but the first is returned as it was written.
    // Without the empty test, halves that normalize to nothing would count as a repeat.
    if (!first.empty() && first == normalized_join(half, sentences.end())) return join(sentences.begin(), half);
  }
  // Catches repeats that sentence marks do not separate. At least six words are needed, so a
  // natural "no no" or "very good very good" is kept.
  if (words.size() > 5 && words.size() % 2 == 0) {
    const auto half = words.begin() + static_cast<std::ptrdiff_t>(words.size() / 2);
    const std::string first = text::normalize_match_text(join(words.begin(), half));
    if (!first.empty() && first == text::normalize_match_text(join(half, words.end())))
      return join(words.begin(), half);
  }
  return collapsed;
}

ItemOrder& register_item(SessionRecord& record, const std::string& item_id, std::uint64_t now_ms) {
  auto [it, added] = record.item_order.try_emplace(item_id);
  // The size already includes the new item, so the first item gets order 0 and the next 1. A known
  // item keeps its order and first-seen time.
  if (added) it->second = ItemOrder{record.item_order.size() - 1, now_ms};
  return it->second;
}

std::optional<TranscriptSegment> assemble_segment(SessionRecord& record, const nlohmann::json& event,
                                                  std::string text, bool is_final, std::uint64_t now_ms) {
  const auto item = event.find("item_id");
  if (item == event.end() || !item->is_string()) return std::nullopt;
  const auto& item_id = item->get_ref<const std::string&>();
  std::uint64_t content_index = 0;
  if (const auto index = event.find("content_index"); index != event.end() && index->is_number_unsigned())
    content_index = index->get<std::uint64_t>();

  // A final part's item is always registered, so registering first changes
  // nothing for a dropped event.
  ItemOrder& order = register_item(record, item_id, now_ms);
  // Parts 0 to 63 are tracked as bits of one 64-bit mask, so part 3 uses the bit of value 8.
  // Shifting by 64 or more would be undefined, hence the set for higher indexes. In both branches
  // a partial segment only tests the mark, while a final one also sets it.
  if (content_index < 64) {
    const std::uint64_t bit = std::uint64_t{1} << content_index;
    if (order.final_parts & bit) return std::nullopt;
    if (is_final) order.final_parts |= bit;
  } else {
    const auto key = std::make_pair(item_id, content_index);
    if (record.final_items.contains(key)) return std::nullopt;
    if (is_final) record.final_items.insert(key);
  }
  return TranscriptSegment{std::move(text), item_id, content_index, order.order, order.first_seen_ms, is_final};
}

void apply_to_transcript(SessionRecord& record, const TranscriptSegment& segment) {
  auto& segments = record.transcript_segments;
  const auto same = std::find_if(segments.begin(), segments.end(), [&](const TranscriptSegment& s) {
    return s.item_id == segment.item_id && s.content_index == segment.content_index;
  });
  if (same != segments.end()) {
    if (same->is_final) return;
    // Partial text is a delta and is appended; final text is the whole part and replaces what the
    // deltas built up.
    if (segment.is_final) same->text = segment.text;
    else same->text += segment.text;
    same->text = cut_to_last(same->text, kSegmentTextChars);
    same->is_final = segment.is_final;
    return;
  }
  TranscriptSegment added = segment;
  added.text = cut_to_last(added.text, kSegmentTextChars);
  segments.push_back(std::move(added));
  // Items may be transcribed out of turn, so sorting restores spoken order. The trimming below
  // therefore drops the lowest order, not the earliest arrival, and can drop the segment just
  // added.
  std::stable_sort(segments.begin(), segments.end(), [](const TranscriptSegment& a, const TranscriptSegment& b) {
    return std::tie(a.order, a.content_index) < std::tie(b.order, b.content_index);
  });
  while (segments.size() > kMaxTranscriptSegments) segments.pop_front();
}

void apply_to_turn(SessionRecord& record, const TranscriptSegment& segment) {
  // Once set, the overflow flag makes the turn ignore further segments until commit_turn_parts
  // clears it.
  if (record.turn_overflow) return;
  if (std::find(record.turn_history.begin(), record.turn_history.end(), segment.item_id) != record.turn_history.end())
    return;
  auto& parts = record.turn_parts;
  const auto same = std::find_if(parts.begin(), parts.end(), [&](const TranscriptSegment& p) {
    return p.item_id == segment.item_id && p.content_index == segment.content_index;
  });
  if (same != parts.end()) {
    if (segment.is_final) same->text = segment.text;
    else same->text += segment.text;
    same->is_final = segment.is_final;
    // A part may have been started with kUnknownOrder, so the order is taken from the transcript's
    // segment.
    same->order = segment.order;
  } else {
    parts.push_back(segment);
  }
  if (parts.size() > kMaxTurnParts) {
    record.turn_overflow = true;
    return;
  }
  std::size_t units = 0;
  for (const auto& part : parts) units += text::utf16_length(part.text);
  // Turn text is not shortened as transcript text is. A total of exactly 16,000 units is still
  // accepted; one more marks the turn as overflowed.
  if (units > kMaxTurnUtf16Units) record.turn_overflow = true;
}

std::string recent_transcript_snapshot(const SessionRecord& record) {
  std::string joined;
  for (const auto& segment : record.transcript_segments) {
    // Comparing addresses, rather than testing whether `joined` is empty, keeps the line break
    // after a first segment with empty text.
    if (&segment != &record.transcript_segments.front()) joined.push_back('\n');
    joined += segment.text;
  }
  return cut_to_last(joined, kRecentTranscriptChars);
}

void rebuild_transcript_lines(SessionRecord& record) {
  const std::string snapshot = recent_transcript_snapshot(record);
  record.transcript_lines.clear();
  std::size_t start = 0;
  while (start < snapshot.size()) {
    std::size_t end = snapshot.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = snapshot.size();
    std::string_view line(snapshot.data() + start, end - start);
    // A carriage return is removed only when a line feed follows it: "a\r\nb\r" gives "a" and
    // "b\r". A trailing line feed adds no empty last line, and an empty snapshot gives no lines.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    record.transcript_lines.emplace_back(line);
    start = end + 1;
  }
}

void commit_turn_parts(SessionRecord& record) {
  // An item with several parts is entered once per part, so the history limit counts parts rather
  // than distinct items. Moving the ids out is fine because the parts are cleared next.
  for (auto& part : record.turn_parts) record.turn_history.push_back(std::move(part.item_id));
  record.turn_parts.clear();
  while (record.turn_history.size() > kMaxTurnHistory) record.turn_history.pop_front();
  record.speech_active = false;
  record.turn_overflow = false;
  record.turn_last_activity.reset();
}

Json segment_json(const TranscriptSegment& segment) {
  Json out = Json::object();
  out["text"] = segment.text;
  out["isFinal"] = segment.is_final;
  out["itemId"] = segment.item_id;
  out["contentIndex"] = segment.content_index;
  out["order"] = segment.order;
  out["timestamp"] = segment.timestamp;
  return out;
}

}  // namespace kiru::realtime
