#pragma once
// The notes window's searches of one or two characters, which the trigram
// index cannot answer, answered without reading every note's texts: per
// note, the characters and the pairs of adjacent characters of its title,
// content, transcript and tags, as SQLite's LIKE reads them (its own UTF-8
// decoding, up to a text's first NUL; ASCII letters folded, nothing else).
// A text contains a query of one or two characters exactly when the query's
// character, or its pair, is among the text's, so the answer is the LIKE
// scan's; a pair never spans two texts.
//
// Kept in memory beside its connection, built on first use and kept in step
// with every write made through the connection: SQLite's update hook notes
// the rows written, which are read again before the next answer. A commit by
// another connection (PRAGMA data_version) has it built again. A library
// whose index would pass kMaxBytes is not indexed: its short searches scan.
// Not thread-safe: used under the connection's own lock.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/db/sqlite.h"
#include "core/result.h"

namespace kiru::notes {

// One or two characters as LIKE compares them, folded; `second` is 0 for
// one character (LIKE never reads a NUL as a character).
struct ShortQuery {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

// The query's characters as LIKE reads them, when there are one or two and
// no NUL among its bytes (LIKE's pattern would end there); nullopt otherwise.
std::optional<ShortQuery> short_query(std::string_view query);

class ShortSearchIndex {
 public:
  static constexpr std::size_t kMaxBytes = std::size_t{32} << 20;

  // Takes the connection's update hook (a connection has one) until destroyed.
  explicit ShortSearchIndex(sqlite3* db);
  ~ShortSearchIndex();
  ShortSearchIndex(const ShortSearchIndex&) = delete;
  ShortSearchIndex& operator=(const ShortSearchIndex&) = delete;

  // Brings the index up to date with the notes table (built on the first
  // call); false when the library is past kMaxBytes (then never indexed on
  // this connection).
  Result<bool> refresh(db::sqlite::Connection& db);

  // Whether the note of `rowid` holds `query` in one of its searched texts,
  // as of the last refresh.
  bool holds(std::int64_t rowid, ShortQuery query) const;

  // The index's own size in bytes, roughly (for the bound).
  std::size_t bytes() const { return bytes_; }

 private:
  // A note's grams, each list sorted: ASCII ones (a character, or a pair of
  // ASCII characters) as small codes, the others as (first << 32 | second).
  struct NoteGrams {
    std::vector<std::uint16_t> ascii;
    std::vector<std::uint64_t> other;
  };

  static void on_update(void* self, int op, const char* database, const char* table, sqlite3_int64 rowid);
  Result<void> rebuild(db::sqlite::Connection& db);
  Result<void> reread(db::sqlite::Connection& db);
  Result<std::int64_t> data_version(db::sqlite::Connection& db);
  void put(std::int64_t rowid, NoteGrams grams);
  void erase(std::int64_t rowid);
  // Past kMaxBytes the index is let go for good (the scan answers): true then.
  bool drop_if_too_large();

  sqlite3* db_;
  std::unordered_map<std::int64_t, NoteGrams> notes_;
  std::unordered_set<std::int64_t> written_;
  bool built_ = false;
  bool too_large_ = false;
  // A row noted written could not be remembered (out of memory): built again.
  bool lost_track_ = false;
  std::int64_t version_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace kiru::notes
