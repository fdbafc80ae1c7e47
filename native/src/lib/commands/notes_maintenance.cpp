/*
 * Answers the bulk note commands and builds the text context for questions about documents. The
 * note functions do all their SQL inside one hold of the database's lock and emit their event only
 * after the delete has succeeded. The context builder works on loaded text alone: it drops blank
 * documents, measures the rest in characters and shares the permitted length among them. Its
 * counting, cutting and blank test all step through one UTF-8 decoder, so they agree on what one
 * character is, even in malformed text.
 */
#include "lib/commands/notes_maintenance.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/db/note_record.h"

namespace kiru::commands {
namespace {

using db::sqlite::Connection;
using Json = nlohmann::json;

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// One UTF-8 sequence at `at`; a byte that starts no valid sequence is a
// character of its own (U+FFFD).
Decoded decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t left = text.size() - at;
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  // Leads 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which have
  // a one-byte form.
  if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && continuation(byte(1)))
    return {static_cast<char32_t>(((lead & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
  if (lead >= 0xE0 && lead <= 0xEF && left >= 3) {
    // The second byte's range depends on the lead: after 0xE0 anything below 0xA0 would be an
    // overlong form, and after 0xED anything above 0x9F would be a surrogate (U+D800 to U+DFFF).
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    if (byte(1) >= low && byte(1) <= high && continuation(byte(2)))
      return {static_cast<char32_t>(((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)), 3};
  }
  if (lead >= 0xF0 && lead <= 0xF4 && left >= 4) {
    // Likewise for four bytes: 0xF0 needs at least 0x90 to exceed U+FFFF, and 0xF4 at most 0x8F to
    // stay within U+10FFFF.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    if (byte(1) >= low && byte(1) <= high && continuation(byte(2)) && continuation(byte(3)))
      return {static_cast<char32_t>(((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                                    (byte(3) & 0x3F)),
              4};
  }
  // Consuming one byte keeps every scanning loop moving forward and lets the next byte start a
  // valid sequence.
  return {U'\uFFFD', 1};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

Result<nlohmann::ordered_json> notes_of_type(db::NotesDb& notes, std::string_view query) {
  return notes.with([query](Connection& db) -> Result<nlohmann::ordered_json> {
    auto statement = db.prepare(query);
    if (!statement) return Error{statement.error()};
    auto rows = db::read_notes(*statement);
    if (!rows) return Error{rows.error()};
    return db::to_json(*rows);
  });
}

// Milliseconds since 1970 (whole seconds × 1,000 plus the whole
// milliseconds of the rest); none before 1970.
std::optional<std::int64_t> unix_millis(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < decltype(since_epoch)::zero()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

// now − days × one day, each step saturating at the limits of int64.
std::int64_t cutoff_for(std::int64_t now_ms, std::int64_t days) {
  std::int64_t span = 0;
  // The caller passes positive days only, so an overflowing product is too large, never too small,
  // and the maximum is the right end to clamp to.
  if (__builtin_mul_overflow(days, kMillisecondsPerDay, &span)) span = std::numeric_limits<std::int64_t>::max();
  std::int64_t cutoff = 0;
  if (__builtin_sub_overflow(now_ms, span, &cutoff)) cutoff = std::numeric_limits<std::int64_t>::min();
  return cutoff;
}

// The body is a view into the caller's documents, which must outlive the section. The allowance
// never exceeds the need.
struct Section {
  std::string header;
  std::string_view body;
  std::size_t need = 0;       // characters of the body
  std::size_t allowance = 0;  // characters of it that fit
};

}  // namespace

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += decode(text, at).length) ++count;
  return count;
}

// Cuts only between decoded characters, so a valid sequence is never split; a count beyond the end
// returns the whole text. Malformed bytes are copied unchanged, each counting as one.
std::string truncate_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) at += decode(text, at).length;
  return std::string(text.substr(0, at));
}

// Empty text counts as blank; a malformed byte does not, since U+FFFD is not white space.
bool is_blank(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto c = decode(text, at);
    if (!is_white_space(c.code_point)) return false;
    at += c.length;
  }
  return true;
}

Result<Json> clear_all_notes(db::NotesDb& notes, const EmitEvent& emit) {
  return notes.with([&emit](Connection& db) -> Result<Json> {
    if (auto deleted = db.execute(kDeleteAllNotes); !deleted) return Error{deleted.error()};
    if (emit) emit(kNotesClearedEvent, Json::object());
    return Json(nullptr);
  });
}

Result<nlohmann::ordered_json> get_manual_notes(db::NotesDb& notes) { return notes_of_type(notes, kSelectManualNotes); }

Result<nlohmann::ordered_json> get_automatic_notes(db::NotesDb& notes) {
  return notes_of_type(notes, kSelectAutomaticNotes);
}

Result<Json> cleanup_old_notes(db::NotesDb& notes, std::int64_t auto_delete_days, const EmitEvent& emit,
                               std::optional<std::chrono::system_clock::time_point> now) {
  // 0 is the settings panel's "never": the UI sends it hourly too.
  if (auto_delete_days <= 0) return Json(0);
  return notes.with([&](Connection& db) -> Result<Json> {
    // An explicit time replaces the system clock, which makes the cutoff reproducible.
    const auto now_ms = unix_millis(now.value_or(std::chrono::system_clock::now()));
    if (!now_ms) return error(std::string(kClockBeforeEpoch));
    const std::int64_t cutoff = cutoff_for(*now_ms, auto_delete_days);

    auto select = db.prepare(kSelectNotesCreatedBefore);
    if (!select) return Error{select.error()};
    if (auto bound = select->bind(1, cutoff); !bound) return Error{bound.error()};
    std::int64_t count = 0;
    // Stepping through the rows gives the count to report; a failing step returns before anything
    // has been deleted.
    for (;;) {
      auto row = select->step();
      if (!row) return Error{row.error()};
      if (!*row) break;
      ++count;
    }
    // Same cutoff under the same hold of the lock: exactly the notes counted.
    if (auto deleted = db.execute(kDeleteNotesCreatedBefore, cutoff); !deleted) return Error{deleted.error()};
    // Sent even when the count is 0, unlike the early return above, which emits nothing.
    if (emit) emit(kNotesCleanupEvent, Json{{"count", count}});
    return Json(count);
  });
}

std::optional<std::string> build_ask_document_context(const db::ResumeContextText& documents,
                                                      std::uint64_t max_characters) {
  // Taking the minimum in 64 bits first means the narrowing to size_t cannot wrap a huge request
  // into a small one.
  const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(max_characters, kAskContextMaxCharacters));

  std::vector<Section> sections;
  if (documents.resume && !is_blank(*documents.resume))
    sections.push_back({std::string(kResumeSectionHeader), *documents.resume});
  for (const auto& attachment : documents.attachments) {
    if (is_blank(attachment.content)) continue;
    sections.push_back({fmt::format(fmt::runtime(kAttachmentSectionHeader), attachment.file_name), attachment.content});
  }
  if (sections.empty()) return std::nullopt;

  // Headers and separators are never shortened, so they come off the cap first. If the cap does
  // not exceed them, every allowance stays 0 and the bodies are left out.
  std::size_t overhead = count_chars(kSectionSeparator) * (sections.size() - 1);
  for (auto& section : sections) {
    overhead += count_chars(section.header);
    section.need = count_chars(section.body);
  }

  // Equal shares to the sections that still want more; what a short body
  // leaves goes to the others in the next round.
  if (cap > overhead) {
    std::size_t budget = cap - overhead;
    // With a budget of 100 and needs of 10, 80 and 50, the first share is 33 and gives 10, 33 and
    // 33. The remaining 24 is split as 12 each between the last two, ending at 10, 45 and 45.
    while (budget > 0) {
      const auto wanting = static_cast<std::size_t>(
          std::count_if(sections.begin(), sections.end(), [](const Section& s) { return s.allowance < s.need; }));
      if (wanting == 0) break;
      // At least 1, or a budget smaller than the number of wanting sections would give a share of
      // 0 and loop forever. The budget term in the minimum below then stops the subtraction from
      // wrapping: 2 left for three sections gives 1, 1 and 0.
      const std::size_t share = std::max<std::size_t>(budget / wanting, 1);
      for (auto& section : sections) {
        const std::size_t give = std::min({share, section.need - section.allowance, budget});
        section.allowance += give;
        budget -= give;
      }
    }
  }

  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out += kSectionSeparator;
    out += sections[i].header;
    out += truncate_chars(sections[i].body, sections[i].allowance);
  }
  return out;
}

Result<Json> get_ask_document_context(db::ResumeDb& resume, std::uint64_t max_characters) {
  return resume.with([max_characters](Connection& db) -> Result<Json> {
    auto documents = db::load_resume_context_text(db);
    if (!documents) return Error{documents.error()};
    auto text = build_ask_document_context(*documents, max_characters);
    // Without any usable document the answer is JSON null, not an empty string.
    if (!text) return Json(nullptr);
    return Json(std::move(*text));
  });
}

}  // namespace kiru::commands
