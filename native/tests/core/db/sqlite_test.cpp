/*
 * Exercises the SQLite wrapper against real database files in a temporary directory. The fixture
 * opens a fresh connection for each test, which then runs statements through it and reads the
 * results back. Failures are expected as returned values carrying exact message texts, so
 * rewording a message breaks these tests. Rows follow one order throughout: prepare, bind if
 * needed, step, then read columns. The open-failure test stands outside the fixture because it
 * needs no working connection.
 */
#include "core/db/sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_files.h"

namespace kiru::db::sqlite {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir_ / "test.db");
    // A fatal failure in SetUp keeps the test body from running, so the tests can use db_ without
    // checking it.
    ASSERT_TRUE(opened) << opened.error();
    db_.emplace(std::move(*opened));
  }

  // The table name is spliced into the text because SQL parameters stand for values, not
  // identifiers; pass fixed names only. The checks are EXPECT since ASSERT cannot be used in a
  // function that returns a value.
  std::int64_t count(std::string_view table) {
    auto statement = db_->prepare("SELECT COUNT(*) FROM " + std::string(table));
    EXPECT_TRUE(statement) << statement.error();
    EXPECT_TRUE(*statement->step());
    return statement->column_int64(0);
  }

  kiru::testing::TempDir dir_;
  // Declared after dir_ so that it is destroyed first: the connection closes before the directory
  // object goes away.
  std::optional<Connection> db_;
};

TEST_F(SqliteTest, BatchRunsInOrderAndStopsAtTheFirstFailureWithSqlitesText) {
  auto batch = db_->exec("CREATE TABLE a(x); SELECT 1; INSERT INTO missing VALUES (1); CREATE TABLE b(x);");
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error(), "no such table: missing");
  // Table a is still there, so the statements before the failing one keep their effect; the batch
  // is not undone as a whole.
  EXPECT_EQ(count("a"), 0);
  auto b = db_->prepare("SELECT * FROM b");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "no such table: b");
  // Trailing white space and comments after the last statement are fine.
  EXPECT_TRUE(db_->exec("CREATE TABLE c(x);  -- done\n"));
}

TEST_F(SqliteTest, BindsByIndexAndNameAndReadsBackCheckedValues) {
  ASSERT_TRUE(db_->exec("CREATE TABLE t(i INTEGER, s TEXT, n TEXT, b BLOB, r REAL)"));
  // SQLite gives a named parameter the next free number, so :text takes index 2 and ?3 follows
  // without a gap.
  auto insert = db_->prepare("INSERT INTO t VALUES (?1, :text, ?3, ?4, ?5)");
  ASSERT_TRUE(insert) << insert.error();
  ASSERT_TRUE(insert->bind(1, std::int64_t{-9'000'000'000'000}));
  ASSERT_TRUE(insert->bind(":text", std::string("Grüße 😀")));
  // An empty optional is stored as NULL, which reads back below as nullopt and is refused by the
  // plain get_text.
  ASSERT_TRUE(insert->bind(3, std::optional<std::string>()));
  ASSERT_TRUE(insert->bind_blob(4, std::vector<std::uint8_t>{0, 1, 255}));
  ASSERT_TRUE(insert->bind(5, 0.5));
  ASSERT_TRUE(insert->run());

  auto unknown = insert->bind(":nope", 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Invalid parameter name: :nope");

  auto row = db_->prepare("SELECT i, s, n, b, r FROM t");
  ASSERT_TRUE(row);
  ASSERT_TRUE(*row->step());
  EXPECT_EQ(*row->get_int64(0), -9'000'000'000'000);
  EXPECT_EQ(*row->get_text(1), "Grüße 😀");
  EXPECT_EQ(*row->get_optional_text(2), std::nullopt);
  // The first dereference opens the Result, the second the optional inside it.
  EXPECT_EQ(**row->get_optional_blob(3), (std::vector<std::uint8_t>{0, 1, 255}));
  EXPECT_TRUE(*row->get_bool(0));

  // A value of another type than asked is refused, naming the column.
  struct Case {
    Result<std::string> got;
    std::string expected;
  };
  const Case cases[] = {
      {row->get_text(0), "Invalid column type Integer at index: 0, name: i"},
      {row->get_text(2), "Invalid column type Null at index: 2, name: n"},
      {row->get_text(4), "Invalid column type Real at index: 4, name: r"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error(), c.expected);
  }
  EXPECT_EQ(row->get_int64(1).error(), "Invalid column type Text at index: 1, name: s");
  EXPECT_EQ(row->get_optional_int64(3).error(), "Invalid column type Blob at index: 3, name: b");
  // The table holds one row, so the second step succeeds but reports that no row is left.
  EXPECT_FALSE(*row->step());
}

TEST_F(SqliteTest, ExecuteBindsInOrderAndCountsChanges) {
  ASSERT_TRUE(db_->exec("CREATE TABLE t(k TEXT, v INTEGER)"));
  for (int v : {1, 2, 3}) ASSERT_TRUE(db_->execute("INSERT INTO t VALUES (?1, ?2)", "key", v));
  auto changed = db_->execute("UPDATE t SET v = v + 10 WHERE k = ?1 AND v >= ?2", "key", 2);
  ASSERT_TRUE(changed) << changed.error();
  // Of the values 1, 2 and 3 the last two satisfy v >= 2 and become 12 and 13.
  EXPECT_EQ(*changed, 2);
  // The value is bound, never spliced into the statement.
  auto literal = db_->execute("DELETE FROM t WHERE k = ?1", "key' OR '1'='1");
  ASSERT_TRUE(literal);
  // No key equals the whole quoted text, so nothing is deleted. Spliced into the statement, its OR
  // would have matched all three rows.
  EXPECT_EQ(*literal, 0);
  EXPECT_EQ(count("t"), 3);
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  ASSERT_TRUE(db_->exec("CREATE TABLE t(x INTEGER PRIMARY KEY)"));
  {
    // The guard leaves this block without a commit, and its destructor has to roll the insert
    // back.
    auto tx = Transaction::begin(*db_);
    ASSERT_TRUE(tx) << tx.error();
    ASSERT_TRUE(db_->execute("INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(db_->in_transaction());
  }
  EXPECT_FALSE(db_->in_transaction());
  EXPECT_EQ(count("t"), 0);
  {
    auto tx = Transaction::begin(*db_, Transaction::Kind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db_->execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  // Just the committed row 2 is counted; row 1 went with the first guard.
  EXPECT_EQ(count("t"), 1);
  {
    // A transaction someone already ended leaves nothing for the guard to do.
    auto tx = Transaction::begin(*db_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db_->exec("ROLLBACK"));
  }
  EXPECT_FALSE(db_->in_transaction());
  auto nested = Transaction::begin(*db_);
  // This guard stays alive to the end of the test, so its transaction is still open when the
  // second begin is tried.
  ASSERT_TRUE(nested);
  auto second = Transaction::begin(*db_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "cannot start a transaction within a transaction");
}

TEST(SqliteOpenTest, OpenFailureNamesThePath) {
  kiru::testing::TempDir dir;
  const auto path = dir / "missing" / "x.db";
  auto opened = Connection::open(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "unable to open database file: " + path.string());

  // Without the create flag a missing file is not made.
  auto read_only = Connection::open(dir / "absent.db", SQLITE_OPEN_READWRITE);
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error(), "unable to open database file: " + (dir / "absent.db").string());
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.db"));
}

}  // namespace
}  // namespace kiru::db::sqlite
