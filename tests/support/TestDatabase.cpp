/*
 * Gives a test its own SQLite file or PostgreSQL database, fills it from the schema script and
 * cleans it up afterwards. The constructor only settles the connection string, so the database can
 * be left missing until Create() is called. Sql() opens one session on first use and keeps it for
 * later calls, including the one that loads the schema.
 */
#include "support/TestDatabase.h"

#include <soci/soci.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "database/DatabaseSession.h"
#include "support/BuildFiles.h"

namespace {

std::string SchemaText() {
  // ReadBytes gives an empty text for an unreadable file, which would otherwise pass as a schema
  // without tables.
  const std::string text = ReadBytes(BuildFiles::kSchema);
  if (text.empty())
    throw std::runtime_error(std::string("cannot read ") + BuildFiles::kSchema);
  return text;
}

// A database name no other test process uses at the same time.
std::string UniqueName() {
  // The random part separates processes, the counter separates databases within one process.
  static std::atomic<int> counter{0};
  std::random_device random;
  return "doorlock_test_" + std::to_string(random()) + "_" + std::to_string(++counter);
}

std::unique_ptr<soci::session> ServerSession() {
  return OpenDatabaseSession(*TestDatabase::PostgresServer());
}

}  // namespace

std::string EngineName(DatabaseEngine engine) {
  return engine == DatabaseEngine::SQLite ? "SQLite" : "PostgreSQL";
}

void PrintTo(DatabaseEngine engine, std::ostream* out) {
  *out << EngineName(engine);
}

std::optional<std::string> TestDatabase::PostgresServer() {
  const char* value = std::getenv("DOORLOCK_TEST_POSTGRES");
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  return std::string(value);
}

std::string TestDatabase::Unavailable(DatabaseEngine engine) {
  if (engine == DatabaseEngine::PostgreSQL && !PostgresServer()) {
    return "PostgreSQL cases skipped: DOORLOCK_TEST_POSTGRES is not set. Run the tests "
           "through scripts/with-postgres.sh (scripts/test.sh does) to start a throwaway "
           "PostgreSQL server for them";
  }
  return {};
}

TestDatabase::TestDatabase(DatabaseEngine engine, bool create) : engine_(engine) {
  if (engine_ == DatabaseEngine::SQLite) {
    file_ = dir_ / "Client.db";
    connection_ = SqliteConnectionString(file_);
  } else {
    name_ = UniqueName();
    // A later keyword overrides an earlier one in a libpq connection string.
    connection_ = *PostgresServer() + " dbname=" + name_;
  }
  if (create)
    Create();
}

TestDatabase::~TestDatabase() {
  // The test's own session is closed before the drop; "with (force)" ends other connections, which
  // would make PostgreSQL refuse it.
  sql_.reset();
  if (engine_ == DatabaseEngine::PostgreSQL && created_) {
    try {
      *ServerSession() << "drop database if exists " + name_ + " with (force)";
    } catch (...) {
      // The throwaway server goes with its folder anyway.
    }
  }
}

void TestDatabase::Create() {
  if (created_)
    return;
  if (engine_ == DatabaseEngine::SQLite) {
    WriteBytes(file_, "");  // an empty file is an empty SQLite database
  } else {
    *ServerSession() << "create database " + name_;
  }
  // Set before the script runs, so that a database whose tables failed in a later Create() call is
  // still dropped.
  created_ = true;
  RunScript(Sql(), SchemaText());
}

soci::session& TestDatabase::Sql() {
  if (!sql_)
    sql_ = OpenDatabaseSession(connection_);
  return *sql_;
}

// Comments are cut from each line before it is split, so "create table a (x int); -- one; two"
// runs one statement. Quotes are not tracked: string literals in the script must not contain ";"
// or "--".
void TestDatabase::RunScript(soci::session& session, std::string_view script) {
  std::string statement;
  std::size_t pos = 0;
  while (pos < script.size()) {
    std::size_t end = script.find('\n', pos);
    if (end == std::string_view::npos)
      end = script.size();
    std::string_view line = script.substr(pos, end - pos);
    pos = end + 1;
    if (const auto comment = line.find("--"); comment != std::string_view::npos)
      line = line.substr(0, comment);
    for (const char c : line) {
      if (c == ';') {
        if (statement.find_first_not_of(" \t\r\n") != std::string::npos)
          session << statement;
        statement.clear();
      } else {
        statement += c;
      }
    }
    // Keeps the last word of a line apart from the first word of the next.
    statement += '\n';
  }
  if (statement.find_first_not_of(" \t\r\n") != std::string::npos)
    session << statement;
}
