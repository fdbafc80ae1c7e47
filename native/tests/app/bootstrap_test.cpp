/*
 * Runs the start of the four SQLite files against real temporary folders and reads the results
 * back through SQL. Most cases prepare a file with a raw connection, close it, run
 * bootstrap_databases or a single open function, then compare columns, rows or error text. The
 * query helpers turn results into lines of text, so that a whole schema can be compared at once.
 * The files are opened in a fixed order (notes, resume, conversations, usage outbox), and the
 * failure cases rely on it: what comes before a failing file is kept, what comes after is not
 * created.
 */
#include "app/databases.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <functional>
#include <iterator>
#include <string>
#include <typeinfo>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_files.h"

namespace kiru::db {
namespace {

using sqlite::Connection;
using Rows = std::vector<std::string>;

// Every row of a query, its columns joined by "|" (NULL as empty).
Rows query(Connection& db, std::string_view sql) {
  // An SQL error is reported as a test failure, and the rows read so far are returned, so the
  // caller's comparison fails too instead of crashing.
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement) << statement.error();
  if (!statement) return {};
  Rows rows;
  while (true) {
    auto row = statement->step();
    EXPECT_TRUE(row) << row.error();
    // A step gives true for a row, false after the last one, or an error; the latter two both end
    // the loop.
    if (!row || !*row) break;
    std::string line;
    for (int i = 0; i < statement->column_count(); ++i) {
      if (i) line += "|";
      line += statement->column_text(i);
    }
    rows.push_back(line);
  }
  return rows;
}

// The same for a shared handle: the query runs inside with, which lends the connection. The call
// in the lambda picks the plain overload above, because a non-template function wins when both
// match equally.
template <class Handle>
Rows query(Handle& handle, std::string_view sql) {
  auto rows = handle.with([sql](Connection& db) { return query(db, sql); });
  EXPECT_TRUE(rows) << rows.error();
  return rows ? *rows : Rows{};
}

// name|type|notnull|default|pk of every column, in table order.
template <class Handle>
Rows columns(Handle& handle, std::string_view table) {
  // The word notnull is an SQL keyword and must be quoted to be read as a column name. The table
  // name is pasted into the text, so it has to be a plain name without quotes. A result such as
  // title|TEXT|1|''|0 means a required text column with an empty string as default, outside the
  // primary key.
  return query(handle, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                           std::string(table) + "')");
}

// Opens a file without the app's schema steps, so a test can lay down an older, newer or damaged
// file, or look at one as it was left.
Connection open_raw(const std::filesystem::path& path) {
  auto db = Connection::open(path);
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

// The first ten entries match the first schema below, and the last six are the columns added by
// migration, in the order they are added. New and upgraded files thus end up with the same layout.
// Defaults appear as SQL text, quotes included.
const Rows kNotesColumns = {
    "id|TEXT|0||1",         "title|TEXT|1|''|0",      "content|TEXT|1|''|0",    "tags|TEXT|0||0",
    "noteType|TEXT|1|'manual'|0", "status|TEXT|1|'ready'|0", "transcript|TEXT|0||0", "duration|INTEGER|0||0",
    "createdAt|INTEGER|1||0", "updatedAt|INTEGER|1||0", "favorite|INTEGER|1|0|0", "archived|INTEGER|1|0|0",
    "color|TEXT|0||0",      "typeLabel|TEXT|0||0",    "folderId|TEXT|0||0",     "qa|TEXT|0||0",
};

// The ten columns of the first notes schema.
constexpr std::string_view kFirstNotesTable =
    "CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '', content TEXT NOT NULL DEFAULT '', "
    "tags TEXT, noteType TEXT NOT NULL DEFAULT 'manual', status TEXT NOT NULL DEFAULT 'ready', transcript TEXT, "
    "duration INTEGER, createdAt INTEGER NOT NULL, updatedAt INTEGER NOT NULL)";

TEST(DatabaseBootstrapTest, FirstStartCreatesTheFolderAndEveryFileWithTheCurrentSchema) {
  kiru::testing::TempDir home;
  // Several levels of this path do not exist yet, and the name has a space in it; the start has to
  // create the whole chain.
  const auto data_dir = home / "Library/Application Support/com.kiru.app";
  auto dbs = bootstrap_databases(data_dir);
  ASSERT_TRUE(dbs) << dbs.error();
  for (auto file : {kNotesFile, kResumeFile, kConversationsFile, kUsageOutboxFile})
    EXPECT_TRUE(std::filesystem::is_regular_file(data_dir / file)) << file;

  EXPECT_EQ(columns(*dbs->notes, "notes"), kNotesColumns);
  EXPECT_EQ(columns(*dbs->notes, "folders"),
            (Rows{"id|TEXT|0||1", "name|TEXT|1||0", "createdAt|INTEGER|1||0", "updatedAt|INTEGER|1||0"}));
  EXPECT_EQ(columns(*dbs->resume, "resume"),
            (Rows{"id|INTEGER|0||1", "fileName|TEXT|1||0", "content|TEXT|1||0", "updatedAt|INTEGER|1||0",
                  "thumbnail|BLOB|0||0"}));
  EXPECT_EQ(columns(*dbs->resume, "context_attachments"),
            (Rows{"id|INTEGER|0||1", "fileName|TEXT|1||0", "content|TEXT|1||0", "updatedAt|INTEGER|1||0",
                  "thumbnail|BLOB|0||0"}));
  EXPECT_EQ(columns(*dbs->resume, "context_summary"),
            (Rows{"id|INTEGER|0||1", "content|TEXT|1||0", "updatedAt|INTEGER|1||0"}));
  EXPECT_EQ(columns(*dbs->conversations, "conversations"),
            (Rows{"id|TEXT|0||1", "title|TEXT|1||0", "type|TEXT|1||0", "createdAt|INTEGER|1||0",
                  "updatedAt|INTEGER|1||0", "totalTokens|INTEGER|1|0|0", "noteIds|TEXT|0||0", "tags|TEXT|0||0",
                  "pinned|INTEGER|1|0|0"}));
  EXPECT_EQ(columns(*dbs->conversations, "conversation_messages"),
            (Rows{"id|TEXT|0||1", "conversationId|TEXT|1||0", "role|TEXT|1||0", "content|TEXT|1||0",
                  "type|TEXT|1||0", "timestamp|INTEGER|1||0", "tokensUsed|INTEGER|0||0", "audioUrl|TEXT|0||0",
                  "imageUrl|TEXT|0||0", "model|TEXT|0||0"}));
  // Messages point at their conversation and go with it when it is deleted.
  EXPECT_EQ(query(*dbs->conversations, "SELECT \"table\", \"from\", \"to\", on_delete FROM "
                                       "pragma_foreign_key_list('conversation_messages')"),
            (Rows{"conversations|conversationId|id|CASCADE"}));
  // Indexes that SQLite makes by itself for primary keys have no SQL text, so the condition leaves
  // just those created by a statement.
  EXPECT_EQ(query(*dbs->conversations, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            (Rows{"idx_conversation_messages_conv|conversation_messages"}));
  EXPECT_EQ(query(*dbs->conversations, "SELECT name FROM pragma_index_info('idx_conversation_messages_conv')"),
            (Rows{"conversationId"}));
  // The last number gives the place in the primary key: origin is first and reservation second, so
  // the two together identify a row and one origin can hold many reservations.
  EXPECT_EQ(columns(*dbs->usage_outbox, "listen_usage_outbox"),
            (Rows{"origin|TEXT|1||1", "owner|TEXT|1||0", "reservation|TEXT|1||2", "model|TEXT|1||0",
                  "total|INTEGER|1|0|0", "acknowledged|INTEGER|1|0|0", "attempts|INTEGER|1|0|0",
                  "next_attempt|INTEGER|1|0|0", "blocked|INTEGER|1|0|0", "updated_at|INTEGER|1||0"}));
  // Besides the primary keys, the notes file holds only the list's covering index.
  EXPECT_EQ(query(*dbs->notes, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            (Rows{"notes_list"}));

  // Journal modes live in the files; synchronous and foreign keys in the connections.
  EXPECT_EQ(query(*dbs->notes, "PRAGMA journal_mode"), Rows{"wal"});
  EXPECT_EQ(query(*dbs->resume, "PRAGMA journal_mode"), Rows{"wal"});
  EXPECT_EQ(query(*dbs->conversations, "PRAGMA journal_mode"), Rows{"wal"});
  EXPECT_EQ(query(*dbs->conversations, "PRAGMA foreign_keys"), Rows{"1"});
  // The outbox differs from the other three: it uses a rollback journal and full synchronous
  // writes, which SQLite reports as 2.
  EXPECT_EQ(query(*dbs->usage_outbox, "PRAGMA journal_mode"), Rows{"delete"});
  EXPECT_EQ(query(*dbs->usage_outbox, "PRAGMA synchronous"), Rows{"2"});
}

TEST(DatabaseBootstrapTest, CreatedTablesEnforceTheirConstraints) {
  kiru::testing::TempDir dir;
  auto dbs = bootstrap_databases(dir.path());
  ASSERT_TRUE(dbs) << dbs.error();

  // The errors are collected inside the lambda and compared after it, when the handle has been
  // given back.
  auto resume = dbs->resume->with([](Connection& db) {
    std::vector<std::string> errors;
    // Both tables hold a single row whose id must be 1, so an insert with id 2 is refused by the
    // CHECK.
    for (auto sql : {"INSERT INTO resume (id, fileName, content, updatedAt) VALUES (2, 'cv.pdf', 'x', 1)",
                     "INSERT INTO context_summary (id, content, updatedAt) VALUES (2, 'x', 1)"}) {
      auto inserted = db.execute(sql);
      errors.push_back(inserted ? "inserted" : inserted.error());
    }
    // Attachment ids are never reused.
    for (auto name : {"a", "b"})
      EXPECT_TRUE(db.execute("INSERT INTO context_attachments (fileName, content, updatedAt) VALUES (?1, 'x', 1)", name));
    // Deletes the highest id on purpose. Without AUTOINCREMENT, SQLite would take the highest
    // remaining id plus one and give 2 again; here the next row gets 3.
    EXPECT_TRUE(db.execute("DELETE FROM context_attachments WHERE id = 2"));
    EXPECT_TRUE(db.execute("INSERT INTO context_attachments (fileName, content, updatedAt) VALUES ('c', 'x', 1)"));
    return errors;
  });
  ASSERT_TRUE(resume);
  EXPECT_EQ(*resume, (std::vector<std::string>{"CHECK constraint failed: id = 1", "CHECK constraint failed: id = 1"}));
  EXPECT_EQ(query(*dbs->resume, "SELECT id, fileName FROM context_attachments ORDER BY id"), (Rows{"1|a", "3|c"}));

  auto conversations = dbs->conversations->with([](Connection& db) {
    EXPECT_TRUE(db.execute("INSERT INTO conversations (id, title, type, createdAt, updatedAt) VALUES ('c1', 't', 'ask', 1, 1)"));
    for (auto id : {"m1", "m2"})
      EXPECT_TRUE(db.execute("INSERT INTO conversation_messages (id, conversationId, role, content, type, timestamp) "
                             "VALUES (?1, 'c1', 'user', 'hi', 'text', 1)", id));
    // The error is kept rather than checked on the spot, because it is the result of the lambda.
    // It shows that foreign keys are enforced on this connection, which SQLite leaves off unless
    // asked or built otherwise.
    auto orphan = db.execute("INSERT INTO conversation_messages (id, conversationId, role, content, type, timestamp) "
                             "VALUES ('m3', 'nope', 'user', 'hi', 'text', 1)");
    // The conversation has two messages, and the count of 0 below shows that the delete took both
    // along.
    EXPECT_TRUE(db.execute("DELETE FROM conversations WHERE id = 'c1'"));
    return orphan ? std::string("inserted") : orphan.error();
  });
  ASSERT_TRUE(conversations);
  EXPECT_EQ(*conversations, "FOREIGN KEY constraint failed");
  EXPECT_EQ(query(*dbs->conversations, "SELECT COUNT(*) FROM conversation_messages"), Rows{"0"});
}

TEST(DatabaseBootstrapTest, RegistersEachHandleInFileOrder) {
  kiru::testing::TempDir dir;
  StateRegistry registry;
  ASSERT_TRUE(bootstrap_databases(dir.path(), registry));
  // The registry keeps type names as typeid gives them. These differ between compilers, so the
  // expected list is built the same way instead of being written out.
  EXPECT_EQ(registry.registration_order(),
            (std::vector<std::string>{typeid(NotesDb).name(), typeid(ResumeDb).name(), typeid(ConversationsDb).name(),
                                      typeid(UsageOutbox).name()}));
  ASSERT_NE(registry.get<NotesDb>(), nullptr);
  EXPECT_EQ(columns(*registry.get<NotesDb>(), "notes").size(), 16u);
}

TEST(DatabaseBootstrapTest, LaterStartsChangeNothingButKeepData) {
  kiru::testing::TempDir dir;
  // Includes the SQL text of each object, so even a column added or a table recreated on the
  // second start would show.
  const std::string schema_query = "SELECT type, name, sql FROM sqlite_master ORDER BY name";
  std::vector<Rows> first;
  {
    auto dbs = bootstrap_databases(dir.path());
    ASSERT_TRUE(dbs) << dbs.error();
    ASSERT_TRUE(dbs->notes->with([](Connection& db) {
      return db.execute("INSERT INTO notes (id, title, createdAt, updatedAt, favorite) VALUES ('n1', 'kept', 1, 2, 1)");
    }));
    // The inner block ends after this, which closes the first set of handles. The second start
    // then opens the files from disk as a new run would.
    first = {query(*dbs->notes, schema_query), query(*dbs->resume, schema_query),
             query(*dbs->conversations, schema_query), query(*dbs->usage_outbox, schema_query)};
  }
  auto dbs = bootstrap_databases(dir.path());
  ASSERT_TRUE(dbs) << dbs.error();
  EXPECT_EQ(first, (std::vector<Rows>{query(*dbs->notes, schema_query), query(*dbs->resume, schema_query),
                                      query(*dbs->conversations, schema_query),
                                      query(*dbs->usage_outbox, schema_query)}));
  // The favourite flag was set to 1, not its default, so a table rebuilt without its data would be
  // noticed.
  EXPECT_EQ(query(*dbs->notes, "SELECT id, title, favorite FROM notes"), Rows{"n1|kept|1"});
}

struct MigrationCase {
  // Also used as the suffix of the generated test's name, so it may hold letters, digits and
  // underscores, and must be unique in the list.
  const char* name;
  std::vector<std::string> older_columns;  // added to the first table before the start
  Rows expected_order;                     // the columns after the ten first ones
  // Makes GoogleTest print the name of a case where it would otherwise dump the bytes of the
  // struct.
  friend void PrintTo(const MigrationCase& c, std::ostream* os) { *os << c.name; }
};

class NotesMigrationTest : public ::testing::TestWithParam<MigrationCase> {};

TEST_P(NotesMigrationTest, AddsOnlyTheMissingColumnsInOrderAndKeepsRows) {
  kiru::testing::TempDir dir;
  {
    // The raw connection is closed at the end of this block, before the app opens the same file.
    auto db = open_raw(dir / kNotesFile);
    ASSERT_TRUE(db.exec(kFirstNotesTable));
    for (const auto& column : GetParam().older_columns) ASSERT_TRUE(db.exec("ALTER TABLE notes ADD COLUMN " + column));
    ASSERT_TRUE(db.execute("INSERT INTO notes (id, title, content, createdAt, updatedAt) VALUES ('n1', 'Old', 'body', 10, 20)"));
  }
  auto notes = open_notes_db(dir.path());
  ASSERT_TRUE(notes) << notes.error();
  // Column numbers start at 0, so the ten first columns are 0 to 9 and the added ones begin at 10.
  Rows names = query(**notes, "SELECT name FROM pragma_table_info('notes') WHERE cid >= 10");
  EXPECT_EQ(names, GetParam().expected_order);
  // The query helper shows NULL as empty text, so IS NULL is asked in SQL to tell the two apart.
  // The added flags read 0 in the old row because their columns carry a default.
  EXPECT_EQ(query(**notes, "SELECT id, title, content, noteType, status, createdAt, updatedAt, favorite, archived, "
                           "color IS NULL, typeLabel IS NULL, folderId IS NULL, qa IS NULL FROM notes"),
            Rows{"n1|Old|body|manual|ready|10|20|0|0|1|1|1|1"});
}

// Columns that exist stay where they are and the missing ones are appended. In the last case qa
// and favorite are already there, so archived, color, typeLabel and folderId follow them. Code
// that reads notes must therefore not depend on column positions.
INSTANTIATE_TEST_SUITE_P(
    OlderFiles, NotesMigrationTest,
    ::testing::Values(
        MigrationCase{"FirstTenColumns", {}, {"favorite", "archived", "color", "typeLabel", "folderId", "qa"}},
        MigrationCase{"FavoriteButNoQa",
                      {"favorite INTEGER NOT NULL DEFAULT 0", "archived INTEGER NOT NULL DEFAULT 0"},
                      {"favorite", "archived", "color", "typeLabel", "folderId", "qa"}},
        MigrationCase{"AddedInAnotherOrder",
                      {"qa TEXT", "favorite INTEGER NOT NULL DEFAULT 0"},
                      {"qa", "favorite", "archived", "color", "typeLabel", "folderId"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatabaseBootstrapTest, AFailingMigrationStopsWithSqlitesText) {
  kiru::testing::TempDir dir;
  {
    auto db = open_raw(dir / kNotesFile);
    ASSERT_TRUE(db.exec(kFirstNotesTable));
    // Names are compared exactly, so "QA" does not count as "qa", but SQLite
    // refuses a second column that differs only in case.
    ASSERT_TRUE(db.exec("ALTER TABLE notes ADD COLUMN QA TEXT"));
  }
  auto notes = open_notes_db(dir.path());
  ASSERT_FALSE(notes);
  // The text is SQLite's own message followed by the path of the file.
  EXPECT_EQ(notes.error(), "duplicate column name: qa: " + (dir / kNotesFile).string());
  auto db = open_raw(dir / kNotesFile);
  // The columns added before the failing one remain: the steps are not undone together. The next
  // start would find them present and stop at qa again.
  EXPECT_EQ(query(db, "SELECT name FROM pragma_table_info('notes') WHERE cid >= 10"),
            (Rows{"QA", "favorite", "archived", "color", "typeLabel", "folderId"}));
  // The step stopped there: nothing after it ran.
  EXPECT_EQ(query(db, "SELECT name FROM sqlite_master WHERE name = 'folders'"), Rows{});
}

TEST(DatabaseBootstrapTest, OlderResumeGainsThumbnailAndKeepsItsRow) {
  kiru::testing::TempDir dir;
  {
    auto db = open_raw(dir / kResumeFile);
    // A resume table as it was without the thumbnail column, with its one permitted row.
    ASSERT_TRUE(db.exec("CREATE TABLE resume (id INTEGER PRIMARY KEY CHECK (id = 1), fileName TEXT NOT NULL, "
                        "content TEXT NOT NULL, updatedAt INTEGER NOT NULL);"
                        "INSERT INTO resume VALUES (1, 'cv.pdf', 'Experience', 5);"));
  }
  auto resume = open_resume_db(dir.path());
  ASSERT_TRUE(resume) << resume.error();
  // The old row has no thumbnail, so the new column must accept NULL.
  EXPECT_EQ(query(**resume, "SELECT id, fileName, content, updatedAt, thumbnail IS NULL FROM resume"),
            Rows{"1|cv.pdf|Experience|5|1"});
  EXPECT_EQ(query(**resume, "SELECT name FROM pragma_table_info('resume')").back(), "thumbnail");
}

TEST(DatabaseBootstrapTest, InterruptedAutomaticNotesBecomeErrors) {
  kiru::testing::TempDir dir;
  {
    // The first open creates the tables. The rows are inserted after its own clean-up has run, so
    // a change to them can come from the second open alone.
    auto notes = open_notes_db(dir.path());
    ASSERT_TRUE(notes) << notes.error();
    ASSERT_TRUE((*notes)->with([](Connection& db) {
      return db.exec(
          "INSERT INTO notes (id, noteType, status, createdAt, updatedAt) VALUES "
          "('auto-generating', 'automatic', 'generating', 1, 1), ('manual-generating', 'manual', 'generating', 2, 2), "
          "('auto-ready', 'automatic', 'ready', 3, 3), ('auto-error', 'automatic', 'error', 4, 4)");
    }));
  }
  auto notes = open_notes_db(dir.path());
  ASSERT_TRUE(notes) << notes.error();
  // Just the row that is both automatic and generating becomes an error; a manual note with the
  // same status is left as it is. The creation times 1 to 4 keep the rows in the order of
  // insertion.
  EXPECT_EQ(query(**notes, "SELECT id, status FROM notes ORDER BY createdAt"),
            (Rows{"auto-generating|error", "manual-generating|generating", "auto-ready|ready", "auto-error|error"}));
}

TEST(DatabaseBootstrapFailureTest, EachFailureStopsWithTheUnderlyingText) {
  // The expected text is a function because it contains the path of a temporary folder that is not
  // known until the case runs.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& root)> prepare;
    std::filesystem::path data_dir;  // relative to the root
    std::function<std::string(const std::filesystem::path& data_dir)> expected;
  };
  // The cases move along the start: creating the folder, opening the file, recognising it as a
  // database, and reading its pages. In the first one a regular file stands where a parent folder
  // is needed, so the system's text is expected instead of SQLite's.
  const Case cases[] = {
      {"a file where the folder should be",
       [](const auto& root) { std::ofstream(root / "blocker") << "x"; }, "blocker/data",
       [](const auto&) { return std::string(std::strerror(ENOTDIR)); }},
      {"a folder named like the database",
       [](const auto& root) { std::filesystem::create_directories(root / "data" / kNotesFile); }, "data",
       [](const auto& dir) { return "unable to open database file: " + (dir / kNotesFile).string(); }},
      {"a file that is not a database",
       [](const auto& root) {
         std::filesystem::create_directories(root / "data");
         std::ofstream out(root / "data" / kNotesFile);
         // An empty file would be accepted as a new database, so there has to be content. The 64
         // lines of 43 bytes make 2752 bytes, more than the 100 bytes of a SQLite header.
         for (int i = 0; i < 64; ++i) out << "these are plain notes, not a database file\n";
       },
       "data", [](const auto& dir) { return "file is not a database: " + (dir / kNotesFile).string(); }},
      {"a damaged database",
       [](const auto& root) {
         std::filesystem::create_directories(root / "data");
         {
           auto db = open_raw(root / "data" / kNotesFile);
           ASSERT_TRUE(db.exec(kFirstNotesTable));
           // The 200 rows hold at least 100,000 bytes of content, so the file reaches well past
           // the area overwritten below.
           for (int i = 0; i < 200; ++i)
             ASSERT_TRUE(db.execute("INSERT INTO notes (id, content, createdAt, updatedAt) VALUES (?1, ?2, 1, 1)",
                                    std::to_string(i), std::string(500, 'n')));
         }
         // The header stays; the pages after it are overwritten.
         std::fstream file(root / "data" / kNotesFile, std::ios::in | std::ios::out | std::ios::binary);
         // With pages of 4096 bytes, this skips the first page and its header. The eight pages
         // after it, up to byte 36,864, are filled with garbage, so the file still opens as a
         // database and fails once its contents are read. Opening for both reading and writing
         // keeps the rest of the file, which writing alone would truncate.
         file.seekp(4096);
         const std::string garbage(8 * 4096, '\x5a');
         file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
       },
       "data", [](const auto& dir) { return "database disk image is malformed: " + (dir / kNotesFile).string(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so files left by one cannot affect the next.
    kiru::testing::TempDir root;
    c.prepare(root.path());
    const auto data_dir = root / c.data_dir;
    auto dbs = bootstrap_databases(data_dir);
    ASSERT_FALSE(dbs);
    EXPECT_EQ(dbs.error(), c.expected(data_dir));
    // The files after the failing one are never touched.
    EXPECT_FALSE(std::filesystem::exists(data_dir / kResumeFile));
  }
}

// Reads in binary mode so that the bytes come back unconverted, which an exact before and after
// comparison needs.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file a newer version wrote is never touched: its schema version is read
// first, and the start stops naming the file and both versions.
TEST(DatabaseBootstrapFailureTest, AFileOfANewerSchemaIsLeftByteForByteAsItWas) {
  struct Case {
    const char* name;
    std::string_view file;
    // Must set user_version above 0, the highest version known to the start under test.
    const char* make;  // the newer file's own schema and rows
  };
  const Case cases[] = {
      {"notes.db of version 42 with a table of its own", kNotesFile,
       "CREATE TABLE notes (id TEXT PRIMARY KEY, body BLOB, revision INTEGER NOT NULL);"
       "CREATE TABLE note_revisions (noteId TEXT, at INTEGER, diff BLOB);"
       "INSERT INTO notes VALUES ('n1', x'00ff', 3); INSERT INTO notes VALUES ('n2', NULL, 1);"
       "PRAGMA user_version = 42;"},
      {"resume.db of version 3 whose résumé table has other columns", kResumeFile,
       "CREATE TABLE resume (id INTEGER PRIMARY KEY, documentName TEXT NOT NULL, text TEXT NOT NULL);"
       "INSERT INTO resume VALUES (1, 'cv.pdf', 'Experience');"
       "PRAGMA journal_mode = WAL; PRAGMA user_version = 3;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kiru::testing::TempDir dir;
    // Files are opened in order, so the notes file must pass before the start gets as far as the
    // resume file.
    if (c.file != kNotesFile) ASSERT_TRUE(open_notes_db(dir.path()));  // the files before it are current
    const auto path = dir / c.file;
    {
      // Closing this connection at the end of the block lets SQLite write the journal back into
      // the main file. The bytes taken next are then complete, also for the case in WAL mode.
      auto db = open_raw(path);
      ASSERT_TRUE(db.exec(c.make));
    }
    const std::string before = file_bytes(path);
    const auto version = c.file == kNotesFile ? 42 : 3;

    auto dbs = bootstrap_databases(dir.path());
    ASSERT_FALSE(dbs);
    // The message names the full path, the version found and the highest version known, so a user
    // can tell which file is meant.
    EXPECT_EQ(dbs.error(), path.string() + " was written by a newer version of the app (schema version " +
                               std::to_string(version) + "; this version knows up to 0) and was left unchanged");
    EXPECT_EQ(file_bytes(path), before);
    // In WAL mode a write can go to the side file and leave the main file's bytes unchanged, so
    // comparing those is not enough. An empty side file is allowed, since opening alone may create
    // one.
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal") && std::filesystem::file_size(path.string() + "-wal") > 0);
    // Nothing after it was created.
    EXPECT_FALSE(std::filesystem::exists(dir / kConversationsFile));
    // Once more: still refused, still the same bytes.
    ASSERT_FALSE(bootstrap_databases(dir.path()));
    // The refusal must hold on repeated starts; the first one may not leave the file in a state
    // that the second accepts.
    EXPECT_EQ(file_bytes(path), before);
  }
}

TEST(DatabaseBootstrapFailureTest, UnwritableFolderStopsWithTheSystemsText) {
  // The superuser can write regardless of permission bits, so the expected failures would not
  // occur.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  kiru::testing::TempDir root;
  std::filesystem::create_directories(root / "locked");
  // Reading and entering the folder stay allowed and creating entries does not, which lets the
  // start reach the folder and fail at its first write.
  std::filesystem::permissions(root / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Here the data folder itself has to be created, so the error is the system's text without a
  // path.
  auto missing = bootstrap_databases(root / "locked" / "com.kiru.app");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::strerror(EACCES));
  // Here the folder exists and the failure moves on to the notes file, so the text is SQLite's,
  // with the path.
  auto existing = bootstrap_databases(root / "locked");
  ASSERT_FALSE(existing);
  EXPECT_EQ(existing.error(), "unable to open database file: " + (root / "locked" / kNotesFile).string());
}

TEST(DatabaseBootstrapFailureTest, ALaterFileFailingKeepsTheEarlierOnesAndSkipsTheRest) {
  kiru::testing::TempDir dir;
  // A folder with the name of the third file makes its opening fail after the first two have
  // succeeded.
  std::filesystem::create_directories(dir / kConversationsFile);
  StateRegistry registry;
  auto done = bootstrap_databases(dir.path(), registry);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "unable to open database file: " + (dir / kConversationsFile).string());
  // Handles are registered as their files open, not at the end, so the two earlier ones are usable
  // after a failed start. The checks below confirm that their schema steps were completed.
  ASSERT_NE(registry.get<NotesDb>(), nullptr);
  ASSERT_NE(registry.get<ResumeDb>(), nullptr);
  EXPECT_EQ(registry.get<ConversationsDb>(), nullptr);
  EXPECT_EQ(registry.get<UsageOutbox>(), nullptr);
  EXPECT_EQ(columns(*registry.get<NotesDb>(), "notes"), kNotesColumns);
  EXPECT_EQ(columns(*registry.get<ResumeDb>(), "resume").back(), "thumbnail|BLOB|0||0");
  // The outbox comes after the failing file, so it must be missing on disk as well as from the
  // registry.
  EXPECT_FALSE(std::filesystem::exists(dir / kUsageOutboxFile));
}

}  // namespace
}  // namespace kiru::db
