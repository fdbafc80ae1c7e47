#include "library/notes/short_search.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace kiru::notes {
namespace {

using db::sqlite::Connection;

constexpr std::string_view kSelectTexts = "SELECT rowid, title, content, transcript, tags FROM notes";
constexpr std::string_view kSelectTextsOfRow = "SELECT rowid, title, content, transcript, tags FROM notes WHERE rowid = ?1";
constexpr std::string_view kDataVersion = "PRAGMA data_version";
constexpr int kFirstTextColumn = 1;
constexpr int kTextColumns = 4;
// A query longer than this in bytes is not two characters of any text our
// writers store; LIKE answers it.
constexpr std::size_t kMaxShortQueryBytes = 16;
// Past this share of the notes written since the last answer, reading them
// all again costs less than one by one.
constexpr std::size_t kRereadAllShare = 4;

// The value bits of a UTF-8 lead byte 0xC0..0xFF, as SQLite's reader takes them.
constexpr unsigned char kLeadBits[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

// One character of a NUL-terminated text, read as LIKE reads it: a lead
// byte takes every continuation byte after it, a stray continuation byte is
// a character of its own, and an overlong form, a surrogate or U+FFFE/FFFF
// reads as U+FFFD. `at` is not at the terminating NUL.
std::uint32_t read_char(const unsigned char*& at) {
  std::uint32_t c = *at++;
  if (c >= 0xC0) {
    c = kLeadBits[c - 0xC0];
    while ((*at & 0xC0) == 0x80) c = (c << 6) + (0x3F & *at++);
    if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
  }
  return c;
}

// LIKE's case folding: ASCII letters only.
constexpr std::uint32_t fold(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

constexpr bool is_ascii(std::uint32_t c) { return c < 0x80; }

// The code of an ASCII character (1..127) or of a pair of them (above).
constexpr std::uint16_t ascii_code(std::uint32_t first, std::uint32_t second) {
  return static_cast<std::uint16_t>(second == 0 ? first : 0x80 + first * 0x80 + second);
}
constexpr std::size_t kAsciiCodes = 0x80 + 0x80 * 0x80;

constexpr std::uint64_t other_code(std::uint32_t first, std::uint32_t second) {
  return (static_cast<std::uint64_t>(first) << 32) | second;
}

// The grams of one note, collected text by text; the ASCII ones marked in a
// bit set kept between notes (and cleared by what it marked).
class GramCollector {
 public:
  GramCollector() : seen_(kAsciiCodes / 64 + 1, 0) {}

  void add_text(const unsigned char* text) {
    if (text == nullptr) return;
    std::uint32_t previous = 0;
    while (*text != 0) {
      std::uint32_t c = *text;
      if (c < 0x80) ++text;
      else c = read_char(text);
      c = fold(c);
      // A pair met before brought its second character then.
      if (previous == 0 || add(previous, c)) add(c, 0);
      previous = c;
    }
  }

  template <class Grams>
  Grams take() {
    Grams grams;
    std::sort(ascii_.begin(), ascii_.end());
    for (const auto code : ascii_) seen_[code / 64] &= ~(std::uint64_t{1} << (code % 64));
    std::sort(other_.begin(), other_.end());
    other_.erase(std::unique(other_.begin(), other_.end()), other_.end());
    grams.ascii.assign(ascii_.begin(), ascii_.end());
    grams.other.assign(other_.begin(), other_.end());
    ascii_.clear();
    other_.clear();
    return grams;
  }

 private:
  // Whether the gram is new to this note (a gram beyond ASCII always counts as new).
  bool add(std::uint32_t first, std::uint32_t second) {
    if (is_ascii(first) && is_ascii(second)) {
      const std::uint16_t code = ascii_code(first, second);
      auto& word = seen_[code / 64];
      const std::uint64_t bit = std::uint64_t{1} << (code % 64);
      if ((word & bit) != 0) return false;
      word |= bit;
      ascii_.push_back(code);
      return true;
    }
    other_.push_back(other_code(first, second));
    return true;
  }

  std::vector<std::uint64_t> seen_;
  std::vector<std::uint16_t> ascii_;
  std::vector<std::uint64_t> other_;
};

}  // namespace

std::optional<ShortQuery> short_query(std::string_view query) {
  if (query.empty() || query.size() > kMaxShortQueryBytes || query.find('\0') != std::string_view::npos)
    return std::nullopt;
  const std::string terminated(query);
  const auto* at = reinterpret_cast<const unsigned char*>(terminated.c_str());
  ShortQuery out;
  out.first = fold(read_char(at));
  if (*at == 0) return out;
  out.second = fold(read_char(at));
  if (*at != 0) return std::nullopt;
  return out;
}

ShortSearchIndex::ShortSearchIndex(sqlite3* db) : db_(db) { sqlite3_update_hook(db_, &on_update, this); }

ShortSearchIndex::~ShortSearchIndex() { sqlite3_update_hook(db_, nullptr, nullptr); }

void ShortSearchIndex::on_update(void* self, int, const char* database, const char* table, sqlite3_int64 rowid) {
  auto& index = *static_cast<ShortSearchIndex*>(self);
  // Until it is built, and once it is to be built again, every row is read anyway.
  if (!index.built_ || index.lost_track_) return;
  if (std::strcmp(database, "main") != 0 || std::strcmp(table, "notes") != 0) return;
  try {
    index.written_.insert(rowid);
  } catch (...) {
    index.lost_track_ = true;
  }
}

Result<std::int64_t> ShortSearchIndex::data_version(Connection& db) {
  auto statement = db.prepare(kDataVersion);
  if (!statement) return Error{statement.error()};
  auto row = statement->step();
  if (!row) return Error{row.error()};
  return statement->get_int64(0);
}

namespace {

// What one note's entry takes: its grams and, roughly, its map node.
template <class Grams>
std::size_t entry_bytes(const Grams& grams) {
  return sizeof(Grams) + sizeof(void*) * 4 + grams.ascii.size() * sizeof(std::uint16_t) +
         grams.other.size() * sizeof(std::uint64_t);
}

}  // namespace

void ShortSearchIndex::put(std::int64_t rowid, NoteGrams grams) {
  erase(rowid);
  bytes_ += entry_bytes(grams);
  notes_.insert_or_assign(rowid, std::move(grams));
}

bool ShortSearchIndex::drop_if_too_large() {
  if (bytes_ <= kMaxBytes) return false;
  too_large_ = true;
  notes_ = {};
  bytes_ = 0;
  return true;
}

void ShortSearchIndex::erase(std::int64_t rowid) {
  auto found = notes_.find(rowid);
  if (found == notes_.end()) return;
  bytes_ -= entry_bytes(found->second);
  notes_.erase(found);
}

namespace {

// Whether LIKE reads a BLOB as its bytes' text; a build of SQLite may have
// it match no BLOB at all.
bool like_matches_blobs() {
  static const bool matches = sqlite3_compileoption_used("LIKE_DOESNT_MATCH_BLOBS") == 0;
  return matches;
}

// Each row of `statement` (rowid, then the four searched texts) given to
// `put` with its grams; stops early when `keep_going` says so. A value is
// read as LIKE reads it: NULL never matches, a number as its text.
template <class Grams, class Put, class KeepGoing>
Result<void> collect_rows(db::sqlite::Statement& statement, Put&& put, KeepGoing&& keep_going) {
  GramCollector collector;
  const bool blobs = like_matches_blobs();
  while (keep_going()) {
    auto row = statement.step();
    if (!row) return Error{row.error()};
    if (!*row) break;
    sqlite3_stmt* handle = statement.handle();
    for (int column = kFirstTextColumn; column < kFirstTextColumn + kTextColumns; ++column) {
      if (!blobs && sqlite3_column_type(handle, column) == SQLITE_BLOB) continue;
      collector.add_text(sqlite3_column_text(handle, column));
    }
    put(sqlite3_column_int64(handle, 0), collector.template take<Grams>());
  }
  return {};
}

}  // namespace

Result<void> ShortSearchIndex::rebuild(Connection& db) {
  auto version = data_version(db);
  if (!version) return Error{version.error()};
  notes_.clear();
  written_.clear();
  bytes_ = 0;
  built_ = false;
  lost_track_ = false;
  auto statement = db.prepare(kSelectTexts);
  if (!statement) return Error{statement.error()};
  auto read = collect_rows<NoteGrams>(
      *statement, [this](std::int64_t rowid, NoteGrams grams) { put(rowid, std::move(grams)); },
      [this] { return bytes_ <= kMaxBytes; });
  if (!read) {
    notes_.clear();
    bytes_ = 0;
    return read;
  }
  if (drop_if_too_large()) return {};
  version_ = *version;
  built_ = true;
  return {};
}

Result<void> ShortSearchIndex::reread(Connection& db) {
  auto statement = db.prepare(kSelectTextsOfRow);
  if (!statement) return Error{statement.error()};
  for (const auto rowid : written_) {
    statement->reset();
    if (auto bound = statement->bind_all(static_cast<std::int64_t>(rowid)); !bound) return Error{bound.error()};
    bool found = false;
    auto read = collect_rows<NoteGrams>(
        *statement,
        [&](std::int64_t row_id, NoteGrams grams) {
          found = true;
          put(row_id, std::move(grams));
        },
        [&] { return !found; });
    if (!read) return read;
    if (!found) erase(rowid);
  }
  written_.clear();
  drop_if_too_large();
  return {};
}

Result<bool> ShortSearchIndex::refresh(Connection& db) {
  if (too_large_) return false;
  Result<void> done;
  if (!built_ || lost_track_) {
    done = rebuild(db);
  } else {
    auto version = data_version(db);
    if (!version) return Error{version.error()};
    if (*version != version_ || written_.size() > notes_.size() / kRereadAllShare) done = rebuild(db);
    else if (!written_.empty()) done = reread(db);
  }
  if (!done) return Error{done.error()};
  return !too_large_;
}

bool ShortSearchIndex::holds(std::int64_t rowid, ShortQuery query) const {
  auto found = notes_.find(rowid);
  if (found == notes_.end()) return false;
  const NoteGrams& grams = found->second;
  if (is_ascii(query.first) && is_ascii(query.second))
    return std::binary_search(grams.ascii.begin(), grams.ascii.end(), ascii_code(query.first, query.second));
  return std::binary_search(grams.other.begin(), grams.other.end(), other_code(query.first, query.second));
}

}  // namespace kiru::notes
