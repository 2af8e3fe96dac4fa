#include "database/DatabaseSession.h"

#include <libpq-fe.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace {

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The database file named by SQLite connection parameters, read the way SOCI's sqlite3
// backend reads them: a text without "=" is the file name itself; otherwise
// blank-separated key=value pairs, where a value in double quotes may hold blanks and
// the key "db" or "dbname" names the file.
std::string SqliteFileName(const std::string& parameters) {
  if (parameters.find('=') == std::string::npos)
    return parameters;
  std::string file = parameters;
  std::istringstream in(parameters);
  while (!in.eof()) {
    std::string key, value;
    std::getline(in, key, '=');
    std::getline(in, value, ' ');
    if (!value.empty() && value.front() == '"') {
      value.erase(0, 1);
      if (!value.empty() && value.back() == '"') {
        value.pop_back();
      } else {
        std::string rest, ignored;
        std::getline(in, rest, '"');
        value += ' ' + rest;
        std::getline(in, ignored, ' ');
      }
    }
    if (key == "db" || key == "dbname")
      file = value;
  }
  return file;
}

constexpr int kSqliteBusyTimeoutMs = 5000;

std::unique_ptr<soci::session> OpenSqlite(const std::string& parameters) {
  const std::string file = SqliteFileName(parameters);
  std::error_code error;
  if (!std::filesystem::is_regular_file(PathOf(file), error)) {
    throw std::runtime_error("Cannot open the database: the file \"" + file +
                             "\" does not exist or is not a file");
  }
  auto session = std::make_unique<soci::session>(soci::sqlite3, parameters);
  // Another program that holds the file's lock for a moment (a backup, a person's
  // query) is waited for, as a database client does, instead of failing at once.
  *session << "pragma busy_timeout = " << kSqliteBusyTimeoutMs;
  return session;
}

// Refuses PostgreSQL connection parameters that carry a password, in the keyword form
// (password=...) or the URI form (postgresql://user:secret@host/db) alike.
void RefusePassword(const std::string& parameters) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(parameters.c_str(), &message);
  if (options == nullptr) {
    std::string text = "Cannot read the PostgreSQL connection string";
    if (message != nullptr) {
      text += ": ";
      text += message;
      PQfreemem(message);
    }
    throw std::runtime_error(text);
  }
  bool hasPassword = false;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::string_view(option->keyword) == "password" && option->val != nullptr &&
        option->val[0] != '\0') {
      hasPassword = true;
    }
  }
  PQconninfoFree(options);
  if (hasPassword) {
    throw std::runtime_error(
        "The database connection string holds a password; it is not used. Put the password "
        "in PostgreSQL's password file (~/.pgpass or PGPASSFILE) instead");
  }
}

std::unique_ptr<soci::session> OpenPostgresql(const std::string& parameters) {
  RefusePassword(parameters);
  auto session = std::make_unique<soci::session>(soci::postgresql, parameters);
  *session << "set datestyle to iso";
  return session;
}

}  // namespace

std::string SqliteConnectionString(const std::filesystem::path& file) {
  // Without "=" the whole text is the file name, blanks and quotes included; with one,
  // the name goes in quotes after "db=".
  const std::string path = PathText(file);
  if (path.find('=') == std::string::npos)
    return "sqlite3://" + path;
  return "sqlite3://db=\"" + path + "\"";
}

std::unique_ptr<soci::session> OpenDatabaseSession(const std::string& connectionString) {
  const std::size_t separator = connectionString.find("://");
  const std::string backend =
      separator == std::string::npos ? std::string() : connectionString.substr(0, separator);
  const std::string parameters =
      separator == std::string::npos ? std::string() : connectionString.substr(separator + 3);
  if (backend == "sqlite3")
    return OpenSqlite(parameters);
  if (backend == "postgresql")
    return OpenPostgresql(parameters);
  throw std::runtime_error(
      "The database connection string names no known database: it must begin with "
      "\"sqlite3://\" or \"postgresql://\"");
}
