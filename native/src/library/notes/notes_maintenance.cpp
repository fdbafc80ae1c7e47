#include "library/notes/notes_maintenance.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "library/notes/note_record.h"

namespace kiru::commands {
namespace {

using db::sqlite::Connection;
using Json = nlohmann::json;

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
  if (__builtin_mul_overflow(days, kMillisecondsPerDay, &span)) span = std::numeric_limits<std::int64_t>::max();
  std::int64_t cutoff = 0;
  if (__builtin_sub_overflow(now_ms, span, &cutoff)) cutoff = std::numeric_limits<std::int64_t>::min();
  return cutoff;
}

struct Section {
  std::string header;
  std::string_view body;
  std::size_t need = 0;       // characters of the body
  std::size_t allowance = 0;  // characters of it that fit
};

}  // namespace

Result<Json> clear_all_notes(db::NotesDb& notes, const EventEmitter& emit) {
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

Result<Json> cleanup_old_notes(db::NotesDb& notes, std::int64_t auto_delete_days, const EventEmitter& emit,
                               std::optional<std::chrono::system_clock::time_point> now) {
  // 0 is the settings panel's "never": the UI sends it hourly too.
  if (auto_delete_days <= 0) return Json(0);
  return notes.with([&](Connection& db) -> Result<Json> {
    const auto now_ms = unix_millis(now.value_or(std::chrono::system_clock::now()));
    if (!now_ms) return error(std::string(kClockBeforeEpoch));
    const std::int64_t cutoff = cutoff_for(*now_ms, auto_delete_days);

    auto count = db::sqlite::count_rows(db, kSelectNotesCreatedBefore, cutoff);
    if (!count) return Error{count.error()};
    // Same cutoff under the same hold of the lock: exactly the notes counted.
    if (auto deleted = db.execute(kDeleteNotesCreatedBefore, cutoff); !deleted) return Error{deleted.error()};
    if (emit) emit(kNotesCleanupEvent, Json{{"count", *count}});
    return Json(*count);
  });
}

std::optional<std::string> build_ask_document_context(const db::ResumeContextText& documents,
                                                      std::uint64_t max_characters) {
  const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(max_characters, kAskContextMaxCharacters));

  std::vector<Section> sections;
  if (documents.resume && !is_blank(*documents.resume))
    sections.push_back({std::string(kResumeSectionHeader), *documents.resume});
  for (const auto& attachment : documents.attachments) {
    if (is_blank(attachment.content)) continue;
    sections.push_back({fmt::format(fmt::runtime(kAttachmentSectionHeader), attachment.file_name), attachment.content});
  }
  if (sections.empty()) return std::nullopt;

  std::size_t overhead = count_chars(kSectionSeparator) * (sections.size() - 1);
  for (auto& section : sections) {
    overhead += count_chars(section.header);
    section.need = count_chars(section.body);
  }

  // Equal shares to the sections that still want more; what a short body
  // leaves goes to the others in the next round.
  if (cap > overhead) {
    std::size_t budget = cap - overhead;
    while (budget > 0) {
      const auto wanting = static_cast<std::size_t>(
          std::count_if(sections.begin(), sections.end(), [](const Section& s) { return s.allowance < s.need; }));
      if (wanting == 0) break;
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
    if (!text) return Json(nullptr);
    return Json(std::move(*text));
  });
}

}  // namespace kiru::commands
