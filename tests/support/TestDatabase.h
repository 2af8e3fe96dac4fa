#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "support/TempDir.h"

namespace soci {
class session;
}

enum class DatabaseEngine { SQLite, PostgreSQL };

std::string EngineName(DatabaseEngine engine);
// Names the engine in GoogleTest's messages.
void PrintTo(DatabaseEngine engine, std::ostream* out);

// A fresh database of one engine for one test, with the tables of db/schema.sql, or
// not yet made (to stand for a missing database). SQLite: the file Client.db in a
// temporary folder. PostgreSQL: a database of its own in the server named by the
// environment variable DOORLOCK_TEST_POSTGRES (set by scripts/with-postgres.sh),
// dropped again at the end.
class TestDatabase {
 public:
  // The connection string of the PostgreSQL server for tests; std::nullopt without one.
  static std::optional<std::string> PostgresServer();
  // Why an engine cannot be tested here; empty when it can.
  static std::string Unavailable(DatabaseEngine engine);

  explicit TestDatabase(DatabaseEngine engine, bool create = true);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // Makes the database with the tables (when it was made without).
  void Create();
  bool Exists() const { return created_; }
  // For SQLite, the file; empty for PostgreSQL.
  const std::filesystem::path& File() const { return file_; }

  // The connection string the manager is given.
  const std::string& ConnectionString() const { return connection_; }

  // A session of the test's own on the database, for setting up and checking rows.
  soci::session& Sql();

  // Runs a file of statements separated by ";" (with "--" comments).
  static void RunScript(soci::session& session, std::string_view script);

 private:
  DatabaseEngine engine_;
  TempDir dir_;
  std::filesystem::path file_;
  std::string name_;
  std::string connection_;
  bool created_ = false;
  std::unique_ptr<soci::session> sql_;
};
